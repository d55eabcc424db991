// Precise vertices of drawn polygons: the per-triangle sub-pixel positions, depths and
// perspective weights that the GPU hands the renderer from the precision layer.
#include <gtest/gtest.h>

#include <cmath>

#include "fake_backend.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"
#include "geometry/widescreen.h"
#include "gpu/renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_internal.h"

namespace {

uint32_t V(int32_t x, int32_t y) { return (uint32_t(y) & 0x7FF) << 16 | (uint32_t(x) & 0x7FF); }
uint32_t word(int32_t x, int32_t y) { return (uint32_t(y) << 16) | (uint32_t(x) & 0xFFFF); }
int32_t fx(double v) { return int32_t(v * 65536.0); }
FakeCall C(const char* name, std::vector<int64_t> args) { return FakeCall{name, std::move(args)}; }

constexpr uint32_t k_packet = 0x80030000;  // guest address of the command word

class PreciseVertices : public GpuFakeTest {
protected:
    const RendererBackend* table() override { return fake_backend_full(); }
    void SetUp() override {
        GpuFakeTest::SetUp();
        pgxp_set_tolerance(-1.0f);
        gp0({0xE3000000, 0xE407FFFF, 0xE5000000 | (8 << 11) | 8});
        fake_clear();
    }
    void TearDown() override {
        pgxp_set_geometry_correction(false);
        gpu_set_perspective_texturing(false);
        pgxp_arm_shadow_engine(false);
        pgxp_set_tolerance(0.5f);
        GpuFakeTest::TearDown();
    }
    // Sends a packet as DMA does: each word with its guest address.
    void packet(std::initializer_list<uint32_t> words) {
        uint32_t a = k_packet;
        for (uint32_t w : words) {
            gpu_set_gp0_source(a);
            gpu_write_gp0(w);
            a += 4;
        }
    }
    // The memory shadow of packet word `index`, as a GTE vertex stored by the guest leaves it.
    void shadow(int index, uint32_t w, double x, double y, uint16_t z) {
        PgxpShadow* m = pgxp_shadow_word(k_packet + 4u * uint32_t(index));
        ASSERT_NE(m, nullptr);
        *m = PgxpShadow{};
        m->x16 = fx(x);
        m->y16 = fx(y);
        m->z = z;
        m->flags = uint16_t(k_pgxp_x | k_pgxp_y | (z ? k_pgxp_z : 0));
        m->value = w;
        m->generation = pgxp_generation();
    }
};

TEST_F(PreciseVertices, WithoutCorrectionEveryTriangleGetsTheStateSwitchedOff) {
    packet({0x28000000, V(0, 0), V(10, 0), V(0, 10), V(10, 10)});  // a flat quad: two triangles
    const std::vector<FakeCall> expected = {
        C("set_semi_transparency", {0, 0}),
        C("set_vertex_w", {0, 0, 0, 0}),
        C("set_vertex_subpixel", {0, 0, 0, 0, 0, 0, 0}),
        C("draw_flat_triangle", {8, 8, 18, 8, 8, 18, 0}),
        C("set_vertex_w", {0, 0, 0, 0}),
        C("set_vertex_subpixel", {0, 0, 0, 0, 0, 0, 0}),
        C("draw_flat_triangle", {8, 18, 18, 8, 18, 18, 0}),
    };
    EXPECT_EQ(fake_calls(), expected);
}

TEST_F(PreciseVertices, PreciseLookupIsMovedByTheDrawOffset) {
    pgxp_set_geometry_correction(true);
    ASSERT_TRUE(pgxp_shadow_engine_armed());
    shadow(1, word(100, 50), 100.25, 50.5, 300);
    packet({0x20000000, V(100, 50), V(110, 50), V(100, 60)});
    const std::vector<FakeCall> sub = fake_calls_named("set_vertex_subpixel");
    ASSERT_EQ(sub.size(), 1u);
    EXPECT_EQ(sub[0], C("set_vertex_subpixel", {1, fx(108.25), fx(58.5), 118 << 16, 58 << 16, 108 << 16, 68 << 16}));
    PgxpCounters c;
    pgxp_counters_copy(&c);
    EXPECT_GE(c.c[k_pgxpc_tri_some], 1u);
    const PgxpTriangleRecord* log;
    uint32_t cap;
    const uint64_t n = pgxp_triangle_log(&log, &cap);
    ASSERT_GE(n, 1u);
    EXPECT_EQ(log[(n - 1) & (cap - 1)].source, k_packet);
    EXPECT_EQ(log[(n - 1) & (cap - 1)].result[0], 2);
}

// Every triangle of a quad, of each polygon kind, gets the sub-pixel positions of its own three
// vertices: each lies within a pixel of the integer vertex drawn (the second triangle, 2-1-3,
// once took the adjusted positions of vertices 0-1-2 and was drawn as a spike).
TEST_F(PreciseVertices, EachTriangleOfAQuadGetsItsOwnVertices) {
    pgxp_set_geometry_correction(true);
    struct Kind {
        const char* what;
        uint32_t opcode;
        const char* draw;
        int xy[3];    // argument index of each drawn vertex's x (y follows)
    };
    const Kind kinds[] = {
        {"flat", 0x28, "draw_flat_triangle", {0, 2, 4}},
        {"shaded", 0x38, "draw_shaded_triangle", {0, 3, 6}},
        {"textured", 0x2C, "draw_textured_triangle", {0, 4, 8}},
        {"shaded textured", 0x3C, "draw_shaded_textured_triangle", {0, 5, 10}},
    };
    // A turned quad (no sprite, no rectangle), each vertex a fraction of a pixel off its integer
    // place.
    const int32_t xy[4][2] = {{100, 50}, {140, 62}, {88, 90}, {128, 103}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        std::vector<uint32_t> words;
        for (int v = 0; v < 4; ++v) {
            // The command word (with the first colour), then a colour before every further vertex
            // of a shaded polygon, the vertex, and its texture word.
            if (v == 0) words.push_back(k.opcode << 24 | 0x808080);
            else if (k.opcode & 0x10) words.push_back(0x00806040);
            const int vertex_word = int(words.size());
            words.push_back(V(xy[v][0], xy[v][1]));
            shadow(vertex_word, V(xy[v][0], xy[v][1]), xy[v][0] + 0.25, xy[v][1] + 0.5, uint16_t(400 + 10 * v));
            if (k.opcode & 0x04) words.push_back(uint32_t(v * 9) | (v == 1 ? 0x00080000u : 0u));
        }
        fake_clear();
        uint32_t a = k_packet;
        for (uint32_t w : words) {
            gpu_set_gp0_source(a);
            gpu_write_gp0(w);
            a += 4;
        }
        const std::vector<FakeCall> calls = fake_calls();
        int triangles = 0;
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].name != k.draw) continue;
            ++triangles;
            // The last sub-pixel state before this triangle.
            const FakeCall* sub = nullptr;
            for (size_t j = 0; j < i; ++j)
                if (calls[j].name == "set_vertex_subpixel") sub = &calls[j];
            ASSERT_NE(sub, nullptr);
            ASSERT_EQ(sub->args[0], 1) << "no precise positions for triangle " << triangles;
            for (int v = 0; v < 3; ++v) {
                const double px = double(sub->args[1 + 2 * v]) / 65536.0, py = double(sub->args[2 + 2 * v]) / 65536.0;
                const int64_t x = calls[i].args[size_t(k.xy[v])], y = calls[i].args[size_t(k.xy[v]) + 1];
                EXPECT_LE(std::fabs(px - double(x)), 1.0) << "triangle " << triangles << " vertex " << v;
                EXPECT_LE(std::fabs(py - double(y)), 1.0) << "triangle " << triangles << " vertex " << v;
            }
        }
        EXPECT_EQ(triangles, 2);
    }
}

