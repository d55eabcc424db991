// The F1 chooser, the display page with its picture-quality pages, the diagnostics box and the
// saving of the port settings (see settings_dialogs.h).
#include "input/settings_dialogs.h"

#include <cstdio>
#include <string>

#include "gpu/renderer.h"
#include "input/event_pump.h"
#include "input/port_ini.h"
#include "input/port_settings.h"
#include "input/settings_internal.h"
#include "input/ui_dialog.h"
#include "platform/env.h"
#include "platform/host_video.h"
#include "present/present.h"

namespace {

// These are SDL keycodes for keys without a character: the scancode with bit 30 set, so F1,
// scancode 0x3A, is 0x4000003A.
constexpr int32_t k_key_f1 = 0x4000003A, k_key_f2 = 0x4000003B, k_key_f8 = 0x40000041, k_key_f9 = 0x40000042;

// Shown for every failed settings_save, including the one where the settings have no path.
const char k_save_failed[] = "Could not save settings. Check that this game folder is writable.";
const char k_saved[] = "Saved. Resolution, refresh rate and filtering apply next time you launch this game.\n"
                       "Your current game will keep running.";

// The default behind g_display_mode. On false it has set *error to a non-empty text, so error must
// not be null.
bool window_display_mode(int mode, const char** error)
{
    // The frame pump's display-mode slot (filled at bring-up; null: there is no window).
    const HostPumpHooks* hooks = host_pump_hooks();
    // A missing slot and a refused mode take the same way out, to the error text below.
    if (hooks->set_display_mode && hooks->set_display_mode(mode)) return true;
    const char* e = platform_video_error();
    *error = e && *e ? e : "The window's display mode cannot be changed.";
    return false;
}

// Never null, since settings_set_display_mode_fn turns null into the default; screen_mode_page
// calls it without a check.
SettingsDisplayModeFn g_display_mode = window_display_mode;

// Takes the button count from the array. The pages here put Cancel, Back or Close last, so they
// treat that index like a negative answer: nothing was chosen.
template <size_t N>
int32_t choose(const char* title, const char* message, const char* const (&labels)[N], int32_t focus = 0)
{
    return ui_choose_at(title, message, labels, int32_t(N), focus);
}

// Image fit and the screen mode apply at once: the environment values the presentation reads,
// then the presentation's own copy of them.
void apply_now()
{
    // The order matters: present_settings_from_env reads what this call sets, so the other way
    // round it would pick up the old values. The whole table is applied, not just the key that
    // changed.
    app_apply_port_ini_env();
    present_settings_from_env();
}

// ---- Resolution preset, Screen mode, Image fit, Refresh rate ----

void resolution_page()
{
    struct Preset {
        const char* resolution;
        const char* width;
        const char* height;
        const char* aspect;
    };
    // Row order must match the first four buttons, as the button index picks the row. The two
    // 1440p rows differ only in width and aspect: 2560 with 16:9, 3440 with 21:9.
    static const Preset k_presets[] = {
        {"1080p", "1920", "1080", "16:9"},
        {"1440p", "2560", "1440", "16:9"},
        {"1440p", "3440", "1440", "21:9"},
        {"4k", "3840", "2160", "16:9"},
    };
    static const char* const k_buttons[] = {"1080p 16:9", "1440p 16:9", "1440p 21:9", "4K 16:9", "Cancel"};
    const int32_t c = choose("Resolution preset", "Choose render resolution and presentation ratio. Applies next launch.",
                             k_buttons);
    if (c < 0 || c >= 4) return;
    const Preset& p = k_presets[c];
    settings_put("resolution", p.resolution);
    settings_put("width", p.width);
    settings_put("height", p.height);
    settings_put("aspect", p.aspect);
    // Updates the environment only; unlike apply_now it does not have the presentation read it
    // again.
    app_apply_port_ini_env();
    settings_save_and_report(true);
}

void screen_mode_page()
{
    // The button index is both the mode passed to g_display_mode and the number stored under
    // "fullscreen", so the order is fixed: 0 windowed, 1 borderless, 2 exclusive.
    static const char* const k_buttons[] = {"Windowed", "Borderless fullscreen", "Exclusive fullscreen", "Cancel"};
    const int32_t mode = choose("Screen mode", "Choose screen mode", k_buttons);
    if (mode < 0 || mode >= 3) return;
    const char* error = "";
    // The mode is tried before it is stored, so one that the window refuses does not reach the
    // settings file from here.
    if (!g_display_mode(mode, &error)) {
        ui_info_box(error);
        return;
    }
    host_set_fullscreen_choice(mode);
    settings_put("fullscreen", std::to_string(mode));
    settings_save_quietly();
}

void image_fit_page()
{
    static const char* const k_buttons[] = {"Fill Screen", "Original proportions", "Fit 16:9", "Fit 21:9", "Cancel"};
    // Parallel to the buttons. Fill Screen has no aspect of its own, so the stored one is kept:
    // "Fit 21:9" writes fill=0 and aspect=21:9, while "Fill Screen" writes only fill=1.
    static const char* const k_aspects[] = {nullptr, "native", "16:9", "21:9"};
    const int32_t c = choose("Image fit",
                             "Fill Screen covers the full window and can stretch the picture.\n"
                             "Aspect fit preserves the selected presentation ratio.\nThese choices apply immediately.",
                             k_buttons);
    if (c < 0 || c >= 4) return;
    settings_put("fill", c == 0 ? "1" : "0");
    if (k_aspects[c]) settings_put("aspect", k_aspects[c]);
    // Applied before saving, so the choice takes effect even if the file cannot be written; it
    // also stays in g_port_ini for the next save.
    apply_now();
    settings_save_quietly();
}

void refresh_rate_page()
{
    static const char* const k_buttons[] = {"Desktop", "60 Hz", "120 Hz", "144 Hz", "165 Hz",
                                            "180 Hz",  "200 Hz", "240 Hz", "Cancel"};
    // Parallel to the buttons; Desktop is stored as "0".
    static const char* const k_rates[] = {"0", "60", "120", "144", "165", "180", "200", "240"};
    const int32_t c = choose("Refresh rate",
                             "Custom rates require exclusive fullscreen. Unsupported modes fall back to desktop "
                             "refresh. Applies next launch.",
                             k_buttons);
    if (c < 0 || c >= 8) return;
    settings_put("refresh", k_rates[c]);
    // A fixed rate needs exclusive fullscreen, mode 2 of screen_mode_page, so 144 Hz stores
    // refresh=144 and fullscreen=2. Desktop leaves the stored mode alone. The window itself is not
    // switched here.
    if (c > 0) settings_put("fullscreen", "2");
    settings_save_and_report(true);
}

// ---- Picture quality ----

struct QualityPage {
    const char* title;
    const char* key;
    const char* labels[4];   // the choices, then "Cancel"
    // Stored texts, parallel to labels. They are not the button index: xBR is the third choice but
    // stores "3", and Adaptive stores "-1".
    const char* values[3];
    // Leaves out Cancel, which sits at labels[count]; a page with two choices leaves the last
    // label null.
    int32_t count;           // choices
};
// Rows follow the button order of picture_quality_page, which uses the button index as the row
// number.
const QualityPage k_quality_pages[] = {
    {"Antialiasing", "aa", {"Off", "FXAA", "FXAA high quality", "Cancel"}, {"off", "fxaa", "fxaa_hq"}, 3},
    {"Texture filtering", "filter", {"Nearest", "Bilinear", "xBR", "Cancel"}, {"0", "1", "3"}, 3},
    {"VSync", "vsync", {"Off", "On", "Adaptive", "Cancel"}, {"0", "1", "-1"}, 3},
    {"Color style", "style", {"Neutral", "Crisp and vibrant", "Cancel"}, {"neutral", "vibrant"}, 2},
    {"Bloom", "bloom", {"Off", "Subtle", "Medium", "Cancel"}, {"0", "0.1", "0.25"}, 3},
};

void picture_quality_page()
{
    static const char* const k_buttons[] = {"Antialiasing", "Texture filtering", "VSync", "Color style", "Bloom", "Back"};
    const int32_t c = choose("Picture quality", "These settings apply next launch.", k_buttons);
    if (c < 0 || c >= 5) return;
    const QualityPage& page = k_quality_pages[c];
    // One more than count, to show Cancel too; for "Color style" that is 3, so the null fourth
    // label is not passed.
    const int32_t v = ui_choose(page.title, "Choose", page.labels, page.count + 1);
    if (v < 0 || v >= page.count) return;
    // Changes only the stored settings; the environment follows when app_apply_port_ini_env next
    // runs.
    settings_put(page.key, page.values[v]);
    settings_save_and_report(true);
}

// Asks the environment, not g_port_ini, so the default "1" that app_apply_port_ini_env sets when
// the key is absent counts as on.
bool fill_screen_on()
{
    const char* v = platform_env_get("PS1_LUMIVAR_FILL_SCREEN");
    return v && v[0] == '1';
}

}  // namespace

