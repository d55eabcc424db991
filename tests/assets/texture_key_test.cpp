// Replacement keys: validity rules, the one text form, the file-name parser and the texel and
// palette hashes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <xxhash.h>

#include "assets/texture_key.h"

namespace {

// Base key that the tests alter one field at a time, so a refusal has a single cause. At P8 a
// 16-bit VRAM word holds two texels, so the 64-texel width fills the 32-word area exactly: u +
// width = 0 + 64 = 2 * 32. Moving or widening the texture even slightly therefore leaves the area.
ReplacementKey p8_key()
{
    ReplacementKey k{};
    k.texel_hash = 0x0123456789ABCDEFull;
    k.palette_hash = 0xFEDCBA9876543210ull;
    k.area_width = 32;
    k.area_height = 64;
    k.u = 0;
    k.v = 0;
    k.width = 64;
    k.height = 64;
    k.kind = k_hd_kind_texupload;
    k.format = k_hd_format_p8;
    k.palette_first = 0;
    k.palette_last = 255;
    return k;
}

// A direct-colour key: C16 stores one texel per word, so u 16 plus width 32 ends at 48, well
// inside the 256-word page. The palette hash and range stay zero from the value initialisation,
// which a valid C16 key requires.
ReplacementKey c16_page_key()
{
    ReplacementKey k{};
    k.texel_hash = 0xABCull;
    k.area_width = 256;
    k.area_height = 256;
    k.u = 16;
    k.width = 32;
    k.height = 32;
    k.kind = k_hd_kind_texpage;
    k.format = k_hd_format_c16;
    k.semi_transparent = 1;
    return k;
}

// One row of the validity table; the label is printed when an expectation fails, because the key
// itself has no readable output.
struct ValidityCase {
    const char* what;
    ReplacementKey key;
    bool valid;
};

TEST(TextureKey, ValidityRules)
{
    std::vector<ValidityCase> cases;
    // Each row starts from a fresh p8_key(), so changes never add up from one row to the next. The
    // parameter is auto because every lambda passed in has its own type.
    auto add = [&](const char* what, bool valid, auto change) {
        ReplacementKey k = p8_key();
        change(k);
        cases.push_back({what, k, valid});
    };
    add("base P8 key", true, [](ReplacementKey&) {});
    // P4 packs four texels in a word, so u has to start on a word: 2 does not, 4 in the next row
    // does. The range 2 + 60 = 62 would fit the 64-word area, which leaves the alignment as the
    // only reason for refusal.
    add("P4 u=2", false, [](ReplacementKey& k) { k.format = 0, k.area_width = 64, k.u = 2, k.width = 60, k.palette_last = 15; });
    add("P4 u=4", true, [](ReplacementKey& k) { k.format = 0, k.area_width = 64, k.u = 4, k.width = 60, k.palette_last = 15; });
    add("P4 width not a multiple of 4", false,
        [](ReplacementKey& k) { k.format = 0, k.area_width = 64, k.width = 62, k.palette_last = 15; });
    // Width drops to 60 so that 1 + 60 = 61 still fits the 64 texels of the area; only the odd
    // start, in the middle of a word, is wrong.
    add("P8 odd u", false, [](ReplacementKey& k) { k.u = 1, k.width = 60; });
    // A texpage key must span a whole page of 256 x 256 texels. At P8 that is 256 / 2 = 128 words
    // across, so 64 is refused although the 64-texel texture would fit in it.
    add("texpage P8 area 64 wide", false, [](ReplacementKey& k) { k.kind = 1, k.area_width = 64, k.area_height = 256; });
    add("texpage P8 area 128x256", true, [](ReplacementKey& k) { k.kind = 1, k.area_width = 128, k.area_height = 256; });
    // The page is 128 * 2 = 256 texels wide and the texture would end at 240 + 32 = 272.
    add("texpage P8 past the page", false,
        [](ReplacementKey& k) { k.kind = 1, k.area_width = 128, k.area_height = 256, k.u = 240, k.width = 32; });
    // P4 indices run from 0 to 15, so 16 is the first value out of range.
    add("P4 palette_last 16", false, [](ReplacementKey& k) { k.format = 0, k.area_width = 64, k.palette_last = 16; });
    add("P8 first 10 last 9", false, [](ReplacementKey& k) { k.palette_first = 10, k.palette_last = 9; });
    // The base texture already uses the full height, so v 1 gives 1 + 64 = 65 rows against 64.
    add("texture leaves the area", false, [](ReplacementKey& k) { k.v = 1; });
    // VRAM is 1024 words wide, which makes 1025 the smallest width that cannot exist.
    add("area 1025 wide", false, [](ReplacementKey& k) { k.area_width = 1025; });
    add("area 0 high", false, [](ReplacementKey& k) { k.area_height = 0; });
    add("width 0", false, [](ReplacementKey& k) { k.width = 0; });
    add("kind 2", false, [](ReplacementKey& k) { k.kind = 2; });
    add("format 3", false, [](ReplacementKey& k) { k.format = 3; });
    add("semi 2", false, [](ReplacementKey& k) { k.semi_transparent = 2; });
    // The hash left over from p8_key() is the fault here. Width goes to 32 because at one texel
    // per word the base width of 64 would overrun the 32-word area and hide what is being tested.
    add("C16 with a palette hash", false, [](ReplacementKey& k) {
        k.format = 2, k.width = 32, k.palette_first = 0, k.palette_last = 0;
    });
    add("C16 plain", true, [](ReplacementKey& k) {
        k.format = 2, k.width = 32, k.palette_hash = 0, k.palette_first = 0, k.palette_last = 0;
    });
    add("C16 with a palette range", false, [](ReplacementKey& k) {
        k.format = 2, k.width = 32, k.palette_hash = 0, k.palette_first = 0, k.palette_last = 3;
    });
    for (const ValidityCase& c : cases) {
        EXPECT_EQ(hd_validate_texture_key(&c.key), c.valid) << c.what;
        // The text form doubles as a validity signal: an invalid key gives an empty string, so the
        // two functions must agree on every row.
        EXPECT_EQ(hd_texture_key_string(c.key).empty(), !c.valid) << c.what;
    }
    EXPECT_FALSE(hd_validate_texture_key(nullptr));
}

// The text has 10 dash-separated elements for a palette format and 7 for C16, which drops the
// palette hash and the P range. Hashes are padded to 16 upper-case digits, and semi-transparency
// appears as "ST" in front of the format.
TEST(TextureKey, TextForms)
{
    EXPECT_EQ(hd_texture_key_string(p8_key()),
              "texupload-P8-0123456789ABCDEF-FEDCBA9876543210-32x64-0-0-64x64-P0-255");
    EXPECT_EQ(hd_texture_key_string(c16_page_key()), "texpage-STC16-0000000000000ABC-256x256-16-0-32x32");

    const ReplacementKey k = c16_page_key();
    const std::string full = hd_texture_key_string(k);
    // One extra byte holds the terminating NUL. The '#' filling proves that the function writes
    // the NUL itself, since a zeroed buffer would end the string anyway.
    std::vector<char> buf(full.size() + 1, '#');
    EXPECT_TRUE(hd_format_texture_key(&k, buf.data(), buf.size()));
    EXPECT_EQ(std::string(buf.data()), full);
    // One byte short: a cut text and false.
    std::vector<char> shorter(full.size(), '#');
    EXPECT_FALSE(hd_format_texture_key(&k, shorter.data(), shorter.size()));
    // With full.size() bytes the last one goes to the NUL, so exactly one character of the text is
    // lost.
    EXPECT_EQ(std::string(shorter.data()), full.substr(0, full.size() - 1));
    // Nothing written for a null buffer, size 0 or an invalid key.
    char untouched[8] = "keep";
    EXPECT_FALSE(hd_format_texture_key(&k, untouched, 0));
    EXPECT_FALSE(hd_format_texture_key(nullptr, untouched, sizeof untouched));
    ReplacementKey bad = k;
    // Any palette hash on a C16 key makes it invalid, and the formatter checks validity before it
    // touches the buffer.
    bad.palette_hash = 1;
    EXPECT_FALSE(hd_format_texture_key(&bad, untouched, sizeof untouched));
    EXPECT_STREQ(untouched, "keep");
}

// A file name and the canonical text of the key it should yield. Comparing text rather than fields
// also shows that differing spellings collapse into one form.
struct NameCase {
    const char* name;
    const char* key_text;  // null: the name must not parse
};

TEST(TextureKey, FileNames)
{
    // The second name shows what the parser tolerates: lower-case hash digits, leading zeros in
    // numbers and an upper-case extension. Kind, format letters and the "x" in an extent are
    // case-sensitive, hashes need exactly 16 digits, and the name may have no extension at all.
    const NameCase cases[] = {
        {"texupload-P8-0123456789ABCDEF-FEDCBA9876543210-32x64-0-0-64x64-P0-255.png",
         "texupload-P8-0123456789ABCDEF-FEDCBA9876543210-32x64-0-0-64x64-P0-255"},
        {"texupload-P8-0123456789abcdef-fedcba9876543210-032x064-00-0-64x64-P00-0255.JPEG",
         "texupload-P8-0123456789ABCDEF-FEDCBA9876543210-32x64-0-0-64x64-P0-255"},
        {"texpage-STC16-0000000000000ABC-256x256-16-0-32x32.webp", "texpage-STC16-0000000000000ABC-256x256-16-0-32x32"},
        {"texpage-STC16-0000000000000ABC-256x256-16-0-32x32", "texpage-STC16-0000000000000ABC-256x256-16-0-32x32"},
        {"texupload-ST-0000000000000ABC-256x256-16-0-32x32.png", nullptr},       // format exactly "ST"
        {"texupload-p8-0123456789ABCDEF-FEDCBA9876543210-32x64-0-0-64x64-P0-255.png", nullptr},  // lower-case p
        {"texupload-C16-000000000000ABC-256x256-16-0-32x32.png", nullptr},       // 15 hash digits
        {"texupload-C16-00000000000000ABC-256x256-16-0-32x32.png", nullptr},     // 17 hash digits
        {"texupload-C16-0000000000000ABC-256X256-16-0-32x32.png", nullptr},      // capital X
        {"texupload-C16-0000000000000ABC-256x0-16-0-32x32.png", nullptr},        // 0 in an extent
        {"texupload-P8-0123456789ABCDEF-FEDCBA9876543210-32x64-0-0-64x64-P-1-255.png", nullptr},  // minus sign
        {"texupload-P8-0123456789ABCDEF-FEDCBA9876543210-32x64-0-0-64x64-P0-256.png", nullptr},   // 256
        {"texupload-C16-0000000000000ABC-256x256-16-0-32x32.bmp", nullptr},
        {"texupload-C16-0000000000000ABC-256x256.v2-16-0-32x32.png", nullptr},  // cut at the first dot
        {"texupload-C16-0000000000000ABC-256x256-16-0-32x32.old.png",          // ... which may still
         "texupload-C16-0000000000000ABC-256x256-16-0-32x32"},                 // leave a whole key
        {"vram-write-C16-0000000000000ABC-256x256-16-0-32x32.png", nullptr},
        {"sub/texupload-C16-0000000000000ABC-256x256-16-0-32x32.png", nullptr},
        {"texupload-C16-0000000000000ABC-256x256-16-0-32x32-P0-3.png", nullptr},  // C16 with 9 elements
        {"texupload-P4-0000000000000ABC-0000000000000001-16x16-2-0-8x8-P0-15.png", nullptr},  // invalid key: u 2
        {"", nullptr},
    };
    for (const NameCase& c : cases) {
        // The output starts as a valid key so that a failed parse can be shown to leave it
        // unchanged. An empty key would have no text to compare.
        ReplacementKey out = p8_key();
        const ReplacementKey before = out;
        const bool ok = hd_parse_texture_name(c.name, &out);
        EXPECT_EQ(ok, c.key_text != nullptr) << c.name;
        if (c.key_text) EXPECT_EQ(hd_texture_key_string(out), c.key_text) << c.name;
        else EXPECT_EQ(hd_texture_key_string(out), hd_texture_key_string(before)) << c.name;
    }
    const std::string long_name(193, 'a');
    ReplacementKey out{};
    EXPECT_FALSE(hd_parse_texture_name(long_name.c_str(), &out));
    EXPECT_FALSE(hd_parse_texture_name(nullptr, &out));
}

// The parsers take digits only and refuse overflow instead of wrapping: 65535 passes as 16 bits
// and 65536 fails. Leading zeros are decimal padding, not an octal prefix, so "007" is 7.
TEST(TextureKey, NumberParsers)
{
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    uint64_t v64 = 0;
    EXPECT_TRUE(hd_parse_u16("65535", &v16));
    EXPECT_EQ(v16, 65535);
    EXPECT_FALSE(hd_parse_u16("65536", &v16));
    EXPECT_TRUE(hd_parse_u16("007", &v16));
    EXPECT_EQ(v16, 7);
    // Signs, blanks on either side, a hex prefix and trailing letters all fail, so the whole
    // string has to be consumed.
    for (const char* bad : {"", "+1", "-1", " 1", "1 ", "0x1", "1a"}) EXPECT_FALSE(hd_parse_u16(bad, &v16)) << bad;
    EXPECT_TRUE(hd_parse_u32("4294967295", &v32));
    EXPECT_FALSE(hd_parse_u32("4294967296", &v32));
    EXPECT_TRUE(hd_parse_hex64("FFFFffffFFFFffff", &v64));
    EXPECT_EQ(v64, UINT64_MAX);
    // The value needs 65 bits; dropping the top digit would silently give the same result as the
    // accepted string above.
    EXPECT_FALSE(hd_parse_hex64("1FFFFFFFFFFFFFFFF", &v64));
    EXPECT_FALSE(hd_parse_hex64("g", &v64));
    uint16_t w = 0, h = 0;
    EXPECT_TRUE(hd_parse_extent("64x32", &w, &h));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    EXPECT_FALSE(hd_parse_extent("64X32", &w, &h));
    // This is a width of 0, not a hexadecimal number, and an extent may not be 0.
    EXPECT_FALSE(hd_parse_extent("0x32", &w, &h));
    EXPECT_FALSE(hd_parse_extent("64x", &w, &h));
}

TEST(TextureKey, TexelHashesAreXxh3OfTheWords)
{
    std::vector<uint16_t> vram(k_hd_vram_words);
    // The multiplication scatters the index over the word, so a hash taken from a wrong offset or
    // with a wrong row stride is very unlikely to match by chance.
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 2654435761u >> 7);
    // The words' little-endian bytes, hashed in one go.
    auto reference = [](const std::vector<uint16_t>& words) {
        std::vector<uint8_t> bytes;
        // The low byte goes first whatever the host's byte order, which keeps the expected hashes
        // the same on every machine.
        for (uint16_t w : words) bytes.push_back(uint8_t(w)), bytes.push_back(uint8_t(w >> 8));
        return XXH3_64bits(bytes.data(), bytes.size());
    };
    const std::vector<uint16_t> run(vram.begin() + 1000, vram.begin() + 1000 + 3000);  // several blocks
    EXPECT_EQ(hd_hash_texels(run.data(), run.size()), reference(run));
    // Hashing zero words is legitimate and gives XXH3's value for empty input. That value is not
    // 0, so 0 stays free to report bad arguments, such as a null pointer with a count or more
    // words than VRAM holds.
    EXPECT_EQ(hd_hash_texels(nullptr, 0), XXH3_64bits(nullptr, 0));
    EXPECT_NE(hd_hash_texels(nullptr, 0), 0u);
    EXPECT_EQ(hd_hash_texels(nullptr, 1), 0u);
    EXPECT_EQ(hd_hash_texels(vram.data(), k_hd_vram_words + 1), 0u);

