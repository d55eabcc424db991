// The on-screen notices (see osd.h): the latest toast with its time on screen and the status
// line, drawn into one transparent 640 x 480 picture that is rebuilt only when what it shows
// changes.
#include "input/osd.h"

#include <cstdio>
#include <cstring>

#include "input/osd_draw.h"
#include "state/state.h"

namespace {

constexpr int32_t k_w = 640;
constexpr int32_t k_h = 480;
constexpr uint32_t k_box = 0xC0101010u;  // translucent dark
constexpr uint32_t k_text = 0xFFFFFFFFu;
constexpr uint32_t k_status_text = 0xFFFFD24Du;
constexpr int32_t k_max_chars = (k_w - 32) / 8;

OsdToastInfo g_toast{};
bool g_toast_timed = false;  // shown_ms set by a tick after the toast was posted
char g_status[96];

uint32_t g_picture[k_w * k_h];
bool g_picture_valid = false;
bool g_drawn_toast = false;
bool g_drawn_over_menu = false;
char g_drawn_status[96];
uint32_t g_drawn_count = 0;

// A text in a box: one line, cut to the picture's width.
void boxed_line(const OsdCanvas* c, int32_t y, const char* text, uint32_t colour)
{
    char line[k_max_chars + 1];
    std::snprintf(line, sizeof line, "%s", text);
    const int32_t w = int32_t(std::strlen(line)) * 8 + 12;
    osd_canvas_fill(c, 10, y - 4, w, 16, k_box);
    osd_canvas_text(c, 16, y, line, colour, 1);
}

}  // namespace

void osd_toast(const char* text, uint32_t ms)
{
    std::snprintf(g_toast.text, sizeof g_toast.text, "%s", text ? text : "");
    g_toast.ms = ms;
    g_toast.count++;
    g_toast.shown_ms = g_toast.last_tick_ms;
    g_toast_timed = g_toast.ticks > 0;
    std::fprintf(stderr, "korvinale: %s\n", g_toast.text);
}

void osd_set_status_text(const char* text) { std::snprintf(g_status, sizeof g_status, "%s", text ? text : ""); }
const char* osd_status_text() { return g_status; }

void osd_tick(uint64_t now_ms)
{
    if (!g_toast_timed) {
        // A toast posted before the clock ran starts at the first tick.
        g_toast.shown_ms = now_ms;
        g_toast_timed = true;
    }
    g_toast.last_tick_ms = now_ms;
    g_toast.ticks++;
}

const OsdToastInfo* osd_last_toast() { return &g_toast; }

bool osd_toast_visible()
{
    return g_toast.count > 0 && g_toast.text[0] && g_toast.last_tick_ms < g_toast.shown_ms + g_toast.ms;
}

// Over the save-state menu (drawn over it, so that "Slot 3 is empty" is seen), the notices keep
// off its text: the toast goes into the gap between the slot rows and the key bar, and the
// status line, which tells of a game that is not running while the menu is open, waits.
constexpr int32_t k_menu_toast_y = 397;

bool osd_render_notices(const uint32_t** pixels, int32_t* width, int32_t* height)
{
    const bool over_menu = savestate_menu_is_open();
    const bool toast = osd_toast_visible();
    const bool status = g_status[0] != '\0' && !over_menu;
    if (!toast && !status) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return false;
    }
    const bool same = g_picture_valid && g_drawn_toast == toast && g_drawn_count == g_toast.count &&
                      g_drawn_over_menu == over_menu && std::strcmp(g_drawn_status, g_status) == 0;
    if (!same) {
        std::memset(g_picture, 0, sizeof g_picture);
        const OsdCanvas c = {g_picture, k_w, k_h};
        if (status) boxed_line(&c, 12, g_status, k_status_text);
        if (toast) boxed_line(&c, over_menu ? k_menu_toast_y : k_h - 28, g_toast.text, k_text);
        g_picture_valid = true;
        g_drawn_over_menu = over_menu;
        g_drawn_toast = toast;
        g_drawn_count = g_toast.count;
        std::memcpy(g_drawn_status, g_status, sizeof g_status);
    }
    if (pixels) *pixels = g_picture;
    if (width) *width = k_w;
    if (height) *height = k_h;
    return true;
}

void osd_reset()
{
    g_toast = OsdToastInfo{};
    g_toast_timed = false;
    g_status[0] = '\0';
    g_picture_valid = false;
}
