// Runtime probes on the dispatch paths: the boot capture point, the function-entry probe
// of the BIOS dispatch loop, segment-alias misses, the function trace and the per-site
// draw-distance register clamps that the interpreter applies.
#pragma once

#include <cstdint>

struct CpuContext;

// ---- Boot capture point ----
// Boot PC = pc & 0x1FFFFFFF (0 = none), not reached.
void probe_set_boot_pc(uint32_t pc);
bool probe_boot_reached();
// A boot point is set and not reached yet: every dispatch entry is offered to it.
bool probe_boot_armed();
// Sets the reached flag (state load); returns the previous value.
bool probe_set_boot_reached(bool reached);
// Fires the boot point when pc reaches it (see probe.cpp); nothing once reached.
void probe_check_boot_pc(CpuContext* ctx, uint32_t pc);
// Fires without the PC test.
void probe_capture_boot_state(CpuContext* ctx);

// ---- Function entry ----
// Called at every dispatch of the BIOS dispatch loop.
void probe_function_entry(CpuContext* ctx, uint32_t pc);
struct ProbeEntryRecord {
    uint64_t cycle;
    uint32_t pc, ra, sp;
};
// Entries written so far and one of the newest 128 (false when overwritten or unwritten).
uint64_t probe_entry_count();
bool probe_entry_get(uint64_t sequence, ProbeEntryRecord* out);
struct ProbeStackChange {
    uint64_t sequence, cycle;
    uint32_t previous_sp, new_sp, pc, ra, tcb, frame;
};
uint64_t probe_stack_change_count();
bool probe_stack_change_get(uint64_t sequence, ProbeStackChange* out);

// ---- Function trace ----
// 0xFFFFFFFF: trace every entry; 0: clear the list and that flag; else add (at most 32).
void probe_fntrace_add(uint32_t address);
void probe_fntrace_clear();
uint32_t probe_fntrace_count();
uint32_t probe_fntrace_entry(uint32_t index);
void probe_fntrace_reset_seq();
// Reads a list from an environment variable (see probe.cpp for the syntax).
void probe_fntrace_parse_env(const char* variable);
struct FnTraceRecord {
    uint32_t frame, pc, ra, a0, a1, a2, a3, s3, sp;
};
uint64_t probe_fntrace_seq();
bool probe_fntrace_record(uint64_t sequence, FnTraceRecord* out);
bool probe_fntrace_all();
uint64_t probe_frame_index();
uint64_t probe_cycle_now();

// ---- Segment misses ----
using ProbeCodePredicate = bool (*)(uint32_t address);
// 0 when pred accepts address itself; else the first accepted alias (physical form for
// addresses above 0x1FFFFFFF, KSEG0, KSEG1), recorded; 0 when none.
uint32_t probe_alias_resolve(uint32_t address, ProbeCodePredicate pred, uint32_t v0, uint32_t v1, uint32_t v2);
uint32_t probe_alias_find(uint32_t address, ProbeCodePredicate pred);
void probe_segment_miss(uint32_t address, uint32_t resolved, uint32_t v0, uint32_t v1, uint32_t v2, uint32_t owner);
void probe_segment_miss_note(uint32_t address, uint32_t resolved, uint32_t v0, uint32_t v1, uint32_t v2);
struct SegmentMissRecord {
    uint64_t sequence;
    uint32_t address, resolved, v0, v1, v2, owner;
};
uint64_t probe_segment_miss_total();
uint32_t probe_segment_miss_unique();
bool probe_segment_miss_entry(uint64_t sequence, SegmentMissRecord* out);
const char* probe_owner_name(uint32_t owner);
// Fills up to n entries of the unique table, largest counts first (ties: lower address).
uint32_t probe_top_segment_misses(uint32_t* addresses, uint32_t* resolved, uint64_t* counts, uint32_t n);
// The same with each entry's owner: 1 for code in the BIOS ROM or the kernel area, 0 for the
// game's (the unique table keeps no owner). n <= 0 fills nothing; returns the entries filled.
int probe_top_segment_misses_owned(uint32_t* addresses, uint32_t* resolved, uint64_t* counts, uint8_t* owners, int n);
void probe_segment_miss_reset();

// ---- Draw-distance clamp ----
struct DrawClampSite {
    uint32_t address;   // physical
    uint32_t expected;  // instruction word that must be at the address
    uint32_t reg;       // register clamped
    int32_t maximum;    // signed upper bound
};
constexpr int k_drawdist_capacity = 256;
// Replaces the site list (first 256 kept, sorted by physical address); returns the count.
uint32_t draw_clamp_load_sites(const DrawClampSite* records, int count);
void drawdist_set_clamp_enabled(bool on);
bool drawdist_clamp_enabled();
uint32_t drawdist_clamp_count();
const DrawClampSite* drawdist_clamp_lookup(uint32_t pc, uint32_t insn);
// True while sites are configured and armed; the interpreter tests it per instruction.
extern bool g_drawdist_clamp_active;
// The interpreter's clamp step at one instruction.
void drawdist_clamp_apply(CpuContext* ctx, uint32_t pc, uint32_t insn);

// Clears every probe state (tests and a fresh run).
void probe_reset();
