// The command line and hand-typed values (see cli.h).
#include "app/cli.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/dialog.h"
#include "platform/env.h"

// Turns the command line into a StartupOptions record plus the process-wide flags below, converts
// hand-typed resolutions and supersampling factors to numbers, and works out the internal render
// scale from such numbers. app_parse_command_line walks argv once: k_cli_options says whether a
// word is known and needs a value, then a chain of comparisons stores it. Messages go to standard
// error, and the app_show functions add a box when app_message_boxes_allowed agrees. Because that
// check reads the flags, a message shown before --headless or --hidden-window has been parsed can
// still open a box.
bool g_app_headless = false;
// Set together with g_app_headless by --headless-opengl, so a test for headless alone covers this
// mode too.
bool g_app_hidden_gl_validation = false;
bool g_app_hidden_window = false;
// Suppresses message boxes like the headless and hidden-window flags, but no command line option
// sets it.
bool g_app_test_run = false;

bool app_message_boxes_allowed()
{
    if (g_app_headless || g_app_hidden_window || g_app_test_run) return false;
    const char* no_boxes = platform_env_get("KORVINALE_NO_MESSAGE_BOXES");
    // Only the first character counts: "1" or "yes" suppresses the boxes, while an unset or empty
    // variable, or one starting with 0, leaves them on.
    return !(no_boxes && *no_boxes && no_boxes[0] != '0');
}

