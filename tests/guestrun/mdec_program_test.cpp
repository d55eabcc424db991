// The MDEC guest program: an encoded picture decoded through DMA channels 0 and 1 and
// uploaded to VRAM by channel 2 must match the source picture within a PSNR bound.
#include "guest_fixture.h"

#include "devices/mdec.h"
#include "gpu/gpu.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr int k_width = 64, k_height = 32;
constexpr int k_vram_x = 512, k_vram_y = 320;

// The picture of tests/guest/mkmdec.py, pixel by pixel.
void source_pixel(int x, int y, int rgb[3])
{
    const int d2 = (x - 38) * (x - 38) + (y - 13) * (y - 13);
    const int disc = d2 < 200 ? 200 - d2 : 0;
    rgb[0] = 40 + x * 160 / k_width;
    rgb[1] = 60 + y * 120 / k_height;
    rgb[2] = 200 - 150 * disc / 200 + (((x / 8 + y / 8) % 2) ? 20 : 0);
}

TEST_F(GuestRunTest, MdecPictureDecodedByDmaLandsInVram)
{
    const GuestRunStats st = run("mdec.exe", 40000000);
    expect_completed(st);
    EXPECT_EQ(guest_result(1), 0x8604FFFFu) << "status after reset";
    EXPECT_EQ(guest_result(2), 0x9604FFFFu) << "status with DMA requests on";
    EXPECT_EQ(guest_result(3), 1u) << "channel 0 finished";
    EXPECT_EQ(guest_result(4), 1u) << "channel 1 finished";
    EXPECT_EQ(guest_result(5), 0x9604FFFFu) << "status at the end: idle, output read";
    EXPECT_EQ(guest_result(6), 4u) << "columns uploaded";
    EXPECT_EQ(guest_result(9), uint32_t(k_width * k_height / 2));

    double se = 0;
    int worst = 0;
    for (int y = 0; y < k_height; y++)
        for (int x = 0; x < k_width; x++) {
            const uint16_t px = gpu_vram()->px[k_vram_y + y][k_vram_x + x];
            EXPECT_EQ(px & 0x8000, 0) << x << "," << y;
            int src[3];
            source_pixel(x, y, src);
            for (int c = 0; c < 3; c++) {
                const int five = (px >> (5 * c)) & 31;
                const int eight = five << 3 | five >> 2;
                const int d = eight - src[c];
                se += double(d) * d;
                worst = std::max(worst, std::abs(d));
            }
        }
    const double mse = se / (k_width * k_height * 3);
    const double psnr = 10 * std::log10(255.0 * 255.0 / mse);
    RecordProperty("psnr", std::to_string(psnr));
    EXPECT_GT(psnr, 30.0);
    EXPECT_LT(worst, 40);
    // Nothing outside the picture was touched.
    EXPECT_EQ(gpu_vram()->px[k_vram_y][k_vram_x + k_width], 0);
    EXPECT_EQ(gpu_vram()->px[k_vram_y + k_height][k_vram_x], 0);
}

// Each boot starts with a fresh decoder: a decode command left half fed by an earlier run (or
// an earlier test) is gone, and the decode count starts again.
TEST_F(GuestRunTest, BootResetsTheDecoder)
{
    run("", 1000);
    mdec_write_register(0x1F801820, 0x30000010);  // decode, 16 words expected
    mdec_write_register(0x1F801820, 0);
    MdecSnapshot before{};
    mdec_get_state(&before);
    ASSERT_EQ(before.busy, 1u);
    ASSERT_EQ(mdec_decode_count(), 0u);
    run("", 1000);
    MdecSnapshot after{};
    mdec_get_state(&after);
    EXPECT_EQ(after.busy, 0u);
    EXPECT_EQ(after.input_count, 0u);
    EXPECT_EQ(after.output_depth, 3u);
}

}  // namespace
