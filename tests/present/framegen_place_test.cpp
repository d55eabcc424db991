// Vertex placement for generated frames on hand-built display lists: camera re-projection and
// object interpolation at a phase, the near-limit clamp, edge snapping of T-junctions, neighbour
// averages, welding at 1/16-pixel positions, small views, view margins, the matching of 2D
// elements between two lists and the independent-motion test.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "present/framegen_place.h"

namespace {

constexpr float k_h = 100.0f;   // projection distance of every test vertex

struct Vec3 {
    double x, y, z;
};

Vec3 rotate_y(Vec3 v, double a)
{
    return {std::cos(a) * v.x + std::sin(a) * v.z, v.y, -std::sin(a) * v.x + std::cos(a) * v.z};
}

// A display list under construction with its solve result and placement entries.
struct Scene {
    std::vector<FramegenPrim> prims;
    std::vector<VertexPlacement> pl;
    FramegenSolveResult result{};
    std::vector<float> xs, ys;
    FramegenViewMargins margins{};

    Scene()
    {
        result.ok = 1;
        result.views = 1;
        set_view(0, 0, 0, 320, 240);
    }

    void set_view(int v, float l, float t, float r, float b)
    {
        FramegenView& view = result.view[v];
        view.ok = 1;
        view.rect[0] = l; view.rect[1] = t; view.rect[2] = r; view.rect[3] = b;
        view.rotation[0] = 1;
    }

    // The view's camera motion: a turn about the y axis and a translation.
    void set_motion(int v, double yaw, Vec3 t)
    {
        FramegenView& view = result.view[v];
        view.rotation[0] = std::cos(yaw / 2); view.rotation[1] = 0; view.rotation[2] = std::sin(yaw / 2); view.rotation[3] = 0;
        view.translation[0] = t.x; view.translation[1] = t.y; view.translation[2] = t.z;
    }

    // Appends a triangle from camera-space corners; screen = h x / z, h y / z.
    uint32_t add(const Vec3 c[3], uint8_t kind = k_place_camera, int8_t view = 0, uint32_t content = 1)
    {
        FramegenPrim p{};
        p.content_hash = content;
        p.view_id = 100u + uint32_t(view < 0 ? 9 : view);
        for (int k = 0; k < 3; ++k) {
            p.keys[k] = kind == k_place_unchanged ? 0 : uint32_t(prims.size() * 3 + k + 1);
            p.camera[k * 3] = float(c[k].x); p.camera[k * 3 + 1] = float(c[k].y); p.camera[k * 3 + 2] = float(c[k].z);
            p.h[k] = k_h;
            p.screen_x[k] = float(k_h * c[k].x / c[k].z);
            p.screen_y[k] = float(k_h * c[k].y / c[k].z);
            pl.push_back(VertexPlacement{kind, view, 1, 0, 0, 0});
        }
        prims.push_back(p);
        return uint32_t(prims.size() - 1);
    }

    // Appends a triangle at screen positions (depth = h, so camera x, y equal screen x, y).
    uint32_t add_screen(const float sx[3], const float sy[3], uint8_t kind, int8_t view = 0)
    {
        const Vec3 c[3] = {{sx[0], sy[0], k_h}, {sx[1], sy[1], k_h}, {sx[2], sy[2], k_h}};
        return add(c, kind, view);
    }

    // Makes vertex k of primitive p an object that lay (dx, dy) pixels away in the first list.
    void object_from(uint32_t p, int k, float dx, float dy)
    {
        VertexPlacement& e = pl[p * 3 + k];
        e.kind = k_place_object;
        e.x = prims[p].camera[k * 3] + dx;
        e.y = prims[p].camera[k * 3 + 1] + dy;
        e.z = prims[p].camera[k * 3 + 2];
    }

    void place(float phase)
    {
        xs.assign(prims.size() * 3, -999.0f);
        ys.assign(prims.size() * 3, -999.0f);
        framegen_place_vertices(prims.data(), uint32_t(prims.size()), &result, pl.data(), phase,
                                xs.data(), ys.data(), &margins);
    }

