// Widescreen configuration and derived geometry: aspect and mode, the projection ratio, the
// cull and native-wide margins, frame and half widths, and the geometry handed to the
// renderer backend's wide-surface slots.
#include "geometry/display_area.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"
#include "geometry/ws_gpu_links.h"
#include "geometry/ws_internal.h"

// This state is shared: ws_cull.cpp reads margin_guard from it directly to tell the visible margin
// from the guard band.
WsConfig g_wscfg;
static WsUiGroupState s_ui_group;
static WsBackdropStretch s_backdrop_stretch;

// ---- Neighbours -----------------------------------------------------------------------------------

// Guest frames counted at each VBlank (the frame pump's count, without its module).
static int64_t s_frame_number;
void ws_frame_tick() { ++s_frame_number; }
int64_t ws_frame_number() { return s_frame_number; }

// The real neighbours, registered at bring-up (app/floor_tables_geometry.cpp).
static WsSignals s_registered_signals = {};
// The pointer is never null, but until a table is registered its entries are zero. The functions
// here that ask for the display or the draw area need a filled table first.
static const WsSignals* s_signals = &s_registered_signals;
WsGpuLinks ws_gpu_links = {};

// Registration copies the table, so the caller's struct may go away afterwards. ws_set_signals
// below keeps the pointer instead, so that table must outlive its use; passing null there returns
// to the registered one.
void ws_register_signals(const WsSignals* signals) { s_registered_signals = signals ? *signals : WsSignals{}; }
void ws_set_signals(const WsSignals* signals) { s_signals = signals ? signals : &s_registered_signals; }
const WsSignals* ws_signals() { return s_signals; }

// ---- Configuration --------------------------------------------------------------------------------

static void reset_config() {
    g_wscfg = WsConfig{};
    g_wscfg.w = 4;
    g_wscfg.h = 3;
    g_wscfg.num = g_wscfg.den = 1;
    // A negative override means none is set. Zero would be a real override that forces the cull
    // margin to 0.
    g_wscfg.margin_override = -1;
    s_ui_group = WsUiGroupState{};
    s_ui_group.rank = 0xFFFF;
    s_backdrop_stretch = WsBackdropStretch{};
}

namespace {
struct ConfigInit {
    // The defaults are applied during static initialisation, so code that runs before ws_configure
    // finds a 4:3 aspect and a ratio of 1/1.
    ConfigInit() { reset_config(); }
} s_config_init;
}  // namespace

void ws_reset_all() {
    // This puts back the configuration, the UI group and the backdrop stretch, but leaves the
    // frame count, the signal table and the GPU links alone.
    reset_config();
    ws_reset_viewport();
    ws_reset_scene();
    ws_reset_sites();
    ws_reset_cull();
    ws_reset_layer_fix();
    ws_reset_hud();
}

