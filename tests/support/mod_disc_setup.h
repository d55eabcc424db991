// Sets what the mod runtime believes about the running game, for tests of code that reads
// disc files and the plan identity through it: the image disc files come from and the plan
// in force. Nothing is mounted in the drive and no package is read.
#pragma once

#include <cstdint>
#include <string>

// The image mod_disc_read_file and mod_disc_file_extent open ("" = no disc).
void mod_test_use_disc(const std::string& image_path);
// The plan in force: its identity text, or no plan at all when null.
void mod_test_use_plan(const char* identity);
// Whole-file reads the mod runtime has served since the last reset.
uint64_t mod_test_disc_file_reads();
// No disc, no plan, no reads counted.
void mod_test_reset();
