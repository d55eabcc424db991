// Replacement keys, their text form and the texel hashes (see texture_key.h).
#include "assets/texture_key.h"

#include <cstdio>
#include <cstring>
#include <vector>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace {

// One VRAM row, so each row of a rectangle hash goes through the buffer in a single update.
constexpr size_t k_hash_block_words = 1024;
constexpr size_t k_max_name = 192;

// Feeds words to a running hash through a fixed buffer, so the bytes are the words' little-endian
// form whatever the host and whatever the words' alignment.
void hash_words(XXH3_state_t* state, const uint16_t* words, size_t count)
{
    uint8_t block[k_hash_block_words * 2];
    while (count > 0) {
        const size_t n = count < k_hash_block_words ? count : k_hash_block_words;
        for (size_t i = 0; i < n; ++i) {
            block[2 * i] = uint8_t(words[i]);
            block[2 * i + 1] = uint8_t(words[i] >> 8);
        }
        // The digest depends on the byte sequence alone, not on how it is cut into updates, so
        // rows fed one by one hash like the same words packed together.
        XXH3_64bits_update(state, block, n * 2);
        words += n;
        count -= n;
    }
}

// The state lives on the caller's stack, which takes XXH_STATIC_LINKING_ONLY for its full type.
// XXH3_INITSTATE has to come before the reset, as a stack state starts out with undefined fields.
void hash_begin(XXH3_state_t* state)
{
    XXH3_INITSTATE(state);
    XXH3_64bits_reset(state);
}

const char* kind_word(uint8_t kind) { return kind == k_hd_kind_texpage ? "texpage" : "texupload"; }
const char* format_word(uint8_t format) { return format == 0 ? "P4" : format == 1 ? "P8" : "C16"; }

// Reads the whole text as digits of one base and writes *out only on success, so callers may pass
// their own output straight in. limit must be at least base - 1, or the subtraction below would
// wrap.
bool parse_digits(const std::string& text, int base, uint64_t limit, uint64_t* out)
{
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // Tests v * base + d <= limit without computing it, so nothing overflows. With limit 65535
        // and v = 6553, the digit 5 gives 65530 / 10 = 6553 and passes, while 6 gives 65529 / 10 =
        // 6552 and is refused.
        if (v > (limit - uint64_t(d)) / uint64_t(base)) return false;
        v = v * uint64_t(base) + uint64_t(d);
    }
    *out = v;
    return true;
}

bool ends_with_image_extension(const std::string& ext)
{
    std::string lower;
    for (char c : ext) lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return lower == ".png" || lower == ".jpg" || lower == ".jpeg" || lower == ".webp";
}

// Keeps empty elements: "a--b" gives three, the middle one empty, and a text without dashes gives
// one. The element count in parse_name relies on this, and the number parsers refuse empty text.
std::vector<std::string> split_dashes(const std::string& s)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t dash = s.find('-', start);
        if (dash == std::string::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, dash - start));
        start = dash + 1;
    }
}

bool parse_name(const char* name, ReplacementKey* out)
{
    const size_t len = std::strlen(name);
    if (len > k_max_name) return false;
    std::string s(name, len);
    if (s.find('/') != std::string::npos || s.find('\\') != std::string::npos) return false;
    const size_t last_dot = s.rfind('.');
    if (last_dot != std::string::npos) {
        if (!ends_with_image_extension(s.substr(last_dot))) return false;
        s.resize(s.find('.'));
    }
    const std::vector<std::string> el = split_dashes(s);
    // C16 keys have 7 elements: kind, format, texel hash, area, u, v and size. Palette keys have
    // 10, with the palette hash after the texel hash and the first and last index at the end.
    if (el.size() != 7 && el.size() != 10) return false;

    // Zeroed so that a C16 key, which has no palette elements, keeps the zero palette fields that
    // validation demands.
    ReplacementKey key{};
    if (el[0] == "texupload") key.kind = k_hd_kind_texupload;
    else if (el[0] == "texpage") key.kind = k_hd_kind_texpage;
    else return false;

    std::string format = el[1];
    // "STP8" becomes "P8" with the flag set; the size test leaves a bare "ST" to fail as an
    // unknown format.
    if (format.size() > 2 && format.compare(0, 2, "ST") == 0) {
        key.semi_transparent = 1;
        format.erase(0, 2);
    }
    if (format == "P4") key.format = k_hd_format_p4;
    else if (format == "P8") key.format = k_hd_format_p8;
    else if (format == "C16") key.format = k_hd_format_c16;
    else return false;

    // hd_parse_hex64 takes shorter or zero-padded text too, so the fixed width of 16 digits is
    // checked here.
    if (el[2].size() != 16 || !hd_parse_hex64(el[2], &key.texel_hash)) return false;
    size_t next = 3;
    if (key.format == k_hd_format_c16) {
        if (el.size() != 7) return false;
    } else {
        if (el.size() != 10) return false;
        if (el[3].size() != 16 || !hd_parse_hex64(el[3], &key.palette_hash)) return false;
        next = 4;
    }
    if (!hd_parse_extent(el[next], &key.area_width, &key.area_height)) return false;
    if (!hd_parse_u16(el[next + 1], &key.u)) return false;
    if (!hd_parse_u16(el[next + 2], &key.v)) return false;
    if (!hd_parse_extent(el[next + 3], &key.width, &key.height)) return false;
    if (key.format != k_hd_format_c16) {
        uint32_t first = 0, last = 0;
        const std::string& p = el[8];
        if (p.empty() || p[0] != 'P' || !hd_parse_u32(p.substr(1), &first) || first >= 256) return false;
        if (!hd_parse_u32(el[9], &last) || last >= 256) return false;
        key.palette_first = uint8_t(first);
        key.palette_last = uint8_t(last);
    }
    if (!hd_validate_texture_key(&key)) return false;
    *out = key;
    return true;
}

