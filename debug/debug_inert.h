// Entry points of diagnostics parts that are not built yet (watchdog freeze dumps, the
// boundary-crossing probe); their bodies are inert for now.
#pragma once

// Writes the fatal freeze dump once per process (the first call wins). Signal-safe.
void freeze_dump_on_fatal(const char* reason);
// Number of calls so far (for tests).
int freeze_dump_on_fatal_calls();
// Writes the probe's JSON object into buf; returns its length, 0 when empty.
int xprobe_json(char* buf, int size);
