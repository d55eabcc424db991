// The translator's copy of the load model (rc_model.h) against the runtime's (core/gen_cycles.h,
// core/gen_fast.h): from random states, random sequences of steps and RAM loads leave the same
// credits, selection, pending load and cycles after every operation; and the fields the
// translator notes cover every field the runtime wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/cpu_context.h"
#include "core/gen_cycles.h"
#include "core/gen_fast.h"
#include "tools/recompiler/rc_model.h"

namespace {

// Only the load fields are filled; anything else in the context stays as the caller left it. The
// copy takes its length from the model's array, so both credit arrays must have the same layout.
void to_context(const RcModel& m, CpuContext* ctx) {
    std::memcpy(ctx->read_absorb, m.credit, sizeof m.credit);
    ctx->absorb_which = m.selected;
    ctx->last_load_reg = m.last;
    ctx->pending_load_reg = m.pending;
    ctx->pending_credit = m.pending_credit;
}

RcModel from_context(const CpuContext& ctx) {
    RcModel m;
    std::memcpy(m.credit, ctx.read_absorb, sizeof m.credit);
    m.selected = ctx.absorb_which;
    m.last = ctx.last_load_reg;
    m.pending = ctx.pending_load_reg;
    m.pending_credit = ctx.pending_credit;
    return m;
}

// Credits 0 to 32 take bits 0 to 32, which is why the mask needs 64 bits: (1 << 33) - 1 is
// 0x1FFFFFFFF.
constexpr uint64_t k_all = ((1ull << 33) - 1) | k_rc_model_fields;

// Fields in which two models differ.
uint64_t differing(const RcModel& a, const RcModel& b) {
    uint64_t d = 0;
    // Entry 32 is a credit too, so the loop includes it, and its bit would not fit a 32-bit shift.
    for (uint32_t r = 0; r <= 32; r++)
        if (a.credit[r] != b.credit[r]) d |= 1ull << r;
    if (a.selected != b.selected) d |= k_rc_model_selected;
    if (a.last != b.last) d |= k_rc_model_last;
    if (a.pending != b.pending) d |= k_rc_model_pending;
    if (a.pending_credit != b.pending_credit) d |= k_rc_model_pending_credit;
    return d;
}

TEST(RcModel, FollowsTheRuntimesSteps) {
    // The seed is fixed, so the trial and op numbers in a failure message find the same state
    // again.
    std::mt19937 rng(0x4D0DE1);
    for (int trial = 0; trial < 3000; trial++) {
        RcModel m;
        // About two credits in three start at zero; the others are 0 to 6.
        for (uint8_t& c : m.credit) c = rng() % 3 ? 0 : uint8_t(rng() % 7);
        // One time in four the range widens to 0..33, so selections beyond the 32 registers occur
        // as well.
        m.selected = uint8_t(rng() % 4 ? rng() % 32 : rng() % 34);
        m.last = uint8_t(rng() % 33);
        // The value 32 is favoured, taken outright in two draws of three.
        m.pending = uint8_t(rng() % 3 ? 32 : rng() % 33);
        m.pending_credit = rng() % 9;
        CpuContext ctx{};
        to_context(m, &ctx);
        for (int op = 0; op < 24; op++) {
            const RcModel before = m;
            RcModelUse use;
            uint32_t expected = 0, got = 0;
            if (rng() % 3 == 0) {
                const uint32_t target = rng() % 32;
                // ANDing two random words leaves each bit set one time in four; bit 0 is never
                // set.
                const uint32_t cleared = uint32_t(rng()) & uint32_t(rng()) & ~1u;
                got = rc_model_load(&m, target, cleared, &use);
                gen_fast_load_timing(&ctx, target, cleared, &expected);
            } else {
                const uint32_t mask = uint32_t(rng()) & uint32_t(rng()) & uint32_t(rng());
                got = rc_model_step(&m, mask, &use);
                uint32_t w = 0, c = 0;
                // w and c only receive outputs. The comparison uses the cycles and the state left
                // in the context.
                gen_run_open(&ctx, mask, &w, &c, &expected);
            }
            const RcModel runtime = from_context(ctx);
            // These are assertions because every later operation starts from this state, so one
            // divergence would make the rest of the sequence meaningless.
            ASSERT_EQ(got, expected) << "trial " << trial << " op " << op;
            ASSERT_TRUE(rc_model_same(m, runtime, k_all)) << "trial " << trial << " op " << op << " fields 0x" << std::hex
                                                         << differing(m, runtime);
            // The check runs one way: a field whose value changed must be noted as written, but a
            // noted field may have kept its value.
            EXPECT_EQ(differing(before, runtime) & ~use.written, 0u) << "trial " << trial << " op " << op;
        }
    }
}

}  // namespace
