// The perspective transform (RTPS/RTPT), the executor around it and the projection
// settings that change it.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/geometry_links.h"
#include "gte_rig.h"
#include "state/netplay_iface.h"

namespace {

constexpr uint32_t k_rtps = 0x01, k_rtpt = 0x30;

// Identity rotation (1.0 = 0x1000), translation, H and offsets through CTC2.
void set_camera(GteRig& g, int32_t trx, int32_t try_, int32_t trz, uint32_t h, int32_t ofx = 0, int32_t ofy = 0) {
    // Matrix elements are packed two to a register with the first in the low half, so 1.0 goes
    // into the low halves of 0, 2 and 4. DQA and DQB are not set here.
    g.ctc2(0, 0x00001000);
    g.ctc2(1, 0);
    g.ctc2(2, 0x00001000);
    g.ctc2(3, 0);
    g.ctc2(4, 0x1000);
    g.ctc2(5, static_cast<uint32_t>(trx));
    g.ctc2(6, static_cast<uint32_t>(try_));
    g.ctc2(7, static_cast<uint32_t>(trz));
    g.ctc2(26, h);
    g.ctc2(24, static_cast<uint32_t>(ofx));
    g.ctc2(25, static_cast<uint32_t>(ofy));
}

void set_vertex(GteRig& g, int n, int16_t x, int16_t y, int16_t z) {
    g.mtc2(2 * n, pack_xy(x, y));
    g.mtc2(2 * n + 1, static_cast<uint16_t>(z));
}

int32_t sx2(uint32_t sxy) { return static_cast<int16_t>(sxy); }
int32_t sy2(uint32_t sxy) { return static_cast<int16_t>(sxy >> 16); }

constexpr uint32_t bit(int n) { return 1u << n; }

// ---- Division ----

struct DivisionCase {
    uint32_t h, sz3;
    bool overflow;
};

class GteDivision : public GteTest, public ::testing::WithParamInterface<DivisionCase> {};

TEST_P(GteDivision, OverflowWhenHIsAtLeastTwiceTheDepth) {
    const DivisionCase& c = GetParam();
    // With the identity matrix and a vertex Z of 0, the translation alone sets the depth, so SZ3
    // equals the case's value.
    set_camera(g, 0, 0, static_cast<int32_t>(c.sz3), c.h);
    set_vertex(g, 0, 1, 0, 0);
    g.run(gte_cmd(k_rtps, true));
    EXPECT_EQ(g.mfc2(19), c.sz3);
    EXPECT_EQ((g.cfc2(31) & bit(17)) != 0, c.overflow);
    if (c.overflow) {
        // X is 1, so the capped quotient shows directly: 0x1FFFF >> 16 = 1.
        EXPECT_EQ(sx2(g.mfc2(14)), 1) << "q = 0x1FFFF gives 1.99 pixels per unit";
    }
}

// The pairs sit on both sides of H = 2 * SZ3: 0x100 against 0x80 overflows and 0xFF does not;
// 0xFFFF overflows at 0x7FFF, as 2 * 0x7FFF = 0xFFFE, but not at 0x8000.
INSTANTIATE_TEST_SUITE_P(Table, GteDivision,
                         ::testing::Values(DivisionCase{0, 0, true}, DivisionCase{0x200, 0, true},
                                           DivisionCase{0x100, 0x80, true}, DivisionCase{0xFF, 0x80, false},
                                           DivisionCase{0x100, 0x81, false}, DivisionCase{0xFFFF, 0x7FFF, true},
                                           DivisionCase{0xFFFF, 0x8000, false}));

// The reciprocal-table division is an approximation: it stays within two units of the
// rounded exact quotient.
TEST_F(GteDivision, QuotientIsWithinTwoOfTheRoundedExactValue) {
    const uint32_t hs[] = {1, 100, 0x155, 0x200, 0x3FF, 0x1234, 0x7FFF};
    for (uint32_t h : hs) {
        for (uint32_t z = 1; z <= 0xFFFF; z += 97) {
            // At such depths the division overflows and gives the cap 0x1FFFF, so there is no
            // quotient to compare.
            if (h >= 2 * z) continue;
            GteRig r;
            set_camera(r, 0, 0, static_cast<int32_t>(z), h);
            set_vertex(r, 0, 0, 0, 0);
            r.ctc2(27, 1);  // DQA = 1, DQB = 0: MAC0 = q
            r.ctc2(28, 0);
            r.run(gte_cmd(k_rtps, true));
            const double exact = std::floor(static_cast<double>(h) * 65536.0 / z + 0.5);
            const double q = static_cast<int32_t>(r.mfc2(24));
            ASSERT_LE(std::fabs(q - exact), 2.0) << "H " << h << " SZ3 " << z;
        }
    }
}

TEST(GteUnrTable, EqualsTheDivisionFreeConstruction) {
    const uint8_t* unr = gte_unr_table();
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t d = 0x100 + i;
        // A fixed-point Newton iteration towards 0x40000 / d without dividing. For entry 0, d =
        // 0x100 and x goes 0x300, 0x3C0, 0x3FC, 0x3FF; then (0x400 >> 1) - 1 = 0x1FF, whose low
        // byte is 0xFF.
        uint32_t x = 0x400 - d;
        for (int k = 0; k < 3; ++k) x = (x * (0x80000u - d * x)) >> 18;
        EXPECT_EQ(unr[i], static_cast<uint8_t>(((x + 1) >> 1) - 1)) << "entry " << i;
    }
    EXPECT_EQ(unr[256], unr[255]);
    EXPECT_EQ(unr[255], 0);
}

