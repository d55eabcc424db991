// Shared pieces of the fuzz targets: a private folder for the files that path-based parsers
// need, removed when the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The folder of this fuzzing process (created on first use).
const std::string& fuzz_temp_dir();

// Writes bytes to <fuzz_temp_dir()>/<name> (replacing it) and returns the full path.
std::string fuzz_write_file(const char* name, const uint8_t* data, size_t size);

// A ROM file of zeros of the bus's ROM size (written on first use), for targets that power the
// bus on.
const std::string& fuzz_blank_rom_path();

// The save-state chunks the state_run target checks, applies and runs, picked by an input's
// first byte (modulo the count): the small chunks of the devices and the core.
extern const uint32_t k_fuzz_state_chunks[];
extern const size_t k_fuzz_state_chunk_count;
