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
// KORVINALE_TEST_INPUT scripts host input (scripted_input.h); KORVINALE_TEST_CENSUS writes the
// census of the installed hook tables (hook_census.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/cli.h"
#include "app/frame_hooks.h"
#include "core/bus.h"
#include "core/scheduler.h"
#include "devices/spu_taps.h"
#include "gpu/gpu.h"
#include "present/present.h"
#include "tests/app/testbuild/guest_tty.h"
#include "tests/app/testbuild/hook_census.h"
#include "tests/app/testbuild/scripted_input.h"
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
    const char* pal = std::getenv("KORVINALE_TEST_PAL");
    g_pal = pal && pal[0] == '1';
    const char* max = std::getenv("KORVINALE_TEST_MAX_FRAMES");
    if (max && *max) g_max_frames = std::strtol(max, nullptr, 10);
}

void on_frame()
{
    if (!g_configured) configure();
    ++g_frames;
    if (g_pal) gpu_set_pal(1);
    guest_tty_forward(&g_tty_seen);
    scripted_input_run(g_frames);
    hook_census_run(g_frames);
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
        // What the host audio pump took from its source: it records a RENDER event each time.
        AudioTapStats audio{};
        audio_get_tap_stats(&audio);
        std::fprintf(stderr, "test build: audio pump renders %llu, SPU output frames %llu\n",
                     (unsigned long long)audio.render_events, (unsigned long long)audio.frames[AUDIO_TAP_SPU_OUT]);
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
    scripted_input_arm();
}

} // namespace