// ---- Field of view ----

struct FovCase {
    int32_t num, den;
    uint32_t h, h_eff;
};

class GteFov : public GteTest, public ::testing::WithParamInterface<FovCase> {};

TEST_P(GteFov, ScalesH) {
    const FovCase& c = GetParam();
    gte_set_fov_ratio(c.num, c.den);
    EXPECT_EQ(gte_effective_h(c.h), c.h_eff);
}

// H is multiplied by num / den and limited to 0xFFFF: 300 * 1000 / 2000 = 150, while 200 * 1000
// hits the limit. A numerator of 0 or below leaves H alone. 2 * 1000 / 3000 is 0.67 and must give
// 1, but an H of 0 stays 0.
INSTANTIATE_TEST_SUITE_P(Table, GteFov,
                         ::testing::Values(FovCase{1000, 2000, 300, 150}, FovCase{1000, 1, 200, 0xFFFF},
                                           FovCase{1, 1, 300, 300}, FovCase{1000, 1000, 77, 77},
                                           FovCase{0, 5, 300, 300}, FovCase{-1, 2, 300, 300},
                                           FovCase{1000, 3000, 2, 1}, FovCase{1000, 2000, 0, 0}));

TEST_F(GteFov, TheDivisionUsesTheScaledH) {
    // Each call builds its own registers; what carries over between calls is the global ratio.
    // Hence the plain projection is taken before the ratio is set.
    auto project = [](uint32_t h) {
        GteRig r;
        set_camera(r, 0, 0, 0x100, h);
        set_vertex(r, 0, 100, -50, 0);
        r.run(gte_cmd(k_rtps, true));
        return r.mfc2(14);
    };
    const uint32_t plain = project(150);
    gte_set_fov_ratio(1000, 2000);
    EXPECT_EQ(project(300), plain);
    // H_eff = 0x100 = 2 * SZ3 overflows although H alone would not.
    GteRig r;
    gte_set_fov_ratio(2, 1);
    set_camera(r, 0, 0, 0x80, 0x80);
    r.run(gte_cmd(k_rtps, true));
    EXPECT_NE(r.cfc2(31) & bit(17), 0u);
}

// During a netplay session the field of view stays the game's, so that the peers project
// alike; the question goes through the geometry floor's table, whose empty slot means no
// session.
TEST_F(GteTest, TheFieldOfViewIsIgnoredWhileANetplaySessionRuns) {
    // Keeps a copy of the table, because a slot is cleared below and the table is global. The
    // checks are EXPECTs, so the restoring lines run even after a failure.
    const GeometryLinks saved = geometry_links;
    gte_set_fov_ratio(1000, 2000);
    EXPECT_EQ(gte_effective_h(300), 150u);
    netplay_test_pretend_session(true, 0);
    EXPECT_EQ(gte_effective_h(300), 300u);
    // The pretended session is still on here: an empty slot counts as no session, so the ratio
    // applies again.
    geometry_links.netplay_active = nullptr;
    EXPECT_EQ(gte_effective_h(300), 150u);
    geometry_links = saved;
    netplay_test_pretend_session(false, 0);
    EXPECT_EQ(gte_effective_h(300), 150u);
}

// ---- RTPS / RTPT ----

