// The shard cache: the directory tree the autocompile writes and this runtime reads, shard
// file names and their companion files, the in-memory index, the manifest grammar with its
// checks, the ABI preflight, and the check that a published path may be loaded.
//
// Tree: <root>/<game id>/<backend>/linux-x64/cg18_0bea7895_gc<config hash>_f2 holds the KSEG0
// shards, with subdirectories seg-kuseg and seg-kseg1 for the other segments. A shard is
// "%08X_%08X.so" (region, second field) or "%08X_%08X_%08X.so", with the manifest ".ranges",
// the optional ".resident" marker beside it, and per directory the ".abi_0002001e.ok" marker.
#include "core/cache_check.h"
#include "overlay/overlay.h"
#include "overlay/overlay_internal.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"

namespace {

// The version, the two hashes and the flavour all go into the directory name that base_dir builds.
// Changing one of them makes the runtime read another directory, so shards already on disk are no
// longer found and must be built again.
constexpr int k_codegen_version = 18;
constexpr uint32_t k_codegen_hash = 0x0BEA7895u;
constexpr unsigned k_flavour = 2;
constexpr const char* k_lib_suffix = ".so";
constexpr const char* k_resident_text = "korvinale bios resident shard v1";
constexpr const char* k_provenance_head = "# korvinale overlay provenance ";

// Fixed storage reached through g_ovl_index. The slots 0 to g_ovl_index_count - 1 are in use, in
// no guaranteed order, because a removal moves the last entry.
ShardIndexEntry g_index_storage[k_ovl_index_cap];

// Maps both separators to '/' and letters to lower case, so two spellings of a path compare equal.
char fold(char c)
{
    if (c == '\\') return '/';
    return char(std::tolower(static_cast<unsigned char>(c)));
}

bool hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// '\r' counts as a blank, so a line ending in CR LF still passes only_blanks. '\n' is absent
// because lines are split there beforehand.
bool is_blank(char c) { return c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

// The name of the directory holding path (text between the last two separators).
std::string dir_name_of(const char* path)
{
    std::string p = path;
    size_t end = p.find_last_of("/\\");
    if (end == std::string::npos) return "";
    // "/c/seg-kuseg/x.so" gives "seg-kuseg". A path without a separator, or whose last separator
    // is its first character, gives an empty name.
    size_t start = p.find_last_of("/\\", end == 0 ? 0 : end - 1);
    start = start == std::string::npos || start >= end ? 0 : start + 1;
    return p.substr(start, end - start);
}

// The shard name shape: 20 characters with "_" at 8, or 29 with "_" at 8 and 17.
bool name_shape(const char* name)
{
    // The lengths are 8 + 1 + 8 + 3 = 20 and 8 + 1 + 8 + 1 + 8 + 3 = 29. Neither the hex digits
    // nor the suffix are looked at here; overlay_parse_shard_name does that.
    const size_t n = std::strlen(name);
    return (n == 20 && name[8] == '_') || (n == 29 && name[8] == '_' && name[17] == '_');
}

std::string base_dir(const char* backend)
{
    char b[1024];
    std::snprintf(b, sizeof b, "%s/%s/%s/%s/cg%d_%08x_gc%08x_f%u", g_ovl.cache_root, g_ovl.game_id, backend,
                  overlay_arch_abi_name(), k_codegen_version, k_codegen_hash, g_ovl.config_hash, k_flavour);
    return b;
}

// Appends the shards of one directory to the index. It may run again on a directory scanned
// earlier: known paths are skipped, so a rescan adds just the new files.
void index_dir(const std::string& dir, uint8_t backend)
{
    std::vector<std::string> names;
    if (!platform_list_dir(dir.c_str(), "*_*.so", &names, nullptr)) return;
    for (const std::string& name : names) {
        uint32_t region = 0, second = 0;
        if (!name_shape(name.c_str()) || !overlay_parse_shard_name(name.c_str(), &region, &second)) continue;
        // A full index ends this directory at once. Shards already indexed keep working, and the
        // note tells the user why the rest are not used.
        if (g_ovl_index_count >= k_ovl_index_cap) {
            overlay_note("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED \xe2\x80\x94 their regions "
                         "will run interpreted. Raise CACHE_IDX_CAP.",
                         k_ovl_index_cap, dir.c_str());
            return;
        }
        char path[k_ovl_path_cap];
        std::snprintf(path, sizeof path, "%s/%s", dir.c_str(), name.c_str());
        if (overlay_index_find_path(path) >= 0) continue;
        ShardIndexEntry& e = g_ovl_index[g_ovl_index_count];
        std::memset(&e, 0, sizeof e);
        e.region = region;
        e.second = second;
        std::snprintf(e.path, sizeof e.path, "%s", path);
        e.segment = overlay_dir_segment(e.path);
        platform_file_mtime_ns(e.path, &e.mtime);
        e.backend = backend;
        e.loaded_cache_len = -1;
        e.resident = overlay_is_bios_resident(e.path) ? 1 : 0;
        ++g_ovl_index_count;
    }
}

// Fills the gap with the last entry instead of shifting, which changes that entry's position.
// Positions stored elsewhere are stale afterwards; overlay_cache_scan rebuilds the lazy index
// after the preflight for this reason.
void index_remove_path(const char* path)
{
    const int i = overlay_index_find_path(path);
    if (i < 0) return;
    g_ovl_index[i] = g_ovl_index[g_ovl_index_count - 1];
    --g_ovl_index_count;
}

// Takes shards whose manifest does not carry this runtime's ABI tag out of the index. The files
// stay on disk. It has to follow index_dir for the same directory, since it can remove just what
// is already indexed.
void abi_preflight(const std::string& dir)
{
    char marker[1100];
    std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", dir.c_str(), k_overlay_abi_tag);
    uint64_t stamp = 0;
    // A marker left by an earlier scan ends the check before any manifest is opened, which saves
    // reading every manifest at each start.
    if (platform_file_mtime_ns(marker, &stamp)) return;
    std::vector<std::string> names;
    if (!platform_list_dir(dir.c_str(), "*_*.so", &names, nullptr)) return;
    int stale = 0, kept = 0;
    for (const std::string& name : names) {
        if (!name_shape(name.c_str())) continue;
        const std::string path = dir + "/" + name;
        // The ABI tag comes from the publisher's stamp in the manifest: no library is loaded
        // (and none of its code runs) to find out whether it is stale.
        char manifest[k_ovl_path_cap + 16];
        // count stays 0 when the companion path cannot be formed or the manifest is missing or
        // malformed, so such a shard is treated as stale. The records are freed at once because
        // this check needs just the stamp.
        int32_t count = 0;
        uint32_t segment = 0;
        CacheStamp stamp;
        if (overlay_companion_path(path.c_str(), ".ranges", manifest, sizeof manifest))
            std::free(overlay_read_manifest(manifest, &count, nullptr, nullptr, nullptr, &segment, &stamp));
        const bool ok = count > 0 && stamp.present && stamp.abi == k_overlay_abi_tag;
        if (ok) {
            ++kept;
            continue;
        }
        ++stale;
        index_remove_path(path.c_str());
    }
    if (stale > 0) {
        overlay_note("abi preflight: rejected %d stale DLL(s), kept %d in %s", stale, kept, dir.c_str());
        // No marker is written while a stale shard remains, so the next scan checks the directory
        // again.
        return;
    }
    std::string error;
    // The marker is an empty file whose name carries the ABI tag, so a runtime with another tag
    // looks for a different marker. The error text is not used: without the marker the check is
    // simply repeated.
    platform_publish_file(marker, "", 0, &error);
}

void scan_backend(const char* name, uint8_t value)
{
    const std::string base = base_dir(name);
    for (const char* sub : {"", "/seg-kuseg", "/seg-kseg1"}) {
        const std::string dir = base + sub;
        // Indexing comes first because the preflight removes entries from the index.
        index_dir(dir, value);
        abi_preflight(dir);
    }
}

// Explains an empty cache to the user: it looks for sibling "cg*" directories that hold shards
// built under another version or hash. It reports them and loads nothing from them.
void hash_mismatch_check(const char* backend)
{
    char parent[1024];
    std::snprintf(parent, sizeof parent, "%s/%s/%s/%s", g_ovl.cache_root, g_ovl.game_id, backend,
                  overlay_arch_abi_name());
    std::vector<std::string> dirs;
    if (!platform_list_dir(parent, "cg*", &dirs, nullptr)) return;
    const std::string own = base_dir(backend);
    const std::string own_leaf = own.substr(own.rfind('/') + 1);
    for (const std::string& d : dirs) {
        if (d == own_leaf) continue;
        std::vector<std::string> libs;
        const std::string path = std::string(parent) + "/" + d;
        if (!platform_list_dir(path.c_str(), "*_*.so", &libs, nullptr) || libs.empty()) continue;
        overlay_note("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                     "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL "
                     "overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include "
                     "to match THIS build's framework.",
                     backend, own_leaf.c_str(), backend, d.c_str());
    }
}

// One statement field: 1..max_digits hex digits after one or more blanks.
bool read_field(const char*& p, const char* end, int max_digits, uint64_t* out)
{
    // The blank is mandatory, so a keyword and its value, or two values, cannot run together.
    if (p >= end || !is_blank(*p)) return false;
    while (p < end && is_blank(*p)) ++p;
    int n = 0;
    uint64_t v = 0;
    while (p < end && hex_digit(*p)) {
        // The limit counts digits, leading zeros included: with max_digits 8, nine digits are
        // refused even if the value would fit. With the limits used here, 8 and 16, v cannot
        // overflow.
        if (++n > max_digits) return false;
        const char c = *p++;
        v = v * 16 + uint64_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    if (n == 0) return false;
    *out = v;
    return true;
}

bool only_blanks(const char* p, const char* end)
{
    for (; p < end; ++p)
        if (!is_blank(*p)) return false;
    return true;
}

// State carried from line to line while one manifest is read. Once error is set, the parse loop
// stops and the whole manifest is refused.
struct ManifestReader {
    std::vector<ShardManifestRecord> records;
    uint32_t segment = k_seg_kseg0;
    bool segment_given = false;
    bool error = false;
    uint64_t pair_id = 0;
    bool has_pair_id = false;
    // 0 means no provenance line, 1 hosted, 2 orphan, and -1 an unknown or repeated line.
    ShardProvenance provenance = 0;
    bool provenance_seen = false;
    CacheStamp stamp;  // the publisher's "L" line
};

// p stands on the keyword letter and end may still include a trailing '\r'. An F statement opens a
// record and the R statements after it add ranges to that record, so line order matters.
void read_statement(ManifestReader& m, const char* p, const char* end)
{
    const char kw = *p++;
    uint64_t a = 0, b = 0;
    switch (kw) {
    case 'S':
        // The segment must be given before the first F, because each F is checked against it as it
        // is read. A second S is an error; without one the segment stays KSEG0.
        if (!read_field(p, end, 8, &a) || !only_blanks(p, end) || m.segment_given || !m.records.empty() ||
            (a & 0x1FFFFFFFu) != 0 || (a != k_seg_kuseg && a != k_seg_kseg0 && a != k_seg_kseg1)) {
            m.error = true;
            return;
        }
        m.segment = uint32_t(a);
        m.segment_given = true;
        return;
    case 'F': {
        // The top three bits of the entry must match the segment: 0x80010000 & 0xE0000000 is
        // 0x80000000, which fits KSEG0, while 0xA0010000 fails there.
        if (!read_field(p, end, 8, &a) || !read_field(p, end, 8, &b) || !only_blanks(p, end) ||
            (uint32_t(a) & 0xE0000000u) != m.segment) {
            m.error = true;
            return;
        }
        ShardManifestRecord r;
        std::memset(&r, 0, sizeof r);
        r.entry = uint32_t(a);
        r.crc = uint32_t(b);
        r.valid = 1;
        m.records.push_back(r);
        return;
    }
    case 'R': {
        if (!read_field(p, end, 8, &a) || !read_field(p, end, 8, &b) || !only_blanks(p, end)) {
            m.error = true;
            return;
        }
        // A well-formed R before any F belongs to no record and is skipped without an error.
        if (m.records.empty()) return;
        ShardManifestRecord& r = m.records.back();
        // Checked before the write below, since the range arrays hold k_ovl_max_ranges elements.
        if (b == 0 || r.range_count >= k_ovl_max_ranges) {
            m.error = true;
            return;
        }
        r.range_start[r.range_count] = uint32_t(a);
        r.range_len[r.range_count] = uint32_t(b);
        ++r.range_count;
        return;
    }
    case 'L':
        // The stamp parser wants the line from its keyword on, hence p - 1. A second L line is an
        // error.
        if (m.stamp.present || !cache_stamp_parse(p - 1, size_t(end - (p - 1)), &m.stamp)) m.error = true;
        return;
    default:  // 'P'
        // The pair id is 64 bits wide, so up to 16 digits are accepted. It may appear once.
        if (!read_field(p, end, 16, &a) || !only_blanks(p, end) || m.has_pair_id) {
            m.error = true;
            return;
        }
        m.pair_id = a;
        m.has_pair_id = true;
        return;
    }
}

void read_line(ManifestReader& m, const char* line, size_t len)
{
    // This limit covers the whole line, including a '\r' and whatever follows it.
    if (len > 159) {
        m.error = true;
        return;
    }
    size_t before_cr = len;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        // Bytes outside ASCII and NUL refuse the manifest, in comment lines too. The strchr test
        // further down relies on this, because a NUL would match the terminator of its letter
        // list.
        if (c & 0x80 || c == 0) {
            m.error = true;
            return;
        }
        if (c == '\r' && before_cr == len) before_cr = i;
    }
    // The text before the first '\r' may have at most 128 characters. A line without any '\r' is
    // therefore limited to 128 as well, not 159.
    if (before_cr > 128) {
        m.error = true;
        return;
    }
    size_t text_len = len;
    if (text_len > 0 && line[text_len - 1] == '\r') --text_len;
    const size_t head_len = std::strlen(k_provenance_head);
    if (text_len >= head_len && std::memcmp(line, k_provenance_head, head_len) == 0) {
        ShardProvenance kind = -1;
        // The head is 31 characters and each kind is 9, which gives the exact length of 40;
        // trailing blanks make the line an unknown kind.
        if (text_len == 40 && std::memcmp(line + 31, "hosted-v1", 9) == 0) kind = 1;
        else if (text_len == 40 && std::memcmp(line + 31, "orphan-v1", 9) == 0) kind = 2;
        // A second provenance line gives -1 even if it repeats the first. The manifest is still
        // parsed, so judging the value is left to the caller.
        m.provenance = m.provenance_seen ? -1 : kind;
        m.provenance_seen = true;
        return;
    }
    const char* p = line;
    const char* end = line + len;
    while (p < end && is_blank(*p)) ++p;
    // Blank lines, comments and unknown keywords are skipped rather than refused.
    if (p >= end || !std::strchr("SFRPL", *p)) return;
    // The keyword must stand alone, so a word such as "Size" is skipped. A lone "F" does go on and
    // fails there for want of its fields.
    if (p + 1 < end && !is_blank(p[1])) return;
    read_statement(m, p, end);
}

// Checks the records against each other and against RAM, using physical addresses. Each needs a
// range, each range must lie below 8 MiB, and the entry must fall in one of its record's ranges.
// Start 0x80010000 with length 0x100 covers 0x10000 to 0x100FF, so entry 0x80010040 is inside.
bool manifest_records_ok(const std::vector<ShardManifestRecord>& records)
{
    for (size_t i = 0; i < records.size(); ++i) {
        const ShardManifestRecord& r = records[i];
        if (r.range_count < 1) return false;
        const uint32_t e = r.entry & 0x1FFFFFFFu;
        bool inside = false;
        for (int k = 0; k < r.range_count; ++k) {
            const uint32_t s = r.range_start[k] & 0x1FFFFFFFu;
            // The sum is taken in 64 bits, because a length near 4 GiB would wrap in 32 bits and
            // pass.
            if (s > 0x7FFFFFu || uint64_t(s) + r.range_len[k] > 0x800000u) return false;
            if (e >= s && e - s < r.range_len[k]) inside = true;
        }
        if (!inside) return false;
        // Two records may not share a physical entry. The comparison with all earlier records
        // makes the cost grow with the square of the record count.
        for (size_t j = 0; j < i; ++j)
            if ((records[j].entry & 0x1FFFFFFFu) == e) return false;
    }
    return true;
}

} // namespace

ShardIndexEntry* g_ovl_index = g_index_storage;
int g_ovl_index_count = 0;

// Old slots keep their contents; index_dir clears a slot before it fills it.
void overlay_cache_reset() { g_ovl_index_count = 0; }

// ---- Names and paths ----

bool overlay_parse_hex8(const char* text, uint32_t* out)
{
    // Stops at the first character that is not a hex digit, the terminator included, so a short
    // string is not read past its end. Text after the eighth digit is ignored, and *out is written
    // on success alone.
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = text[i];
        if (!hex_digit(c)) return false;
        v = v * 16 + uint32_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    *out = v;
    return true;
}

bool overlay_parse_shard_name(const char* name, uint32_t* region, uint32_t* second)
{
    if (!name || !name_shape(name)) return false;
    const size_t n = std::strlen(name);
    if (std::strcmp(name + n - 3, k_lib_suffix) != 0) return false;
    uint32_t third = 0;
    // "80010000_0000ABCD.so" gives region 0x80010000 and second 0xABCD. *region may already be
    // written when the second field fails, so callers must not use the outputs after false.
    if (!overlay_parse_hex8(name, region) || !overlay_parse_hex8(name + 9, second)) return false;
    // The third field of the long form has to be valid hex, but its value is not returned.
    return n == 20 || overlay_parse_hex8(name + 18, &third);
}

bool overlay_path_equal(const char* a, const char* b) { return overlay_path_compare(a, b) == 0; }

int overlay_path_compare(const char* a, const char* b)
{
    // Both strings are folded as they are walked, and equal strings reach their terminators
    // together. Comparing as unsigned gives bytes above 0x7F a fixed order.
    for (;; ++a, ++b) {
        const char x = fold(*a), y = fold(*b);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        if (x == 0) return 0;
    }
}

int overlay_index_find_path(const char* path)
{
    for (int i = 0; i < g_ovl_index_count; ++i)
        if (overlay_path_equal(g_ovl_index[i].path, path)) return i;
    return -1;
}

uint32_t overlay_dir_segment(const char* path)
{
    std::string d = dir_name_of(path);
    for (char& c : d) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (d == "seg-kuseg") return k_seg_kuseg;
    // Any ninth character other than '1' means KSEG0, and so does an unknown directory name. The
    // base directory "cg18_..." gets its KSEG0 this way.
    if (d.size() == 9 && d.compare(0, 8, "seg-kseg") == 0) return d[8] == '1' ? k_seg_kseg1 : k_seg_kseg0;
    return k_seg_kseg0;
}

// Replaces the library suffix: "80010000_0000ABCD.so" with ".ranges" becomes
// "80010000_0000ABCD.ranges". A result that does not fit gives false, and out then holds a cut
// path that must not be opened.
bool overlay_companion_path(const char* lib, const char* suffix, char* out, size_t cap)
{
    const size_t n = std::strlen(lib);
    const size_t s = std::strlen(k_lib_suffix);
    if (n < s || std::strcmp(lib + n - s, k_lib_suffix) != 0) return false;
    const int w = std::snprintf(out, cap, "%.*s%s", int(n - s), lib, suffix);
    return w > 0 && size_t(w) < cap;
}

// The marker's presence is not enough: the expected text must occur within its first 255 bytes.
bool overlay_is_bios_resident(const char* library_path)
{
    char marker[k_ovl_path_cap + 16];
    if (!overlay_companion_path(library_path, ".resident", marker, sizeof marker)) return false;
    std::FILE* f = std::fopen(marker, "rb");
    if (!f) return false;
    char buf[256];
    const size_t n = std::fread(buf, 1, 255, f);
    std::fclose(f);
    buf[n] = 0;
    const size_t want = std::strlen(k_resident_text);
    // Writing the bound as i + want <= n keeps a marker shorter than the text from underflowing
    // the unsigned sizes.
    for (size_t i = 0; i + want <= n; ++i)
        if (std::memcmp(buf + i, k_resident_text, want) == 0) return true;
    return false;
}

// ---- Manifests ----

ShardManifestRecord* overlay_parse_manifest(const char* data, size_t size, int32_t* count, uint64_t* pair_id,
                                            int32_t* has_pair_id, ShardProvenance* provenance, uint32_t* segment,
                                            CacheStamp* stamp)
{
    *count = 0;
    *segment = k_seg_kseg0;
    ManifestReader m;
    m.records.reserve(1024);
    for (size_t at = 0; at < size && !m.error;) {
        // The last line needs no newline: without one it runs to size, and the step to end + 1
        // then ends the loop.
        const char* nl = static_cast<const char*>(std::memchr(data + at, '\n', size - at));
        const size_t end = nl ? size_t(nl - data) : size;
        read_line(m, data + at, end - at);
        at = end + 1;
    }
    // A manifest is taken whole or not at all. overlay_record_valid is applied to the last record
    // alone here, so a caller must test each record it uses, as overlay_cache_scan does.
    if (m.error || m.records.empty() || !overlay_record_valid(&m.records.back()) || !manifest_records_ok(m.records))
        return nullptr;
    // The caller owns the array and releases it with std::free. On failure the optional outputs
    // are left as they were; count and segment are set in either case.
    auto* out = static_cast<ShardManifestRecord*>(std::malloc(m.records.size() * sizeof(ShardManifestRecord)));
    if (!out) return nullptr;
    std::memcpy(out, m.records.data(), m.records.size() * sizeof(ShardManifestRecord));
    *count = int32_t(m.records.size());
    *segment = m.segment;
    if (pair_id) *pair_id = m.pair_id;
    if (has_pair_id) *has_pair_id = m.has_pair_id ? 1 : 0;
    if (provenance) *provenance = m.provenance;
    if (stamp) *stamp = m.stamp;
    return out;
}

ShardManifestRecord* overlay_read_manifest(const char* path, int32_t* count, uint64_t* pair_id, int32_t* has_pair_id,
                                           ShardProvenance* provenance, uint32_t* segment, CacheStamp* stamp)
{
    *count = 0;
    *segment = k_seg_kseg0;
    std::FILE* f = std::fopen(path, "rb");
    // A file that cannot be opened looks the same to the caller as a malformed one: null with a
    // count of 0.
    if (!f) return nullptr;
    // No valid manifest comes near this size: 65536 records of 17 lines of at most 160 bytes.
    constexpr size_t k_limit = size_t(64) << 20;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= k_limit) text.append(buf, n);
    std::fclose(f);
    // An oversized file is refused rather than cut, since a cut at a line end could pass as a
    // complete, shorter manifest.
    if (text.size() > k_limit) return nullptr;
    return overlay_parse_manifest(text.data(), text.size(), count, pair_id, has_pair_id, provenance, segment, stamp);
}

