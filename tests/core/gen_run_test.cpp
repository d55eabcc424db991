// Runs of steps in translated code (gen_run_open, gen_run_count, gen_run_store,
// gen_run_flush) and the loads that hold their cycles: each must leave the load model and
// guest time exactly as one gen_step per instruction, gen_load32 / gen_load16 and
// gen_add_cycles + gen_flush_cycles do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/clock.h"
#include "core/gen_cycles.h"
#include "bus_fixture.h"
#include "fake_devices.h"

namespace {

void expect_same_model(const CpuContext& want, const CpuContext& got, const char* what)
{
    for (int r = 0; r < 33; r++) EXPECT_EQ(want.read_absorb[r], got.read_absorb[r]) << what << ": credit of slot " << r;
    EXPECT_EQ(want.absorb_which, got.absorb_which) << what;
    EXPECT_EQ(want.last_load_reg, got.last_load_reg) << what;
    EXPECT_EQ(want.pending_load_reg, got.pending_load_reg) << what;
    EXPECT_EQ(want.pending_credit, got.pending_credit) << what;
}

// The start of a run: the model as a case sets it up.
struct RunCase {
    const char* name;
    uint8_t absorb_which;
    uint8_t pending_load_reg;
    uint32_t pending_credit;
    std::vector<std::pair<int, uint8_t>> credits;  // slot, credit
    std::vector<uint32_t> masks;                   // one per instruction (bit 0 = r0 may be set)
};

// What the translator passes to gen_run_count for the steps after the first.
struct SettleArgs {
    std::vector<uint32_t> masks;
    uint32_t cleared = 0;
    uint16_t first[32];
};

SettleArgs settle_args(const std::vector<uint32_t>& all)
{
    SettleArgs a;
    for (size_t i = 1; i < all.size(); i++) {
        a.masks.push_back(all[i] & ~1u);
        a.cleared |= all[i] & ~1u;
    }
    for (uint32_t r = 0; r < 32; r++) {
        size_t j = 0;
        while (j < a.masks.size() && !((a.masks[j] >> r) & 1)) j++;
        a.first[r] = uint16_t(j < a.masks.size() ? j + 1 : a.masks.size());
    }
    return a;
}

class GenRunTest : public BusTest {
protected:
    FakeDevices fake;
    TimingDeviceTable table = fake_device_table();

