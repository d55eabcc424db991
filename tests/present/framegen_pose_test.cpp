// Camera pose solve on synthetic scenes: known rigid motions recovered, outliers rejected, the
// failure reasons of degenerate lists, key pairing ambiguity, vertex classification, the
// determinism of the seeded RANSAC, and the in-between camera at a phase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "present/framegen_pose.h"

namespace {

struct Vec3 {
    double x, y, z;
};

// A rigid motion given as axis, angle and translation.
struct Motion {
    Vec3 axis;
    double angle;
    Vec3 t;
};

void motion_quaternion(const Motion& m, double q[4])
{
    const double len = std::sqrt(m.axis.x * m.axis.x + m.axis.y * m.axis.y + m.axis.z * m.axis.z);
    const double s = std::sin(m.angle / 2) / (len > 0 ? len : 1);
    q[0] = std::cos(m.angle / 2);
    q[1] = m.axis.x * s;
    q[2] = m.axis.y * s;
    q[3] = m.axis.z * s;
}

Vec3 apply(const Motion& m, const Vec3& p)
{
    double q[4], r[9];
    motion_quaternion(m, q);
    framegen_quaternion_matrix(q, r);
    return {r[0] * p.x + r[1] * p.y + r[2] * p.z + m.t.x, r[3] * p.x + r[4] * p.y + r[5] * p.z + m.t.y,
            r[6] * p.x + r[7] * p.y + r[8] * p.z + m.t.z};
}

// Angle between two unit quaternions' rotations.
double rotation_error(const double a[4], const double b[4])
{
    const double d = std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
    return 2.0 * std::acos(std::min(d, 1.0));
}

// Small deterministic generator for scene points.
struct Rng {
    uint32_t s;
    double next(double lo, double hi)
    {
        s = s * 747796405u + 2891336453u;
        return lo + (hi - lo) * double(s >> 8) / double(1u << 24);
    }
};

// One keyed vertex in both lists.
struct SceneVertex {
    uint32_t key;
    Vec3 p;  // first list
    Vec3 q;  // second list
    bool outlier;
};

constexpr float k_h = 256.0f;

FramegenPrim make_prim(uint32_t view_id, const uint32_t keys[3], const Vec3 pos[3])
{
    FramegenPrim pr;
    std::memset(&pr, 0, sizeof(pr));
    pr.view_id = view_id;
    pr.view_rect[0] = float(view_id % 7);
    pr.view_rect[2] = 320.0f;
    pr.view_rect[3] = 240.0f;
    for (int k = 0; k < 3; ++k) {
        pr.keys[k] = keys[k];
        pr.camera[k * 3] = float(pos[k].x);
        pr.camera[k * 3 + 1] = float(pos[k].y);
        pr.camera[k * 3 + 2] = float(pos[k].z);
        pr.h[k] = k_h;
        if (pos[k].z > 0) {
            pr.screen_x[k] = float(pos[k].x * k_h / pos[k].z + 160);
            pr.screen_y[k] = float(pos[k].y * k_h / pos[k].z + 120);
        }
    }
    return pr;
}

struct Scene {
    std::vector<FramegenPrim> first, second;
    std::vector<VertexPlacement> placements;
    FramegenSolveResult result;
    FramegenSolveParams params;

    Scene() { framegen_solve_params_default(&params); }

    // Adds triangles of consecutive vertices to both lists.
    void add_triangles(uint32_t view_id, const std::vector<SceneVertex>& v)
    {
        for (size_t i = 0; i + 2 < v.size(); i += 3) {
            const uint32_t keys[3] = {v[i].key, v[i + 1].key, v[i + 2].key};
            const Vec3 p[3] = {v[i].p, v[i + 1].p, v[i + 2].p};
            const Vec3 q[3] = {v[i].q, v[i + 1].q, v[i + 2].q};
            first.push_back(make_prim(view_id, keys, p));
            second.push_back(make_prim(view_id, keys, q));
        }
    }

    bool solve()
    {
        placements.assign(second.size() * 3, VertexPlacement{9, 9, 9, 0, 0, 0});
        return framegen_solve_camera(first.data(), uint32_t(first.size()), second.data(), uint32_t(second.size()),
                                     &params, &result, placements.data());
    }

