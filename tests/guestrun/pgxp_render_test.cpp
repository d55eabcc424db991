// Precision geometry end to end: a guest program projects a slowly rotating cube with the
// GTE, stores the screen vertices into GP0 packets with SWC2 and sends them by DMA. With
// geometry correction on, the triangles reach the renderer with sub-pixel vertices; with
// it off, with integer ones.
#include <gtest/gtest.h>

#include <vector>

#include "geometry/pgxp.h"
#include "gpu/renderer.h"
#include "guest_machine.h"
#include "tests/guest/guest.h"

namespace {

struct Subpixel {
    int32_t enabled;
    int32_t v[6];
};
std::vector<Subpixel> g_seen;
RendererBackend g_table;
void (*g_forward)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) = nullptr;

void record_subpixel(int32_t e, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    g_seen.push_back({e, {x0, y0, x1, y1, x2, y2}});
    if (g_forward) g_forward(e, x0, y0, x1, y1, x2, y2);
}

class PgxpRender : public ::testing::Test {
protected:
    void TearDown() override {
        pgxp_set_geometry_correction(false);
        pgxp_set_tolerance(0.5f);
        guest_machine_shutdown();
    }
    // Boots the test BIOS with the program, records the per-triangle sub-pixel state of the
    // software renderer and runs to the end.
    void run_cube() {
        std::string error;
        ASSERT_TRUE(guest_machine_boot(guest_image_path("testbios.rom"),
                                       guest_read_file(guest_image_path("pgxp3d.exe")), &error))
            << error;
        g_table = *renderer_current();
        g_forward = g_table.set_vertex_subpixel;
        g_table.set_vertex_subpixel = record_subpixel;
        renderer_use_table(&g_table, k_renderer_software);
        g_seen.clear();
        const GuestRunStats st = guest_machine_run(50000000);
        ASSERT_TRUE(st.finished) << st.error << "\n" << guest_tty_text();
        ASSERT_EQ(guest_read32(GUEST_RESULT_ADDR(0)), uint32_t(GUEST_RESULT_MAGIC));
        EXPECT_EQ(guest_read32(GUEST_RESULT_ADDR(1)), 96u);
        EXPECT_EQ(guest_read32(GUEST_RESULT_ADDR(2)), 96u);
        renderer_use_table(nullptr, k_renderer_software);
    }
};

TEST_F(PgxpRender, CubeVerticesReachTheRendererWithFractionsWhenCorrectionIsOn) {
    pgxp_set_geometry_correction(true);
    pgxp_set_tolerance(-1.0f);  // start-up's value without a configured tolerance
    run_cube();
    ASSERT_GE(g_seen.size(), 96u);
    size_t precise = 0, fractional = 0;
    for (const Subpixel& s : g_seen) {
        if (!s.enabled) continue;
        ++precise;
        for (int32_t v : s.v) fractional += (v & 0xFFFF) != 0;
    }
    EXPECT_EQ(precise, g_seen.size()) << "every triangle found its vertices";
    EXPECT_GT(fractional, g_seen.size()) << "most vertices lie between pixels";
    PgxpCounters c;
    pgxp_counters_copy(&c);
    EXPECT_GE(c.c[k_pgxpc_from_shadow], 288u);
}

TEST_F(PgxpRender, CubeVerticesAreIntegerWhenCorrectionIsOff) {
    run_cube();
    ASSERT_GE(g_seen.size(), 96u);
    for (const Subpixel& s : g_seen) EXPECT_EQ(s.enabled, 0);
}

}  // namespace