TEST_F(GteTest, RtptMatchesThreeRtpsAndTakesDepthCueFromTheLastVertex) {
    const int16_t vs[3][3] = {{10, 20, 0x300}, {-40, 5, 0x100}, {7, -9, 0x700}};
    // A DQA other than 0 makes MAC0 depend on the depth, so it shows which vertex it came from.
    auto setup = [](GteRig& r) {
        set_camera(r, 3, -4, 0x50, 0x180, 160 << 16, 120 << 16);
        r.ctc2(27, static_cast<uint32_t>(-0x1234));
        r.ctc2(28, 0x01400000);
    };
    GteRig t;
    setup(t);
    for (int i = 0; i < 3; ++i) set_vertex(t, i, vs[i][0], vs[i][1], vs[i][2]);
    t.run(gte_cmd(k_rtpt, true));

    for (int i = 0; i < 3; ++i) {
        GteRig s;
        setup(s);
        set_vertex(s, 0, vs[i][0], vs[i][1], vs[i][2]);
        s.run(gte_cmd(k_rtps, true));
        // A single RTPS leaves its result in the newest places, 14 and 19; RTPT pushes three
        // times, so vertex i ends in 12 + i and 17 + i.
        EXPECT_EQ(t.mfc2(12 + i), s.mfc2(14)) << "screen vertex " << i;
        EXPECT_EQ(t.mfc2(17 + i), s.mfc2(19)) << "depth " << i;
        if (i == 2) {
            EXPECT_EQ(t.mfc2(24), s.mfc2(24)) << "MAC0 from the last vertex";
            EXPECT_EQ(t.mfc2(8), s.mfc2(8)) << "IR0 from the last vertex";
        }
    }
}

// With sf off, MAC3 is the depth times 0x1000 and IR3 saturates from it, but FLAG bit 22 is set
// from the depth itself. So TRZ -0x10 gives MAC3 -0x10000 and IR3 -0x8000 with the bit clear.
TEST_F(GteTest, Ir3SaturationFlagLooksAtTheDepthOnly) {
    struct Case {
        bool sf;
        int32_t trz;
        uint32_t ir3;
        bool flag22;
    } cases[] = {
        {false, 0x10, 0x7FFF, false},   // MAC3 = 0x10000 saturates, depth 0x10 fits
        {true, 0x10, 0x10, false},
        {true, 0x8000, 0x7FFF, true},   // depth 0x8000 does not fit 16 signed bits
        {false, -0x10, 0xFFFF8000, false},
    };
    for (const Case& c : cases) {
        GteRig r;
        set_camera(r, 0, 0, c.trz, 1);
        r.run(gte_cmd(k_rtps, c.sf));
        EXPECT_EQ(r.mfc2(11), c.ir3) << "TRZ " << c.trz << " sf " << c.sf;
        EXPECT_EQ((r.cfc2(31) & bit(22)) != 0, c.flag22) << "TRZ " << c.trz << " sf " << c.sf;
    }
}

// The vertex is at the origin, so the offsets alone, in 16.16, give the screen position. 0x3FFFFFF
// >> 16 is 0x3FF and fits; 0x4000000 >> 16 is 0x400 and is limited with a flag; -0x4000001 rounds
// down to -0x401 and becomes -0x400.
TEST_F(GteTest, ScreenCoordinatesAreLimitedTo11Bits) {
    struct Case {
        int32_t of;
        int32_t s2;
        bool flag;
    } cases[] = {
        {0x4000000, 0x3FF, true}, {0x3FFFFFF, 0x3FF, false}, {-0x4000000, -0x400, false},
        {-0x4000001, -0x400, true}, {0x123 << 16, 0x123, false},
    };
    for (const Case& c : cases) {
        GteRig r;
        set_camera(r, 0, 0, 0x100, 0x100, c.of, c.of);
        r.run(gte_cmd(k_rtps, true));
        EXPECT_EQ(sx2(r.mfc2(14)), c.s2) << std::hex << c.of;
        EXPECT_EQ(sy2(r.mfc2(14)), c.s2) << std::hex << c.of;
        EXPECT_EQ((r.cfc2(31) & bit(14)) != 0, c.flag) << std::hex << c.of;
        EXPECT_EQ((r.cfc2(31) & bit(13)) != 0, c.flag) << std::hex << c.of;
        // H equals SZ3, so the division does not overflow and the summary bit comes from the two
        // screen flags alone.
        EXPECT_EQ((r.cfc2(31) >> 31) != 0, c.flag) << std::hex << c.of;
    }
}

