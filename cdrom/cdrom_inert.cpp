// Stand-in for the CD-ROM controller until it is written: no disc, no events, registers read 0.
#include "cdrom/cdrom.h"

void cdrom_tick(uint32_t) {}
uint32_t cdrom_cycles_to_next_event(uint32_t) { return 0xFFFFFFFFu; }
bool cdrom_load_active() { return false; }
void cdrom_apply_read_speed_divisor() {}
uint8_t cdrom_read_register(uint32_t) { return 0; }
void cdrom_write_register(uint32_t, uint8_t) {}
uint32_t cdrom_dma_block_words() { return 0; }
uint32_t cdrom_dma_words_available() { return 0; }
uint32_t cdrom_dma_read_word() { return 0; }
int32_t cdrom_current_lba() { return 0; }
