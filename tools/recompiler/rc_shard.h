// Shard mode: guest code that a game loads into RAM (an overlay image and the address it runs
// at) translated into the sources of one native shard library and its manifest. The library
// keeps the translated-code protocol of linked game code; it reaches the runtime through the
// links and the services table the runtime's shard loader hands it (overlay/overlay_abi.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/recompiler/rc_types.h"

// Symbol prefix of a shard when none is given.
extern const char* const k_rc_shard_default_prefix;

// One manifest record as the translator writes it: the function's entry, the CRC-32 of the
// guest bytes under its ranges, and the ranges (KSEG0 addresses, at most 16, in order).
struct RcShardRecord {
    uint32_t entry;
    uint32_t crc;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // start, length
};

// The records of the translated functions of an image that runs at load (guest address).
std::vector<RcShardRecord> rc_shard_records(const RcProgram& prog, const std::vector<uint8_t>& image, uint32_t load);
// The manifest text of the records: an "S" line for a segment other than KSEG0, "F" and "R"
// lines, and the pair id as a "P" line.
std::string rc_shard_manifest(const std::vector<RcShardRecord>& records, uint32_t segment, uint64_t pair_id);
// The pair id that ties a library to its manifest: FNV-1a 64 over the record lines.
uint64_t rc_shard_pair_id(const std::vector<RcShardRecord>& records, uint32_t segment);
// The shard file name for the image: "%08X_%08X.so" (physical load address, CRC-32 of the image).
std::string rc_shard_file_name(const std::vector<uint8_t>& image, uint32_t load);

// Translates the image of opt.shard_image at opt.shard_load and publishes the shard tree to
// opt.out_dir: gen_shard.cpp (the whole library), gen_decls.h and its prelude, shard.ranges
// (the manifest) and shard.name (the file name the library takes in the shard cache).
// Returns the number of translated functions; throws RcError.
uint32_t rc_run_shard(const RcOptions& opt);
