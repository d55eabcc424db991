// Replacement keys: the identity of a replaced or dumped texture (where its texels come from,
// their hash, its palette and the texel rectangle the game samples), the one text form that
// is both a dump's file name and the file name of a pack author's replacement, and the XXH3
// hashes of VRAM texels that fill the hash fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum HdKeyKind : uint8_t {
    k_hd_kind_texupload = 0,  // the area is one CPU-to-VRAM upload
    k_hd_kind_texpage = 1,    // the area is a whole texture page
};

enum HdTexelFormat : uint8_t {
    k_hd_format_p4 = 0,   // 4-bit palette, four texels per VRAM word
    k_hd_format_p8 = 1,   // 8-bit palette, two texels per word
    k_hd_format_c16 = 2,  // 16-bit direct colour, one texel per word
};

// Compared and copied as a whole; 40 bytes.
struct ReplacementKey {
    uint64_t texel_hash;    // hash of the VRAM words of the source area
    uint64_t palette_hash;  // hash of the palette words in use; 0 for C16
    uint16_t area_width;    // source area in VRAM words, 1..1024
    uint16_t area_height;   // source area in rows, 1..512
    uint16_t u, v;          // texture's top-left inside the area, in texels and rows
    uint16_t width, height; // texture size in texels and rows, at least 1
    uint8_t kind;           // HdKeyKind
    uint8_t format;         // HdTexelFormat
    uint8_t semi_transparent;
    uint8_t palette_first;  // lowest palette index used; 0 for C16
    uint8_t palette_last;   // highest palette index used; 0 for C16
};

// Room for any key text with its terminating zero.
constexpr size_t k_hd_key_text_size = 192;
// Words of the 1024 x 512 VRAM image.
constexpr uint32_t k_hd_vram_words = 1024 * 512;

// Texels per VRAM word of a format (4, 2, 1) and the matching shift (2, 1, 0).
inline uint32_t hd_texels_per_word(uint32_t format) { return format == 0 ? 4 : format == 1 ? 2 : 1; }
inline uint32_t hd_format_shift(uint32_t format) { return format == 0 ? 2 : format == 1 ? 1 : 0; }

// Whether the key obeys every rule of a replacement key (kinds, formats, the texture inside its
// area, a texture page's fixed size, palette index ranges).
bool hd_validate_texture_key(const ReplacementKey* key);
// Writes the key text, zero-terminated and cut to size. False without writing for a null key or
// buffer, size 0 or an invalid key; false after writing a cut text when it did not fit.
bool hd_format_texture_key(const ReplacementKey* key, char* buffer, size_t size);
// The key text; "" when the key cannot be formatted.
std::string hd_texture_key_string(const ReplacementKey& key);
// Parses a replacement file name (an image extension is allowed) or an alias key into *out.
// False, with *out unchanged, for anything that is not exactly one valid key's text form (or a
// spelling of it with lower-case hexadecimal or leading zeros).
bool hd_parse_texture_name(const char* name, ReplacementKey* out);

// Whole-text number parsers: digits of the base only (hexadecimal in either case), at least one,
// leading zeros allowed, no sign, prefix or space, and the value fits the type.
bool hd_parse_hex64(const std::string& text, uint64_t* out);
bool hd_parse_u16(const std::string& text, uint16_t* out);
bool hd_parse_u32(const std::string& text, uint32_t* out);
// "WxH" with a lower-case x; both sides parse as u16 and are non-zero.
bool hd_parse_extent(const std::string& text, uint16_t* width, uint16_t* height);

// XXH3-64 (seed 0) of count 16-bit words in memory order; 0 for a null pointer with a non-zero
// count or more words than VRAM holds. Allocates nothing.
uint64_t hd_hash_texels(const uint16_t* words, size_t count);
// XXH3-64 of a rectangle of a 1024 x 512 VRAM image, rows top to bottom (equal to
// hd_hash_texels of its words packed row after row); 0 for a null or short image, an empty
// rectangle or one that leaves VRAM.
uint64_t hd_hash_vram_rect(const uint16_t* vram, size_t vram_words, uint16_t x, uint16_t y,
                           uint16_t w, uint16_t h);

// Palette hashes of a key whose texels use palette indices first..last; `palette` holds the
// palette's entries from index 0, `available` of them.
// A key's palette hash covers the entries the texels use, first..last. Packs made by earlier
// authoring tools hashed the same number of entries from the palette's start (0..last-first);
// hd_palette_hash_legacy gives that form, which a lookup accepts as well. 0 when the range does
// not lie within `available`.
uint64_t hd_palette_hash_range(const uint16_t* palette, uint32_t available, uint32_t first, uint32_t last);
uint64_t hd_palette_hash_legacy(const uint16_t* palette, uint32_t available, uint32_t first, uint32_t last);
// Whether a palette-format key's palette hash matches the palette in `palette` (entries from
// index 0, `available` of them) in either form; a full range (0..15 or 0..255) compares the
// hash of all available entries, as dumps without palette reduction do.
bool hd_key_palette_matches(const ReplacementKey& key, const uint16_t* palette, uint32_t available);
