// The interpreter's own copies of the translated code's timing helpers must leave exactly the
// state that the helpers leave: the word load's timing (gen_load32) and the issue step
// (gen_step) are run on the same machine state through interp_step and through the helper, and
// the read-absorb credits, the load registers and the cycle counter and batch are compared.
// Also: a page run marks the executed-code bitmaps as single steps do, and a CPU store through
// the write callbacks has the effects of the decoder's store path.
#include <gtest/gtest.h>

#include <cstring>

#include "core/code_integrity.h"
#include "core/gen_cycles.h"
#include "interp_fixture.h"

namespace interp_test {
namespace {

// The timing state a load or an issue step changes.
struct TimingSnapshot {
    uint8_t read_absorb[33];
    uint8_t absorb_which, last_load_reg, pending_load_reg;
    uint32_t pending_credit;
    TimingCore core;
};

TimingSnapshot snapshot(const CpuContext& c) {
    TimingSnapshot s{};
    std::memcpy(s.read_absorb, c.read_absorb, sizeof s.read_absorb);
    s.absorb_which = c.absorb_which;
    s.last_load_reg = c.last_load_reg;
    s.pending_load_reg = c.pending_load_reg;
    s.pending_credit = c.pending_credit;
    s.core = g_timing;
    return s;
}

void expect_same(const TimingSnapshot& got, const TimingSnapshot& want, const char* what) {
    SCOPED_TRACE(what);
    for (int r = 0; r < 33; ++r) EXPECT_EQ(got.read_absorb[r], want.read_absorb[r]) << "credit of slot " << r;
    EXPECT_EQ(got.absorb_which, want.absorb_which);
    EXPECT_EQ(got.last_load_reg, want.last_load_reg);
    EXPECT_EQ(got.pending_load_reg, want.pending_load_reg);
    EXPECT_EQ(got.pending_credit, want.pending_credit);
    EXPECT_EQ(got.core.counter, want.core.counter);
    EXPECT_EQ(got.core.batch, want.core.batch);
    EXPECT_EQ(got.core.batch_limit, want.core.batch_limit);
    EXPECT_EQ(got.core.scale_fraction, want.core.scale_fraction);
}

// One starting state of the load-delay fields and of the cycle batch.
struct TimingCase {
    const char* name;
    uint32_t batch, batch_limit;
    uint8_t absorb_which, selected_credit;
    uint8_t pending_load_reg;
    uint32_t pending_credit;
    uint32_t multiplier;   // clock multiplier (1 = plain clock)
    bool ext_acc;          // an external accumulator takes the cycles
    bool in_catch_up;
};

const TimingCase k_cases[] = {
    {"closed batch", 0, 0, 0, 0, k_no_load_reg, 0, 1, false, false},
    {"open batch, load fits", 3, 64, 0, 0, k_no_load_reg, 0, 1, false, false},
    {"open batch, sum one below the limit", 3, 12, 0, 0, k_no_load_reg, 0, 1, false, false},
    {"open batch, sum reaches the limit", 3, 11, 0, 0, k_no_load_reg, 0, 1, false, false},
    {"open batch, the cycle alone fits", 3, 5, 0, 0, k_no_load_reg, 0, 1, false, false},
    {"credit absorbs the cycle", 3, 64, 9, 2, k_no_load_reg, 0, 1, false, false},
    {"credit absorbs, access reaches the limit", 3, 8, 9, 2, k_no_load_reg, 0, 1, false, false},
    {"earlier load of another register retires", 3, 64, 0, 0, 7, 5, 1, false, false},
    {"earlier load of the target retires into slot 0", 3, 64, 0, 0, 8, 5, 1, false, false},
    {"corrupt selector and pending register", 3, 64, 0x25, 0, 0x27, 4, 1, false, false},
    {"clock multiplier 3", 3, 64, 0, 0, k_no_load_reg, 0, 3, false, false},
    {"external accumulator", 3, 64, 0, 0, k_no_load_reg, 0, 1, true, false},
    {"catch-up running", 3, 64, 0, 0, k_no_load_reg, 0, 1, false, true},
};

class HotPathTest : public MachineTest {
protected:
    uint32_t acc = 0;

