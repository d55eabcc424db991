// Fixture of the precision-engine tests: a fake CPU context, instruction encoders and a
// clean engine (armed by the test when it needs recording), put back to its defaults after
// every test.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "core/cpu_context.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"
#include "gpu/gpu_diag.h"

inline uint32_t enc_r(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
inline uint32_t enc_i(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
inline uint32_t enc_cop2(uint32_t kind, uint32_t rt, uint32_t rd) { return (18u << 26) | (kind << 21) | (rt << 16) | (rd << 11); }

// 16.16 of a pixel value.
inline int32_t fx(double v) { return static_cast<int32_t>(v * 65536.0); }

inline void pgxp_defaults() {
    pgxp_set_geometry_correction(false);
    gpu_set_perspective_texturing(false);
    pgxp_arm_shadow_engine(false);
    while (pgxp_suspension_depth() > 0) pgxp_resume();
    pgxp_resume_after_native();
    pgxp_set_cpu_mode(false);
    pgxp_set_projection_records(false);
    pgxp_set_tolerance(0.5f);
    pgxp_set_position_fallback(true);
    pgxp_set_preserve_projection(false);
    pgxp_set_culling(false);
    pgxp_clear_mod_request();
    pgxp_set_alloc_for_tests(nullptr);
}

class PgxpTest : public ::testing::Test {
protected:
    void SetUp() override {
        pgxp_defaults();
        ASSERT_TRUE(pgxp_arm_shadow_engine(true));
    }
    void TearDown() override { pgxp_defaults(); }

    // Gives register r the value v with a shadow of the given precise halves and flags.
    void give(uint32_t r, uint32_t v, int32_t x16, int32_t y16, uint16_t flags, uint16_t z = 0) {
        ctx.gpr[r] = v;
        PgxpShadow& s = g_pgxp.reg[r];
        pgxp_plain(s, v);
        s.x16 = x16;
        s.y16 = y16;
        s.flags = flags;
        s.z = z;
    }
    const PgxpShadow& reg(uint32_t r) const { return g_pgxp.reg[r]; }

    // Guest instructions reported as the interpreter reports them.
    void alu(uint32_t insn, uint32_t result, uint32_t a, uint32_t b) { pgxp_on_alu(&ctx, insn, result, a, b); }
    void sw(uint32_t rt, uint32_t addr) { pgxp_on_store(&ctx, enc_i(43, 0, rt, 0), addr, ctx.gpr[rt]); }
    void sh(uint32_t rt, uint32_t addr) { pgxp_on_store(&ctx, enc_i(41, 0, rt, 0), addr, ctx.gpr[rt]); }
    void sb(uint32_t rt, uint32_t addr) { pgxp_on_store(&ctx, enc_i(40, 0, rt, 0), addr, ctx.gpr[rt]); }
    void load(uint32_t op, uint32_t rt, uint32_t addr, uint32_t v) {
        ctx.gpr[rt] = v;
        pgxp_on_load(&ctx, enc_i(op, 0, rt, 0), addr, v);
    }

    CpuContext ctx{};
};
