// What frame generation's switch module publishes for its statistics text (present/ and its
// tests only): the gauges of the render thread's pacing instances and the texts, as atomics.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "present/framegen.h"

constexpr size_t k_framegen_text_bytes = 96;

// A short text written by one thread and read by another: the sequence counter is odd while a
// write is in progress.
struct FramegenText {
    std::atomic<uint32_t> seq{0};
    std::atomic<char> chars[k_framegen_text_bytes] = {};
};
void framegen_text_store(FramegenText* t, const char* text);
int framegen_text_load(const FramegenText* t, char* out, int size);

struct FramegenPublished {
    // breaker
    std::atomic<double> breaker_until{-1e30};
    std::atomic<uint32_t> trips{0};
    FramegenText last_trip;
    // estimator
    std::atomic<double> gen_average_s{0.0};
    std::atomic<uint32_t> gen_samples{0}, gen_cold{0}, gen_probes{0};
    // ceiling
    std::atomic<int32_t> ceiling{15};
    // generated-time total under its sequence counter
    std::atomic<uint32_t> gen_seq{0};
    std::atomic<uint64_t> gen_count{0}, gen_total_ns{0};
    // the present path's swap
    std::atomic<uint64_t> swaps{0};
    std::atomic<double> swap_seconds{0.0};
    // texts by FramegenTextId
    FramegenText texts[k_framegen_text_count];
    // the latest solve
    struct Solve {
        std::atomic<uint32_t> prims{0}, views{0}, pairs{0}, inliers{0};
        std::atomic<uint32_t> place_camera{0}, place_object{0}, place_neighbour{0}, place_unchanged{0};
        std::atomic<uint32_t> clamped{0}, guessed{0};
        std::atomic<int32_t> verdict_ok{0};
        std::atomic<double> cam_angle_deg{0.0}, cam_shift{0.0};
    } solve;
};

FramegenPublished& framegen_published();
void framegen_published_reset(FramegenPublished* p);
uint64_t framegen_hold_until_ns();