    float dx(uint32_t v) const { return xs[v] - prims[v / 3].screen_x[v % 3]; }
    float dy(uint32_t v) const { return ys[v] - prims[v / 3].screen_y[v % 3]; }
};

// A triangle of three objects at screen positions, each of which lay (mx, my) away in the
// first list, so that at phase 0 every vertex moves by exactly (mx, my).
uint32_t add_object_tri(Scene& s, const float sx[3], const float sy[3], float mx, float my, int8_t view = 0)
{
    const uint32_t p = s.add_screen(sx, sy, k_place_object, view);
    for (int k = 0; k < 3; ++k) s.object_from(p, k, mx, my);
    return p;
}

// ---- re-projection and interpolation ----

TEST(FramegenPlace, OwnPositionsWhenNothingToPlace)
{
    struct Case {
        const char* name;
        float phase;
        int32_t ok;
    };
    const Case cases[] = {
        {"phase 1", 1.0f, 1}, {"phase above 1", 1.5f, 1}, {"failed solve", 0.5f, 0}, {"failed at 0", 0.0f, 0},
    };
    for (const Case& c : cases) {
        Scene s;
        s.set_motion(0, 0.1, {5, 0, 30});
        const Vec3 tri[3] = {{-50, 10, 400}, {40, 20, 500}, {0, -30, 300}};
        s.add(tri);
        s.result.ok = c.ok;
        s.margins.view[0][k_margin_left] = 7;   // cleared by the call
        s.place(c.phase);
        for (uint32_t v = 0; v < 3; ++v) {
            EXPECT_EQ(s.xs[v], s.prims[0].screen_x[v]) << c.name;
            EXPECT_EQ(s.ys[v], s.prims[0].screen_y[v]) << c.name;
        }
        EXPECT_EQ(s.margins.view[0][k_margin_left], 0.0f) << c.name;
        EXPECT_EQ(s.result.clamped, 0u) << c.name;
    }
}

// A camera vertex lands where the in-between camera sees it: R_p R^T (X - t) + p t, which for
// a turn about y is a turn by (p - 1) x yaw of X - t, plus p t.
TEST(FramegenPlace, CameraVerticesFollowTheInterpolatedCamera)
{
    struct Case {
        double yaw;
        Vec3 t;
        float phase;
    };
    const Case cases[] = {
        {0.0, {0, 0, 0}, 0.5f},   {0.0, {10, -4, 40}, 0.0f}, {0.0, {10, -4, 40}, 0.25f},
        {0.2, {0, 0, 0}, 0.0f},   {0.2, {0, 0, 0}, 0.5f},    {-0.3, {6, 2, -20}, 0.75f},
        {0.1, {-8, 0, 25}, -0.5f},   // a negative phase counts as 0
    };
    for (const Case& c : cases) {
        Scene s;
        s.set_motion(0, c.yaw, c.t);
        const Vec3 tri[3] = {{-50, 10, 400}, {40, 20, 500}, {0, -30, 300}};
        s.add(tri);
        s.place(c.phase);
        const double p = c.phase < 0 ? 0.0 : c.phase;
        for (int k = 0; k < 3; ++k) {
            const Vec3 rel = {tri[k].x - c.t.x, tri[k].y - c.t.y, tri[k].z - c.t.z};
            const Vec3 r = rotate_y(rel, (p - 1) * c.yaw);
            const Vec3 e = {r.x + p * c.t.x, r.y + p * c.t.y, r.z + p * c.t.z};
            EXPECT_NEAR(s.xs[k], k_h * e.x / e.z, 2e-3) << "yaw " << c.yaw << " phase " << c.phase;
            EXPECT_NEAR(s.ys[k], k_h * e.y / e.z, 2e-3) << "yaw " << c.yaw << " phase " << c.phase;
        }
        EXPECT_EQ(s.result.clamped, 0u);
    }
}

TEST(FramegenPlace, PhaseZeroPutsCameraVerticesAtTheFirstListCamera)
{
    Scene s;
    s.set_motion(0, 0.15, {12, -3, 35});
    // First-list positions carried into the second list by the view's motion.
    const Vec3 first[3] = {{-60, 15, 420}, {30, 25, 520}, {5, -35, 330}};
    Vec3 second[3];
    for (int k = 0; k < 3; ++k) {
        const Vec3 r = rotate_y(first[k], 0.15);
        second[k] = {r.x + 12, r.y - 3, r.z + 35};
    }
    s.add(second);
    s.place(0.0f);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(s.xs[k], k_h * first[k].x / first[k].z, 2e-3);
        EXPECT_NEAR(s.ys[k], k_h * first[k].y / first[k].z, 2e-3);
    }
}

TEST(FramegenPlace, ObjectVerticesInterpolateBetweenTheirRecordedPositions)
{
    const float phases[] = {0.0f, 0.3f, 0.5f, 0.9f};
    for (float phase : phases) {
        Scene s;
        s.set_motion(0, 0.2, {50, 0, 0});   // the camera's motion plays no part for objects
        const Vec3 tri[3] = {{-50, 10, 400}, {40, 20, 500}, {0, -30, 300}};
        const uint32_t p = s.add(tri, k_place_object);
        const Vec3 first[3] = {{-80, 0, 300}, {60, 20, 450}, {0, -10, 380}};
        for (int k = 0; k < 3; ++k) {
            s.pl[p * 3 + k].x = float(first[k].x);
            s.pl[p * 3 + k].y = float(first[k].y);
            s.pl[p * 3 + k].z = float(first[k].z);
        }
        s.place(phase);
        for (int k = 0; k < 3; ++k) {
            const Vec3 e = {first[k].x + (tri[k].x - first[k].x) * phase, first[k].y + (tri[k].y - first[k].y) * phase,
                            first[k].z + (tri[k].z - first[k].z) * phase};
            EXPECT_NEAR(s.xs[k], k_h * e.x / e.z, 1e-3) << "phase " << phase;
            EXPECT_NEAR(s.ys[k], k_h * e.y / e.z, 1e-3) << "phase " << phase;
        }
    }
}