    // A rectangle hashes as its rows packed one after another.
    std::vector<uint16_t> packed;
    // Columns 900 to 1023 of rows 100 to 106: 124 words a row, ending exactly at VRAM's right
    // edge, 868 words in all. The step of 1024 is the length of a VRAM row.
    for (int row = 0; row < 7; ++row)
        packed.insert(packed.end(), vram.begin() + (100 + row) * 1024 + 900, vram.begin() + (100 + row) * 1024 + 1024);
    EXPECT_EQ(hd_hash_vram_rect(vram.data(), vram.size(), 900, 100, 124, 7), reference(packed));
    // The very last word of VRAM is still a valid rectangle.
    EXPECT_EQ(hd_hash_vram_rect(vram.data(), vram.size(), 1023, 511, 1, 1),
              hd_hash_texels(&vram[511 * 1024 + 1023], 1));
    EXPECT_EQ(hd_hash_vram_rect(vram.data(), vram.size(), 1024, 0, 1, 1), 0u);
    // An empty rectangle is an error and gives 0, unlike a zero count passed to hd_hash_texels.
    EXPECT_EQ(hd_hash_vram_rect(vram.data(), vram.size(), 0, 0, 0, 1), 0u);
    // The buffer must hold the whole of VRAM, even for a rectangle that lies in its first word.
    EXPECT_EQ(hd_hash_vram_rect(vram.data(), vram.size() - 1, 0, 0, 1, 1), 0u);
    EXPECT_EQ(hd_hash_vram_rect(nullptr, vram.size(), 0, 0, 1, 1), 0u);
}

