// A whole CHD file of any content: the container reader's header, hunk map, metadata chain and
// hunk codecs, then the disc layout and the sector walk over the same file opened by path.
#include "cdrom/chd_file.h"
#include "cdrom/disc.h"
#include "fuzz/disc_walk.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    ChdFile* f = chd_file_open_memory(data, size, &error);
    if (!f) return 0;
    char text[256];
    for (uint32_t i = 0; i < 4; ++i) {
        chd_file_get_metadata(f, CDROM_TRACK_METADATA2_TAG, i, text, sizeof text);
        chd_file_get_metadata(f, CDROM_TRACK_METADATA_TAG, i, text, sizeof text);
    }
    std::vector<uint8_t> hunk(chd_file_hunk_bytes(f));
    const uint32_t hunks = chd_file_hunk_count(f);
    for (uint32_t n = 0; n < hunks && n < 64; ++n) chd_file_read_hunk(f, n, hunk.data(), &error);
    chd_file_close(f);

    const std::string path = fuzz_write_file("fuzz.chd", data, size);
    DiscImage* disc = disc_open(path.c_str());
    if (disc) {
        fuzz_walk_disc(disc);
        disc_close(disc);
    }
    return 0;
}
