// Running the guest faster than real time from the frame pump: fast-forward (held hotkey,
// gamepad binding or toggle), load acceleration while the CD-ROM loads, and FMV thinning.
// The state machines are plain records stepped once per host frame, so that tests drive
// them frame by frame. Emulation thread.
#pragma once

#include <cstdint>

#include "cdrom/load_accel.h"  // the load-acceleration rule and its ring

// ---- FMV skip ----
struct FmvSkipSettings {
    bool enabled = false;
    uint32_t base = 0;           // guest address of a 16-bit table; 0: press Start on pad 1
    uint32_t index_address = 0;  // guest address of the byte that indexes the table
    uint16_t value = 3;          // written into the table
    bool without_xa = false;     // press also when no XA audio streams
    int32_t press_frames = 4;    // press length without XA audio
};
struct FmvSkipState {
    uint32_t last_decodes;  // MDEC decode count seen last frame
    int32_t countdown;      // press frames left
};
// One frame: decodes is the MDEC decode count, xa whether XA audio streams. Returns whether
// this frame presses (and counts as an FMV frame).
bool fmv_skip_step(FmvSkipState* s, const FmvSkipSettings& settings, uint32_t decodes, bool xa);
// The audio around FMV frames: muted on the first FMV frame, unmuted when no FMV frame came
// for 8 frames.
struct FmvAudioState {
    bool muted;
    int32_t hold;  // frames left before unmuting
};
constexpr int32_t k_fmv_unmute_hold = 8;
// Returns the audio mode for this frame: 1 (silent) while muted, else 0.
int fmv_audio_step(FmvAudioState* s, bool fmv_frame);

// ---- present thinning ----
// Fast-forward: the frame counter advances modulo 2 for speeds 2..4 and modulo 4 for 5 and
// above or unlimited (-1); true when this frame is not presented.
bool fast_forward_skips_present(uint32_t* counter, int32_t speed);
// Load acceleration and FMV frames: one frame in 30 is presented; true when this one is not.
bool thin_present_1_in_30(uint32_t* counter);
// The pacing period of an accelerated frame: period / speed, or 0 (no wait) when the speed
// is below 2 (uncapped) or there is no period.
double accelerated_period_ms(double period_ms, int32_t speed);

// ---- the pump's use ----
// Settings start-up hands over (the mod policy and game configuration choose them).
void host_set_load_accel_settings(const LoadAccelSettings& settings);
void host_set_fmv_skip_settings(const FmvSkipSettings& settings);
const LoadAccelSettings& host_load_accel_settings();
// Frames that ran accelerated so far.
uint64_t host_load_accel_frames();
// The debug commands' view (debug/host_links.h): the settings, the frames that ran
// accelerated and host_accelerating; a null output is skipped.
void host_load_accel_status(LoadAccelSettings* settings, uint64_t* accelerated_frames, int* accelerating);
// 1 while load acceleration, an FMV-skip press or fast-forward is active this frame.
extern int host_accelerating;
// Step 12 of the pump: loading detection, load acceleration, the FMV-skip press and the
// audio mode of the frame.
void host_load_accel_frame(uint64_t host_frame);
// The audio of one frame (step 12, outside re-simulation and selfcheck windows): names the
// frame in the audio event ring; the first FMV frame fades the waiting output out (MUTE) and
// the mute holds 8 frames after the last one, then fades back in (UNMUTE); acceleration with
// its mute setting drains and drops the output (MUTE on entering, UNMUTE with a fade-in on
// leaving). Runs the host audio pump unless an FMV mute holds it.
void host_frame_audio(uint32_t frame, bool fmv_frame, bool accel_mute);
// The second event word of the mute and unmute records: what muted the audio.
constexpr uint32_t k_audio_unmute_fmv = 0;
constexpr uint32_t k_audio_unmute_accel = 2;
// Step 15 of the pump (windowed runs): fast-forward and acceleration pacing with present
// thinning (FMV frames present one in 30). fast_forward_held says whether the hotkey, the binding or the toggle holds it.
// Returns true when this frame is not presented; *paced is set when this frame already
// waited on the pacer (the normal wait is skipped then).
bool host_accel_pace_frame(bool fast_forward_held, bool* paced, uint64_t* waited_ticks);
// 1 while fast-forward holds the pump this frame (the render passes ask).
int host_fast_forward_active();
// Back to the start state (new run, tests).
void host_fast_forward_reset();
