// The debug server's per-frame recorders: a 36000-frame history of the guest CPU,
// interrupt, display and serial-port state, a 64-frame ring of displayed VRAM, and a
// 32768-record ring of frame fingerprints, all written by dbg_frame_tick. The frame-history,
// display-ring and fingerprint commands read them; a reader checks a slot's stored frame
// against the frame it wants. Emulation thread only.
#pragma once

#include <cstdint>

#include "gpu/gpu.h"

constexpr uint32_t k_frame_history_slots = 36000;
constexpr int k_frame_snapshots = 4;
constexpr int k_frame_snapshot_bytes = 128;

struct DbgFrameRecord {
    uint32_t frame;
    int32_t verify_pass;  // -1: no verification
    int32_t diff_count;
    uint32_t gpr[32];
    uint32_t hi, lo;
    uint32_t sr, cause, epc;
    uint32_t i_stat, i_mask;
    uint16_t disp_x, disp_y, disp_w, disp_h;  // low halves of the DisplayArea
    uint8_t disp_off;                         // display disabled
    uint16_t pad;                             // controller slot 0's button word
    uint16_t sio_stat, sio_ctrl;
    uint32_t dispatch_count;
    uint64_t total_dispatches;  // the frame counter when written
    uint8_t reserved[32];
    char last_func[32];
    uint32_t snapshot_addr[k_frame_snapshots];
    uint8_t snapshot[k_frame_snapshots][k_frame_snapshot_bytes];
};

struct DbgFrameHistory {
    DbgFrameRecord* records;  // k_frame_history_slots, null until the server starts
    uint64_t write_count;     // the frame counter after the last tick
};
extern DbgFrameHistory dbg_frame_history;

// RAM windows copied into each history record (set_snapshot, get_snapshots).
struct DbgSnapshotSlots {
    uint32_t addr[k_frame_snapshots];
    uint32_t enabled[k_frame_snapshots];
};
extern DbgSnapshotSlots dbg_snapshots;

constexpr int k_display_ring_slots = 64;
constexpr uint32_t k_display_snapshot_bytes = 1u << 20;  // 1024 x 512 x 16 bits
struct DisplayRingEntry {
    uint32_t frame;
    uint8_t valid;
    DisplayArea area;
    uint16_t* vram;  // slot i: i MiB into one 64 MiB block taken at the first use
};
extern DisplayRingEntry dbg_display_ring[k_display_ring_slots];
// PSX_DISPLAY_RING: on unless its text begins with '0'; read once.
bool dbg_display_ring_enabled();
// True once the 64 MiB block exists.
bool dbg_display_ring_started();

struct DbgFingerprintState {
    uint64_t wr, pc, wc, ws, mmio, mc, sp, sc, qc;
};
constexpr uint32_t k_fingerprint_slots = 32768;
constexpr uint64_t k_fingerprint_basis = 0x14650FB0739D0383ull;
struct DbgFingerprintRecord {
    uint32_t frame;
    DbgFingerprintState fp;
    uint64_t cycle;
};
struct DbgFingerprints {
    DbgFingerprintRecord* records;  // k_fingerprint_slots, taken at the first tick
    uint32_t index;                 // next slot, wraps at k_fingerprint_slots
    uint64_t total;
    DbgFingerprintState state;
    uint8_t reset_requested;  // frame_fingerprint asked for a reset on load
};
extern DbgFingerprints dbg_fingerprints;

// The start routine's part: allocates the history ring (write count 0) unless it exists and
// empties the snapshot slots.
void dbg_frames_allocate();
// Records one frame (history, display ring, fingerprint) and advances the frame counter;
// returns the new fingerprint write index. Nothing happens without the history ring or the
// CPU context; under the FMV-quiet switch only the counter advances.
uint32_t dbg_frame_tick();
// When a reset was requested: clears the request, puts the starting values back and empties
// the fingerprint ring.
void dbg_frame_fingerprint_reset();