namespace {

// Path values joined from several words live here for the run (a deque never moves them).
std::deque<std::string> g_cli_texts;

bool path_exists(const std::string& p)
{
    // The error_code overload makes a failed lookup, such as an unreadable folder, count as not
    // existing instead of throwing.
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

bool begins_with(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// A whole decimal number (optional sign, at least one digit, nothing after) in [lo, hi].
bool parse_ranged(const char* text, long long lo, long long hi, long long* out)
{
    // strtoll skips leading blanks by itself, so " 5" has to be refused here to keep the whole
    // text a number.
    if (!text || !*text || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    // strtoll sets errno on overflow but does not clear it on success; a stale value would refuse
    // a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // end == text catches text without digits such as "+", and *end catches a tail as in "12x". On
    // refusal *out keeps its old value.
    if (errno != 0 || end == text || *end != 0 || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// The value of an integer option, or a refusal on standard error.
bool integer_option(const char* option, const char* text, long long lo, long long hi, long long* out)
{
    if (parse_ranged(text, lo, hi, out)) return true;
    std::fprintf(stderr, "korvinale: %s expects a whole number from %lld to %lld, not \"%s\"\n", option, lo, hi, text);
    return false;
}

void copy_address(char* dst, const char* src)
{
    // The size is fixed here rather than passed in, so dst must have room for 64 bytes.
    std::snprintf(dst, 64, "%s", src);  // cut to 63 characters
}

void show_box(PlatformMessageKind kind, const char* title, const char* text)
{
    // Printed and flushed before the box is considered, so the text is out even in runs where
    // boxes are suppressed.
    std::fprintf(stderr, "%s: %s\n", title, text);
    std::fflush(stderr);
    if (app_message_boxes_allowed()) platform_show_message_box(kind, title, text);
}

} // namespace

// Lets a path with spaces be given without quotes by joining words with single spaces and keeping
// the longest joined text that exists. On entry *index is the option's position and a word must
// follow it; on return it is the last word used, so the caller's loop continues after the path.
// With --disc My Game.cue --headless, "My" does not exist but "My Game.cue" does, and *index ends
// on "Game.cue".
const char* app_cli_path_argument(int argc, char** argv, int* index)
{
    const int first = *index + 1;
    std::string candidate = argv[first];
    std::string best;
    int best_index = -1;
    if (path_exists(candidate)) {
        best = candidate;
        best_index = first;
    }
    // Goes on after a match as well as after a miss, so a longer existing path replaces a shorter
    // one. Only a word starting with "--" ends the search; a single dash may be part of a file
    // name.
    for (int j = first + 1; j < argc && !begins_with(argv[j], "--"); ++j) {
        candidate += " ";
        candidate += argv[j];
        if (path_exists(candidate)) {
            best = candidate;
            best_index = j;
        }
    }
    if (best_index < 0) {
        // Nothing existing: the first word alone is the value, and the words after it are
        // read as arguments of their own.
        best = argv[first];
        best_index = first;
    }
    *index = best_index;
    // Entries are never removed, so the returned pointer stays valid even when the same option is
    // given again.
    g_cli_texts.push_back(best);
    return g_cli_texts.back().c_str();
}

namespace {

// The options in the order --help lists them: the word, its value (null: none) and what it does.
struct CliOption {
    const char* word;
    const char* value;
    const char* help;
};

// Shared by the parser and --help. A word listed here without a branch of its own in
// app_parse_command_line is accepted and ignored. One that takes a value needs a branch that steps
// over it, or the value is read as the next argument.
const CliOption k_cli_options[] = {
    {"--game", "PATH", "the game's game.toml (default: game.toml beside the program or above it)"},
    {"--disc", "PATH", "the disc image (CUE/BIN, ISO or CHD); replaces the one game.toml names"},
    {"--bios", "PATH", "the BIOS image; also accepted as a plain argument"},
    {"--bios-console", nullptr, "show what the BIOS writes to the expansion-region UART (its boot log)"},
    {"--memcard-dir", "DIR", "where memory cards and other writable state are kept"},
    {"--renderer", "NAME", "software or opengl (vulkan is taken as opengl)"},
    {"--window-title", "TEXT", "the window's title"},
    {"--headless", nullptr, "run without a window or sound device"},
    {"--headless-opengl", nullptr, "headless, with a hidden OpenGL validation window"},
    {"--hidden-window", nullptr, "open the window hidden"},
    {"--frames", "N", "stop after N guest frames (exit status 0)"},
    {"--screenshot", "PATH", "when the run ends, write the displayed picture to PATH (PNG)"},
    {"--netplay", nullptr, "ask for a netplay session (not available in this runtime)"},
    {"--net-slot", "N", "netplay slot"},
    {"--net-input-player", "N", "netplay input player"},
    {"--net-bind", "ADDRESS", "netplay bind address"},
    {"--net-peer", "ADDRESS", "netplay peer address"},
    {"--net-delay", "N", "netplay input delay in frames"},
    {"--net-session-id", "N", "netplay session id"},
    {"--debug-port", "PORT", "start the debug server on this local port (0: a free port)"},
    {"--netplay-query", "TEXT", "accepted for launchers; no effect"},
    {"--launcher", nullptr, "accepted for launchers; no effect"},
    {"--no-launcher", nullptr, "accepted for launchers; no effect"},
    {"--lumivar-runtime-info", nullptr, "print the build marker and exit"},
    {"--lumivar-settings-info", nullptr, "print the port settings (lumivar-port.ini) and exit"},
    {"--audit-mod-plugins", nullptr, "check the mod manifests named after it against this build and exit"},
    {"--help", nullptr, "print this list and exit (also -h)"},
};

const CliOption* find_option(const char* word)
{
    // Whole words are compared, case included, so "--frames=10" is not found: a value has to be a
    // separate word.
    for (const CliOption& o : k_cli_options)
        if (std::strcmp(o.word, word) == 0) return &o;
    return nullptr;
}

} // namespace

bool app_wants_help(int argc, char** argv)
{
    // Looks at every word before any is interpreted, so help is found even behind an option the
    // parser would refuse.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    return false;
}

void app_print_help(FILE* out)
{
    std::fprintf(out,
                 "Usage: korvinale [options] [BIOS]\n"
                 "Runs the game this program was translated from, on the disc image game.toml names.\n\n"
                 "Options:\n");
    for (const CliOption& o : k_cli_options) {
        char head[64];
        // Word and value are merged first so that the column padding below applies to both
        // together.
        std::snprintf(head, sizeof head, "%s%s%s", o.word, o.value ? " " : "", o.value ? o.value : "");
        std::fprintf(out, "  %-26s %s\n", head, o.help);
    }
    std::fprintf(out,
                 "\nThe program ends with status 0 when the run was stopped (window closed, --frames, a "
                 "signal), and\nwith status 1 when start-up failed or the guest failed; the reason is "
                 "printed and the last-run\nreport (psx_last_run_report.json in the working folder) holds "
                 "the details.\n");
}

// Returns 0 when the line was accepted and 1 after a refusal has been printed; options stored
// before the refused one stay stored. When an option is repeated, the later value replaces the
// earlier one.
int app_parse_command_line(int argc, char** argv, StartupOptions* o)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        long long n = 0;
        // The table holds only the long form, so -h is looked up as --help.
        const CliOption* known = find_option(std::strcmp(a, "-h") == 0 ? "--help" : a);
        // This check is what allows the branches below to read argv[++i], and
        // app_cli_path_argument to read the next word, without testing the bounds again.
        if (known && known->value && i + 1 >= argc) {
            std::fprintf(stderr, "korvinale: %s needs a value (%s); korvinale --help lists the options\n", a,
                         known->value);
            return 1;
        }
        if (std::strcmp(a, "--bios") == 0) {
            o->bios_path = app_cli_path_argument(argc, argv, &i);
            // Marks the BIOS as chosen, so later positional words are ignored; a later --bios
            // still replaces a positional one.
            o->bios_named = o->bios_selected = o->bios_from_command_line = true;
        } else if (std::strcmp(a, "--game") == 0) {
            o->game_path = app_cli_path_argument(argc, argv, &i);
        } else if (std::strcmp(a, "--disc") == 0) {
            o->disc_path = app_cli_path_argument(argc, argv, &i);
        } else if (std::strcmp(a, "--debug-port") == 0) {
            if (!integer_option(a, argv[++i], 0, 65535, &n)) return 1;
            o->debug_port = int32_t(n);
        } else if (std::strcmp(a, "--memcard-dir") == 0) {
            o->memcard_dir = app_cli_path_argument(argc, argv, &i);
        } else if (std::strcmp(a, "--renderer") == 0) {
            // An unknown name leaves o->renderer as it was and parsing continues, unlike a bad
            // number, which ends it.
            const char* v = argv[++i];
            if (std::strcmp(v, "software") == 0) o->renderer = k_app_renderer_software;
            else if (std::strcmp(v, "opengl") == 0) o->renderer = k_app_renderer_opengl;
            else if (std::strcmp(v, "vulkan") == 0) o->renderer = k_app_renderer_vulkan;
            else
                std::fprintf(stderr,
                             "korvinale: --renderer %s is no renderer (software, opengl or vulkan); the configured "
                             "renderer is used\n",
                             v);
        } else if (std::strcmp(a, "--window-title") == 0) {
            // Points into argv rather than at a copy, so argv must outlive the options.
            o->window_title = argv[++i];
        } else if (std::strcmp(a, "--frames") == 0) {
            if (!integer_option(a, argv[++i], 1, INT32_MAX, &n)) return 1;
            o->frame_limit = n;
        } else if (std::strcmp(a, "--screenshot") == 0) {
            o->screenshot_path = argv[++i];
        } else if (std::strcmp(a, "--bios-console") == 0) {
            o->bios_console = true;
        } else if (std::strcmp(a, "--netplay-query") == 0) {
            // Steps over the value, which would otherwise be taken as a positional BIOS path.
            ++i;
        } else if (std::strcmp(a, "--headless-opengl") == 0) {
            g_app_headless = true;
            g_app_hidden_gl_validation = true;
        } else if (std::strcmp(a, "--headless") == 0) {
            g_app_headless = true;
        } else if (std::strcmp(a, "--hidden-window") == 0) {
            g_app_hidden_window = true;
        } else if (std::strcmp(a, "--netplay") == 0) {
            o->netplay.enabled = true;
        } else if (std::strcmp(a, "--net-slot") == 0) {
            if (!integer_option(a, argv[++i], 0, INT32_MAX, &n)) return 1;
            // Every --net- option turns netplay on by itself, so --netplay need not be given as
            // well.
            o->netplay.enabled = true;
            o->netplay.slot = int32_t(n);
        } else if (std::strcmp(a, "--net-input-player") == 0) {
            if (!integer_option(a, argv[++i], 0, INT32_MAX, &n)) return 1;
            o->netplay.enabled = true;
            o->netplay.input_player = int32_t(n);
        } else if (std::strcmp(a, "--net-bind") == 0) {
            o->netplay.enabled = true;
            copy_address(o->netplay.bind_address, argv[++i]);
        } else if (std::strcmp(a, "--net-peer") == 0) {
            o->netplay.enabled = true;
            copy_address(o->netplay.peer_address, argv[++i]);
        } else if (std::strcmp(a, "--net-delay") == 0) {
            if (!integer_option(a, argv[++i], 0, INT32_MAX, &n)) return 1;
            o->netplay.enabled = true;
            o->netplay.input_delay = int32_t(n);
        } else if (std::strcmp(a, "--net-session-id") == 0) {
            // The range goes past int32_t, which is why n is a long long and the cast below is
            // unsigned.
            if (!integer_option(a, argv[++i], 0, UINT32_MAX, &n)) return 1;
            o->netplay.enabled = true;
            o->netplay.session_id = uint32_t(n);
        } else if (known) {
            // --launcher, --no-launcher, the information modes (served before this pass) and
            // --help (served before it too): nothing to record.
        } else if (a[0] == '-' && a[1] != 0) {
            // A lone "-" does not come here; it is handled as a positional argument.
            std::fprintf(stderr, "korvinale: unknown option %s; korvinale --help lists the options\n", a);
            return 1;
        } else if (o->bios_selected) {
            std::fprintf(stderr, "korvinale: ignoring unexpected positional argument after BIOS selection: %s\n", a);
        } else {
            // Takes one word as it stands, without the joining done for --bios. An unquoted path
            // with spaces therefore keeps its first word, and the following plain words are
            // reported as ignored.
            o->bios_path = a;
            o->bios_named = o->bios_selected = o->bios_from_command_line = true;
        }
    }
    return 0;
}

void app_show_error(const char* title, const char* text) { show_box(k_platform_message_warning, title, text); }
void app_show_info(const char* title, const char* text) { show_box(k_platform_message_info, title, text); }
void app_show_error_box(const char* title, const char* text)
{
    // Prints nothing, so where boxes are not allowed the message does not appear at all.
    if (app_message_boxes_allowed()) platform_show_message_box(k_platform_message_warning, title, text);
}

// Returns 1 with *lines set, or 0 with *lines untouched. Besides real heights, *lines can be 1 for
// native or -1 for the display's height, the codes app_internal_scale expects.
int app_parse_resolution(const char* text, int* lines)
{
    if (!text) return 0;
    std::string t(text);
    for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    static const struct {
        const char* name;
        int lines;
    } k_names[] = {{"native", 1}, {"display", -1}, {"720", 720},   {"720p", 720},   {"1080", 1080}, {"1080p", 1080},
                   {"1440", 1440}, {"1440p", 1440}, {"4k", 2160}, {"5k", 2880}, {"8k", 4320}};
    for (const auto& n : k_names)
        if (t == n.name) {
            *lines = n.lines;
            return 1;
        }
    if (t.empty()) return 0;
    int v = 0;
    size_t i = 0;
    // The bound on v stops the loop before v can overflow: "99999" stops at 9999 with a digit left
    // over, which the next line refuses.
    for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && v < 8641; ++i) v = v * 10 + (t[i] - '0');
    // Plain numbers start at 2 because 1 is the code for native, which has to be typed as a word.
    if (i != t.size() || v < 2 || v > 8640) return 0;
    *lines = v;
    return 1;
}

// Gives the factor in thousandths, or 0 when the text is no factor from 1 to 4. "1.5x" has whole 1
// and frac 5, padded to 500, which gives 1500.
int app_parse_supersample(const char* text)
{
    if (!text || !std::isdigit(static_cast<unsigned char>(text[0]))) return 0;
    const char* p = text;
    int whole = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        whole = whole * 10 + (*p++ - '0');
        // Leaves early so that a long run of digits cannot overflow whole.
        if (whole > 100) return 0;
    }
    int frac = 0, counted = 0;
    if (*p == '.') {
        ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            // Digits after the third are dropped without rounding but must still be digits:
            // "1.2345" gives 1234.
            if (counted < 3) {
                frac = frac * 10 + (*p - '0');
                ++counted;
            }
            ++p;
        }
    }
    // Pads to three places, so "1.5" counts as 500 thousandths and not 5.
    for (; counted < 3; ++counted) frac *= 10;
    if (*p == 'x' || *p == 'X') ++p;
    if (*p != 0) return 0;
    const int value = whole * 1000 + frac;
    return value < 1000 || value > 4000 ? 0 : value;
}

