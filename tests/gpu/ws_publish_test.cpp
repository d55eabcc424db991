// Publication of the widescreen geometry to the renderer backend's wide-surface slots, driven
// through the GPU's own display and drawing-area registers.
#include "fake_backend.h"
#include "geometry/widescreen.h"
#include "gpu/gpu.h"

namespace {

// The engine and GPU keep state outside the fixture, so it is reset on both sides of each test.
// Tests write display and drawing registers, trigger a publish, then compare the whole recorded
// call list, so an extra, missing or reordered backend call fails.
class WsPublishTest : public GpuFakeTest {
protected:
    const RendererBackend* table() override { return fake_backend_full(); }
    void SetUp() override {
        GpuFakeTest::SetUp();
        ws_reset_all();
        ws_set_full_2d(true);  // a 3D scene that is never suppressed
        gpu_write_gp1(0x08000001);  // 320 x 240, 15-bit
        gpu_write_gp1(0x03000000);  // display on
        // The range is in video clocks: (3168 - 608) / 8 clocks per pixel gives 320.
        gpu_write_gp1(0x06C60260);  // horizontal range 608..3168: 320 pixels
        gpu_write_gp1(0x07040010);  // vertical range 16..256
        fake_clear();
    }
    void TearDown() override {
        ws_reset_all();
        GpuFakeTest::TearDown();
    }
    // Corners are inclusive VRAM coordinates, with x in the low bits and y from bit 10, so
    // 320..639 is 320 pixels wide. The log is cleared last, so calls caused by these writes never
    // reach a test's expectations.
    void draw_area(int32_t l, int32_t t, int32_t r, int32_t b) {
        gp0({0xE3000000u | uint32_t(t) << 10 | uint32_t(l)});
        gp0({0xE4000000u | uint32_t(b) << 10 | uint32_t(r)});
        fake_clear();
    }
};

TEST_F(WsPublishTest, OffOrProjectionReleasesTheWideSurface) {
    ws_configure(16, 9, 0, 0, k_ws_projection);
    EXPECT_EQ(fake_calls(), (std::vector<FakeCall>{{"wide_set_params", {0, 0, 0, 0}}, {"wide_release", {}}}));
}

TEST_F(WsPublishTest, NativeWideSelectsTheDisplayedBuffer) {
    DisplayArea a{};
    ws_display_area(&a);
    ASSERT_EQ(a.width, 320);
    gpu_write_gp1(0x05000000u | (0u << 10) | 320u);  // display start x 320
    draw_area(320, 0, 639, 239);
    ws_configure(16, 9, 0, 0, k_ws_native_wide);
    // A 240-line picture at 16:9 is 240 * 16 / 9 = 426 wide, rounded down, leaving (426 - 320) / 2
    // = 53 per side.
    EXPECT_EQ(fake_calls(), (std::vector<FakeCall>{{"wide_configure", {426, 53}}, {"wide_select", {320}}}));
}

TEST_F(WsPublishTest, DrawingIntoAnotherBufferFollowsRecentDisplayStarts) {
    gpu_write_gp1(0x05000000u);          // display at x 0
    gpu_write_gp1(0x05000000u | 320u);   // then x 320: both are recent display starts
    gpu_write_gp1(0x05000000u);          // shown: x 0
    draw_area(320, 0, 639, 239);
    ws_configure(21, 9, 0, 0, k_ws_native_wide);
    // At 21:9 the width is 560 and the margin 120. Buffer 320 is selected although x 0 is on
    // display.
    EXPECT_EQ(fake_calls(), (std::vector<FakeCall>{{"wide_configure", {560, 120}}, {"wide_select", {320}}}));
    fake_clear();
    draw_area(700, 0, 1000, 239);
    // Publishes explicitly because draw_area has just emptied the log. Left edge 700 matches
    // neither display start, so the surface is released while the geometry is still configured.
    ws_publish_geometry();
    EXPECT_EQ(fake_calls(), (std::vector<FakeCall>{{"wide_configure", {560, 120}}, {"wide_release", {}}}));
}

TEST_F(WsPublishTest, DrawAreaChangesRepublish) {
    ws_configure(16, 9, 0, 0, k_ws_native_wide);
    fake_clear();
    // Only the bottom-right corner is written; the expected top-left stays 0, 0.
    gp0({0xE4000000u | (239u << 10) | 319u});
    EXPECT_EQ(fake_calls(), (std::vector<FakeCall>{{"set_draw_area", {0, 0, 319, 239}},
                                                   {"wide_configure", {426, 53}},
                                                   {"wide_select", {0}}}));
}

TEST_F(WsPublishTest, NarrowAspectInNativeWideHasNoMargin) {
    draw_area(0, 0, 319, 239);
    ws_configure(4, 3, 0, 0, k_ws_native_wide);
    EXPECT_EQ(fake_calls(), (std::vector<FakeCall>{{"wide_configure", {320, 0}}, {"wide_select", {0}}}));
}

}  // namespace
