// Reprojection arithmetic: the identity triangle list, the per-view camera data, the motion
// rows, small views, the cache key, primitive classification, the protection pass, the
// moved-2D mask, the warp cell rules and the warp of one grid point, and the choice of kept
// frames.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "present/framegen_reproject_plan.h"

namespace {

constexpr float k_cx = 160.0f, k_cy = 120.0f, k_h = 300.0f;

// A keyed triangle whose camera-space vertices project through (k_cx, k_cy, k_h).
FramegenPrim camera_prim(const float cam[9], uint32_t key, uint32_t view_id)
{
    // Value initialisation zeroes the fields not set here. Keys run key, key + 1, key + 2, so
    // callers space their starting keys by ten to keep triangles from sharing a vertex key.
    FramegenPrim p{};
    p.view_id = view_id;
    for (int k = 0; k < 3; ++k) {
        p.keys[k] = key + uint32_t(k);
        for (int i = 0; i < 3; ++i) p.camera[k * 3 + i] = cam[k * 3 + i];
        p.h[k] = k_h;
        // Perspective projection, the relation the view solver has to invert. With camera x = -40,
        // z = 200 and h = 300 the corner lands at 160 - 60 = 100. A camera z of zero would divide
        // by zero, so callers must pass nonzero depths.
        p.screen_x[k] = k_cx + cam[k * 3] * k_h / cam[k * 3 + 2];
        p.screen_y[k] = k_cy + cam[k * 3 + 1] * k_h / cam[k * 3 + 2];
    }
    return p;
}

// An unkeyed screen-space triangle with its corners at (x, y), (x + w, y), (x, y + h).
FramegenPrim flat_prim(float x, float y, float w, float h, uint32_t view_id)
{
    // The keys are left at zero, which is what makes this triangle unkeyed, and its camera
    // coordinates and h stay zero too.
    FramegenPrim p{};
    p.view_id = view_id;
    const float xs[3] = {x, x + w, x}, ys[3] = {y, y, y + h};
    for (int k = 0; k < 3; ++k) {
        p.screen_x[k] = xs[k];
        p.screen_y[k] = ys[k];
    }
    return p;
}

// Appends one placement for each corner of one triangle. The placement array is parallel to the
// primitives, three entries apiece, so calls must follow the order of the primitive vector.
void placements(std::vector<VertexPlacement>* out, uint8_t kind, int8_t view)
{
    for (int k = 0; k < 3; ++k) out->push_back(VertexPlacement{kind, view, 0, 0, 0, 0});
}

FramegenSolveResult one_view_result(uint32_t id)
{
    FramegenSolveResult r{};
    r.ok = 1;
    r.views = 1;
    r.view[0].id = id;
    r.view[0].ok = 1;
    // The rotation is a quaternion with its scalar part first, so 1 followed by zeros means no
    // turn. Translation also stays zero, which makes the view motionless until a test changes it.
    r.view[0].rotation[0] = 1.0;
    const float rect[4] = {0, 0, 320, 240};
    for (int i = 0; i < 4; ++i) r.view[0].rect[i] = rect[i];
    return r;
}

TEST(FramegenZList, RectIsTwoStaticTrianglesOverTheArea)
{
    FramegenZList list{};
    // The last two arguments are the right and bottom edges, not a width and height: the area
    // checked below is (30 - 10) x (50 - 20) = 600. Coordinates are stored as given, without the
    // doubling that the list builder applies to screen positions.
    ASSERT_TRUE(framegen_zlist_add_rect(&list, 10, 20, 30, 50));
    ASSERT_EQ(list.floats, 6 * k_framegen_zvertex_floats);
    EXPECT_EQ(list.capacity, k_framegen_zlist_first_capacity);
    float area = 0;
    for (int t = 0; t < 2; ++t) {
        // Each triangle takes 15 floats: three vertices of x, y, inverse depth, identity and view.
        const float* v = list.v + t * 15;
        // Half the absolute cross product, so either winding is accepted. Each half of the
        // rectangle gives 300, and a collapsed triangle would leave the sum short of 600.
        area += std::fabs((v[5] - v[0]) * (v[11] - v[1]) - (v[10] - v[0]) * (v[6] - v[1])) / 2;
        for (int k = 0; k < 3; ++k) {
            const float* p = v + k * 5;
            EXPECT_TRUE(p[0] == 10 || p[0] == 30);
            EXPECT_TRUE(p[1] == 20 || p[1] == 50);
            EXPECT_EQ(p[2], 0.0f);
            EXPECT_EQ(p[3], 0.0f);
            EXPECT_EQ(p[4], 0.0f);
        }
    }
    EXPECT_FLOAT_EQ(area, 20.0f * 30.0f);
    framegen_zlist_free(&list);
    EXPECT_EQ(list.v, nullptr);
}

TEST(FramegenZList, GrowsByDoublingAndKeepsItsContents)
{
    FramegenZList list{};
    // Capacity is counted in floats, so dividing by 15 gives the triangles that fit at first. Ten
    // more force the list to grow while triangles are still being added.
    const uint32_t triangles = k_framegen_zlist_first_capacity / 15 + 10;
    for (uint32_t i = 0; i < triangles; ++i) {
        const float x[3] = {float(i), 1, 2}, y[3] = {3, 4, 5}, iz[3] = {0.5f, 0.25f, 0.125f};
        ASSERT_TRUE(framegen_zlist_add_triangle(&list, x, y, iz, 1.0f, 2.0f));
    }
    EXPECT_EQ(list.capacity, 2 * k_framegen_zlist_first_capacity);
    EXPECT_EQ(list.floats, triangles * 15);
    // Samples triangles from both before and after the growth, starting with the first. Index 7 is
    // the second vertex's inverse depth; 13 and 14 are the third vertex's identity and view.
    for (uint32_t i = 0; i < triangles; i += 997) {
        const float* v = list.v + i * 15;
        EXPECT_EQ(v[0], float(i));
        EXPECT_EQ(v[7], 0.25f);
        EXPECT_EQ(v[13], 1.0f);
        EXPECT_EQ(v[14], 2.0f);
    }
    // Clearing resets the fill count but keeps the allocation, so a list can be refilled without
    // growing again. Freeing it is a separate call.
    framegen_zlist_clear(&list);
    EXPECT_EQ(list.floats, 0u);
    EXPECT_EQ(list.capacity, 2 * k_framegen_zlist_first_capacity);
    framegen_zlist_free(&list);
}

TEST(FramegenReprojectView, RecoversPrincipalPointFromCameraVertices)
{
    const float a[9] = {-40, -30, 200, 50, -10, 250, 0, 60, 400};
    const float near[9] = {1, 1, 0.5f, 2, 2, 0.5f, 3, 3, 0.5f};  // z < 1: not used
    std::vector<FramegenPrim> prims = {camera_prim(a, 10, 7), camera_prim(a, 20, 7), camera_prim(near, 30, 7)};
    // A wrong principal point on the object vertices and the near ones must not leak in.
    prims[1].screen_x[0] += 50;
    // This triangle is the only one placed in view 1, and its depths of 0.5 are too near to use.
    // View 1 therefore has no usable vertex and must come out as the fallback.
    prims[2].screen_x[0] += 50;
    std::vector<VertexPlacement> pl;
    placements(&pl, k_place_camera, 0);
    // Same view as the first triangle but placed as an object. If its shifted corner were averaged
    // in with the other five, the centre would move by 50 / 6, about 8.3 pixels, far outside the
    // tolerance below.
    placements(&pl, k_place_object, 0);
    placements(&pl, k_place_camera, 1);
    float view[4][4];
    framegen_reproject_view_params(prims.data(), uint32_t(prims.size()), pl.data(), view);
    EXPECT_NEAR(view[0][0], k_cx, 1e-3);
    EXPECT_NEAR(view[0][1], k_cy, 1e-3);
    EXPECT_NEAR(view[0][2], k_h, 1e-3);
    EXPECT_EQ(view[0][3], 1.0f);
    // Views without usable vertices get a zero centre, an h of 1 and a zero flag in the last slot.
    // Classification reads such a view as having no camera data.
    for (int v = 1; v < 4; ++v) {
        EXPECT_EQ(view[v][0], 0.0f);
        EXPECT_EQ(view[v][1], 0.0f);
        EXPECT_EQ(view[v][2], 1.0f);
        EXPECT_EQ(view[v][3], 0.0f);
    }
}

TEST(FramegenReprojectView, MotionRowsCarryEachViewAndIdentityBeyond)
{
    FramegenSolveResult r = one_view_result(1);
    r.views = 2;
    r.view[0].translation[0] = 10;
    r.view[0].translation[2] = -4;
    const double half = 0.2;  // 0.4 rad about y
    r.view[1].rotation[0] = std::cos(half);
    r.view[1].rotation[2] = std::sin(half);
    // Three rows for each of four views, so view v starts at row 3v. The first three columns hold
    // the matrix and the last holds the translation.
    float rows[12][4];
    framegen_reproject_motion_rows(&r, 0.25f, rows);
    // View 0, no turn: M = I and t = (phase - 1) x translation.
    EXPECT_FLOAT_EQ(rows[0][0], 1.0f);
    EXPECT_FLOAT_EQ(rows[1][1], 1.0f);
    EXPECT_FLOAT_EQ(rows[2][2], 1.0f);
    EXPECT_FLOAT_EQ(rows[0][3], -7.5f);
    EXPECT_FLOAT_EQ(rows[1][3], 0.0f);
    EXPECT_FLOAT_EQ(rows[2][3], 3.0f);
    // View 1: the remaining turn is 0.75 x 0.4 rad back about y.
    const double angle = -0.75 * 0.4;
    // A turn about y puts cos and sin in the first row and -sin in the third. Checking both
    // off-diagonal signs catches a rotation applied in the wrong direction.
    EXPECT_NEAR(rows[3][0], std::cos(angle), 1e-6);
    EXPECT_NEAR(rows[3][2], std::sin(angle), 1e-6);
    EXPECT_NEAR(rows[5][0], -std::sin(angle), 1e-6);
    EXPECT_NEAR(rows[4][1], 1.0, 1e-6);
    // The result holds two views, so the remaining slots must be filled with the identity rather
    // than left unset. Column 3 never equals a row index, so the translation is checked as zero.
    for (int v = 2; v < 4; ++v)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) EXPECT_EQ(rows[v * 3 + i][j], i == j ? 1.0f : 0.0f);
}

