// Shared pieces of the texture-pack tests (see pack_fixture.h).
#include "pack_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "present/png_writer.h"

std::string pack_png(uint32_t w, uint32_t h, std::vector<uint8_t> rgba)
{
    if (rgba.empty()) {
        rgba.resize(size_t(w) * h * 4);
        // Values wrap at 256: byte 37 is 259, stored as 3.
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 7);
    }
    std::vector<uint8_t> png;
    // EXPECT marks the test as failed but goes on, as ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(host_png_encode_rgba(&png, rgba.data(), w, h));
    return std::string(png.begin(), png.end());
}

std::string c16_key_name(uint64_t texel_hash, const char* ext)
{
    // The hash is padded to 16 upper-case digits: 0xAB becomes 00000000000000AB. The cast matches
    // %llX where uint64_t is another type.
    char text[128];
    std::snprintf(text, sizeof text, "texupload-C16-%016llX-16x16-0-0-16x16%s", static_cast<unsigned long long>(texel_hash),
                  ext);
    return text;
}

PackRootPtr scan_ok(const std::string& root)
{
    PackRootPtr pack;
    char error[256] = "";
    // A failed scan is recorded but still returns, so callers check the pointer before they use
    // it.
    EXPECT_TRUE(hd_scan_pack_root(root.c_str(), &pack, error, sizeof error)) << error;
    return pack;
}

std::string scan_error(const std::string& root)
{
    PackRootPtr pack;
    char error[256] = "";
    EXPECT_FALSE(hd_scan_pack_root(root.c_str(), &pack, error, sizeof error));
    EXPECT_EQ(pack, nullptr);
    return error;
}

DrawTextureArea test_draw(const TestVram& vram, uint32_t depth, uint32_t page_x, uint32_t page_y, uint32_t u_lo,
                          uint32_t v_lo, uint32_t u_hi, uint32_t v_hi, uint32_t clut_x, uint32_t clut_y)
{
    DrawTextureArea a{};
    a.page_x = uint16_t(page_x);
    a.page_y = uint16_t(page_y);
    a.depth = uint8_t(depth);
    a.u_lo = uint8_t(u_lo);
    a.u_hi = uint8_t(u_hi);
    a.v_lo = uint8_t(v_lo);
    a.v_hi = uint8_t(v_hi);
    a.clut_x = uint16_t(clut_x);
    a.clut_y = uint16_t(clut_y);
    // The area points into the words of `vram`, so that object must outlive it.
    a.vram = vram.data();
    a.vram_words = k_hd_vram_words;
    return a;
}

std::vector<std::string> folder_names(const std::string& dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    // With an error code, a missing folder gives an empty loop instead of an exception.
    // Sub-folders are listed by name too, but not entered.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    // Directory order is unspecified, so tests can compare lists only once they are sorted.
    std::sort(out.begin(), out.end());
    return out;
}