// Hash of `count` palette entries starting at index `from`.
uint64_t palette_slice_hash(const uint16_t* palette, uint32_t from, uint32_t count)
{
    return hd_hash_texels(palette + from, count);
}

} // namespace

bool hd_validate_texture_key(const ReplacementKey* key)
{
    if (!key) return false;
    const ReplacementKey& k = *key;
    if (k.kind > 1 || k.format > 2 || k.semi_transparent > 1) return false;
    if (k.area_width < 1 || k.area_width > 1024 || k.area_height < 1 || k.area_height > 512) return false;
    if (k.width < 1 || k.height < 1) return false;
    // Four P4 texels share a word, so u and width in fours make the texture start and end on whole
    // VRAM words; P8 does the same in twos.
    if (k.format == k_hd_format_p4 && (k.u % 4 != 0 || k.width % 4 != 0)) return false;
    if (k.format == k_hd_format_p8 && (k.u % 2 != 0 || k.width % 2 != 0)) return false;
    const uint32_t tpw = hd_texels_per_word(k.format);
    // The area is measured in words and the texture in texels: a P4 area 64 words wide holds 256
    // texels, so u = 128 with width 128 fits and width 132 does not.
    if (uint32_t(k.u) + k.width > uint32_t(k.area_width) * tpw) return false;
    if (uint32_t(k.v) + k.height > k.area_height) return false;
    if (k.kind == k_hd_kind_texpage) {
        const uint32_t page_words = k.format == 0 ? 64 : k.format == 1 ? 128 : 256;
        if (k.area_height != 256 || k.area_width != page_words) return false;
        if (uint32_t(k.u) + k.width > 256) return false;
    }
    if (k.format == k_hd_format_c16) {
        // The C16 text form leaves these fields out, so a non-zero value would be lost in a round
        // trip through the text.
        if (k.palette_hash != 0 || k.palette_first != 0 || k.palette_last != 0) return false;
    } else {
        if (k.palette_first > k.palette_last) return false;
        if (k.format == k_hd_format_p4 && k.palette_last >= 16) return false;
    }
    return true;
}

bool hd_format_texture_key(const ReplacementKey* key, char* buffer, size_t size)
{
    if (!key || !buffer || size == 0 || !hd_validate_texture_key(key)) return false;
    const ReplacementKey& k = *key;
    int n;
    if (k.format == k_hd_format_c16) {
        n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kind_word(k.kind),
                          k.semi_transparent ? "ST" : "", format_word(k.format),
                          static_cast<unsigned long long>(k.texel_hash), unsigned(k.area_width),
                          unsigned(k.area_height), unsigned(k.u), unsigned(k.v), unsigned(k.width),
                          unsigned(k.height));
    } else {
        n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u",
                          kind_word(k.kind), k.semi_transparent ? "ST" : "", format_word(k.format),
                          static_cast<unsigned long long>(k.texel_hash),
                          static_cast<unsigned long long>(k.palette_hash), unsigned(k.area_width),
                          unsigned(k.area_height), unsigned(k.u), unsigned(k.v), unsigned(k.width),
                          unsigned(k.height), unsigned(k.palette_first), unsigned(k.palette_last));
    }
    // snprintf returns the length the full text needs without its zero, so a result equal to size
    // already means the last character was cut.
    return n >= 0 && size_t(n) < size;
}