TEST(FramegenReprojectView, SmallViewsAreUnderFifteenPercentOfTheLargest)
{
    struct Case {
        float w, h;
        uint8_t small;
    };
    // The largest is 100 x 100; the limit is an area of 1500.
    const Case cases[] = {{100, 100, 0}, {30, 50, 0}, {30, 49.9f, 1}, {10, 10, 1}};
    FramegenSolveResult r{};
    r.views = 4;
    for (int v = 0; v < 4; ++v) {
        // The rectangles start away from the origin so that area has to come from edge
        // differences. Using the right and bottom edges alone would give 35 x 56.9 = 1991 against
        // a limit of 0.15 x 105 x 107 = 1685, and the third case would wrongly pass as large.
        r.view[v].rect[0] = 5;
        r.view[v].rect[1] = 7;
        r.view[v].rect[2] = 5 + cases[v].w;
        r.view[v].rect[3] = 7 + cases[v].h;
    }
    uint8_t small[4];
    framegen_reproject_small_views(&r, small);
    // The limit itself is not small: 30 x 50 = 1500 stays 0, while 30 x 49.9 = 1497 becomes 1.
    for (int v = 0; v < 4; ++v) EXPECT_EQ(small[v], cases[v].small) << v;
    // The rectangles of slots 1 to 3 are still filled in, but they lie beyond the view count and
    // must be ignored. A lone view is its own largest, so it is not small either.
    r.views = 1;
    framegen_reproject_small_views(&r, small);
    EXPECT_EQ(small[0] + small[1] + small[2] + small[3], 0);
}

