// The motion decoder as the bus and DMA see it.
#pragma once

#include <cstdint>

// addr 0x1F801820 (data / command) or 0x1F801824 (status / control).
uint32_t mdec_read_register(uint32_t addr);
void mdec_write_register(uint32_t addr, uint32_t value);
bool mdec_dma_in_ready();
bool mdec_dma_out_ready();
// Returns how many words the decoder took.
uint32_t mdec_dma_in(const uint32_t* words, uint32_t count);
void mdec_write_word(uint32_t word);
uint32_t mdec_read_data_word();
void mdec_add_dma_out_words(uint32_t addr, uint32_t count);
