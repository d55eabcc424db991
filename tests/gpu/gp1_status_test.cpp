// GP1 commands, GPUSTAT bits, GPUREAD and the visible picture.
#include <cstring>

#include <gtest/gtest.h>

#include "fake_backend.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_state.h"

namespace {
// Drives the GPU through its two command ports and checks what comes back through the status word,
// the data read port, the register block and the display helpers. GP0 and GP1 words go in, and the
// effects are read from gpu_read_status, gpu_read_data, gpu_regs or ws_display_area. All of these
// share one global GPU state, so table tests call SetUp again before each row. Pixel tests write
// VRAM directly and then set the display start or a read rectangle over it.
class StatusTest : public GpuFakeTest {};

TEST_F(StatusTest, ResetLeavesOnlyDisplayOffAndReadyBits) {
    EXPECT_EQ(gpu_read_status(), (1u << 23) | (1u << 26) | (1u << 28));
}

// The expected value is the whole status word, so a bit landing in the wrong place fails as surely
// as a missing one. Most rows first send 0x03000000, which turns the display on; otherwise bit 23
// from the reset would also be set.
TEST_F(StatusTest, EachRegisterLandsInItsStatusBits) {
    struct Case {
        const char* name;
        std::vector<uint32_t> gp0, gp1;
        uint32_t bits;  // expected status bits besides 26 and 28
    } cases[] = {
        {"texture page", {0xE100000F | 1 << 4 | 3 << 5 | 2 << 7}, {0x03000000}, 0x1FF & (15 | 1 << 4 | 3 << 5 | 2 << 7)},
        {"dither and draw to display", {0xE1000600}, {0x03000000}, 1u << 9 | 1u << 10},
        {"texture disable", {0xE1000800}, {0x03000000}, 1u << 15},
        {"mask bits", {0xE6000003}, {0x03000000}, 1u << 11 | 1u << 12},
        {"display off", {}, {0x03000001}, 1u << 23},
        {"interrupt", {0x1F000000}, {0x03000000}, 1u << 24},
        {"hres2 and hres1", {}, {0x03000000, 0x08000043}, 1u << 16 | 3u << 17},
        {"vres, PAL, 24-bit, interlace, reverse", {}, {0x03000000, 0x080000BC},
         1u << 19 | 1u << 20 | 1u << 21 | 1u << 22 | 1u << 14},
        {"DMA direction 1", {}, {0x03000000, 0x04000001}, 1u << 25 | 1u << 29},
        {"DMA direction 2", {}, {0x03000000, 0x04000002}, 1u << 25 | 2u << 29},
        {"DMA direction 3", {}, {0x03000000, 0x04000003}, 1u << 25 | 3u << 29},
    };
    for (const Case& c : cases) {
        // A fresh start per row keeps bits set by one row, such as the interrupt or DMA direction,
        // out of the next.
        SetUp();
        for (uint32_t w : c.gp1) gpu_write_gp1(w);
        for (uint32_t w : c.gp0) gpu_write_gp0(w);
        EXPECT_EQ(gpu_read_status(), c.bits | 1u << 26 | 1u << 28) << c.name;
    }
}

// Bit 31 flips on each vblank and bit 13 is its inverse while interlace is on. Switching interlace
// off must clear bit 13 at once, without waiting for another vblank.
TEST_F(StatusTest, InterlaceFieldFollowsVBlankWhileInterlaced) {
    gpu_write_gp1(0x08000020);
    gpu_vblank();  // lcf becomes 1, field = NOT 1 = 0
    EXPECT_EQ(gpu_read_status() >> 31, 1u);
    EXPECT_EQ((gpu_read_status() >> 13) & 1, 0u);
    gpu_vblank();
    EXPECT_EQ(gpu_read_status() >> 31, 0u);
    EXPECT_EQ((gpu_read_status() >> 13) & 1, 1u);
    gpu_write_gp1(0x08000000);  // interlace off clears the field
    EXPECT_EQ((gpu_read_status() >> 13) & 1, 0u);
}

TEST_F(StatusTest, GpuInfoLatchesForGpuRead) {
    gpu_write_gp0(0xE2012345);
    gpu_write_gp0(0xE3000000 | 7 << 10 | 5);
    gpu_write_gp0(0xE4000000 | 300 << 10 | 600);
    // Both 11-bit halves are all ones, so the latch read below holds the raw 22 bits 0x3FFFFF, not
    // sign-extended numbers.
    gpu_write_gp0(0xE5000000 | (0x7FF << 11) | 0x7FF);  // offset (-1, -1)
    struct { uint32_t gp1; uint32_t latch; } cases[] = {
        {0x10000002, 0x12345},
        {0x10000003, 7u << 10 | 5},
        {0x10000004, 300u << 10 | 600},
        {0x10000005, 0x3FFFFF},
        {0x10000007, 2},
        {0x1F000008, 0},
    };
    // The last row uses command 0x1F to show that it answers queries like 0x10, and its
    // sub-command 8 replaces the latch with 0.
    for (const auto& c : cases) {
        gpu_write_gp1(c.gp1);
        EXPECT_EQ(gpu_read_data(), c.latch) << std::hex << c.gp1;
    }
    // Sub-commands without a value keep the latch.
    gpu_write_gp1(0x10000007);
    // The latch was just set to 2, so a sub-command that wrongly stored 0 would show up here.
    for (uint32_t sub : {0u, 1u, 6u, 9u, 15u}) {
        gpu_write_gp1(0x10000000 | sub);
        EXPECT_EQ(gpu_read_data(), 2u) << sub;
    }
}

TEST_F(StatusTest, UnknownGp1CommandsAreIgnored) {
    uint8_t before[288], after[288];
    gpu_state_save(before);
    uint64_t n0 = 0, n1 = 0;
    // Only the difference between the two counts is checked, so whatever the counter held
    // beforehand does not matter.
    gpu_ignored_command_counts(nullptr, &n0);
    for (uint32_t cmd : {0x09u, 0x0Fu, 0x20u, 0x3Fu}) gpu_write_gp1(cmd << 24 | 1);
    gpu_ignored_command_counts(nullptr, &n1);
    EXPECT_EQ(n1 - n0, 4u);
    gpu_state_save(after);
    // The counter moved by four while the saved block stayed byte for byte the same, so it is not
    // part of that block.
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
    EXPECT_TRUE(fake_calls().empty());
}

TEST_F(StatusTest, Gp1RegisterFields) {
    gpu_write_gp1(0x0507FFFF);  // x bits 0-9, y bits 10-18
    gpu_write_gp1(0x06ABCDEF);
    // Each of the two line fields takes 10 bits, giving 0x3FF twice; the top four of the 24
    // parameter bits are dropped.
    gpu_write_gp1(0x07FFFFFF);
    const GpuRegisters* r = gpu_regs();
    EXPECT_EQ(r->display_area_x, 0x3FFu);
    EXPECT_EQ(r->display_area_y, 0x1FFu);
    EXPECT_EQ(r->h_display_x1, 0xDEFu);
    EXPECT_EQ(r->h_display_x2, 0xABCu);
    EXPECT_EQ(r->v_display_y1, 0x3FFu);
    EXPECT_EQ(r->v_display_y2, 0x3FFu);
}

TEST_F(StatusTest, RecentDisplayStartsKeepTheLastFourDistinctColumns) {
    // The list lives for the whole run: measure against what earlier tests left.
    uint32_t cols[4];
    // Five columns go through four slots, so 100 falls out and the rest stay oldest first.
    for (uint32_t c : {100u, 200u, 300u, 400u, 500u}) gpu_write_gp1(0x05000000 | c);
    ASSERT_EQ(gpu_recent_display_starts(cols), 4);
    EXPECT_EQ(std::vector<uint32_t>(cols, cols + 4), (std::vector<uint32_t>{200, 300, 400, 500}));
    // A column already in the list neither adds an entry nor moves to the end: 300 stays second.
    gpu_write_gp1(0x05000000 | 300);
    gpu_recent_display_starts(cols);
    EXPECT_EQ(std::vector<uint32_t>(cols, cols + 4), (std::vector<uint32_t>{200, 300, 400, 500}));
    // A GPU reset does not empty the list.
    gpu_reset(0);
    EXPECT_EQ(gpu_recent_display_starts(cols), 4);
}

TEST_F(StatusTest, VramReadOfOnePixel) {
    gpu_vram()->px[5][7] = 0x1234;
    gpu_write_gp0(0xC0000000);
    gpu_write_gp0(5u << 16 | 7);
    // Height and width are both 1. A single pixel still takes one 32-bit word, with the upper half
    // zero.
    gpu_write_gp0(0x00010001);
    EXPECT_NE(gpu_read_status() & (1u << 27), 0u);
    EXPECT_EQ(gpu_read_data(), 0x1234u);
    // Taking the last word ends the transfer, and bit 27 drops with it.
    EXPECT_EQ(gpu_read_status() & (1u << 27), 0u);
    EXPECT_EQ(gpu_read_data(), 0x1234u);  // the latch afterwards
}

TEST_F(StatusTest, VramReadWrapsAndPairsPixels) {
    gpu_vram()->px[511][1023] = 0x1111;
    gpu_vram()->px[511][0] = 0x2222;
    gpu_vram()->px[0][1023] = 0x3333;
    gpu_vram()->px[0][0] = 0x4444;
    gpu_write_gp0(0xC0000000);
    gpu_write_gp0(511u << 16 | 1023);
    gpu_write_gp0(0x00020002);
    EXPECT_EQ(gpu_read_data(), 0x22221111u);
    EXPECT_EQ(gpu_read_data(), 0x44443333u);
    EXPECT_EQ(gpu_read_status() & (1u << 27), 0u);
    uint16_t x, y, w, h;
    uint32_t fw0, fw1, reads;
    // The newest history entry has the highest index.
    int last = gpu_read_history_count() - 1;
    ASSERT_TRUE(gpu_read_history_get(last, &x, &y, &w, &h, nullptr, nullptr, nullptr, &fw0, &fw1, &reads));
    EXPECT_EQ((std::vector<uint32_t>{x, y, w, h, fw0, fw1, reads}),
              (std::vector<uint32_t>{1023, 511, 2, 2, 0x22221111, 0x44443333, 2}));
}

struct AreaCase {
    const char* name;
    std::vector<uint32_t> gp1;
    // Filled by position in the table, so the rows depend on the member order of DisplayArea.
    DisplayArea expected;
};

// Rows without 0x03000000 expect disabled to be 1, as after a reset. An empty range, 100..100,
// falls back to 240 lines, while 2..10 is a real range that ends above the picture and gives
// height 0. For 0..240 the first 16 lines are skipped, leaving 224 of a 240-line frame.
TEST_F(StatusTest, DisplayAreaTable) {
    AreaCase cases[] = {
        {"reset", {}, {0, 0, 256, 240, 240, 0, 0, 0, 0, 1}},
        {"equal x range gives the mode width 320", {0x08000001, 0x06000000 | 0x200 << 12 | 0x200},
         {0, 0, 320, 240, 240, 0, 0, 0, 0, 1}},
        {"equal x range gives the mode width 368", {0x08000040, 0x06000000 | 0x200 << 12 | 0x200},
         {0, 0, 368, 240, 240, 0, 0, 0, 0, 1}},
        {"640 mode", {0x08000003}, {0, 0, 640, 240, 240, 0, 0, 0, 0, 1}},
        {"PAL range 20..308", {0x08000008, 0x07000000 | 308 << 10 | 20}, {0, 0, 256, 288, 288, 0, 0, 1, 0, 1}},
        {"NTSC 0..240 in 24-bit", {0x08000010, 0x07000000 | 240 << 10 | 0}, {0, 0, 256, 224, 240, 0, 16, -8, 1, 1}},
        {"empty range", {0x07000000 | 100 << 10 | 100}, {0, 0, 256, 240, 240, 0, 0, 0, 0, 1}},
        {"480 lines", {0x08000004}, {0, 0, 256, 480, 480, 0, 0, 0, 0, 1}},
        {"display start and on", {0x03000000, 0x05000000 | 10 << 10 | 64}, {64, 10, 256, 240, 240, 0, 0, 0, 0, 0}},
        {"range below the first line", {0x07000000 | 10 << 10 | 2}, {0, 0, 256, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const AreaCase& c : cases) {
        SetUp();
        for (uint32_t w : c.gp1) gpu_write_gp1(w);
        DisplayArea a;
        ws_display_area(&a);
        const DisplayArea& e = c.expected;
        EXPECT_EQ((std::vector<int32_t>{a.display_x, a.display_y, a.width, a.height, a.frame_height,
                                        a.pad_top, a.skip_top, a.screen_offset_y, a.depth24, a.disabled}),
                  (std::vector<int32_t>{e.display_x, e.display_y, e.width, e.height, e.frame_height,
                                        e.pad_top, e.skip_top, e.screen_offset_y, e.depth24, e.disabled}))
            << c.name;
    }
}

TEST_F(StatusTest, Rgb24ExtentAndModeChangeFrames) {
    gpu_write_gp1(0x08000010);
    gpu_write_gp1(0x07000000 | 256 << 10 | 16);  // first height: remembered, nothing cleared
    EXPECT_FALSE(gpu_consume_mode_change_frame());
    // A 320-pixel upload in 24-bit mode raises the extent to x + w.
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(0);
    gpu_write_gp0(1u << 16 | 320);
    // 320 x 1 pixels at two per word make 160 words; fewer would leave the upload open and the
    // next GP0 word would be taken as pixels.
    for (int i = 0; i < 160; i++) gpu_write_gp0(0);
    EXPECT_EQ(gpu_rgb24_valid_width(0, 400), 213u);  // 640 bytes / 3
    // A display starting exactly at the extent has no valid pixels left.
    EXPECT_EQ(gpu_rgb24_valid_width(320, 400), 0u);
    EXPECT_EQ(gpu_rgb24_valid_width(0, 0), 0u);
    // Changing the height in 24-bit mode clears it and skips three frames.
    gpu_write_gp1(0x07000000 | 200 << 10 | 16);
    EXPECT_EQ(gpu_rgb24_valid_width(0, 400), 0u);
    EXPECT_TRUE(gpu_consume_mode_change_frame());
    // One of the three frames was consumed above; clearing drops the other two, or the next check
    // would still be true.
    gpu_clear_mode_change_frames();
    EXPECT_FALSE(gpu_consume_mode_change_frame());
    gpu_write_gp1(0x08000000);
    EXPECT_EQ(gpu_rgb24_valid_width(0, 400), 400u);  // 15-bit: the whole width
}

TEST_F(StatusTest, DisplayedPixelColours) {
    gpu_vram()->px[3][5] = 0x7FFF;
    gpu_write_gp1(0x05000000 | 3 << 10 | 4);
    DisplayArea a;
    ws_display_area(&a);
    // Display pixel (1, 0) is VRAM (5, 3), as the start is (4, 3). Each 5-bit channel is shifted
    // left by three, so 31 becomes 0xF8 and not 0xFF.
    EXPECT_EQ(gpu_display_pixel_argb(&a, 1, 0), 0xFFF8F8F8u);
    // 24-bit: three bytes per pixel from the little-endian line.
    gpu_write_gp1(0x08000010);
    gpu_vram()->px[3][4] = 0x2211;
    gpu_vram()->px[3][5] = 0x4433;
    // The area is a snapshot, so it must be filled again to pick up the change to 24-bit.
    ws_display_area(&a);
    EXPECT_EQ(gpu_display_pixel_argb(&a, 0, 0), 0xFF112233u);
}

TEST_F(StatusTest, Vram24LineNearTheRightEdge) {
    gpu_write_gp1(0x05000000 | 1020);
    DisplayArea a;
    ws_display_area(&a);
    uint8_t* line = reinterpret_cast<uint8_t*>(gpu_vram()->px[0]);
    // Column 1020 begins at byte 2040, leaving eight bytes numbered 0x28 to 0x2F. They hold two
    // whole pixels and two spare bytes; the incomplete third pixel and the one after it come out
    // black instead of wrapping.
    for (int i = 2040; i < 2048; i++) line[i] = uint8_t(i - 2000);
    uint32_t out[4];
    gpu_vram24_row_to_argb(&a, 0, out, 4);
    EXPECT_EQ(std::vector<uint32_t>(out, out + 4),
              (std::vector<uint32_t>{0xFF28292A, 0xFF2B2C2D, 0xFF000000, 0xFF000000}));
}
}  // namespace