TEST(FramegenReprojectView, CacheKeyFormula)
{
    EXPECT_EQ(framegen_identity_cache_key(0, 320, 0), 320);
    // 5 x 4096 + 320 + 2048 = 22848. The checks after it change one argument at a time, because
    // equal keys would let one cached identity buffer stand in for another.
    EXPECT_EQ(framegen_identity_cache_key(5, 320, 2), 5 * 4096 + 320 + 2048);
    EXPECT_NE(framegen_identity_cache_key(5, 320, 1), framegen_identity_cache_key(5, 320, 2));
    EXPECT_NE(framegen_identity_cache_key(5, 320, 1), framegen_identity_cache_key(6, 320, 1));
}

TEST(FramegenReprojectClassify, TableOfCases)
{
    const float cam[9] = {-40, -30, 200, 50, -10, 250, 0, 60, 400};
    // Only the middle vertex is too near, at depth 0.5, so one bad corner must be enough to refuse
    // camera treatment for the whole triangle.
    const float behind[9] = {-40, -30, 200, 50, -10, 0.5f, 0, 60, 400};
    // Each view after the first carries a single defect: view 1 is not solved, view 2 has no
    // camera data and view 3 is small. A failing case therefore points at one rule.
    float view[4][4] = {{k_cx, k_cy, k_h, 1}, {k_cx, k_cy, k_h, 1}, {0, 0, 1, 0}, {k_cx, k_cy, k_h, 1}};
    FramegenSolveResult r = one_view_result(1);
    r.views = 4;
    for (int v = 1; v < 4; ++v) r.view[v] = r.view[0];
    r.view[1].ok = 0;
    const uint8_t small[4] = {0, 0, 0, 1};
    struct Case {
        const char* name;
        bool keyed, moves, near_vertex;
        uint8_t kind;
        int8_t views[3];
        uint8_t mask;
        // Expected identity: 0 is static, 1 follows the camera, 2 is an object and 3 is a moved 2D
        // element.
        uint8_t identity;
    };
    const Case cases[] = {
        {"camera vertices", true, false, false, k_place_camera, {0, 0, 0}, 0, 1},
        {"still object vertices", true, false, false, k_place_object, {0, 0, 0}, 0, 1},
        {"moving object", true, true, false, k_place_object, {0, 0, 0}, 0, 2},
        {"vertex too near", true, false, true, k_place_camera, {0, 0, 0}, 0, 2},
        {"two views", true, false, false, k_place_camera, {0, 0, 3}, 0, 2},
        {"view not solved", true, false, false, k_place_camera, {1, 1, 1}, 0, 2},
        {"no camera data", true, false, false, k_place_camera, {2, 2, 2}, 0, 2},
        {"small view", true, false, false, k_place_camera, {3, 3, 3}, 0, 0},
        {"no view", true, false, false, k_place_unchanged, {-1, -1, -1}, 0, 2},
        {"neighbour", true, false, false, k_place_neighbour, {0, 0, 0}, 0, 2},
        {"2D element", false, false, false, k_place_unchanged, {-1, -1, -1}, 0, 0},
        {"moved 2D element", false, false, false, k_place_unchanged, {-1, -1, -1}, 1, 3},
    };
    for (const Case& c : cases) {
        FramegenPrim p = camera_prim(c.near_vertex ? behind : cam, 10, 1);
        // The keys separate the "no view" case from the "2D element" case: both have unchanged
        // placement and no view, yet the keyed one is an object and the unkeyed one is static.
        if (!c.keyed) p.keys[0] = p.keys[1] = p.keys[2] = 0;
        VertexPlacement pl[3];
        for (int k = 0; k < 3; ++k) pl[k] = VertexPlacement{c.kind, c.views[k], 1, 0, 0, 0};
        const FramegenZClass z = framegen_reproject_classify(&p, pl, c.moves, c.mask, view, &r, small);
        EXPECT_EQ(z.identity, c.identity) << c.name;
        // View and inverse depth are filled only for camera triangles, where the warp needs them.
        // Every other identity must leave them at zero.
        if (z.identity == k_framegen_id_camera) {
            EXPECT_EQ(z.view, uint8_t(c.views[0])) << c.name;
            EXPECT_FLOAT_EQ(z.iz[1], 1.0f / 250.0f) << c.name;
        } else {
            EXPECT_EQ(z.view, 0) << c.name;
            EXPECT_EQ(z.iz[0] + z.iz[1] + z.iz[2], 0.0f) << c.name;
        }
    }
}

