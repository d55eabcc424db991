// Present paths of the hr surface (see gl_present_hr.h): the display area of VRAM from the hr
// surface or a high-resolution window (path 0), a captured stereo pair (path 5) and a native-
// wide surface (path 1). An unchanged frame is skipped unless vsync pacing or blending needs
// the swap; a frame that temporal blending takes is presented by the blend schedule.
#include <cstring>

#include "core/timing.h"
#include "core/vblank.h"
#include "diag/diag_rings.h"
#include "geometry/ws_engine.h"
#include "geometry/ws_hud.h"
#include "gpu/gpu.h"
#include "platform/host_video.h"
#include "present/dynres.h"
#include "present/present_shots.h"
#include "present/render_pass.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_host_links.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_overlay_links.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_pass_internal.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/gl_present_record.h"
#include "render_gl/glrt_ring.h"

namespace {

GlPresentHrState g_hr = {};
bool g_stereo_selected = false;
bool g_pair_published = false;
GlStereoPair g_pair = {};

// The path of the last present and the forced-redraw countdown are the presenter's, shared with
// every other present path.
int32_t& last_path() { return g_glp.last_path; }
int32_t& forced_presents() { return g_glp.forced_presents; }

// Block rows and the column mask of the columns [c0, c1] (inclusive, clipped); false when empty.
bool block_span(int32_t c0, int32_t c1, int32_t r0, int32_t r1, uint64_t* bits, int32_t* b0, int32_t* b1)
{
    c0 = c0 < 0 ? 0 : c0;
    r0 = r0 < 0 ? 0 : r0;
    c1 = c1 > k_gl_vram_w - 1 ? k_gl_vram_w - 1 : c1;
    r1 = r1 > k_gl_vram_h - 1 ? k_gl_vram_h - 1 : r1;
    if (c1 < c0 || r1 < r0) return false;
    *bits = 0;
    for (int32_t bx = c0 / 16; bx <= c1 / 16; ++bx) *bits |= 1ull << bx;
    *b0 = r0 / 16;
    *b1 = r1 / 16;
    return true;
}

bool area_dirty(int32_t x, int32_t y, int32_t w, int32_t h)
{
    uint64_t bits = 0;
    int32_t b0 = 0, b1 = -1;
    if (!block_span(x, x + w - 1, y, y + h - 1, &bits, &b0, &b1)) return false;
    for (int32_t b = b0; b <= b1; ++b)
        if (g_glc.changed_blocks[b] & bits) return true;
    return false;
}

void clear_area(int32_t x, int32_t y, int32_t w, int32_t h)
{
    uint64_t bits = 0;
    int32_t b0 = 0, b1 = -1;
    if (!block_span(x, x + w - 1, y, y + h - 1, &bits, &b0, &b1)) return;
    for (int32_t b = b0; b <= b1; ++b) g_glc.changed_blocks[b] &= ~bits;
}

// The picture rectangle of the display aspect, or of 4:3 with use_default_aspect.
PresentImageRect picture_rect(int32_t W, int32_t H, bool use_default_aspect)
{
    const GlRendererOptions* o = gl_renderer_options();
    return use_default_aspect ? present_fit_rect(W, H, 4, 3) : present_fit_rect(W, H, o->aspect_num, o->aspect_den);
}

// The window framebuffer over the whole drawable, cleared to black unless the picture covers it.
void bind_window(int32_t W, int32_t H, const PresentImageRect& r, bool always_clear)
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, W, H);
    if (always_clear || r.x != 0 || r.y != 0 || r.w != W || r.h != H) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
}

// The emulation thread's diagnostic rings (the GPU timeline, the latency stamps of its frames)
// take the presents made on that thread; the render thread's stay out of them.
void timeline(uint8_t kind, uint32_t a, uint32_t b)
{
    if (!glrt_on_render_thread()) gpu_timeline_record(kind, a, b);
}
void stamp(int stage)
{
    if (!glrt_on_render_thread()) latency_stamp(stage);
}

// The tail of a drawn present: the window frame kept for the hold, the finish between the
// latency stamps, and the counts.
void finish_present()
{
    present_keep_window_frame();
    stamp(k_latency_swap_begin);
    present_finish();
    stamp(k_latency_swap_end);
    ++g_glp.present_count;
    ++g_hr.presents;
}

