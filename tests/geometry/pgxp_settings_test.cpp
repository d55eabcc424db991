// The start-up decision of the precision features: the decision table row by row, the
// environment tri-states and the values applied.
#include <cmath>
#include <string>

#include "pgxp_fixture.h"
#include "platform/env.h"

namespace {

// Feeds settings, a mod's request and environment switches into one call and checks both the
// decision it returns and the state it leaves in the engine. Environment variables belong to the
// whole process, so the fixture unsets the ones listed here before and after each test, next to
// the engine defaults. The request has to be handed in before the settings are applied, since
// applying them consumes it. A table covers the combinations, and single tests cover the switches,
// missing values and arming.
const char* const k_vars[] = {"PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE",
                              "PSX_PGXP_CULLING"};

class PgxpSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        pgxp_defaults();
        for (const char* v : k_vars) platform_env_set(v, nullptr);
    }
    void TearDown() override {
        for (const char* v : k_vars) platform_env_set(v, nullptr);
        pgxp_defaults();
    }
};

struct Row {
    const char* name;
    // When set, the settings columns are ignored: with all three at 1 and no request, everything
    // stays off.
    bool mod_only;
    // The first part turns on geometry correction and perspective texturing together; CPU mode and
    // culling have parts of their own.
    int request, request_cpu, request_culling;  // request parts handed in by the mod
    // Combined with the request unless mod_only is set. With request_cpu 0 and cpu 1, CPU mode
    // comes out as 1 normally and as 0 with mod_only.
    int geometry, perspective, cpu;             // settings
    // Forces culling off, even against a request and a switch of "1", and leaves the other three
    // decisions as they are.
    bool netplay;
    // "0" overrules a request for culling, and "1" turns culling on without one, provided that
    // netplay is off.
    const char* culling_env;                    // null: unset
    // The braces in the table give geometry, perspective, CPU mode and culling, in that order.
    PgxpDecision expected;
};

class PgxpDecisionTable : public PgxpSettingsTest, public ::testing::WithParamInterface<Row> {};

