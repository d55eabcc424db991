// The load-acceleration rule and the ring of load transitions: plain records the frame pump
// (app/fast_forward.h) steps once per host frame while the CD-ROM loads, and the debug
// commands read. Emulation thread.
#pragma once

#include <cstdint>

struct LoadAccelSettings {
    bool enabled = false;
    int32_t speed = 0;           // a multiple >= 2, or below 2 for uncapped
    int32_t release_frames = 6;  // frames acceleration continues after loading ends
    bool mute_audio = false;     // drop the audio while accelerating
};
struct LoadAccelState {
    uint32_t loading_frames;       // consecutive loading frames, capped at k_load_frames_cap
    int32_t release;               // release countdown
    uint64_t accelerated_frames;   // frames that ran accelerated
};
constexpr uint32_t k_load_frames_cap = 0x100000;

// One frame of the load-acceleration rule: loading is the drive's loading signal, allowed is
// false in netplay and selfcheck windows, boot_skip a pending boot skip (forces acceleration
// for the frame even when disabled). Returns whether this frame is accelerated.
bool load_accel_step(LoadAccelState* s, const LoadAccelSettings& settings, bool loading, bool allowed, bool boot_skip);

// The ring of load transitions the debug tools read: a record is appended only when one of
// its three flags changed.
struct LoadTransition {
    uint32_t frame;          // host frame (low 32 bits)
    uint32_t ticks_ms;
    uint16_t loading_frames; // capped at 0xFFFF
    uint8_t read_active, loading, accelerating;
};
constexpr uint32_t k_load_ring_size = 512;
void load_transition_note(uint32_t frame, uint32_t ticks_ms, uint32_t loading_frames, bool read_active, bool loading,
                          bool accelerating);
// Records appended so far; a copy of the record of a sequence number (false once overwritten,
// not yet written, or without an output).
uint64_t load_transition_count();
bool load_transition_get(uint64_t seq, LoadTransition* out);
void load_transition_reset();
