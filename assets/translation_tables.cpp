// Translation tables: every *.toml file directly inside the "translations" folder, read in name
// order so that the file sorting last wins a clash on every machine; the language in effect and
// the apply and capture switches.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "assets/assets.h"
#include "assets/translation.h"
#include "config/toml_read.h"
#include "platform/env.h"

namespace fs = std::filesystem;

namespace {
using Value = toml::basic_value<toml::discard_comments, std::unordered_map, std::vector>;

// The one instance behind every function here. xlate_init and xlate_reload hold its mutex while
// the tables are rebuilt; apply, capture and vram_patch_count are also stored atomically.
XlateState g_state;

// Value of one hex digit in either case, or -1 for any other character, which xlate_hex_bytes uses
// as its validity test.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The table argument must already be known to be a table, since as_table throws otherwise;
// read_file tests is_table before each lookup. The result points into the parsed document and
// lives only as long as that does.
const Value* find(const Value& table, const std::string& key)
{
    const auto& t = table.as_table();
    auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

std::string string_or(const Value& table, const std::string& key, const std::string& fallback)
{
    const Value* v = find(table, key);
    return v && v->is_string() ? v->as_string().str : fallback;
}

int32_t int_or(const Value& table, const char* key, int32_t fallback)
{
    const Value* v = find(table, key);
    // Keeps the low 32 bits, so that a guest address above INT32_MAX survives the signed return
    // type: 0x80010000 comes back as -2147418112, and the caller's uint32_t cast turns it into
    // 0x80010000 again.
    return v && v->is_integer() ? int32_t(uint32_t(uint64_t(v->as_integer()))) : fallback;
}

// The table's text: under the language's key, else under "en"; a language key that is not a
// string gives "".
std::string text_of(const Value& table, const std::string& language)
{
    // A "" from a malformed language key makes read_file skip the item, so it does not fall back
    // to English.
    if (const Value* v = find(table, language)) return v->is_string() ? v->as_string().str : std::string();
    return string_or(table, "en", "");
}

std::vector<uint16_t> hex_pixels(const std::string& text)
{
    const std::vector<uint8_t> b = xlate_hex_bytes(text);
    std::vector<uint16_t> out;
    if (b.empty() || b.size() % 2 != 0) return out;
    // Pairs are little-endian: "1F7C" decodes to the bytes 1F, 7C and gives the pixel 0x7C1F.
    // Empty input or an odd byte count gives no pixels at all, which read_file then rejects
    // because the count cannot match the rectangle.
    for (size_t i = 0; i < b.size(); i += 2) out.push_back(uint16_t(b[i] | b[i + 1] << 8));
    return out;
}

// Null for a missing key as well as for a value of another type, so read_file passes over that
// section without an error.
const Value::array_type* array_of(const Value& root, const char* key)
{
    const Value* v = find(root, key);
    return v && v->is_array() ? &v->as_array() : nullptr;
}

// A glyph label is written whole into guest RAM: its room must hold its source, stay within the
// label limit and end inside the RAM window, all reckoned in 64 bits so that no sum wraps.
bool label_fits(uint32_t addr, int64_t width, size_t src_size)
{
    // The sign is tested first, so the cast of width to unsigned below cannot turn a negative
    // value into a huge one.
    if (width <= 0 || width > int64_t(k_xlate_max_label) || uint64_t(width) < src_size) return false;
    // Bits 23 to 28 must be clear. The top three bits are ignored here and masked off in the sum,
    // so 0x80010000 and 0x00010000 both count as offset 0x10000.
    if ((addr & 0x1F800000u) != 0) return false;
    return uint64_t(addr & 0x1FFFFFFFu) + uint64_t(width) <= k_xlate_ram_window;
}

// A VRAM patch's rectangle lies inside the 1024 x 512 VRAM (64-bit sums).
bool patch_fits(const XlateVramPatch& p)
{
    // read_file supplies -1 for a missing x or y and 0 for a missing w or h, so a patch that lacks
    // any of the four is refused here.
    if (p.x < 0 || p.y < 0 || p.w <= 0 || p.h <= 0) return false;
    return int64_t(p.x) + p.w <= k_xlate_vram_width && int64_t(p.y) + p.h <= k_xlate_vram_height;
}

// Running totals over all files, used for the closing log line. entries counts accepted items, so
// it can exceed the size of the map when two items share the same source bytes.
struct LoadCounts {
    size_t entries = 0, glyphs = 0, patches = 0;
};

// Adds the items of one parsed file to the state. The language must be set beforehand, because
// each text is chosen while reading. An unusable item is skipped on its own and the rest of its
// file still loads. With pass_through, only the "entry" list is read.
void read_file(XlateState& s, const Value& root, bool pass_through, LoadCounts& n)
{
    if (const auto* list = array_of(root, "entry"))
        for (const Value& t : *list) {
            // The limit applies to the map as filled by all files so far, not to one file.
            if (!t.is_table() || s.entries.size() >= k_xlate_max_items) continue;
            const Value* src = find(t, "src_hex");
            if (!src || !src->is_string()) continue;
            const std::vector<uint8_t> bytes = xlate_hex_bytes(src->as_string().str);
            const std::string text = text_of(t, s.language);
            if (bytes.empty() || text.empty()) continue;
            const std::string term = string_or(t, "term", "nul");
            XlateEntry e;
            e.text = text;
            // Only these exact spellings are recognised; a missing or different term counts as
            // "nul".
            e.term = term == "ffff" || term == "FFFF" ? k_xlate_term_ffff : term == "none" ? k_xlate_term_none : k_xlate_term_nul;
            // Assignment replaces an entry with the same hash, which is how a later file wins. The
            // in-place list below is appended to instead and keeps both.
            s.entries[xlate_hash(bytes.data(), bytes.size())] = e;
            ++n.entries;
            // A missing ram_addr reads as 0 and means the entry has no fixed place; an entry with
            // one goes into both the map and the in-place list.
            if (const uint32_t addr = uint32_t(int_or(t, "ram_addr", 0)))
                if (s.inplace.size() < k_xlate_max_items) s.inplace.push_back(XlateInplaceMessage{addr, bytes, text, e.term, false});
        }
    if (pass_through) return;
    if (const auto* list = array_of(root, "glyph_label"))
        for (const Value& t : *list) {
            if (!t.is_table() || s.glyph_labels.size() >= k_xlate_max_items) continue;
            const uint32_t addr = uint32_t(int_or(t, "addr", 0));
            const std::vector<uint8_t> src = xlate_hex_bytes(string_or(t, "src_hex", ""));
            const std::string text = text_of(t, s.language);
            if (addr == 0 || src.empty() || text.empty()) continue;
            // Without a width, the label gets exactly the room of its source. The min keeps the
            // cast from going negative for a huge source, and a negative width from the file is
            // refused by label_fits.
            const int64_t width = int_or(t, "width", int32_t(std::min<size_t>(src.size(), INT32_MAX)));
            if (!label_fits(addr, width, src.size())) continue;
            s.glyph_labels.push_back(XlateGlyphLabel{addr, uint32_t(width), src, text, false});
            ++n.glyphs;
        }
    if (const auto* list = array_of(root, "vram_patch"))
        for (const Value& t : *list) {
            if (!t.is_table() || s.vram_patches.size() >= k_xlate_max_items) continue;
            XlateVramPatch p;
            p.x = int_or(t, "x", -1), p.y = int_or(t, "y", -1), p.w = int_or(t, "w", 0), p.h = int_or(t, "h", 0);
            // Checked before any pixels are decoded, so that the product w * h below is taken from
            // positive sides bounded by VRAM.
            if (!patch_fits(p)) continue;
            p.src = hex_pixels(string_or(t, "src_hex", ""));
            // For language "fr" the key is "fr_hex". If it exists but is not a string, the patch
            // ends up with no target pixels and is dropped; "en_hex" is used only when the key is
            // absent.
            const Value* lang = find(t, s.language + "_hex");
            p.dst = hex_pixels(lang ? (lang->is_string() ? lang->as_string().str : "") : string_or(t, "en_hex", ""));
            const size_t count = size_t(p.w) * size_t(p.h);
            // Source and target must both cover the rectangle exactly: a 16 x 2 patch needs 32
            // pixels, which is 128 hex digits, on each side.
            if (p.src.size() != count || p.dst.size() != count) continue;
            s.vram_patches.push_back(std::move(p));
            ++n.patches;
        }
    if (const auto* list = array_of(root, "msg_sep"))
        for (const Value& t : *list) {
            if (!t.is_table() || s.separators.size() >= k_xlate_max_items) continue;
            if (const uint32_t addr = uint32_t(int_or(t, "addr", 0))) s.separators.push_back(XlateMessageSeparator{addr, false});
        }
}

// The file's text, or a reason it cannot be read.
bool read_text(const fs::path& path, std::string* text, std::string* why)
{
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        *why = "cannot be read";
        return false;
    }
    // Tested on the size alone, before opening, so an oversized file is not pulled into memory.
    if (size > k_xlate_max_file) {
        *why = "larger than 16 MiB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = "cannot be opened";
        return false;
    }
    std::ostringstream buf;
    // An empty file inserts nothing and sets the fail bit of buf, but buf.str() is still the
    // correct empty text, so the result does not depend on the stream state.
    buf << in.rdbuf();
    *text = buf.str();
    return true;
}

// PSX_LANG outranks the caller's choice, and an empty string counts as not given in either. When
// neither is given, the current language stays.
void take_language(const char* language)
{
    const char* env = platform_env_get("PSX_LANG");
    if (env && *env) g_state.language = env;
    else if (language && *language) g_state.language = language;
}
}  // namespace

