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
}

// Uploads one 256-halfword row of 24-bit movie data at VRAM x = 0 (row 500): the GPU then
// knows that the movie's pixels end at halfword 256, 170 pixels from column 0.
void upload_movie_row()
{
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(500u << 16);
    gpu_write_gp0(1u << 16 | 256u);
    for (int i = 0; i < 128; ++i) gpu_write_gp0(0x80808080u);
}

// The right-edge trim blacks the columns from the first one past the picture: the end of the
// uploaded movie data when that lies further left than width - trim, else width - trim.
TEST(PresentConvert24, RightEdgeTrim)
{
    struct Case {
        const char* what;
        int width, trim, display_x;
        bool gpu24, upload;
        int first_black;  // -1: nothing blacked
    };
    const Case cases[] = {
        {"no trim", 200, 0, 0, true, true, -1},
        {"trim, display not 24-bit", 200, 3, 0, false, false, 197},
        {"trim, no movie data uploaded", 200, 3, 0, true, false, 197},
        {"movie data ends at 170 pixels", 200, 3, 0, true, true, 170},
        {"movie data ends 104 pixels from x = 100", 200, 3, 100, true, true, 104},
        {"movie data wider than width - trim", 160, 3, 0, true, true, 157},
        {"trim as wide as the row", 200, 200, 0, true, true, -1},
        {"rows narrower than 8", 7, 3, 0, true, true, -1},
    };
    for (const Case& c : cases) {
        gpu_power_on();
        host_fmv_blackout_update(false);
        if (c.gpu24) gpu_write_gp1(0x08000010u);
        if (c.upload) upload_movie_row();
        std::vector<uint32_t> row(size_t(c.width));
        for (int i = 0; i < c.width; ++i) row[size_t(i)] = 0x400000u + uint32_t(i);
        put_row24(0, row);
        DisplayArea a{};
        a.width = c.width;
        a.height = 1;
        a.display_x = c.display_x;
        a.depth24 = 1;
        std::vector<uint32_t> px(size_t(c.width), 0x12345678);
        g_present_settings.rgb24_trim = c.trim;
        host_convert_display24(&a, px.data(), c.width);
        for (int x = 0; x < c.width; ++x) {
            const bool black = c.first_black >= 0 && x >= c.first_black;
            EXPECT_EQ(px[size_t(x)] == 0xFF000000u, black) << c.what << ", column " << x;
        }
    }
    g_present_settings.rgb24_trim = 0;
    gpu_power_on();
}
