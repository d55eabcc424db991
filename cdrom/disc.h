// Disc access interface: the free functions through which the CD-ROM controller reaches
// the mounted disc. Every read is first offered to the mod runtime (appended data, derived
// disc layouts) and then passed through its post-read hook (disc patches). The plain track
// queries cover the image plus an appended extra data track; the layout queries answer for
// a derived disc layout when the mod runtime has one. A null handle is accepted everywhere.
// Emulation thread only.
#pragma once

#include "cdrom/disc_image.h"

#include <cstdint>

// A new image opened from path; null when it cannot be opened. The caller owns it.
DiscImage* disc_open(const char* path);
// Closes, destroys and frees; nothing for null.
void disc_close(DiscImage* disc);

// 1 with the 2048 user bytes, else 0 (also for a buffer shorter than 2048).
int disc_read_data_sector(DiscImage* disc, uint32_t lba, uint8_t* buffer, int32_t length);
// 1 with the 2352-byte raw sector, else 0.
int disc_read_raw_sector(DiscImage* disc, uint32_t lba, uint8_t* buffer, int32_t length);
// 1 with a 2352-byte audio sector, else 0.
int disc_read_cdda_sector(DiscImage* disc, uint32_t lba, uint8_t* buffer, int32_t length);
// 1 with the 12-byte subchannel-Q record and its validity flag, else 0.
int disc_read_subq(DiscImage* disc, uint32_t lba, uint8_t* out, int32_t length, int32_t* valid);

uint32_t disc_leadout(DiscImage* disc);
int32_t disc_track_count(DiscImage* disc);
uint32_t disc_track_start(DiscImage* disc, int32_t track);
uint32_t disc_track_pregap_start(DiscImage* disc, int32_t track);
int32_t disc_track_is_audio(DiscImage* disc, int32_t track);

int32_t disc_layout_track_count(DiscImage* disc);
uint32_t disc_layout_track_start(DiscImage* disc, int32_t track);
uint32_t disc_layout_track_pregap_start(DiscImage* disc, int32_t track);
int32_t disc_layout_track_is_audio(DiscImage* disc, int32_t track);
uint32_t disc_layout_leadout(DiscImage* disc);
