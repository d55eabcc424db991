// The CD-ROM controller as the rest of the machine sees it: its four registers, its step of
// the catch-up scheduler and the sector words DMA channel 3 takes.
#pragma once

#include <cstdint>

// Advances the controller by n cycles.
void cdrom_tick(uint32_t n);
// Cycles until the next due event; 0xFFFFFFFF when none.
uint32_t cdrom_cycles_to_next_event(uint32_t line_mask);
// A data load is in progress.
bool cdrom_load_active();
void cdrom_apply_read_speed_divisor();
// addr 0x1F801800..0x1F801803.
uint8_t cdrom_read_register(uint32_t addr);
void cdrom_write_register(uint32_t addr, uint8_t value);
uint32_t cdrom_dma_block_words();
uint32_t cdrom_dma_words_available();
uint32_t cdrom_dma_read_word();
int32_t cdrom_current_lba();