// The end of both entry points: a pending dynamic-resolution level is applied by the thread that
// may change the surfaces (dynres_apply_pending leaves it to the render thread otherwise).
void present_tail() { dynres_apply_pending(); }

void count_down()
{
    if (forced_presents() > 0) --forced_presents();
}

bool context_ready(const char* reason)
{
    if (glrt_enabled() && !glrt_on_render_thread()) glrt_acquire_direct(reason);
    return g_gl.ready && gl_hold_context();
}

void flush_for_present(int32_t flat_site, int32_t tex_site)
{
    if (g_flat.count > 0) gl_count_flush_site(k_sites_flat, flat_site);
    gl_flush_batch();
    if (g_tex.count > 0) gl_count_flush_site(k_sites_tex, tex_site);
    gl_flush_textured_batch();
    gl_upload_dirty_vram();
}

// Path 5: the stereo pair.
void present_stereo_pair(int32_t w, int32_t h)
{
    gl_reset_present_stats();
    const int32_t mode = present_vr_mirror_ready() ? present_vr_mirror_mode() : 2;
    int32_t W = 0, H = 0;
    gl_present_drawable(&W, &H);
    const GlRendererOptions* o = gl_renderer_options();
    PresentImageRect pic;
    if (mode == 1 || mode == 3) {
        const int32_t e = mode == 3 ? 1 : 0;
        pic = present_fit_rect(W, H, g_pair.width[e], g_pair.height[e]);
    } else {
        pic = present_fit_rect(W, H, 2 * o->aspect_num, o->aspect_den);
    }
    bind_window(W, H, pic, true);
    const int32_t rect[4] = {pic.x, pic.y, pic.w, pic.h};
    int32_t rects[2][4], eyes[2];
    const int32_t count = present_stereo_layout(mode, rect, rects, eyes);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t e = eyes[i];
        present_draw_texture(g_pair.texture[e], float(g_pair.width[e]), float(g_pair.height[e]), 0.0f, 0.0f,
                             float(g_pair.width[e]), float(g_pair.height[e]), 0, rects[i][0], rects[i][1], rects[i][2],
                             rects[i][3], 1, 1, 1);
    }
    present_note(k_present_path_stereo, g_pair.vram_x, g_pair.vram_y, w, h, pic.x, pic.y, pic.w, pic.h);
    finish_present();
    ++g_hr.stereo_pairs;
    gl_stereo_note_presented();
    clear_area(g_pair.vram_x, g_pair.vram_y, w, h);
    count_down();
    last_path() = k_present_path_stereo;
}

} // namespace

bool present_skip_decide(const PresentSkipInputs& in)
{
    return !in.vr_native_surface && in.forced_presents == 0 && in.same_path && in.same_rect && !in.dirty &&
           !in.menu_wants_input && !in.vsync_eligible && !in.interp_wanted;
}

bool present_stereo_decide(const StereoShowInputs& in)
{
    if (!in.selected || !in.published || in.pass_open || in.unavailable) return false;
    if (in.pair_cycle > in.now_cycle || in.now_cycle - in.pair_cycle > 24 * in.frame_cycles) return false;
    return in.pair_w == in.w && in.pair_h == in.h && in.left_width == in.w * in.surface_scale;
}

int32_t present_stereo_layout(int32_t mode, const int32_t p[4], int32_t rects[2][4], int32_t eyes[2])
{
    if (mode == 1 || mode == 3) {
        std::memcpy(rects[0], p, sizeof(int32_t) * 4);
        eyes[0] = mode == 3 ? 1 : 0;
        return 1;
    }
    const int32_t half = p[2] / 2;
    const int32_t left[4] = {p[0], p[1], half, p[3]};
    const int32_t right[4] = {p[0] + half, p[1], p[2] - half, p[3]};
    std::memcpy(rects[0], left, sizeof left);
    std::memcpy(rects[1], right, sizeof right);
    eyes[0] = 0;
    eyes[1] = 1;
    return 2;
}

void present_stereo_select(bool on) { g_stereo_selected = on; }

void present_stereo_publish_pair(const GlStereoPair* pair)
{
    g_pair_published = pair != nullptr;
    if (pair) g_pair = *pair;
}

const GlPresentHrState* gl_present_hr_state() { return &g_hr; }

void gl_present_hr_set_crop(const int32_t crop[4]) { std::memcpy(g_hr.crop, crop, sizeof g_hr.crop); }

void gl_present_hr_reset()
{
    std::memset(&g_hr, 0, sizeof g_hr);
    g_stereo_selected = false;
    g_pair_published = false;
    g_pair = GlStereoPair{};
}

namespace {

void draw_oversize(int32_t x, int32_t y, int32_t w, int32_t h, int32_t linear, int32_t use_default_aspect,
                   bool menu_wants_input)
{
    const bool on_render_thread = glrt_on_render_thread() != 0;
    // 3. The context, the pipeline and the pending drawing.
    if (!context_ready("present_oversize")) return;
    flush_for_present(10049, 10050);
    // 4. A published stereo pair replaces the picture. Pairs come from render passes, which keep
    // the context on the emulation thread: the render thread shows none (and reads none of the
    // pass and timing state that decides it).
    if (!on_render_thread) {
        StereoShowInputs stereo = {};
        stereo.selected = g_stereo_selected;
        stereo.published = g_pair_published;
        stereo.pass_open = render_pass_running() != 0;
        stereo.unavailable = stereo.selected && g_pair_published ? stereo_unavailable() != 0 : false;
        stereo.now_cycle = timing_now();
        stereo.pair_cycle = g_pair.cycle;
        stereo.frame_cycles = vblank_frame_cycles();
        stereo.pair_w = g_pair.display_w;
        stereo.pair_h = g_pair.display_h;
        stereo.w = w;
        stereo.h = h;
        stereo.left_width = g_pair.width[0];
        stereo.surface_scale = g_gl.surface_scale;
        if (present_stereo_decide(stereo)) {
            present_stereo_pair(w, h);
            return;
        }
    }
    // 5. The unchanged-frame skip.
    PresentSkipInputs skip = {};
    skip.vr_native_surface = g_glp.native_surface;
    skip.forced_presents = forced_presents();
    skip.same_path = last_path() == k_present_path_vram;
    skip.same_rect = g_hr.last_rect[0] == x && g_hr.last_rect[1] == y && g_hr.last_rect[2] == w && g_hr.last_rect[3] == h;
    skip.dirty = area_dirty(x, y, w, h);
    skip.menu_wants_input = menu_wants_input;
    skip.vsync_eligible = gl_host_links.vsync_eligible && gl_host_links.vsync_eligible();
    skip.interp_wanted = present_interp_wanted();
    if (present_skip_decide(skip)) {
        ++g_hr.skipped;
        ++g_glc.probe_skipped;
        timeline(7, 2, uint32_t(x) | uint32_t(y) << 16);
        gl_reset_present_stats();
        return;
    }
    // 6. Statistics, the HUD counters (emulation thread) and the picture rectangle.
    gl_reset_present_stats();
    if (!on_render_thread) ws_take_hud_counters();
    int32_t W = 0, H = 0;
    gl_present_drawable(&W, &H);
    const PresentImageRect pic = picture_rect(W, H, use_default_aspect != 0);
    // 7. The source: the hr surface, or the high-resolution window over the columns.
    GLuint fbo = g_gl.hr_fbo, texture = g_gl.hr_texture;
    int32_t src_x = x, tex_w = k_gl_vram_w, scale = g_gl.internal_scale;
    bool own_surface = true;
    if (g_gl.hires_window_mode) {
        g_hr.window_columns[0] = x;
        g_hr.window_columns[1] = x + w;
        if (GlWindow* win = gl_hires_window_for(x, x + w)) {
            fbo = win->fbo;
            texture = win->texture;
            src_x = x - win->x0;
            tex_w = win->x1 - win->x0;
            own_surface = false;
        } else {
            fbo = 0;
            scale = g_gl.surface_scale;
        }
    }
    // 8. The window framebuffer.
    bind_window(W, H, pic, false);
    const bool changed = area_dirty(x, y, w, h);
    // 9. Temporal blending may take the frame.
    if (present_interp_capture(fbo, src_x, y, w, h, linear, use_default_aspect, 0, x, y, changed)) {
        present_keep_hr_frame(fbo, src_x, y, w, h, use_default_aspect, linear);
        present_interp_tick();
    } else {
        // 10. Draw it.
        present_draw_bezel(W, H, pic.x, pic.y, pic.w, pic.h);
        int32_t tw = tex_w, th = k_gl_vram_h;
        const int32_t cur = g_gl.surface_scale, alloc = g_gl.allocated_scale;
        if (own_surface && cur >= 1 && cur < alloc) {
            tw = tw * alloc / cur;
            th = th * alloc / cur;
        }
        present_draw_texture(texture, float(tw), float(th), float(src_x), float(y), float(w), float(h), linear, pic.x,
                             pic.y, pic.w, pic.h, 1, 1, scale);
        present_note_mask_source(fbo, texture, float(tw), float(th), float(src_x), float(y), float(w), float(h));
        present_note(k_present_path_vram, x, y, w, h, pic.x, pic.y, pic.w, pic.h);
        timeline(6, 2, uint32_t(x) | uint32_t(y) << 16);
        finish_present();
        ++g_glc.probe_presented;
        gl_coh_log(k_coh_present, x, y, x + w - 1, y + h - 1);
    }
    clear_area(x, y, w, h);
    count_down();
    last_path() = k_present_path_vram;
    const int32_t r[4] = {x, y, w, h};
    std::memcpy(g_hr.last_rect, r, sizeof r);
}

// Path 1 up to its tail: false without a pipeline, a wide width or a surface of that id.
bool draw_oversize_wide(int32_t id, int32_t y, int32_t h, int32_t linear, bool menu_wants_input)
{
    // Off the render thread in render-thread mode (an id the front's mirror does not know, or
    // no record to be had) this takes the context: the surfaces live with it.
    if (!context_ready("present_oversize") || g_wide.width <= 0) return false;
    GlWideSlot* slot = nullptr;
    for (GlWideSlot& s : g_wide.slots)
        if (s.fbo != 0 && s.id == id) {
            slot = &s;
            break;
        }
    if (!slot) return false;
    // A level change keeps these rows of the wide surface at full detail.
    if (dynres_requested()) {
        const int32_t lo = y < 0 ? 0 : y, hi = y + h > k_gl_vram_h ? k_gl_vram_h : y + h;
        if (slot->kept[0] >= slot->kept[1]) {
            slot->kept[0] = lo;
            slot->kept[1] = hi;
        } else {
            slot->kept[0] = lo < slot->kept[0] ? lo : slot->kept[0];
            slot->kept[1] = hi > slot->kept[1] ? hi : slot->kept[1];
        }
    }
    flush_for_present(10253, 10254);
    gl_flush_window_queue();
    const int32_t wide = g_wide.width;
    const int32_t r0 = y < 0 ? 0 : y, r1 = y + h - 1 > k_gl_vram_h - 1 ? k_gl_vram_h - 1 : y + h - 1;
    bool dirty = false;
    for (int32_t b = r0 / 16; r1 >= r0 && b <= r1 / 16; ++b) dirty = dirty || g_glc.changed_blocks[b] != 0;
    PresentSkipInputs skip = {};
    skip.vr_native_surface = g_glp.native_surface;
    skip.forced_presents = forced_presents();
    skip.same_path = last_path() == k_present_path_wide;
    skip.same_rect = g_hr.last_rect[0] == id && g_hr.last_rect[1] == y && g_hr.last_rect[2] == wide &&
                     g_hr.last_rect[3] == h;
    skip.dirty = dirty;
    skip.menu_wants_input = menu_wants_input;
    skip.vsync_eligible = gl_host_links.vsync_eligible && gl_host_links.vsync_eligible();
    skip.interp_wanted = present_interp_wanted();
    if (present_skip_decide(skip)) {
        ++g_hr.skipped;
        ++g_glc.probe_skipped;
        timeline(7, 1, uint32_t(id) | uint32_t(y) << 16);
        gl_reset_present_stats();
        return true;
    }
    gl_reset_present_stats();
    if (!glrt_on_render_thread()) ws_take_hud_counters();
    int32_t W = 0, H = 0;
    gl_present_drawable(&W, &H);
    const PresentImageRect pic = picture_rect(W, H, false);
    gl_wide_refresh_center(slot->fbo, id);
    bind_window(W, H, pic, false);
    const int32_t scale = g_gl.internal_scale;
    if (present_interp_capture(slot->fbo, 0, y, wide, h, linear, 0, 1, id, y, dirty)) {
        present_keep_hr_frame(slot->fbo, 0, y, wide, h, 0, linear);
        present_interp_tick();
    } else {
        const int32_t ratio = scale > 0 && scale < slot->scale ? slot->scale / scale : 1;
        const float tw = float(wide * ratio), th = float(k_gl_vram_h * ratio);
        present_draw_texture(slot->texture, tw, th, 0.0f, float(y), float(wide), float(h), linear, pic.x, pic.y, pic.w,
                             pic.h, 1, 1, scale);
        present_note_mask_source(slot->fbo, slot->texture, tw, th, 0.0f, float(y), float(wide), float(h));
        const bool engine_wide = gl_engine_wide();
        if (!g_gl.hires_window_mode && gl_wide_fast() && !engine_wide && !g_wide.params_on &&
            2 * g_wide.margin < wide) {
            int32_t hw = k_gl_vram_w, hh = k_gl_vram_h;
            const int32_t cur = g_gl.surface_scale, alloc = g_gl.allocated_scale;
            if (cur >= 1 && cur < alloc) {
                hw = hw * alloc / cur;
                hh = hh * alloc / cur;
            }
            present_note_wide_mask_source(g_gl.hr_fbo, g_gl.hr_texture, float(hw), float(hh), float(id), float(y),
                                          float(wide - 2 * g_wide.margin), float(h), g_wide.margin, wide);
        }
        present_note(k_present_path_wide, id, y, wide, h, pic.x, pic.y, pic.w, pic.h);
        timeline(6, 1, uint32_t(id) | uint32_t(y) << 16);
        finish_present();
        ++g_glc.probe_presented;
        gl_coh_log(k_coh_present, 0, y, wide - 1, y + h - 1);
    }
    for (int32_t b = r0 / 16; r1 >= r0 && b <= r1 / 16; ++b) g_glc.changed_blocks[b] = 0;
    count_down();
    last_path() = k_present_path_wide;
    const int32_t r[4] = {id, y, wide, h};
    std::memcpy(g_hr.last_rect, r, sizeof r);
    return true;
}


} // namespace

