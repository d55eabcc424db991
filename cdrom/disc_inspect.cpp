// Disc inspection: a TOC mount through DiscImage, then a byte-level pass over the CHD or
// the data file for the ISO header, the game ID and the optional CRC-32.
#include "cdrom/disc_inspect.h"

#include "cdrom/cue_sheet.h"
#include "cdrom/disc_chd.h"
#include "cdrom/disc_image.h"
#include "cdrom/disc_path.h"
#include "platform/checksum.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Finds out what a chosen image contains. disc_inspect resolves the path, mounts the result for
// its track layout and fingerprint, then reads it again, through DiscImage for a ".chd" and with
// stdio for other extensions. Both passes write into one DiscInspection. The TOC pass goes first
// because the second pass searches for a game ID only if that one left it empty, and the netplay
// verdict compares the track count, lead-out and fingerprint it stored. A later problem overwrites
// the text of an earlier one in error.
const uint32_t k_sector = 2048;
const size_t k_scan_bytes = 16u << 20;      // file pass: bytes scanned for the game ID
const uint32_t k_scan_sectors = 8192;       // CHD pass: sectors scanned for the game ID
const size_t k_crc_chunk = 1u << 20;
const size_t k_refusal_bytes = 160;

// Type 1 and version 1 around the "CD001" mark select the primary volume descriptor; other ISO
// 9660 descriptors, such as the terminator, carry the same mark with another type.
bool is_pvd(const uint8_t* d) { return d[0] == 1 && std::memcmp(d + 1, "CD001", 5) == 0 && d[6] == 1; }

std::string pvd_volume_id(const uint8_t* d)
{
    std::string v(reinterpret_cast<const char*>(d + 40), 32);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    return v;
}

