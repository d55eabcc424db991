// Entry points of diagnostics parts that are not built yet (watchdog freeze dumps, the
// boundary-crossing probe); their bodies are inert for now.
#pragma once

// Writes the fatal freeze dump once per process (the first call wins). Signal-safe.
void freeze_dump_on_fatal(const char* reason);
// Number of calls so far (for tests).
int freeze_dump_on_fatal_calls();
// Writes the probe's JSON object into buf; returns its length, 0 when empty.
int xprobe_json(char* buf, int size);
// Records the calling thread as the emulation thread and starts the watchdog thread once (the
// name is kept, at most 31 characters); later calls do nothing. Inert: only the name is kept.
void watchdog_start(const char* name);
// The name the first watchdog_start call gave; empty before (for tests).
const char* watchdog_thread_name();