    std::string reason() const { return result.reason ? result.reason : ""; }
};

// Vertices spread over a volume in front of the camera, moved by the motion; every outlier is
// pushed 60 to 120 units off its true place in the second list (far beyond the inlier
// tolerance of about 4 units at these depths). Keys start at key_base.
std::vector<SceneVertex> make_vertices(uint32_t count, const Motion& m, uint32_t outliers, uint32_t key_base,
                                       uint32_t seed = 1)
{
    Rng rng{seed};
    std::vector<SceneVertex> v(count);
    for (uint32_t i = 0; i < count; ++i) {
        v[i].key = key_base + i;
        v[i].p = {rng.next(-400, 400), rng.next(-300, 300), rng.next(600, 1400)};
        v[i].q = apply(m, v[i].p);
    }
    // Outliers spread over the whole list (every k-th vertex, k chosen from the count).
    for (uint32_t j = 0; j < outliers; ++j) {
        const uint32_t i = uint32_t((uint64_t(j) * count) / outliers);
        const double d = rng.next(60, 120);
        const double a = rng.next(0, 6.283), b = rng.next(-1, 1);
        const double r = std::sqrt(1 - b * b);
        v[i].q.x += d * r * std::cos(a);
        v[i].q.y += d * r * std::sin(a);
        v[i].q.z += d * b;
        v[i].outlier = true;
    }
    return v;
}

const Motion k_static{{0, 0, 1}, 0.0, {0, 0, 0}};

void expect_motion(const FramegenView& view, const Motion& m, double angle_tol, double move_tol)
{
    double want[4];
    motion_quaternion(m, want);
    EXPECT_GE(view.rotation[0], 0.0);
    EXPECT_LT(rotation_error(view.rotation, want), angle_tol);
    EXPECT_NEAR(view.translation[0], m.t.x, move_tol);
    EXPECT_NEAR(view.translation[1], m.t.y, move_tol);
    EXPECT_NEAR(view.translation[2], m.t.z, move_tol);
}

// --- Rigid fit --------------------------------------------------------------------------------

TEST(FramegenSolveParams, RenderThreadDefaults)
{
    FramegenSolveParams p;
    std::memset(&p, 0x5A, sizeof p);
    framegen_solve_params_default(&p);
    EXPECT_EQ(p.iterations, 64);
    EXPECT_EQ(p.inlier_px, 1.0f);
    EXPECT_EQ(p.min_inlier_ratio, 0.5f);
    EXPECT_EQ(p.min_pairs, 24u);
    EXPECT_EQ(p.max_turn, 0.35f);
    EXPECT_EQ(p.max_move, 0.5f);
    EXPECT_EQ(p.object_tolerance, 0.25f);
    EXPECT_EQ(p.accept_partial, 0);
    EXPECT_EQ(p.exclude_small_views, 0);
}

TEST(FramegenAbsoluteOrientation, RecoversKnownMotions)
{
    const Motion cases[] = {
        {{0, 0, 1}, 0.0, {0, 0, 0}},
        {{0, 0, 1}, 0.05, {3, -2, 1}},
        {{1, 2, 3}, 0.3, {-40, 25, 80}},
        {{0, 1, 0}, 2.5, {500, 0, -300}},
        {{1, -1, 0.5}, 3.1, {0, 0, 0}},
        {{1, 0, 0}, 0.0, {120, -75, 33}},
    };
    for (const Motion& m : cases) {
        SCOPED_TRACE(m.angle);
        const std::vector<SceneVertex> v = make_vertices(10, m, 0, 1);
        float p[12][3], q[12][3];
        std::vector<uint32_t> idx;
        for (uint32_t i = 0; i < 10; ++i) {
            p[i][0] = float(v[i].p.x), p[i][1] = float(v[i].p.y), p[i][2] = float(v[i].p.z);
            q[i][0] = float(v[i].q.x), q[i][1] = float(v[i].q.y), q[i][2] = float(v[i].q.z);
            idx.push_back(i);
        }
        // Points outside the index list are wild and must not matter.
        for (uint32_t i = 10; i < 12; ++i)
            for (int a = 0; a < 3; ++a)
                p[i][a] = 1e6f, q[i][a] = -1e6f;
        FramegenRigidMotion out;
        ASSERT_TRUE(framegen_absolute_orientation(p, q, idx.data(), 10, &out));
        double want[4];
        motion_quaternion(m, want);
        EXPECT_GE(out.rotation[0], 0.0);
        EXPECT_NEAR(std::sqrt(out.rotation[0] * out.rotation[0] + out.rotation[1] * out.rotation[1] +
                              out.rotation[2] * out.rotation[2] + out.rotation[3] * out.rotation[3]),
                    1.0, 1e-12);
        EXPECT_LT(rotation_error(out.rotation, want), 1e-5);
        EXPECT_NEAR(out.translation[0], m.t.x, 0.01);
        EXPECT_NEAR(out.translation[1], m.t.y, 0.01);
        EXPECT_NEAR(out.translation[2], m.t.z, 0.01);
    }
}

TEST(FramegenAbsoluteOrientation, CollinearPointsStillFitExactly)
{
    // On a line the rotation about the line is free; whichever the fit takes must still carry
    // every point onto its partner.
    const Motion m{{0, 1, 0}, 0.2, {10, 20, 30}};
    float p[8][3], q[8][3];
    uint32_t idx[8];
    for (uint32_t i = 0; i < 8; ++i) {
        const Vec3 a{100.0 * i, 50.0 * i, 800.0 + 25.0 * i};
        const Vec3 b = apply(m, a);
        p[i][0] = float(a.x), p[i][1] = float(a.y), p[i][2] = float(a.z);
        q[i][0] = float(b.x), q[i][1] = float(b.y), q[i][2] = float(b.z);
        idx[i] = i;
    }
    FramegenRigidMotion out;
    ASSERT_TRUE(framegen_absolute_orientation(p, q, idx, 8, &out));
    double r[9];
    framegen_quaternion_matrix(out.rotation, r);
    for (uint32_t i = 0; i < 8; ++i)
        for (int a = 0; a < 3; ++a) {
            const double mapped = r[a * 3] * p[i][0] + r[a * 3 + 1] * p[i][1] + r[a * 3 + 2] * p[i][2] +
                                  out.translation[a];
            EXPECT_NEAR(mapped, q[i][a], 0.01);
        }
}

TEST(FramegenAbsoluteOrientation, FailsWithoutPointsOrOnNonFiniteInput)
{
    float p[3][3] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    float q[3][3] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    const uint32_t idx[3] = {0, 1, 2};
    FramegenRigidMotion out;
    EXPECT_FALSE(framegen_absolute_orientation(p, q, idx, 0, &out));
    EXPECT_TRUE(framegen_absolute_orientation(p, q, idx, 3, &out));
    q[1][0] = NAN;
    EXPECT_FALSE(framegen_absolute_orientation(p, q, idx, 3, &out));
}

// --- Keyed vertices ---------------------------------------------------------------------------

TEST(FramegenKeyedVertices, CompareOrdersByKeyThenPosition)
{
    struct Case {
        KeyedVertex a, b;
        int want;
    };
    const Case cases[] = {
        {{1, 0, 0, 0, 1}, {2, 0, 0, 0, 1}, -1},
        {{0x80000000u, 0, 0, 0, 1}, {1, 0, 0, 0, 1}, 1},  // unsigned keys
        {{5, 1, 9, 9, 1}, {5, 2, 0, 0, 1}, -1},
        {{5, 2, 3, 0, 1}, {5, 2, 1, 0, 1}, 1},
        {{5, 2, 3, -4, 1}, {5, 2, 3, 4, 1}, -1},
        {{5, 2, 3, 4, 1}, {5, 2, 3, 4, 7}, 0},  // h is ignored by the order
    };
    for (const Case& c : cases) {
        EXPECT_EQ(framegen_keyed_vertex_compare(&c.a, &c.b), c.want);
        EXPECT_EQ(framegen_keyed_vertex_compare(&c.b, &c.a), -c.want);
    }
}

TEST(FramegenKeyedVertices, CollectSortsFiltersAndDropsRepeats)
{
    const Vec3 a{1, 2, 3}, b{4, 5, 6}, c{7, 8, 9};
    const uint32_t k1[3] = {30, 10, 0};
    const uint32_t k2[3] = {10, 20, 30};
    const uint32_t k3[3] = {40, 41, 42};
    const Vec3 pos1[3] = {a, b, c};
    const Vec3 pos2[3] = {b, a, a};  // key 10 at b again, key 30 at a again
    std::vector<FramegenPrim> list = {make_prim(7, k1, pos1), make_prim(7, k2, pos2), make_prim(8, k3, pos1)};
    list[1].h[0] = 99.0f;  // the repeat of key 10 at b: the first one's h stays
    std::vector<KeyedVertex> out(list.size() * 3);
    const uint32_t n = framegen_collect_keyed_vertices(list.data(), uint32_t(list.size()), 7, out.data());
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(out[0].key, 10u);
    EXPECT_EQ(out[0].x, 4.0f);
    EXPECT_EQ(out[0].h, k_h);
    EXPECT_EQ(out[1].key, 20u);
    EXPECT_EQ(out[1].x, 1.0f);
    EXPECT_EQ(out[2].key, 30u);
    EXPECT_EQ(out[2].x, 1.0f);
    EXPECT_EQ(framegen_collect_keyed_vertices(list.data(), uint32_t(list.size()), 9, out.data()), 0u);
}

// --- Solve: recovered motions -----------------------------------------------------------------

TEST(FramegenSolve, RecoversRigidMotions)
{
    const Motion cases[] = {
        {{0, 1, 0}, 0.1, {20, 0, -15}},
        {{1, 1, 0}, -0.3, {0, 5, 40}},
        {{0, 0, 1}, 0.2, {-60, 30, 0}},
        {{0.3, -1, 0.2}, 0.01, {1, 1, 1}},
    };
    for (const Motion& m : cases) {
        SCOPED_TRACE(m.angle);
        Scene s;
        s.add_triangles(0x1234, make_vertices(120, m, 0, 100));
        ASSERT_TRUE(s.solve()) << s.reason();
        EXPECT_EQ(s.result.ok, 1);
        EXPECT_EQ(s.result.reason, nullptr);
        EXPECT_EQ(s.result.views, 1u);
        EXPECT_EQ(s.result.prims, 40u);
        const FramegenView& v = s.result.view[0];
        EXPECT_EQ(v.id, 0x1234u);
        EXPECT_EQ(v.ok, 1);
        EXPECT_EQ(v.vertices, 120u);
        EXPECT_EQ(v.pairs, 120u);
        EXPECT_EQ(v.inliers, 120u);
        EXPECT_EQ(v.rect[2], 320.0f);
        expect_motion(v, m, 1e-5, 0.01);
        EXPECT_EQ(s.result.place_camera, 120u);
        EXPECT_EQ(s.result.place_object + s.result.place_neighbour + s.result.place_unchanged, 0u);
        for (const VertexPlacement& pl : s.placements) {
            EXPECT_EQ(pl.kind, k_place_camera);
            EXPECT_EQ(pl.view, 0);
            EXPECT_EQ(pl.found, 1);
        }
    }
}

TEST(FramegenSolve, StaticSceneIsExactIdentityAtEveryPhase)
{
    Scene s;
    s.add_triangles(5, make_vertices(90, k_static, 0, 1));
    ASSERT_TRUE(s.solve()) << s.reason();
    const FramegenView& v = s.result.view[0];
    EXPECT_EQ(v.rotation[0], 1.0);
    EXPECT_EQ(v.translation[0], 0.0);
    EXPECT_EQ(v.translation[1], 0.0);
    EXPECT_EQ(v.translation[2], 0.0);
    for (float phase : {0.0f, 0.25f, 0.5f, 1.0f}) {
        float m[9], t[3];
        ASSERT_TRUE(framegen_view_motion_at(&s.result, 0, phase, m, t));
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(m[i], i % 4 == 0 ? 1.0f : 0.0f);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(t[i], 0.0f);
    }
}

// --- Solve: outliers --------------------------------------------------------------------------

TEST(FramegenSolve, RejectsOutliers)
{
    const Motion m{{0.2, 1, 0.1}, 0.15, {25, -10, 30}};
    struct Case {
        uint32_t outliers;  // of 120 vertices
        float min_inlier_ratio;
        const char* reason;  // null: solved
    };
    const Case cases[] = {
        {0, 0.5f, nullptr},   {12, 0.5f, nullptr},  {30, 0.5f, nullptr},
        {48, 0.5f, nullptr},  {72, 0.5f, "few inliers"},  {72, 0.3f, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outliers);
        Scene s;
        s.params.min_inlier_ratio = c.min_inlier_ratio;
        const std::vector<SceneVertex> verts = make_vertices(120, m, c.outliers, 1, 7);
        s.add_triangles(3, verts);
        const bool ok = s.solve();
        const FramegenView& v = s.result.view[0];
        // The true model wins whatever the verdict: exactly the clean vertices are inliers.
        EXPECT_EQ(v.pairs, 120u);
        EXPECT_EQ(v.inliers, 120u - c.outliers);
        expect_motion(v, m, 1e-4, 0.05);
        if (c.reason) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(s.reason(), c.reason);
            EXPECT_EQ(std::string(v.reason ? v.reason : ""), c.reason);
            for (const VertexPlacement& pl : s.placements)
                EXPECT_EQ(pl.kind, k_place_unchanged);
        } else {
            EXPECT_TRUE(ok) << s.reason();
            EXPECT_EQ(v.ok, 1);
            // Outliers are found pairs; those that stayed near their first-list place move as
            // objects, the rest with the camera.
            for (size_t i = 0; i < verts.size(); ++i) {
                const VertexPlacement& pl = s.placements[i];
                const float* q = &s.second[i / 3].camera[i % 3 * 3];
                const float* p = &s.first[i / 3].camera[i % 3 * 3];
                const double d = std::sqrt(double(p[0] - q[0]) * (p[0] - q[0]) + double(p[1] - q[1]) * (p[1] - q[1]) +
                                           double(p[2] - q[2]) * (p[2] - q[2]));
                const bool object = verts[i].outlier && d < std::fabs(q[2]) * 0.25 + 1.0;
                EXPECT_EQ(pl.kind, object ? k_place_object : k_place_camera) << i;
                EXPECT_EQ(pl.found, 1);
                if (object) {
                    EXPECT_EQ(pl.x, p[0]);
                }
            }
            EXPECT_EQ(s.result.place_camera + s.result.place_object, 120u);
        }
    }
}

