// The native-wide picture that the presentation shows: the wide surface of the shown display
// buffer, drawn by the software backend while the widescreen engine is in native-wide mode.
#include <gtest/gtest.h>

#include <vector>

#include "geometry/widescreen.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "present/present.h"

namespace {

// Drives the emulated GPU with raw command words, then asks the presentation for the wide
// picture's width and pixels. The GPU, renderer and widescreen state is global, so it is reset
// before and after each test. A test picks the widescreen mode first, then draws, then reads the
// display area back, since the wide surface is filled only by drawing done in native-wide mode.
class WidePicture : public ::testing::Test {
protected:
    void SetUp() override {
        renderer_use_table(nullptr, k_renderer_software);
        renderer_set_scale(1);
        gpu_reset(1);
        ws_reset_all();
        gpu_write_gp1(0x08000001);  // 320 x 240, 15-bit
        gpu_write_gp1(0x06C60260);
        gpu_write_gp1(0x07040010);
        gpu_write_gp1(0x03000000);
    }
    void TearDown() override {
        ws_reset_all();
        renderer_wide_configure(0, 0);
        gpu_reset(1);
    }
    void draw_area() {
        // The lower right corner is inclusive: 319 and 239 give 320 x 240.
        for (uint32_t w : {0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u}) gpu_write_gp0(w);
    }
    void rect(uint32_t colour, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        // The colour must fit in 24 bits, or it would alter the command byte above it.
        for (uint32_t v : {0x60000000u | colour, x | y << 16, w | h << 16}) gpu_write_gp0(v);
    }
    DisplayArea area() {
        DisplayArea a;
        ws_display_area(&a);
        return a;
    }
};

TEST_F(WidePicture, NoWidePictureWithoutNativeWidescreen) {
    draw_area();
    DisplayArea a = area();
    EXPECT_EQ(host_wide_picture_width(&a), 0);
    ws_set_full_2d(true);
    ws_configure(16, 9, 0, 0, k_ws_projection);
    EXPECT_EQ(host_wide_picture_width(&a), 0) << "projection mode squashes a 4:3 picture";
    std::vector<uint32_t> px(1024 * 512);
    int w = 0, h = 0;
    EXPECT_FALSE(host_wide_picture(&a, px.data(), &w, &h));
}

TEST_F(WidePicture, NativeWideShowsTheWholeWideSurface) {
    ws_set_full_2d(true);
    ws_configure(16, 9, 0, 0, k_ws_native_wide);
    draw_area();
    rect(0x0000FF, 0, 0, 320, 10);   // full width: covers the margins too
    rect(0x00FF00, 0, 20, 10, 10);   // at the 4:3 picture's left edge
    DisplayArea a = area();
    const int m = ws_native_margin();
    ASSERT_EQ(host_wide_picture_width(&a), 320 + 2 * m);
    std::vector<uint32_t> px(1024 * 512);
    int w = 0, h = 0;
    ASSERT_TRUE(host_wide_picture(&a, px.data(), &w, &h));
    EXPECT_EQ(w, 320 + 2 * m);
    EXPECT_EQ(h, 240);
    // Red sits in the low byte of a command but in bits 16 to 23 here, under an opaque alpha.
    EXPECT_EQ(px[0], 0xFFFF0000u);
    EXPECT_EQ(px[size_t(w) - 1], 0xFFFF0000u);
    // Picture column 0 lies m pixels into the row, after the left margin.
    EXPECT_EQ(px[size_t(20) * w + m], 0xFF00FF00u);
    // A rectangle narrower than the picture is not stretched, so the margin beside it stays black.
    EXPECT_EQ(px[size_t(20) * w + m - 1], 0xFF000000u);
    a.depth24 = 1;
    EXPECT_EQ(host_wide_picture_width(&a), 0) << "24-bit pictures are shown 4:3";
}

}  // namespace
