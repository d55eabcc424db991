// The save-state menu's picture and its load / save action (see savestate_menu.h).
#include "input/savestate_menu.h"

#include <cstdio>
#include <cstring>

#include "input/event_pump.h"
#include "input/hotkeys.h"
#include "input/mouse.h"
#include "input/osd.h"
#include "input/osd_draw.h"
#include "platform/clock.h"
#include "state/state.h"

namespace {

// Colours are 0xAARRGGBB, here with the alpha byte at FF, which makes them opaque.
constexpr uint32_t k_background = 0xFF0F1118;
constexpr uint32_t k_bar = 0xFF171B25;
constexpr uint32_t k_gold = 0xFFFFD24D;
constexpr uint32_t k_dim = 0xFFB8BDC8;
constexpr uint32_t k_label = 0xFFE2E5EB;
constexpr int32_t k_thumb_w = 136, k_thumb_h = 102;

// Keeps the picture between frames: osd_render_savestate_menu hands out a pointer to this array,
// so its contents change under the caller at the next rebuild.
uint32_t g_image[k_menu_width * k_menu_height];
const OsdCanvas k_canvas = {g_image, k_menu_width, k_menu_height};

// Scales by nearest neighbour and writes straight to g_image instead of through the canvas. The
// bounds test covers only the right and bottom edges, so x0 and y0 must not be negative.
void draw_thumbnail(const uint32_t* thumb, int32_t x0, int32_t y0)
{
    for (int32_t y = 0; y < k_thumb_h; ++y) {
        // Multiplying before dividing keeps the integer precision; since y stays below k_thumb_h,
        // the result stays below k_thumb_height.
        const int32_t sy = y * k_thumb_height / k_thumb_h;
        for (int32_t x = 0; x < k_thumb_w; ++x) {
            const int32_t sx = x * k_thumb_width / k_thumb_w;
            const int32_t px = x0 + x, py = y0 + y;
            if (px < k_menu_width && py < k_menu_height)
                g_image[size_t(py) * k_menu_width + size_t(px)] = thumb[sy * k_thumb_width + sx] | 0xFF000000u;
        }
    }
}

// One row of the list: slot s in row k (0..2).
void draw_slot(int32_t s, int32_t k, bool selected, const uint32_t* thumb)
{
    // Rows are 114 pixels apart: 108 of box and 6 of gap. Row 2 ends at 58 + 228 + 108 = 394,
    // clear of the bottom bar at 410.
    const int32_t y0 = 114 * k;
    osd_canvas_fill(&k_canvas, 28, 58 + y0, 584, 108, selected ? 0xFF2B2830 : 0xFF191D27);
    osd_canvas_outline(&k_canvas, 28, 58 + y0, 584, 108, selected ? k_gold : 0xFF303746);
    char text[32];
    // Slots count from 0 inside and from 1 on screen: slot 0 reads "SLOT 01".
    std::snprintf(text, sizeof text, "SLOT %02d", int(s + 1));
    osd_draw_text(46, 76 + y0, text, selected ? k_gold : k_label, 1);
    if (thumb) {
        draw_thumbnail(thumb, 146, 61 + y0);
    } else {
        // The placeholder depends on the thumbnail alone; the text beside it depends on the slot's
        // file time, so the two are decided separately.
        osd_canvas_fill(&k_canvas, 146, 61 + y0, k_thumb_w, k_thumb_h, 0xFF242A35);
        osd_canvas_outline(&k_canvas, 146, 61 + y0, k_thumb_w, k_thumb_h, 0xFF3A4352);
        osd_draw_text(197, 104 + y0, "NEW", 0xFF707887, 1);
    }
    int64_t mtime = 0;
    char when[32] = "NEW SLOT";
    // A failed conversion may have touched the buffer, so the default text is written again.
    if (savestate_slot_mtime(s, &mtime) && !platform_local_time_text(mtime, "%Y-%m-%d %H:%M", when, sizeof when))
        std::snprintf(when, sizeof when, "%s", "NEW SLOT");
    osd_draw_text(306, 100 + y0, when, selected ? 0xFFFFFFFF : 0xFFB2B8C2, 1);
    if (selected) osd_draw_text(524, 140 + y0, "SELECT", k_gold, 1);
}

// Repaints the whole picture from the background up, so nothing of the earlier state shows
// through. It runs only when osd_render_savestate_menu finds the picture stale.
void build_image()
{
    osd_canvas_fill(&k_canvas, 0, 0, k_menu_width, k_menu_height, k_background);
    osd_canvas_fill(&k_canvas, 0, 0, k_menu_width, 46, k_bar);
    osd_draw_text(24, 14, "SAVE STATES", k_gold, 2);
    char key[64], head[80];
    host_keymap_key_name(HOTKEY_SAVE_STATE_MENU, key, sizeof key);
    std::snprintf(head, sizeof head, "%s MENU", key[0] ? key : "F7");
    osd_draw_text(432, 18, head, k_dim, 1);

    // Static because twelve thumbnails are a lot for the stack. An entry may hold pixels of an
    // earlier build, so loaded decides whether it is shown.
    static uint32_t thumbs[k_savestate_slots][k_thumb_width * k_thumb_height];
    bool loaded[k_savestate_slots];
    for (int32_t s = 0; s < k_savestate_slots; ++s)
        loaded[s] = savestate_read_thumbnail(s, thumbs[s], k_thumb_width, k_thumb_height) == 1;

    const int32_t selected = savestate_menu_selected();
    // Clamping to 1..10 keeps three rows inside the twelve slots and the selection in the middle
    // where it can be. Selected 0 gives first 0 (top row), 5 gives 4 (middle row), 11 gives 9
    // (bottom row, range "10-12 / 12"). The 10 has to follow the slot count.
    const int32_t first = (selected < 1 ? 1 : selected > 10 ? 10 : selected) - 1;
    char range[32];
    std::snprintf(range, sizeof range, "%02d-%02d / %02d", int(first + 1), int(first + 3), int(k_savestate_slots));
    osd_draw_text(24, 42, range, 0xFF7F8796, 1);
    for (int32_t k = 0; k < 3; ++k) {
        const int32_t s = first + k;
        draw_slot(s, k, s == selected, loaded[s] ? thumbs[s] : nullptr);
    }

    osd_canvas_fill(&k_canvas, 0, 410, k_menu_width, 70, k_bar);
    osd_draw_button_icon(32, "d");
    osd_draw_text(56, 428, "SLOT", k_label, 1);
    osd_draw_button_icon(132, "x");
    osd_draw_text(156, 428, "LOAD", k_label, 1);
    osd_draw_button_icon(230, "s");
    osd_draw_text(254, 428, "SAVE", k_label, 1);
    osd_draw_button_icon(328, "o");
    osd_draw_text(352, 428, "BACK", k_label, 1);
    osd_draw_text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", k_dim, 1);
    // Comes last, once the picture is complete; without it each render would build the image and
    // read the thumbnails again.
    savestate_menu_mark_current();
}

void put(int32_t x, int32_t y, uint32_t colour) { osd_canvas_fill(&k_canvas, x, y, 1, 1, colour); }

}  // namespace

