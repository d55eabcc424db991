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
#include "core/irq_delivery.h"
#include "core/load_timing.h"
#include "core/poll_jump.h"
#include "core/timing.h"
#include "e2e_machine.h"
#include "e2e_trees.h"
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
    std::vector<Delivery> deliveries;
    PollJumpStats jump = {};
};

class PollJumpTest : public ::testing::TestWithParam<Mode> {
protected:
    void TearDown() override
    {
        timing_poll_jump_set(true);
        timing_idle_skip_force_off();
        icache_set_enabled(false);
        timing_clock_reset();
        e2e_shutdown();
        cpu_load_switches_reset();
    }

    JumpRun run(bool jump)
    {
        const Mode& m = GetParam();
        ScopedEnv delay("PSX_LOAD_DELAY", m.load_delay ? nullptr : "0");
        JumpRun out;
        const E2eProgram program = {"timers.exe", &e2etim_tree, &e2etim_bios_module};
        std::string error;
        if (!e2e_boot(program, guest_read_file(guest_image_path(program.exe)), &error)) {
            ADD_FAILURE() << error;
            return out;
        }
        timing_set_clock_multiplier(m.multiplier);
        icache_init();  // empty tags: the boot does not reset the cache model
        icache_set_enabled(m.icache);
        timing_idle_skip_set(m.idle_skip);
        timing_poll_jump_set(jump);
        PollJumpStats before;
        timing_poll_jump_stats(&before);
        const uint64_t first = irq_context_total();
        out.stats = e2e_run(k_cycle_budget);
        timing_poll_jump_stats(&out.jump);
        out.jump.jumps -= before.jumps;
        out.jump.iterations -= before.iterations;
        out.jump.cycles -= before.cycles;
        out.outcome = e2e_outcome();
        std::memcpy(out.gpr, guest_machine_context()->gpr, sizeof out.gpr);
        out.ram.assign(bus_ram_base(), bus_ram_base() + 0x200000);
        for (uint64_t s = first; s < irq_context_total(); s++) {
            const IrqContextRecord* r = irq_context_at(s);
            if (!r) continue;
            out.deliveries.push_back({r->cycle_entry, r->cycle_exit, r->istat, r->hint_pc, r->epc, r->exit_pc});
        }
        e2e_shutdown();
        return out;
    }
};

TEST_P(PollJumpTest, WaitEventLoopJumpIsExact)
{
    const JumpRun stepped = run(false);
    const JumpRun jumped = run(true);
    ASSERT_TRUE(stepped.stats.finished);
    ASSERT_TRUE(jumped.stats.finished);
    EXPECT_EQ(stepped.jump.jumps, 0u);
    if (GetParam().multiplier == 1 && !GetParam().idle_skip) {
        // Three waits for VBLANK, most of each passed over.
        EXPECT_GT(jumped.jump.jumps, 3u);
        EXPECT_GT(jumped.jump.cycles, 3u * 100000u);
    } else if (GetParam().multiplier == 1) {
        EXPECT_GT(jumped.jump.jumps, 0u);  // between the idle skip's own checks
    }
    EXPECT_EQ(jumped.stats.cycles, stepped.stats.cycles);
    EXPECT_EQ(jumped.stats.interpreted, stepped.stats.interpreted);
    EXPECT_EQ(jumped.outcome.tty, stepped.outcome.tty);
    EXPECT_EQ(jumped.outcome.results, stepped.outcome.results);
    EXPECT_EQ(jumped.outcome.kernel_state, stepped.outcome.kernel_state);
    for (int r = 0; r < 32; r++) EXPECT_EQ(jumped.gpr[r], stepped.gpr[r]) << "r" << r;
    EXPECT_TRUE(jumped.ram == stepped.ram) << "guest RAM differs";
    ASSERT_EQ(jumped.deliveries.size(), stepped.deliveries.size());
    EXPECT_GE(stepped.deliveries.size(), 3u);
    for (size_t i = 0; i < stepped.deliveries.size(); i++)
        EXPECT_TRUE(jumped.deliveries[i] == stepped.deliveries[i])
            << "delivery " << i << ": cycle " << jumped.deliveries[i].entry << " vs " << stepped.deliveries[i].entry;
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

INSTANTIATE_TEST_SUITE_P(Modes, PollJumpTest, ::testing::ValuesIn(k_modes),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace
