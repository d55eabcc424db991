// The overlay compositor (see osd_compose.h).
#include "input/osd_compose.h"

#include "input/osd.h"
#include "input/savestate_menu.h"
#include "input/ui_dialog.h"
#include "platform/host_input.h"
#include "platform/host_video.h"
#include "present/present.h"
#include "state/state.h"

namespace {

// Collects the visible overlay pictures into a list ordered back to front, then either draws them
// as textures on a renderer or blends them into a CPU picture. Both routes take their positions
// from place_overlays, so they agree on layout. The slot numbers here pick a cached texture and do
// not set the drawing order: the notices have a lower number than the menu yet are drawn after it.
// A modal loop presents through menu_present_frame, which hands over to the registered hold
// routine if there is one.
enum OverlaySlot { k_slot_rewind = 0, k_slot_notices = 1, k_slot_menu = 2, k_slot_dialog = 3, k_slot_count = 4 };

struct SlotTexture {
    PlatformTexture* texture = nullptr;
    PlatformRenderer* renderer = nullptr;
    int32_t width = 0, height = 0;
};
SlotTexture g_slots[k_slot_count];
void (*g_gl_hold)() = nullptr;

// One overlay to draw: its picture and where it goes on an output of the given size.
struct Placed {
    int slot;
    const uint32_t* px;
    int32_t w, h;
    int32_t y, target_w, target_h;
};

// The overlays of this frame in drawing order; returns their count.
int place_overlays(int32_t out_w, int32_t out_h, Placed out[k_slot_count])
{
    const int32_t ow = out_w > 0 ? out_w : 640, oh = out_h > 0 ? out_h : 480;
    int n = 0;
    const uint32_t* px = nullptr;
    int32_t w = 0, h = 0;
    // The same three variables serve every provider, so each result is checked and copied into its
    // entry before the next call overwrites them. The entries only borrow the pixels.
    if (rewind_overlay_image(&px, &w, &h) && px && w > 0 && h > 0) {
        // The strip scales with the output against a height of 480, but keeps its own height where
        // scaling would give under 8 pixels (3840 is 8 x 480). For oh 960 and h 64, g is 128; at
        // slide 0.5, 64 rows show and y is 896.
        const int32_t g = int64_t(oh) * h < 3840 ? h : int32_t(int64_t(oh) * h / 480);
        const int32_t shown = int32_t(rewind_overlay_slide() * float(g) + 0.5f);
        out[n++] = Placed{k_slot_rewind, px, w, h, oh - shown, ow, g};
    }
    // The notices over the save-state menu (they keep off its text), as the OpenGL route draws.
    if (osd_render_savestate_menu(&px, &w, &h) && px && w > 0 && h > 0)
        out[n++] = Placed{k_slot_menu, px, w, h, 0, ow, oh};
    if (osd_render_notices(&px, &w, &h) && px && w > 0 && h > 0) out[n++] = Placed{k_slot_notices, px, w, h, 0, ow, oh};
    if (osd_render_dialog(&px, &w, &h) && px && w > 0 && h > 0) out[n++] = Placed{k_slot_dialog, px, w, h, 0, ow, oh};
    return n;
}

// Colours are not premultiplied and the result is always opaque. White at alpha 0x80 over black
// gives (255 x 128 + 127) / 255 = 128 per channel, so 0xFF808080; the 127 rounds to nearest.
inline uint32_t blend(uint32_t src, uint32_t dst)
{
    const uint32_t a = src >> 24;
    if (a == 0xFF) return src;
    if (a == 0) return dst | 0xFF000000u;
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        out |= ((s * a + d * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

}  // namespace

bool osd_provider_a(const uint32_t** pixels, int32_t* width, int32_t* height)
{
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return false;
}

bool osd_provider_b(const uint32_t** pixels, int32_t* width, int32_t* height)
{
    return osd_provider_a(pixels, width, height);
}

void osd_after_present() {}

bool osd_menu_wants_input() { return rewind_wants_input() || savestate_menu_is_open() || ui_dialog_is_open(); }

void osd_blit_image(PlatformRenderer* renderer, int slot, const uint32_t* pixels, int32_t width, int32_t height,
                    int32_t y, int32_t target_w, int32_t target_h)
{
    if (!renderer || !pixels || width <= 0 || height <= 0 || slot < 0 || slot >= k_slot_count) return;
    SlotTexture& t = g_slots[slot];
    // A texture belongs to the renderer that made it and has a fixed size, so a change of either
    // means a new one.
    if (!t.texture || t.renderer != renderer || t.width != width || t.height != height) {
        platform_texture_destroy(t.texture);
        // Emptied before creating, so that a failure leaves no stale pointer and the next call
        // tries again.
        t = SlotTexture{};
        PlatformTexture* tex = platform_texture_create(renderer, width, height, false);
        if (!tex) return;
        platform_texture_set_blend(tex, true);
        t = SlotTexture{tex, renderer, width, height};
    }
    if (!platform_texture_update(t.texture, width, height, pixels, width * 4)) return;
    const int dst[4] = {0, y, target_w > 0 ? target_w : width, target_h > 0 ? target_h : height};
    platform_render_texture(renderer, t.texture, nullptr, dst);
}

void osd_compose_sdl(PlatformRenderer* renderer)
{
    if (!renderer) return;
    int w = 0, h = 0;
    // Where a logical size is set, drawing coordinates are in its units, so it is preferred to the
    // output size.
    if (!platform_renderer_logical_size(renderer, &w, &h) || w <= 0 || h <= 0)
        platform_renderer_output_size(renderer, &w, &h);
    // An output that cannot say its size (a window surface being remade) is the window's.
    if ((w <= 0 || h <= 0) && g_present_host.window) platform_window_size_in_pixels(g_present_host.window, &w, &h);
    Placed overlays[k_slot_count];
    const int n = place_overlays(w, h, overlays);
    for (int i = 0; i < n; ++i) {
        const Placed& p = overlays[i];
        osd_blit_image(renderer, p.slot, p.px, p.w, p.h, p.y, p.target_w, p.target_h);
    }
}

bool osd_compose_argb(uint32_t* pixels, int32_t width, int32_t height)
{
    if (!pixels || width <= 0 || height <= 0) return false;
    Placed overlays[k_slot_count];
    const int n = place_overlays(width, height, overlays);
    for (int i = 0; i < n; ++i) {
        const Placed& p = overlays[i];
        for (int32_t y = 0; y < p.target_h; ++y) {
            const int32_t ty = p.y + y;
            // A strip still sliding up reaches below the bottom edge; those rows are skipped.
            if (ty < 0 || ty >= height) continue;
            // Nearest-row scaling: a 480-row picture on 960 rows reads row 0 for rows 0 and 1, and
            // row 479 for row 959.
            const uint32_t* src = p.px + size_t(int64_t(y) * p.h / p.target_h) * size_t(p.w);
            uint32_t* dst = pixels + size_t(ty) * size_t(width);
            const int32_t cols = p.target_w < width ? p.target_w : width;
            for (int32_t x = 0; x < cols; ++x) dst[x] = blend(src[int64_t(x) * p.w / p.target_w], dst[x]);
        }
    }
    return n > 0;
}

void osd_set_gl_present_hold(void (*hold)()) { g_gl_hold = hold; }

bool menu_present_available() { return g_gl_hold || g_present_host.renderer; }

void menu_present_frame()
{
    // Ticks before either route draws, so toasts go on expiring while a modal loop holds the game.
    osd_tick(platform_ticks_ms());
    if (g_gl_hold) {
        g_gl_hold();
        return;
    }
    PlatformRenderer* r = g_present_host.renderer;
    if (!r) return;
    // In output pixels over the whole output, as the frame's own present draws: a logical size
    // or viewport left from another size (a full-screen switch) would put the picture and the
    // box in a corner of the screen.
    platform_renderer_set_logical(r, 0, 0);
    platform_render_clear(r);
    int src[4], dst[4];
    if (g_present_host.texture && host_present_geometry(src, dst))
        platform_render_texture(r, g_present_host.texture, src, dst);
    osd_compose_sdl(r);
    platform_render_present(r);
}
