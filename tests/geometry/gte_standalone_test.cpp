// The standalone command functions and the by-number accessors of a working copy give
// the same results as the executor and the moves.
#include <cstring>

#include "geometry/gte_work.h"
#include "gte_rig.h"

namespace {

// A scene with every register family set to something non-trivial.
void set_scene(GteRig& g) {
    // The multiplication binds before the XOR and wraps at 32 bits; register 0 gets 0x01230456 ^
    // 0x00700080 = 0x015304D6.
    for (uint32_t r = 0; r < 32; ++r) g.ctc2(r, 0x01230456u * (r + 1) ^ 0x00700080u);
    // This must follow the loop, which also writes register 26.
    g.ctc2(26, 0x155);
    for (uint32_t r = 0; r < 24; ++r) g.mtc2(r, 0x00F100C3u * (r + 3) ^ 0x01000010u);
    // Four different depths, so an average over the wrong ones shows: SZ1 to SZ3 add up to 0xF00,
    // the four together to 0x1000.
    g.mtc2(16, 0x100);
    g.mtc2(17, 0x300);
    g.mtc2(18, 0x500);
    g.mtc2(19, 0x700);
}

struct Standalone {
    const char* name;
    uint32_t cmd;
    void (*fn)(GteWorkRegs*, uint32_t);
};

// gte_rtps needs a context as well; this wrapper gives it a zeroed one, so that it fits the
// function pointer of the table.
void rtps_fn(GteWorkRegs* w, uint32_t cmd) {
    CpuContext ctx{};
    gte_rtps(w, &ctx, cmd);
}
void rtpt_fn(GteWorkRegs* w, uint32_t cmd) {
    CpuContext ctx{};
    gte_rtpt(w, &ctx, cmd);
}

class GteStandalone : public GteTest, public ::testing::WithParamInterface<Standalone> {};

TEST_P(GteStandalone, MatchesTheExecutor) {
    const Standalone& s = GetParam();
    // Runs with no fields, with sf, and with sf and lm: the added words are 0, 0x80000 and
    // 0x80400.
    for (uint32_t fields : {0u, 1u << 19, (1u << 19) | (1u << 10)}) {
        GteRig a;
        set_scene(a);
        GteRig b = a;
        a.run(s.cmd | fields);
        GteWorkRegs w;
        // The function works on the loaded copy, and its results reach the context through the
        // store; without it the reads below would see the old values.
        gte_work_load(&w, &b.ctx);
        s.fn(&w, s.cmd | fields);
        gte_work_store(&w, &b.ctx);
        for (uint32_t r = 0; r < 32; ++r) {
            EXPECT_EQ(b.mfc2(r), a.mfc2(r)) << s.name << " data " << r;
            EXPECT_EQ(b.cfc2(r), a.cfc2(r)) << s.name << " control " << r;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, GteStandalone,
                         ::testing::Values(Standalone{"rtps", 0x01, rtps_fn}, Standalone{"rtpt", 0x30, rtpt_fn},
                                           Standalone{"op", 0x0C, gte_op}, Standalone{"sqr", 0x28, gte_sqr},
                                           Standalone{"avsz3", 0x2D, gte_avsz3}, Standalone{"avsz4", 0x2E, gte_avsz4},
                                           Standalone{"ncs", 0x1E, gte_ncs}, Standalone{"nct", 0x20, gte_nct},
                                           Standalone{"ncds", 0x13, gte_ncds}, Standalone{"ncdt", 0x16, gte_ncdt},
                                           Standalone{"nccs", 0x1B, gte_nccs}, Standalone{"cc", 0x1C, gte_cc}),
                         [](const ::testing::TestParamInfo<Standalone>& info) { return std::string(info.param.name); });

TEST(GteWorkAccessors, FollowTheMoveRules) {
    GteRig g;
    set_scene(g);
    GteWorkRegs w;
    gte_work_load(&w, &g.ctx);
    // Goes one past the last register to cover a number that is out of range, which reads 0.
    for (uint32_t r = 0; r < 33; ++r) {
        EXPECT_EQ(gte_work_read_data(&w, r), g.mfc2(r)) << "data " << r;
        EXPECT_EQ(gte_work_read_control(&w, r), g.cfc2(r)) << "control " << r;
    }
    // Writes with side effects: the SXY push, IRGB and FLAG.
    gte_work_write_data(&w, 15, 0x00400030);
    // Red and blue are 31 and green is 0, so IR1 and IR3 become 0xF80 and IR2 becomes 0.
    gte_work_write_data(&w, 28, 0x7C1F);
    gte_work_write_control(&w, 31, 0x00002000);
    g.mtc2(15, 0x00400030);
    g.mtc2(28, 0x7C1F);
    g.ctc2(31, 0x00002000);
    for (uint32_t r = 0; r < 32; ++r) {
        EXPECT_EQ(gte_work_read_data(&w, r), g.mfc2(r)) << "data " << r;
        EXPECT_EQ(gte_work_read_control(&w, r), g.cfc2(r)) << "control " << r;
    }
}

}  // namespace