TEST(FramegenPlace, UnplacedKindsAndVerticesBehindTheNearPlaneKeepTheirPosition)
{
    struct Case {
        const char* name;
        uint8_t kind;
        int8_t view;
        double z;
    };
    const Case cases[] = {
        {"unchanged", k_place_unchanged, -1, 400},
        {"camera vertex without view", k_place_camera, -1, 400},
        {"camera vertex of a view past the count", k_place_camera, 1, 400},
        {"camera vertex at depth 0.5", k_place_camera, 0, 0.5},
        {"object vertex at depth 0.9", k_place_object, 0, 0.9},
    };
    for (const Case& c : cases) {
        Scene s;
        s.set_motion(0, 0.0, {0, 0, 100});
        const Vec3 tri[3] = {{-5, 1, c.z}, {4, 2, c.z}, {0, -3, c.z}};
        const uint32_t p = s.add(tri, c.kind, c.view);
        for (int k = 0; k < 3; ++k) s.pl[p * 3 + k].z = float(c.z) * 3;   // first-list depth differs
        s.place(0.0f);
        for (uint32_t v = 0; v < 3; ++v) {
            EXPECT_EQ(s.dx(v), 0.0f) << c.name;
            EXPECT_EQ(s.dy(v), 0.0f) << c.name;
        }
        EXPECT_EQ(s.result.clamped, 0u) << c.name;
    }
}

// The interpolated depth is kept at max(0.25 z, 16) or more, and every vertex raised to it is
// counted: the plan step rejects a plan with any.
TEST(FramegenPlace, NearLimitClampsAndCounts)
{
    struct Case {
        double z;         // own depth
        double back;      // translation along z: the first-list depth at phase 0 is z - back
        double placed_z;  // depth the vertex is projected at
        uint32_t clamped;
    };
    const Case cases[] = {
        {20, 17, 16, 3},     // would be at 3: raised to 16
        {100, 80, 25, 3},    // would be at 20: raised to 0.25 x 100
        {20, 4, 16, 0},      // exactly at the limit: not raised
        {100, 70, 30, 0},    // above the limit
        {20, 30, 16, 3},     // behind the camera
    };
    for (const Case& c : cases) {
        Scene s;
        s.set_motion(0, 0.0, {0, 0, c.back});
        const Vec3 tri[3] = {{2, 1, c.z}, {-1, 2, c.z}, {1, -2, c.z}};
        s.add(tri);
        s.place(0.0f);
        EXPECT_EQ(s.result.clamped, c.clamped) << "z " << c.z << " back " << c.back;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(s.xs[k], k_h * tri[k].x / c.placed_z, 1e-4) << "z " << c.z << " back " << c.back;
            EXPECT_NEAR(s.ys[k], k_h * tri[k].y / c.placed_z, 1e-4) << "z " << c.z << " back " << c.back;
        }
    }
}

TEST(FramegenPlace, ClampedCountAddsUpOverCalls)
{
    Scene s;
    s.set_motion(0, 0.0, {0, 0, 17});
    const Vec3 tri[3] = {{2, 1, 20}, {-1, 2, 20}, {1, -2, 20}};
    s.add(tri);
    s.result.clamped = 5;
    s.place(0.0f);
    EXPECT_EQ(s.result.clamped, 8u);
}

// ---- neighbours ----

// A moved edge from (0, y) to (40, y) whose ends move by (4, 0) and (0, 8), and a neighbour
// vertex of another triangle, whose moved corners move by (-6, -6): on the edge it follows the
// edge, off it the triangle's mean motion. Only neighbours in the cells the edge's ends span
// are looked at, so one just across a cell boundary from a horizontal edge is not snapped.
struct TJunction {
    float edge_y;
    float x, dy;      // the neighbour vertex, dy off the edge
    bool snaps;
    float t;          // position along the edge when it snaps
};

