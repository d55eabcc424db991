// Run diagnostics of the execution spine: the table of guest returns that did not come back
// to the host frame that expected them (read by the watchdog), the return-address tripwire,
// the exit origin, and the host millisecond clock and sleeps of the frame pacer.
#pragma once

#include <cstdint>

struct CpuContext;

// Counts one return mismatch: key A / value A what the host frame expected (return PC,
// stack pointer), key B / value B what the guest state holds.
void dispatch_mismatch_record(uint32_t key_a, uint32_t value_a, uint32_t key_b, uint32_t value_b);
// The bucket with the highest count (the first on ties; zeros when none) and the number of
// distinct keys. Any pointer may be null. Any thread (the watchdog).
void exec_watchdog_scan(uint32_t* key_a, uint32_t* key_b, uint32_t* value_a, uint32_t* value_b,
                        uint64_t* top_count, uint32_t* unique_keys);
struct ExecMismatchFirst {
    uint32_t key_a, key_b, value_a, value_b;
    uint32_t frame;
    uint32_t in_handler;
    uint32_t filled;
};
void exec_mismatch_first(ExecMismatchFirst* out);
// Clears the table and the first-hit record (tests and a fresh run).
void exec_mismatch_reset();

// One-shot record of the first call with a != 1 while r31 = 1.
void exec_ra_tripwire_record(CpuContext* ctx, uint32_t a, uint32_t b, uint32_t c);
struct ExecRaTripwire {
    uint32_t latched;
    uint32_t site, pc, prev_ra;
    uint32_t frame;
    uint32_t in_handler;
    uint32_t sp;
};
void exec_ra_tripwire(ExecRaTripwire* out);

// Records the exit origin (null is ignored); the last-run report prints it.
void exec_set_exit_origin(const char* text);

// Milliseconds on the monotonic clock. Any thread.
uint64_t host_now_ms();
// Sleeps us microseconds (0 returns at once). Any thread.
void host_sleep_us(uint32_t us);
// Sleeps ms milliseconds, at most 1,000,000 (0 returns at once).
void host_sleep_ms(uint32_t ms);
// The microseconds host_sleep_ms waits for ms.
uint32_t host_sleep_ms_to_us(uint32_t ms);
