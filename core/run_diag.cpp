// Return mismatch table, return-address tripwire, exit origin and the host clock and sleeps.
// The emulation thread writes the table; the watchdog reads it without a lock, so the
// fields it reads are relaxed atomics.
#include "core/run_diag.h"

#include <atomic>

#include "core/cpu_context.h"
#include "core/frame_count.h"
#include "core/irq.h"
#include "diag/crash.h"
#include "platform/clock.h"

// ---- Module state ----

struct MismatchBucket {
    std::atomic<uint32_t> key_a, key_b, value_a, value_b;
    std::atomic<uint64_t> count;
    std::atomic<uint32_t> frame;  // host frame of the first hit
    std::atomic<uint8_t> used;
};
constexpr uint32_t k_mismatch_buckets = 1024;
constexpr uint32_t k_mismatch_probes = 16;
static MismatchBucket s_buckets[k_mismatch_buckets];
static std::atomic<uint32_t> s_unique_keys;
static ExecMismatchFirst s_first;
static ExecRaTripwire s_tripwire;

// ---- Return mismatches ----

void dispatch_mismatch_record(uint32_t key_a, uint32_t value_a, uint32_t key_b, uint32_t value_b)
{
    // Latches the first hit since the last reset, whatever its keys; the trailing 1 sets filled.
    if (!s_first.filled) {
        s_first = ExecMismatchFirst{key_a, key_b, value_a, value_b, uint32_t(host_frame_count),
                                    irq_in_handler() ? 1u : 0u, 1};
    }
    // The mask needs a power-of-two table size. Keys 1 and 1 give 433 ^ 567 = 902, so the probes
    // cover buckets 902 to 917; a home of 1020 wraps to bucket 0 after 1023.
    const uint32_t home = ((key_a * 433u) ^ (key_b * 567u)) & (k_mismatch_buckets - 1);
    for (uint32_t i = 0; i < k_mismatch_probes; i++) {
        MismatchBucket& b = s_buckets[(home + i) & (k_mismatch_buckets - 1)];
        if (b.used.load(std::memory_order_relaxed)) {
            // The values take no part in the match: a repeat with another stack pointer counts
            // here, and the bucket keeps its first values.
            if (b.key_a.load(std::memory_order_relaxed) == key_a && b.key_b.load(std::memory_order_relaxed) == key_b) {
                b.count.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            continue;
        }
        // An unused bucket ends the search: only the reset empties buckets, all of them together,
        // so this key cannot sit further along.
        b.key_a.store(key_a, std::memory_order_relaxed);
        b.key_b.store(key_b, std::memory_order_relaxed);
        b.value_a.store(value_a, std::memory_order_relaxed);
        b.value_b.store(value_b, std::memory_order_relaxed);
        b.count.store(1, std::memory_order_relaxed);
        b.frame.store(uint32_t(host_frame_count), std::memory_order_relaxed);
        // Set last, with release order: a scan that reads 1 with acquire order also sees the keys
        // and values stored above.
        b.used.store(1, std::memory_order_release);
        s_unique_keys.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // All 16 probes hit buckets of other keys. The hit is added to the home bucket's count, and
    // s_unique_keys stays as it is.
    s_buckets[home].count.fetch_add(1, std::memory_order_relaxed);
}

void exec_watchdog_scan(uint32_t* key_a, uint32_t* key_b, uint32_t* value_a, uint32_t* value_b,
                        uint64_t* top_count, uint32_t* unique_keys)
{
    const MismatchBucket* best = nullptr;
    uint64_t best_count = 0;
    for (const MismatchBucket& b : s_buckets) {
        if (!b.used.load(std::memory_order_acquire)) continue;
        uint64_t c = b.count.load(std::memory_order_relaxed);
        if (!best || c > best_count) {
            best = &b;
            best_count = c;
        }
    }
    if (key_a) *key_a = best ? best->key_a.load(std::memory_order_relaxed) : 0;
    if (key_b) *key_b = best ? best->key_b.load(std::memory_order_relaxed) : 0;
    if (value_a) *value_a = best ? best->value_a.load(std::memory_order_relaxed) : 0;
    if (value_b) *value_b = best ? best->value_b.load(std::memory_order_relaxed) : 0;
    if (top_count) *top_count = best_count;
    // Raised after used is set, so a scan during a record can see the bucket before its key is
    // counted.
    if (unique_keys) *unique_keys = s_unique_keys.load(std::memory_order_relaxed);
}

void exec_mismatch_first(ExecMismatchFirst* out) { *out = s_first; }

void exec_mismatch_reset()
{
    for (MismatchBucket& b : s_buckets) {
        // Keys and values stay behind; while used is 0 the scan skips them, and the next record
        // overwrites them.
        b.used.store(0, std::memory_order_relaxed);
        b.count.store(0, std::memory_order_relaxed);
    }
    s_unique_keys.store(0, std::memory_order_relaxed);
    s_first = ExecMismatchFirst{};
    // Arms the tripwire again, since latched goes back to 0.
    s_tripwire = ExecRaTripwire{};
}

// ---- Tripwire and exit origin ----

void exec_ra_tripwire_record(CpuContext* ctx, uint32_t a, uint32_t b, uint32_t c)
{
    if (s_tripwire.latched || !ctx || a == 1 || ctx->gpr[31] != 1) return;
    s_tripwire = ExecRaTripwire{1, a, b, c, uint32_t(host_frame_count), irq_in_handler() ? 1u : 0u, ctx->gpr[29]};
}

void exec_ra_tripwire(ExecRaTripwire* out) { *out = s_tripwire; }

void exec_set_exit_origin(const char* text) { crash_set_exit_origin(text); }

// ---- Host clock and sleeps ----

uint64_t host_now_ms() { return platform_time_ms(); }

void host_sleep_us(uint32_t us)
{
    if (us == 0) return;
    // Widened before the multiplication: 5,000,000 us is 5,000,000,000 ns, more than 32 bits hold.
    platform_sleep_ns(uint64_t(us) * 1000);
}

// The cap keeps the product within 32 bits: 1,000,000 ms gives 1,000,000,000 us, while 4,294,968
// ms uncapped would wrap to 704.
uint32_t host_sleep_ms_to_us(uint32_t ms) { return (ms < 1000000 ? ms : 1000000) * 1000; }

void host_sleep_ms(uint32_t ms)
{
    if (ms == 0) return;
    host_sleep_us(host_sleep_ms_to_us(ms));
}
