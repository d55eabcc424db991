// What the freeze-dump writer shares with the watchdog thread's module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag/watchdog.h"

// The label ("psx-runtime" unless watchdog_start named another).
const char* watchdog_label();
// Forms "<output dir>/<name>" (just name without a folder); false when it does not fit.
bool watchdog_output_path(char* out, size_t size, const char* name);
// Copies the retained samples, oldest first; returns their count (at most 64).
int watchdog_ring_copy(HeartbeatSample* out);
// Handle of the emulation thread recorded by watchdog_start (0 before).
uint64_t watchdog_main_thread();
void watchdog_set_wedge_kind(uint32_t kind);
// Reads the machine through the live sources table; all zeros while no reader is installed.
void watchdog_read_machine(WatchdogReadings* out);
// One sample as a line of the heartbeat's "ring" (and the dump's "heartbeat_ring"), with a
// comma after it unless last. Returns the length, or -1 when it does not fit.
int watchdog_sample_line(char* buf, size_t size, const HeartbeatSample& s, bool last);