// The strict check of one record, made before its functions are indexed. It adds alignment,
// segment and overlap rules to what manifest_records_ok tests.
bool overlay_record_valid(const ShardManifestRecord* r)
{
    if (!r->valid || r->range_count < 1 || r->range_count > k_ovl_max_ranges) return false;
    const uint32_t top = r->entry & 0xE0000000u;
    if (top != k_seg_kuseg && top != k_seg_kseg0 && top != k_seg_kseg1) return false;
    // The first mask demands a physical address below 8 MiB, the second a word-aligned entry, as
    // MIPS instructions are.
    if ((r->entry & 0x1F800000u) != 0 || (r->entry & 3) != 0) return false;
    const uint32_t e = r->entry & 0x7FFFFFu;
    bool inside = false;
    for (int i = 0; i < r->range_count; ++i) {
        const uint32_t s = r->range_start[i], n = r->range_len[i];
        // Ranges must be written as KSEG0 addresses, even in the manifest of a KUSEG or KSEG1
        // shard.
        if (s < 0x80000000u || s > 0x807FFFFFu || (s & 3) || n < 4 || (n & 3)) return false;
        const uint32_t s23 = s & 0x7FFFFFu;
        if (uint64_t(s23) + n > 0x800000u) return false;
        for (int j = 0; j < i; ++j) {
            const uint32_t t23 = r->range_start[j] & 0x7FFFFFu;
            // Half-open intervals: 0x10000 with length 0x100 and a range starting at 0x10100 touch
            // and pass, while one starting at 0x10080 overlaps and fails. The sums cannot wrap,
            // because both ranges were already held below 0x800000.
            if (s23 < t23 + r->range_len[j] && t23 < s23 + n) return false;
        }
        // The whole instruction at the entry must lie in the range: with start 0x10000 and length
        // 0x10 the last accepted entry is 0x1000C.
        if (e >= s23 && e <= s23 + n - 4) inside = true;
    }
    return inside;
}

