// What the guest machine core calls of the floors that present and dress the picture: the
// render pass's sandbox (present/), which decides what a guest run inside a pass may read of
// the devices and where its stores go, and the text translation hook (assets/) at dispatched
// function entries. Bring-up fills the table (app/floor_tables_core.cpp); every slot is called
// on the emulation thread and is never null once it has run.
#pragma once

#include <cstdint>

#include "core/floor_table.h"

struct CpuContext;

// What the sandboxed writer of a render pass may touch (the bus's host window hands it over).
struct RenderPassStoreTarget {
    uint8_t* ram;
    uint32_t ram_size;
    uint8_t* scratchpad;
    uint32_t scratchpad_size;  // 1024
    int drop;                  // nonzero: the store was already handled (cache isolated)
    void (*io_write)(uint32_t addr, uint32_t value, uint32_t width);
};

struct CoreHostLinks {
    // The I/O window, while a render pass runs: whether the pass may read the device register
    // (false: the read answers 0 and touches nothing).
    bool (*render_pass_device_read)(uint32_t addr, uint32_t width);
    // The bus's host window, while a render pass runs: the sandbox's store; -1 when the store
    // was completed, else the device class of a dropped store (present/render_pass.h).
    int (*render_pass_sandbox_store)(const RenderPassStoreTarget* target, uint32_t addr, uint32_t value,
                                     uint32_t width);
    // The dispatcher and the boot probe: text translation at a dispatched function entry.
    void (*translation_hook)(CpuContext* ctx, uint32_t pc);
    // Whether the translation hook has anything to do (translation or capture is on).
    bool (*translation_hook_wanted)();
};

// The live table (filled at bring-up).
extern CoreHostLinks core_host_links KORV_FLOOR_TABLE;
