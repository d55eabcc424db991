// Save states and the netplay front: what other subsystems ask of them.
#pragma once

// 1 while netplay rollback re-simulates frames; never in this configuration.
int netplay_is_resimulating();
// True while a netplay session runs; never in this configuration.
bool netplay_is_active();

#include <cstdint>

// Guest PC reported by the netplay front; 0 in this configuration.
uint32_t netplay_current_pc();

struct CpuContext;
// A PC at which the netplay session wants guest execution to resume: true with *pc set, or
// false without writing (always in this configuration).
bool netplay_pending_resume_pc(CpuContext* ctx, uint32_t* pc);

// Until the netplay front exists no session is ever active; tests may pretend one is.
void state_inert_set_netplay(bool active, uint32_t current_pc);

struct CpuContext;
// Safe-point services of the event check: a pending save-state save or load (a load may
// long-jump into the scheduler), the netplay and rewind points (empty in this
// configuration) and the selfcheck window's snapshot.
void savestate_service_requests(CpuContext* ctx, uint32_t pc);
void netplay_safe_point_hook(CpuContext* ctx, uint32_t pc);
void selfcheck_snapshot_at_edge(CpuContext* ctx, uint32_t pc);
void rewind_capture_point(CpuContext* ctx, uint32_t pc);
// Safe-point services run so far (the inert stand-in counts them for tests).
uint64_t state_inert_safe_point_calls();

// Writes the boot save state the first time when armed; called when the boot capture point
// fires. The inert stand-in only counts its calls.
void boot_state_capture_at_entry(CpuContext* ctx);
uint64_t state_inert_boot_captures();
// The selfcheck state is not off (disables idle skip, selects same-thread restore mode 3).
bool selfcheck_armed();

// Writes a sampled pad record into controller slot port (0 or 1; others are ignored).
struct PadRecord;
void netplay_apply_pad(int port, const PadRecord* record);