// Draws into g_image without marking it stale, so the text lasts only until the next build_image
// fills the canvas.
void osd_draw_text(int32_t x, int32_t y, const char* text, uint32_t colour, int32_t scale)
{
    osd_canvas_text(&k_canvas, x, y, text, colour, scale);
}

void osd_draw_rect_outline(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour)
{
    osd_canvas_outline(&k_canvas, x, y, width, height, colour);
}

// Each icon is 17 pixels square on rows 420..436, its left edge at x.
void osd_draw_button_icon(int32_t x, const char* kind)
{
    constexpr int32_t top = 420, size = 17;
    if (!kind) return;
    switch (kind[0]) {
    case 'd':
        // Two bars 5 pixels wide cross in the middle (offsets 6..10), and a 3 x 3 dot in the bar's
        // colour marks the centre.
        osd_canvas_fill(&k_canvas, x + 6, top, 5, size, 0xFFD7DCE6);
        osd_canvas_fill(&k_canvas, x, top + 6, size, 5, 0xFFD7DCE6);
        osd_canvas_fill(&k_canvas, x + 7, top + 7, 3, 3, k_bar);
        break;
    case 'x':
        // Each stroke is two pixels wide, so 16 steps fill the 17 columns: at i = 15 they reach
        // columns 15 and 16, and 1 and 0. The last pixel row stays empty.
        for (int32_t i = 0; i < size - 1; ++i) {
            put(x + i, top + i, 0xFF5FA8FF);
            put(x + i + 1, top + i, 0xFF5FA8FF);
            put(x + size - 1 - i, top + i, 0xFF5FA8FF);
            put(x + size - 2 - i, top + i, 0xFF5FA8FF);
        }
        break;
    case 's':
        // Two nested outlines make a border two pixels thick.
        osd_canvas_outline(&k_canvas, x + 1, top + 1, size - 2, size - 2, 0xFFFF7EB6);
        osd_canvas_outline(&k_canvas, x + 2, top + 2, size - 4, size - 4, 0xFFFF7EB6);
        break;
    case 'o':
        for (int32_t dy = -8; dy <= 8; ++dy)
            for (int32_t dx = -8; dx <= 8; ++dx) {
                // Squared distances 37..64 form the ring: on the axis, offsets 7 (49) and 8 (64)
                // are drawn, 6 (36) is not.
                const int32_t d = dx * dx + dy * dy;
                if (d <= 64 && d > 36) put(x + 8 + dx, top + 8 + dy, 0xFFFF6B6B);
            }
        break;
    default: break;
    }
}

