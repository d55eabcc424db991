// Shard manifests and candidate registration: the records a shard's manifest lists (read,
// parsed and checked here), and the registration of one native function for a record, which
// the loader does for every export of a library and tests do directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cache_check.h"
#include "overlay/overlay_abi.h"

constexpr int k_ovl_max_ranges = 16;

struct ShardManifestRecord {
    uint32_t entry;  // guest entry address with its segment bits
    uint32_t crc;    // CRC-32 of the guest code under the ranges at compile time
    int32_t valid;
    uint32_t range_start[k_ovl_max_ranges];  // KSEG0 addresses
    uint32_t range_len[k_ovl_max_ranges];
    int32_t range_count;
};

// 0 none, 1 hosted, 2 orphan, -1 unknown or repeated.
typedef int32_t ShardProvenance;

// Parses a manifest's bytes: the records (owned by the caller, freed with free) and their
// count, the segment (KSEG0 without an "S" line), the pair id and whether a "P" line gave
// one, the provenance, and the library's stamp (its "L" line, see cache_check.h; absent in
// manifests of earlier publishers, whose libraries are then never loaded); null (count 0)
// when the manifest is rejected (a malformed or second "L" line included).
ShardManifestRecord* overlay_parse_manifest(const char* data, size_t size, int32_t* count, uint64_t* pair_id,
                                            int32_t* has_pair_id, ShardProvenance* provenance, uint32_t* segment,
                                            CacheStamp* stamp = nullptr);
// The same for the manifest file at path.
ShardManifestRecord* overlay_read_manifest(const char* path, int32_t* count, uint64_t* pair_id, int32_t* has_pair_id,
                                           ShardProvenance* provenance, uint32_t* segment,
                                           CacheStamp* stamp = nullptr);
// The record check: ranges (KSEG0 form, word aligned, below 8 MiB, not overlapping) that hold
// the entry, and an entry in KUSEG, KSEG0 or KSEG1.
bool overlay_record_valid(const ShardManifestRecord* r);
// Registers function for the record's entry (physical), owned by the library in owner slot
// owner (-1: none) of the given backend (2 gcc, 1 tcc, 0 other): 1 when registered. The
// candidate is valid when the live guest code matches the record.
int overlay_register_candidate(uint32_t entry, OverlayNativeFn function, const ShardManifestRecord* record,
                               int owner, uint8_t backend);
