// A page run takes its plain instructions on the lean path (decoded words kept by address,
// the issue model, the batch and the instruction count in registers) and follows transfers
// within its page: it must leave exactly the machine that single full steps leave, see every
// change of the code it has decoded (stores into the running page, DMA and host writes), and
// still report to the precision-geometry engine.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/code_integrity.h"
#include "core/exec_bitmaps.h"
#include "core/gen_cycles.h"
#include "geometry/pgxp.h"
#include "geometry/gte.h"
#include "interp_fixture.h"

namespace interp_test {
namespace {

enum : uint32_t { a0 = 4, t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13, ra = 31 };
constexpr uint32_t k_code = 0x80030000;
constexpr uint32_t k_data = 0x80040000;

// Everything a run changes that the comparison looks at.
struct Machine {
    uint32_t gpr[32];
    uint8_t read_absorb[33];
    uint8_t absorb_which, last_load_reg, pending_load_reg;
    uint32_t pending_credit, pc_field;
    uint64_t now, counter, instructions;
    uint32_t batch, batch_limit;
    uint32_t data[16];
    uint32_t code_bits[32];  // executed-word bits of the code page
};

// One starting state of the issue model and the cycle batch.
struct StartCase {
    const char* name;
    uint32_t batch, batch_limit;
    uint64_t ahead;  // cycles from the counter to the deadline
    uint8_t absorb_which, selected_credit, pending_load_reg;
    uint32_t pending_credit;
    bool icache;
};

const StartCase k_starts[] = {
    {"closed batch, deadline far", 0, 0, 100000, 0, 0, k_no_load_reg, 0, false},
    {"open batch with room", 3, 64, 100000, 0, 0, k_no_load_reg, 0, false},
    {"open batch near its limit", 3, 9, 100000, 0, 0, k_no_load_reg, 0, false},
    {"closed batch, deadline 20 cycles ahead", 0, 0, 20, 0, 0, k_no_load_reg, 0, false},
    {"selected credit absorbs", 3, 64, 100000, t1, 3, k_no_load_reg, 0, false},
    {"the first step touches the selected register", 3, 64, 100000, t0, 3, k_no_load_reg, 0, false},
    {"the sink selected", 3, 64, 100000, 32, 2, k_no_load_reg, 4, false},
    {"a load in flight", 3, 64, 100000, 0, 0, t4, 5, false},
    {"instruction cache on", 3, 64, 100000, 0, 0, k_no_load_reg, 0, true},
};

// Programs of plain instructions at k_code (a0 = k_data), each ending in a jump out of the page.
struct ProgramCase {
    const char* name;
    std::vector<uint32_t> words;
};

const ProgramCase k_programs[] = {
    {"ALU operations",
     {I(9, 0, t0, 7), R(33, t0, t0, t1), R(35, t1, t0, t2), R(0, 0, t2, t3, 3), R(2, 0, t3, t4, 1),
      R(3, 0, t1, t5, 2), R(36, t1, t3, t2), R(37, t2, t0, t2), R(38, t2, t1, t3), R(39, t3, t0, t4),
      R(42, t4, t0, t5), R(43, t0, t4, t5), I(10, t5, t1, 0xFFFF), I(11, t1, t2, 3), I(12, t3, t3, 0xF0F),
      I(13, t3, t4, 0x1234), I(14, t4, t4, 0xFFFF), I(15, 0, t5, 0x8001), R(4, t0, t5, t1), R(6, t0, t5, t2),
      R(7, t0, t5, t3), J(2, 0x80050000), I(9, t3, t3, 1)}},
    {"loads and stores",
     {I(35, a0, t0, 0), I(33, a0, t1, 4), I(37, a0, t2, 6), I(9, t0, t0, 1), I(43, a0, t0, 8), I(41, a0, t1, 12),
      I(40, a0, t2, 13), I(35, a0, t3, 8), R(33, t3, t0, t3), I(35, a0, t3, 12), I(34, a0, t4, 9),
      I(38, a0, t4, 18), R(33, t4, t3, t5), I(38, a0, t1, 23), I(34, a0, t1, 20), J(2, 0x80050000),
      I(43, a0, t3, 16)}},
    {"unaligned stores",
     {I(15, 0, t0, 0x1122), I(13, t0, t0, 0x3344), I(42, a0, t0, 0), I(42, a0, t0, 5), I(42, a0, t0, 10),
      I(42, a0, t0, 15), I(46, a0, t0, 16), I(46, a0, t0, 21), I(35, a0, t1, 4), I(46, a0, t1, 26),
      R(33, t1, t0, t2), I(46, a0, t2, 31), I(42, a0, t1, 33), I(34, a0, t3, 9), I(46, a0, t3, 38),
      J(2, 0x80050000), I(42, a0, t2, 43)}},
    {"byte loads",
     {I(32, a0, t0, 3), I(36, a0, t1, 7), R(33, t0, t1, t2), I(32, a0, t2, 1), I(35, a0, t4, 8), I(32, a0, t4, 11),
      I(36, a0, 0, 13), I(32, a0, t3, 15), I(36, a0, t3, 19), R(38, t3, t4, t5), I(40, a0, t5, 2), I(32, a0, t1, 2),
      I(9, t1, t1, 1), I(36, a0, t2, 6), I(32, a0, t2, 6), J(2, 0x80050000), I(32, a0, t0, 23)}},
    {"registers of every credit word",
     {I(9, 0, 1, 3), I(9, 1, 2, 5), R(33, 2, 3, 17), R(35, 17, 1, 18), I(13, 18, 19, 0x77), R(36, 19, 2, 25),
      R(37, 25, 26, 27), I(15, 0, 28, 0x1234), R(38, 28, 27, 30), I(9, 30, 31, 1), I(35, a0, 24, 0),
      R(33, 24, 25, 29), I(43, a0, 29, 4), R(42, 29, 22, 21), J(2, 0x80050000), R(39, 29, 30, 23)}},
    {"a loop within the page",
     {I(9, 0, t0, 5),                                // 0x00
      I(35, a0, t1, 0), R(33, t2, t1, t2),           // 0x04: the loop
      I(9, t0, t0, 0xFFFF), I(5, t0, 0, 0xFFFC),     // 0x0C: bne back to 0x04
      I(43, a0, t2, 20),                             // 0x14: its slot
      I(6, t0, 0, 2), k_nop, I(9, t5, t5, 100),      // 0x18: blez over 0x20
      I(7, t2, 0, 2), I(9, t4, t4, 1), I(9, t5, t5, 100),  // 0x24: bgtz over 0x2C
      I(4, t0, 0, 2), k_nop, I(9, t5, t5, 100),      // 0x30: beq over 0x38
      I(15, 0, t3, 0x8003), I(13, t3, t3, 0x0050),   // 0x3C: t3 = k_code + 0x50
      R(8, t3, 0, 0), I(9, t4, t4, 1), I(9, t5, t5, 100),  // 0x44: jr over 0x4C
      J(2, 0x80050000), k_nop}},                     // 0x50
};

class InterpPageRunTest : public MachineTest {
protected:
    std::vector<uint8_t> ram_before;

