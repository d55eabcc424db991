// The trace engine that records bus operations of a native run and replays them in the
// interpreter. The bus feeds it and asks for recorded values while it replays.
#pragma once

#include <cstdint>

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

// Recording: appends a read and returns value. Replaying: returns the recorded value.
uint32_t lockstep_on_read(uint32_t address, uint32_t size, uint32_t value);
// Recording: appends a write. Replaying: compares it with the trace.
void lockstep_on_write(uint32_t address, uint32_t size, uint32_t value);
// During a shadow recording: notes that a write went to an I/O register.
void shadow_note_io_write();