// --- Solve: failure reasons -------------------------------------------------------------------

TEST(FramegenSolve, EmptyOrUnkeyedListsHaveNoProjections)
{
    Scene empty;
    EXPECT_FALSE(empty.solve());
    EXPECT_EQ(empty.reason(), "no projections");
    EXPECT_EQ(empty.result.ok, 0);

    Scene flat;  // a 2D screen: every key 0
    std::vector<SceneVertex> v = make_vertices(60, k_static, 0, 1);
    for (SceneVertex& x : v)
        x.key = 0;
    flat.add_triangles(1, v);
    EXPECT_FALSE(flat.solve());
    EXPECT_EQ(flat.reason(), "no projections");
    EXPECT_EQ(flat.result.ok, 0);
    EXPECT_EQ(flat.result.prims, 20u);
    for (const VertexPlacement& pl : flat.placements) {
        EXPECT_EQ(pl.kind, k_place_unchanged);
        EXPECT_EQ(pl.view, -1);
    }
}

TEST(FramegenSolve, FifthViewFailsEvenWhenFourWouldSolve)
{
    Scene s;
    for (uint32_t view = 0; view < 5; ++view)
        s.add_triangles(100 + view, make_vertices(90, k_static, 0, 1000 * (view + 1)));
    EXPECT_FALSE(s.solve());
    EXPECT_EQ(s.reason(), "too many views");
    EXPECT_EQ(s.result.views, 0u);

    s.first.resize(4 * 30);
    s.second.resize(4 * 30);
    EXPECT_TRUE(s.solve()) << s.reason();
    EXPECT_EQ(s.result.views, 4u);
}

