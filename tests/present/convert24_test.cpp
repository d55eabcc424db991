// The 24-bit picture conversion: the frame's bands stay black, the visible rows come from VRAM
// as 24-bit pixels, and the right-edge trim blacks out the columns past the picture.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/gpu.h"
#include "present/present.h"

namespace {
// Writes 24-bit pixels (R, G, B bytes) into VRAM row y from x = 0.
void put_row24(int y, const std::vector<uint32_t>& rgb)
{
    uint8_t* row = reinterpret_cast<uint8_t*>(gpu_vram_image() + size_t(y) * 1024);
    for (size_t i = 0; i < rgb.size(); ++i) {
        row[3 * i] = uint8_t(rgb[i] >> 16);
        row[3 * i + 1] = uint8_t(rgb[i] >> 8);
        row[3 * i + 2] = uint8_t(rgb[i]);
    }
}
} // namespace

TEST(PresentConvert24, BandsAndRows)
{
    gpu_power_on();
    host_fmv_blackout_update(false);
    const int w = 8;
    std::vector<uint32_t> row0(w), row1(w);
    for (int i = 0; i < w; ++i) {
        row0[size_t(i)] = 0x102030u + uint32_t(i);
        row1[size_t(i)] = 0xA0B0C0u + uint32_t(i);
    }
    put_row24(0, row0);
    put_row24(1, row1);
    DisplayArea a{};
    a.width = w;
    a.height = 2;
    a.frame_height = 4;
    a.pad_top = 1;
    a.depth24 = 1;
    std::vector<uint32_t> px(size_t(w) * 4, 0x12345678);
    g_present_settings.rgb24_trim = 0;
    host_convert_display24(&a, px.data(), w);
    for (int x = 0; x < w; ++x) {
        EXPECT_EQ(px[size_t(x)], 0xFF000000u) << "band above";
        EXPECT_EQ(px[size_t(w + x)], 0xFF000000u | row0[size_t(x)]) << x;
        EXPECT_EQ(px[size_t(2 * w + x)], 0xFF000000u | row1[size_t(x)]) << x;
        EXPECT_EQ(px[size_t(3 * w + x)], 0xFF000000u) << "band below";
    }
    // With a trim of 3 the last three columns of the converted rows are black.
    g_present_settings.rgb24_trim = 3;
    host_convert_display24(&a, px.data(), w);
    const int c = int(gpu_rgb24_valid_width(0, uint32_t(w)));
    const int from = c != 0 && c < w && c < w - 3 ? c : w - 3;
    for (int x = 0; x < w; ++x) {
        const uint32_t want = x >= from ? 0xFF000000u : 0xFF000000u | row0[size_t(x)];
        EXPECT_EQ(px[size_t(w + x)], want) << x;
    }
    g_present_settings.rgb24_trim = 0;
}
