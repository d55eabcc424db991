// What the CD-ROM side calls of the mod runtime and the save states above it: the active mod
// plan's derived disc (sectors, tracks and files it adds or patches), its counters and
// identity, the mod services' guest reads, and the save states' disc token. Bring-up fills the
// table (app/floor_tables_cdrom.cpp); no slot is null once it has run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/floor_table.h"

struct CdromLinks {
    // ---- The plan's derived disc: every sector and track question of disc.cpp ----
    // Emulation thread (the drive's reads) and the resident cache's preparation thread.
    // A sector of an appended data extent: 1 when written (raw 0: 2048 user bytes, raw 1: a
    // 2352-byte sector); 0 otherwise, also without a plan.
    int (*read_extent_sector)(uint32_t lba, int32_t raw, uint8_t* buffer, uint32_t length);
    // The plan's patches on a sector just read; nothing without a plan.
    void (*post_read)(uint32_t lba, int32_t raw, uint8_t* buffer, uint32_t length);
    // Start LBA of the extra data track; 0 when there is none.
    uint32_t (*extra_track_start)();
    // The larger of the given lead-out and the end of the last appended extent.
    uint32_t (*lead_out)(uint32_t lead_out);
    // Track count of the derived layout; 0 when the plan keeps the disc's track list.
    int (*track_count)();
    // Start LBA of a derived-layout track (index 0: the lead-out).
    uint32_t (*track_start)(int index);
    // 1: an added audio track's sector (written); 2: maps to *mapped_lba of the image; 0 else.
    int (*read_added_track)(uint32_t lba, uint8_t* buffer, uint32_t length, uint32_t* mapped_lba);

    // ---- The resident cache's preparation (resident_prepare.cpp, its own thread) ----
    // A file of the mounted (derived) disc, padded to whole sectors; false with *error.
    bool (*read_file)(const std::string& path, uint32_t max_bytes, std::vector<uint8_t>* bytes, uint32_t* lba,
                      uint32_t* byte_size, std::string* error);
    // A file's first sector and size on the mounted disc; false with both 0.
    bool (*file_extent)(const std::string& path, uint32_t* lba, uint32_t* byte_size);
    // The fingerprint of the mod plan in force; "" when none.
    std::string (*plan_identity)();
    // Adds to a named counter of the mod runtime's report.
    void (*counter_add)(const char* name, uint32_t amount);

    // ---- Others ----
    // A guest byte as the mod services read it (the resident cache's report, emulation thread).
    uint8_t (*guest_read8)(uint32_t address);
    // The save states' disc token "_disc<n>" (n <= 0 clears it): the drive's roster at a disc
    // change, emulation thread.
    void (*set_disc_token)(int32_t disc_number);
};

// The live table (zero until bring-up fills it).
extern CdromLinks cdrom_links KORV_FLOOR_TABLE;