std::string upper(const std::string& s)
{
    std::string u = s;
    for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// Whether the expected ID (or its boot-file form ABCD_123.45) occurs in the data.
void match_id(DiscInspection* r, const std::string& expected, const uint8_t* data, size_t n)
{
    const std::string e = upper(expected);
    std::string a = e;
    // A serial such as SLUS-01234 has ten characters with the dash at index 4 and becomes "SLUS" +
    // "_" + "012" + "." + "34", that is SLUS_012.34. For other shapes a stays equal to e.
    if (e.size() == 10 && e[4] == '-') a = e.substr(0, 4) + "_" + e.substr(5, 3) + "." + e.substr(8, 2);
    // The last test covers an ID that the TOC pass read from SYSTEM.CNF when neither spelling lies
    // in the scanned bytes. The buffer search respects case, so only upper-case spellings in the
    // data match.
    r->id_matched = disc_buffer_contains(data, n, e) || disc_buffer_contains(data, n, a) ||
                    (!r->game_id.empty() && r->game_id == e);
}

std::string region_of(const DiscInspection& r, const std::string& expected)
{
    return disc_region_from_serial(r.game_id.empty() ? expected : r.game_id);
}

// A failed mount ends this pass alone: the caller still runs the second one, while track count,
// lead-out and fingerprint keep their zero or empty values.
void toc_pass(DiscInspection* r, const std::string& mount_path)
{
    DiscImage img;
    if (!img.open(mount_path)) {
        r->toc_ok = 0;
        r->error = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
        return;
    }
    r->toc_ok = 1;
    uint8_t pvd[k_sector];
    // ISO 9660 volume descriptors start at sector 16. SYSTEM.CNF is looked up only behind a valid
    // one; if it is missing, read_file returns 0 and the ID search over zero bytes gives an empty
    // string.
    if (img.read_user_data(16, pvd) && is_pvd(pvd)) {
        uint8_t cnf[4096];
        uint64_t n = img.read_file("SYSTEM.CNF", cnf, sizeof cnf);
        r->game_id = disc_game_id_from_system_cnf(cnf, size_t(n));
    }
    // disc_toc_text applies the same lower bound of 1, so this count agrees with the "tracks="
    // line that gets hashed.
    r->tracks = std::max(img.track_count(), 1);
    r->lead_out = img.leadout();
    const std::string toc = disc_toc_text(img);
    uint8_t digest[32];
    sha256(toc.data(), toc.size(), digest);
    char hex[65];
    // Each call writes two digits and a terminator that the next call overwrites; the last one
    // puts its terminator at index 64, hence the 65 bytes.
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    r->toc_fingerprint.assign(hex, 64);
    img.close();
}

void chd_pass(DiscInspection* r, const std::string& mount_path, const std::string& expected, uint32_t expected_crc,
              bool compute_crc)
{
    DiscImage img;
    if (!img.open(mount_path)) {
        r->error = "Could not open or decode the CHD disc image.";
        const std::string& why = disc_chd_last_error();
        if (!why.empty()) r->error += " (" + why + ")";
        return;
    }
    r->opened = 1;
    uint8_t pvd[k_sector];
    if (!img.read_user_data(16, pvd) || !is_pvd(pvd)) {
        r->error = "No ISO9660 CD001 header was found in the CHD data track.";
        r->region = disc_region_from_serial(expected);
        return;
    }
    r->iso_found = 1;
    r->volume_id = pvd_volume_id(pvd);

    // 8192 sectors of 2048 bytes make 16 MiB, the same window as k_scan_bytes in the file pass.
    // Sectors are laid end to end so that a text crossing a sector boundary is still found.
    const uint32_t n = std::min(img.leadout(), k_scan_sectors);
    std::vector<uint8_t> buf(size_t(n) * k_sector);
    bool scanned = true;
    for (uint32_t i = 0; i < n && scanned; ++i) scanned = img.read_user_data(i, buf.data() + size_t(i) * k_sector);
    if (!scanned) {
        r->error = "The CHD header is present, but its data track could not be scanned.";
    } else {
        if (r->game_id.empty()) r->game_id = disc_game_id_from_system_cnf(buf.data(), buf.size());
        if (r->expected_id_given) match_id(r, expected, buf.data(), buf.size());
    }
    r->region = region_of(*r, expected);

    if (compute_crc) {
        uint8_t raw[2352];
        uint32_t crc = 0xFFFFFFFFu;
        // The checksum runs over whole raw sectors from LBA 0 up to, not including, the lead-out.
        // A sector that fails ends the method before data_crc is set, so no partial value is
        // reported.
        const uint32_t end = img.leadout();
        for (uint32_t lba = 0; lba < end; ++lba) {
            if (!img.read_raw_sector(lba, raw)) {
                r->crc_done = 0;
                r->error = "The CHD opened, but a raw sector could not be decoded.";
                return;
            }
            crc = crc32_update(crc, raw, sizeof raw);
        }
        r->crc_done = 1;
        r->data_crc = ~crc;
        if (r->crc_compare) r->crc_matched = r->data_crc == expected_crc;
    }
}

// Reads n bytes at offset; false on a failed seek or a short read.
bool read_exact(std::FILE* f, long offset, uint8_t* dst, size_t n)
{
    if (std::fseek(f, offset, SEEK_SET) != 0) return false;
    return std::fread(dst, 1, n, f) == n;
}

// Reads mount.data_path directly, without DiscImage, so it can work even after a failed TOC mount.
// If a requirement is given, each return must leave its verdict settled: finish does that once the
// file is open.
void file_pass(DiscInspection* r, const DiscMountResult& mount, const std::string& expected, uint32_t expected_crc,
               bool compute_crc, const NetplayTocRequirement* req)
{
    auto finish = [&]() {
        if (req) disc_check_netplay_toc(*r, *req);
    };
    // A sheet that resolution had to keep (nothing usable behind it) is text, not disc
    // data: it counts as a data file that cannot be opened, so the user sees why.
    const bool sheet_kept = disc_path_has_extension(mount.data_path, ".cue");
    std::FILE* f = sheet_kept ? nullptr : std::fopen(mount.data_path.c_str(), "rb");
    if (!f) {
        r->error = !mount.message.empty() ? mount.message
                                          : "Could not open the disc image or its CUE-referenced BIN file.";
        if (req) disc_check_netplay_toc(*r, *req);
        else if (!r->toc_ok) r->accepted = 0;
        return;
    }
    r->opened = 1;
    // Stays at -1 if the seek fails, and ftell also gives -1 on failure; both size tests below
    // then fail and the file is reported as having no header.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);

    uint8_t pvd[k_sector];
    bool found = false;
    // Raw layout first: sector 16 begins at 16 * 2352 = 37632, and 24 bytes precede its user data,
    // giving 37656. The last byte needed is 37656 + 2047 = 39703, so the file must be longer than
    // that.
    if (size > 39703) found = read_exact(f, 37656, pvd, k_sector) && is_pvd(pvd);
    // Plain 2048-byte sectors: 16 * 2048 = 32768, and one whole sector more makes 34816.
    if (!found && size >= 34816) found = read_exact(f, 32768, pvd, k_sector) && is_pvd(pvd);
    if (!found) {
        std::fclose(f);
        r->error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        r->region = disc_region_from_serial(expected);
        finish();
        return;
    }
    r->iso_found = 1;
    r->volume_id = pvd_volume_id(pvd);

    const size_t want = std::min<size_t>(size_t(size), k_scan_bytes);
    std::vector<uint8_t> buf(want);
    if (!read_exact(f, 0, buf.data(), want)) {
        r->error = "The ISO header is present, but the image could not be scanned.";
    } else {
        if (r->game_id.empty()) r->game_id = disc_game_id_from_system_cnf(buf.data(), buf.size());
        if (r->expected_id_given) match_id(r, expected, buf.data(), buf.size());
    }
    r->region = region_of(*r, expected);

    if (compute_crc) {
        // Unlike the CHD pass, this covers the bytes of one file exactly as stored, whatever its
        // sector size; other files named by a sheet are not included.
        std::vector<uint8_t> chunk(k_crc_chunk);
        uint32_t crc = 0xFFFFFFFFu;
        std::clearerr(f);
        if (std::fseek(f, 0, SEEK_SET) == 0) {
            size_t got;
            while ((got = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) crc = crc32_update(crc, chunk.data(), got);
        }
        r->crc_done = 1;
        r->data_crc = ~crc;
        if (r->crc_compare) r->crc_matched = r->data_crc == expected_crc;
    }
    std::fclose(f);
    finish();
}

} // namespace

// Fingerprints hash this text byte for byte, so field order, separators and line ends matter as
// much as the values. A data track 1 with start 0 and pregap 0 gives the line
// "t=1,a=0,start=0,pregap=0".
std::string disc_toc_text(const DiscImage& img)
{
    const int32_t tracks = std::max(img.track_count(), 1);
    std::string t = k_disc_toc_format_line;
    t += "tracks=" + std::to_string(tracks) + "\n";
    t += "leadout=" + std::to_string(img.leadout()) + "\n";
    for (int32_t i = 1; i <= tracks; ++i) {
        t += "t=" + std::to_string(i) + ",a=" + (img.track_is_audio(i) ? "1" : "0") +
             ",start=" + std::to_string(img.track_start(i)) + ",pregap=" + std::to_string(img.track_pregap_start(i)) +
             "\n";
    }
    return t;
}

DiscInspection disc_inspect(const std::string& chosen_path, const std::string& expected_id, uint32_t expected_crc,
                            bool compare_crc, bool compute_crc, const NetplayTocRequirement* requirement)
{
    DiscInspection r{};
    r.accepted = 1;
    r.expected_id_given = !expected_id.empty();
    r.crc_compare = compare_crc;

    const DiscMountResult mount = disc_resolve_image_path(chosen_path);
    r.cue_complete = mount.cue_complete;
    r.data_fallback = mount.data_fallback;
    r.cue_substituted = mount.cue_substituted;

    // Tests the resolved path, not the chosen one: a sheet put in place of a BIN is checked too,
    // while a sheet dropped for its data file is not.
    if (disc_path_has_extension(mount.mount_path, ".cue")) {
        CueSheet sheet = cue_parse(mount.mount_path);
        cue_check_files(&sheet);
        r.sheet_refusal = cue_problems_text(sheet, true);
        r.sheet_warnings = cue_problems_text(sheet, false);
    }
    toc_pass(&r, mount.mount_path);

    std::string ext = mount.mount_path;
    size_t dot = ext.rfind('.');
    ext = dot == std::string::npos ? std::string() : ext.substr(dot);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".chd") {
        chd_pass(&r, mount.mount_path, expected_id, expected_crc, compute_crc);
        // A CHD is judged like any other image: refused when its TOC did not mount.
        if (requirement) disc_check_netplay_toc(r, *requirement);
        else if (!r.toc_ok) r.accepted = 0;
    } else file_pass(&r, mount, expected_id, expected_crc, compute_crc, requirement);
    return r;
}

