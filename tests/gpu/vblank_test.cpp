// VBlank handling and host callback delivery.
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/game_addresses.h"
#include "core/irq.h"

#include "fake_backend.h"
#include "gpu/gpu.h"
#include "gpu/gpu_links.h"
#include "gpu/gpu_state.h"
#include "state/state.h"
#include "tests/support/temp_env.h"

namespace {
int g_callback_runs = 0;
int g_reraise = 0;  // VBlanks the callback raises while it runs

void count_callback() {
    g_callback_runs++;
    if (g_reraise > 0) {
        g_reraise--;
        gpu_vblank();
    }
}

class VBlankTest : public GpuFakeTest {
protected:
    void SetUp() override {
        GpuFakeTest::SetUp();
        g_callback_runs = 0;
        g_reraise = 0;
        vblank_clear_pending();
        gpu_set_host_vblank_callback(count_callback);
    }
    void TearDown() override {
        gpu_set_host_vblank_callback(nullptr);
        vblank_clear_pending();
        GpuFakeTest::TearDown();
    }
};

TEST_F(VBlankTest, OutsideNetplayTheCallbackRunsOncePerVBlank) {
    gpu_vblank();
    gpu_vblank();
    EXPECT_EQ(g_callback_runs, 2);
    EXPECT_EQ(vblank_pending(), 0);
    gpu_deliver_host_vblank();
    EXPECT_EQ(g_callback_runs, 2);
}

TEST_F(VBlankTest, DuringNetplayDeliveryWaitsForTheSafePoint) {
    netplay_test_pretend_session(true, 0);
    gpu_vblank();
    gpu_vblank();
    EXPECT_EQ(g_callback_runs, 0);
    EXPECT_EQ(vblank_pending(), 1);
    gpu_deliver_host_vblank();
    EXPECT_EQ(g_callback_runs, 1);
    EXPECT_EQ(vblank_pending(), 0);
}

// The GPU asks about the session through its table: with the netplay slots empty (no netplay
// front) the callback runs at each VBlank even while a session is pretended, and an owed run
// is delivered at once.
TEST_F(VBlankTest, EmptyNetplaySlotsMeanNoSession) {
    const GpuLinks saved = gpu_links;
    netplay_test_pretend_session(true, 0x8006CD54u);
    gpu_links.netplay_active = nullptr;
    gpu_links.netplay_current_pc = nullptr;
    gpu_vblank();
    EXPECT_EQ(g_callback_runs, 1);
    EXPECT_EQ(vblank_pending(), 0);
    vblank_mark_pending();
    gpu_deliver_host_vblank();
    EXPECT_EQ(g_callback_runs, 2);
    gpu_links = saved;
    gpu_vblank();
    EXPECT_EQ(g_callback_runs, 2);
    EXPECT_EQ(vblank_pending(), 1);
}

TEST_F(VBlankTest, VBlankDuringTheCallbackRunsItAgain) {
    netplay_test_pretend_session(true, 0);
    gpu_vblank();
    g_reraise = 1;
    gpu_deliver_host_vblank();
    EXPECT_EQ(g_callback_runs, 2);
    EXPECT_EQ(vblank_pending(), 0);
}

TEST_F(VBlankTest, DeliveryRefusedAtTheTwoGuestAddresses) {
    // The two addresses the game names in game.toml, as its translated tree carries them.
    GameAddresses game = {};
    game.netplay_no_vblank[0] = 0x8006CD54u;
    game.netplay_no_vblank[1] = 0x800768C8u;
    game_addresses_install(&game);
    for (uint32_t pc : {0x8006CD54u, 0x800768C8u}) {
        netplay_test_pretend_session(true, pc);
        gpu_vblank();
        gpu_deliver_host_vblank();
        EXPECT_EQ(g_callback_runs, 0) << std::hex << pc;
    }
    netplay_test_pretend_session(true, 0x80010000u);
    gpu_deliver_host_vblank();
    EXPECT_EQ(g_callback_runs, 1);
    game_addresses_install(nullptr);
}

TEST_F(VBlankTest, NoAddressRefusesDeliveryWithoutTheGamesList) {
    game_addresses_install(nullptr);
    netplay_test_pretend_session(true, 0x8006CD54u);
    gpu_vblank();
    gpu_deliver_host_vblank();
    EXPECT_EQ(g_callback_runs, 1);
}

TEST_F(VBlankTest, ClearPendingDropsAnOwedRun) {
    netplay_test_pretend_session(true, 0);
    gpu_vblank();
    vblank_clear_pending();
    gpu_deliver_host_vblank();
    EXPECT_EQ(g_callback_runs, 0);
    vblank_mark_pending();
    EXPECT_EQ(vblank_pending(), 1);
}

TEST_F(VBlankTest, DrawOffsetStatisticsKeepTheLastFieldWithAny) {
    gpu_write_gp0(0xE5000000 | (5u << 11));
    gpu_write_gp0(0xE5000000 | (0x7FDu << 11));  // y = -3
    gpu_vblank();
    int32_t mn, mx, n;
    gpu_draw_offset_stats(&mn, &mx, &n);
    EXPECT_EQ((std::vector<int32_t>{mn, mx, n}), (std::vector<int32_t>{-3, 5, 2}));
    gpu_vblank();  // a field without E5h keeps the published values
    gpu_draw_offset_stats(&mn, &mx, &n);
    EXPECT_EQ((std::vector<int32_t>{mn, mx, n}), (std::vector<int32_t>{-3, 5, 2}));
}

// Draws the left half then the right half of a 320 x 240 display at x 0.
void draw_split_halves() {
    gpu_write_gp0(0xE3000000);
    gpu_write_gp0(0xE4000000 | 239u << 10 | 159);
    gpu_write_gp0(0xE3000000 | 160);
    gpu_write_gp0(0xE4000000 | 239u << 10 | 319);
}

TEST_F(VBlankTest, VerticalSplitAges) {
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x08000001);  // 320 wide
    bool active;
    uint8_t left, right;
    gpu_vertical_split_status(&active, &left, &right);
    EXPECT_EQ((std::vector<int>{active, left, right}), (std::vector<int>{0, 255, 255}));
    draw_split_halves();
    gpu_vblank();  // first sight of this size: ages restart at 255, then both drawn
    gpu_vertical_split_status(&active, &left, &right);
    EXPECT_EQ((std::vector<int>{active, left, right}), (std::vector<int>{1, 0, 0}));
    gpu_vblank();
    gpu_vertical_split_status(&active, &left, &right);
    EXPECT_EQ((std::vector<int>{active, left, right}), (std::vector<int>{1, 1, 1}));
    // A display size change resets both halves.
    gpu_write_gp1(0x08000002);  // 512 wide
    gpu_write_gp0(0xE3000000);
    gpu_write_gp0(0xE4000000 | 239u << 10 | 255);
    gpu_vblank();
    gpu_vertical_split_status(&active, &left, &right);
    EXPECT_EQ((std::vector<int>{active, left, right}), (std::vector<int>{0, 0, 255}));
}