// A view of keyed triangles whose first list keeps only `pairs` of the keys.
Scene scene_with_pairs(uint32_t triangles, uint32_t pairs)
{
    Scene s;
    s.add_triangles(1, make_vertices(triangles * 3, k_static, 0, 1));
    uint32_t remove = triangles * 3 - pairs;
    for (FramegenPrim& pr : s.first)
        for (uint32_t& key : pr.keys)
            if (remove > 0) {
                key = 0;
                --remove;
            }
    return s;
}

TEST(FramegenSolve, DegenerateViewsGiveTheirReasons)
{
    // Too few points: 23 pairs in a view of 24 keyed triangles; 24 pairs solve.
    Scene few = scene_with_pairs(24, 23);
    EXPECT_FALSE(few.solve());
    EXPECT_EQ(few.result.view[0].pairs, 23u);
    EXPECT_EQ(few.reason(), "few pairs");
    EXPECT_EQ(std::string(few.result.view[0].reason), "few pairs");

    Scene enough = scene_with_pairs(24, 24);
    EXPECT_TRUE(enough.solve()) << enough.reason();

    Scene no_iterations = scene_with_pairs(30, 90);
    no_iterations.params.iterations = 0;
    EXPECT_FALSE(no_iterations.solve());
    EXPECT_EQ(no_iterations.reason(), "no consistent camera");

    // Second-list positions unrelated to the first: no three pairs agree on a camera.
    Scene scrambled;
    std::vector<SceneVertex> v = make_vertices(90, k_static, 0, 1);
    Rng rng{99};
    for (SceneVertex& x : v)
        x.q = {rng.next(-400, 400), rng.next(-300, 300), rng.next(600, 1400)};
    scrambled.add_triangles(1, v);
    EXPECT_FALSE(scrambled.solve());
    EXPECT_EQ(scrambled.reason(), "no consistent camera");
    EXPECT_EQ(scrambled.result.view[0].pairs, 90u);
}

