// The serial port (controllers and memory cards) as the bus and the scheduler see it.
#pragma once

#include <cstdint>

// addr 0x1F801040..0x1F80105F.
uint32_t sio_read_register(uint32_t addr);
void sio_write_register(uint32_t addr, uint32_t value);
// Advances the transfer and acknowledge timers; raises IRQ 7 when due.
void sio_run_cycles(uint32_t cycles);
void sio_on_cycles(uint32_t n);
// Cycles until the next due event; 0xFFFFFFFF when none.
uint32_t sio_cycles_to_next_event(uint32_t line_mask);
uint32_t sio_trace_count();
bool sio_card_active();
void sio_trace_imask_change(uint32_t old_mask, uint32_t new_mask);
