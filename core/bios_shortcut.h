// Native shortcuts of BIOS calls: the kernel-call tier performs the event-control-block
// functions of the B0 vector (DeliverEvent, OpenEvent, CloseEvent, TestEvent, EnableEvent,
// DisableEvent) on the guest's own tables, and boot skip returns from the BIOS shell entry
// at once. Every offered call is recorded in the HLE call ring. The vsync-wait shortcut
// replaces one game function that polls the vertical-blank counter.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuContext;

// Arms the tiers (each only when the active BIOS image record has the address it needs)
// and installs or removes the hook that the BIOS dispatch loop reads.
void hle_configure(bool kernel_calls, bool boot_skip);
// The hook the BIOS dispatch loop offers each vector call to (null when nothing is armed).
extern int (*g_hle_bios_call_hook)(CpuContext* ctx, uint32_t address);
// 1 when the call was performed (the loop continues at ra), 0 to run the translated BIOS.
int hle_bios_call_hook(CpuContext* ctx, uint32_t address);
bool hle_kernel_calls_enabled();
bool hle_boot_skip_enabled();
bool hle_boot_skip_pending();
const char* hle_mode_name();

// The HLE call ring (16384 records).
struct HleCallRecord {
    uint64_t sequence;
    uint64_t first_cycle;
    uint64_t last_cycle;
    uint32_t address;
    uint32_t function;
    uint32_t a0, a1, a2, a3;
    uint32_t ra;
    uint32_t result;
    uint32_t repeat;
    uint32_t tcb;
    uint8_t kind;           // 0 left to the translated BIOS, 1 performed, 2 boot skip
    uint8_t in_handler;
};
static_assert(sizeof(HleCallRecord) == 72, "HleCallRecord is 72 bytes");
uint64_t hle_trace_record(uint32_t address, uint32_t function, CpuContext* ctx, uint32_t result, uint8_t kind);
uint64_t hle_trace_count();
// The record with that sequence, or null when not yet written or already overwritten.
const HleCallRecord* hle_trace_entry(uint64_t sequence);

// The shared step of EnableEvent and DisableEvent: the entry's status becomes status when
// it is in use; false when the index is outside the table.
bool hle_set_event_status(CpuContext* ctx, uint32_t table_base, uint32_t index, uint32_t count, uint32_t status);

// ---- Vsync-wait shortcut ----
void vsync_query_configure(uint32_t func, uint32_t counter_address, uint32_t gpustat_ptr_address,
                           uint32_t timer1_ptr_address, uint32_t timer1_cache_address);
int vsync_query_hook(CpuContext* ctx, uint32_t pc);
bool vsync_query_set_enabled(bool on);
bool vsync_query_set_horizon(bool on);
bool vsync_query_set_extra_horizon(bool on);
bool vsync_query_set_horizon_any(bool on);
void vsync_query_add_horizon_site(uint32_t return_address);
void vsync_query_add_extra_site(uint32_t return_address);
// Writes the statistics as one JSON fragment; returns its length.
int vsync_query_stats_json(char* buffer, size_t size);
void horizon_stats(uint64_t* hits, uint64_t* cycles);

// Clears the configuration, the ring and the statistics (tests and a fresh run).
void hle_reset();
