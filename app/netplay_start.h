// The netplay session at start-up. Netplay is not part of this runtime: the session start
// always fails and is explained, but every check before it runs as it would for a session.
// Main thread, start-up.
#pragma once

#include <cstdint>
#include <string>

struct NetplayConfig;

// The input player for a request above 1: 0 when port 1 has a device; else the slot when it
// is 0 or 1 and that port has a device; else 1 when only port 2 has one; else 0. Requests of
// 0 and 1 stay.
int32_t app_netplay_input_player(int32_t requested, int32_t slot, bool port1_device, bool port2_device);
// The profile digest with the guest cycle scale folded into its last eight hexadecimal digits
// (a digest that is not 64 characters long becomes the fixed filler first), so that peers
// with different scales disagree. A scale of 1 leaves the digest as it is.
std::string app_netplay_scaled_digest(const std::string& digest, uint32_t scale);
// The disc fingerprint check, the session parameters and the session start. 0 when a session
// runs; 1 after the refusal or the failure report.
int app_start_netplay(NetplayConfig* net, const std::string& disc, const std::string& game_id,
                      bool port1_device, bool port2_device);

// What the wait before a session's first frame calls, as a table: the real services by
// default; tests record the calls.
struct NetplayWaitCalls {
    void (*pump_events)();
    void (*discard_quit_events)();
    int32_t (*frame_sync)(int32_t frame);
    bool (*stop_requested)();
    uint32_t (*sim_tick)();
    int32_t (*final_teardown)();
    void (*end_mods_session)();
};
extern const NetplayWaitCalls k_netplay_wait_calls;
// Before the guest runs in a netplay session: waits for the peer's START and the tick-0
// admission. False when a stop was requested meanwhile (the runtime is torn down and the mods'
// session ended; the guest must not run). True once lockstep is armed: vsync off for the
// session, idle skipping and the FMV auto-skip off.
bool app_netplay_wait_for_peer(const NetplayWaitCalls& calls = k_netplay_wait_calls);
