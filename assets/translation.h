// Text translation: the tables loaded from the "translations" folder (every *.toml file in it),
// the switches that decide whether they are applied and whether unseen strings are captured,
// and what the function-entry hook, the VRAM patch path and the debug command share. Public
// entry points are in assets/assets.h; this header is for assets/ and its tests.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

enum XlateTerminator : uint8_t { k_xlate_term_none = 0, k_xlate_term_nul = 1, k_xlate_term_ffff = 2 };

struct XlateEntry {
    std::string text;
    XlateTerminator term = k_xlate_term_nul;
};
struct XlateGlyphLabel {
    uint32_t addr = 0, width = 0;
    std::vector<uint8_t> src;
    std::string text;
    bool patched = false;
};
struct XlateVramPatch {
    int32_t x = 0, y = 0, w = 0, h = 0;
    std::vector<uint16_t> src, dst;
    uint64_t applied = 0;
};
struct XlateInplaceMessage {
    uint32_t addr = 0;
    std::vector<uint8_t> src;
    std::string text;
    XlateTerminator term = k_xlate_term_nul;
    bool patched = false;
};
struct XlateMessageSeparator {
    uint32_t addr = 0;
    bool done = false;
};
struct XlateCapture {
    uint64_t hash = 0;
    uint8_t bytes[96] = {};
    uint8_t stored = 0;
    uint16_t length = 0;
    XlateTerminator term = k_xlate_term_nul;
    uint32_t addr = 0, pc = 0, ra = 0;
    uint64_t count = 0;
    bool translated = false;
};

// Limits of what one load accepts.
constexpr uint64_t k_xlate_max_file = 16ull << 20;   // bytes of one translation file
constexpr size_t k_xlate_max_files = 1024;           // files of the folder
constexpr size_t k_xlate_max_items = 262144;         // tables of one kind over all files
constexpr size_t k_xlate_max_captures = 60000;
constexpr uint32_t k_xlate_max_label = 65536;        // bytes of one glyph label
constexpr uint64_t k_xlate_ram_window = 0x800000;    // guest RAM offsets a label may reach
constexpr int64_t k_xlate_vram_width = 1024, k_xlate_vram_height = 512;

struct XlateState {
    std::mutex mutex;
    std::string language;
    std::string folder;
    std::atomic<bool> apply{false};
    std::atomic<bool> capture{false};
    std::unordered_map<uint64_t, XlateEntry> entries;
    std::vector<XlateGlyphLabel> glyph_labels;
    std::vector<XlateVramPatch> vram_patches;
    std::vector<XlateInplaceMessage> inplace;
    std::vector<XlateMessageSeparator> separators;
    int32_t glyph_pending = 0, inplace_pending = 0, separators_pending = 0;
    std::atomic<size_t> vram_patch_count{0};
    std::unordered_map<uint64_t, XlateCapture> captures;
    uint32_t recent[32] = {};
    std::atomic<uint64_t> recent_index{0};
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> hits{0};
};
XlateState& xlate_state();

// FNV-1a (64-bit, offset 0x14650FB0739D0383) of the bytes.
uint64_t xlate_hash(const uint8_t* bytes, size_t size);
// Pairs of hexadecimal digits; anything else makes the whole value empty, an odd last digit is
// ignored.
std::vector<uint8_t> xlate_hex_bytes(const std::string& text);
// Loads every table of the folder (the caller holds the mutex).
void xlate_load_tables();
// Applies the VRAM patches inside an uploaded rectangle (all of them with force); the caller
// holds the mutex. The number applied.
int xlate_apply_vram_patches(int32_t x, int32_t y, int32_t w, int32_t h, bool force);
// The full-width Shift-JIS code of a code point (after the ASCII folding of the encoder).
uint16_t xlate_glyph_code(uint32_t code_point);
// The "xlate" debug command: JSON into buffer (cut to size); the characters written.
int xlate_command(const char* sub, char* buffer, int size);
// Forgets every table, capture and counter (tests).
void xlate_reset_for_tests();
