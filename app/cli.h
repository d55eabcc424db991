// The command line and the values users type by hand: paths that the shell may have split at
// blanks, internal resolutions (1080p, 4k), supersampling factors (1.5x), and the common way
// to report a refusal. Main thread, start-up.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/host_video.h"
#include "state/state.h"

// The shipped BIOS image's path relative to the base directory; also the BIOS path of a run
// that names none.
extern const char k_app_shipped_bios_path[];

enum AppRendererRequest : int32_t {
    k_app_renderer_none = -1,
    k_app_renderer_software = 0,
    k_app_renderer_opengl = 1,
    k_app_renderer_vulkan = 2,
};

// What the command line asks for. Path texts point into storage that lives for the run.
struct StartupOptions {
    const char* bios_path = k_app_shipped_bios_path;
    bool bios_named = false;     // --bios or a positional path
    bool bios_selected = false;  // decides the positional warning
    bool bios_from_command_line = false;  // the user named this BIOS: use it or say why not
    bool bios_console = false;            // --bios-console: show the BIOS's UART output
    const char* game_path = nullptr;
    const char* disc_path = nullptr;
    const char* memcard_dir = nullptr;
    const char* window_title = nullptr;
    int32_t renderer = k_app_renderer_none;
    int64_t frame_limit = 0;                // --frames: stop after this many guest frames (0: none)
    const char* screenshot_path = nullptr;  // --screenshot: the picture written when the run ends
    int32_t debug_port = -1;  // --debug-port: 0 a free port, -1 no debug server
    NetplayConfig netplay{};
};

// The host modes, module-level so that other host code can read them.
extern bool g_app_headless;
extern bool g_app_hidden_gl_validation;
extern bool g_app_hidden_window;
// Set by test builds: a test run never blocks on a message box.
extern bool g_app_test_run;
// Message boxes are never shown in headless, hidden-window or test runs (a test build, or
// KORVINALE_NO_MESSAGE_BOXES set to a value not beginning with "0"); the text still goes to
// standard error.
bool app_message_boxes_allowed();
// The full-screen mode the window opens in (0 windowed, 1 and 2 the full-screen forms): the
// port INI's "fullscreen" key, clamped to 0..2.
extern int g_app_fullscreen_mode;

// Reads the command line left to right into opts (which holds the netplay defaults already).
// Returns 0, or 1 after writing "korvinale: ..." to standard error for an unknown option, an
// option without its value, or an integer option whose value is not a whole number in its
// range.
int app_parse_command_line(int argc, char** argv, StartupOptions* opts);
// True when --help or -h is among the arguments.
bool app_wants_help(int argc, char** argv);
// The usage text: every option with its value and what it does, and the exit statuses.
void app_print_help(FILE* out);

// The value of a path option whose word is argv[*index] (the caller made sure a word follows):
// the longest run of following words, joined with blanks, that names an existing file or
// folder, stopping before a word that begins with "--"; when none exists, the word after the
// option alone. *index is left on the last word consumed.
const char* app_cli_path_argument(int argc, char** argv, int* index);

// Prints "title: text" on standard error and, unless the run is headless or the window hidden,
// shows a warning box.
void app_show_error(const char* title, const char* text);
// The same with an information box.
void app_show_info(const char* title, const char* text);
// Only the warning box (for a failure whose line is already on standard error); nothing in a
// headless, hidden-window or test run.
void app_show_error_box(const char* title, const char* text);

// Internal resolution text (case-insensitive: native, display, 720p, 1080, 4k, 2..8640) to
// lines (1 native, -1 match the display). 1 when understood, else 0 (*lines untouched).
int app_parse_resolution(const char* text, int* lines);
// Supersampling factor text ("1.5", "2x") in thousandths, 1000..4000; 0 for anything else.
int app_parse_supersample(const char* text);
// "Native", "720p", "1080p", "1440p", "4K", "5K", "8K", "Match display"; null for other values.
const char* app_resolution_label(int lines);

// The renderer's integer internal scale for a requested internal resolution: requested lines
// (1 native, -1 match the display, 0 none), the supersampling factor in thousandths, the game's
// native line count (240 when below 1), whether OpenGL renders (scale limit 32, else 4) and the
// display height in pixels (0 or less when unknown). 0 means "requested nothing: keep the
// current scale".
int app_internal_scale(int requested_lines, int supersample, int native_lines, bool opengl, int display_height);

struct PlatformWindow;
// The display's height in physical pixels: the window's display when a window is given and
// it can be told, else the primary display; 0 when there is none (also before the window
// system is started) or its mode is unknown.
int app_display_height_px(PlatformWindow* window);
// A mode height times its pixel density (1 when the density is not positive), rounded to the
// nearest pixel; 0 for a height of 0 or less.
int app_display_height_from_mode(int mode_height, float density);
// Asks for the OpenGL context the renderer needs (core profile 3.3, double-buffered, 8-bit
// stencil) before an OpenGL window is made, through set (the platform's setter by default),
// in that order.
void app_gl_context_attributes(bool (*set)(PlatformGlAttribute attribute, int value) = platform_gl_set_attribute);