// Clears any earlier verdict first, so it can be run again on the same inspection with other
// rules. toc_ok comes first because the track values compared below are filled in only after a
// mount. Failing branches fall through to the common refusal at the end.
DiscInspection& disc_check_netplay_toc(DiscInspection& r, const NetplayTocRequirement& req)
{
    r.accepted = 1;
    r.refusal.clear();
    char buf[k_refusal_bytes];
    if (!r.toc_ok) {
        r.refusal = "Disc TOC could not be opened for netplay.";
    } else if (req.require_full_cue && (r.data_fallback || !r.cue_complete)) {
        // A BIN for which resolution found its sheet has cue_complete set and passes. A CHD does
        // not get that flag, so this rule refuses it.
        r.refusal = "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
    } else if (req.tracks > 0 && req.tracks != r.tracks) {
        std::snprintf(buf, sizeof buf,
                      "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      int(r.tracks), int(req.tracks));
        r.refusal = buf;
    } else if (req.check_lead_out && req.lead_out != r.lead_out) {
        std::snprintf(buf, sizeof buf, "Disc lead-out LBA %u != required %u.", unsigned(r.lead_out),
                      unsigned(req.lead_out));
        r.refusal = buf;
    } else if (!req.toc_fingerprint.empty() && req.toc_fingerprint != r.toc_fingerprint) {
        r.refusal = "Disc TOC fingerprint does not match this build's required dump.";
    } else {
        return r;
    }
    r.accepted = 0;
    return r;
}

std::string disc_region_from_serial(const std::string& id)
{
    if (id.size() < 4) return "";
    const std::string p = upper(id.substr(0, 4));
    if (p == "SCUS" || p == "SLUS" || p == "LSP9") return "NTSC-U";
    if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED") return "PAL";
    if (p == "SCPS" || p == "SLPS" || p == "SLPM" || p == "SCPM" || p == "ESPM") return "NTSC-J";
    return "";
}

// Takes the last path component after a "cdrom:", drops its punctuation and tests the result. From
// "cdrom:\SLUS_012.34;1" it collects SLUS_012.34, reduces it to SLUS01234 and returns SLUS-01234.
// A candidate of the wrong shape does not end the search, which goes on from the next byte.
std::string disc_game_id_from_system_cnf(const uint8_t* data, size_t length)
{
    static const char k_key[] = "cdrom:";
    if (!data) return "";
    // Written as a sum because length - 6 would wrap for short buffers; at least one byte follows
    // the key.
    for (size_t i = 0; i + 6 < length; ++i) {
        // The first letter by its case bit alone (only 'C' and 'c' pass), before the library
        // calls: a disc without the file is scanned through its first megabytes.
        if ((data[i] | 0x20) != 'c') continue;
        bool hit = true;
        for (size_t k = 0; k < 6 && hit; ++k)
            hit = std::tolower(data[i + k]) == k_key[k];
        if (!hit) continue;
        size_t p = i + 6;
        while (p < length && (data[p] == '\\' || data[p] == '/')) ++p;
        std::string collected;
        while (p < length && collected.size() < 33) {
            const uint8_t c = data[p];
            if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
            collected += char(c);
            ++p;
        }
        const size_t slash = collected.find_last_of("\\/");
        if (slash != std::string::npos) collected = collected.substr(slash + 1);
        std::string id;
        for (char c : collected)
            if (std::isalnum(static_cast<unsigned char>(c))) id += char(std::toupper(static_cast<unsigned char>(c)));
        if (id.size() > 8) {
            bool shape = true;
            for (int k = 0; k < 4; ++k) shape = shape && std::isalpha(static_cast<unsigned char>(id[size_t(k)]));
            for (int k = 4; k < 9; ++k) shape = shape && std::isdigit(static_cast<unsigned char>(id[size_t(k)]));
            if (shape) return id.substr(0, 4) + "-" + id.substr(4, 5);
        }
    }
    return "";
}

bool disc_buffer_contains(const uint8_t* data, size_t length, const std::string& text)
{
    if (text.empty() || !data || text.size() > length) return false;
    const uint8_t* end = data + length;
    // Comparing as uint8_t matters for bytes from 0x80 up, which a signed char would hold as
    // negative values and never match.
    return std::search(data, end, text.begin(), text.end(),
                       [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }) != end;
}