TEST(FramegenPlace, NeighbourOnAMovedEdgeSnapsToIt)
{
    const TJunction cases[] = {
        {8, 10, 0, true, 0.25f},     {8, 20, 0.5f, true, 0.5f},  {8, 30, -0.7f, true, 0.75f},
        {8, 10, 0.8f, false, 0},     {8, 20, -0.8f, false, 0},   {8, -0.5f, 0, false, 0},   // before the start
        {8, 40, -0.2f, false, 0},    // at the end: t = 1 is not inside
        {8, 20, 3, false, 0},
        {0, 20, 0.5f, true, 0.5f},   // same cell row as the edge
        {0, 20, -0.5f, false, 0},    // the cell row above
    };
    for (const TJunction& c : cases) {
        Scene s;
        const float ex[3] = {0, 40, 20}, ey[3] = {c.edge_y, c.edge_y, c.edge_y + 30};
        const uint32_t e = s.add_screen(ex, ey, k_place_object);
        s.object_from(e, 0, 4, 0);
        s.object_from(e, 1, 0, 8);
        s.object_from(e, 2, 2, 2);
        const float nx[3] = {c.x, 10, 30}, ny[3] = {c.edge_y + c.dy, c.edge_y - 40, c.edge_y - 40};
        const uint32_t n = add_object_tri(s, nx, ny, -6, -6);
        s.pl[n * 3].kind = k_place_neighbour;
        s.place(0.0f);
        const float want_x = c.snaps ? 4 * (1 - c.t) : -6, want_y = c.snaps ? 8 * c.t : -6;
        EXPECT_NEAR(s.dx(n * 3), want_x, 1e-4) << c.x << "," << c.edge_y + c.dy;
        EXPECT_NEAR(s.dy(n * 3), want_y, 1e-4) << c.x << "," << c.edge_y + c.dy;
        EXPECT_EQ(s.result.guessed, 0u);
    }
}

TEST(FramegenPlace, NearestMovedEdgeWins)
{
    // Two parallel moved edges 0.6 and 0.3 pixels from the neighbour, in either order.
    for (int order = 0; order < 2; ++order) {
        Scene s;
        const float far_y = 8.6f, near_y = 7.7f;
        const float ys[2] = {order ? near_y : far_y, order ? far_y : near_y};
        const float moves[2] = {order ? 5.0f : 9.0f, order ? 9.0f : 5.0f};
        for (int i = 0; i < 2; ++i) {
            const float ex[3] = {0, 40, 20}, ey[3] = {ys[i], ys[i], ys[i] + (ys[i] > 8 ? 30 : -30)};
            add_object_tri(s, ex, ey, moves[i], 0);
        }
        const float nx[3] = {20, 10, 30}, ny[3] = {8, 60, 60};
        const uint32_t n = s.add_screen(nx, ny, k_place_neighbour);
        s.place(0.0f);
        EXPECT_NEAR(s.dx(n * 3), 5.0f, 1e-4) << "order " << order;
    }
}

// Edges shorter than a pixel are not snapped to; nor are edges whose cell box exceeds 4096
// cells of 16 pixels (the diagonal from (0, 0) to (1100, 1100) spans 69 x 69 cells). Cells
// beyond 128 are clamped, so geometry far right still shares a cell with its edge.
TEST(FramegenPlace, SnappingSkipsTinyAndHugeEdges)
{
    struct Case {
        float bx, by;    // far end of the edge from (0, 0)
        float vx, vy;    // neighbour vertex, on the edge
        bool snaps;
    };
    const Case cases[] = {
        {0.9f, 0, 0.45f, 0, false},
        {1.0f, 0, 0.5f, 0, true},
        {1000, 1000, 500, 500, true},     // 63 x 63 cells
        {1100, 1100, 550, 550, false},
        {3000, 0, 2500, 0, true},         // cells past 128 clamp to 128
    };
    for (const Case& c : cases) {
        Scene s;
        const float ex[3] = {0, c.bx, -20}, ey[3] = {0, c.by, 20};
        const uint32_t e = s.add_screen(ex, ey, k_place_object);
        s.object_from(e, 0, 2, 0);
        s.object_from(e, 1, 2, 0);
        s.pl[e * 3 + 2].kind = k_place_unchanged;   // only the edge under test is a moved edge
        const float nx[3] = {c.vx, c.vx + 50, c.vx + 60}, ny[3] = {c.vy, c.vy - 60, c.vy - 50};
        const uint32_t n = add_object_tri(s, nx, ny, -4, 0);
        s.pl[n * 3].kind = k_place_neighbour;
        s.place(0.0f);
        EXPECT_NEAR(s.dx(n * 3), c.snaps ? 2.0f : -4.0f, 1e-4) << c.bx << "," << c.by;
    }
}