std::string hd_texture_key_string(const ReplacementKey& key)
{
    // The longest valid key, a semi-transparent P8 upload, takes 84 characters and fits with its
    // zero.
    char text[k_hd_key_text_size];
    if (!hd_format_texture_key(&key, text, sizeof text)) return std::string();
    return text;
}

bool hd_parse_texture_name(const char* name, ReplacementKey* out)
{
    if (!name || !out) return false;
    try {
        return parse_name(name, out);
    } catch (...) {
        return false;
    }
}

bool hd_parse_hex64(const std::string& text, uint64_t* out)
{
    return out && parse_digits(text, 16, UINT64_MAX, out);
}

bool hd_parse_u16(const std::string& text, uint16_t* out)
{
    uint64_t v = 0;
    if (!out || !parse_digits(text, 10, UINT16_MAX, &v)) return false;
    *out = uint16_t(v);
    return true;
}

bool hd_parse_u32(const std::string& text, uint32_t* out)
{
    uint64_t v = 0;
    if (!out || !parse_digits(text, 10, UINT32_MAX, &v)) return false;
    *out = uint32_t(v);
    return true;
}

bool hd_parse_extent(const std::string& text, uint16_t* width, uint16_t* height)
{
    // Splits at the first x; in "64x32x1" the right part is "32x1", which the digit parser
    // refuses.
    const size_t x = text.find('x');
    if (x == std::string::npos || !width || !height) return false;
    uint16_t w = 0, h = 0;
    if (!hd_parse_u16(text.substr(0, x), &w) || !hd_parse_u16(text.substr(x + 1), &h)) return false;
    if (w == 0 || h == 0) return false;
    *width = w;
    *height = h;
    return true;
}

uint64_t hd_hash_texels(const uint16_t* words, size_t count)
{
    // A count of 0 is not an error, even with a null pointer: it gives XXH3's hash of empty input,
    // not 0.
    if (count > k_hd_vram_words || (!words && count != 0)) return 0;
    XXH3_state_t state;
    hash_begin(&state);
    hash_words(&state, words, count);
    return XXH3_64bits_digest(&state);
}

uint64_t hd_hash_vram_rect(const uint16_t* vram, size_t vram_words, uint16_t x, uint16_t y,
                           uint16_t w, uint16_t h)
{
    if (!vram || vram_words < k_hd_vram_words || w == 0 || h == 0) return 0;
    if (uint32_t(x) + w > 1024 || uint32_t(y) + h > 512) return 0;
    XXH3_state_t state;
    hash_begin(&state);
    for (uint32_t row = 0; row < h; ++row) hash_words(&state, vram + size_t(y + row) * 1024 + x, w);
    return XXH3_64bits_digest(&state);
}

uint64_t hd_palette_hash_range(const uint16_t* palette, uint32_t available, uint32_t first, uint32_t last)
{
    if (!palette || first > last || last >= available) return 0;
    return palette_slice_hash(palette, first, last - first + 1);
}

uint64_t hd_palette_hash_legacy(const uint16_t* palette, uint32_t available, uint32_t first, uint32_t last)
{
    if (!palette || first > last || last >= available) return 0;
    // For first 4 and last 7 this hashes entries 0..3, where the range form hashes 4..7; with
    // first 0 the two agree.
    return palette_slice_hash(palette, 0, last - first + 1);
}

bool hd_key_palette_matches(const ReplacementKey& key, const uint16_t* palette, uint32_t available)
{
    if (!palette || key.format == k_hd_format_c16) return false;
    const uint32_t entries = key.format == k_hd_format_p4 ? 16 : 256;
    // Entries past the format's palette size must not enter the full-range hash.
    if (available > entries) available = entries;
    if (key.palette_first > key.palette_last || key.palette_last >= entries) return false;
    // A full range is compared over what is available, so a palette cut short, say 124 of 256
    // entries, can still match; a partial range has to lie wholly inside it.
    if (key.palette_first == 0 && key.palette_last == entries - 1)
        return palette_slice_hash(palette, 0, available) == key.palette_hash;
    if (key.palette_last >= available) return false;
    return hd_palette_hash_range(palette, available, key.palette_first, key.palette_last) == key.palette_hash ||
           hd_palette_hash_legacy(palette, available, key.palette_first, key.palette_last) == key.palette_hash;
}