    void SetUp() override
    {
        BusTest::SetUp();
        g_fake = &fake;
        timing_set_device_table(&table);
        timing_clock_reset();
        restart_time();
    }
    void TearDown() override
    {
        timing_set_device_table(nullptr);
        timing_clock_reset();
        g_fake = nullptr;
    }
    // Guest time back at a known point, inside one translated function.
    void restart_time()
    {
        timing_init();
        timing_add_cycles(1);
        g_timing.batch_depth = 1;
    }
    CpuContext context_of(const RunCase& c)
    {
        CpuContext ctx;
        std::memset(&ctx, 0, sizeof ctx);
        ctx.read32 = bus_read32;
        ctx.write32 = bus_write32;
        ctx.absorb_which = c.absorb_which;
        ctx.last_load_reg = k_no_load_reg;
        ctx.pending_load_reg = c.pending_load_reg;
        ctx.pending_credit = c.pending_credit;
        for (auto [slot, credit] : c.credits) ctx.read_absorb[slot] = credit;
        return ctx;
    }
    // Cycles the reference (one gen_step each) and the run charge; both contexts compared.
    void check(const RunCase& c)
    {
        SCOPED_TRACE(c.name);
        CpuContext want = context_of(c);
        restart_time();
        const uint64_t t0 = timing_now();
        for (uint32_t m : c.masks) gen_step(&want, m);
        const uint64_t want_cycles = timing_now() - t0;

        // Counted at once, and in stretches of 1, 2 and 3 steps (the translator counts at
        // every fetch-hook point).
        for (size_t stretch : {size_t(0), size_t(1), size_t(2), size_t(3)}) {
            SCOPED_TRACE(stretch);
            CpuContext got = context_of(c);
            restart_time();
            const uint64_t t1 = timing_now();
            uint32_t w = 0, credit = 0, n = 0, all = 0;
            gen_run_open(&got, c.masks[0], &w, &credit, &n);
            for (size_t from = 1; from < c.masks.size();) {
                const size_t to = stretch == 0 ? c.masks.size() : std::min(c.masks.size(), from + stretch);
                const SettleArgs a = settle_args(std::vector<uint32_t>(c.masks.begin() + from - 1, c.masks.begin() + to));
                gen_run_count(&got, w, &credit, &n, a.masks.data(), uint32_t(a.masks.size()), a.cleared, a.first);
                all |= a.cleared;
                from = to;
            }
            gen_run_store(&got, w, credit, all, c.masks.size() > 1);
            gen_run_charge(&n);
            EXPECT_EQ(n, 0u);
            EXPECT_EQ(timing_now() - t1, want_cycles);
            expect_same_model(want, got, c.name);
        }
    }
};

TEST_F(GenRunTest, RunsChargeAndCreditLikeOneStepPerInstruction)
{
    const uint32_t r9 = 1u << 9, r4 = 1u << 4, r2 = 1u << 2, r31 = 1u << 31;
    const RunCase cases[] = {
        {"quiet model: every step charges", 0, k_no_load_reg, 5, {}, {r2 | r4, r4, r2, 0, r31}},
        {"one instruction only", 0, k_no_load_reg, 5, {}, {r2}},
        {"load in flight, its register never touched: five free steps", 0, 9, 5, {}, {r2, r4, 0, r2, r4, r2, 0, r4}},
        {"load in flight, register read at the third later step", 0, 9, 5, {}, {r2, r4, r9 | r2, r4, 0}},
        {"the first step reads the loading register: the credit survives", 0, 9, 5, {}, {r9, 0, 0, r4}},
        {"credit shorter than the run", 0, 9, 2, {}, {0, 0, 0, 0, 0, 0}},
        {"selector already set: the retired register is OR-ed in", 9, 4, 5, {{9, 3}, {13, 2}}, {0, 0, 0, 0}},
        {"credit of the selected slot without a load in flight", 7, k_no_load_reg, 5, {{7, 3}}, {r2, r2, r2, r2, r2}},
        {"selected slot touched by the first step", 7, k_no_load_reg, 5, {{7, 3}}, {1u << 7, 0, 0}},
        {"slot 0 holds a credit (a repeated load retired there)", 0, k_no_load_reg, 5, {{0, 4}}, {1, 1, 0, 0, 0, 0}},
        {"r0 in every mask clears nothing", 0, 9, 5, {{0, 0}}, {1, 1 | r9, 1}},
        {"corrupt selector 32: the sink refills every step", 32, k_no_load_reg, 2, {{32, 1}}, {0, r2, 0, 0, 0}},
        {"corrupt selector above 32 reads the sink", 40, k_no_load_reg, 3, {}, {0, 0, 0, 0}},
        {"corrupt pending register above 32 retires into the sink", 0, 45, 4, {}, {0, 0, 0}},
        {"pending credit with high bits: only the low byte counts", 0, 9, 0x103, {}, {0, 0, 0, 0, 0}},
    };
    for (const RunCase& c : cases) check(c);
}

TEST_F(GenRunTest, RandomRunsMatchTheReference)
{
    std::mt19937 rng(20261217);
    for (int i = 0; i < 400; i++) {
        RunCase c;
        c.name = "random";
        c.absorb_which = uint8_t(rng() % 8 == 0 ? rng() % 40 : rng() % 32);
        c.pending_load_reg = uint8_t(rng() % 3 == 0 ? k_no_load_reg : rng() % 32);
        c.pending_credit = rng() % 8;
        for (int k = int(rng() % 4); k > 0; k--) c.credits.push_back({int(rng() % 33), uint8_t(rng() % 7)});
        const int len = 1 + int(rng() % 24);
        for (int k = 0; k < len; k++) {
            uint32_t m = 0;
            for (int b = int(rng() % 4); b > 0; b--) m |= 1u << (rng() % 32);
            c.masks.push_back(m);
        }
        check(c);
        if (HasFailure()) {
            ADD_FAILURE() << "random case " << i;
            break;
        }
    }
}

// The open with no load in flight (its short path) against one gen_step: every selector,
// corrupt ones included, with and without a credit in the selected slot and the sink, and
// masks that touch the selected register, r0, or neither. The slot and credit the open hands
// to the run are the ones the model then holds.
TEST_F(GenRunTest, OpenWithoutALoadInFlightEqualsOneStep)
{
    const uint32_t masks[] = {0, 1, 1u << 4, (1u << 7) | (1u << 31), 0xFFFFFFFEu};
    for (uint32_t which = 0; which <= 40; which++) {
        for (uint8_t credit : {uint8_t(0), uint8_t(1), uint8_t(4)}) {
            for (uint8_t sink : {uint8_t(0), uint8_t(2)}) {
                for (uint32_t m : masks) {
                    RunCase c;
                    c.name = "open without a load in flight";
                    c.absorb_which = uint8_t(which);
                    c.pending_load_reg = k_no_load_reg;
                    c.pending_credit = 0x103;
                    c.credits = {{int(which < 32 ? which : 32), credit}, {32, sink}, {7, 3}};
                    CpuContext want = context_of(c), got = context_of(c);
                    restart_time();
                    const uint64_t t0 = timing_now();
                    gen_step(&want, m);
                    const uint64_t want_cycles = timing_now() - t0;
                    uint32_t w = 99, held = 99, n = 0;
                    gen_run_open(&got, m, &w, &held, &n);
                    EXPECT_EQ(n, want_cycles) << "selector " << which << " mask 0x" << std::hex << m;
                    EXPECT_EQ(w, which < 32 ? which : 32u) << "selector " << which;
                    EXPECT_EQ(held, got.read_absorb[w]) << "selector " << which;
                    expect_same_model(want, got, c.name);
                    if (HasFailure()) {
                        ADD_FAILURE() << "selector " << which << " credit " << int(credit) << " sink " << int(sink)
                                      << " mask 0x" << std::hex << m;
                        return;
                    }
                }
            }
        }
    }
}

// The open right after a word or halfword load (gen_run_open_load) against gen_run_open:
// the model, the slot, its credit and the held cycles, both when the model is the one that
// load left and when anything differs (the hint is then ignored).
TEST_F(GenRunTest, OpenAfterALoadEqualsThePlainOpen)
{
    std::mt19937 rng(1217);
    int known = 0;
    for (int i = 0; i < 3000; i++) {
        const uint32_t t = rng() % 32;
        RunCase c;
        c.name = "open after a load";
        const bool as_left = rng() % 4 != 0;  // most cases: the state that load leaves
        c.absorb_which = uint8_t(as_left ? 0 : (rng() % 8 == 0 ? rng() % 40 : rng() % 33));
        c.pending_load_reg = uint8_t(as_left ? t : (rng() % 3 == 0 ? k_no_load_reg : rng() % 32));
        c.pending_credit = as_left ? (rng() % 6 == 0 ? 0x105u : 5u) : rng() % 8;
        for (int k = int(rng() % 4); k > 0; k--) c.credits.push_back({int(rng() % 33), uint8_t(rng() % 7)});
        if (rng() % 2) c.credits.push_back({0, uint8_t(1 + rng() % 3)});  // slot 0 holds a credit
        if (rng() % 2) c.credits.push_back({int(t), uint8_t(rng() % 7)});
        uint32_t m = 0;
        for (int b = int(rng() % 4); b > 0; b--) m |= 1u << (rng() % 32);
        if (rng() % 4 == 0) m |= 1u << t;  // the step touches the loaded register
        if (rng() % 4 == 0) m |= 1u;
        known += c.absorb_which == 0 && c.pending_load_reg == t && uint8_t(c.pending_credit) == 5;

        CpuContext want = context_of(c), got = context_of(c);
        uint32_t w0 = 0, c0 = 0, n0 = 3, w1 = 0, c1 = 0, n1 = 3;
        gen_run_open(&want, m, &w0, &c0, &n0);
        gen_run_open_load(&got, m, t, &w1, &c1, &n1);
        EXPECT_EQ(w1, w0) << "case " << i;
        EXPECT_EQ(c1, c0) << "case " << i;
        EXPECT_EQ(n1, n0) << "case " << i;
        expect_same_model(want, got, c.name);
        if (HasFailure()) {
            ADD_FAILURE() << "case " << i << ": t " << t << " mask 0x" << std::hex << m;
            break;
        }
    }
    EXPECT_GT(known, 1000);  // the known-model path was taken often
}

// A LW through gen_load32_q, its held cycles handed over, against gen_load32.
TEST_F(GenRunTest, HeldLoadCyclesEqualTheChargedOnes)
{
    struct LoadCase {
        const char* name;
        uint8_t pending;
        uint8_t which;
        uint8_t credit_which;
        uint32_t target;
        bool halfword;
    };
    const LoadCase cases[] = {
        {"no load in flight", k_no_load_reg, 0, 0, 9, false},
        {"after a load to another register", 4, 0, 0, 9, false},
        {"second load to the same register", 9, 0, 0, 9, false},
        {"a credit absorbs the step", k_no_load_reg, 6, 2, 9, false},
        {"halfword", 4, 6, 1, 3, true},
    };
    poke32(0x100, 0x89ABCDEF);
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunCase rc{c.name, c.which, c.pending, 5, {{c.which, c.credit_which}}, {0}};
        CpuContext want = context_of(rc);
        restart_time();
        uint64_t t0 = timing_now();
        const uint32_t v_want = c.halfword ? gen_load16(&want, 0x80000102, c.target, 1u << 5)
                                           : gen_load32(&want, 0x80000100, c.target, 1u << 5);
        const uint64_t want_cycles = timing_now() - t0;

        CpuContext got = context_of(rc);
        restart_time();
        t0 = timing_now();
        uint32_t n = 0;
        const uint32_t v_got = c.halfword ? gen_load16_q(&got, 0x80000102, c.target, 1u << 5, &n)
                                          : gen_load32_q(&got, 0x80000100, c.target, 1u << 5, &n);
        EXPECT_EQ(timing_now() - t0, 0u) << "a RAM load hands nothing to the batch itself";
        gen_run_charge(&n);
        EXPECT_EQ(v_got, v_want);
        EXPECT_EQ(timing_now() - t0, want_cycles);
        EXPECT_GT(want_cycles, 0u);
        expect_same_model(want, got, c.name);
    }
}