    void arrange(const StartCase& s, const ProgramCase& p) {
        interp_clear_executed();
        uint32_t a = k_code;
        for (uint32_t w : p.words) {
            put32(a, w);
            a += 4;
        }
        for (uint32_t i = 0; i < 16; ++i) put32(k_data + 4 * i, 0x10203 * (i + 1) + 0x80007000u * (i & 1));
        std::memset(ctx.gpr, 0, sizeof ctx.gpr);
        ctx.gpr[a0] = k_data;
        ctx.gpr[t5] = 0x41;
        ctx.pc = k_code;
        timing_init();  // the devices at cycle 0 again: both runs see the same events
        g_timing.deadline = s.ahead;
        g_timing.batch = s.batch;
        g_timing.batch_limit = s.batch_limit;
        for (int r = 0; r < 33; ++r) ctx.read_absorb[r] = uint8_t(r % 3);
        ctx.absorb_which = s.absorb_which;
        ctx.read_absorb[s.absorb_which] = s.selected_credit;
        ctx.pending_load_reg = s.pending_load_reg;
        ctx.pending_credit = s.pending_credit;
        ctx.last_load_reg = k_no_load_reg;
        icache_set_enabled(s.icache);
        if (s.icache) icache_init();
        if (s.icache) icache_set_enabled(true);
    }

