// Resident disc cache, preparation: turns a request for a set of disc files into a ready
// ResidentPack, loading a verified ".pack" from the cache folder when one matches the request
// and the disc, else reading the files through the mod runtime's disc layer, deriving, and
// publishing a new ".pack". Every request is recorded in the resident status table.
//
// The cache folder: PSX_RESIDENT_CACHE/<title> when that variable is set and not empty, else
// the per-user cache folder ($XDG_CACHE_HOME, else ~/.cache)/<title>/seamless. Packs are only
// cached on disk while a mod plan is in force; without one they are built in memory only.
//
// Runs on the caller's thread; preparation must not run while the status report reads the
// table.
#pragma once

#include "cdrom/resident_pack.h"

#include <cstdint>
#include <memory>
#include <string>

// Called once per file with its whole sectors; adds derived blobs with
// resident_pack_add_derived (for this file index only) and returns non-zero on success.
typedef int (*ResidentDeriveCallback)(ResidentPackBuilder* builder, uint32_t file, const uint8_t* bytes,
                                      uint32_t length, uint32_t stock, void* user);

struct ResidentSpecEntry {
    const char* path;             // ISO 9660 path on the disc; non-empty
    uint32_t expected_size;       // the shipped disc's file size; 0 = not tested
    const char* expected_sha256;  // 64 lower-case hex digits of the shipped file's sectors, or null
};

// The request; the caller keeps ownership of everything it points to.
struct ResidentSpec {
    uint32_t size;                    // the caller's record size; at least sizeof(ResidentSpec)
    const char* title;                // the cache's folder: no '.', '/', ':' or '\\'
    const char* format;               // kind of derived data: ASCII letters, digits, '-', '.', '_'
    const ResidentSpecEntry* entries;
    uint32_t count;                   // at least 1
    uint32_t strict;                  // 1 = a file with an expected digest must be the shipped one
    uint32_t max_file_bytes;          // 0 = 737,280,000
    ResidentDeriveCallback derive;    // may be null
    void* user;                       // handed to derive
    uint32_t keep;                    // older packs of the format kept; 0 = 3
};
static_assert(sizeof(ResidentSpec) == 72, "the request record is 72 bytes");

// One per distinct (title, format), in order of first request.
struct ResidentStatusEntry {
    std::string title;
    std::string format;
    std::string state;   // "verified", "prepared", "prepared (uncached: no mod plan)",
                         // "prepared (memory only: <reason>)", "failed"; "" before the first end
    std::string error;   // why the last preparation failed
    std::string path;    // the ".pack" file; empty when no cache folder was used
    std::unique_ptr<ResidentPack> pack;
    double ms = 0;       // duration of the last preparation
};

// Prepares the pack; null on failure or for an invalid request. The pack stays owned by the
// status table until the next preparation of the same title and format, or exit.
ResidentPack* resident_prepare_pack(const ResidentSpec* spec);

// The status table, in order (entries stay at their index for the whole run).
uint32_t resident_status_count();
const ResidentStatusEntry* resident_status_at(uint32_t i);
// Empties the table (tests: each starts from the state of a fresh run).
void resident_status_reset();

// The request's key: the SHA-256 of "PSXRES01", the plan identity, title, format,
// "<strict>/<max_file_bytes>" and each entry's path, expected size and expected digest, each
// text followed by one zero byte.
void resident_spec_key(const ResidentSpec& spec, const std::string& plan_identity, uint8_t key[32]);

// Deletes the packs of `format` in the folder of `pack_path` beyond the `keep` newest by
// last-write time; the pack itself never counts. Errors are ignored.
void resident_prune_packs(const std::string& pack_path, const std::string& format, uint32_t keep);