// gen_run_flush equals gen_add_cycles (n) followed by gen_flush_cycles in every timing mode; so
// does the fast copies' gen_run_flush_plain wherever the plain modes hold (a function active,
// the plain clock, no external accumulator).
TEST_F(GenRunTest, RunFlushEqualsChargeThenFlush)
{
    struct FlushCase {
        const char* name;
        int32_t depth;
        uint32_t batch;
        uint32_t n;
        uint32_t multiplier;
        bool accumulator;
        uint32_t deadline_ahead;
        bool flushed;  // gen_run_flush took the plain step and ran no events
    };
    const FlushCase cases[] = {
        {"inside a function", 1, 7, 5, 1, false, 1000, true},
        {"nothing to flush", 1, 0, 0, 1, false, 1000, true},
        {"only the batch", 1, 9, 0, 1, false, 1000, true},
        {"deadline passed by the flush", 1, 30, 20, 1, false, 40, false},
        {"deadline reached exactly", 1, 30, 10, 1, false, 40, false},
        {"outside any function", 0, 3, 4, 1, false, 1000, false},
        {"clock multiplier 2", 1, 6, 5, 2, false, 1000, false},
        {"external accumulator attached", 1, 2, 6, 1, true, 1000, false},
        {"batch near the 32-bit limit", 1, 0xFFFFFFF0u, 0x20, 1, false, 1000, false},
    };
    for (const FlushCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool plain = c.depth > 0 && c.multiplier == 1 && !c.accumulator;
        uint64_t result[3] = {};
        uint32_t events[3] = {};
        uint64_t device[3] = {};
        for (int pass = 0; pass < (plain ? 3 : 2); pass++) {
            restart_time();
            timing_set_clock_multiplier(c.multiplier);
            uint32_t acc = 3;
            if (c.accumulator) g_timing.ext_acc = &acc;
            timing_modes_refresh();
            g_timing.batch_depth = c.depth;
            g_timing.batch = c.batch;
            g_timing.deadline = g_timing.counter + c.deadline_ahead;
            const uint64_t t0 = g_timing.counter;
            const size_t e0 = fake.slices.size();
            const uint64_t d0 = fake.clock;
            uint32_t n = c.n;
            if (pass == 0) {
                if (n != 0) gen_add_cycles(n);
                gen_flush_cycles();
            } else {
                const bool flushed = pass == 1 ? gen_run_flush(&n) : gen_run_flush_plain(&n);
                EXPECT_EQ(n, 0u);
                EXPECT_EQ(flushed, c.flushed);
                // What the event check after the branch then takes as known.
                if (flushed) {
                    EXPECT_EQ(g_timing.ext_acc, nullptr);
                }
            }
            result[pass] = g_timing.counter - t0;
            events[pass] = uint32_t(fake.slices.size() - e0);
            device[pass] = fake.clock - d0;
            EXPECT_EQ(g_timing.batch, 0u);
            g_timing.ext_acc = nullptr;
            timing_modes_refresh();
            timing_clock_reset();
        }
        for (int pass = 1; pass < (plain ? 3 : 2); pass++) {
            SCOPED_TRACE(pass == 1 ? "gen_run_flush" : "gen_run_flush_plain");
            EXPECT_EQ(result[pass], result[0]);
            EXPECT_EQ(events[pass], events[0]);
            EXPECT_EQ(device[pass], device[0]);
        }
    }
}

}  // namespace