// Finds the texels of an identity list whose identity is `id` and that cover point (x, y)
// (identity-buffer units); the last such triangle wins, as in the render.
int identity_at(const FramegenZList& list, float x, float y)
{
    int found = -1;
    // The loop does not stop at the first hit, since later triangles overwrite earlier ones and
    // the protection stamps depend on that order.
    for (uint32_t t = 0; t < list.floats / 15; ++t) {
        const float* v = list.v + t * 15;
        float s[3];
        for (int e = 0; e < 3; ++e) {
            const float* a = v + e * 5;
            const float* b = v + ((e + 1) % 3) * 5;
            // Edge function: its sign tells on which side of the edge the point lies. Three
            // matching signs mean inside for either winding, and zero counts as inside, so points
            // on an edge are covered.
            s[e] = (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
        }
        const bool inside = (s[0] >= 0 && s[1] >= 0 && s[2] >= 0) || (s[0] <= 0 && s[1] <= 0 && s[2] <= 0);
        if (inside) found = int(v[3]);
    }
    return found;
}

TEST(FramegenReprojectZList, ProtectionStampsSmall2dElementsFromBothLists)
{
    // A camera-placed floor under everything, a 100 x 50 HUD sprite (rectangle record) in the
    // source, a HUD triangle only in the other list, a 200 x 200 unkeyed quad and a moved 2D
    // element.
    const float floor_a[9] = {-400, -300, 300, 400, -300, 300, -400, 300, 300};
    const float floor_b[9] = {400, -300, 300, 400, 300, 300, -400, 300, 300};
    // The two floor triangles project to x from -240 to 560 and y from -180 to 420, covering the
    // whole 320 x 240 view. Any protected point therefore has to win over floor identity 1.
    std::vector<FramegenPrim> src = {camera_prim(floor_a, 10, 1), camera_prim(floor_b, 20, 1),
                                     flat_prim(100, 20, 200, 200, 1), flat_prim(20, 200, 30, 20, 1)};
    std::vector<VertexPlacement> pl;
    placements(&pl, k_place_camera, 0);
    placements(&pl, k_place_camera, 0);
    placements(&pl, k_place_unchanged, -1);
    placements(&pl, k_place_unchanged, -1);
    const FramegenZRect hud = {200, 180, 100, 50};
    const uint8_t mask[4] = {0, 0, 0, 1};
    std::vector<FramegenPrim> oth = {flat_prim(10, 10, 40, 30, 1)};
    FramegenSolveResult r = one_view_result(1);
    float view[4][4];
    framegen_reproject_view_params(src.data(), uint32_t(src.size()), pl.data(), view);
    const FramegenZSource source = {src.data(), uint32_t(src.size()), &hud, 1, 1, 0.0f};
    FramegenZSource other = {oth.data(), uint32_t(oth.size()), nullptr, 0, 1, 0.0f};
    FramegenZList list{};
    ASSERT_TRUE(framegen_reproject_build_zlist(&source, &other, &r, pl.data(), nullptr, mask, view, &list));
    // Identity-buffer coordinates are twice screen coordinates, hence the factor 2 on each sample.
    // Each point is chosen to lie in only one element besides the floor.
    EXPECT_EQ(identity_at(list, 2 * 5, 2 * 230), 1);          // floor
    EXPECT_EQ(identity_at(list, 2 * 250, 2 * 200), 0);        // HUD sprite
    EXPECT_EQ(identity_at(list, 2 * 20, 2 * 20), 0);          // other list's HUD
    EXPECT_EQ(identity_at(list, 2 * 110, 2 * 30), 0);         // big quad: static, not stamped
    EXPECT_EQ(identity_at(list, 2 * 25, 2 * 205), 3);         // moved 2D element stays 3
    // Only the HUD rectangle (twice), the other list's triangle and the five source triangles.
    EXPECT_EQ(list.floats, (4 + 2 + 2 + 1) * 15u);

    // An incomplete other list adds nothing; a complete one at another wide offset is moved
    // onto the source's offset: source offset 8, other offset 2, so +14 in all.
    other.complete = 0;
    // The list still holds the previous nine triangles, so a count of eight shows that building
    // starts over rather than appending.
    ASSERT_TRUE(framegen_reproject_build_zlist(&source, &other, &r, pl.data(), nullptr, mask, view, &list));
    EXPECT_EQ(list.floats, (4 + 2 + 2) * 15u);
    other.complete = 1;
    other.x_offset = 2.0f;
    FramegenZSource wide = source;
    wide.x_offset = 8.0f;
    ASSERT_TRUE(framegen_reproject_build_zlist(&wide, &other, &r, pl.data(), nullptr, mask, view, &list));
    // The other list's stamp comes last. Its corner at x = 10 moves by 8 - 2 = 6 onto the source's
    // offset, then by the source's own 8, giving 24 and a stored 48. Y is only doubled.
    const float* last = list.v + list.floats - 15;
    EXPECT_FLOAT_EQ(last[0], (10 + 14) * 2.0f);
    EXPECT_FLOAT_EQ(last[1], 10 * 2.0f);
    EXPECT_FLOAT_EQ(list.v[0], (src[0].screen_x[0] + 8) * 2.0f);
    framegen_zlist_free(&list);
}

TEST(FramegenReprojectMask, MarksMovedSmallUnkeyedPrimitives)
{
    struct Case {
        const char* name;
        bool keyed;
        float w, h, dx;
        uint8_t mask;
    };
    const Case cases[] = {
        {"moved sprite", false, 16, 16, 3, 1},  {"still sprite", false, 16, 16, 0, 0},
        {"48 px wide", false, 48, 10, 3, 1},    {"49 px wide", false, 49, 10, 3, 0},
        {"49 px high", false, 10, 49, 3, 0},    {"keyed", true, 16, 16, 3, 0},
    };
    std::vector<FramegenPrim> prims;
    std::vector<float> xs, ys;
    for (const Case& c : cases) {
        FramegenPrim p = flat_prim(10, 10, c.w, c.h, 1);
        // One nonzero key is enough to count as keyed and keep the primitive out of the mask.
        if (c.keyed) p.keys[0] = 5;
        prims.push_back(p);
        for (int k = 0; k < 3; ++k) {
            // Only the third corner is displaced, so movement of a single corner has to mark the
            // primitive.
            xs.push_back(p.screen_x[k] + (k == 2 ? c.dx : 0.0f));
            ys.push_back(p.screen_y[k]);
        }
    }
    // Prefilled with 9 so that an entry the function skips is noticed; it must write the zeros as
    // well as the ones.
    std::vector<uint8_t> mask(prims.size(), 9);
    framegen_mark_moved_from_corners(prims.data(), uint32_t(prims.size()), xs.data(), ys.data(), mask.data());
    for (size_t i = 0; i < prims.size(); ++i) EXPECT_EQ(mask[i], cases[i].mask) << cases[i].name;
}

TEST(FramegenWarp, CellRules)
{
    struct Case {
        const char* name;
        // Each corner holds inverse depth, identity and view. A cell is good only if all four
        // corners are camera surfaces of one view with close depths; an inverse depth of zero
        // means nothing was drawn there.
        float corner[4][3];
        bool bad;
    };
    const float a = 1.0f / 100.0f;
    const Case cases[] = {
        {"flat", {{a, 1, 0}, {a, 1, 0}, {a, 1, 0}, {a, 1, 0}}, false},
        {"static corner", {{a, 1, 0}, {a, 0, 0}, {a, 1, 0}, {a, 1, 0}}, true},
        {"object corner", {{a, 1, 0}, {a, 1, 0}, {a, 2, 0}, {a, 1, 0}}, true},
        {"empty corner", {{a, 1, 0}, {a, 1, 0}, {a, 1, 0}, {0, 1, 0}}, true},
        {"two views", {{a, 1, 1}, {a, 1, 1}, {a, 1, 1}, {a, 1, 2}}, true},
        // 100 x 1.06 + 4 = 110: 109.9 is a slope, 110.5 a silhouette.
        {"slope", {{a, 1, 0}, {1 / 109.9f, 1, 0}, {a, 1, 0}, {a, 1, 0}}, false},
        {"depth step", {{a, 1, 0}, {a, 1, 0}, {1 / 110.5f, 1, 0}, {a, 1, 0}}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(framegen_warp_cell_bad(c.corner), c.bad) << c.name;
}

TEST(FramegenWarp, PointMovesThroughTheCamera)
{
    const float view[4] = {k_cx, k_cy, k_h, 1};
    const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    float out[3];
    framegen_warp_point(view, identity, 37.0f, 201.0f, 4.0f, 1.0f / 500.0f, out);
    // With no motion, unprojecting and projecting cancel: (37 - 160) x 500 / 300 = -205, and 160 +
    // 300 x -205 / 500 = 37 again.
    EXPECT_NEAR(out[0], 37.0f, 1e-4);
    EXPECT_NEAR(out[1], 201.0f, 1e-4);
    EXPECT_FLOAT_EQ(out[2], 500.0f / 262144.0f);

    // A step of (6, -3, 20) at depth 400: x' = cx + h (X + 6) / 420.
    const float step[3][4] = {{1, 0, 0, 6}, {0, 1, 0, -3}, {0, 0, 1, 20}};
    framegen_warp_point(view, step, 200.0f, 100.0f, 0.0f, 1.0f / 400.0f, out);
    // Unprojects the pixel by hand: X = 53.33 and Y = -26.67 at depth 400. After the step the
    // point lands near (202.38, 98.81).
    const double X = (200.0 - k_cx) * 400 / k_h, Y = (100.0 - k_cy) * 400 / k_h;
    EXPECT_NEAR(out[0], k_cx + k_h * (X + 6) / 420, 1e-3);
    EXPECT_NEAR(out[1], k_cy + k_h * (Y - 3) / 420, 1e-3);
    EXPECT_FLOAT_EQ(out[2], 420.0f / 262144.0f);

    // A surface pulled to depth 2 is held at the near limit max(16, z / 4).
    const float through[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, -98}};
    // The limit uses the depth before motion: max(16, 100 / 4) = 25 replaces the moved depth of 2.
    // X is 3.33, so the result is 160 + 40 = 200; at depth 2 it would be thrown out to 660.
    framegen_warp_point(view, through, 170.0f, 120.0f, 0.0f, 1.0f / 100.0f, out);
    EXPECT_NEAR(out[0], k_cx + 10.0 * 100 / 25, 1e-3);
    EXPECT_FLOAT_EQ(out[2], 25.0f / 262144.0f);
}

TEST(FramegenKeptFrames, PicksSourceAndPrevious)
{
    struct Case {
        const char* name;
        // The fields are slot, the value handed back, width, height and scale. Entries are matched
        // by slot, not by array position, and 640 x 480 is the requested 320 x 240 at scale 2.
        FramegenKeptFrame kept[2];
        int32_t source_slot, other_slot;
        bool ok;
        uint32_t source, prev;
    };
    const Case cases[] = {
        {"both", {{1, 11, 640, 480, 2}, {3, 13, 640, 480, 2}}, 1, 3, true, 11, 13},
        {"source second", {{3, 13, 640, 480, 2}, {1, 11, 640, 480, 2}}, 1, 3, true, 11, 13},
        {"other not kept", {{1, 11, 640, 480, 2}, {0, 13, 640, 480, 2}}, 1, 3, true, 11, 0},
        {"previous resized", {{1, 11, 640, 480, 2}, {3, 13, 320, 240, 2}}, 1, 3, true, 11, 0},
        {"no other", {{1, 11, 640, 480, 2}, {3, 13, 640, 480, 2}}, 1, -1, true, 11, 0},
        {"scale differs", {{1, 11, 640, 480, 1}, {3, 13, 640, 480, 2}}, 1, 3, false, 0, 0},
        {"size differs", {{1, 11, 640, 482, 2}, {3, 13, 640, 480, 2}}, 1, 3, false, 0, 0},
        {"source not kept", {{2, 11, 640, 480, 2}, {3, 13, 640, 480, 2}}, 1, 3, false, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting at 99 shows that both outputs are written even on failure. A source that is
        // absent or mismatched fails the pick, whereas an unusable previous frame only sets prev
        // to 0.
        uint32_t source = 99, prev = 99;
        EXPECT_EQ(framegen_pick_kept_frames(c.kept, c.source_slot, c.other_slot, 320, 240, 2, &source, &prev), c.ok)
            << c.name;
        EXPECT_EQ(source, c.source) << c.name;
        EXPECT_EQ(prev, c.prev) << c.name;
    }
}

}  // namespace
