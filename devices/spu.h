// The sound processor as the bus and DMA see it.
#pragma once

#include <cstdint>

// addr 0x1F801C00..0x1F801FFF; 16-bit register value.
uint16_t spu_read_register(uint32_t addr);
void spu_write_register(uint32_t addr, uint32_t value);
// SPUCNT; bit 6 gates the sample tick.
uint16_t spu_control_register();
void spu_dma_write_word(uint32_t word);
uint32_t spu_dma_read_word();
