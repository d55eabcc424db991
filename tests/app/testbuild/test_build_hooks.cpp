// Frame hook of the test build (a korvinale linked with a translated tree of the test BIOS and a
// guest program). Once per guest frame it copies what the program wrote into the test BIOS's
// TTY ring to the runtime's guest TTY (which prints "tty: <line>" on standard error), and ends
// guest execution where the test asks:
//   KORVINALE_TEST_STOP=finished   when the test BIOS writes its FINISHED marker (the default)
//   KORVINALE_TEST_STOP=frames:N   after N guest frames
//   KORVINALE_TEST_STOP=freeze_dump once the watchdog has written a complete freeze dump into
//                                   the working folder
// With KORVINALE_TEST_SCREENSHOT=<path> the frame the run stops at is also taken as a
// screenshot of the window (windowed runs only).
// KORVINALE_TEST_PAL=1 keeps the GPU in PAL from the first guest frame on (the guest then runs
// at 50 frames per second, whatever display mode the program sets).
// A run stops after KORVINALE_TEST_MAX_FRAMES guest frames (default 3000) whatever happens, so
// that a program that never finishes cannot hang the test.
//
// KORVINALE_TEST_INPUT scripts host input: items "<frame>:<action>" separated by ';', done
// by the hook at the end of that guest frame, so the runtime's event pump and pad sampling
// see them at the next one. Actions: "pad+<button>" / "pad-<button>" press and release a
// button (SDL's gamepad names: a, b, x, y, start, dpup ...) of a scripted gamepad, joystick
// instance 7, that replaces the host's gamepads for the whole run; "key+<key>" / "key-<key>"
// queue a key-down / key-up event of the named key (SDL's names: Return, X, Left ...).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/frame_hooks.h"
#include "core/bus.h"
#include "core/scheduler.h"
#include "gpu/gpu.h"
#include "input/gamepad_layer.h"
#include "platform/host_input.h"
#include "present/present.h"
#include "tests/guest/guest.h"

namespace {

uint32_t g_tty_seen = 0;
uint64_t g_frames = 0;
long g_stop_frames = -1;  // -1: stop at the FINISHED marker
bool g_stop_at_dump = false;
long g_max_frames = 3000;
bool g_configured = false;
bool g_pal = false;
// Screenshot: frames waited for it (0: not requested) and the counter before the request.
int g_shot_frames = 0;
uint32_t g_shot_seq = 0;

// ---- the scripted gamepad ----
struct ScriptedPad {
    bool buttons[21] = {};
};
ScriptedPad g_pad;
constexpr int32_t k_pad_instance = 7;
PlatformGamepad* pad_handle() { return reinterpret_cast<PlatformGamepad*>(&g_pad); }

const InputGamepadLayer k_scripted_layer = {
    [](std::vector<int32_t>* ids) { *ids = {k_pad_instance}; },
    [](int32_t id) { return id == k_pad_instance; },
    [](int32_t, char out[40]) { std::snprintf(out, 40, "%s", "03000000746573747061640000000000"); },
    [](int32_t id) { return id == k_pad_instance ? pad_handle() : nullptr; },
    [](int32_t id) { return id == k_pad_instance ? pad_handle() : nullptr; },
    [](PlatformGamepad*) {},
    [](PlatformGamepad* p) { return p == pad_handle(); },
    [](PlatformGamepad* p) { return p == pad_handle() ? k_pad_instance : -1; },
    [](PlatformGamepad*, char out[40]) { std::snprintf(out, 40, "%s", "03000000746573747061640000000000"); },
    [](PlatformGamepad*) { return "Korvinale scripted pad"; },
    [](PlatformGamepad*, int b) { return b >= 0 && b < 21 && g_pad.buttons[b]; },
    [](PlatformGamepad*, int) { return int16_t(0); },
    [](PlatformGamepad*, int) { return true; },
    [](PlatformGamepad*, uint16_t, uint16_t, uint32_t) { return 0; },
    []() { return uint32_t(0); },
    []() { return ""; },
};

struct ScriptItem {
    uint64_t frame;
    bool press;
    bool key;        // a key event, else a gamepad button
    std::string name;
};
std::vector<ScriptItem> g_script;

// "<frame>:<pad|key><+|-><name>"; false for anything else.
bool parse_item(const std::string& text, ScriptItem* out)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    char* end = nullptr;
    const unsigned long long frame = std::strtoull(text.c_str(), &end, 10);
    if (end != text.c_str() + colon) return false;
    const std::string action = text.substr(colon + 1);
    if (action.size() < 5 || (action[3] != '+' && action[3] != '-')) return false;
    const std::string kind = action.substr(0, 3);
    if (kind != "pad" && kind != "key") return false;
    *out = {frame, action[3] == '+', kind == "key", action.substr(4)};
    return true;
}

