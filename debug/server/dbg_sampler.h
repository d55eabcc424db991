// The phase sampler: a host thread that looks at the emulation thread once a millisecond and
// counts what it is doing (interpreting, native overlay code, translated code, GPU commands,
// something else; inside a guest exception handler or not) into one-second buckets, and the
// running native or translated function into hot-address tables. phase_profile and
// phase_hot read them. Written by the sampler thread only; readers on other threads may see
// a bucket mid-update, which shifts one sample.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int k_phase_buckets = 64;     // one per second, indexed by the second modulo 64
constexpr int k_hot_slots = 4096;
constexpr int k_hot_probes = 16;

struct DbgPhaseBucket {
    std::atomic<uint64_t> stamp;  // the second (ms since boot / 1000) the bucket counts
    std::atomic<uint32_t> samples, interp, native, statics, gpu, exc;
};

struct DbgHotTable {
    std::atomic<uint32_t> addrs[k_hot_slots];  // guest addresses, 0 = free
    std::atomic<uint64_t> counts[k_hot_slots];
    std::atomic<uint64_t> drops;  // samples that found no slot
};

struct DbgPhaseSampler {
    DbgPhaseBucket buckets[k_phase_buckets];
    std::atomic<uint64_t> samples_total, interp_total, native_total, static_total;
    DbgHotTable native, statics;
    std::atomic<uint32_t> static_func;  // current translated function (no writer yet)
};
extern DbgPhaseSampler dbg_phase;

// Takes one sample at now_ms (milliseconds since boot): the sampler loop's step.
void dbg_phase_sample(uint64_t now_ms);
// Counts one sample of address a in a hot table: 16 probes from (a >> 2) * 2481, a matching
// slot counted, a free one taken; none: drops. Address 0 is ignored.
void dbg_hot_insert(DbgHotTable* table, uint32_t a);
void dbg_phase_set_static_func(uint32_t func);
// Zeroes the buckets, totals and tables.
void dbg_phase_reset();
// Starts the sampler thread once; it runs until the process ends.
void dbg_phase_sampler_start();
