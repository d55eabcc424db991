// NCLIP with the precise winding of real screen-vertex shadows: the shadows come from the
// engine's FIFO pushes bound to the words the GTE holds.
#include <string>

#include "gte_rig.h"
#include "pgxp_fixture.h"

namespace {

uint32_t pack(int32_t x, int32_t y) { return (uint32_t(y) << 16) | (uint32_t(x) & 0xFFFF); }

struct WindingCase {
    const char* name;
    int32_t x1_16, y2_16;  // precise x of vertex 1 and y of vertex 2 (the rest are 0)
    int32_t ix1, iy2;      // their integer halves
    int32_t culled_mac0;   // MAC0 with PGXP culling on (the integer result is 0)
};

class PgxpPreciseWinding : public ::testing::TestWithParam<WindingCase> {
protected:
    void SetUp() override {
        pgxp_defaults();
        gte_reset_projection_settings();
        pgxp_set_geometry_correction(true);
        pgxp_set_tolerance(-1.0f);
    }
    void TearDown() override { pgxp_defaults(); }

    // Triangle (0,0), (x1, 0), (0, y2) in the GTE and in its shadows.
    int32_t nclip(const WindingCase& c, bool culling) {
        pgxp_set_culling(culling);
        const uint32_t w[3] = {pack(0, 0), pack(c.ix1, 0), pack(0, c.iy2)};
        for (uint32_t i = 0; i < 3; ++i) g.mtc2(12 + i, w[i]);
        pgxp_push_screen_vertex(0, 0, 100, w[0]);
        pgxp_push_screen_vertex(c.x1_16, 0, 100, w[1]);
        pgxp_push_screen_vertex(0, c.y2_16, 100, w[2]);
        g.run(gte_cmd(6));
        return static_cast<int32_t>(g.mfc2(24));
    }
    GteRig g;
};

TEST_P(PgxpPreciseWinding, ReplacesAZeroIntegerWinding) {
    const WindingCase& c = GetParam();
    uint64_t mismatches0, corrections0, mismatches1, corrections1;
    gte_nclip_cull_stats(&mismatches0, &corrections0);
    EXPECT_EQ(nclip(c, false), 0);
    EXPECT_EQ(nclip(c, true), c.culled_mac0);
    gte_nclip_cull_stats(&mismatches1, &corrections1);
    EXPECT_EQ(mismatches1 - mismatches0, 2u) << "counted with and without culling";
    EXPECT_EQ(corrections1 - corrections0, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PgxpPreciseWinding,
    ::testing::Values(WindingCase{"HalfSquarePixel", 0x10000, 0x8000, 1, 0, 1},        // w = 2^31: t = 1
                      WindingCase{"ThreeHalves", 0x30000, 0x8000, 3, 0, 2},            // w = 3 * 2^31: t = 2
                      WindingCase{"FarBelowAPixel", 1, 1, 0, 0, 1},                    // w = 1: at least 1
                      WindingCase{"NegativeThin", -0x10000, 0x8000, -1, 0, -1}),       // w < 0
    [](const ::testing::TestParamInfo<WindingCase>& info) { return std::string(info.param.name); });

TEST_F(PgxpPreciseWinding, ShadowsBoundToOtherWordsAreNotUsed) {
    pgxp_set_culling(true);
    g.mtc2(12, pack(0, 0));
    g.mtc2(13, pack(1, 0));
    g.mtc2(14, pack(0, 0));
    pgxp_push_screen_vertex(0, 0, 100, pack(0, 0));
    pgxp_push_screen_vertex(0x10000, 0, 100, pack(1, 0));
    pgxp_push_screen_vertex(0, 0x8000, 100, pack(0, 1));  // bound to another word
    g.run(gte_cmd(6));
    EXPECT_EQ(g.mfc2(24), 0u);
}

TEST_F(PgxpPreciseWinding, WithoutGeometryCorrectionTheIntegerWindingStays) {
    const WindingCase c{"", 0x10000, 0x8000, 1, 0, 1};
    pgxp_set_geometry_correction(false);
    pgxp_arm_shadow_engine(true);
    EXPECT_EQ(nclip(c, true), 0);
}

}  // namespace
