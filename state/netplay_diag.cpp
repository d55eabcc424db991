// Start-timing diagnostics of the netplay front (see netplay.h): the Start button's path from
// the host device to the emulated serial port, logged sample by sample so that offline and
// online timelines can be compared. Each switch is on only for the exact value "1".
#include "state/netplay.h"

#include <cstdio>
#include <cstring>

#include "devices/sio_pad.h"
#include "platform/env.h"
#include "platform/host_input.h"

namespace {

// Logs Start button samples to standard error under switches read from the environment. A query
// goes through one lookup that reads its variable on first use and remembers the answer. Two log
// streams, start-bisect and start-consumer, number their lines with separate counters; the
// consumer stream also remembers the last sample of each port to drop repeats and mark edges.
// Resetting returns switches, counters and ports to their initial state.
constexpr uint16_t k_start_bit = 0x0008;

struct DiagSwitch {
    const char* name;
    const char* announcement;  // null: none
    int state;                 // 0 unread, 1 off, 2 on
};

// The values index g_switches, so both lists must keep the same order; k_switches is the count and
// stays last.
enum { k_bisect, k_no_gc_update, k_no_tiphold, k_no_catchup, k_no_replay, k_spin, k_consumer, k_switches };

DiagSwitch g_switches[k_switches] = {
    {"PSX_START_BISECT",
     "korvinale: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start sample; hold Start 1s "
     "offline + online; compare streams)",
     0},
    {"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT", "korvinale: start-bisect NO GameControllerUpdate in admit spin", 0},
    {"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", "korvinale: start-bisect NO TipHold capture refresh", 0},
    {"PSX_START_BISECT_NO_CATCHUP", "korvinale: start-bisect NO catch-up budget", 0},
    {"PSX_START_BISECT_NO_REPLAY_PRODUCE", "korvinale: start-bisect NO Replay tip produce", 0},
    {"PSX_START_BISECT_SPIN", nullptr, 0},
    {"PSX_START_CONSUMER",
     "korvinale: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit at SIO apply; hold Start "
     "offline + online; compare game-visible timelines)",
     0},
};

bool on(int which)
{
    DiagSwitch& s = g_switches[which];
    // Only an unread switch consults the environment. A later change of the variable has no effect
    // until netplay_diag_reset, and the announcement appears once.
    if (s.state == 0) {
        const char* v = platform_env_get(s.name);
        // Anything but "1" is off, including "true" and "01".
        s.state = v && !std::strcmp(v, "1") ? 2 : 1;
        if (s.state == 2 && s.announcement) {
            std::fprintf(stderr, "%s\n", s.announcement);
            std::fflush(stderr);
        }
    }
    return s.state == 2;
}

// The last sample logged for a port; valid is false until there is one, so the first sample is not
// taken for an edge.
struct ConsumerPort {
    bool valid;
    uint32_t frame;
    int start;
};

uint32_t g_bisect_samples = 0;
uint32_t g_consumer_samples = 0;
ConsumerPort g_consumer_ports[3] = {};

// Negative means the path was not sampled; any other non-zero value prints as 1.
void sample_text(int v, char out[4]) { std::snprintf(out, 4, "%s", v < 0 ? "-" : v ? "1" : "0"); }

}  // namespace

bool netplay_start_bisect_enabled() { return on(k_bisect); }
bool netplay_bisect_no_gc_update() { return on(k_no_gc_update); }
bool netplay_bisect_no_tiphold_capture() { return on(k_no_tiphold); }
bool netplay_bisect_no_catchup() { return on(k_no_catchup); }
bool netplay_bisect_no_replay_produce() { return on(k_no_replay); }
bool netplay_bisect_spin() { return on(k_spin); }
bool netplay_start_consumer_enabled() { return on(k_consumer); }

void netplay_start_bisect_log(const char* path, uint32_t frame, int sdl, int cap, int stage, int sio, int latch,
                              int tip_hold, int resim)
{
    // Leaving before the print also keeps the sample counter still while the switch is off.
    if (!netplay_start_bisect_enabled()) return;
    char s[4], c[4], d[4], o[4];
    sample_text(sdl, s);
    sample_text(cap, c);
    sample_text(stage, d);
    sample_text(sio, o);
    std::fprintf(stderr,
                 "korvinale: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
                 "tip_hold=%d resim=%d\n",
                 ++g_bisect_samples, "offline", path ? path : "?", uint32_t(platform_ticks_ms()), frame, s, c, d, o,
                 latch, tip_hold, resim);
}

void netplay_bisect_cap_sample(uint16_t pad_word, int port)
{
    if (!netplay_start_bisect_enabled() || port < 0 || port > 1) return;
    // Pad words are active low, so a clear bit means pressed: 0xFFF7 gives 1 and 0xFFFF gives 0.
    const int cap = (pad_word & k_start_bit) ? 0 : 1;
    const int sio = (sio_pad_get_buttons(port) & k_start_bit) ? 0 : 1;
    // The paths not sampled here are passed as -1 and print as "-".
    netplay_start_bisect_log("cap", 0, -1, cap, -1, sio, 0, 0, 0);
}

// Only looks ahead: the counter moves when a line is logged, so repeated calls without one return
// the same number.
uint32_t netplay_start_consumer_next_sim() { return netplay_start_consumer_enabled() ? g_consumer_samples + 1 : 0; }

void netplay_start_consumer_log(int port, uint32_t frame, uint16_t buttons)
{
    if (port < 0 || port > 2 || !netplay_start_consumer_enabled()) return;
    ConsumerPort& p = g_consumer_ports[port];
    const int start = (buttons & k_start_bit) ? 0 : 1;
    // A repeat within a frame is dropped if Start is unchanged, even when other buttons differ. A
    // change within the frame is still logged.
    if (p.valid && p.frame == frame && p.start == start) return;
    // Compares with the previous sample, so it must run before the port record is overwritten
    // below. Released in frame 10 and pressed in frame 11 marks a press on the second line.
    const char* edge = !p.valid || p.start == start ? "-" : start ? "\xE2\x86\x93" : "\xE2\x86\x91";
    std::fprintf(stderr,
                 "korvinale: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
                 "resim=%d\n",
                 ++g_consumer_samples, "offline", frame, port, start, edge, buttons, uint32_t(platform_ticks_ms()), 0);
    p = ConsumerPort{true, frame, start};
}

void netplay_diag_reset()
{
    // Back to unread, so the next query reads the environment and may announce again.
    for (DiagSwitch& s : g_switches) s.state = 0;
    g_bisect_samples = g_consumer_samples = 0;
    for (ConsumerPort& p : g_consumer_ports) p = ConsumerPort{};
}
