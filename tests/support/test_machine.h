// The state every test that runs guest code on the real bus starts from, set up in one place:
// the bus with a given ROM image, the timing devices, and the interpreter, dispatcher, probe
// and lockstep state of a machine that has not run yet.
#pragma once

#include <cstdint>

#include "core/cpu_context.h"
#include "core/timing.h"

// The bus as after power-on: no BIOS backend, no boot point reached, no status-register cell,
// environment switches read again, 2 MiB of RAM (8 MiB with eight_mb) cleared, the ROM image
// loaded from rom_path (a missing or wrongly sized file ends the process, as bus_init does),
// empty expansion windows and cache control 0.
void test_bus_reset(const char* rom_path, bool eight_mb = false);

// test_bus_reset, then the rest of the machine: `devices` as the timing device table (null:
// none), guest time at zero, the instruction cache off, no pending load, interpreter abort,
// site rules and executed marks cleared, dispatcher, probes and lockstep reset. When ctx is
// not null it is cleared and gets the bus's six access callbacks and no pending loads.
void test_machine_reset(CpuContext* ctx, const char* rom_path, const TimingDeviceTable* devices);

// Every device at power-on after test_machine_reset: the software renderer, the GPU, DMA,
// the motion decoder, the root counters, the interrupt controller, the serial port, the SPU
// and the CD-ROM drive without a disc.
void test_machine_devices_on();

// Leaves no machine state behind for the next test: no device table, guest time at zero, the
// instruction cache on again, lockstep and dispatcher reset.
void test_machine_release();
