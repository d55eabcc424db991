// Shared pieces of the texture-pack tests: pack folders written by the test, small images, and
// a VRAM image to draw from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "assets/texture_pack.h"
#include "tests/support/temp_env.h"

// PNG bytes of an RGBA image (4 bytes per pixel); a w x h gradient when rgba is empty.
std::string pack_png(uint32_t w, uint32_t h, std::vector<uint8_t> rgba = {});

// A C16 "texupload" key text with the given texel hash (a 16 x 16 texture of a 16 x 16 upload).
std::string c16_key_name(uint64_t texel_hash, const char* ext = ".png");

// Scans `root`; fails the test when the scan fails.
PackRootPtr scan_ok(const std::string& root);
// Scans `root` expecting failure; the error text.
std::string scan_error(const std::string& root);

// A 1024 x 512 VRAM image of 16-bit words, zero.
struct TestVram {
    std::vector<uint16_t> words = std::vector<uint16_t>(k_hd_vram_words, 0);
    uint16_t& at(uint32_t x, uint32_t y) { return words[size_t(y) * 1024 + x]; }
    const uint16_t* data() const { return words.data(); }
    // Fills a rectangle with `fn(x, y)` (coordinates relative to the rectangle).
    template <typename Fn>
    void fill(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, Fn fn)
    {
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) at(x0 + x, y0 + y) = uint16_t(fn(x, y));
    }
};

// A texture draw of depth (0, 1, 2) on the page at (page_x, page_y) over texel bounds.
DrawTextureArea test_draw(const TestVram& vram, uint32_t depth, uint32_t page_x, uint32_t page_y, uint32_t u_lo,
                          uint32_t v_lo, uint32_t u_hi, uint32_t v_hi, uint32_t clut_x = 0, uint32_t clut_y = 0);

// Names of the files in a folder, sorted (none when it is missing).
std::vector<std::string> folder_names(const std::string& dir);