TEST(FramegenSolve, CollinearPointsTurningTooFarAreRefused)
{
    // Every vertex on one line through the scene; the line's direction turns by 0.5 rad, so any
    // rotation that carries it (the spin about the line is free) turns at least that far.
    const Motion m{{0, 1, 0}, 0.5, {0, 0, 0}};
    std::vector<SceneVertex> v(90);
    for (uint32_t i = 0; i < 90; ++i) {
        v[i].key = i + 1;
        v[i].p = {-300.0 + 7.0 * i, 20.0 - 1.0 * i, 700.0 + 5.0 * i};
        v[i].q = apply(m, v[i].p);
    }
    Scene s;
    s.add_triangles(1, v);
    EXPECT_FALSE(s.solve());
    EXPECT_EQ(s.reason(), "camera turned too far");
    EXPECT_EQ(s.result.view[0].inliers, 90u);
    // The least turn that carries the line's direction onto its new one.
    const double least = std::acos((1.0 + 74.0 * std::cos(0.5)) / 75.0);
    EXPECT_GE(2.0 * std::acos(std::min(s.result.view[0].rotation[0], 1.0)), least - 1e-6);
}

enum DepthLayout { k_spread, k_flat_1000, k_three_levels };

// Second-list depths: 44 vertices at 200, 2 at 1000, 44 at 2000 for k_three_levels; the
// histogram median is then 200 + 1800 x 28.5 / 64 = 1001.5625.
double layout_depth(DepthLayout layout, uint32_t i)
{
    if (layout == k_flat_1000)
        return 1000.0;
    return i < 44 ? 200.0 : i < 46 ? 1000.0 : 2000.0;
}

