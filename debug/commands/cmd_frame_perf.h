// The frame_perf reply: the renderer's per-frame timing aggregates (perf_aggregate) with the
// figures derived from them.
#pragma once

#include <cstdint>

// One aggregate of timed frames as perf_aggregate fills it (144 bytes): the frame count, then
// averages and maxima in milliseconds and the per-frame averages of counts.
struct FramePerfAggregate {
    double frames;
    double total_avg, total_max, emu_cpu_avg, present_wall_avg;
    double scene_gpu_avg, scene_gpu_max, present_gpu_avg, present_gpu_max;
    double mirror_gpu_avg, mirror_gpu_max, cpu_flush_avg, cpu_wide_avg;
    double prims_avg, mirror_passes_avg, batches_avg, wide_sets_avg, fbo_creates_avg;
};
static_assert(sizeof(FramePerfAggregate) == 144, "perf_aggregate fills 144 bytes");

// Appends the success reply for all frames, the 16:9 and the 4:3 ones, the textured fraction,
// the widescreen ablation mode and the nine batch counters.
void dbg_reply_frame_perf(int id, const FramePerfAggregate& all, const FramePerfAggregate& wide,
                          const FramePerfAggregate& narrow, double tex_frac, int32_t ablate, const uint64_t batch[9]);
