// Widescreen culling end to end: a guest program of our own culls a row of objects with its
// own screen-edge tests and draws the kept ones where the GTE projects them. With widescreen
// on (16:9 projection) the squashed projection leaves room beside the 4:3 picture's content,
// and the engine's cull sites keep the objects that now fit; without the sites, or with
// widescreen off, the program's own tests drop them.
#include <gtest/gtest.h>

#include <vector>

#include "geometry/widescreen.h"
#include "gpu/gpu.h"
#include "guest_machine.h"
#include "tests/guest/guest.h"

namespace {

// Guest address of the first instruction word `word` in the program image.
uint32_t find_word(const std::vector<uint8_t>& exe, uint32_t word) {
    uint32_t load = uint32_t(exe[0x18]) | uint32_t(exe[0x19]) << 8 | uint32_t(exe[0x1A]) << 16 |
                    uint32_t(exe[0x1B]) << 24;
    for (size_t o = 0x800; o + 4 <= exe.size(); o += 4) {
        uint32_t w = uint32_t(exe[o]) | uint32_t(exe[o + 1]) << 8 | uint32_t(exe[o + 2]) << 16 |
                     uint32_t(exe[o + 3]) << 24;
        if (w == word) return load + uint32_t(o - 0x800);
    }
    return 0;
}

struct Outcome {
    uint32_t kept, mask;
    int32_t x[5];  // GTE screen x of each kept object
};

class WsCulling : public ::testing::Test {
protected:
    std::vector<uint8_t> exe = guest_read_file(guest_image_path("ws3d.exe"));
    uint32_t right = find_word(exe, 0x2B0F0140);  // slti $t7, $t8, 320
    uint32_t left = right - 8;                    // bltz $t8 (its delay slot between)

    void TearDown() override {
        ws_reset_all();
        ws_set_aspect_squash(4, 3);
        guest_machine_shutdown();
    }
    Outcome run(bool widescreen, bool sites) {
        Outcome out{};
        std::string error;
        EXPECT_TRUE(guest_machine_boot(guest_image_path("testbios.rom"), exe, &error)) << error;
        ws_reset_all();
        if (widescreen) {
            ws_set_full_2d(true);  // the program's frames are gameplay
            ws_configure(16, 9, 0, 0, k_ws_projection);
            ws_set_aspect_squash(16, 9);
        } else {
            ws_set_aspect_squash(4, 3);
        }
        if (sites) {
            ws_set_branch_sites(&left, 1, nullptr, 0, nullptr, 0);
            ws_set_bias_sites(nullptr, 0, &right, 1, nullptr, 0);
        }
        ws_install_interp_rules();
        const GuestRunStats st = guest_machine_run(50000000);
        EXPECT_TRUE(st.finished) << st.error << "\n" << guest_tty_text();
        EXPECT_EQ(guest_read32(GUEST_RESULT_ADDR(0)), uint32_t(GUEST_RESULT_MAGIC));
        out.kept = guest_read32(GUEST_RESULT_ADDR(1));
        out.mask = guest_read32(GUEST_RESULT_ADDR(2));
        for (int i = 0; i < 5; i++) out.x[i] = int16_t(guest_read32(GUEST_RESULT_ADDR(3 + i)) & 0xFFFF);
        return out;
    }
    static bool lit(int x, int y) { return (gpu_vram()->px[y][x] & 0x7FFF) == 0x7FFF; }
};

TEST_F(WsCulling, SitesFoundInTheImage) {
    ASSERT_NE(right, 0u);
    uint32_t w = 0;
    size_t o = left - (uint32_t(exe[0x18]) | uint32_t(exe[0x19]) << 8 | uint32_t(exe[0x1A]) << 16 |
                       uint32_t(exe[0x1B]) << 24) + 0x800;
    for (int i = 0; i < 4; i++) w |= uint32_t(exe[o + i]) << (8 * i);
    EXPECT_EQ(w & 0xFFFF0000u, 0x07000000u) << "bltz $t8";
}

TEST_F(WsCulling, WidescreenOffDropsObjectsBeyondTheEdges) {
    Outcome o = run(false, true);
    EXPECT_EQ(o.kept, 3u);
    EXPECT_EQ(o.mask, 0x0Eu);
    EXPECT_NEAR(o.x[1], 60, 1);
    EXPECT_NEAR(o.x[3], 260, 1);
    EXPECT_TRUE(lit(60, 120));
    EXPECT_TRUE(lit(160, 120));
    EXPECT_FALSE(lit(25, 120));
    EXPECT_FALSE(lit(295, 120));
}

TEST_F(WsCulling, WidescreenKeepsTheObjectsTheWideFrameShows) {
    Outcome o = run(true, true);
    EXPECT_EQ(o.kept, 5u);
    EXPECT_EQ(o.mask, 0x1Fu);
    // The squashed projection: 160 + (x * 200 / 600) * 3 / 4.
    EXPECT_NEAR(o.x[0], 25, 1);
    EXPECT_NEAR(o.x[1], 85, 1);
    EXPECT_NEAR(o.x[3], 235, 1);
    EXPECT_NEAR(o.x[4], 295, 1);
    EXPECT_TRUE(lit(o.x[0], 120));
    EXPECT_TRUE(lit(o.x[4], 120));
    EXPECT_TRUE(lit(160, 120));
}

TEST_F(WsCulling, WithoutTheSitesTheGameStillCullsAt43) {
    Outcome o = run(true, false);
    EXPECT_EQ(o.kept, 3u);
    EXPECT_EQ(o.mask, 0x0Eu);
    EXPECT_FALSE(lit(25, 120));
}

}  // namespace