    Machine capture(uint64_t instructions_before) {
        Machine m{};
        std::memcpy(m.gpr, ctx.gpr, sizeof m.gpr);
        std::memcpy(m.read_absorb, ctx.read_absorb, sizeof m.read_absorb);
        m.absorb_which = ctx.absorb_which;
        m.last_load_reg = ctx.last_load_reg;
        m.pending_load_reg = ctx.pending_load_reg;
        m.pending_credit = ctx.pending_credit;
        m.pc_field = ctx.pc;
        m.now = timing_now();
        m.counter = g_timing.counter;
        m.batch = g_timing.batch;
        m.batch_limit = g_timing.batch_limit;
        m.instructions = g_interp_instructions.load() - instructions_before;
        for (uint32_t i = 0; i < 16; ++i) m.data[i] = get32(k_data + 4 * i);
        const uint32_t w = (k_code & 0x1FFFFFFF) >> 7;
        std::memcpy(m.code_bits, interp_exec_word_bits + w, sizeof m.code_bits);
        return m;
    }

    // The reference: one full step at a time (interp_step), counted as the page run counts,
    // until the flow leaves the page.
    Machine single_steps() {
        const uint64_t first = g_interp_instructions.load();
        uint32_t pc = k_code;
        for (int i = 0; i < 10000 && ((pc ^ k_code) & 0xFFFFF000u) == 0; ++i) {
            uint32_t next = pc + 4;
            const int res = interp_step(&ctx, pc, get32(pc), &next);
            interp_count_instruction();
            pc = res ? ctx.pc : next;
        }
        return capture(first);
    }