// An unsnapped neighbour takes the mean of the average motions of the primitives it belongs to;
// when a primitive's moved vertices disagree by more than a pixel, its contribution is a guess.
TEST(FramegenPlace, NeighbourAveragesAndGuesses)
{
    struct Case {
        float a[2], b[2];   // motions of the two moved corners of the first triangle
        float c[2];         // motion of the moved corners of the second triangle
        float want[2];
        uint32_t guessed;
    };
    const Case cases[] = {
        {{0, 0}, {1.8f, 0}, {3, 3}, {(0.9f + 3) / 2, 1.5f}, 0},     // spread 0.81
        {{0, 0}, {2.2f, 0}, {3, 3}, {(1.1f + 3) / 2, 1.5f}, 1},     // spread 1.21
        {{0, 0}, {0, 4}, {10, 0}, {5, 1}, 1},
    };
    for (const Case& c : cases) {
        Scene s;
        // Both triangles share the neighbour corner at (50, 50).
        const float ax[3] = {50, 80, 80}, ay[3] = {50, 40, 70};
        const uint32_t a = s.add_screen(ax, ay, k_place_object);
        s.object_from(a, 1, c.a[0], c.a[1]);
        s.object_from(a, 2, c.b[0], c.b[1]);
        const float bx[3] = {20, 20, 50}, by[3] = {40, 70, 50};
        const uint32_t b = add_object_tri(s, bx, by, c.c[0], c.c[1]);
        s.pl[a * 3].kind = k_place_neighbour;
        s.pl[b * 3 + 2].kind = k_place_neighbour;
        s.place(0.0f);
        for (uint32_t v : {a * 3, b * 3 + 2}) {
            EXPECT_NEAR(s.dx(v), c.want[0], 1e-4);
            EXPECT_NEAR(s.dy(v), c.want[1], 1e-4);
        }
        EXPECT_EQ(s.result.guessed, c.guessed);
    }
}

TEST(FramegenPlace, NeighbourOfNoMovedGeometryStays)
{
    Scene s;
    const float x[3] = {10, 30, 20}, y[3] = {10, 10, 30};
    const uint32_t p = s.add_screen(x, y, k_place_neighbour);
    s.pl[p * 3 + 2].kind = k_place_unchanged;
    s.place(0.0f);
    for (uint32_t v = 0; v < 3; ++v) EXPECT_EQ(s.dx(v), 0.0f);
}

// ---- welding ----

TEST(FramegenPlace, SharedCornersWeldAtOneSixteenthPixel)
{
    struct Case {
        const char* name;
        float second_x;       // the second triangle's corner near the first's at x = 50
        int8_t second_view;
        uint8_t second_kind;
        bool welded;
    };
    const Case cases[] = {
        {"same position", 50.0f, 0, k_place_object, true},
        {"within 1/32 pixel", 50.03f, 0, k_place_object, true},
        {"one step apart", 50.0625f, 0, k_place_object, false},
        {"another view", 50.0f, 1, k_place_object, false},
        {"with a camera vertex", 50.0f, 0, k_place_camera, true},
    };
    for (const Case& c : cases) {
        Scene s;
        s.result.views = 2;
        s.set_view(1, 0, 0, 320, 240);
        const float ax[3] = {50, 80, 80}, ay[3] = {50, 40, 70};
        const uint32_t a = add_object_tri(s, ax, ay, 2, 1);
        const float bx[3] = {c.second_x, 20, 20}, by[3] = {50, 40, 70};
        const uint32_t b = add_object_tri(s, bx, by, -4, 3, c.second_view);
        s.pl[b * 3].kind = c.second_kind;   // a camera vertex of a still view does not move itself
        s.place(0.0f);
        const float b_own_x = c.second_kind == k_place_object ? -4.0f : 0.0f;
        const float b_own_y = c.second_kind == k_place_object ? 3.0f : 0.0f;
        if (c.welded) {
            EXPECT_NEAR(s.dx(a * 3), (2 + b_own_x) / 2, 1e-4) << c.name;
            EXPECT_NEAR(s.dy(a * 3), (1 + b_own_y) / 2, 1e-4) << c.name;
            EXPECT_EQ(s.dx(a * 3), s.dx(b * 3)) << c.name;
            EXPECT_EQ(s.dy(a * 3), s.dy(b * 3)) << c.name;
        } else {
            EXPECT_NEAR(s.dx(a * 3), 2, 1e-4) << c.name;
            EXPECT_NEAR(s.dx(b * 3), b_own_x, 1e-4) << c.name;
        }
    }
}

TEST(FramegenPlace, UnchangedVerticesNeitherWeldNorPullOthers)
{
    Scene s;
    const float ax[3] = {50, 80, 80}, ay[3] = {50, 40, 70};
    const uint32_t a = add_object_tri(s, ax, ay, 2, 1);
    const float bx[3] = {50, 20, 20}, by[3] = {50, 40, 70};
    const uint32_t b = s.add_screen(bx, by, k_place_unchanged, -1);
    s.pl[b * 3].view = 0;
    s.place(0.0f);
    EXPECT_NEAR(s.dx(a * 3), 2, 1e-4);
    EXPECT_EQ(s.dx(b * 3), 0.0f);
    EXPECT_EQ(s.dy(b * 3), 0.0f);
}