XlateState& xlate_state() { return g_state; }

// Folds each byte in by XOR and then multiplies modulo 2^64, so byte order matters. Entries and
// captures must be keyed by this same hash, because xlate_load_tables looks the capture keys up in
// the entries.
uint64_t xlate_hash(const uint8_t* bytes, size_t size)
{
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
    return h;
}

std::vector<uint8_t> xlate_hex_bytes(const std::string& text)
{
    std::vector<uint8_t> out;
    // All characters are checked before any is decoded, so a single space or an "0x" prefix gives
    // an empty result rather than half the bytes. A last unpaired digit is ignored: "8140F" gives
    // 81, 40.
    for (char c : text)
        if (hex_digit(c) < 0) return out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(hex_digit(text[i]) << 4 | hex_digit(text[i + 1])));
    return out;
}

// Rebuilds the tables from the folder and language in the state. The caller must hold the mutex,
// as nothing is locked here. Captures survive a reload; only their translated marks are worked out
// again.
void xlate_load_tables()
{
    XlateState& s = g_state;
    s.entries.clear();
    s.glyph_labels.clear();
    s.vram_patches.clear();
    s.inplace.clear();
    s.separators.clear();
    s.glyph_pending = s.inplace_pending = s.separators_pending = 0;
    s.vram_patch_count.store(0, std::memory_order_relaxed);
    // Cleared up front so that the early return below leaves no capture marked against tables that
    // are now empty.
    for (auto& [hash, c] : s.captures) c.translated = false;
    std::error_code ec;
    if (s.folder.empty() || !fs::is_directory(fs::u8path(s.folder), ec)) {
        s.apply.store(false, std::memory_order_relaxed);
        return;
    }
    // In these languages the entries are still read, so that captures can be marked as translated,
    // but apply stays off.
    const bool pass_through = s.language.empty() || s.language == "off" || s.language == "jp";
    std::vector<fs::path> files;
    // The error-code forms do not throw on a file system error; the loop just ends and the files
    // found so far are used. The extension must be lower case ".toml".
    for (fs::directory_iterator it(fs::u8path(s.folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fe;
        if (it->path().extension() == ".toml" && it->is_regular_file(fe)) files.push_back(it->path());
    }
    // Sorting comes before the cut to k_xlate_max_files, so the same files are left out whatever
    // order the directory lists them in.
    std::sort(files.begin(), files.end());
    if (files.size() > k_xlate_max_files) {
        std::fprintf(stderr, "[xlate] %zu files in %s: only the first %zu are read\n", files.size(), s.folder.c_str(),
                     k_xlate_max_files);
        files.resize(k_xlate_max_files);
    }
    LoadCounts n;
    size_t counted = 0;
    for (const fs::path& path : files) {
        std::string text, why;
        if (!read_text(path, &text, &why)) {
            std::fprintf(stderr, "[xlate] skipped %s: %s\n", path.u8string().c_str(), why.c_str());
            continue;
        }
        // Covers the reading as well as the parsing, so an exception from one file is logged and
        // the next file still gets its turn. Items added before the exception stay.
        try {
            const Value root = cfgtoml::parse_text(text, path.u8string());
            if (!root.is_table()) continue;
            read_file(s, root, pass_through, n);
            ++counted;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[xlate] skipped %s: not valid TOML: %s\n", path.u8string().c_str(), e.what());
        }
    }
    s.glyph_pending = int32_t(s.glyph_labels.size());
    // The in-place list is filled in pass-through languages too, so this count can be above zero
    // while apply is off.
    s.inplace_pending = int32_t(s.inplace.size());
    s.separators_pending = int32_t(s.separators.size());
    s.vram_patch_count.store(s.vram_patches.size(), std::memory_order_relaxed);
    const bool apply = !pass_through && (!s.entries.empty() || !s.glyph_labels.empty() || !s.vram_patches.empty() ||
                                         !s.inplace.empty() || !s.separators.empty());
    s.apply.store(apply, std::memory_order_relaxed);
    for (auto& [hash, c] : s.captures) c.translated = s.entries.count(hash) != 0;
    std::fprintf(stderr, "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) in %s (lang=%s apply=%s)\n",
                 n.entries, n.glyphs, n.patches, s.inplace.size(), counted, s.folder.c_str(), s.language.c_str(),
                 apply ? "on" : "off");
}

void xlate_init(const char* base_dir, const char* language)
{
    take_language(language);
    if (base_dir && *base_dir) g_state.folder = (fs::u8path(base_dir) / "translations").u8string();
    if (const char* c = platform_env_get("PSX_XLATE_CAPTURE")) {
        // Only the first character counts; a value starting with neither 1 nor 0 leaves the switch
        // as it was.
        if (c[0] == '1') g_state.capture.store(true, std::memory_order_relaxed);
        else if (c[0] == '0') g_state.capture.store(false, std::memory_order_relaxed);
    }
    std::lock_guard<std::mutex> lock(g_state.mutex);
    xlate_load_tables();
}

// Switches the language at run time under the same PSX_LANG precedence as xlate_init, except that
// a null language means "" here instead of keeping the old one.
void xlate_reload(const char* language)
{
    const char* env = platform_env_get("PSX_LANG");
    const std::string want = env && *env ? env : language ? language : "";
    std::lock_guard<std::mutex> lock(g_state.mutex);
    // With an unchanged language the files are not read again, so edits to them do not show up
    // through this call.
    if (want == g_state.language) return;
    g_state.language = want;
    xlate_load_tables();
}

// The pointer belongs to the state's string and may dangle once the language changes; copy the
// text to keep it.
const char* xlate_language() { return g_state.language.c_str(); }

void xlate_reset_for_tests()
{
    std::lock_guard<std::mutex> lock(g_state.mutex);
    g_state.language.clear();
    g_state.folder.clear();
    g_state.apply = false;
    g_state.capture = false;
    g_state.entries.clear();
    g_state.glyph_labels.clear();
    g_state.vram_patches.clear();
    g_state.inplace.clear();
    g_state.separators.clear();
    g_state.glyph_pending = g_state.inplace_pending = g_state.separators_pending = 0;
    g_state.vram_patch_count = 0;
    g_state.captures.clear();
    for (uint32_t& r : g_state.recent) r = 0;
    g_state.recent_index = 0;
    g_state.calls = 0;
    g_state.hits = 0;
}