    // The page run, with transfers within the page followed while they stay there (with again:
    // repeats decided while the lean run keeps its issue model open).
    Machine page_run(bool with_again = false) {
        const uint64_t first = g_interp_instructions.load();
        struct Follow {
            static bool in_page(CpuContext* c, void*, uint64_t, bool) { return ((c->pc ^ k_code) & 0xFFFFF000u) == 0; }
            static bool again(CpuContext* c, void* cookie, uint64_t done) {
                ++*static_cast<int*>(cookie);
                return in_page(c, nullptr, done, true);
            }
        };
        int agains = 0;
        const InterpPageFollow follow{Follow::in_page, &agains, nullptr, with_again ? Follow::again : nullptr};
        uint32_t pc = k_code, next = 0;
        uint64_t done = 0;
        bool followed = false;
        interp_run_page_follow(&ctx, &pc, &next, 0, 100000, &done, &follow, &followed);
        last_agains = agains;
        return capture(first);
    }
    int last_agains = 0;  // again calls of the last page_run
};

void expect_same(const Machine& got, const Machine& want) {
    for (int r = 0; r < 32; ++r) EXPECT_EQ(got.gpr[r], want.gpr[r]) << "r" << r;
    for (int r = 0; r < 33; ++r) EXPECT_EQ(got.read_absorb[r], want.read_absorb[r]) << "credit of slot " << r;
    EXPECT_EQ(got.absorb_which, want.absorb_which);
    EXPECT_EQ(got.last_load_reg, want.last_load_reg);
    EXPECT_EQ(got.pending_load_reg, want.pending_load_reg);
    EXPECT_EQ(got.pending_credit, want.pending_credit);
    EXPECT_EQ(got.pc_field, want.pc_field);
    EXPECT_EQ(got.now, want.now);
    EXPECT_EQ(got.counter, want.counter);
    EXPECT_EQ(got.batch, want.batch);
    EXPECT_EQ(got.batch_limit, want.batch_limit);
    EXPECT_EQ(got.instructions, want.instructions);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(got.data[i], want.data[i]) << "data word " << i;
    for (int i = 0; i < 32; ++i) EXPECT_EQ(got.code_bits[i], want.code_bits[i]) << "executed bits " << i;
}

TEST_F(InterpPageRunTest, PageRunLeavesTheMachineThatSingleFullStepsLeave) {
    int agains = 0;
    for (const ProgramCase& p : k_programs) {
        for (const StartCase& s : k_starts) {
            SCOPED_TRACE(std::string(p.name) + " / " + s.name);
            arrange(s, p);
            const Machine want = single_steps();
            arrange(s, p);
            const Machine got = page_run();
            expect_same(got, want);
            EXPECT_EQ(got.pc_field, 0x80050000u);
            SCOPED_TRACE("repeats decided by again");
            arrange(s, p);
            expect_same(page_run(true), want);
            agains += last_agains;
        }
    }
    EXPECT_GT(agains, 0);  // the loop's later turns took again
    icache_set_enabled(true);
}

TEST_F(InterpPageRunTest, FollowIsToldARepeatOnlyAfterLeanStepsAlone) {
    // A loop of three taken branches back to 0x04. Its follow calls are repeats (the caller may
    // keep what it decided) only when nothing but lean steps ran since the previous one: not
    // at the first, and never when the body or the delay slot takes a full step (MULT).
    const uint32_t mult = R(24, t1, t1, 0);
    const struct {
        const char* name;
        uint32_t body, slot;
        std::vector<bool> repeats;
    } cases[] = {
        {"lean body and slot", I(9, t1, t1, 1), k_nop, {false, true, true}},
        {"a full step in the body", mult, k_nop, {false, false, false}},
        {"a full step in the slot", I(9, t1, t1, 1), mult, {false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramCase p{"loop", {I(9, 0, t0, 3), c.body, I(9, t0, t0, 0xFFFF), I(5, t0, 0, 0xFFFD), c.slot,
                                     J(2, 0x80050000), k_nop}};
        arrange(k_starts[0], p);
        const Machine want = single_steps();
        arrange(k_starts[0], p);
        struct Follow {
            static bool in_page(CpuContext* ctx, void* cookie, uint64_t, bool repeat) {
                static_cast<std::vector<bool>*>(cookie)->push_back(repeat);
                return ((ctx->pc ^ k_code) & 0xFFFFF000u) == 0;
            }
        };
        std::vector<bool> seen;
        const InterpPageFollow follow{Follow::in_page, &seen, nullptr, nullptr};
        const uint64_t first = g_interp_instructions.load();
        uint32_t pc = k_code, next = 0;
        uint64_t done = 0;
        bool followed = false;
        interp_run_page_follow(&ctx, &pc, &next, 0, 100000, &done, &follow, &followed);
        EXPECT_EQ(seen, c.repeats);
        expect_same(capture(first), want);
    }
}

TEST_F(InterpPageRunTest, ChangedCodeIsRunAsItNowIs) {
    // The routine at k_code ran once (its words are decoded); then its second instruction
    // changes: by a CPU store from the instruction right before it (seen at the very next
    // instruction), by a noted DMA write between two runs, or by a host write that notes
    // nothing (a state load putting back RAM). The new word runs.
    const uint32_t old_word = I(9, t1, t1, 1), new_word = I(9, t1, t1, 100);
    struct {
        const char* name;
        int how;  // 0 store in the run, 1 DMA write, 2 silent host write
        uint32_t expected_t1;
    } cases[] = {
        {"store just before it", 0, 1 + 100},
        {"DMA write", 1, 1 + 100},
        {"host write without a note", 2, 1 + 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        interp_clear_executed();
        // sw t5, 8(t3) | addiu t1, t1, 1 (the changed word) | jump away
        program(k_code, {c.how == 0 ? I(43, t3, t5, 8) : k_nop, old_word, J(2, 0x80050000), k_nop});
        ctx.gpr[t3] = k_code - 4;  // the store writes k_code + 4
        ctx.gpr[t5] = new_word;
        ctx.gpr[t1] = 0;
        // First run: with the store case this already runs the new word (the store comes first).
        uint32_t pc = k_code, next = 0;
        uint64_t done = 0;
        EXPECT_EQ(interp_run_page(&ctx, &pc, &next, 0, 100, &done), 1);
        if (c.how == 0) {
            EXPECT_EQ(get32(k_code + 4), new_word);
            EXPECT_EQ(ctx.gpr[t1], 100u);
            ctx.gpr[t1] = 1;
        } else {
            EXPECT_EQ(ctx.gpr[t1], 1u);
            if (c.how == 1) bus_note_ram_write((k_code + 4) & 0x1FFFFF, 4);
            put32(k_code + 4, new_word);
        }
        pc = k_code;
        ctx.gpr[t5] = new_word;
        EXPECT_EQ(interp_run_page(&ctx, &pc, &next, 0, 100, &done), 1);
        EXPECT_EQ(ctx.gpr[t1], c.expected_t1);
        EXPECT_EQ(ctx.pc, 0x80050000u);
    }
}

TEST_F(InterpPageRunTest, ARefusedDelaySlotEndsTheRunAsTheFullStepDoes) {
    // A jump in the delay slot of a branch is refused: the branch is not counted, the run ends
    // at it with the abort pending, and the words that ran (the branch too) are marked.
    interp_clear_executed();
    interp_abort_clear();
    program(k_code, {I(9, t0, t0, 1), I(4, 0, 0, 4), J(2, 0x80050000), k_nop});
    const uint64_t first = g_interp_instructions.load();
    uint32_t pc = k_code, next = 0;
    uint64_t done = 0;
    interp_run_page(&ctx, &pc, &next, 0, 100, &done);
    InterpAbort ab;
    interp_abort_get(&ab);
    EXPECT_TRUE(ab.set);
    EXPECT_STREQ(ab.reason, "control-transfer in delay slot");
    EXPECT_EQ(ab.pc, k_code + 8);
    EXPECT_EQ(pc, k_code + 4);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(g_interp_instructions.load() - first, 1u);
    EXPECT_TRUE(interp_word_executed(0x30000));
    EXPECT_TRUE(interp_word_executed(0x30004));
    EXPECT_FALSE(interp_word_executed(0x30008));
    interp_abort_clear();
}

TEST_F(InterpPageRunTest, AStoreAfterAFullStepSeesTheCacheItIsolated) {
    // The delay slot of a branch within the page isolates the cache (MTC0, a full step); the run
    // goes on lean at the target, whose store must then take the bus's path (no RAM write), as
    // it does with single full steps. The store before the branch is a plain one.
    bus_set_sr_cell(&ctx.cop0[k_cop0_sr]);
    const ProgramCase p{"isolating slot",
                        {I(15, 0, t1, 0x0001), I(43, a0, t5, 0), I(4, 0, 0, 1), COP(0, 4, t1, 12), I(43, a0, t5, 4),
                         COP(0, 4, 0, 12), J(2, 0x80050000), k_nop}};
    arrange(k_starts[0], p);
    const uint32_t kept = get32(k_data + 4);
    const Machine want = single_steps();
    EXPECT_EQ(want.data[0], 0x41u);
    EXPECT_EQ(want.data[1], kept);
    arrange(k_starts[0], p);
    expect_same(page_run(), want);
    bus_set_sr_cell(nullptr);
}

TEST_F(InterpPageRunTest, PrecisionGeometryStillHearsInterpretedCode) {
    // With the shadow engine recording, a precise screen vertex moved from the GTE (MFC2),
    // copied (ALU), stored, loaded back and stored again by interpreted code keeps its precise
    // halves in memory: every report reached the engine.
    ASSERT_TRUE(pgxp_arm_shadow_engine(true));
    const uint32_t sxy = 0x00320064;
    gte_write_data(&ctx, 14, sxy);
    PgxpShadow sh{};
    pgxp_sxy_shadow_get(2, &sh);
    sh.value = sxy;
    sh.x16 = int32_t(100.25 * 65536);
    sh.y16 = int32_t(50.5 * 65536);
    sh.flags = 3;  // x and y precise
    pgxp_sxy_shadow_set(2, &sh);
    program(k_code, {COP(2, 0, t0, 14), k_nop, R(33, t0, 0, t1), I(43, a0, t1, 0), I(35, a0, t2, 0), k_nop,
                     I(43, a0, t2, 8), J(2, 0x80050000), k_nop});
    ctx.gpr[a0] = k_data;
    uint32_t pc = k_code, next = 0;
    uint64_t done = 0;
    EXPECT_EQ(interp_run_page(&ctx, &pc, &next, 0, 100, &done), 1);
    EXPECT_EQ(ctx.gpr[t2], sxy);
    for (uint32_t offset : {0u, 8u}) {
        SCOPED_TRACE(offset);
        const PgxpShadow* m = pgxp_shadow_word((k_data + offset) & 0x1FFFFFFF);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->value, sxy);
        EXPECT_EQ(m->x16, int32_t(100.25 * 65536));
        EXPECT_EQ(m->y16, int32_t(50.5 * 65536));
    }
    pgxp_arm_shadow_engine(false);
}

}  // namespace
}  // namespace interp_test