TEST_P(PgxpDecisionTable, Row) {
    const Row& r = GetParam();
    if (r.culling_env) platform_env_set("PSX_PGXP_CULLING", r.culling_env);
    pgxp_request_from_mod(r.request, r.request_cpu, r.request_culling);
    PgxpSettings s{};
    s.geometry_correction = r.geometry;
    s.perspective_texturing = r.perspective;
    s.pgxp_cpu_mode = r.cpu;
    s.pgxp_mod_only = r.mod_only;
    s.netplay_requested = r.netplay;
    PgxpDecision d{};
    pgxp_apply_settings(&s, &d, nullptr);
    EXPECT_EQ(d.geometry_correction, r.expected.geometry_correction);
    EXPECT_EQ(d.perspective_texturing, r.expected.perspective_texturing);
    EXPECT_EQ(d.cpu_mode, r.expected.cpu_mode);
    EXPECT_EQ(d.culling, r.expected.culling);
    // The decision is applied, and the request was taken.
    EXPECT_EQ(pgxp_geometry_correction_enabled(), d.geometry_correction == 1);
    EXPECT_EQ(gpu_perspective_texturing(), d.perspective_texturing == 1);
    EXPECT_EQ(pgxp_cpu_mode_enabled(), d.cpu_mode == 1);
    EXPECT_EQ(pgxp_culling(), d.culling == 1);
    // All three start as true, so the check also fails if the peek leaves an output unwritten.
    bool req = true, cpu = true, cull = true;
    pgxp_peek_mod_request(&req, &cpu, &cull);
    EXPECT_FALSE(req || cpu || cull);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PgxpDecisionTable,
    ::testing::Values(
        Row{"SettingsAlone", false, 0, 0, 0, 1, 0, 0, false, nullptr, {1, 0, 0, 0}},
        Row{"ModOnlyWithoutRequest", true, 0, 0, 0, 1, 1, 1, false, nullptr, {0, 0, 0, 0}},
        Row{"FullRequest", false, 1, 1, 1, 0, 0, 0, false, nullptr, {1, 1, 1, 1}},
        Row{"FullRequestModOnly", true, 1, 1, 1, 0, 0, 0, false, nullptr, {1, 1, 1, 1}},
        Row{"CullingSwitchedOffBySettingsCpu", false, 1, 0, 1, 1, 1, 1, false, "0", {1, 1, 1, 0}},
        Row{"CullingSwitchedOffByRequestCpu", true, 1, 1, 1, 0, 0, 0, false, "0", {1, 1, 1, 0}},
        Row{"CullingSwitchedOffNoCpu", true, 1, 0, 1, 1, 1, 1, false, "0", {1, 1, 0, 0}},
        Row{"NetplayWinsOverTheSwitch", false, 1, 1, 1, 1, 1, 1, true, "1", {1, 1, 1, 0}},
        Row{"NetplayWithoutRequest", false, 0, 0, 0, 1, 0, 1, true, "1", {1, 0, 1, 0}},
        Row{"SwitchOnWithoutRequest", false, 0, 0, 0, 1, 0, 0, false, "1", {1, 0, 0, 1}}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The switch overrules the geometry part of the request. Culling falls with it although it was
// requested too, while perspective texturing does not depend on geometry correction and stays on.
TEST_F(PgxpSettingsTest, GeometrySwitchOffWinsOverAModRequestAndTakesCullingWithIt) {
    platform_env_set("PSX_GEOMETRY_CORRECTION", "0");
    pgxp_request_from_mod(1, 1, 1);
    PgxpSettings s{};
    PgxpDecision d{};
    // The trace is an optional output of twelve entries; the other tests pass null.
    int32_t trace[12];
    pgxp_apply_settings(&s, &d, trace);
    EXPECT_EQ(d.geometry_correction, 0);
    EXPECT_EQ(d.culling, 0);
    EXPECT_EQ(d.perspective_texturing, 1);
    const int32_t expected[12] = {0, 0, 0, 0, -1, -1, -1, 1, 1, 1, 0, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(trace[i], expected[i]) << "trace " << i;
}

TEST_F(PgxpSettingsTest, CpuModeSwitchEmptyIsOffAnyTextIsOn) {
    PgxpSettings s{};
    // In both halves of the test the setting is the opposite of the expected result, so the
    // outcome has to come from the environment switch.
    s.pgxp_cpu_mode = 1;
    PgxpDecision d{};
    platform_env_set("PSX_PGXP_CPU_MODE", "");
    pgxp_apply_settings(&s, &d, nullptr);
    EXPECT_EQ(d.cpu_mode, 0);
    s.pgxp_cpu_mode = 0;
    platform_env_set("PSX_PGXP_CPU_MODE", "yes");
    pgxp_apply_settings(&s, &d, nullptr);
    EXPECT_EQ(d.cpu_mode, 1);
}

TEST_F(PgxpSettingsTest, MissingToleranceAndFallbackMeanNoTestAndNoCache) {
    PgxpSettings s{};
    s.geometry_correction = 1;
    // Without its "given" mark this value is ignored and the tolerance becomes -1, which turns the
    // check off. 100.9 against 100 then passes, though its deviation of 0.9 is well above 0.25.
    s.pgxp_tolerance = 0.25f;
    s.pgxp_position_fallback = 1;
    pgxp_apply_settings(&s, nullptr, nullptr);
    EXPECT_EQ(pgxp_tolerance(), -1.0f);
    EXPECT_FALSE(pgxp_position_fallback());
    EXPECT_EQ(pgxp_precision_test(fx(100.9), 0, 100, 0, 100, 0), 0) << "any deviation within the pixel";
    s.tolerance_given = 1;
    s.position_fallback_given = 1;
    s.pgxp_preserve_projection = 1;
    pgxp_apply_settings(&s, nullptr, nullptr);
    EXPECT_EQ(pgxp_tolerance(), 0.25f);
    EXPECT_TRUE(pgxp_position_fallback());
    EXPECT_TRUE(pgxp_preserve_projection());
}

TEST_F(PgxpSettingsTest, GeometryCorrectionArmsTheEngineAndSwitchingOffDisarmsIt) {
    pgxp_set_geometry_correction(true);
    EXPECT_TRUE(pgxp_shadow_engine_armed());
    EXPECT_TRUE(pgxp_cpu_hooks_live);
    PgxpShadow* word = pgxp_shadow_word(0x80010000);
    ASSERT_NE(word, nullptr);
    // Writes a plain shadow straight into the word, stamped with the current generation, so the
    // test needs no store hook.
    pgxp_plain(*word, 0x1234);
    EXPECT_TRUE(pgxp_live(*word));
    pgxp_set_geometry_correction(false);
    EXPECT_FALSE(pgxp_shadow_engine_armed());
    EXPECT_FALSE(pgxp_cpu_hooks_live);
    // The memory stays for the next arming, but nothing recorded before is live any more.
    const PgxpShadow* after = pgxp_shadow_word(0x80010000);
    // Accepts either outcome, no shadow memory or a shadow that is no longer live, since both keep
    // old data from being used.
    EXPECT_TRUE(after == nullptr || !pgxp_live(*after));
}

}  // namespace
