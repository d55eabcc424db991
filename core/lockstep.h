// Lockstep verification of native code: one native run's bus accesses are recorded into
// an operation trace, then the same guest code is replayed in the interpreter on a copy
// of the starting registers, with reads served from the trace and writes compared with
// it. The first divergence becomes a finding.
#pragma once

#include <cstdint>

struct CpuContext;

enum LockstepEngineState : int {
    k_lockstep_idle = 0,
    k_lockstep_recording = 1,
    k_lockstep_replaying = 2,
};
// Engine state (LockstepEngineState); the bus tests it on every access.
extern int lockstep_engine_state;
// Raised while the debug server runs a command or interrupt delivery runs its safe-point
// services; the bus does not record while it is above 0.
extern int lockstep_host_access_depth;

struct LockstepOp {
    uint8_t kind;  // 0 read, 1 write
    uint8_t size;  // bytes
    uint32_t address;
    uint32_t value;
};
constexpr uint32_t k_lockstep_trace_capacity = 65536;

// ---- Trace engine (called by the bus) ----
// Recording: appends the read and returns value. Replaying: returns the recorded value of
// the matching read (0 on a divergence or an exhausted trace). Idle: returns value.
uint32_t lockstep_on_read(uint32_t address, uint32_t size, uint32_t value);
void lockstep_on_write(uint32_t address, uint32_t size, uint32_t value);
void shadow_note_io_write();
void lockstep_note_interrupt();
// A guest thread switch moved this host thread to another guest thread's fiber: an armed
// function check's run then holds another thread's accesses and cannot be compared (counted
// unhandled at its completion).
void lockstep_note_thread_switch();
// True while a replay is served from the trace (the bus then performs no device access).
bool lockstep_replaying();
bool lockstep_recording();

// ---- Overlay shadow check ----
bool shadow_record_begin();
bool shadow_record_end(uint32_t* ops, uint32_t* interrupt_seen);
// The operations of the current or last recording (at most k_lockstep_trace_capacity; a
// longer recording keeps its first operations); *count receives their number.
const LockstepOp* lockstep_trace_view(uint32_t* count);
bool shadow_replay_begin();
bool shadow_replay_end(uint32_t* replayed, uint32_t* kind, uint32_t* pc, uint32_t* address, uint32_t* expected,
                       uint32_t* actual);
void lockstep_reset();

// ---- Debug server ----
void lockstep_set_window(uint32_t first, uint32_t last);
void lockstep_set_count_only(bool on);
void lockstep_func_set_window(uint32_t first, uint32_t last);
void lockstep_func_set_count_only(bool on);
// One JSON object in buffer (bounded by size); returns its length.
int lockstep_report(char* buffer, int size);
int lockstep_func_report(char* buffer, int size);
void host_access_enter();
void host_access_leave();
uint32_t host_access_depth();

// ---- Function lockstep (dispatcher) ----
// Before a translated run of the pristine entry a: true when a check was armed.
bool lockstep_func_arm(CpuContext* ctx, uint32_t a);
// After the run (ran = the translated code ran).
void lockstep_func_complete(CpuContext* ctx, uint32_t a, bool ran);
void lockstep_func_compare(CpuContext* ctx, uint32_t frame, uint32_t entry);
// True while a function check is armed for entry and its recording has not started yet (the
// recording step, lockstep_block_hook, would start it now).
bool lockstep_func_armed_for(uint32_t entry);
// A long jump abandoned the translated run an armed check waits for, so its completion never
// comes: the check is dropped (counted unhandled) and the recording it started stops, so that
// the next pristine entry can be checked. No effect when nothing is armed. Called by the
// guest scheduler's landing.
void lockstep_func_abandon();

struct LockstepFuncCounters {
    uint64_t checked, skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
};
void lockstep_func_counters(LockstepFuncCounters* out);

// ---- Block lockstep (no caller in this configuration) ----
void lockstep_block_hook(uint32_t block_address, const CpuContext* ctx);

// Clears findings, counters, windows and the engine (tests and a fresh run).
void lockstep_reset_all();
