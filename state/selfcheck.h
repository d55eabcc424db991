// The rollback selfcheck: switched on by PSX_RB_SELFCHECK, it proves while the game runs that
// the machine can be rolled back and re-simulated exactly. Every interval frames it snapshots
// the machine at a guest safe point, records the pads and a state digest at each of the next
// span frame boundaries, then loads the snapshot and replays the window three times with the
// recorded pads: recorded run against replay #1 (restore drift), #1 against #2 (cold), #2
// against #3 (warm, the verdict). Every event is one line on standard error beginning
// "korvinale: selfcheck". Emulation thread only; the loads leave through resume_guest_at.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state/netplay.h"
#include "state/state_digest.h"

struct CpuContext;

// 0 off, 1 idle, 2 snapshot pending, 3 recording, 4 load pending, 5 replaying.
enum SelfcheckState : int32_t {
    k_selfcheck_off = 0,
    k_selfcheck_idle = 1,
    k_selfcheck_snapshot_pending = 2,
    k_selfcheck_recording = 3,
    k_selfcheck_load_pending = 4,
    k_selfcheck_replaying = 5,
};

// The pads sampled during one frame (records 0 and 1 are the two ports) and its digest.
struct SelfcheckFrameRecord {
    NetplayPadRecord pads[8];
    StateDigestRecord digest;
};

// Reads the PSX_RB_SELFCHECK* settings (start-up, once): without the HLE scheduler it stays
// off with a line; otherwise idle, the first window at frame boundary 900, idle skipping off.
void selfcheck_configure_from_env(CpuContext* ctx, uint32_t bios_id, uint32_t entry_pc);
// Once per host frame from the frame pump, after the pads were sampled. A non-zero hold keeps
// an idle selfcheck from starting a window.
void selfcheck_frame(int hold);
// At every guest safe point, after the save-state service: takes the snapshot, or loads it
// when a load is pending without being armed.
void selfcheck_snapshot_at_edge(CpuContext* ctx, uint32_t hint_pc);
// At the start of every host VBlank callback: loads the snapshot when a load is armed.
void selfcheck_present_point();
// The pad sampler stores what it applied to a pad (index 0..7), in states 2 and 3 only.
void selfcheck_record_pad(int index, uint16_t buttons, const uint8_t sticks[4], uint8_t type);
// The masher (PSX_RB_SELFCHECK_MASH): true with an active-low pad word for port 0.
bool selfcheck_mash_input(uint16_t* word);

bool selfcheck_armed();             // states 1..5
bool selfcheck_window_open();       // 2..5
bool selfcheck_in_window();         // 3..5
bool selfcheck_past_snapshot();     // 3..5
bool selfcheck_replaying_input();   // 4, 5
SelfcheckState selfcheck_state();

void selfcheck_record_digests(StateDigestRecord* out);
// Number of differing parts of two records, their labels in labels ("-" when none).
int selfcheck_diff_parts(const StateDigestRecord* a, const StateDigestRecord* b, char* labels, size_t size);
void selfcheck_apply_recorded_pads(const SelfcheckFrameRecord* frame);
// "korvinale: selfcheck <label> gpr_diff n=<count> r<i>=<saved>/<current> ..." (at most 12).
void selfcheck_dump_gpr_diff(const uint32_t saved[32], const CpuContext* ctx, const char* label);
void selfcheck_report_window();
void selfcheck_abort(const char* reason);
// Loads the snapshot for the next replay and resumes the guest (does not return on success).
void selfcheck_replay_window(CpuContext* ctx, const char* via);

// The masher's generator alone: one step of xorshift32 (13, 17, 5), 0 becoming 0xA5A5A5A5.
uint32_t selfcheck_xorshift(uint32_t x);
// One masher decision from a seed: the new word, hold count and seed (tests).
struct SelfcheckMashStep {
    uint16_t word;
    uint32_t hold;
    uint32_t seed;
};
SelfcheckMashStep selfcheck_mash_step(uint32_t seed, uint32_t rate);
// The settings as read (tests and diagnostics).
struct SelfcheckSettings {
    bool on;
    uint32_t interval, span, prime, mash_rate, mash_seed;
    int32_t fault, mash;
};
SelfcheckSettings selfcheck_settings();
// Forgets everything: state 0, settings unread (tests).
void selfcheck_reset();
