// NCLIP: the integer winding with its MAC0 overflow flags, and the sign queries that
// widened culling makes when no precise winding is available.
#include "gte_rig.h"

namespace {

// Coordinates must fit 16 signed bits: pack_xy keeps the low halves, while the expected value is
// computed from the full numbers.
struct Tri {
    int32_t x0, y0, x1, y1, x2, y2;
};

class GteNclip : public ::testing::TestWithParam<Tri> {};

TEST_P(GteNclip, IntegerWindingAndOverflowFlags) {
    const Tri& t = GetParam();
    GteRig g;
    g.mtc2(12, pack_xy(t.x0, t.y0));
    g.mtc2(13, pack_xy(t.x1, t.y1));
    g.mtc2(14, pack_xy(t.x2, t.y2));
    // FLAG starts with its writable bits set, so the command passes only if it clears them before
    // it sets its own.
    g.ctc2(31, 0x7FFFF000);
    g.run(gte_cmd(0x06));
    // This needs 64 bits: the fifth table row gives -4294836225, so MAC0 keeps the low word
    // 0x0001FFFF and bit 15 of FLAG is set.
    const int64_t v = int64_t{t.x0} * (t.y1 - t.y2) + int64_t{t.x1} * (t.y2 - t.y0) + int64_t{t.x2} * (t.y0 - t.y1);
    EXPECT_EQ(g.mfc2(24), static_cast<uint32_t>(v));
    const uint32_t flag = g.cfc2(31);
    EXPECT_EQ((flag >> 16) & 1, v > 0x7FFFFFFFLL ? 1u : 0u);
    EXPECT_EQ((flag >> 15) & 1, v < -0x80000000LL ? 1u : 0u);
    // Bits 15 and 16 and the summary in bit 31 are checked on their own lines; the rest must be 0.
    EXPECT_EQ(flag & 0x7FFFFFFF & ~0x18000u, 0u) << "FLAG starts cleared";
    EXPECT_EQ(flag >> 31, (v > 0x7FFFFFFFLL || v < -0x80000000LL) ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, GteNclip,
                         ::testing::Values(Tri{0, 0, 10, 0, 0, 10},      // counter-clockwise on screen
                                           Tri{0, 0, 0, 10, 10, 0},      // the other way
                                           Tri{5, 5, 10, 10, 15, 15},    // degenerate
                                           Tri{-1024, -1024, 1023, -1024, 1023, 1023},
                                           Tri{-32768, 32767, 32767, 32767, 0, -32768},   // below -2^31
                                           Tri{32767, -32768, 0, 32767, -32768, -32768},  // above 2^31 - 1
                                           Tri{-32768, 0, 0, 32767, 0, -32768}));        // just inside

TEST(GteNclipSigns, WithoutPreciseShadowsOnlyTheIntegerSignIsKnown) {
    GteRig g;
    g.mtc2(12, pack_xy(0, 0));
    g.mtc2(13, pack_xy(10, 0));
    g.mtc2(14, pack_xy(0, 10));
    g.run(gte_cmd(0x06));
    const int32_t result = static_cast<int32_t>(g.mfc2(24));
    int32_t sign = 99;
    EXPECT_FALSE(gte_last_nclip_sign(result, &sign));
    EXPECT_FALSE(gte_prev_nclip_sign(result, &sign));
    EXPECT_EQ(sign, 99) << "nothing written on failure";
    // With no precise winding both modes fall back to the sign of the integer handed in: here 100
    // gives 1 and -100 gives -1.
    for (bool exact : {true, false}) {
        gte_set_nclip_exact(exact);
        EXPECT_EQ(gte_nclip_exact(), exact);
        EXPECT_EQ(gte_nclip_precise_sign(result, 0x1234), 1);
        EXPECT_EQ(gte_nclip_precise_sign(-result, 0x1234), -1);
        EXPECT_EQ(gte_nclip_precise_sign(0, 0x1234), 0);
    }
    // The mode is global state, so it is set to exact again for the tests that follow.
    gte_set_nclip_exact(true);
}

TEST(GteNclipSigns, SiteStatisticsCountEveryQuery) {
    gte_nclip_stats_reset();
    for (int i = 0; i < 3; ++i) gte_nclip_precise_sign(5, 0xAAAA);
    gte_nclip_precise_sign(-5, 0xBBBB);
    GteNclipStat stats[256];
    const uint32_t n = gte_nclip_site_stats(stats, 256);
    ASSERT_EQ(n, 2u);
    uint32_t total = 0;
    // The rows are matched by key, so the test does not depend on their order: three queries for
    // one site and one for the other.
    for (uint32_t i = 0; i < n; ++i) {
        total += stats[i].count;
        EXPECT_EQ(stats[i].count, stats[i].third) << "no precise sign applied";
        EXPECT_EQ(stats[i].second, 0u);
        EXPECT_EQ(stats[i].count, stats[i].key == 0xAAAA ? 3u : 1u);
    }
    EXPECT_EQ(total, 4u);
    EXPECT_EQ(gte_nclip_site_stats(stats, 1), 1u) << "capacity is respected";
    gte_nclip_stats_reset();
    EXPECT_EQ(gte_nclip_site_stats(stats, 256), 0u);
}

TEST(GteNclipSigns, SiteTableHoldsAtMost256Keys) {
    gte_nclip_stats_reset();
    // 300 different keys meet room for 256, so 44 of them must get no row.
    for (uint32_t k = 0; k < 300; ++k) gte_nclip_precise_sign(1, 0x1000 + k);
    GteNclipStat stats[256];
    EXPECT_EQ(gte_nclip_site_stats(stats, 256), 256u);
    gte_nclip_stats_reset();
}

}  // namespace
