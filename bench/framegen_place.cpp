// Cost of placing one generated frame's vertices: a ground mesh seen by a turning, advancing
// camera, with a seam of neighbour vertices along every eighth row and a few objects. Placement
// runs for every generated frame, so its time counts against the display-refresh deadline.
// The 40 x 100 mesh reaches 4300 units deep: its far rows crowd into a few 16-pixel cells near
// the horizon, the worst case of edge snapping (about a million edge-vertex tests).
#include "present/framegen_place.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

struct Mesh {
    std::vector<FramegenPrim> prims;
    std::vector<VertexPlacement> pl;
    FramegenSolveResult result{};
};

// cols x rows quads (two triangles each) of a ground plane 200 units below the camera.
Mesh build_mesh(int cols, int rows)
{
    Mesh m;
    m.result.ok = 1;
    m.result.views = 1;
    FramegenView& v = m.result.view[0];
    v.ok = 1;
    v.rect[0] = 0; v.rect[1] = 0; v.rect[2] = 320; v.rect[3] = 240;
    const double yaw = 0.05;
    v.rotation[0] = std::cos(yaw / 2); v.rotation[2] = std::sin(yaw / 2);
    v.translation[2] = -30;
    const float h = 260;
    auto corner = [&](int c, int r, float* cam, float* sx, float* sy) {
        cam[0] = float((c - cols / 2) * 40);
        cam[1] = 200;
        cam[2] = float(300 + r * 40);
        *sx = 160 + h * cam[0] / cam[2];
        *sy = 120 + h * cam[1] / cam[2];
    };
    const int quad[2][3][2] = {{{0, 0}, {1, 0}, {0, 1}}, {{1, 0}, {1, 1}, {0, 1}}};
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            for (const auto& tri : quad) {
                FramegenPrim p{};
                p.view_id = 1;
                for (int k = 0; k < 3; ++k) {
                    corner(c + tri[k][0], r + tri[k][1], &p.camera[k * 3], &p.screen_x[k], &p.screen_y[k]);
                    p.h[k] = h;
                    p.keys[k] = uint32_t((r + tri[k][1]) * (cols + 1) + c + tri[k][0] + 1);
                    const bool seam = (r + tri[k][1]) % 8 == 0 && tri[k][1] == 0;
                    const bool object = r % 16 == 5 && c % 8 == 3;
                    VertexPlacement e{k_place_camera, 0, 1, 0, 0, 0};
                    if (seam) e.kind = k_place_neighbour;
                    if (object) {
                        e.kind = k_place_object;
                        e.x = p.camera[k * 3] + 6;
                        e.y = p.camera[k * 3 + 1];
                        e.z = p.camera[k * 3 + 2] - 20;
                    }
                    m.pl.push_back(e);
                }
                m.prims.push_back(p);
            }
        }
    }
    return m;
}

void BM_FramegenPlaceVertices(benchmark::State& state)
{
    Mesh m = build_mesh(int(state.range(0)), int(state.range(1)));
    const uint32_t n = uint32_t(m.prims.size());
    std::vector<float> xs(n * 3), ys(n * 3);
    FramegenViewMargins margins;
    for (auto _ : state) {
        framegen_place_vertices(m.prims.data(), n, &m.result, m.pl.data(), 0.5f, xs.data(), ys.data(), &margins);
        benchmark::DoNotOptimize(xs.data());
    }
    state.counters["triangles"] = double(n);
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_FramegenPlaceVertices)->Args({20, 50})->Args({40, 100})->Unit(benchmark::kMicrosecond);

}  // namespace