// ---- The scan ----

void overlay_cache_scan()
{
    scan_backend("gcc", k_backend_gcc);
    scan_backend("tcc", k_backend_tcc);
    // Entries known from an earlier scan are read again too, because a marker may have appeared or
    // gone since then.
    for (int i = 0; i < g_ovl_index_count; ++i) g_ovl_index[i].resident = overlay_is_bios_resident(g_ovl_index[i].path);
    // The lazy index refers to shards by their position i, which the preflight may have changed,
    // so it is rebuilt from nothing on each scan.
    overlay_lazy_reset();
    for (int i = 0; i < g_ovl_index_count && !g_ovl_lazy_overflow; ++i) {
        ShardIndexEntry& e = g_ovl_index[i];
        e.manifest_count = 0;
        e.manifest_ok = 0;
        e.indexed_count = 0;
        char manifest[k_ovl_path_cap + 16];
        if (!overlay_companion_path(e.path, ".ranges", manifest, sizeof manifest)) continue;
        int32_t count = 0;
        uint32_t segment = 0;
        ShardManifestRecord* records = overlay_read_manifest(manifest, &count, nullptr, nullptr, nullptr, &segment);
        // A shard without a usable manifest stays in the index with manifest_ok 0 but contributes
        // no lazy candidates.
        if (!records) continue;
        // Manifest and directory must agree on the segment, since the entries carry the segment
        // bits. On a mismatch the shard's code is left to the interpreter.
        if (segment != e.segment) {
            overlay_note("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter", manifest,
                         segment, e.segment);
            std::free(records);
            continue;
        }
        e.manifest_ok = 1;
        e.manifest_count = count;
        for (int k = 0; k < count && !g_ovl_lazy_overflow; ++k)
            if (overlay_record_valid(&records[k])) overlay_lazy_index_record(i, &records[k]);
        std::free(records);
    }
    overlay_registry_mark_entry_bits();
    if (g_ovl_index_count == 0) {
        hash_mismatch_check("gcc");
        hash_mismatch_check("tcc");
    }
    if (platform_env_switch_now("PSX_OVERLAY_CACHE_INVENTORY", ENV_ON_WHEN_SET)) {
        std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", g_ovl_index_count,
                     overlay_arch_abi_name());
        for (int i = 0; i < g_ovl_index_count; ++i) {
            const ShardIndexEntry& e = g_ovl_index[i];
            const char* slash = std::strrchr(e.path, '/');
            std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, slash ? slash + 1 : e.path, e.region,
                         e.indexed_count, e.resident ? ", BIOS-resident" : "");
        }
        std::fflush(stderr);
    }
}