TEST_F(VBlankTest, ThousandStatusReadsInOneFrameFakeAVBlankWhenSwitchedOn) {
    struct { const char* value; bool fires; } cases[] = {
        {"1", true}, {"10", true}, {"01", false}, {"", false}, {nullptr, false},
    };
    for (const auto& c : cases) {
        ScopedEnv pollhack("PSX_POLLHACK_VBLANK", c.value);
        gpu_reload_pollhack_switch();
        gpu_vblank();  // poll count back to 0
        irq_reset();
        uint64_t raised = gpu_pollhack_raise_count();
        uint32_t field = gpu_read_status() >> 31;
        for (int i = 1; i < 999; i++) gpu_read_status();
        EXPECT_EQ(gpu_pollhack_raise_count(), raised) << (c.value ? c.value : "unset");
        uint32_t s = gpu_read_status();  // the 1000th read
        EXPECT_EQ(gpu_pollhack_raise_count() - raised, c.fires ? 1u : 0u) << (c.value ? c.value : "unset");
        EXPECT_EQ((s >> 31) != field, c.fires) << (c.value ? c.value : "unset");
        EXPECT_EQ((irq_stat_value() & 1) != 0, c.fires) << (c.value ? c.value : "unset");
    }
    gpu_reload_pollhack_switch();
}

TEST_F(VBlankTest, PollCountClearedEachVBlank) {
    uint64_t raised = gpu_pollhack_raise_count();
    for (int i = 0; i < 999; i++) gpu_read_status();
    gpu_vblank();
    gpu_read_status();
    EXPECT_EQ(gpu_pollhack_raise_count(), raised);
    uint64_t h = gpu_state_hash();
    gpu_vblank();
    gpu_vblank();  // two toggles of the field bit: same registers, poll count 0 again
    EXPECT_NE(gpu_state_hash(), h);
}
}  // namespace