// ---- shared by the pages ----

void settings_put(const char* key, const std::string& value) { g_port_ini.entries[key] = value; }

// An empty path, as before app_read_port_ini has run, fails without touching the disk. A failed
// save keeps the changed entries in memory.
bool settings_save()
{
    const std::string path = g_port_ini.path.string();
    return !path.empty() && port_settings_save(path, g_port_ini.entries);
}

void settings_save_quietly()
{
    if (!settings_save()) ui_info_box(k_save_failed);
}

void settings_save_and_report(bool show_success)
{
    if (!settings_save()) ui_info_box(k_save_failed);
    else if (show_success) ui_info_box(k_saved);
}

void settings_report_failed_save() { ui_info_box(k_save_failed); }

void settings_set_display_mode_fn(SettingsDisplayModeFn fn) { g_display_mode = fn ? fn : window_display_mode; }

// ---- the pages ----

void settings_chooser()
{
    static const char* const k_buttons[] = {"Display", "Controllers", "Diagnostics", "Close"};
    const int32_t c = choose("Game settings",
                             "F1: Interface / settings\nF2: Display\nF8: Controllers and button mapping\n"
                             "F9: Diagnostics\nF5: Cheat status\nChanges are saved separately for this game.",
                             k_buttons);
    // Close and a negative answer match no branch. There is no loop: leaving the chosen page ends
    // the chooser as well.
    if (c == 0) display_settings_page();
    else if (c == 1) controller_settings_page();
    else if (c == 2) ui_info_box(("Settings file:\n" + g_port_ini.path.string()).c_str());
}