TEST_F(GteTest, HReadsSignedButProjectsUnsigned) {
    set_camera(g, 0, 0, 0x8000, 0x8000);
    set_vertex(g, 0, 10, 0, 0);
    EXPECT_EQ(g.cfc2(26), 0xFFFF8000u);
    g.run(gte_cmd(k_rtps, true));
    // H = 0x8000 unsigned over SZ3 = 0x8000: one pixel per unit.
    EXPECT_EQ(sx2(g.mfc2(14)), 10);
}

// ---- Projection hook ----

int g_hook_calls = 0;
// The hook is a plain function pointer without captures, so its call count and return value travel
// through globals; the test sets both before it installs the hook.
int g_hook_result = 0;
int hook_moving_trx(CpuContext* ctx, uint32_t, uint32_t) {
    ++g_hook_calls;
    ctx->gte_ctrl[5] = 100;
    return g_hook_result;
}

// TRX starts as 7 and the hook stores 100. A result of 1 restores the register after the command,
// so CFC2 reads 7; with 0 the change stays and it reads 100. In both cases MAC1 is 100, since the
// vertex adds nothing.
TEST_F(GteTest, ProjectionHookChangesApplyToOneCommandWhenItAsks) {
    for (int result : {1, 0}) {
        GteRig r;
        set_camera(r, 7, 0, 0x100, 0x100);
        g_hook_calls = 0;
        g_hook_result = result;
        gte_set_projection_hook(hook_moving_trx);
        r.run(gte_cmd(k_rtps, true));
        EXPECT_EQ(g_hook_calls, 1);
        EXPECT_EQ(static_cast<int32_t>(r.mfc2(25)), 100) << "the command saw the hook's TRX";
        EXPECT_EQ(r.cfc2(5), result ? 7u : 100u);
        r.run(gte_cmd(0x06));
        r.run(gte_cmd(0x12, true));
        EXPECT_EQ(g_hook_calls, 1) << "only RTPS and RTPT call the hook";
        r.run(gte_cmd(k_rtpt, true));
        EXPECT_EQ(g_hook_calls, 2);
    }
}

// ---- Unknown opcodes ----

TEST_F(GteTest, UnknownOpcodeClearsFlagOnlyAndIsReportedOncePerOpcode) {
    for (uint32_t op : {0x00u, 0x02u, 0x21u, 0x3Cu}) {
        GteRig r;
        set_camera(r, 1, 2, 3, 4, 5, 6);
        set_vertex(r, 0, 7, 8, 9);
        r.mtc2(9, 0x123);
        r.ctc2(31, 0xFFFFFFFF);
        r.ctx.gte_data[19] = 0xABCD0001;  // a non-canonical direct store stays as it is
        CpuContext before = r.ctx;
        const uint32_t count = gte_unknown_opcode_count();
        ::testing::internal::CaptureStderr();
        // The two runs differ in the sf bit but share the opcode, so together they may produce one
        // report at most.
        r.run(op | 0x00080000);
        r.run(op);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.ctx.gte_ctrl[31], 0u);
        // FLAG is the one word allowed to change; with it patched, the rest of the context must
        // match byte for byte.
        before.gte_ctrl[31] = 0;
        EXPECT_EQ(std::memcmp(&before, &r.ctx, sizeof before), 0) << "opcode " << op;
        char needle[16];
        std::snprintf(needle, sizeof needle, "0x%02X", op);
        // Reports are remembered for the whole process, so on a repeated run the count stays and
        // no text may appear.
        const bool first_time = gte_unknown_opcode_count() == count + 1;
        if (first_time) {
            EXPECT_NE(err.find(needle), std::string::npos) << err;
            EXPECT_EQ(err.find("korvinale: "), 0u) << err;
            EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line only: " << err;
        } else {
            EXPECT_EQ(err, "") << "already reported";
        }
    }
    EXPECT_GE(gte_unknown_opcode_count(), 4u);
}

// ---- View offset, view override, projection override ----

