// The phase sampler thread and its tables (see dbg_sampler.h).
#include "debug/server/dbg_sampler.h"

#include <initializer_list>

#include "diag/diag_probes.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

constexpr uint64_t k_sample_period_ns = 1000000;  // 1 ms

std::atomic<bool> g_sampler_started{false};

// A separate load and store instead of an atomic add: enough while one thread does the counting,
// but two threads bumping the same cell could lose a count.
void bump(std::atomic<uint32_t>& cell) { cell.store(cell.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
void bump(std::atomic<uint64_t>& cell) { cell.store(cell.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

void clear_bucket(DbgPhaseBucket& b, uint64_t stamp)
{
    b.stamp.store(stamp, std::memory_order_relaxed);
    for (std::atomic<uint32_t>* c : {&b.samples, &b.interp, &b.native, &b.statics, &b.gpu, &b.exc})
        c->store(0, std::memory_order_relaxed);
}

void sampler_thread(void*)
{
    platform_thread_set_name("psx-dbg-phase");
    for (;;) {
        // The sleep comes on top of the time a sample takes, so a second may hold fewer than 1000
        // samples; shares are relative to the bucket's own samples count.
        platform_sleep_ns(k_sample_period_ns);
        dbg_phase_sample(platform_time_ms());
    }
}

} // namespace

DbgPhaseSampler dbg_phase{};

void dbg_hot_insert(DbgHotTable* table, uint32_t a)
{
    if (a == 0) return;
    // Dropping the two low bits makes neighbouring instruction words differ by 1 before the
    // multiply, which spreads them: 0x80010000 starts at slot 0, 0x80010004 at slot 2481.
    const uint32_t h = (a >> 2) * 2481u;
    for (uint32_t k = 0; k < uint32_t(k_hot_probes); ++k) {
        const uint32_t slot = (h + k) % uint32_t(k_hot_slots);
        const uint32_t held = table->addrs[slot].load(std::memory_order_relaxed);
        if (held == a) {
            bump(table->counts[slot]);
            return;
        }
        // Slots are freed only by a full reset, so a free slot proves that a is not stored further
        // along the probe path.
        if (held == 0) {
            table->counts[slot].store(1, std::memory_order_relaxed);
            table->addrs[slot].store(a, std::memory_order_relaxed);
            return;
        }
    }
    // All probed slots belong to other addresses. Nothing is evicted, so early addresses keep
    // their slots until dbg_phase_reset.
    bump(table->drops);
}

void dbg_phase_sample(uint64_t now_ms)
{
    const uint64_t s = now_ms / 1000;
    DbgPhaseBucket& b = dbg_phase.buckets[s % k_phase_buckets];
    // A bucket comes round again after 64 seconds: at 65000 ms, s is 65 and bucket 1 may still
    // hold second 1, so it is cleared before counting.
    if (b.stamp.load(std::memory_order_relaxed) != s) clear_bucket(b, s);
    bump(b.samples);
    bump(dbg_phase.samples_total);
    switch (diag_probes.cpu_exec_phase()) {
    case 1:
        bump(b.interp);
        bump(dbg_phase.interp_total);
        break;
    case 2:
        bump(b.native);
        bump(dbg_phase.native_total);
        dbg_hot_insert(&dbg_phase.native, diag_probes.overlay_inprogress_pc());
        break;
    case 3:
        bump(b.statics);
        bump(dbg_phase.static_total);
        dbg_hot_insert(&dbg_phase.statics, dbg_phase.static_func.load(std::memory_order_relaxed));
        break;
    // This phase has no running total, and unlisted phases raise just the sample counts.
    case 4:
        bump(b.gpu);
        break;
    default:
        break;
    }
    // Counted on top of the phase, so exc overlaps the other columns.
    if (diag_probes.irq_in_handler()) bump(b.exc);
}

void dbg_phase_reset()
{
    for (DbgPhaseBucket& b : dbg_phase.buckets) clear_bucket(b, 0);
    for (std::atomic<uint64_t>* c :
         {&dbg_phase.samples_total, &dbg_phase.interp_total, &dbg_phase.native_total, &dbg_phase.static_total})
        c->store(0, std::memory_order_relaxed);
    for (DbgHotTable* t : {&dbg_phase.native, &dbg_phase.statics}) {
        for (int i = 0; i < k_hot_slots; ++i) {
            t->addrs[i].store(0, std::memory_order_relaxed);
            t->counts[i].store(0, std::memory_order_relaxed);
        }
        t->drops.store(0, std::memory_order_relaxed);
    }
}

void dbg_phase_set_static_func(uint32_t func) { dbg_phase.static_func.store(func, std::memory_order_relaxed); }

void dbg_phase_sampler_start()
{
    // The exchange lets one caller through even when several arrive together.
    if (g_sampler_started.exchange(true)) return;
    // Never joined: the sampler runs until the process ends (its handle is kept for that long).
    static PlatformThread* sampler = nullptr;
    sampler = platform_thread_start(sampler_thread, nullptr);
    // Clearing the flag after a failed start lets a later call try again.
    if (!sampler) g_sampler_started.store(false);
}
