// Small helpers of the GTE tests: a context whose registers are set and read through the
// move instructions' paths, and a reset of the projection settings between tests.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "core/cpu_context.h"
#include "geometry/gte.h"
#include "geometry/widescreen.h"

// The context starts in the canonical form, as the runtime's does (the moves keep it).
struct GteRig {
    GteRig() { gte_normalize_registers(&ctx); }
    CpuContext ctx{};
    void mtc2(uint32_t n, uint32_t v) { gte_write_data(&ctx, n, v); }
    void ctc2(uint32_t n, uint32_t v) { gte_write_control(&ctx, n, v); }
    uint32_t mfc2(uint32_t n) const { return gte_read_data(&ctx, n); }
    uint32_t cfc2(uint32_t n) const { return gte_read_control(&ctx, n); }
    void run(uint32_t cmd) { gte_execute_untimed(&ctx, cmd); }
};

// Command words: opcode plus the sf, lm, mx, v and cv fields.
inline uint32_t gte_cmd(uint32_t op, bool sf = false, bool lm = false, uint32_t mx = 0, uint32_t v = 0,
                        uint32_t cv = 0) {
    return (op & 0x3F) | (sf ? 1u << 19 : 0) | (lm ? 1u << 10 : 0) | (mx << 17) | (v << 15) | (cv << 13);
}

inline uint32_t pack_xy(int32_t x, int32_t y) {
    return (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFF);
}

// Puts every projection setting back to its neutral default.
inline void gte_reset_projection_settings() {
    gte_set_fov_ratio(1, 1);
    ws_set_aspect_squash(4, 3);
    ws_set_dome_ratio(false, 0, 0);
    ws_set_far_threshold(900);
    ws_set_far_exemption(false);
    ws_set_unsquash_list(nullptr, 0);
    ws_set_depth_probe(false, 0);
    ViewOverride none{};
    gte_set_view_override(&none);
    ViewOffset zero{};
    gte_set_view_offset(&zero);
    gte_set_projection_hook(nullptr);
    uint32_t a, b, c, d;
    ws_take_depth_stats(&a, &b, &c, &d);
}

class GteTest : public ::testing::Test {
protected:
    void SetUp() override { gte_reset_projection_settings(); }
    void TearDown() override { gte_reset_projection_settings(); }
    GteRig g;
};
