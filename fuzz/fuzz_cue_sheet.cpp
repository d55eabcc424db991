// CUE sheets: the lenient parser, then the image reader over the sheet (track table, gaps,
// the sector map) and disc inspection as start-up runs it (mount, TOC text, fingerprint), with
// two small track files beside it.
#include "cdrom/cue_sheet.h"
#include "cdrom/disc.h"
#include "cdrom/disc_image.h"
#include "cdrom/disc_inspect.h"
#include "fuzz/disc_walk.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool files_made = false;
    if (!files_made) {
        // Track files the sheets of the seed corpus name: a raw one of 40 sectors and a
        // 2048-byte one of 20.
        std::vector<uint8_t> raw(2352 * 40, 0);
        for (size_t s = 0; s < 40; s++) {
            uint8_t* p = &raw[s * 2352];
            p[0] = 0;
            for (int i = 1; i < 11; i++) p[i] = 0xFF;
            p[15] = 2;
        }
        fuzz_write_file("track.bin", raw.data(), raw.size());
        std::vector<uint8_t> cooked(2048 * 20, 0x5A);
        fuzz_write_file("cooked.iso", cooked.data(), cooked.size());
        files_made = true;
    }
    const std::string sheet = fuzz_write_file("sheet.cue", data, size);

    CueSheet cue = cue_parse(sheet);
    cue.all_files_usable();
    cue.has_non_binary_file();
    cue.data_file_index();
    uint8_t raw = 0;
    cue_resolve_data_file(sheet, &raw);

    DiscImage* disc = disc_open(sheet.c_str());
    if (disc) {
        fuzz_walk_disc(disc);
        disc_toc_text(*disc);
        disc_close(disc);
    }
    NetplayTocRequirement req;
    req.require_full_cue = 1;
    req.tracks = 2;
    req.check_lead_out = 0;
    req.lead_out = 0;
    disc_inspect(sheet, "SLUS-00001", 0, false, true, &req);
    return 0;
}