// ---- small views and margins ----

TEST(FramegenPlace, SmallViewsStayStillWhenExcluded)
{
    struct Case {
        int32_t exclude;
        float inset_side;   // the second view is a square of this side; the first is 320 x 240
        bool moves;
    };
    const Case rows[] = {
        {0, 40, true},
        {1, 40, false},     // 1600 < 0.15 x 76800
        {1, 107, false},    // 11449 < 11520
        {1, 108, true},     // 11664
    };
    for (const Case& c : rows) {
        Scene s;
        s.result.exclude_small_views = c.exclude;
        s.result.views = 2;
        s.set_view(1, 10, 10, 10 + c.inset_side, 10 + c.inset_side);
        const float x[3] = {20, 40, 30}, y[3] = {20, 20, 40};
        const uint32_t inset = add_object_tri(s, x, y, 3, -2, 1);
        const float bx[3] = {100, 140, 120}, by[3] = {100, 100, 140};
        const uint32_t big = add_object_tri(s, bx, by, 3, -2, 0);
        s.place(0.0f);
        EXPECT_NEAR(s.dx(inset * 3), c.moves ? 3.0f : 0.0f, 1e-4) << c.exclude << " " << c.inset_side;
        EXPECT_NEAR(s.dy(inset * 3), c.moves ? -2.0f : 0.0f, 1e-4) << c.exclude << " " << c.inset_side;
        EXPECT_NEAR(s.dx(big * 3), 3.0f, 1e-4);
    }
}