// Null for a height without a name, such as 900, so the caller needs its own text for it.
const char* app_resolution_label(int lines)
{
    switch (lines) {
    case 1: return "Native";
    case 720: return "720p";
    case 1080: return "1080p";
    case 1440: return "1440p";
    case 2160: return "4K";
    case 2880: return "5K";
    case 4320: return "8K";
    case -1: return "Match display";
    default: return nullptr;
    }
}

// Gives the whole-number factor by which the native picture is enlarged to reach the requested
// height; a request of 0 is passed back as 0. For 1080 lines, supersample 1500 and 240 native
// lines, the target is 1620 and 1620 / 240 = 6.75 rounds up to 7; without opengl the limit makes
// that 4.
int app_internal_scale(int requested, int supersample, int native_lines, bool opengl, int display_height)
{
    if (requested == 0) return 0;
    const int64_t s = supersample > 4000 ? 4000 : supersample;
    const int64_t n = native_lines < 1 ? 240 : native_lines;
    const int64_t d = display_height;
    int64_t target;
    // Supersample is in thousandths, so 1000 or less changes nothing. Products are rounded up and
    // computed in 64 bits. A native request is not multiplied, and an explicit height is capped at
    // 34560 lines, which is 8640 times 4.
    if (s > 1000) {
        if (requested == -1)
            target = d <= 0 ? d : (d * s + 999) / 1000;
        else if (requested > 1)
            target = int64_t(requested) * s > 34560000 ? 34560 : (int64_t(requested) * s + 999) / 1000;
        else
            target = requested;
    } else {
        target = requested == -1 ? d : requested;
    }
    // Catches the native request and also an unknown display height, which arrives as 0.
    if (target <= 1) return 1;
    // Rounds up so that the scaled picture is no shorter than the target unless the limit below
    // cuts it: 1080 over 480 gives 3, not 2.
    int64_t scale = (target + n - 1) / n;
    const int64_t limit = opengl ? 32 : 4;
    if (scale > limit) scale = limit;
    return n < target && scale > 1 ? int(scale) : 1;
}

