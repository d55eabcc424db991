// The clock jump over read-only polling loops (core/poll_jump.h) is exact: the timers program
// waits for VBLANK events in the test BIOS's WaitEvent loop (a RAM flag that only the
// interrupt handler sets), translated. JumpRun once with the jump and once iteration by
// iteration, in each timing mode, the two runs must end at the same guest cycle with the
// same registers, the same guest RAM and TTY, and the same interrupt deliveries at the same
// cycles and PCs; with the clock at 1x the jump must really have passed over iterations.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/dma.h"
#include "core/irq_delivery.h"
#include "core/load_timing.h"
#include "core/poll_jump.h"
#include "core/timing.h"
#include "e2e_machine.h"
#include "e2e_trees.h"
#include "gpu/gpu.h"
#include "tests/support/temp_env.h"

namespace {

constexpr uint64_t k_cycle_budget = 200000000;

struct Mode {
    const char* name;
    bool icache;
    bool load_delay;
    uint32_t multiplier;
    bool idle_skip;  // the setting-driven idle skip on as well
};

struct Delivery {
    uint64_t entry, exit;
    uint32_t istat, hint_pc, epc, exit_pc;
    bool operator==(const Delivery& o) const
    {
        return entry == o.entry && exit == o.exit && istat == o.istat && hint_pc == o.hint_pc && epc == o.epc &&
               exit_pc == o.exit_pc;
    }
};

struct JumpRun {
    E2eRunStats stats;
    E2eOutcome outcome;
    uint32_t gpr[32] = {};
    std::vector<uint8_t> ram;
    std::vector<uint16_t> vram;
    std::vector<Delivery> deliveries;
    PollJumpStats jump = {};
    uint64_t batched = 0;  // batched list walk events
};

enum class Shortcut { poll_jump, walk_batch };

// One program run in the mode with the shortcut on or off.
JumpRun run_program(const E2eProgram& program, const Mode& m, Shortcut which, bool on)
{
    ScopedEnv delay("PSX_LOAD_DELAY", m.load_delay ? nullptr : "0");
    JumpRun out;
    std::string error;
    if (!e2e_boot(program, guest_read_file(guest_image_path(program.exe)), &error)) {
        ADD_FAILURE() << error;
        return out;
    }
    timing_set_clock_multiplier(m.multiplier);
    icache_init();  // empty tags: the boot does not reset the cache model
    icache_set_enabled(m.icache);
    timing_idle_skip_set(m.idle_skip);
    timing_poll_jump_set(which == Shortcut::poll_jump ? on : true);
    dma_walk_batch_set(which == Shortcut::walk_batch ? on : true);
    PollJumpStats before;
    timing_poll_jump_stats(&before);
    const uint64_t batched_before = dma_walk_batched_events();
    const uint64_t first = irq_context_total();
    out.stats = e2e_run(k_cycle_budget);
    timing_poll_jump_stats(&out.jump);
    out.jump.jumps -= before.jumps;
    out.jump.iterations -= before.iterations;
    out.jump.cycles -= before.cycles;
    out.batched = dma_walk_batched_events() - batched_before;
    out.outcome = e2e_outcome();
    std::memcpy(out.gpr, guest_machine_context()->gpr, sizeof out.gpr);
    out.ram.assign(bus_ram_base(), bus_ram_base() + 0x200000);
    const uint16_t* vram = &gpu_vram()->px[0][0];
    out.vram.assign(vram, vram + 1024 * 512);
    for (uint64_t s = first; s < irq_context_total(); s++) {
        const IrqContextRecord* r = irq_context_at(s);
        if (!r) continue;
        out.deliveries.push_back({r->cycle_entry, r->cycle_exit, r->istat, r->hint_pc, r->epc, r->exit_pc});
    }
    e2e_shutdown();
    return out;
}

// Everything the two runs leave is the same.
void expect_same(const JumpRun& with, const JumpRun& without)
{
    ASSERT_TRUE(without.stats.finished);
    ASSERT_TRUE(with.stats.finished);
    EXPECT_EQ(with.stats.cycles, without.stats.cycles);
    EXPECT_EQ(with.stats.interpreted, without.stats.interpreted);
    EXPECT_EQ(with.outcome.tty, without.outcome.tty);
    EXPECT_EQ(with.outcome.results, without.outcome.results);
    EXPECT_EQ(with.outcome.kernel_state, without.outcome.kernel_state);
    for (int r = 0; r < 32; r++) EXPECT_EQ(with.gpr[r], without.gpr[r]) << "r" << r;
    EXPECT_TRUE(with.ram == without.ram) << "guest RAM differs";
    EXPECT_TRUE(with.vram == without.vram) << "VRAM differs";
    ASSERT_EQ(with.deliveries.size(), without.deliveries.size());
    for (size_t i = 0; i < without.deliveries.size(); i++)
        EXPECT_TRUE(with.deliveries[i] == without.deliveries[i])
            << "delivery " << i << ": cycle " << with.deliveries[i].entry << " vs " << without.deliveries[i].entry;
}

class ShortcutTest : public ::testing::TestWithParam<Mode> {
protected:
    void TearDown() override
    {
        timing_poll_jump_set(true);
        dma_walk_batch_set(true);
        timing_idle_skip_force_off();
        icache_set_enabled(false);
        timing_clock_reset();
        e2e_shutdown();
        cpu_load_switches_reset();
    }
};

TEST_P(ShortcutTest, WaitEventLoopJumpIsExact)
{
    const E2eProgram program = {"timers.exe", &e2etim_tree, &e2etim_bios_module};
    const JumpRun stepped = run_program(program, GetParam(), Shortcut::poll_jump, false);
    const JumpRun jumped = run_program(program, GetParam(), Shortcut::poll_jump, true);
    EXPECT_EQ(stepped.jump.jumps, 0u);
    EXPECT_GE(stepped.deliveries.size(), 3u);
    if (GetParam().multiplier == 1 && !GetParam().idle_skip) {
        // Three waits for VBLANK, most of each passed over.
        EXPECT_GT(jumped.jump.jumps, 3u);
        EXPECT_GT(jumped.jump.cycles, 3u * 100000u);
    } else if (GetParam().multiplier == 1) {
        EXPECT_GT(jumped.jump.jumps, 0u);  // between the idle skip's own checks
    }
    expect_same(jumped, stepped);
}

TEST_P(ShortcutTest, BatchedListWalkIsExact)
{
    const E2eProgram programs[] = {{"gpu.exe", &e2egpu_tree, &e2egpu_bios_module},
                                   {"dma.exe", &e2edma_tree, &e2edma_bios_module}};
    for (const E2eProgram& program : programs) {
        SCOPED_TRACE(program.exe);
        const JumpRun stepped = run_program(program, GetParam(), Shortcut::walk_batch, false);
        const JumpRun batched = run_program(program, GetParam(), Shortcut::walk_batch, true);
        EXPECT_EQ(stepped.batched, 0u);
        EXPECT_GT(batched.batched, 0u);
        expect_same(batched, stepped);
    }
}

const Mode k_modes[] = {
    {"plain", false, true, 1, false},
    {"load_delay_off", false, false, 1, false},
    {"icache_on", true, true, 1, false},
    {"multiplier_2", false, true, 2, false},
    {"icache_multiplier_2_no_delay", true, false, 2, false},
    {"idle_skip", false, true, 1, true},
    {"idle_skip_icache_on", true, true, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Modes, ShortcutTest, ::testing::ValuesIn(k_modes),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace
