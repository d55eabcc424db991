// An HD asset root: a folder of PNG images each named by two 32-bit checksums ("H1-H2.png", the
// CRC-32 of an upload's texels and of its palette), in the root itself or in its one
// "*-texture-replacements" folder, with an optional Hashes.ini that attaches a text value to a
// checksum pair. The import lists the images and reads Hashes.ini into an AssetRoot; tracking
// uploads by checksum and decoding the images belong to the texture-pack session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

constexpr uint32_t k_hd_max_asset_pngs = 262144;      // numeric PNGs of one replacement folder
constexpr uint64_t k_hd_max_hashes_ini = 16ull << 20;  // Hashes.ini bytes
constexpr size_t k_hd_max_hashes_line = 4096;          // longer lines are skipped
constexpr uint32_t k_hd_max_hashes_keys = 262144;      // distinct keys of Hashes.ini

struct AssetEntry {
    uint32_t first = 0;       // CRC-32 of the upload's texels
    uint32_t second = 0;      // CRC-32 of its palette
    std::string path;         // the PNG, normalised (links resolved)
    std::string hashes_value; // the Hashes.ini value of the key; empty without one
    uint8_t duplicate = 0;    // a second PNG named the same key
};

struct HdU64Hash {
    size_t operator()(uint64_t v) const noexcept { return size_t(v); }
};

struct AssetRoot {
    std::string root_text;             // the root, absolute and lexically normal
    std::string replacement_dir_text;  // the folder of the PNGs
    std::unordered_map<uint64_t, AssetEntry, HdU64Hash> asset_entries;  // first << 32 | second
    std::unordered_set<uint32_t> first_set;  // first halves of every key
    uint32_t key_digest = 0;   // FNV-1a of the sorted keys, never 0
    uint64_t png_count = 0;    // numeric PNGs found, duplicates included
    uint64_t duplicate_count = 0;
    uint64_t hashes_count = 0;  // distinct keys of Hashes.ini
    // Upload tracking and decoding start empty: the next tracking id is 1, the decode budget
    // 64 MiB.
    uint64_t next_tracking_id = 1;
    uint64_t decode_budget = 64ull << 20;
};

// Imports the asset root at `root` (null or empty: KORVINALE_HD_TEXTURE_ROOT) into a new
// AssetRoot. False with the reason in error (cut to size; "" first) otherwise.
bool hd_import_asset_root(const char* root, std::unique_ptr<AssetRoot>* out, char* error, size_t size);
// The key halves of a numeric PNG's path ("H1-H2" stem, ".png" in any letter case).
bool hd_asset_png_key(const std::string& path, uint32_t* first, uint32_t* second);
// "H1-H2": one hyphen, each side 1 to 8 hexadecimal digits.
bool hd_parse_hex_pair(const std::string& text, uint32_t* first, uint32_t* second);
// The text without white space (space, tab, LF, VT, FF, CR) at either end.
std::string hd_ini_trim(const std::string& text);
// Releases everything the AssetRoot holds (null does nothing).
void hd_asset_root_destroy(AssetRoot* root);