int app_display_height_from_mode(int mode_height, float density)
{
    if (mode_height <= 0) return 0;
    // A density of zero, below zero or NaN fails the comparison and counts as 1. Otherwise a
    // 1080-line mode at density 1.5 gives 1620.
    const double d = density > 0.0f ? density : 1.0;
    return int(double(mode_height) * d + 0.5);
}

int app_display_height_px(PlatformWindow* window)
{
    // Without a window, or when its display cannot be found, display 0 is asked instead. A result
    // of 0 means the height is unknown, and app_internal_scale then answers a match-display
    // request with 1.
    int display = window ? platform_window_display(window) : -1;
    if (display < 0) display = 0;
    PlatformDisplayMode mode;
    if (!platform_display_current_mode(display, &mode)) return 0;
    return app_display_height_from_mode(mode.height, platform_display_pixel_density(display));
}

// Asks for a version 3.3 context with double buffering and 8 stencil bits. The callback's result
// is not looked at, so one refused attribute does not keep the others from being set.
void app_gl_context_attributes(bool (*set)(PlatformGlAttribute attribute, int value))
{
    set(k_platform_gl_profile_mask, 1);
    set(k_platform_gl_major_version, 3);
    set(k_platform_gl_minor_version, 3);
    set(k_platform_gl_doublebuffer, 1);
    set(k_platform_gl_stencil_size, 8);
}
