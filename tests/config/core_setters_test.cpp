// Values that game.toml gives the guest machine core: what the loader stores is what the core's
// setters take (draw-distance clamps, the vsync-wait shortcut, the clock multiplier).
#include "config/game_config.h"

#include "core/clock.h"
#include "core_setter_bridge.h"
#include "game_config_test_util.h"

#include <gtest/gtest.h>

namespace {

// Loads one game.toml text, hands the resulting values to the core's setters and asks the core
// what it now holds. The tests share these tables but load them into a project of their own. The
// core keeps its state in globals, so the clamp and clock tests put it back at the end. The clamps
// are listed with the higher address first and one of them in KSEG1, so the lookups depend neither
// on file order nor on the segment written.
const char* const kCoreTables =
    "[load_accel.vsync_query]\n"
    "func = \"0x80010400\"\ncounter_addr = \"0x800F1000\"\ngpustat_ptr_addr = \"0x800F1004\"\n"
    "timer1_ptr_addr = \"0x800F1008\"\ntimer1_cache_addr = \"0x800F100C\"\n"
    "event_horizon_sites = [\"0x80010410\", \"0x80010414\"]\n"
    "event_horizon_extra_sites = [\"0x80010420\"]\nevent_horizon_any = true\n"
    "[timing]\nguest_cycle_scale = 3\nguest_cycle_scale_gated = false\n"
    "guest_cycle_scale_gate = [{addr = 0x80001000, size = 2, mask = 0xFFFF, value = 0x1234}]\n"
    "[[draw_distance.clamp]]\naddress = \"0x80010504\"\nexpected = \"0x00621821\"\nreg = 3\nmax = -1\n"
    "[[draw_distance.clamp]]\naddress = \"0xA0010500\"\nexpected = \"0x24420010\"\nreg = 2\nmax = 4096\n";

}  // namespace

TEST(CoreSetters, DrawDistanceClampsReachTheInterpretersTable)
{
    GameProject p;
    const GameConfig cfg = p.load(std::string(kGameBase) + kRecompilerBase + kCoreTables);
    std::vector<BridgeClamp> sites;
    // The braces fill BridgeClamp by position, so the order must match its declaration.
    for (const DrawDistanceClamp& c : cfg.clamp) sites.push_back({c.address, c.expected, c.reg, c.max});
    EXPECT_EQ(bridge_set_clamp_sites(sites), 2u);
    std::int32_t reg = 0;
    std::int32_t max = 0;
    // Found at any segment alias of the site, with the instruction word the loader checked.
    ASSERT_TRUE(bridge_clamp_lookup(0x80010500, 0x24420010, &reg, &max));
    EXPECT_EQ(std::make_pair(reg, max), std::make_pair(2, 4096));
    // This site was written as 0x80010504 and is found by its KUSEG alias. The maximum -1 must
    // come back signed.
    ASSERT_TRUE(bridge_clamp_lookup(0x00010504, 0x00621821, &reg, &max));
    EXPECT_EQ(std::make_pair(reg, max), std::make_pair(3, -1));
    // The address is right but the word belongs to the other site, so there is no match: both must
    // agree.
    EXPECT_FALSE(bridge_clamp_lookup(0x80010504, 0x24420010, &reg, &max));
    bridge_clear_clamp_sites();
}

TEST(CoreSetters, VsyncQueryTakesTheLoadedAddresses)
{
    GameProject p;
    const GameConfig cfg = p.load(std::string(kGameBase) + kRecompilerBase + kCoreTables);
    const std::string stats = bridge_configure_vsync_query(
        cfg.func, cfg.counter_addr, cfg.gpustat_ptr_addr, cfg.timer1_ptr_addr, cfg.timer1_cache_addr,
        cfg.event_horizon_sites, cfg.event_horizon_extra_sites, cfg.event_horizon_any);
    // One string holds all three switches, so their order in the statistics is checked as well.
    EXPECT_NE(stats.find("\"horizon_enabled\":1,\"extra_horizon_enabled\":1,\"horizon_any\":1"), std::string::npos)
        << stats;
    // The opening quote keeps this from matching inside "extra_horizon_sites", and the comma keeps
    // 2 from matching 20 or more.
    EXPECT_NE(stats.find("\"horizon_sites\":2,"), std::string::npos) << stats;
    EXPECT_NE(stats.find("\"extra_horizon_sites\":1,"), std::string::npos) << stats;
}

TEST(CoreSetters, ClockMultiplierAndGuardFromTiming)
{
    GameProject p;
    const RuntimeOptions o = p.load(std::string(kGameBase) + kRecompilerBase + kCoreTables).runtime_options;
    // The clock state is global, so the test starts from a reset and ends with one.
    timing_clock_reset();
    timing_set_clock_multiplier(std::uint32_t(o.guest_cycle_scale));
    timing_enable_multiplier_gate(o.guest_cycle_scale_gated);
    // With the gate flag false and no guard added yet, the multiplier applies at once.
    EXPECT_EQ(timing_effective_multiplier(), 3u);
    ASSERT_EQ(o.guest_cycle_scale_gate.size(), 1u);
    const CycleScaleGatePredicate& g = o.guest_cycle_scale_gate[0];
    ASSERT_TRUE(timing_add_multiplier_guard(g.addr, g.size, g.mask, g.value));
    // Until the guard holds, the guest runs unscaled; once guest RAM matches, at the multiplier.
    EXPECT_EQ(timing_effective_multiplier(), 1u);
    // The guard was configured at 0x80001000, but the reader is asked for the physical address
    // 0x1000. It answers 0 for anything else, so a wrong address or size would leave the
    // multiplier at 1.
    timing_set_guard_reader([](std::uint32_t address, std::uint32_t size) -> std::uint32_t {
        return address == 0x1000 && size == 2 ? 0x1234u : 0u;
    });
    timing_check_multiplier_guards();
    EXPECT_EQ(timing_effective_multiplier(), 3u);
    timing_set_guard_reader(nullptr);
    timing_clock_reset();
}