void display_settings_page()
{
    static const char* const k_buttons[] = {"Resolution preset", "Screen mode",     "Image fit",
                                            "Refresh rate",      "Picture quality", "Back"};
    // Parallel to the first five buttons; Back, index 5, has no page and must be caught before the
    // call.
    static void (*const k_pages[])() = {resolution_page, screen_mode_page, image_fit_page, refresh_rate_page,
                                        picture_quality_page};
    int32_t focus = 0;
    for (;;) {
        // Built anew on each round, so a change made on the image fit page shows as soon as the
        // player comes back.
        const std::string message = std::string("Fill Screen: ") + (fill_screen_on() ? "On" : "Off") +
                                    "\nFill Screen stretches the active image to the entire window.\n"
                                    "Aspect fit can leave bars. Resolution does not change the game camera.";
        const int32_t c = choose("Display settings", message.c_str(), k_buttons, focus);
        if (c < 0 || c >= 5) return;
        // The next round opens with the button just used in focus.
        focus = c;
        k_pages[c]();
    }
}

void diagnostics_box()
{
    // Zeroed so that the box prints defined numbers even if the size call writes nothing.
    int w = 0, h = 0;
    platform_window_size(g_present_host.window, &w, &h);
    const char* sdl = platform_video_error();
    char text[1536];
    // snprintf cuts a text that does not fit, such as one with a very long path, and still ends it
    // with a null.
    std::snprintf(text, sizeof text,
                  "Native port diagnostics\nWindow: %d x %d\nRenderer: %s\nInternal scale: %dx\nSettings: %s\nSDL: %s", w,
                  h, renderer_kind() == k_renderer_opengl ? "OpenGL" : "Software fallback", int(renderer_get_scale()),
                  g_port_ini.path.c_str(), sdl ? sdl : "");
    ui_info_box(text);
}

// The page runs to its end inside this call. True means that the key belongs to a page, whatever
// the player chose there.
bool settings_dialog_for_key(int32_t keycode)
{
    switch (keycode) {
    case k_key_f1: settings_chooser(); return true;
    case k_key_f2: display_settings_page(); return true;
    case k_key_f8: controller_settings_page(); return true;
    case k_key_f9: diagnostics_box(); return true;
    default: return false;
    }
}
