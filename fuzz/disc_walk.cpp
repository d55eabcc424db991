#include "fuzz/disc_walk.h"

#include "cdrom/disc.h"
#include "cdrom/disc_image.h"

#include <cstdint>
#include <vector>

namespace {

// Far more than any seed holds, few enough that one input stays fast.
const uint32_t k_max_sectors = 96;

}  // namespace

void fuzz_walk_disc(DiscImage* disc)
{
    uint8_t buf[2352];
    const uint32_t lead_out = disc_leadout(disc);
    const uint32_t sectors = lead_out < k_max_sectors ? lead_out + 2 : k_max_sectors;
    for (uint32_t lba = 0; lba < sectors; lba++) {
        disc_read_data_sector(disc, lba, buf, 2048);
        disc_read_raw_sector(disc, lba, buf, 2352);
        disc_read_cdda_sector(disc, lba, buf, 2352);
        int32_t valid = 0;
        disc_read_subq(disc, lba, buf, 12, &valid);
    }
    // Far past the end, and the last addresses of the LBA range.
    disc_read_data_sector(disc, lead_out + 1000, buf, 2048);
    disc_read_raw_sector(disc, 0xFFFFFFFFu, buf, 2352);

    const int32_t tracks = disc_track_count(disc);
    for (int32_t t = -1; t <= tracks + 1 && t < 102; t++) {
        disc_track_start(disc, t);
        disc_track_pregap_start(disc, t);
        disc_track_is_audio(disc, t);
        disc_layout_track_start(disc, t);
        disc_layout_track_pregap_start(disc, t);
        disc_layout_track_is_audio(disc, t);
    }

    if (!disc || !disc->scan_volume()) return;
    for (const IsoDirEntry& e : disc->list_directory("")) {
        if (e.is_directory) disc->list_directory(e.name);
    }
    std::vector<uint8_t> file(64 * 1024);
    disc->read_file("SYSTEM.CNF", file.data(), file.size());
    disc->file_size("SYSTEM.CNF");
    IsoDirEntry entry;
    disc->find_file("DATA\\FILE.BIN", &entry);
    disc->find_file("\\MISSING\\", &entry);
}