    // Puts the case's state into the context and the timing core (deadline far ahead, so that
    // no device event runs in either run).
    void arrange(const TimingCase& c) {
        timing_set_clock_multiplier(c.multiplier);
        g_timing.scale_fraction = 0;
        g_timing.counter = 1000;
        g_timing.deadline = 101000;
        g_timing.batch = c.batch;
        g_timing.batch_limit = c.batch_limit;
        g_timing.batch_depth = 0;
        acc = 0;
        g_timing.ext_acc = c.ext_acc ? &acc : nullptr;
        timing_modes_refresh();
        g_timing.in_catch_up = c.in_catch_up ? 1 : 0;
        std::memset(ctx.read_absorb, 0, sizeof ctx.read_absorb);
        for (int r = 1; r < 33; ++r) ctx.read_absorb[r] = uint8_t(r % 5);  // credits everywhere
        ctx.absorb_which = c.absorb_which;
        ctx.read_absorb[c.absorb_which <= 32 ? c.absorb_which : 32] = c.selected_credit;
        ctx.pending_load_reg = c.pending_load_reg;
        ctx.pending_credit = c.pending_credit;
        ctx.last_load_reg = k_no_load_reg;
    }
    void settle() {
        g_timing.ext_acc = nullptr;
        timing_modes_refresh();
        g_timing.in_catch_up = 0;
    }
};

TEST_F(HotPathTest, WordLoadTimingEqualsTheTranslatedHelper) {
    // lw t0, 4(a0) at a game-code address (no load delay of kernel code).
    const uint32_t pc = 0x80030000, data = 0x80040000;
    program(pc, {I(35, 4, 8, 4)});
    put32(data + 4, 0xCAFEF00D);
    for (const TimingCase& c : k_cases) {
        SCOPED_TRACE(c.name);
        ctx.gpr[4] = data;
        arrange(c);
        uint32_t next;
        ASSERT_EQ(step(pc, &next), 0);
        EXPECT_EQ(ctx.gpr[8], 0xCAFEF00Du);
        const uint32_t acc_interp = acc;
        const TimingSnapshot interp = snapshot(ctx);
        settle();

        arrange(c);
        EXPECT_EQ(gen_load32(&ctx, data + 4, 8, 1u << 4), 0xCAFEF00Du);
        const uint32_t acc_helper = acc;
        const TimingSnapshot helper = snapshot(ctx);
        settle();

        expect_same(interp, helper, "word load");
        EXPECT_EQ(acc_interp, acc_helper);
    }
}

TEST_F(HotPathTest, HalfwordLoadTimingEqualsTheTranslatedHelper) {
    // lhu t0, 6(a0).
    const uint32_t pc = 0x80030000, data = 0x80040000;
    program(pc, {I(37, 4, 8, 6)});
    put32(data + 4, 0xBEEF1234);
    for (const TimingCase& c : k_cases) {
        SCOPED_TRACE(c.name);
        ctx.gpr[4] = data;
        arrange(c);
        uint32_t next;
        ASSERT_EQ(step(pc, &next), 0);
        EXPECT_EQ(ctx.gpr[8], 0xBEEFu);
        const TimingSnapshot interp = snapshot(ctx);
        settle();

        arrange(c);
        EXPECT_EQ(gen_load16(&ctx, data + 6, 8, 1u << 4), 0xBEEFu);
        const TimingSnapshot helper = snapshot(ctx);
        settle();

        expect_same(interp, helper, "halfword load");
    }
}

TEST_F(HotPathTest, IssueStepEqualsTheTranslatedStep) {
    // addu t2, t1, t0 touches rs, rt and rd.
    const uint32_t pc = 0x80030000;
    program(pc, {R(33, 9, 8, 10)});
    const uint32_t mask = (1u << 9) | (1u << 8) | (1u << 10);
    for (const TimingCase& c : k_cases) {
        SCOPED_TRACE(c.name);
        arrange(c);
        uint32_t next;
        ASSERT_EQ(step(pc, &next), 0);
        const uint32_t acc_interp = acc;
        const TimingSnapshot interp = snapshot(ctx);
        settle();

        arrange(c);
        gen_step(&ctx, mask);
        const uint32_t acc_helper = acc;
        const TimingSnapshot helper = snapshot(ctx);
        settle();

        expect_same(interp, helper, "issue step");
        EXPECT_EQ(acc_interp, acc_helper);
    }
}

TEST_F(HotPathTest, PageRunMarksExecutedWordsLikeSingleSteps) {
    // Three sequential instructions and a jump, run as one page run; the same code reached
    // through the mirror above the 2 MiB RAM marks nothing (its physical address is outside RAM).
    const uint32_t words[] = {I(9, 0, 8, 1), I(9, 8, 8, 1), I(9, 8, 8, 1), J(2, 0x80030000), k_nop};
    struct {
        uint32_t start;
        bool marked;
    } cases[] = {{0x80030000, true}, {0xA0030000, true}, {0x80230000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        interp_clear_executed();
        uint32_t a = 0x80030000;
        for (uint32_t w : words) {
            put32(a, w);
            a += 4;
        }
        ctx.gpr[8] = 0;
        uint32_t pc = c.start, next = 0;
        uint64_t done = 0;
        const int res = interp_run_page(&ctx, &pc, &next, 0, 100, &done);
        EXPECT_EQ(res, 1);
        EXPECT_EQ(done, 4u);
        EXPECT_EQ(ctx.gpr[8], 3u);
        EXPECT_EQ(pc, c.start + 12);  // the jump
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(interp_word_executed(0x30000 + 4 * i), c.marked) << i;
        // The delay slot runs as a single step, which tests the address itself.
        EXPECT_EQ(interp_word_executed(0x30010), c.marked);
        EXPECT_FALSE(interp_word_executed(0x30014));
        EXPECT_EQ(interp_page_executed(0x30000), c.marked);
    }
}


TEST_F(HotPathTest, PageRunAppliesALoadDelayPendingAtItsStart) {
    // A kernel load's value still waits when the run starts: the first instruction that has not
    // yet been its delay slot sees the old value, the one after it the loaded one; a value
    // whose delay slot already ran is there from the first instruction on.
    const uint32_t words[] = {I(9, 9, 10, 0), I(9, 9, 11, 0), J(2, 0x80030000), k_nop};
    struct {
        uint32_t elapsed;
        uint32_t r10, r11;
    } cases[] = {{0, 0x1111, 0x2222}, {1, 0x2222, 0x2222}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed);
        uint32_t a = 0x80030000;
        for (uint32_t w : words) {
            put32(a, w);
            a += 4;
        }
        ctx.gpr[9] = 0x1111;
        ctx.gpr[10] = ctx.gpr[11] = 0;
        const LoadDelayRecord pending{9, 0x2222, c.elapsed, 1};
        load_delay_restore(&pending);
        uint32_t pc = 0x80030000, next = 0;
        uint64_t done = 0;
        EXPECT_EQ(interp_run_page(&ctx, &pc, &next, 0, 100, &done), 1);
        EXPECT_EQ(done, 3u);
        EXPECT_EQ(ctx.gpr[10], c.r10);
        EXPECT_EQ(ctx.gpr[11], c.r11);
        EXPECT_EQ(ctx.gpr[9], 0x2222u);
        EXPECT_FALSE(load_delay_pending());
    }
}

// The effects of one store that the bus's bookkeeping shows.
struct StoreEffects {
    uint32_t word;            // the RAM word at the stored word's offset
    uint64_t stores;          // guest store counter, relative to the start
    uint32_t generation;      // code generation, relative to the start
    bool page_executed;       // executed-page bit of the stored page
    uint64_t d44;             // d44 ring entries, relative to the start
};

struct StoreCase {
    const char* name;
    uint32_t addr, width, value;
    uint32_t executed_pc;     // a nop interpreted here first (0 = none)
};

const StoreCase k_store_cases[] = {
    {"word in game data", 0x80040000, 4, 0x11223344, 0},
    {"halfword in game data", 0x80040002, 2, 0xA1B2, 0},
    {"byte in game data", 0x80040003, 1, 0x5A, 0},
    {"word through KSEG1", 0xA0040004, 4, 0x55667788, 0},
    {"word through the 2 MiB mirror", 0x80240008, 4, 0x99AABBCC, 0},
    {"word in the kernel area", 0x80001000, 4, 0x0BADF00D, 0},
    {"byte in the kernel area", 0x80001001, 1, 0x77, 0},
    {"word in an executed page", 0x80050010, 4, 0x12345678, 0x80050000},
    {"halfword in an executed page", 0x80050012, 2, 0x4321, 0x80050000},
    {"word in the d44 ring's word", 0x80079D44, 4, 0xFEEDFACE, 0},
    {"byte in the d44 ring's word", 0x80079D44, 1, 0xEE, 0},
};

class StorePathTest : public HotPathTest {
protected:
    void restart() {
        TearDown();
        SetUp();
    }
    // How run() makes the store: the write callbacks, the decoder's store, or the CPU's store
    // instruction interpreted at 0x80030000 with the bus's callbacks installed.
    enum Via { k_via_callback, k_via_decoder, k_via_interpreter };
    StoreEffects run(const StoreCase& c, Via via) {
        restart();
        if (c.executed_pc != 0) {
            put32(c.executed_pc, k_nop);
            uint32_t next;
            step(c.executed_pc, &next);
        }
        cpu_store_pc = 0x80030000;
        const uint64_t stores = bus_guest_store_count();
        const uint32_t generation = bus_dirty_generation();
        uint64_t d44 = 0;
        bus_d44_ring(&d44);
        if (via == k_via_interpreter) {
            bus_install_callbacks(&ctx);
            const uint32_t op = c.width == 4 ? 43 : c.width == 2 ? 41 : 40;
            put32(0x80030000, I(op, 4, 5, 0));
            ctx.gpr[4] = c.addr;
            ctx.gpr[5] = c.value;
            uint32_t next;
            step(0x80030000, &next);
        } else if (via == k_via_callback) {
            if (c.width == 4) bus_write32(c.addr, c.value);
            else if (c.width == 2) bus_write16(c.addr, uint16_t(c.value));
            else bus_write8(c.addr, uint8_t(c.value));
        } else {
            if (c.width == 4) bus_decode_write32(c.addr, c.value);
            else if (c.width == 2) bus_decode_write16(c.addr, c.value);
            else bus_decode_write8(c.addr, c.value);
        }
        StoreEffects e{};
        e.word = get32(c.addr & ~3u);
        e.stores = bus_guest_store_count() - stores;
        e.generation = bus_dirty_generation() - generation;
        e.page_executed = interp_page_executed((c.addr & 0x1FFFFFFF) & (k_ram_size - 1));
        uint64_t d44_after = 0;
        bus_d44_ring(&d44_after);
        e.d44 = d44_after - d44;
        return e;
    }
};

TEST_F(StorePathTest, CallbackStoresHaveTheDecoderStoreEffects) {
    for (const StoreCase& c : k_store_cases) {
        SCOPED_TRACE(c.name);
        const StoreEffects via_callback = run(c, k_via_callback);
        const StoreEffects via_decoder = run(c, k_via_decoder);
        EXPECT_EQ(via_callback.word, via_decoder.word);
        EXPECT_EQ(via_callback.stores, 1u);
        EXPECT_EQ(via_decoder.stores, 1u);
        EXPECT_EQ(via_callback.generation, via_decoder.generation);
        EXPECT_EQ(via_callback.page_executed, via_decoder.page_executed);
        EXPECT_EQ(via_callback.d44, via_decoder.d44);
        // The stored bytes are in RAM, little-endian, at the mirrored offset.
        uint32_t shift = 8 * (c.addr & 3), mask = c.width == 4 ? 0xFFFFFFFFu : (c.width == 2 ? 0xFFFFu : 0xFFu);
        EXPECT_EQ((via_callback.word >> shift) & mask, c.value & mask);
    }
}

TEST_F(StorePathTest, InterpretedStoresHaveTheCallbackStoreEffects) {
    // The interpreter stores plain RAM stores inline; a store into an executed page (code
    // written over) must still be noted as the bus notes it.
    for (const StoreCase& c : k_store_cases) {
        SCOPED_TRACE(c.name);
        const StoreEffects via_callback = run(c, k_via_callback);
        const StoreEffects via_interpreter = run(c, k_via_interpreter);
        EXPECT_EQ(via_interpreter.word, via_callback.word);
        EXPECT_EQ(via_interpreter.stores, 1u);
        EXPECT_EQ(via_interpreter.generation, via_callback.generation);
        EXPECT_EQ(via_interpreter.page_executed, via_callback.page_executed);
        EXPECT_EQ(via_interpreter.d44, via_callback.d44);
    }
}

// A context with write callbacks of its own sees every interpreted store (none is inline).
uint32_t s_seen_stores;
void count_write32(uint32_t, uint32_t) { ++s_seen_stores; }
void count_write16(uint32_t, uint16_t) { ++s_seen_stores; }
void count_write8(uint32_t, uint8_t) { ++s_seen_stores; }

TEST_F(StorePathTest, InterpretedStoresUseTheContextsOwnCallbacks) {
    for (const StoreCase& c : k_store_cases) {
        SCOPED_TRACE(c.name);
        restart();
        ctx.write32 = count_write32;
        ctx.write16 = count_write16;
        ctx.write8 = count_write8;
        s_seen_stores = 0;
        const uint32_t before = get32(c.addr & ~3u);
        const uint32_t op = c.width == 4 ? 43 : c.width == 2 ? 41 : 40;
        put32(0x80030000, I(op, 4, 5, 0));
        ctx.gpr[4] = c.addr;
        ctx.gpr[5] = c.value;
        uint32_t next;
        step(0x80030000, &next);
        EXPECT_EQ(s_seen_stores, 1u);
        EXPECT_EQ(get32(c.addr & ~3u), before);
    }
}

TEST_F(StorePathTest, StoresWhileTheCacheIsIsolatedStayOutOfRam) {
    // Status bit 16 set: every width goes to the cache, none to RAM.
    uint32_t sr = 0x10000;
    for (const StoreCase& c : k_store_cases) {
        SCOPED_TRACE(c.name);
        restart();
        bus_set_sr_cell(&sr);
        const uint32_t before = get32(c.addr & ~3u);
        if (c.width == 4) bus_write32(c.addr, c.value);
        else if (c.width == 2) bus_write16(c.addr, uint16_t(c.value));
        else bus_write8(c.addr, uint8_t(c.value));
        EXPECT_EQ(get32(c.addr & ~3u), before);
        bus_set_sr_cell(nullptr);
    }
}

}  // namespace
}  // namespace interp_test
