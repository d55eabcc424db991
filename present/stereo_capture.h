// Stereo pair capture, host side: two render passes of one guest render function at the same
// machine state, one per eye, whose images the drawing side stages and publishes together.
#pragma once

#include <cstdint>

#include "present/render_pass.h"

// The caller's render function; it receives the eye index (0 left, 1 right).
using StereoEyeFn = long (*)(CpuContext* ctx, void* user, uint32_t eye);

struct StereoCaptureStats {
    uint64_t attempts, pairs, refused, failed, shed;
    uint64_t last_pair_id, last_guest_cycle;
    uint64_t eye_cycles[2];
    uint64_t eye_hashes[2];
    int32_t eye_view[2][3];
    double last_pair_ms, avg_pair_ms;
    int32_t last_eye;
    uint32_t pad;
    const char* last_failure;
    uint64_t last_failed_attempt;
    uint64_t retained_pair_id;
    int32_t last_failed_eye;
    uint32_t pad2;
    const char* last_failed_reason;
};
static_assert(sizeof(StereoCaptureStats) == 176, "StereoCaptureStats is 176 bytes");

// 1 when a pair was captured and published. args->alpha_q16 carries the frame budget (1..8
// guest frames within which a pair should complete).
int stereo_capture_pair(CpuContext* ctx, const RenderPassArgs* args, StereoEyeFn fn, void* user);
// 6 while a capture runs, else the availability of kind 1.
int stereo_capture_availability();
void stereo_capture_stats_copy(StereoCaptureStats* out);
// Sets the failure reason of the capture in progress unless one is set (render passes).
void stereo_note_failure(const char* reason);
// Clears the statistics, the in-progress flag and the shed run (start-up).
void stereo_capture_reset();