TEST_F(GteTest, ViewOffsetMovesTheTransformButNotTheRegisters) {
    set_camera(g, 10, 20, 0x200, 0x100);
    set_vertex(g, 0, 1, 2, 3);
    // The offset is added to the translation for the transform: MAC1 = 10 + 5 + 1 = 16, while TRX
    // still reads 10.
    ViewOffset off = {5, -6, 7};
    gte_set_view_offset(&off);
    g.run(gte_cmd(k_rtps, true));
    EXPECT_EQ(static_cast<int32_t>(g.mfc2(25)), 10 + 5 + 1);
    EXPECT_EQ(static_cast<int32_t>(g.mfc2(26)), 20 - 6 + 2);
    EXPECT_EQ(static_cast<int32_t>(g.mfc2(27)), 0x200 + 7 + 3);
    EXPECT_EQ(g.cfc2(5), 10u);
    // Offset and override share one set of values, so an offset set alone shows in the override's
    // fields without making it active.
    ViewOverride vo;
    gte_get_view_override(&vo);
    EXPECT_EQ(vo.ox, 5);
    EXPECT_EQ(vo.oz, 7);
    EXPECT_FALSE(gte_view_override_active());
}

TEST_F(GteTest, IdentityOverrideIsInactiveButSetsTheOffset) {
    ViewOverride vo{};
    vo.enabled = 1;
    // 4096 is 1.0, so this is the identity matrix: there is nothing to rotate and just the offset
    // takes effect.
    vo.m11 = vo.m22 = vo.m33 = 4096;
    vo.ox = 9;
    vo.oy = 8;
    vo.oz = 7;
    gte_set_view_override(&vo);
    EXPECT_FALSE(gte_view_override_active());
    ViewOffset off;
    gte_get_view_offset(&off);
    EXPECT_EQ(off.x, 9);
    EXPECT_EQ(off.y, 8);
    EXPECT_EQ(off.z, 7);
}

TEST_F(GteTest, ViewOverrideRotatesTheCamera) {
    set_camera(g, 30, 40, 0x300, 0x100);
    // The vertex is 0, so the result is the camera translation itself: (30, 40, 0x300) turns into
    // (-40, 30, 0x300), and oz adds 0x10 to the depth.
    set_vertex(g, 0, 0, 0, 0);
    ViewOverride vo{};
    vo.enabled = 1;
    vo.m12 = -4096;  // a quarter turn about z: (x, y, z) -> (-y, x, z)
    vo.m21 = 4096;
    vo.m33 = 4096;
    vo.oz = 0x10;
    gte_set_view_override(&vo);
    EXPECT_TRUE(gte_view_override_active());
    g.run(gte_cmd(k_rtps, true));
    EXPECT_EQ(static_cast<int32_t>(g.mfc2(25)), -40);
    EXPECT_EQ(static_cast<int32_t>(g.mfc2(26)), 30);
    EXPECT_EQ(static_cast<int32_t>(g.mfc2(27)), 0x310) << "the offset is applied after the rotation";
    vo.enabled = 0;
    gte_set_view_override(&vo);
    EXPECT_FALSE(gte_view_override_active());
}

TEST_F(GteTest, ProjectionOverrideUsesFocalLengths) {
    set_camera(g, 0, 0, 400, 200, 1 << 16, 2 << 16);
    set_vertex(g, 0, 100, -40, 0);
    ViewOverride vo{};
    vo.enabled = 1;
    vo.m11 = vo.m22 = vo.m33 = 4096;
    vo.projection_override = 1;
    vo.focal_x = 200 << 16;  // x = 100 * 200 / 400 = 50 pixels
    vo.focal_y = 100 << 16;  // y = -40 * 100 / 400 = -10 pixels
    // These add to OFX and OFY, which set_camera put at 1 and 2 pixels: X is 50 + 1 + 3 = 54.
    vo.offset_x = 3 << 16;
    vo.offset_y = -(1 << 16);
    gte_set_view_override(&vo);
    g.run(gte_cmd(k_rtps, true));
    EXPECT_EQ(sx2(g.mfc2(14)), 50 + 1 + 3);
    EXPECT_EQ(sy2(g.mfc2(14)), -10 + 2 - 1);
    vo.divisor = 400;  // scaled by H_eff / divisor = 1/2
    gte_set_view_override(&vo);
    g.run(gte_cmd(k_rtps, true));
    EXPECT_EQ(sx2(g.mfc2(14)), 25 + 1 + 3);
    EXPECT_EQ(sy2(g.mfc2(14)), -5 + 2 - 1);
}

// ---- Widescreen squash, dome ratio, unsquash list, probe ----