TEST(FramegenSolve, TurnAndMoveLimits)
{
    struct Case {
        Motion m;
        DepthLayout layout;
        const char* reason;
    };
    const Case cases[] = {
        {{{0, 1, 0}, 0.36, {0, 0, 0}}, k_spread, "camera turned too far"},
        {{{0, 1, 0}, 0.34, {0, 0, 0}}, k_spread, nullptr},
        {{{1, 0, 1}, -0.36, {0, 0, 0}}, k_spread, "camera turned too far"},
        {{{0, 0, 1}, 0.0, {501, 0, 0}}, k_flat_1000, "camera moved too far"},
        {{{0, 0, 1}, 0.0, {499, 0, 0}}, k_flat_1000, nullptr},
        {{{0, 0, 1}, 0.0, {0, 300, 401}}, k_flat_1000, "camera moved too far"},
        {{{0, 0, 1}, 0.0, {500.5, 0, 0}}, k_three_levels, nullptr},
        {{{0, 0, 1}, 0.0, {501.0, 0, 0}}, k_three_levels, "camera moved too far"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m.angle + c.m.t.x);
        std::vector<SceneVertex> v = make_vertices(90, c.m, 0, 1);
        if (c.layout != k_spread)
            for (uint32_t i = 0; i < 90; ++i) {
                v[i].q = {v[i].p.x, v[i].p.y, layout_depth(c.layout, i)};
                v[i].p = {v[i].q.x - c.m.t.x, v[i].q.y - c.m.t.y, v[i].q.z - c.m.t.z};
            }
        Scene s;
        s.add_triangles(1, v);
        const bool ok = s.solve();
        EXPECT_EQ(s.result.view[0].inliers, 90u);
        if (c.reason) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(s.reason(), c.reason);
        } else {
            EXPECT_TRUE(ok) << s.reason();
        }
    }
}

TEST(FramegenSolve, RefitsOnAllInliersOfNoisyPairs)
{
    // Every second-list position off by up to 0.8 units per axis (inside the inlier tolerance
    // of at least 600 / 256 units): a three-pair model is noticeably off, the refit on all 120
    // pairs is close.
    const Motion m{{0.1, 1, 0}, 0.2, {30, -20, 10}};
    std::vector<SceneVertex> v = make_vertices(120, m, 0, 1);
    Rng rng{5};
    for (SceneVertex& x : v)
        x.q = {x.q.x + rng.next(-0.8, 0.8), x.q.y + rng.next(-0.8, 0.8), x.q.z + rng.next(-0.8, 0.8)};
    Scene s;
    s.add_triangles(1, v);
    ASSERT_TRUE(s.solve()) << s.reason();
    EXPECT_EQ(s.result.view[0].inliers, 120u);
    expect_motion(s.result.view[0], m, 3e-4, 0.3);
}

// --- Solve: several views ---------------------------------------------------------------------

TEST(FramegenSolve, SmallViewFailsAlone)
{
    Scene s;
    const Motion m{{0, 1, 0}, 0.05, {5, 0, 0}};
    s.add_triangles(1, make_vertices(120, m, 0, 1));
    s.add_triangles(2, make_vertices(24, k_static, 0, 5000));  // 8 keyed triangles
    s.first[40].keys[0] = 0;                                    // 23 pairs
    ASSERT_TRUE(s.solve()) << s.reason();
    EXPECT_EQ(s.result.views, 2u);
    EXPECT_EQ(s.result.reason, nullptr);
    EXPECT_EQ(s.result.view[0].ok, 1);
    EXPECT_EQ(s.result.view[1].ok, 0);
    EXPECT_EQ(std::string(s.result.view[1].reason), "few pairs");
    expect_motion(s.result.view[0], m, 1e-5, 0.01);
    for (size_t i = 0; i < s.placements.size(); ++i) {
        const bool big = i < 120;
        EXPECT_EQ(s.placements[i].kind, big ? k_place_camera : k_place_unchanged);
        EXPECT_EQ(s.placements[i].view, big ? 0 : -1);
    }
    EXPECT_EQ(s.result.place_camera, 120u);
    EXPECT_EQ(s.result.place_unchanged, 24u);
}

TEST(FramegenSolve, LargeFailedViewFailsAllUnlessPartialAccepted)
{
    for (int32_t partial : {0, 1}) {
        SCOPED_TRACE(partial);
        Scene s;
        s.params.accept_partial = partial;
        s.add_triangles(1, make_vertices(90, {{1, 0, 0}, 0.5, {0, 0, 0}}, 0, 1));  // 30 triangles
        s.add_triangles(2, make_vertices(90, k_static, 0, 5000));
        EXPECT_EQ(s.solve(), partial != 0);
        EXPECT_EQ(s.reason(), "camera turned too far");
        EXPECT_EQ(s.result.ok, partial);
        EXPECT_EQ(s.result.view[0].ok, 0);
        EXPECT_EQ(s.result.view[1].ok, 1);
        for (size_t i = 0; i < s.placements.size(); ++i) {
            const bool moved = partial && i >= 90;
            EXPECT_EQ(s.placements[i].kind, moved ? k_place_camera : k_place_unchanged);
        }
        if (partial) {
            EXPECT_EQ(s.result.place_camera, 90u);
            EXPECT_EQ(s.result.place_unchanged, 90u);
        }
    }
}