std::string overlay_cache_shard_dir(const char* backend)
{
    if (!g_ovl.init || !backend) return std::string();
    return base_dir(backend);
}

// ---- Publication paths ----

bool overlay_publication_path_ok(const char* path, std::string* canonical)
{
    if (!g_ovl.init || !path || !*path) return false;
    // The canonical root is worked out once and kept. The flag is set on success alone, so a root
    // that does not exist yet is tried again at the next call.
    if (!g_ovl.root_canonical) {
        std::string root;
        if (!platform_final_path(g_ovl.cache_root, &root)) {
            overlay_note("publication rejected: cache root %s does not canonicalize", g_ovl.cache_root);
            return false;
        }
        while (root.size() > 1 && (root.back() == '/' || root.back() == '\\')) root.pop_back();
        // Trailing separators are gone by now, because the test below expects the separator
        // directly after the root's n characters.
        std::snprintf(g_ovl.root_canon, sizeof g_ovl.root_canon, "%s", root.c_str());
        g_ovl.root_canonical = true;
    }
    std::string p;
    if (!platform_final_path(path, &p)) return false;
    const size_t n = std::strlen(g_ovl.root_canon);
    if (p.size() <= n + 1) return false;
    for (size_t i = 0; i < n; ++i)
        if (fold(p[i]) != fold(g_ovl.root_canon[i])) return false;
    // Without this a sibling such as "/c/cache2/x" would count as lying under "/c/cache".
    if (p[n] != '/' && p[n] != '\\') return false;
    const size_t slash = p.find_last_of("/\\");
    // Just the length and underscore positions of the file name are checked here. The path holds a
    // separator, as p[n] is one, so slash is a valid position.
    if (!name_shape(p.c_str() + slash + 1)) return false;
    if (canonical) *canonical = p;
    return true;
}
