// The I/O register window (physical 0x1F801000..0x1F803FFF): memory control, RAM_SIZE, the
// interrupt status and mask, and the dispatch of every other register to its device. Every
// access first brings the devices up to the current cycle.
#pragma once

#include <cstdint>

uint32_t bus_io_read32(uint32_t addr);
uint32_t bus_io_read16(uint32_t addr);
uint32_t bus_io_read8(uint32_t addr);
void bus_io_write32(uint32_t addr, uint32_t value);
void bus_io_write16(uint32_t addr, uint32_t value);
void bus_io_write8(uint32_t addr, uint32_t value);
// Width 2 and 4 go to their dispatch, any other width to the 8-bit one.
void bus_io_write_sized(uint32_t addr, uint32_t value, uint32_t width);

// Merges value under mask into I_MASK (bits 0..10) and records the change in the trace.
void bus_imask_write(uint32_t value, uint32_t mask, uint32_t width);

constexpr uint32_t k_imask_trace_entries = 4096;
struct ImaskTraceEntry {
    uint32_t old_mask;
    uint32_t new_mask;
    uint32_t function;  // cpu_current_function
    uint32_t store_pc;  // cpu_store_pc
    uint8_t width;      // 32, 16 or 8
    uint8_t irq7_set;
    uint8_t irq7_cleared;
    uint8_t in_handler;
};
// The trace ring; *pos_out = next position, *total_out = entries written so far.
const ImaskTraceEntry* bus_imask_trace(uint32_t* pos_out, uint32_t* total_out);
uint32_t bus_imask_irq7_enable_count();
uint32_t bus_imask_irq7_disable_count();

uint64_t bus_vblank_ack_count();
// The VBLANK acknowledgements made outside an interrupt handler: a guest waiting for VBLANK by
// polling I_STAT sees and clears one each frame. Any thread (relaxed read).
uint64_t bus_vblank_polled_ack_count();
// Device register reads (the I/O window, 0x1F801000..0x1F802FFF) made outside an interrupt
// handler: a guest that polls a device while it waits. Any thread (relaxed read).
uint64_t bus_device_poll_count();
// Zeroes memory control, RAM_SIZE, I_STAT and I_MASK (bus_init).
void bus_io_reset_registers();