TEST(FramegenPlace, MarginsMeasureHowFarEdgeGeometryPulledAway)
{
    struct Case {
        const char* name;
        float x, y;          // a moved vertex; the view is (10, 20) - (330, 260)
        float mx, my;        // its motion
        float want[4];       // left, top, right, bottom
    };
    const Case cases[] = {
        {"left edge moving in", 10, 100, 3, 0, {3, 0, 0, 0}},
        {"one pixel in counts", 11, 100, 3, 0, {4, 0, 0, 0}},
        {"further in does not", 11.5f, 100, 3, 0, {0, 0, 0, 0}},
        {"left edge moving out", 10, 100, -2, 0, {0, 0, 0, 0}},
        {"top edge", 100, 20, 0, 5, {0, 5, 0, 0}},
        {"right edge moving in", 330, 100, -4, 0, {0, 0, 4, 0}},
        {"right edge one pixel in", 329, 100, -4, 0, {0, 0, 5, 0}},
        {"bottom-right corner", 330, 260, -1, -6, {0, 0, 1, 6}},
        {"interior", 150, 150, 9, 9, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Scene s;
        s.set_view(0, 10, 20, 330, 260);
        const float x[3] = {c.x, 150, 160}, y[3] = {c.y, 140, 150};
        const uint32_t p = s.add_screen(x, y, k_place_unchanged, -1);
        s.pl[p * 3].view = 0;
        s.object_from(p, 0, c.mx, c.my);
        s.place(0.0f);
        for (int e = 0; e < 4; ++e) EXPECT_NEAR(s.margins.view[0][e], c.want[e], 1e-4) << c.name << " edge " << e;
        for (int v = 1; v < 4; ++v)
            for (int e = 0; e < 4; ++e) EXPECT_EQ(s.margins.view[v][e], 0.0f) << c.name;
    }
}

TEST(FramegenPlace, NullMarginsAreAllowed)
{
    Scene s;
    const float x[3] = {10, 40, 30}, y[3] = {10, 10, 40};
    add_object_tri(s, x, y, 3, 1);
    std::vector<float> xs(3), ys(3);
    framegen_place_vertices(s.prims.data(), 1, &s.result, s.pl.data(), 0.0f, xs.data(), ys.data(), nullptr);
    EXPECT_NEAR(xs[0], 13.0f, 1e-4);
    EXPECT_NEAR(ys[0], 11.0f, 1e-4);
}

// ---- unkeyed 2D elements ----

FramegenPrim unkeyed_prim(float x, float y, uint32_t content, uint32_t view = 7)
{
    FramegenPrim p{};
    p.content_hash = content;
    p.view_id = view;
    const float cx[3] = {0, 16, 0}, cy[3] = {0, 0, 16};
    for (int k = 0; k < 3; ++k) {
        p.screen_x[k] = x + cx[k];
        p.screen_y[k] = y + cy[k];
    }
    return p;
}

std::vector<float> corners_x(const std::vector<FramegenPrim>& l)
{
    std::vector<float> v;
    for (const FramegenPrim& p : l) v.insert(v.end(), p.screen_x, p.screen_x + 3);
    return v;
}

std::vector<float> corners_y(const std::vector<FramegenPrim>& l)
{
    std::vector<float> v;
    for (const FramegenPrim& p : l) v.insert(v.end(), p.screen_y, p.screen_y + 3);
    return v;
}

TEST(FramegenMatchUnkeyed, MovesTowardTheCounterpartWithinTolerance)
{
    struct Case {
        float ox, oy;      // where the counterpart lies relative to the source element
        float phase;
        float want_dx, want_dy;
    };
    const Case cases[] = {
        {0, 0, 0.5f, 0, 0},        {10, 0, 0.5f, 5, 0},       {10, 0, 0.25f, 2.5f, 0},
        {0, -10, 0.75f, 0, -7.5f}, {24, -24, 0.5f, 12, -12},  {30, 0, 0.5f, 0, 0},
        {10, 24.5f, 0.5f, 0, 0},
    };
    for (const Case& c : cases) {
        const std::vector<FramegenPrim> src = {unkeyed_prim(100, 50, 3)};
        const std::vector<FramegenPrim> other = {unkeyed_prim(100 + c.ox, 50 + c.oy, 3)};
        std::vector<float> xs = corners_x(src), ys = corners_y(src);
        const uint32_t n = framegen_match_unkeyed(src.data(), 1, other.data(), 1, c.phase, xs.data(), ys.data(),
                                                  k_framegen_unkeyed_tolerance);
        EXPECT_EQ(n, 1u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(xs[k] - src[0].screen_x[k], c.want_dx, 1e-5) << c.ox << "," << c.oy << " p " << c.phase;
            EXPECT_NEAR(ys[k] - src[0].screen_y[k], c.want_dy, 1e-5) << c.ox << "," << c.oy << " p " << c.phase;
        }
    }
}

TEST(FramegenMatchUnkeyed, NothingOutsideTheOpenPhaseRangeOrWithoutLists)
{
    const std::vector<FramegenPrim> src = {unkeyed_prim(100, 50, 3)};
    const std::vector<FramegenPrim> other = {unkeyed_prim(110, 50, 3)};
    struct Case {
        float phase;
        bool with_other;
        uint32_t want;
    };
    const Case cases[] = {{0.0f, true, 0}, {1.0f, true, 0}, {-0.5f, true, 0}, {0.5f, false, 0}, {0.5f, true, 1}};
    for (const Case& c : cases) {
        std::vector<float> xs = corners_x(src), ys = corners_y(src);
        const uint32_t n = framegen_match_unkeyed(src.data(), 1, c.with_other ? other.data() : nullptr, 1, c.phase,
                                                  xs.data(), ys.data(), 24.0f);
        EXPECT_EQ(n, c.want) << c.phase;
        EXPECT_EQ(xs[0], c.want ? 105.0f : 100.0f) << c.phase;
    }
}

// A matched element is interpolated from its own corners, whatever xs held; an element whose
// counterpart lies at the very same place leaves xs as it was.
TEST(FramegenMatchUnkeyed, InterpolatesFromOwnCornersAndLeavesUnmovedAlone)
{
    struct Case {
        float other_x;
        float want_x0;
    };
    const Case cases[] = {{100, 103}, {110, 105}};
    for (const Case& c : cases) {
        const std::vector<FramegenPrim> src = {unkeyed_prim(100, 50, 3)};
        const std::vector<FramegenPrim> other = {unkeyed_prim(c.other_x, 50, 3)};
        std::vector<float> xs = {103, 119, 103}, ys = corners_y(src);
        framegen_match_unkeyed(src.data(), 1, other.data(), 1, 0.5f, xs.data(), ys.data(), 24.0f);
        EXPECT_EQ(xs[0], c.want_x0) << c.other_x;
    }
}

// Counterparts are found in order, past the last match, among at most 8 unkeyed records (keyed
// records in between are passed over) with the same content and view hashes.
TEST(FramegenMatchUnkeyed, SearchRules)
{
    auto keyed = [](float x) {
        FramegenPrim p = unkeyed_prim(x, 0, 3);
        p.keys[1] = 77;
        return p;
    };
    struct Case {
        const char* name;
        std::vector<FramegenPrim> src;
        std::vector<FramegenPrim> other;
        std::vector<float> want_dx;   // per source primitive
    };
    std::vector<FramegenPrim> eight_others, keyed_between;
    for (int i = 0; i < 8; ++i) eight_others.push_back(unkeyed_prim(0, 0, 50 + i));
    for (int i = 0; i < 20; ++i) keyed_between.push_back(keyed(0));
    std::vector<FramegenPrim> ninth = eight_others, eighth(eight_others.begin(), eight_others.end() - 1);
    ninth.push_back(unkeyed_prim(10, 0, 3));
    eighth.push_back(unkeyed_prim(10, 0, 3));
    keyed_between.push_back(unkeyed_prim(10, 0, 3));
    const Case cases[] = {
        {"ninth unkeyed record is not examined", {unkeyed_prim(0, 0, 3)}, ninth, {0}},
        {"eighth is", {unkeyed_prim(0, 0, 3)}, eighth, {5}},
        {"keyed records are passed over", {unkeyed_prim(0, 0, 3)}, keyed_between, {5}},
        {"content must match", {unkeyed_prim(0, 0, 3)}, {unkeyed_prim(10, 0, 4)}, {0}},
        {"view must match", {unkeyed_prim(0, 0, 3, 7)}, {unkeyed_prim(10, 0, 3, 8)}, {0}},
        {"matches in order", {unkeyed_prim(0, 0, 3), unkeyed_prim(0, 0, 3)},
         {unkeyed_prim(10, 0, 3), unkeyed_prim(-6, 0, 3)}, {5, -3}},
        {"a used counterpart is not used again", {unkeyed_prim(0, 0, 3), unkeyed_prim(0, 0, 3)},
         {unkeyed_prim(10, 0, 3)}, {5, 0}},
        {"a match beyond tolerance still ends the search",
         {unkeyed_prim(0, 0, 3), unkeyed_prim(0, 0, 3)}, {unkeyed_prim(40, 0, 3), unkeyed_prim(8, 0, 3)}, {0, 4}},
        {"keyed source primitives are left alone", {keyed(0)}, {unkeyed_prim(10, 0, 3)}, {0}},
    };
    for (const Case& c : cases) {
        std::vector<float> xs = corners_x(c.src), ys = corners_y(c.src);
        framegen_match_unkeyed(c.src.data(), uint32_t(c.src.size()), c.other.data(), uint32_t(c.other.size()), 0.5f,
                               xs.data(), ys.data(), 24.0f);
        for (size_t i = 0; i < c.src.size(); ++i)
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(xs[i * 3 + k] - c.src[i].screen_x[k], c.want_dx[i], 1e-5) << c.name;
    }
}

// ---- independent motion ----

TEST(FramegenPlace, PrimitiveMovesIndependentlyOnlyAgainstTheCamera)
{
    struct Case {
        const char* name;
        double yaw;
        Vec3 t;
        float off;          // vertex 1's first-list position off the camera's prediction, x (|z| + 1)
        uint8_t kind2;      // kind of vertex 2
        int8_t view;
        bool want;
    };
    const Case cases[] = {
        {"static with the still camera", 0, {0, 0, 0}, 0, k_place_object, 0, false},
        {"static with a moving camera", 0.2, {10, -5, 40}, 0, k_place_object, 0, false},
        {"off by 0.03", 0.2, {10, -5, 40}, 0.03f, k_place_object, 0, false},
        {"off by 0.05", 0.2, {10, -5, 40}, 0.05f, k_place_object, 0, true},
        {"off by 0.05, still camera", 0, {0, 0, 0}, 0.05f, k_place_object, 0, true},
        {"one camera vertex", 0.2, {10, -5, 40}, 0.05f, k_place_camera, 0, false},
        {"no view", 0.2, {10, -5, 40}, 0.05f, k_place_object, -1, false},
        {"view past the count", 0.2, {10, -5, 40}, 0.05f, k_place_object, 2, false},
    };
    for (const Case& c : cases) {
        Scene s;
        s.result.views = 2;
        s.set_view(1, 0, 0, 320, 240);
        s.set_motion(0, c.yaw, c.t);
        s.set_motion(1, c.yaw, c.t);
        const Vec3 tri[3] = {{-50, 10, 400}, {40, 20, 500}, {0, -30, 300}};
        const uint32_t p = s.add(tri, k_place_object, c.view);
        for (int k = 0; k < 3; ++k) {
            // First-list position predicted by the camera: R^T (X - t).
            const Vec3 r = rotate_y({tri[k].x - c.t.x, tri[k].y - c.t.y, tri[k].z - c.t.z}, -c.yaw);
            VertexPlacement& e = s.pl[p * 3 + k];
            e.x = float(r.x + (k == 1 ? c.off * (tri[k].z + 1) : 0));
            e.y = float(r.y);
            e.z = float(r.z);
        }
        s.pl[p * 3 + 2].kind = c.kind2;
        EXPECT_EQ(framegen_prim_moves_independently(s.prims.data(), 1, &s.result, s.pl.data(), p), c.want) << c.name;
    }
    Scene s;
    const Vec3 tri[3] = {{-50, 10, 400}, {40, 20, 500}, {0, -30, 300}};
    s.add(tri, k_place_object);
    EXPECT_FALSE(framegen_prim_moves_independently(s.prims.data(), 1, &s.result, s.pl.data(), 1)) << "index past count";
}

}  // namespace
