// Render passes as the bus and start-up see them: the device-read permission, the sandboxed
// writer and the reset of the pass state.
#pragma once

#include <cstdint>

// What the sandboxed writer may touch.
struct RenderPassStoreTarget {
    uint8_t* ram;
    uint32_t ram_size;
    uint8_t* scratchpad;
    uint32_t scratchpad_size;  // 1024
    int drop;                  // nonzero: the store was already handled (cache isolated)
    void (*io_write)(uint32_t addr, uint32_t value, uint32_t width);
};

// True when the pass may read the device register at a physical I/O address.
bool render_pass_device_read(uint32_t addr, uint32_t width);
// -1 when handled or dropped, else the device class of a refused write (0 SPU, 1 CD-ROM,
// 2 timers, 3 DMA, 4 GPU, 5 other).
int render_pass_sandbox_store(const RenderPassStoreTarget* target, uint32_t addr, uint32_t value,
                              uint32_t width);

// Clears the render-pass statistics, the stereo capture state and the shown flip.
void render_pass_reset();
// Resets asked for so far (present_inert.cpp, until render passes are written; tests).
uint32_t render_pass_inert_resets();

// Empties the GTE projection records of every recorder and clears the projection hook (after a
// state load and when plug-ins start). No recorder exists until render passes are written.
void gte_projection_records_clear();
