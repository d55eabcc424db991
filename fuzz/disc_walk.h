// Exercises every read of an open disc image the way the drive and start-up use them, within a
// bounded number of sectors, so that a fuzz target reaches the sector map, the subchannel
// records and the ISO 9660 walk from whatever image it opened.
#pragma once

struct DiscImage;

void fuzz_walk_disc(DiscImage* disc);
