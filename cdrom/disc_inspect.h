// Disc inspection: what start-up learns about the user's image before booting (whether it
// mounts, its track layout and TOC fingerprint, game ID and region, the expected-ID check,
// an optional CRC-32 of the data, and the netplay disc verdict). Keeps nothing open and
// never fails as a whole: problems are left in `error` and the flags say how far it got.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// First line of the TOC text that every TOC fingerprint hashes: 16 printable characters
// and a newline (17 bytes). Changing it changes every fingerprint, including the ones that
// netplay rules carry.
const char k_disc_toc_format_line[] = "korvinale-toc v1\n";
static_assert(sizeof(k_disc_toc_format_line) - 1 == 17, "the TOC format line is 17 bytes");

struct DiscInspection {
    uint8_t opened;           // the second pass opened the image (CHD) or the data file
    uint8_t iso_found;        // the second pass found a primary volume descriptor (version 1)
    std::string volume_id;    // descriptor bytes 40..71, trailing spaces and tabs removed
    std::string game_id;      // "ABCD-12345" or empty
    std::string region;       // "NTSC-U", "PAL", "NTSC-J" or empty
    uint8_t expected_id_given;
    uint8_t id_matched;
    uint8_t crc_done;
    uint32_t data_crc;
    uint8_t crc_compare;
    uint8_t crc_matched;
    uint8_t cue_complete;     // copied from the mount result
    uint8_t data_fallback;
    uint8_t cue_substituted;
    uint8_t toc_ok;           // the TOC mount succeeded
    int32_t tracks;
    uint32_t lead_out;
    std::string toc_fingerprint;  // 64 lowercase hex digits, empty when toc_ok = 0
    uint8_t accepted;         // netplay verdict
    std::string refusal;
    std::string error;        // the last problem met, for the user
    // A CUE sheet's own problems (cue_check_files), "line N: ..." lines: what makes the disc
    // unreadable as the sheet describes it, and what it leaves out. Empty for other images.
    std::string sheet_refusal;
    std::string sheet_warnings;
};

// The disc a title's netplay rules require; every part optional.
struct NetplayTocRequirement {
    uint8_t require_full_cue;
    int32_t tracks;            // <= 0: not checked
    uint8_t check_lead_out;
    uint32_t lead_out;
    std::string toc_fingerprint;  // empty: not checked
};

DiscInspection disc_inspect(const std::string& chosen_path, const std::string& expected_id, uint32_t expected_crc,
                            bool compare_crc, bool compute_crc, const NetplayTocRequirement* requirement);

// Sets accepted and refusal from the requirement (first failing rule wins).
DiscInspection& disc_check_netplay_toc(DiscInspection& insp, const NetplayTocRequirement& req);

// "NTSC-U", "PAL", "NTSC-J" or empty, from the first four characters of a game ID.
std::string disc_region_from_serial(const std::string& id);

// The game ID named by the first "cdrom:" boot path with the ABCD_123.45 shape; empty when none.
std::string disc_game_id_from_system_cnf(const uint8_t* data, size_t length);

// The text is non-empty and occurs byte for byte in the data.
bool disc_buffer_contains(const uint8_t* data, size_t length, const std::string& text);

// The TOC text of an open image, the input of its fingerprint.
struct DiscImage;
std::string disc_toc_text(const DiscImage& img);
