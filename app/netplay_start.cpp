// The netplay session at start-up (see netplay_start.h).
#include "app/netplay_start.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/disc_select.h"
#include "app/host_bringup.h"
#include "app/host_settings.h"
#include "app/netplay_front.h"
#include "cdrom/disc_inspect.h"
#include "core/clock.h"
#include "core/scheduler.h"
#include "core/timing.h"
#include "diag/trace.h"
#include "mods/mod_policy.h"
#include "mods/mods.h"
#include "platform/host_video.h"
#include "state/state.h"

namespace {

constexpr int32_t k_transport_lobby = 2;
// What a digest of the wrong length becomes before the cycle scale is folded in, and the
// constant that spreads the scale over the last eight digits. Every peer uses the same.
constexpr const char* k_digest_filler = "6b6f7276696e616c652d6e6574706c61792d70726f66696c652d66696c6c6572";
constexpr uint32_t k_scale_mix = 0x9E3779B1u;

// Returns 1, the failure answer of app_start_netplay, so that a refusal can be a single return
// statement.
int refuse(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return 1;
}

} // namespace

// Port 1 outranks the slot: for a request of 2 and slot 1, devices in both ports give player 0,
// and a device in port 2 alone gives player 1.
int32_t app_netplay_input_player(int32_t requested, int32_t slot, bool port1_device, bool port2_device)
{
    if (requested <= 1) return requested;
    if (port1_device) return 0;
    if ((slot == 0 && port1_device) || (slot == 1 && port2_device)) return slot;
    return port2_device ? 1 : 0;
}

// With scale 2 the mask is 0x3C6EF362 (the product modulo 2^32), so a digest ending in 00000001
// ends in 3c6ef363 afterwards. The multiplier is odd, so two different scales never share a mask,
// and equal digests with different scales always come out different.
std::string app_netplay_scaled_digest(const std::string& digest, uint32_t scale)
{
    if (scale == 1) return digest;
    std::string d = digest.size() == 64 ? digest : std::string(k_digest_filler);
    // The cut at 56 relies on the length of 64 ensured just above; eight hexadecimal digits fit
    // the 32-bit tail.
    const uint32_t tail = uint32_t(std::strtoul(d.substr(56).c_str(), nullptr, 16));
    char folded[9];
    std::snprintf(folded, sizeof folded, "%08x", tail ^ (scale * k_scale_mix));
    return d.substr(0, 56) + folded;
}

int app_start_netplay(NetplayConfig* net, const std::string& disc, const std::string& game_id, bool port1_device,
                      bool port2_device)
{
    // The disc: its TOC fingerprint is what peers compare.
    if (disc.empty())
        return refuse("korvinale: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint (mount the supported "
                      ".cue dump)");
    const NetplayTocRequirement rule = app_disc_netplay_requirement(disc);
    const DiscInspection insp = disc_inspect(disc, app_disc_expected_id(disc, game_id), 0, false, false, &rule);
    // Acceptance alone is not enough: an accepted disc without a fingerprint is refused too, and
    // the general text stands in when the inspection gave no reason.
    if (!insp.accepted || insp.toc_fingerprint.empty())
        return refuse(std::string("korvinale: netplay refused \xE2\x80\x94 disc mount not valid for online (") +
                      (insp.refusal.empty() ? "TOC fingerprint missing or policy failed" : insp.refusal) + ")");
    // The session parameters.
    if (net->bind_address[0] == '\0') {
        char line[256];
        std::snprintf(line, sizeof line, "korvinale: netplay refused \xE2\x80\x94 empty bind (bind='%s' peer='%s' session=%u)",
                      net->bind_address, net->peer_address, net->session_id);
        return refuse(line);
    }
    // The caller's configuration is changed in place from here on, and it keeps these values even
    // when the session start fails.
    net->input_player = app_netplay_input_player(net->input_player, net->slot, port1_device, port2_device);
    net->player_count_mode = 2;
    std::string digest;
    const NetplayHostSettings* host = netplay_host_settings();
    // In other cases the digest stays empty. At scale 1 the field is then sent to the session
    // start empty; at scale 2 the filler takes its place, so the scale still shows in it.
    if (netplay_negotiation_flag() && (net->transport == k_transport_lobby || !(host && host->valid)))
        digest = mod_plan_profile_digest().substr(0, 64);
    const uint32_t scale = timing_clock_multiplier();
    if (scale != 1) {
        digest = app_netplay_scaled_digest(digest, scale);
        std::printf("korvinale: netplay requires guest_cycle_scale %u on every peer\n", scale);
        std::fflush(stdout);
    }
    // Bounded by the field's size, and it must come before netplay_session_start, which gets the
    // parameters through net.
    std::snprintf(net->profile_digest, sizeof net->profile_digest, "%s", digest.c_str());
    // The session.
    const int result = netplay_session_start(net);
    if (result != 0) {
        netplay_report_start_failure(result, net);
        return 1;
    }
    // The display aspect is only touched once the session has started, so a refused start leaves
    // it alone.
    mod_policy_apply_display_aspect(1);
    const char* transport = netplay_transport_name();
    std::printf("korvinale: netplay transport=%s slot=%d input_player=%d delay=%d force_turn=%d bind=%s peer=%s "
                "session=%u\n",
                transport, net->slot, net->input_player, net->input_delay, net->force_turn, net->bind_address,
                std::strcmp(transport, "ice") == 0 ? "(ice)" : net->peer_address, net->session_id);
    return 0;
}

// The entries are matched to the fields of NetplayWaitCalls by position. Several share a
// signature, so a swapped pair such as pump and discard would still compile.
const NetplayWaitCalls k_netplay_wait_calls = {
    platform_pump_events, platform_discard_quit_events, netplay_frame_sync, exec_stop_requested,
    netplay_sim_tick,     runtime_final_teardown,       mod_netplay_end_session,
};

bool app_netplay_wait_for_peer(const NetplayWaitCalls& calls)
{
    // A close request made before the session started must not end it at its first frame.
    calls.pump_events();
    calls.discard_quit_events();
    std::printf("korvinale: netplay waiting for peer START + tick-0 admit\xE2\x80\xA6\n");
    std::fflush(stdout);
    // The negative word asks for the sampled local pad instead of a given input word.
    calls.frame_sync(-1);
    // Checked before anything is armed, so a run stopped during the wait leaves the vsync,
    // idle-skip and FMV settings below untouched.
    if (calls.stop_requested()) {
        calls.final_teardown();
        calls.end_mods_session();
        return false;
    }
    // Lockstep: the session paces the frames, and every peer runs every frame.
    host_set_netplay_vsync_suppressed(true);
    host_apply_swap_interval();
    if (timing_idle_skip_enabled()) {
        timing_idle_skip_force_off();
        std::printf("korvinale: netplay \xE2\x80\x94 idle_skip forced off\n");
    }
    // Changes the settings in memory, and nothing here puts the old value back after the session.
    g_host_settings.auto_skip_fmv = false;
    std::printf("korvinale: netplay lockstep armed (sim_tick=%u, vsync off)\n", calls.sim_tick());
    std::fflush(stdout);
    return true;
}
