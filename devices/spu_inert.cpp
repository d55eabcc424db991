// Stand-in for the sound processor until it is written: registers read 0, writes are dropped.
#include "devices/spu.h"

uint16_t spu_read_register(uint32_t) { return 0; }
void spu_write_register(uint32_t, uint32_t) {}
uint16_t spu_control_register() { return 0; }
void spu_dma_write_word(uint32_t) {}
uint32_t spu_dma_read_word() { return 0; }