static int32_t gcd32(int32_t a, int32_t b) {
    while (b != 0) {
        int32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Non-positive sizes fall back to 4 and 3 one by one. Guards, overrides and feature switches keep
// their values, since only aspect, mode, ratio and the two sprite settings are written.
void ws_configure(int w, int h, int sprite_anchor_addr, int hud_sprt_squash, int mode) {
    if (w <= 0) w = 4;
    if (h <= 0) h = 3;
    g_wscfg.w = w;
    g_wscfg.h = h;
    g_wscfg.mode = mode;
    g_wscfg.sprite_anchor_addr = sprite_anchor_addr;
    g_wscfg.hud_sprt_squash = hud_sprt_squash;
    if (mode == k_ws_projection) {
        // The ratio compares the aspect with 4:3 in lowest terms. For 16:9 the products are 36 and
        // 48 with divisor 12, so num/den is 4/3. Other modes keep 1/1, which ws_cull_margin reads
        // as no projection widening.
        int32_t g = gcd32(4 * h, 3 * w);
        g_wscfg.num = 3 * w / g;
        g_wscfg.den = 4 * h / g;
    } else {
        g_wscfg.num = g_wscfg.den = 1;
    }
    // Publishing comes last because it reads the mode and aspect stored above.
    ws_publish_geometry();
}

int32_t ws_mode() { return g_wscfg.mode; }
void ws_aspect(int32_t* w, int32_t* h) {
    if (w) *w = g_wscfg.w;
    if (h) *h = g_wscfg.h;
}
void ws_projection_ratio(int32_t* num, int32_t* den) {
    if (num) *num = g_wscfg.num;
    if (den) *den = g_wscfg.den;
}
int32_t ws_sprite_anchor_addr() { return g_wscfg.sprite_anchor_addr; }
bool ws_hud_sprt_squash() { return g_wscfg.hud_sprt_squash != 0; }

static int32_t clamp_guard(int v) { return v < 0 ? 0 : v > 256 ? 256 : v; }
void ws_set_margin_override(int value) { g_wscfg.margin_override = value; }
void ws_set_margin_guard(int pixels) { g_wscfg.margin_guard = clamp_guard(pixels); }
void ws_set_bias_guard(int pixels) { g_wscfg.bias_guard = clamp_guard(pixels); }
int32_t ws_margin_guard() { return g_wscfg.margin_guard; }
int32_t ws_bias_guard() { return g_wscfg.bias_guard; }
void ws_set_plugin_cull_gate(bool on) { g_wscfg.plugin_gate = on; }
bool ws_plugin_cull_gate() { return g_wscfg.plugin_gate; }
void ws_set_render_pass_gate(bool on) { g_wscfg.render_pass_gate = on; }
void ws_set_camera_x_address(uint32_t address) { g_wscfg.camera_x_address = address; }

void ws_set_precise_nclip(bool on) {
    g_wscfg.precise_nclip = on;
    ws_refresh_shadow_engine();
}
bool ws_precise_nclip() { return g_wscfg.precise_nclip; }

// The shadow engine runs whenever one of the precision features needs shadows.
void ws_refresh_shadow_engine() {
    // The status call needs somewhere to write its vertex count; only its return value matters
    // here.
    uint64_t vertices = 0;
    // Before bring-up (a setting applied at load) the GPU's switches count as off.
    bool projection = ws_gpu_links.projection_correction_status &&
                      ws_gpu_links.projection_correction_status(&vertices);
    bool perspective = ws_gpu_links.perspective_texturing && ws_gpu_links.perspective_texturing();
    bool depth = ws_gpu_links.depth_sources && ws_gpu_links.depth_sources();
    pgxp_arm_shadow_engine(g_wscfg.precise_nclip || pgxp_geometry_correction_enabled() || perspective || depth ||
                           projection);
}
void ws_reevaluate_shadow_engine() { ws_refresh_shadow_engine(); }

void ws_set_full_2d(bool on) { g_wscfg.full_2d = on; }
void ws_set_gte_game_mode(bool on) { g_wscfg.gte_game_mode = on; }
void ws_set_clear_reveal(bool on) { g_wscfg.clear_reveal = on; }
void ws_set_auto_ui_anchor(bool in_place) { g_wscfg.auto_ui_anchor = in_place; }
void ws_set_auto_ui_size(bool proportional) { g_wscfg.auto_ui_size = proportional; }
void ws_set_auto_ui_squash(bool on) {
    g_wscfg.auto_ui_squash = on;
    // The generation is carried over the clear and raised by one, so it changes even when the
    // switch is set to the value it already had.
    uint32_t generation = s_ui_group.generation + 1;
    s_ui_group = WsUiGroupState{};
    s_ui_group.rank = 0xFFFF;
    s_ui_group.generation = generation;
}
bool ws_full_2d() { return g_wscfg.full_2d; }
bool ws_gte_game_mode() { return g_wscfg.gte_game_mode; }
bool ws_clear_reveal() { return g_wscfg.clear_reveal; }
bool ws_auto_ui_squash() { return g_wscfg.auto_ui_squash; }
bool ws_auto_ui_anchor() { return g_wscfg.auto_ui_anchor; }
bool ws_auto_ui_size() { return g_wscfg.auto_ui_size; }
WsUiGroupState* ws_ui_group_state() { return &s_ui_group; }

int32_t ws_backdrop_margin() { return g_wscfg.backdrop_margin; }
void ws_set_backdrop_margin(int32_t value) { g_wscfg.backdrop_margin = value; }
WsBackdropStretch* ws_backdrop_stretch() { return &s_backdrop_stretch; }

// ---- Derived geometry -------------------------------------------------------------------------------

int32_t ws_display_width() {
    DisplayArea a{};
    s_signals->display(&a);
    // A display that reports width 0 counts as 320 pixels, so the margin arithmetic has a usable
    // base.
    return a.width != 0 ? a.width : 320;
}

// The first matching rule wins: a closed render pass gate gives 0, then comes the override without
// any guard, then the native-wide margin, then the projection margin. The result can be negative
// for an aspect narrower than 4:3, so callers test for a value above 0.
int32_t ws_cull_margin() {
    const WsConfig& c = g_wscfg;
    if (c.plugin_gate && !c.render_pass_gate) return 0;
    if (c.margin_override >= 0) return c.margin_override;
    if (c.mode == k_ws_native_wide && ws_wider_than_43()) {
        int32_t m = ws_native_margin();
        // Only whether a camera address is set matters here: a native margin of 53 then becomes
        // 106 before the guard is added.
        if (c.camera_x_address != 0) m *= 2;
        return m + c.margin_guard;
    }
    if (c.num == c.den || ws_frame_suppressed()) return 0;
    // This is the extra half width on a half screen of 160 pixels, rounded to nearest. At 4/3 it
    // is (160 + 1) / 3 = 53, plus the guard.
    return ((c.num - c.den) * 160 + c.den / 2) / c.den + c.margin_guard;
}

bool ws_cull_margin_active() { return g_wscfg.precise_nclip && ws_cull_margin() > 0; }

int32_t ws_native_margin() {
    if (g_wscfg.mode != k_ws_native_wide || !ws_wider_than_43()) return 0;
    int32_t margin = 0;
    // A native layout supplies its own margin and takes precedence over the formula.
    if (ws_native_layout(nullptr, nullptr, nullptr, &margin)) return margin;
    int64_t d = ws_display_width();
    int64_t w = g_wscfg.w, h = g_wscfg.h;
    // This is half of the added width, rounded to nearest. For 16:9 and a 320-pixel display, (12 *
    // 320 + 36) / 72 gives 53. The products are formed in 64 bits so that they cannot overflow on
    // the way.
    return int32_t(((3 * w - 4 * h) * d + 4 * h) / (8 * h));
}
int32_t ws_mod_native_margin() { return ws_native_margin(); }
bool ws_native_wide_now() { return g_wscfg.mode == k_ws_native_wide && !ws_frame_suppressed(); }
int32_t ws_native_extra_width() { return ws_native_wide_now() ? 2 * ws_native_margin() : 0; }

int32_t ws_frame_width() {
    int32_t wide = 0;
    if (ws_native_layout(nullptr, nullptr, &wide, nullptr)) return wide;
    // Without a layout both sides get the margin: 320 + 2 * 53 = 426.
    return ws_display_width() + (ws_native_wide_now() ? 2 * ws_native_margin() : 0);
}
int32_t ws_half_width() {
    int32_t half = 0;
    if (ws_native_layout(nullptr, &half, nullptr, nullptr)) return half;
    // With no native layout the fallback is the full display width.
    return ws_display_width();
}
int32_t ws_wide_origin_x() {
    int32_t x = 0;
    if (ws_native_layout(&x, nullptr, nullptr, nullptr)) return x;
    return 0;
}
int32_t ws_wide_width() {
    int32_t wide = 0;
    if (ws_native_layout(nullptr, nullptr, &wide, nullptr)) return wide;
    return 0;
}
bool ws_native_wide_active() {
    // Mode and aspect are not enough: the backdrop must have been engaged as well.
    return g_wscfg.backdrop_engaged && g_wscfg.mode == k_ws_native_wide && ws_wider_than_43();
}

// The wide_* links are called without a null check, so they must be set before this or
// ws_configure runs. Each path ends either in selecting a wide surface or in releasing it.
void ws_publish_geometry() {
    if (g_wscfg.mode != k_ws_native_wide || ws_frame_suppressed()) {
        ws_gpu_links.wide_set_params(0, 0, 0, 0);
        ws_gpu_links.wide_release();
        return;
    }
    int32_t width = ws_frame_width();
    int32_t margin = ws_frame_suppressed() ? 0 : ws_native_margin();
    ws_gpu_links.wide_configure(width, margin);
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    s_signals->draw_area(&left, &top, &right, &bottom);
    DisplayArea a{};
    s_signals->display(&a);
    int32_t x0 = 0, half = 0;
    if (ws_native_layout(&x0, &half, nullptr, nullptr)) {
        if (half > 0 && a.height > 0) {
            // The right and bottom edges of the draw area are inclusive, while x0 + half is the
            // first column past the view. A draw area starting exactly there does not overlap.
            if (bottom >= top && right >= x0 && left < x0 + half)
                ws_gpu_links.wide_select(x0);
            else
                ws_gpu_links.wide_release();
            return;
        }
    }
    // The surface is selected by the displayed start when drawing overlaps the picture on screen.
    // With display_x 0 and width 320, a draw area whose left edge is 320 falls through to the
    // search below.
    if (!a.depth24 && !a.disabled && a.width > 0 && a.height > 0 && right >= a.display_x &&
        left < a.display_x + a.width && bottom >= a.display_y && top < a.display_y + a.height) {
        ws_gpu_links.wide_select(a.display_x);
        return;
    }
    // Drawing may go to a buffer that is not on display now. Its left edge is compared with the
    // known display starts; the array has room for four, so the callback must not report more.
    uint32_t starts[4] = {};
    int n = s_signals->display_starts(starts);
    for (int i = 0; i < n; i++) {
        if (int32_t(starts[i]) == left) {
            ws_gpu_links.wide_select(left);
            return;
        }
    }
    // Drawing that matches no display buffer gets no wide surface.
    ws_gpu_links.wide_release();
}