TEST(TextureKey, PaletteHashesCoverTheUsedEntries)
{
    // Two palettes that agree on entries 0..4 but differ on 3..7, the entries a texture using
    // indices 3..7 shows.
    uint16_t a[256] = {}, b[256] = {};
    for (int i = 0; i < 256; ++i) a[i] = b[i] = uint16_t(0x100 + i);
    b[6] = 0x7FFF;
    // The legacy form takes the right number of entries, 7 - 3 + 1 = 5, but counts them from entry
    // 0. It therefore reads 0 to 4 and misses the change at entry 6, while the range form starts
    // at entry 3 and sees it.
    EXPECT_EQ(hd_palette_hash_legacy(a, 256, 3, 7), hd_palette_hash_legacy(b, 256, 3, 7));
    EXPECT_NE(hd_palette_hash_range(a, 256, 3, 7), hd_palette_hash_range(b, 256, 3, 7));
    EXPECT_EQ(hd_palette_hash_range(a, 256, 3, 7), hd_hash_texels(a + 3, 5));
    EXPECT_EQ(hd_palette_hash_legacy(a, 256, 3, 7), hd_hash_texels(a, 5));
    // Entry 16 does not exist in a palette of 16, and the hash reports that with 0 instead of
    // shortening the range.
    EXPECT_EQ(hd_palette_hash_range(a, 16, 3, 16), 0u);  // past the palette's end

    ReplacementKey key = p8_key();
    key.palette_first = 3;
    key.palette_last = 7;
    key.palette_hash = hd_palette_hash_range(a, 256, 3, 7);
    EXPECT_TRUE(hd_key_palette_matches(key, a, 256));
    // Only entry 6 differs, and it lies inside the key's range of 3 to 7.
    EXPECT_FALSE(hd_key_palette_matches(key, b, 256));
    // A pack made in the earlier form still finds its texture.
    key.palette_hash = hd_palette_hash_legacy(a, 256, 3, 7);
    EXPECT_TRUE(hd_key_palette_matches(key, a, 256));
    // The full range compares all entries the palette row holds (fewer near VRAM's edge).
    key.palette_first = 0;
    key.palette_last = 255;
    // A key with range 0 to 255 is hashed over as many entries as the row offers. The hash of 16
    // entries matches when 16 are available and fails when all 256 are.
    key.palette_hash = hd_hash_texels(a, 16);
    EXPECT_TRUE(hd_key_palette_matches(key, a, 16));
    EXPECT_FALSE(hd_key_palette_matches(key, a, 256));
    key.palette_first = 3;
    key.palette_last = 20;
    // Only the full range adapts to a short row. The hash here is correct for the complete
    // palette, yet a partial range that runs past the available 16 entries must not match.
    key.palette_hash = hd_palette_hash_range(a, 256, 3, 20);
    EXPECT_FALSE(hd_key_palette_matches(key, a, 16));  // entry 20 lies past the row's end
}

} // namespace