bool osd_render_savestate_menu(const uint32_t** pixels, int32_t* width, int32_t* height)
{
    if (!savestate_menu_is_open()) {
        // Each output pointer may be null, here and in the open case.
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return false;
    }
    if (!savestate_menu_current()) build_image();
    if (pixels) *pixels = g_image;
    if (width) *width = k_menu_width;
    if (height) *height = k_menu_height;
    return true;
}

// The checks run from general to specific: game mode, netplay role, then the slot itself. Each
// refusal returns before anything is requested or closed.
void savestate_menu_action(int save)
{
    const int32_t slot = savestate_menu_slot();
    if (savestate_is_disabled() || !title_profile_allows_savestates()) {
        osd_toast("Save states are unavailable in this game mode", 1800);
        return;
    }
    const bool host = netplay_is_host();
    if (netplay_is_active() && !host) {
        osd_toast("Save states are host-only in netplay", 1500);
        return;
    }
    int accepted = 0;
    if (save) {
        // In netplay the host's request goes through the synced call instead of acting on this
        // machine's state alone.
        accepted = netplay_is_active() ? netplay_request_synced_save(slot) : savestate_request_save(slot);
    } else {
        // Only loading needs an existing state; a save may fill an empty slot.
        if (!savestate_slot_exists(slot)) {
            char text[32];
            std::snprintf(text, sizeof text, "Slot %d is empty", int(slot + 1));
            osd_toast(text, 1200);
            return;
        }
        // These two calls precede the load request and are not undone if it is refused; a save
        // skips them.
        mouse_release();
        host_post_menu_hold_arm();
        accepted = netplay_is_active() ? netplay_request_synced_load(slot) : savestate_request_load(slot);
    }
    // Closes both halves of the menu state, the event pump's and the save-state module's, which
    // the picture follows. The module keeps the slot.
    if (accepted && savestate_menu_host_open()) {
        savestate_menu_host_set(false, 0, false);
        savestate_menu_set(0, slot);
    }
}