void read_script(const char* text)
{
    std::string all = text;
    size_t from = 0;
    while (from <= all.size()) {
        size_t semi = all.find(';', from);
        if (semi == std::string::npos) semi = all.size();
        const std::string item = all.substr(from, semi - from);
        ScriptItem it;
        if (!item.empty() && parse_item(item, &it)) g_script.push_back(it);
        else if (!item.empty()) std::fprintf(stderr, "test build: KORVINALE_TEST_INPUT item '%s' ignored\n", item.c_str());
        from = semi + 1;
    }
}

void run_script()
{
    for (const ScriptItem& it : g_script) {
        if (it.frame != g_frames) continue;
        if (it.key) {
            PlatformEvent ev = {};
            ev.type = it.press ? PLATFORM_EVENT_KEY_DOWN : PLATFORM_EVENT_KEY_UP;
            ev.keycode = platform_key_from_name(it.name.c_str());
            ev.scancode = platform_scancode_from_name(it.name.c_str());
            if (ev.keycode == 0 || !platform_push_event(&ev))
                std::fprintf(stderr, "test build: key '%s' not queued\n", it.name.c_str());
        } else {
            const int b = platform_gamepad_button_from_name(it.name.c_str());
            if (b >= 0 && b < 21) g_pad.buttons[b] = it.press;
            else std::fprintf(stderr, "test build: gamepad button '%s' unknown\n", it.name.c_str());
        }
    }
}

// A complete freeze dump in the working folder (the watchdog may still be writing one).
bool freeze_dump_written()
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(".", ec)) {
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) != 0) continue;
        std::ifstream f(e.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (text.size() >= 3 && text.compare(text.size() - 3, 3, "\n}\n") == 0) return true;
    }
    return false;
}

uint32_t peek(uint32_t address)
{
    uint32_t v = 0;
    bus_peek32(address, &v);
    return v;
}

void configure()
{
    g_configured = true;
    const char* stop = std::getenv("KORVINALE_TEST_STOP");
    if (stop && std::strncmp(stop, "frames:", 7) == 0) g_stop_frames = std::strtol(stop + 7, nullptr, 10);
    g_stop_at_dump = stop && std::strcmp(stop, "freeze_dump") == 0;
    if (const char* script = std::getenv("KORVINALE_TEST_INPUT")) read_script(script);
    const char* pal = std::getenv("KORVINALE_TEST_PAL");
    g_pal = pal && pal[0] == '1';
    const char* max = std::getenv("KORVINALE_TEST_MAX_FRAMES");
    if (max && *max) g_max_frames = std::strtol(max, nullptr, 10);
}

// New characters of the guest ring, oldest first (at most the ring's size when more came).
void copy_tty()
{
    const uint32_t count = peek(GUEST_TTY_COUNT);
    uint32_t from = g_tty_seen;
    if (count - from > GUEST_TTY_SIZE) from = count - GUEST_TTY_SIZE;
    for (uint32_t i = from; i != count; ++i) {
        const uint32_t at = GUEST_TTY_BUFFER + (i % GUEST_TTY_SIZE);
        bus_tty_putc(int((peek(at & ~3u) >> (8 * (at & 3))) & 0xFF));
    }
    g_tty_seen = count;
}

void on_frame()
{
    if (!g_configured) configure();
    ++g_frames;
    if (g_pal) gpu_set_pal(1);
    copy_tty();
    run_script();
    const bool finished = peek(GUEST_KSTATE_FINISHED) == GUEST_FINISHED_VALUE;
    const bool at_frames = g_stop_frames >= 0 && g_frames >= uint64_t(g_stop_frames);
    // The folder is looked at every 16th frame: a dump takes seconds to appear.
    const bool dumped = g_stop_at_dump && g_frames % 16 == 0 && freeze_dump_written();
    if ((g_stop_frames < 0 && !g_stop_at_dump && finished) || at_frames || dumped || g_frames >= uint64_t(g_max_frames)) {
        // A screenshot is taken by the present that follows; the run stops once it is done.
        const char* shot = std::getenv("KORVINALE_TEST_SCREENSHOT");
        if (shot && *shot && g_shot_frames == 0 && host_present_shot_request(shot)) {
            g_shot_seq = host_present_shot_seq();
            g_shot_frames = 1;
            return;
        }
        if (g_shot_frames > 0 && host_present_shot_seq() == g_shot_seq && g_shot_frames++ < 10) return;
        if (g_shot_frames > 0)
            std::fprintf(stderr, "test build: screenshot %s\n",
                         host_present_shot_seq() == g_shot_seq ? "not taken"
                         : host_present_shot_result()          ? "written"
                                                               : "failed");
        std::fprintf(stderr, "test build: stopping after %llu frame(s)%s%s\n", (unsigned long long)g_frames,
                     finished ? " (program finished)" : "", dumped ? " (freeze dump written)" : "");
        exec_request_stop();
    }
}

__attribute__((constructor)) void register_test_build_hook()
{
    g_app_test_run = true;
    host_register_frame_callback(on_frame);
    // The scripted gamepad must be in place before start-up opens the players' gamepads.
    if (std::getenv("KORVINALE_TEST_INPUT")) input_set_gamepad_layer(&k_scripted_layer);
}

} // namespace
