// What the GPU core calls of the floors above it. Bring-up fills the table
// (app/floor_tables_gpu.cpp); the GPU reaches the floors below it (the core's frame count and
// interrupt hints, the serial port, precision geometry) by direct calls.
#pragma once

struct CpuContext;

struct GpuLinks {
    // The guest CPU's registers, read by the VRAM upload and read-back records of the GPU
    // diagnostics (gpu_diag.cpp) to stamp the guest's stack and argument registers. Emulation
    // thread. Null slot (or a null answer): the records carry no registers.
    const CpuContext* (*guest_context)();
};

// The live table (zero until bring-up fills it).
extern GpuLinks gpu_links;
