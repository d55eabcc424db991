// An HD asset root: a folder of PNG images each named by two 32-bit checksums ("H1-H2.png", the
// CRC-32 of an upload's texels and of its palette), in the root itself or in its one
// "*-texture-replacements" folder, with an optional Hashes.ini that attaches a text value to a
// checksum pair. The import lists the images and reads Hashes.ini into an AssetRoot; tracking
// uploads by checksum and decoding the images belong to the texture-pack session.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct PlatformThread;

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

// The part of VRAM that still holds an upload's texels: a rectangle (x + w <= 1024, y + h <=
// 512) and where its top-left texel lies inside the uploaded rectangle.
struct UploadPiece {
    uint32_t x = 0, y = 0, w = 0, h = 0;
    uint32_t sx = 0, sy = 0;
};
// One CPU-to-VRAM upload whose texels are (partly) still in VRAM.
struct TrackedUpload {
    uint64_t id = 0;
    uint32_t crc = 0;                 // CRC-32 of the uploaded words
    uint16_t width = 0, height = 0;   // the uploaded rectangle
    int32_t bx = 0, by = 0, bw = 0, bh = 0;  // bounding box of the pieces
    std::vector<UploadPiece> pieces;  // never overlapping
    std::vector<uint16_t> cells;      // cells whose lists hold this id, row-major
};
constexpr uint32_t k_hd_tracker_cells = 512;  // 32 x 32-word cells: 32 columns, 16 rows
// What one tracker holds at most, the limits of its residency file too: past either, the
// oldest uploads are dropped (their texels are the likeliest to be gone from VRAM anyway).
constexpr uint32_t k_hd_max_tracked_uploads = 8192;
constexpr uint64_t k_hd_max_tracked_pieces = 262144;
// Which uploads still lie where in VRAM, indexed by 32 x 32-word cells.
struct UploadTracker {
    uint64_t next_id = 1;  // never reset: ids are not reused within one AssetRoot
    std::vector<std::unique_ptr<TrackedUpload>> uploads;  // registration order
    std::vector<uint64_t> cells[k_hd_tracker_cells];
    std::unordered_map<uint64_t, TrackedUpload*> id_map;
    uint32_t bx = 0, by = 0, bw = 0, bh = 0;  // union of the uploads' boxes; w or h 0: empty
    uint64_t pieces = 0;                      // pieces over all uploads
};

// Decoded image of an asset-root key.
struct DecodedImage {
    std::vector<uint8_t> pixels;  // RGBA8
    uint32_t width = 0, height = 0;
};
struct AssetDecodeEntry {
    uint32_t state = 0;  // 0 queued, 1 decoding, 2 ready, 3 failed
    std::string path;
    std::shared_ptr<DecodedImage> image;
    uint64_t bytes = 0;
    uint64_t last_use = 0;
};
// The asset root's decode cache: one worker thread, started with the first queued key.
struct AssetDecodeCache {
    std::mutex mutex;
    std::condition_variable cv;
    std::unordered_map<uint64_t, AssetDecodeEntry> entries;
    std::deque<uint64_t> pending;
    PlatformThread* worker = nullptr;
    bool stop = false;
    uint64_t budget = 64ull << 20;
    uint64_t used = 0;
    uint64_t clock = 0;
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
    UploadTracker tracker;
    AssetDecodeCache decode;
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