// --- Pairing and classification ---------------------------------------------------------------

TEST(FramegenSolve, AmbiguousKeysPairOnlyWhenClearlyNearest)
{
    struct Case {
        double near_distance, far_distance;
        bool paired;
    };
    const Case cases[] = {{10, 15, false}, {10, 25, true}, {10, 20, true}, {10, 19.9, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.far_distance);
        Scene s;
        s.add_triangles(1, make_vertices(90, k_static, 0, 1));
        const Vec3 x{50, 60, 900};
        // The first list has key 777 twice; the second once, at x.
        const uint32_t k1[3] = {777, 777, 0};
        const Vec3 p1[3] = {{x.x + c.near_distance, x.y, x.z}, {x.x, x.y - c.far_distance, x.z}, x};
        s.first.push_back(make_prim(1, k1, p1));
        const uint32_t k2[3] = {777, 0, 0};
        const Vec3 p2[3] = {x, x, x};
        s.second.push_back(make_prim(1, k2, p2));
        ASSERT_TRUE(s.solve()) << s.reason();
        EXPECT_EQ(s.result.view[0].pairs, c.paired ? 91u : 90u);
        EXPECT_EQ(s.result.view[0].vertices, 91u);
        const VertexPlacement& pl = s.placements[90];
        EXPECT_EQ(pl.found, c.paired ? 1 : 0);
        // Paired, it is 10 units off the static camera: an independently moving object.
        EXPECT_EQ(pl.kind, c.paired ? k_place_object : k_place_camera);
    }
}

TEST(FramegenSolve, ClassifiesObjectsAndNeighbours)
{
    Scene s;
    s.add_triangles(1, make_vertices(90, k_static, 0, 1));
    // Triangle A: an object vertex (moved 30 units, within 0.25 x depth), a vertex whose key the
    // first list lacks, and an unkeyed vertex.
    const Vec3 obj_first{0, 0, 800}, obj_second{30, 0, 800}, lone{40, 40, 800}, flat{10, 50, 800};
    const uint32_t ka_first[3] = {900, 0, 0};
    const Vec3 pa_first[3] = {obj_first, obj_first, obj_first};
    s.first.push_back(make_prim(1, ka_first, pa_first));
    const uint32_t ka[3] = {900, 901, 0};
    const Vec3 pa[3] = {obj_second, lone, flat};
    s.second.push_back(make_prim(1, ka, pa));
    // Triangle B: far off its first-list place (beyond the object tolerance) and two unkeyed.
    const uint32_t kb[3] = {0, 902, 0};
    const Vec3 pb_first[3] = {flat, {0, 0, 600}, flat};
    const Vec3 pb[3] = {flat, {0, 0, 1000}, flat};
    s.first.push_back(make_prim(1, kb, pb_first));
    s.second.push_back(make_prim(1, kb, pb));
    // Triangle C: unkeyed only, in the same view: stays.
    const uint32_t kc[3] = {0, 0, 0};
    s.second.push_back(make_prim(1, kc, pa));

    ASSERT_TRUE(s.solve()) << s.reason();
    const VertexPlacement* a = &s.placements[90];
    EXPECT_EQ(a[0].kind, k_place_object);
    EXPECT_EQ(a[0].found, 1);
    EXPECT_EQ(a[0].x, 0.0f);
    EXPECT_EQ(a[0].z, 800.0f);
    EXPECT_EQ(a[1].kind, k_place_neighbour);  // unpaired camera vertex beside an object
    EXPECT_EQ(a[1].found, 0);
    EXPECT_EQ(a[2].kind, k_place_neighbour);  // unkeyed vertex of a partly moving triangle
    EXPECT_EQ(a[2].view, 0);
    const VertexPlacement* b = &s.placements[93];
    EXPECT_EQ(b[1].kind, k_place_camera);  // an outlier too far to be an object
    EXPECT_EQ(b[1].found, 1);
    EXPECT_EQ(b[0].kind, k_place_neighbour);
    EXPECT_EQ(b[2].kind, k_place_neighbour);
    EXPECT_EQ(b[2].view, 0);
    const VertexPlacement* c = &s.placements[96];
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(c[k].kind, k_place_unchanged);
    EXPECT_EQ(s.result.place_camera, 91u);
    EXPECT_EQ(s.result.place_object, 1u);
    EXPECT_EQ(s.result.place_neighbour, 4u);
    EXPECT_EQ(s.result.place_unchanged, 3u);
}

// --- Determinism ------------------------------------------------------------------------------

