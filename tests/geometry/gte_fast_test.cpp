// The executor's fast forms of RTPS, RTPT, NCS, NCT, NCCS, NCCT, NCDS, NCDT, NCLIP and AVSZ3
// give exactly what the working-copy commands give: random register files (ordinary scenes and extreme
// values that overflow the accumulators), every sf/lm combination, compared register by
// register and word by word. Also: a projection setting, a hook or precise-vertex recording
// takes the full path, which still sees the command.
#include <cstring>
#include <random>

#include "geometry/gte_work.h"
#include "geometry/pgxp.h"
#include "gte_rig.h"

namespace {

void rtps_ref(GteWorkRegs* w, uint32_t cmd) {
    CpuContext ctx{};
    gte_rtps(w, &ctx, cmd);
}
void rtpt_ref(GteWorkRegs* w, uint32_t cmd) {
    CpuContext ctx{};
    gte_rtpt(w, &ctx, cmd);
}
void ncct_ref(GteWorkRegs* w, uint32_t cmd) {
    gte_ncct(w, cmd);
    gte_flag_summary(w);
}
void nclip_ref(GteWorkRegs* w, uint32_t) { gte_nclip(w); }

struct FastCase {
    const char* name;
    uint32_t op;
    void (*reference)(GteWorkRegs*, uint32_t);
};

const FastCase k_cases[] = {
    {"rtps", 0x01, rtps_ref}, {"rtpt", 0x30, rtpt_ref}, {"ncs", 0x1E, gte_ncs},   {"nct", 0x20, gte_nct},
    {"nccs", 0x1B, gte_nccs}, {"ncct", 0x3F, ncct_ref}, {"ncds", 0x13, gte_ncds}, {"ncdt", 0x16, gte_ncdt},
    {"nclip", 0x06, nclip_ref}, {"avsz3", 0x2D, gte_avsz3},
};

// A register word: mostly the sizes games use, sometimes anything at all.
uint32_t random_word(std::mt19937& rng, int kind) {
    const uint32_t r = rng();
    switch (kind) {
    case 0: return r;                                                    // anything
    case 1: return (r & 0x0FFF0FFF) ^ ((r & 0x80008000) ? 0xF000F000 : 0);  // small halves
    default: return r & 0x8000FFFF;                                       // a small or extreme sign
    }
}

void random_scene(GteRig& g, std::mt19937& rng) {
    const int kind = static_cast<int>(rng() % 3);
    for (uint32_t r = 0; r < 32; ++r) g.ctc2(r, random_word(rng, kind));
    // Keep H sensible in most scenes so the projections land on and off the screen.
    if (rng() % 2) g.ctc2(26, rng() % 0x400);
    for (uint32_t r = 0; r < 32; ++r)
        if (r != 15 && r != 28 && r != 29 && r != 31) g.mtc2(r, random_word(rng, kind));
}

TEST(GteFast, EveryFastCommandMatchesTheWorkingCopy) {
    gte_reset_projection_settings();
    std::mt19937 rng(0x6E7E);
    int failures = 0;
    for (const FastCase& fc : k_cases) {
        for (int round = 0; round < 600 && failures < 20; ++round) {
            GteRig a;
            random_scene(a, rng);
            const uint32_t fields = (rng() & ((1u << 19) | (1u << 10))) | (rng() & (0x3Fu << 13));
            const uint32_t cmd = fc.op | fields;
            ASSERT_NE(gte_fast_command(cmd), nullptr) << fc.name;
            GteRig b = a;
            a.run(cmd);
            GteWorkRegs w;
            gte_work_load(&w, &b.ctx);
            fc.reference(&w, cmd);
            gte_work_store(&w, &b.ctx);
            for (uint32_t r = 0; r < 32; ++r) {
                if (a.mfc2(r) != b.mfc2(r) || a.ctx.gte_data[r] != b.ctx.gte_data[r]) {
                    ++failures;
                    ADD_FAILURE() << fc.name << " cmd " << std::hex << cmd << " data " << std::dec << r << ": 0x"
                                  << std::hex << a.ctx.gte_data[r] << " against 0x" << b.ctx.gte_data[r];
                }
                if (a.cfc2(r) != b.cfc2(r) || a.ctx.gte_ctrl[r] != b.ctx.gte_ctrl[r]) {
                    ++failures;
                    ADD_FAILURE() << fc.name << " cmd " << std::hex << cmd << " control " << std::dec << r << ": 0x"
                                  << std::hex << a.ctx.gte_ctrl[r] << " against 0x" << b.ctx.gte_ctrl[r];
                }
            }
        }
    }
}

// Scenes at the edges of the vector forms: row sums that need 33 bits, remainders that carry
// into the quotient, vertices and matrix rows made of -0x8000 pairs (which take the scalar
// forms), IR values limited at -0x8000 feeding the colour matrix, and translations at the
// safe bound and just past it.
struct EdgeScene {
    const char* name;
    uint32_t matrix;    // every halfword of RT, LLM and LCM
    uint32_t vertex;    // x and y of each vertex (z below)
    uint32_t z;         // z of each vertex (sign-extended)
    uint32_t translation;  // TR, BK and FC words
};

const EdgeScene k_edge_scenes[] = {
    {"largest positive sums", 0x7FFF7FFF, 0x7FFF7FFF, 0x7FFF, 0x00000000},
    {"largest negative sums", 0x80008000, 0x7FFF7FFF, 0x8000, 0x00000000},
    {"minimum pairs in the vertex", 0x80008000, 0x80008000, 0x8000, 0x00000010},
    {"minimum pairs in the matrix", 0x80008000, 0x80017FFF, 0x0001, 0x00000FFF},
    {"carry of the remainders", 0x00010FFF, 0x0FFF0001, 0x0FFF, 0x00000001},
    {"negative remainders", 0xF001FFFF, 0x0001F001, 0xFFFF, 0xFFFFFFFF},
    {"translation at the safe bound", 0x10001000, 0x10001000, 0x1000, 0x7FF3FFFE},
    {"translation past the safe bound", 0x10001000, 0x10001000, 0x1000, 0x7FF3FFFF},
    {"negative translation at the bound", 0xF000F000, 0x10001000, 0x1000, 0x800C0002},
    {"small scene", 0x00200FE0, 0x00400030, 0x0100, 0x00000200},
};

TEST(GteFast, EdgeScenesMatchTheWorkingCopy) {
    gte_reset_projection_settings();
    for (const FastCase& fc : k_cases) {
        for (const EdgeScene& e : k_edge_scenes) {
            for (uint32_t fields : {0u, 1u << 19, 1u << 10, (1u << 19) | (1u << 10)}) {
                for (uint32_t h : {0x155u, 0xFFFFu}) {
                    GteRig a;
                    for (uint32_t r : {0u, 1u, 2u, 3u, 8u, 9u, 10u, 11u, 16u, 17u, 18u, 19u}) a.ctc2(r, e.matrix);
                    for (uint32_t r : {4u, 12u, 20u}) a.ctc2(r, e.matrix & 0xFFFF);
                    for (uint32_t r : {5u, 6u, 7u, 13u, 14u, 15u, 21u, 22u, 23u}) a.ctc2(r, e.translation);
                    a.ctc2(24, 160 << 16);
                    a.ctc2(25, 120 << 16);
                    a.ctc2(26, h);
                    a.ctc2(27, 0x155);
                    a.ctc2(28, 0x100000);
                    for (uint32_t n = 0; n < 3; ++n) {
                        a.mtc2(2 * n, e.vertex);
                        a.mtc2(2 * n + 1, e.z);
                    }
                    a.mtc2(6, 0x80FF8040);
                    a.mtc2(8, 0x0800);
                    const uint32_t cmd = fc.op | fields;
                    GteRig b = a;
                    a.run(cmd);
                    GteWorkRegs w;
                    gte_work_load(&w, &b.ctx);
                    fc.reference(&w, cmd);
                    gte_work_store(&w, &b.ctx);
                    for (uint32_t r = 0; r < 32; ++r) {
                        EXPECT_EQ(a.ctx.gte_data[r], b.ctx.gte_data[r])
                            << fc.name << " " << e.name << " cmd " << std::hex << cmd << " data " << std::dec << r;
                        EXPECT_EQ(a.ctx.gte_ctrl[r], b.ctx.gte_ctrl[r])
                            << fc.name << " " << e.name << " cmd " << std::hex << cmd << " control " << std::dec << r;
                    }
                }
            }
        }
    }
}

// Runs cmd on a copy of scene through the executor (its fast form) and on another copy
// through the working-copy reference; reports every register that differs and returns
// the executor's copy.
GteRig expect_same_as_reference(const GteRig& scene, uint32_t cmd, void (*reference)(GteWorkRegs*, uint32_t),
                                const char* what, int* failures) {
    GteRig a = scene, b = scene;
    a.run(cmd);
    GteWorkRegs w;
    gte_work_load(&w, &b.ctx);
    reference(&w, cmd);
    gte_work_store(&w, &b.ctx);
    for (uint32_t r = 0; r < 32 && *failures < 20; ++r) {
        if (a.ctx.gte_data[r] != b.ctx.gte_data[r]) {
            ++*failures;
            ADD_FAILURE() << what << " cmd " << std::hex << cmd << " data " << std::dec << r << ": 0x" << std::hex
                          << a.ctx.gte_data[r] << " against 0x" << b.ctx.gte_data[r];
        }
        if (a.ctx.gte_ctrl[r] != b.ctx.gte_ctrl[r]) {
            ++*failures;
            ADD_FAILURE() << what << " cmd " << std::hex << cmd << " control " << std::dec << r << ": 0x" << std::hex
                          << a.ctx.gte_ctrl[r] << " against 0x" << b.ctx.gte_ctrl[r];
        }
    }
    return a;
}

// An RTPT scene with the identity rotation, so that with sf each MAC is the translation
// plus the vertex component: depth z_n = TRZ + VZ_n exactly.
GteRig depth_scene(int32_t trz, const int32_t x[3], const int32_t y[3], const int32_t vz[3], uint32_t h, int32_t ofx,
                   int32_t ofy) {
    GteRig g;
    g.ctc2(0, 0x1000);
    g.ctc2(1, 0);
    g.ctc2(2, 0x1000);
    g.ctc2(3, 0);
    g.ctc2(4, 0x1000);
    g.ctc2(5, 0);
    g.ctc2(6, 0);
    g.ctc2(7, static_cast<uint32_t>(trz));
    g.ctc2(24, static_cast<uint32_t>(ofx));
    g.ctc2(25, static_cast<uint32_t>(ofy));
    g.ctc2(26, h);
    g.ctc2(27, 0x155);
    g.ctc2(28, 0x100000);
    for (int n = 0; n < 3; ++n) {
        g.mtc2(2 * n, pack_xy(x[n], y[n]));
        g.mtc2(2 * n + 1, static_cast<uint32_t>(vz[n]));
    }
    g.mtc2(19, 0x1234);  // the old SZ3, which becomes SZ0
    return g;
}

// The three divisions of RTPT at every depth 0..0xFFFF, against fixed H values and H on
// both sides of twice each depth (the overflow edge), with the screen positions that
// follow from varied IR1/IR2 and offsets, every sf/lm combination in turn.
TEST(GteFast, RtptMatchesTheWorkingCopyAtEveryDepthAndOverflowEdge) {
    gte_reset_projection_settings();
    int failures = 0;
    uint32_t round = 0;
    for (uint32_t sz = 0; sz <= 0xFFFF && failures < 20; sz += 3, ++round) {
        int32_t x[3], y[3], vz[3];
        for (uint32_t n = 0; n < 3; ++n) {
            const uint32_t depth = sz + n > 0xFFFF ? 0xFFFF : sz + n;
            vz[n] = static_cast<int32_t>(depth) - 0x8000;
            const uint32_t mix = (sz * 2654435761u) >> (8 * n);
            x[n] = static_cast<int16_t>(mix);
            y[n] = static_cast<int16_t>(mix >> 13);
        }
        const int32_t ofx = static_cast<int32_t>((round * 0x9E3779B9u) & 0x3FFFFFF) - 0x2000000;
        const int32_t ofy = static_cast<int32_t>(round & 0xFF) << 16;
        const uint32_t fields = ((round & 1) ? 1u << 19 : 0) | ((round & 2) ? 1u << 10 : 0);
        const uint32_t h_edges[] = {0, 1, 0x155, 0x7FFF, 0x8000, 0xFFFF, 2 * sz - 1, 2 * sz, 2 * sz + 1, 2 * sz + 5};
        for (uint32_t h : h_edges) {
            if (h > 0xFFFF) continue;
            expect_same_as_reference(depth_scene(0x8000, x, y, vz, h, ofx, ofy), 0x30 | fields, rtpt_ref, "rtpt", &failures);
        }
    }
}

// Scenes at the edges of the lane form of RTPT, each checked against the working copy and
// for the FLAG bits it must give: the division overflow and its 0x1FFFF quotient, H just
// below twice the depth, MAC0 overflow of the screen sum both ways, screen positions on
// both sides of the -0x400..0x3FF limit, depths outside 0..0xFFFF and -0x8000..0x7FFF,
// and a vertex with x = y = -0x8000 (which takes the scalar form).
struct RtptEdge {
    const char* name;
    int32_t trz;
    int32_t x[3], y[3], vz[3];
    uint32_t h;
    int32_t ofx, ofy;
    uint32_t set, clear;  // FLAG bits (with sf, without lm) that must be set, and must be clear
    bool last_overflows;  // the last division overflows: MAC0 = 0x1FFFF * DQA + DQB
};

constexpr uint32_t k_div = 1u << 17, k_sx2 = 1u << 14, k_sy2 = 1u << 13, k_mac0_pos = 1u << 16, k_mac0_neg = 1u << 15;
constexpr uint32_t k_ir3 = 1u << 22, k_sz3 = 1u << 18;
constexpr int32_t k_px = 0x10000;  // one pixel in OFX/OFY

const RtptEdge k_rtpt_edges[] = {
    {"h at twice the depth", 0, {1, 1, 1}, {1, 1, 1}, {0x100, 0x100, 0x100}, 0x200, 0, 0, k_div, 0, true},
    {"h just below twice the depth", 0, {1, 1, 1}, {1, 1, 1}, {0x100, 0x100, 0x100}, 0x1FF, 0, 0, 0, k_div, false},
    {"overflow in the middle vertex only", 0, {1, 1, 1}, {1, 1, 1}, {0x200, 0x100, 0x200}, 0x200, 0, 0, k_div, 0, false},
    {"depth 0", 0, {7, 7, 7}, {7, 7, 7}, {0, 0, 0}, 0, 0, 0, k_div, 0, true},
    {"negative depths", -0x10000, {1, 1, 1}, {1, 1, 1}, {0, 5, 0x7FFF}, 0x155, 0, 0, k_div | k_ir3 | k_sz3, 0, true},
    {"depths beyond 0xFFFF", 0x10000, {1, 1, 1}, {1, 1, 1}, {0, 5, 0x7FFF}, 0x155, 0, 0, k_ir3 | k_sz3, k_div, false},
    {"depth 0x8000 sets the IR3 bit only", 0x8000, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}, 0x155, 0, 0, k_ir3, k_sz3, false},
    {"MAC0 below -2^31", 0x100, {-0x8000, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0xFFFF, INT32_MIN, 0, k_mac0_neg | k_sx2,
     k_mac0_pos, true},
    {"MAC0 above 2^31 - 1", 0x100, {0, 0, 0x7FFF}, {0, 0, 0x7FFF}, {0, 0, 0}, 0xFFFF, 0, INT32_MAX, k_mac0_pos | k_sy2,
     k_mac0_neg, true},
    {"screen x at 0x3FF", 0x1000, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0x155, 0x3FF * k_px + 0xFFFF, 0, 0, k_sx2 | k_sy2, false},
    {"screen x at 0x400", 0x1000, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0x155, 0x400 * k_px, 0, k_sx2, k_sy2 | k_mac0_pos, false},
    {"screen y at -0x400", 0x1000, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0x155, 0, -0x400 * k_px, 0, k_sx2 | k_sy2, false},
    {"screen y at -0x401", 0x1000, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0x155, 0, -0x400 * k_px - 1, k_sy2,
     k_sx2 | k_mac0_neg, false},
    {"screen x from IR1 beyond 0x3FF", 0x1000, {0x7FFF, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0x1000, 0, 0, k_sx2, k_sy2, false},
    {"minimum pair in the middle vertex", 0x1000, {0, -0x8000, 0}, {0, -0x8000, 0}, {0, 0, 0}, 0x1000, 0, 0,
     k_sx2 | k_sy2, 0, false},
};

TEST(GteFast, RtptEdgeScenesGiveTheirFlagsAndMatchTheWorkingCopy) {
    gte_reset_projection_settings();
    int failures = 0;
    for (const RtptEdge& e : k_rtpt_edges) {
        for (uint32_t fields : {1u << 19, (1u << 19) | (1u << 10), 0u, 1u << 10}) {
            const GteRig scene = depth_scene(e.trz, e.x, e.y, e.vz, e.h, e.ofx, e.ofy);
            const GteRig out = expect_same_as_reference(scene, 0x30 | fields, rtpt_ref, e.name, &failures);
            EXPECT_EQ(out.mfc2(16), 0x1234u) << e.name << ": the old SZ3 moves to SZ0";
            if (fields != 1u << 19) continue;
            const uint32_t flag = out.cfc2(31);
            EXPECT_EQ(flag & e.set, e.set) << e.name << ": FLAG 0x" << std::hex << flag;
            EXPECT_EQ(flag & e.clear, 0u) << e.name << ": FLAG 0x" << std::hex << flag;
            EXPECT_EQ((flag >> 31) != 0, (flag & 0x7F87E000u) != 0) << e.name << ": the summary bit";
            if (e.last_overflows) {
                EXPECT_EQ(out.mfc2(24), 0x1FFFFu * 0x155 + 0x100000) << e.name;
            }
        }
    }
}

// The depth cue of the last vertex at the edges of IR0 (0..0x1000, from MAC0 >> 12) and of
// MAC0 itself, with the last quotient limited to 0x1FFFF (H at twice the depth).
TEST(GteFast, RtptDepthCueEdgesGiveTheirFlagsAndMatchTheWorkingCopy) {
    gte_reset_projection_settings();
    const struct {
        int32_t dqa, dqb;
        uint32_t ir0, flag;  // IR0 and the FLAG bits 16, 15 and 12 expected
    } cases[] = {
        {0, 0x1000FFF, 0x1000, 0},
        {0, 0x1001000, 0x1000, 1u << 12},
        {0, 0, 0, 0},
        {0, -1, 0, 1u << 12},
        {-1, 0x1FFFF, 0, 0},
        {-1, 0x1FFFE, 0, 1u << 12},
        {0x7FFF, INT32_MAX, 0x1000, (1u << 16) | (1u << 12)},
        {-0x8000, INT32_MIN, 0, (1u << 15) | (1u << 12)},
        {-0x8000, 0x7FFFFFFF, 0, 1u << 12},
    };
    const int32_t x[3] = {1, 2, 3}, y[3] = {4, 5, 6}, vz[3] = {0x100, 0x100, 0x100};
    int failures = 0;
    for (const auto& c : cases) {
        GteRig scene = depth_scene(0, x, y, vz, 0x200, 0, 0);
        scene.ctc2(27, static_cast<uint32_t>(c.dqa));
        scene.ctc2(28, static_cast<uint32_t>(c.dqb));
        const GteRig out = expect_same_as_reference(scene, 0x30 | (1u << 19), rtpt_ref, "depth cue", &failures);
        EXPECT_EQ(out.mfc2(8), c.ir0) << c.dqa << " " << c.dqb;
        EXPECT_EQ(out.cfc2(31) & ((1u << 16) | (1u << 15) | (1u << 12)), c.flag) << c.dqa << " " << c.dqb;
        EXPECT_EQ(out.mfc2(24), static_cast<uint32_t>(0x1FFFF * static_cast<int64_t>(c.dqa) + c.dqb)) << c.dqa << " " << c.dqb;
    }
}

// The depth cue limits its intermediate FC - colour * IR to -0x8000..0x7FFF whatever lm says:
// with IR0 = 0 the result is the plain colour, so that limit alone sets the IR bits (24 for
// red, 22 for blue here) in NCDS and NCDT.
TEST(GteFast, TheDepthCueIntermediateLimitAloneSetsItsFlag) {
    gte_reset_projection_settings();
    int failures = 0;
    for (uint32_t op : {0x13u, 0x16u}) {
        for (uint32_t lm : {0u, 1u << 10}) {
            GteRig g;
            for (uint32_t r : {8u, 10u, 12u, 16u, 18u, 20u}) g.ctc2(r, 0x1000);  // LLM, LCM: identity
            g.ctc2(21, 0x8080);              // red: 0x8080 - 0x80 leaves the range
            g.ctc2(22, 0);                   // green: -0x80 stays inside
            g.ctc2(23, static_cast<uint32_t>(-0x9000));  // blue: below -0x8000
            for (uint32_t n = 0; n < 3; ++n) {
                g.mtc2(2 * n, pack_xy(0x100, 0x100));
                g.mtc2(2 * n + 1, 0x100);
            }
            g.mtc2(6, 0x30808080);
            g.mtc2(8, 0);  // IR0
            const uint32_t cmd = op | (1u << 19) | lm;
            const GteRig out = expect_same_as_reference(g, cmd, op == 0x13 ? gte_ncds : gte_ncdt, "depth cue limit", &failures);
            EXPECT_EQ(out.cfc2(31), (1u << 31) | (1u << 24) | (1u << 22)) << std::hex << cmd;
            EXPECT_EQ(out.mfc2(22), 0x30080808u) << std::hex << cmd;
        }
    }
}

TEST(GteFast, OnlyTheEverydayCommandsHaveFastForms) {
    for (uint32_t op = 0; op < 64; ++op) {
        bool expected = false;
        for (const FastCase& fc : k_cases) expected = expected || fc.op == op;
        for (uint32_t fields : {0u, 1u << 19, 1u << 10, (1u << 19) | (1u << 10)})
            EXPECT_EQ(gte_fast_command(op | fields) != nullptr, expected) << "opcode " << op;
    }
}

TEST(GteFast, ProjectionSettingsKeepTheFastFormOff) {
    gte_reset_projection_settings();
    EXPECT_TRUE(gte_projection_plain);
    gte_set_fov_ratio(3, 2);
    EXPECT_FALSE(gte_projection_plain);
    gte_set_fov_ratio(1, 1);
    EXPECT_TRUE(gte_projection_plain);
    ws_set_aspect_squash(16, 9);
    EXPECT_FALSE(gte_projection_plain);
    ws_set_aspect_squash(4, 3);
    ws_set_dome_ratio(true, 16, 9);
    EXPECT_FALSE(gte_projection_plain);
    ws_set_dome_ratio(false, 0, 0);
    ws_set_depth_probe(true, 100);
    EXPECT_FALSE(gte_projection_plain);
    ws_set_depth_probe(false, 0);
    ViewOffset off{0, 0, 5};
    gte_set_view_offset(&off);
    EXPECT_FALSE(gte_projection_plain);
    off = {};
    gte_set_view_offset(&off);
    ViewOverride vo{};
    vo.enabled = 1;
    vo.projection_override = 1;
    vo.m11 = vo.m22 = vo.m33 = 4096;
    vo.focal_x = vo.focal_y = 0x1550000;
    gte_set_view_override(&vo);
    EXPECT_FALSE(gte_projection_plain);
    gte_reset_projection_settings();
    EXPECT_TRUE(gte_projection_plain);
}

int count_hook(CpuContext*, uint32_t, uint32_t);

// The projection route follows every switch that decides it, in both directions: the
// projection settings, the hook, the shadow engine (armed, suspended, suspended for native
// overlay code), geometry correction and the vertex identity table.
TEST(GteFast, TheProjectionRouteFollowsEverySwitch) {
    gte_reset_projection_settings();
    const struct {
        const char* step;
        void (*apply)();
        GteProjectionRoute route;  // afterwards
    } steps[] = {
        {"plain", [] {}, k_gte_route_fast_counted},
        {"field of view 3:2", [] { gte_set_fov_ratio(3, 2); }, k_gte_route_full},
        {"field of view 1:1", [] { gte_set_fov_ratio(1, 1); }, k_gte_route_fast_counted},
        {"hook", [] { gte_set_projection_hook(count_hook); }, k_gte_route_full},
        {"no hook", [] { gte_set_projection_hook(nullptr); }, k_gte_route_fast_counted},
        {"shadow engine armed", [] { pgxp_arm_shadow_engine(true); }, k_gte_route_full},
        {"suspended", [] { pgxp_suspend(); }, k_gte_route_fast_counted},
        {"resumed", [] { pgxp_resume(); }, k_gte_route_full},
        {"native overlay code", [] { pgxp_suspend_for_native(); }, k_gte_route_fast_native},
        {"native with a hook", [] { gte_set_projection_hook(count_hook); }, k_gte_route_full},
        {"native, hook cleared", [] { gte_set_projection_hook(nullptr); }, k_gte_route_fast_native},
        {"back from native", [] { pgxp_resume_after_native(); }, k_gte_route_full},
        {"shadow engine off", [] { pgxp_arm_shadow_engine(false); }, k_gte_route_fast_counted},
        {"geometry correction", [] { pgxp_set_geometry_correction(true); }, k_gte_route_full},
        {"correction off", [] { pgxp_set_geometry_correction(false); }, k_gte_route_fast_counted},
        {"vertex identity", [] { gte_vertex_identity_enable(true); }, k_gte_route_full},
        {"identity under native code", [] { pgxp_suspend_for_native(); }, k_gte_route_fast_native},
        {"identity, back from native", [] { pgxp_resume_after_native(); }, k_gte_route_full},
        {"vertex identity off", [] { gte_vertex_identity_enable(false); }, k_gte_route_fast_counted},
    };
    for (const auto& s : steps) {
        s.apply();
        EXPECT_EQ(gte_projection_route, s.route) << s.step;
    }
    gte_reset_projection_settings();
}

// With a field-of-view ratio the projection must go through the full path: H is scaled.
TEST_F(GteTest, FieldOfViewStillScalesTheProjection) {
    for (uint32_t r = 0; r < 32; ++r) g.ctc2(r, 0);
    g.ctc2(0, 0x1000);
    g.ctc2(2, 0x1000);
    g.ctc2(4, 0x1000);
    g.ctc2(26, 0x100);
    g.mtc2(0, pack_xy(0x100, 0));
    g.mtc2(1, 0x200);
    GteRig plain = g;
    plain.run(gte_cmd(0x01, true));
    gte_set_fov_ratio(2, 1);
    g.run(gte_cmd(0x01, true));
    EXPECT_EQ(static_cast<int16_t>(plain.mfc2(14)), 0x80);  // 0x100 * 0x100 / 0x200
    EXPECT_EQ(static_cast<int16_t>(g.mfc2(14)), 0x100);     // H doubled
}

int g_hook_calls = 0;
int count_hook(CpuContext*, uint32_t, uint32_t) {
    ++g_hook_calls;
    return 0;
}

TEST_F(GteTest, AProjectionHookStillSeesEveryProjection) {
    g_hook_calls = 0;
    gte_set_projection_hook(count_hook);
    g.run(gte_cmd(0x30, true));
    g.run(gte_cmd(0x01, true));
    g.run(gte_cmd(0x16, true));  // not a projection
    EXPECT_EQ(g_hook_calls, 2);
}

}  // namespace

namespace {

// Precise-vertex recording is one of the things a projection's fast form knows nothing of:
// with geometry correction on RTPT still records every vertex, also while the shadow
// engine is suspended (the cache records then too).
class GteCorrectionTest : public GteTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GteCorrectionTest, GeometryCorrectionStillRecordsEveryProjectedVertex) {
    const bool suspended = GetParam();
    pgxp_set_geometry_correction(true);
    if (suspended) pgxp_suspend();
    EXPECT_EQ(pgxp_shadow_engine_active(), !suspended);
    g.ctc2(0, 0x1000);
    g.ctc2(2, 0x1000);
    g.ctc2(4, 0x1000);
    g.ctc2(26, 200);
    g.mtc2(0, pack_xy(100, 200));
    g.mtc2(1, 300);
    g.mtc2(2, pack_xy(-100, 50));
    g.mtc2(3, 300);
    g.mtc2(4, pack_xy(10, 20));
    g.mtc2(5, 300);
    g.run(gte_cmd(0x30, true));
    const int32_t expect_x[3] = {100, -100, 10}, expect_y[3] = {200, 50, 20};
    for (uint32_t i = 0; i < 3; ++i) {
        int32_t x16 = 0, y16 = 0;
        ASSERT_TRUE(pgxp_cache_lookup_quiet(g.mfc2(12 + i), &x16, &y16)) << "vertex " << i;
        EXPECT_NEAR(x16 / 65536.0, expect_x[i] * 200.0 / 300, 0.01) << "vertex " << i;
        EXPECT_NEAR(y16 / 65536.0, expect_y[i] * 200.0 / 300, 0.01) << "vertex " << i;
    }
    if (suspended) pgxp_resume();
    pgxp_set_geometry_correction(false);
}

INSTANTIATE_TEST_SUITE_P(EngineSuspended, GteCorrectionTest, ::testing::Bool());

}  // namespace