// IR1 = 400 at H = SZ3 = 200: one pixel per unit, so SX2 shows the applied ratio.
int32_t project_x(uint32_t ra, int16_t depth = 200) {
    GteRig r;
    // H follows the depth, so the quotient stays 1.0 and a change in the result comes from the
    // squash or dome ratio, not from perspective.
    set_camera(r, 0, 0, depth, static_cast<uint32_t>(depth));
    set_vertex(r, 0, 400, 0, 0);
    // The return address identifies the call site for the unsquash list and the depth probe.
    r.ctx.gpr[31] = ra;
    r.run(gte_cmd(k_rtps, true));
    return sx2(r.mfc2(14));
}

// 16:9 against 4:3 is a factor of 3/4, so 400 becomes 300. An aspect with a 0 returns 0 and
// switches off the squash set before.
TEST_F(GteTest, AspectSquashScalesScreenX) {
    EXPECT_EQ(project_x(0), 400);
    EXPECT_EQ(ws_set_aspect_squash(16, 9), 4);
    EXPECT_EQ(project_x(0), 300);
    EXPECT_EQ(ws_set_aspect_squash(4, 3), 1);
    EXPECT_EQ(project_x(0), 400);
    ws_set_aspect_squash(16, 9);
    EXPECT_EQ(ws_set_aspect_squash(0, 9), 0);
    EXPECT_EQ(project_x(0), 400);
}

TEST_F(GteTest, UnsquashListExemptsTheCallSiteAndKeepsThirtyTwoEntries) {
    ws_set_aspect_squash(16, 9);
    std::vector<uint32_t> list(40);
    for (uint32_t i = 0; i < 40; ++i) list[i] = 0x80020000 + 0x100 * i;
    ws_set_unsquash_list(list.data(), 40);
    // Return address 8 bytes past the call instruction at the listed address.
    EXPECT_EQ(project_x(0x80020000 + 0x100 * 31 + 8), 400) << "entry 31 is kept";
    EXPECT_EQ(project_x(0x80020000 + 0x100 * 32 + 8), 300) << "entry 32 is dropped";
    EXPECT_EQ(project_x(0x80020000 + 8 + 4), 300) << "another call site";
}

TEST_F(GteTest, DomeRatioWidensFarVerticesOnlyAndCountsDepths) {
    ws_set_dome_ratio(true, 16, 9);
    // The threshold itself counts as far: depth 300 is widened, and the far counter below reads 1
    // of 2.
    ws_set_far_threshold(300);
    EXPECT_EQ(project_x(0, 200), 400) << "near";
    EXPECT_EQ(project_x(0, 300), 533) << "far: 400 * 48 / 36";
    uint32_t mn, mx, n, far;
    ws_take_depth_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 200u);
    EXPECT_EQ(mx, 300u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(far, 1u);
    ws_take_depth_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 0u) << "taking the statistics resets them";
    EXPECT_EQ(n, 0u);
    ws_set_dome_ratio(true, 4, 3);
    EXPECT_EQ(project_x(0, 300), 400) << "4:3 gives 1:1";
}

TEST_F(GteTest, FarExemptionKeepsFarVerticesUnsquashed) {
    ws_set_aspect_squash(16, 9);
    ws_set_far_threshold(250);
    ws_set_far_exemption(true);
    EXPECT_EQ(project_x(0, 200), 300);
    EXPECT_EQ(project_x(0, 300), 400);
}

TEST_F(GteTest, DepthProbeCountsDeepVerticesPerSite) {
    // Depth 200 lies below the limit of 250 and is not counted, so the first site has 2 hits with
    // a maximum of 400.
    ws_set_depth_probe(true, 250);
    project_x(0x80010008, 200);
    project_x(0x80010008, 300);
    project_x(0x80010008, 400);
    project_x(0x80030008, 260);
    uint32_t keys[48], counts[48], maxima[48];
    ASSERT_EQ(ws_depth_probe_slots(keys, counts, maxima, 48), 2u);
    // The key is the return address minus 8 without its top segment bits: 0x80010008 becomes
    // 0x00010000.
    EXPECT_EQ(keys[0], 0x00010000u);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(maxima[0], 400u);
    EXPECT_EQ(keys[1], 0x00030000u);
    EXPECT_EQ(counts[1], 1u);
    EXPECT_EQ(ws_depth_probe_slots(keys, counts, maxima, 1), 1u) << "capacity is respected";
    ws_set_depth_probe(true, 0);
    EXPECT_EQ(ws_depth_probe_slots(keys, counts, maxima, 48), 0u) << "switching on clears";
}

}  // namespace