void present_oversize(int32_t x, int32_t y, int32_t w, int32_t h, int32_t linear, int32_t use_default_aspect)
{
    const bool on_render_thread = glrt_on_render_thread() != 0;
    if (!on_render_thread) {
        // 1. The crop relative to the display area (the emulation thread's view).
        DisplayArea area;
        std::memset(&area, 0, sizeof area);
        ws_display_area(&area);
        const int32_t crop[4] = {x - area.display_x, y - area.display_y, w, h};
        std::memcpy(g_hr.crop, crop, sizeof crop);
    }
    // 2. Render-thread mode records the present, with the overlays shown now, for the render
    // thread.
    const int32_t args[6] = {x, y, w, h, linear, use_default_aspect};
    if (!on_render_thread && gl_record_present(k_op_present_oversize, 6, args)) {
        present_tail();
        return;
    }
    present_oversize_replay(x, y, w, h, linear, use_default_aspect, gl_overlay_menu_wants_input());
}

void present_oversize_replay(int32_t x, int32_t y, int32_t w, int32_t h, int32_t linear, int32_t use_default_aspect,
                             bool menu_wants_input)
{
    draw_oversize(x, y, w, h, linear, use_default_aspect, menu_wants_input);
    present_tail();
}


bool present_oversize_wide(int32_t id, int32_t y, int32_t h, int32_t linear)
{
    // Render-thread mode records the present when the emulation side has seen the surface of
    // that id made; an id it does not know takes the context and is looked up where the
    // surfaces live.
    if (!glrt_on_render_thread() && glrt_enabled() && glrt_wide_id_known(id)) {
        const int32_t args[4] = {id, y, h, linear};
        if (gl_record_present(k_op_present_oversize_wide, 4, args)) {
            present_tail();
            return true;
        }
    }
    return present_oversize_wide_replay(id, y, h, linear, gl_overlay_menu_wants_input());
}

bool present_oversize_wide_replay(int32_t id, int32_t y, int32_t h, int32_t linear, bool menu_wants_input)
{
    const bool drawn = draw_oversize_wide(id, y, h, linear, menu_wants_input);
    if (drawn) present_tail();
    return drawn;
}
