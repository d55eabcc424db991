// Stand-in for the motion decoder until it is written: registers read 0, writes are dropped,
// DMA is never ready.
#include "devices/mdec.h"

uint32_t mdec_read_register(uint32_t) { return 0; }
void mdec_write_register(uint32_t, uint32_t) {}
bool mdec_dma_in_ready() { return false; }
bool mdec_dma_out_ready() { return false; }
uint32_t mdec_dma_in(const uint32_t*, uint32_t) { return 0; }
void mdec_write_word(uint32_t) {}
uint32_t mdec_read_data_word() { return 0; }
void mdec_add_dma_out_words(uint32_t, uint32_t) {}
