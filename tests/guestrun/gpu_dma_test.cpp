// Guest programs that drive DMA and draw through GP0, checked in the GPU's VRAM.
#include "guest_fixture.h"

#include "gpu/gpu.h"

namespace {

uint16_t vram(int x, int y) { return gpu_vram()->px[y][x]; }
constexpr uint16_t rgb15(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }

TEST_F(GuestRunTest, DmaChannelsClearTablesUploadAndInterrupt)
{
    const GuestRunStats st = run("dma.exe");
    expect_completed(st);
    EXPECT_EQ(guest_result(3), 1u);             // OTC ended
    EXPECT_EQ(guest_result(1), 0x00FFFFFFu);    // entry 0 ends the list
    EXPECT_EQ(guest_result(2), 15u);            // every other entry links to the one before
    EXPECT_EQ(guest_result(4), 1u);             // block upload ended
    EXPECT_EQ(guest_result(5), 0u);             // GPUREAD gave back what DMA sent
    EXPECT_EQ(guest_result(6), 0x04010400u);
    EXPECT_EQ(guest_result(7), 1u);             // linked list ended
    EXPECT_EQ(guest_result(8), 1u);             // one DMA interrupt, taken by the kernel
    EXPECT_EQ(guest_result(9), 0u);             // ... which acknowledged the DICR flag
    EXPECT_EQ(guest_result(10) & 0x01000000u, 0u);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(vram(512 + i % 8, 256 + i / 8), 0x0400 + i) << i;
    // The linked list's fill: 16 x 8 green at (16, 300), nothing around it.
    EXPECT_EQ(vram(16, 300), rgb15(0, 31, 0));
    EXPECT_EQ(vram(31, 307), rgb15(0, 31, 0));
    EXPECT_EQ(vram(32, 300), 0);
    EXPECT_EQ(vram(16, 308), 0);
    EXPECT_NE(guest_tty_text().find("dma: otc links 15, upload mismatches 0, dma irqs 1\n"), std::string::npos)
        << guest_tty_text();
}

TEST_F(GuestRunTest, SceneDrawnByIoWritesAndByDmaIsTheSame)
{
    const GuestRunStats st = run("gpu.exe");
    expect_completed(st);
    EXPECT_EQ(guest_result(3), 1u);
    EXPECT_EQ(guest_result(2), 8u);
    EXPECT_EQ(guest_result(1), 4u + 3u + 128u + 6u + 32u);
    const uint16_t background = rgb15(0, 0, 8);
    // Both copies pixel for pixel.
    int differences = 0, drawn = 0;
    for (int y = 0; y < 96; ++y) {
        for (int x = 0; x < 128; ++x) {
            differences += vram(x, y) != vram(x, y + 128);
            drawn += vram(x, y) != background;
        }
    }
    EXPECT_EQ(differences, 0);
    EXPECT_GT(drawn, 3000);
    const struct {
        const char* what;
        int x, y;
        uint16_t value;
    } pixels[] = {
        {"background", 127, 95, background},
        {"flat triangle", 20, 20, rgb15(31, 0, 0)},
        {"outside the flat triangle", 55, 55, background},
        {"flat quad", 20, 80, rgb15(24, 24, 24)},
        {"sprite texel (3, 5)", 83, 69, rgb15(6, 10, 10)},
        {"sprite texel (15, 15)", 95, 79, rgb15(30, 30, 10)},
        {"raw-textured quad texel (0, 0)", 100, 64, rgb15(0, 0, 10)},
        {"line start", 50, 70, rgb15(31, 31, 0)},
    };
    for (const auto& p : pixels) {
        EXPECT_EQ(vram(p.x, p.y), p.value) << p.what;
        EXPECT_EQ(vram(p.x, p.y + 128), p.value) << p.what << " (DMA copy)";
    }
    // The shaded triangle starts red at its first vertex and turns green toward the second.
    EXPECT_EQ(vram(70, 10) & 0x1F, 31);
    EXPECT_GT((vram(115, 11) >> 5) & 0x1F, 20);
    // The program read both copies back through GPUREAD.
    EXPECT_EQ(guest_result(4), rgb15(31, 0, 0));
    EXPECT_EQ(guest_result(5), rgb15(31, 0, 0));
    EXPECT_NE(guest_tty_text().find("gpu: 173 words by I/O, 8 packets by DMA, pixel 001f 001f\n"), std::string::npos)
        << guest_tty_text();
}

}  // namespace