TEST_F(PreciseVertices, ShadowOfAnotherWordIsNotUsed) {
    pgxp_set_geometry_correction(true);
    shadow(1, word(101, 50), 101.25, 50.5, 300);
    packet({0x20000000, V(100, 50), V(110, 50), V(100, 60)});
    EXPECT_EQ(fake_calls_named("set_vertex_subpixel")[0], C("set_vertex_subpixel", {0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(PreciseVertices, DepthsGivePerspectiveWeights) {
    gpu_set_perspective_texturing(true);
    ASSERT_TRUE(pgxp_shadow_engine_armed());
    shadow(1, word(0, 0), 0, 0, 100);
    shadow(3, word(10, 0), 10, 0, 200);
    shadow(5, word(0, 10), 0, 10, 400);
    packet({0x24808080, V(0, 0), 0, V(10, 0), 0, V(0, 10), 0});
    const std::vector<FakeCall> w = fake_calls_named("set_vertex_w");
    ASSERT_EQ(w.size(), 3u) << "switched off twice, then set";
    EXPECT_EQ(w[2], C("set_vertex_w", {1, 1000, 500, 250}));
    uint64_t attempts, armed, no_correction, no_source, no_depth;
    gpu_geometry_correction_stats(&attempts, &armed, &no_correction, &no_source, &no_depth);
    EXPECT_GE(armed, 1u);
}

TEST_F(PreciseVertices, MissingDepthOrSourceLeavesWeightsOff) {
    gpu_set_perspective_texturing(true);
    shadow(1, word(0, 0), 0, 0, 100);
    shadow(3, word(10, 0), 10, 0, 0);
    packet({0x24808080, V(0, 0), 0, V(10, 0), 0, V(0, 10), 0});
    gp0({0x24808080, V(0, 0), 0, V(10, 0), 0, V(0, 10), 0});  // a CPU port write: no source
    for (const FakeCall& f : fake_calls_named("set_vertex_w")) EXPECT_EQ(f.args[0], 0);
}

TEST_F(PreciseVertices, SoftwareBackendNeverUsesProjectionsOrIdentities) {
    pgxp_set_geometry_correction(true);
    pgxp_set_projection_records(true);
    gpu_set_oversize_rescue(true);
    packet({0x24808080, V(0, 0), 0, V(10, 0), 0, V(0, 10), 0});
    EXPECT_FALSE(gpu_draw_projected_oversize(0x24));
    EXPECT_FALSE(gte_vertex_identity_enabled());
    EXPECT_EQ(fake_calls_named("draw_textured_triangle").size(), 1u);
    gpu_set_oversize_rescue(false);
    pgxp_set_projection_records(false);
}

// A native-wide triangle whose vertices the GPU clamped at x = -1024 and 1023 is too wide for
// the size test; with the rescue switch on, on the OpenGL backend, and with the precise
// positions of all three vertices beyond the clamp, it is drawn instead of dropped. A vertex
// whose precise value does not agree with its integer position keeps it dropped.
TEST_F(PreciseVertices, ClampedNativeWideTriangleIsRescuedFromTheSizeTest) {
    ws_set_full_2d(true);  // a 2D scene: native wide is not suppressed
    ws_configure(16, 9, 0, 0, k_ws_native_wide);
    ASSERT_TRUE(ws_native_wide_now());
    ASSERT_GT(ws_native_margin(), 0);
    renderer_use_table(fake_backend_full(), k_renderer_opengl);
    pgxp_set_geometry_correction(true);
    const uint32_t v0 = V(-1024, 50), v1 = V(1023, 50), v2 = V(0, 100);
    const struct {
        bool rescue;
        double third_x;  // the precise x of the third vertex (integer x 0)
        size_t drawn;
    } cases[] = {{false, 0.25, 0}, {true, 0.25, 1}, {true, 3.5, 0}};
    for (const auto& c : cases) {
        gpu_set_oversize_rescue(c.rescue);
        shadow(1, v0, -1500.0, 50, 300);
        shadow(2, v1, 1500.0, 50, 300);
        shadow(3, v2, c.third_x, 100, 300);
        fake_clear();
        packet({0x20000000, v0, v1, v2});
        EXPECT_EQ(fake_calls_named("draw_flat_triangle").size(), c.drawn) << c.rescue << " " << c.third_x;
    }
    gpu_set_oversize_rescue(false);
    renderer_use_table(table(), k_renderer_software);
    ws_configure(4, 3, 0, 0, k_ws_off);
    ws_set_full_2d(false);
}

}  // namespace

// The sprite test of textured quads (2Ch-2Fh) asks the precision layer about the four vertex
// words: a sprite-shaped quad made of four projected 3D vertices is drawn as its two triangles
// (counted as such); one whose vertices are only partly known stays a sprite and is counted too.
// The cases add shadows as they go (vertices 0..shadows-1 have one).
TEST_F(PreciseVertices, ProjectedSpritesAreDrawnAsTriangles) {
    struct Case {
        const char* what;
        bool correction;
        int shadows;
        size_t triangles, rects;
        uint64_t as_triangles, as_sprites;
    };
    const Case cases[] = {
        {"none", true, 0, 0, 1, 0, 0},
        {"two of four", true, 2, 0, 1, 0, 1},
        {"all four projected", true, 4, 2, 0, 1, 0},
        {"correction off", false, 0, 0, 1, 0, 0},  // the four shadows are still there
    };
    const uint32_t v[4] = {V(10, 10), V(20, 10), V(10, 20), V(20, 20)};
    const int32_t xy[4][2] = {{10, 10}, {20, 10}, {10, 20}, {20, 20}};
    for (const Case& c : cases) {
        pgxp_set_geometry_correction(c.correction);
        for (int k = 0; k < c.shadows; ++k) shadow(1 + 2 * k, v[k], xy[k][0], xy[k][1], uint16_t(500 + k));
        fake_clear();
        PgxpCounters before;
        pgxp_counters_copy(&before);
        packet({0x2C808080, v[0], 0x00000000, v[1], 0x0008000A, v[2], 0x00000A00, v[3], 0x00000A0A});
        PgxpCounters after;
        pgxp_counters_copy(&after);
        EXPECT_EQ(fake_calls_named("draw_textured_triangle").size(), c.triangles) << c.what;
        EXPECT_EQ(fake_calls_named("draw_textured_rect").size(), c.rects) << c.what;
        EXPECT_EQ(after.c[k_pgxpc_sprite_triangles] - before.c[k_pgxpc_sprite_triangles], c.as_triangles) << c.what;
        EXPECT_EQ(after.c[k_pgxpc_sprite_sprites] - before.c[k_pgxpc_sprite_sprites], c.as_sprites) << c.what;
    }
}