TEST(FramegenSolve, SamePairSetGivesTheSameModel)
{
    const Motion m{{1, 0.5, -0.2}, 0.12, {14, -9, 22}};
    Scene a;
    a.params.min_inlier_ratio = 0.3f;
    a.add_triangles(1, make_vertices(150, m, 60, 1, 3));
    ASSERT_TRUE(a.solve()) << a.reason();

    // The same lists drawn in another order, and solved twice.
    Scene b = a;
    std::reverse(b.first.begin(), b.first.end());
    std::rotate(b.second.begin(), b.second.begin() + 17, b.second.end());
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(b.solve()) << b.reason();
        const FramegenView& va = a.result.view[0];
        const FramegenView& vb = b.result.view[0];
        EXPECT_EQ(vb.inliers, va.inliers);
        EXPECT_EQ(std::memcmp(vb.rotation, va.rotation, sizeof(va.rotation)), 0);
        EXPECT_EQ(std::memcmp(vb.translation, va.translation, sizeof(va.translation)), 0);
        EXPECT_EQ(b.result.place_object, a.result.place_object);
    }
}

// The group (0 or 1) of the first RANSAC draw of three distinct pairs from one group, pairs
// alternating between the groups: the generator seeded from the pair count alone.
uint32_t first_pure_group(uint32_t pairs)
{
    uint32_t s = pairs ^ 0x9E3779B9u;
    for (;;) {
        uint32_t pick[3];
        for (uint32_t& k : pick) {
            s = s * 1664525u + 1013904223u;
            k = (s >> 8) % pairs;
        }
        const bool distinct = pick[0] != pick[1] && pick[0] != pick[2] && pick[1] != pick[2];
        if (distinct && pick[0] % 2 == pick[1] % 2 && pick[0] % 2 == pick[2] % 2)
            return pick[0] % 2;
    }
}

TEST(FramegenSolve, EarliestOfEqualModelsWins)
{
    // Half the vertices stay, half move 40 units: two models with equal support. The one the
    // seeded generator reaches first is kept.
    const Motion moves[2] = {k_static, {{0, 0, 1}, 0.0, {40, 0, 0}}};
    uint32_t groups[2];
    const uint32_t counts[2] = {48, 60};
    for (int c = 0; c < 2; ++c) {
        const uint32_t n = counts[c];
        std::vector<SceneVertex> v = make_vertices(n, k_static, 0, 1);
        for (uint32_t i = 0; i < n; ++i)
            v[i].q = apply(moves[i % 2], v[i].p);
        Scene s;
        s.params.accept_partial = 1;
        s.add_triangles(1, v);
        s.solve();
        groups[c] = first_pure_group(n);
        SCOPED_TRACE(n);
        EXPECT_EQ(s.result.view[0].pairs, n);
        EXPECT_EQ(s.result.view[0].inliers, n / 2);
        EXPECT_NEAR(s.result.view[0].translation[0], moves[groups[c]].t.x, 0.01);
    }
    EXPECT_NE(groups[0], groups[1]);  // both models are reachable
}

// --- The camera at a phase --------------------------------------------------------------------

TEST(FramegenViewMotion, InterpolatesBetweenTheTwoCameras)
{
    const Motion m{{0, 1, 0.3}, 0.3, {40, -20, 60}};
    Scene s;
    s.add_triangles(1, make_vertices(90, m, 0, 1));
    ASSERT_TRUE(s.solve()) << s.reason();
    float mat[9], t[3];
    EXPECT_FALSE(framegen_view_motion_at(&s.result, -1, 0.5f, mat, t));
    EXPECT_FALSE(framegen_view_motion_at(&s.result, 1, 0.5f, mat, t));

    // Phase 0 carries second-list points back onto the first list's.
    ASSERT_TRUE(framegen_view_motion_at(&s.result, 0, 0.0f, mat, t));
    for (const FramegenPrim& pr : s.second)
        for (int k = 0; k < 3; ++k) {
            const float* x = &pr.camera[k * 3];
            const FramegenPrim& fp = s.first[&pr - s.second.data()];
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(mat[a * 3] * x[0] + mat[a * 3 + 1] * x[1] + mat[a * 3 + 2] * x[2] + t[a],
                            fp.camera[k * 3 + a], 0.02);
        }

    // Phase 1 is the second list's camera; phase 1/2 turns half way and moves half way for a
    // point on the rotation path.
    ASSERT_TRUE(framegen_view_motion_at(&s.result, 0, 1.0f, mat, t));
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(mat[i], i % 4 == 0 ? 1.0f : 0.0f, 1e-6);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(t[i], 0.0f, 1e-3);
    ASSERT_TRUE(framegen_view_motion_at(&s.result, 0, 0.5f, mat, t));
    const double trace = double(mat[0]) + mat[4] + mat[8];
    EXPECT_NEAR(std::acos((trace - 1) / 2), 0.15, 1e-4);  // M = R_half R^T turns by 0.3 - 0.15
}

}  // namespace
