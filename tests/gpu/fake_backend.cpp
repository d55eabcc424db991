/*
 * Supplies two renderer tables whose slots mostly append their name and arguments to one shared
 * list instead of drawing, and the fixture that runs the GPU code against one of them. A test
 * sends command words, the GPU code calls through the installed table, and the test compares the
 * list with what it expects. The list, the adopted VRAM pointer and the draw area are file-wide
 * state, so setup must install the table, reset the GPU and only then clear the records.
 * Texture-pack hook calls are kept in a separate list, fed by an observer that setup installs and
 * teardown removes.
 */
#include "fake_backend.h"

#include <memory>
#include <ostream>

#include "assets/assets.h"
#include "tests/support/temp_env.h"
#include "gpu/gpu.h"
#include "state/state.h"

namespace {
std::vector<FakeCall> g_calls;
// Borrowed from the caller of the init slot and not freed here. While it is null, pixel reads give
// 0.
VramImage* g_vram = nullptr;
// Left, top, right and bottom, all inclusive and held already clamped to the 1024 x 512 VRAM.
int32_t g_area[4];

void rec(const char* name, std::vector<int64_t> args) { g_calls.push_back({name, std::move(args)}); }

void f_init(VramImage* v) {
    g_vram = v;
    g_area[0] = 0; g_area[1] = 0; g_area[2] = 1023; g_area[3] = 511;
    rec("init", {});
}
void f_set_scale(int32_t f) { rec("set_scale", {f}); }
int32_t f_get_scale() { return 1; }
// Reports 1 for mode 1 alone; other modes are still recorded but answered with 0.
int32_t f_texture_filter(int32_t m) { rec("texture_filter", {m}); return m == 1 ? 1 : 0; }
int32_t f_get_texture_filter() { return 0; }
void f_semi(int32_t e, int32_t m) { rec("set_semi_transparency", {e, m}); }
void f_mask(int32_t s, int32_t c) { rec("set_mask_bits", {s, c}); }
void f_window(uint32_t v) { rec("set_texture_window", {v}); }
void f_mod(int32_t r, int32_t g, int32_t b, int32_t raw) { rec("set_modulation_color", {r, g, b, raw}); }
void f_subpixel(int32_t e, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e2, int32_t f) {
    rec("set_vertex_subpixel", {e, a, b, c, d, e2, f});
}
void f_vertex_w(int32_t e, float a, float b, float c) {
    // Floats are kept as whole thousandths so that records compare exactly: 1.5 becomes 1500, and
    // anything finer is cut off towards zero.
    rec("set_vertex_w", {e, int64_t(a * 1000), int64_t(b * 1000), int64_t(c * 1000)});
}
void f_dither(int32_t e) { rec("set_dither", {e}); }
void f_fill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t c) { rec("fill", {x, y, w, h, c}); }
void f_copy(int32_t a, int32_t b, int32_t c, int32_t d, int32_t w, int32_t h) {
    rec("copy", {a, b, c, d, w, h});
}
void f_flat(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t c) {
    rec("draw_flat_triangle", {x0, y0, x1, y1, x2, y2, c});
}
void f_shaded(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1, int32_t c1, int32_t x2,
              int32_t y2, int32_t c2) {
    rec("draw_shaded_triangle", {x0, y0, c0, x1, y1, c1, x2, y2, c2});
}
void f_textured(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t cx, int32_t cy,
                int32_t tp) {
    rec("draw_textured_triangle", {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp});
}
void f_shaded_textured(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t c0, int32_t x1,
                       int32_t y1, int32_t u1, int32_t v1, int32_t c1, int32_t x2, int32_t y2,
                       int32_t u2, int32_t v2, int32_t c2, int32_t cx, int32_t cy, int32_t tp,
                       int32_t raw) {
    rec("draw_shaded_textured_triangle",
        {x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw});
}
void f_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t c) { rec("draw_rect", {x, y, w, h, c}); }
void f_sprite(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t cx,
              int32_t cy, int32_t tp) {
    rec("draw_textured_rect", {x, y, w, h, u, v, cx, cy, tp});
}
void f_sprite_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0,
                     int32_t u1, int32_t v1, int32_t cx, int32_t cy, int32_t tp) {
    rec("draw_textured_rect_scaled", {x, y, w, h, u0, v0, u1, v1, cx, cy, tp});
}
void f_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t c) {
    rec("draw_line", {x0, y0, x1, y1, c});
}
void f_shaded_line(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1, int32_t c1) {
    rec("draw_shaded_line", {x0, y0, c0, x1, y1, c1});
}
int32_t f_render(uint32_t*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
void f_poke(int32_t x, int32_t y, uint16_t v) { rec("poke", {x, y, v}); }
// Coordinates wrap as VRAM addresses do: x 1024 reads column 0 and y 512 reads row 0, so no
// coordinate can index outside the image.
uint16_t f_vram_read(int32_t x, int32_t y) { return g_vram ? g_vram->px[y & 511][x & 1023] : 0; }
void f_upload(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* p) {
    std::vector<int64_t> args = {x, y, w, h};
    // At most 16 pixels are kept, so an 8 x 4 upload leaves 20 arguments: the four of the
    // rectangle and the first 16 of its 32 pixels. Comparing records says nothing about later
    // pixels.
    for (int32_t i = 0; i < w * h && i < 16; i++) args.push_back(p[i]);
    rec("upload", args);
}
void f_transfer_out(int32_t, int32_t, int32_t, int32_t, uint16_t*) {}
// Stores the clamped corners for f_get_area but records the raw ones. A top of 601 is logged as
// 601 and read back as 511, so tests can see exactly what the GPU code passed.
void f_set_area(int32_t l, int32_t t, int32_t r, int32_t b) {
    g_area[0] = l < 0 ? 0 : (l > 1023 ? 1023 : l);
    g_area[1] = t < 0 ? 0 : (t > 511 ? 511 : t);
    g_area[2] = r < 0 ? 0 : (r > 1023 ? 1023 : r);
    g_area[3] = b < 0 ? 0 : (b > 511 ? 511 : b);
    rec("set_draw_area", {l, t, r, b});
}
void f_get_area(int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
    *l = g_area[0]; *t = g_area[1]; *r = g_area[2]; *b = g_area[3];
}
void f_offset(int32_t x, int32_t y) { rec("set_draw_offset", {x, y}); }
void f_wide_configure(int32_t w, int32_t m) { rec("wide_configure", {w, m}); }
void f_wide_params(int32_t e, int32_t s, int32_t l, int32_t r) { rec("wide_set_params", {e, s, l, r}); }
// The null result tells the caller that there is no wide surface to draw on.
void* f_wide_select(int32_t id) { rec("wide_select", {id}); return nullptr; }
void f_wide_release() { rec("wide_release", {}); }
void* f_wide_clear(int32_t id, int32_t f, int32_t r, int32_t c) { rec("wide_clear", {id, f, r, c}); return nullptr; }
void f_wide_fill_sides(int32_t id, int32_t f, int32_t r, int32_t c, int32_t s) {
    rec("wide_fill_sides", {id, f, r, c, s});
}
int32_t f_render_wide(uint32_t*, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t f_wide_dump(uint32_t*, int32_t, uint32_t*, uint32_t*, int32_t) { return 0; }
// Only the enable argument is recorded; a test cannot check the three depths through this slot.
void f_depth(int32_t e, float, float, float) { rec("set_vertex_depth", {e}); }
void f_dump_event(int32_t k, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
    rec("texture_dump_event", {k, a, b, c, d, e, f});
}
void f_hd_upload(int32_t a) { rec("hd_upload", {a}); }

// Filled by position, so the order must follow the members of RendererBackend. f_render stands in
// two neighbouring slots, and neither leaves a record.
const RendererBackend k_full = {
    "fake-full", f_init, f_set_scale, f_get_scale, f_texture_filter, f_get_texture_filter, f_semi,
    f_mask, f_window, f_mod, f_subpixel, f_vertex_w, f_dither, f_fill, f_copy, f_flat, f_shaded,
    f_textured, f_shaded_textured, f_rect, f_sprite, f_sprite_scaled, f_line, f_shaded_line,
    f_render, f_render, f_poke, f_vram_read, f_upload, f_transfer_out, f_set_area, f_get_area,
    f_offset, f_wide_configure, f_wide_params, f_wide_select, f_wide_release, f_wide_clear,
    f_wide_fill_sides, f_render_wide, f_wide_dump, f_depth, f_dump_event, f_hd_upload,
};

// Null are the three slots after f_mod (subpixel, vertex w, dither) and the eleven after f_offset.
// Tests on this table therefore also exercise callers that must check a slot before using it.
const RendererBackend k_minimal = {
    "fake-minimal", f_init, f_set_scale, f_get_scale, f_texture_filter, f_get_texture_filter,
    f_semi, f_mask, f_window, f_mod, nullptr, nullptr, nullptr, f_fill, f_copy, f_flat, f_shaded,
    f_textured, f_shaded_textured, f_rect, f_sprite, f_sprite_scaled, f_line, f_shaded_line,
    f_render, f_render, f_poke, f_vram_read, f_upload, f_transfer_out, f_set_area, f_get_area,
    f_offset, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr,
};

// The rfind from position 0 is a prefix test: "draw_line" matches, while "set_draw_area" does not,
// although it contains the same text.
bool is_draw(const std::string& n) {
    return n.rfind("draw_", 0) == 0 || n == "fill" || n == "copy" || n == "upload";
}
}  // namespace

std::ostream& operator<<(std::ostream& os, const FakeCall& c) {
    os << c.name << "(";
    for (size_t i = 0; i < c.args.size(); i++) os << (i ? ", " : "") << c.args[i];
    return os << ")";
}

// This is the live list, not a copy: a reference held across fake_clear sees it emptied. The two
// filters below return copies that survive a clear.
std::vector<FakeCall>& fake_calls() { return g_calls; }
void fake_clear() { g_calls.clear(); }

std::vector<FakeCall> fake_calls_named(const std::string& name) {
    std::vector<FakeCall> out;
    for (const FakeCall& c : g_calls)
        if (c.name == name) out.push_back(c);
    return out;
}

std::vector<FakeCall> fake_draw_calls() {
    std::vector<FakeCall> out;
    for (const FakeCall& c : g_calls)
        if (is_draw(c.name)) out.push_back(c);
    return out;
}

std::vector<HdHookCall>& fake_hook_calls() {
    static std::vector<HdHookCall> calls;
    return calls;
}

static void record_hook(const HdHookCall& c) { fake_hook_calls().push_back(c); }

// Both flags off ends the session, and is harmless when none is open. Otherwise the folder is
// created on the first call and reused until the session ends, so a second call can change the
// flags on the same folder.
void fake_pack_session(bool replacements, bool dump) {
    static std::unique_ptr<TempFolder> folder;
    if (!replacements && !dump) {
        // The pack is closed before the folder it was opened on is let go.
        hd_close_pack();
        folder.reset();
        return;
    }
    if (!folder) folder = std::make_unique<TempFolder>("korv_gpu_pack_");
    char error[256] = "";
    // A failed assertion returns from this helper only; the calling test goes on unless it checks
    // for the failure itself.
    ASSERT_TRUE(hd_open_pack(folder->path.c_str(), replacements, dump, error, sizeof error)) << error;
}

const RendererBackend* fake_backend_full() { return &k_full; }
const RendererBackend* fake_backend_minimal() { return &k_minimal; }

// Order matters: the fake table has to be in place before gpu_reset, so that the reset reaches
// f_init and g_vram is set, and the lists are cleared last because the reset itself makes calls.
// It also closes a session left open, so a test may call it again to start afresh.
void GpuFakeTest::SetUp() {
    fake_pack_session(false, false);
    hd_set_hook_observer(record_hook);
    netplay_test_pretend_session(false, 0);
    renderer_use_table(table(), k_renderer_software);
    gpu_reset(1);
    fake_clear();
    fake_hook_calls().clear();
}

void GpuFakeTest::TearDown() {
    // Removed before the pack is closed, so that the closing adds nothing to the hook list.
    hd_set_hook_observer(nullptr);
    fake_pack_session(false, false);
    netplay_test_pretend_session(false, 0);
    renderer_use_table(nullptr, k_renderer_software);
}

void GpuFakeTest::gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
}
