// Stand-ins for the SPU, the MDEC and the serial port until they are written: registers read
// 0, writes are dropped, no device ever has an event due.
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"

uint16_t spu_read_register(uint32_t) { return 0; }
void spu_write_register(uint32_t, uint32_t) {}
uint16_t spu_control_register() { return 0; }
void spu_dma_write_word(uint32_t) {}
uint32_t spu_dma_read_word() { return 0; }

uint32_t mdec_read_register(uint32_t) { return 0; }
void mdec_write_register(uint32_t, uint32_t) {}
bool mdec_dma_in_ready() { return false; }
bool mdec_dma_out_ready() { return false; }
uint32_t mdec_dma_in(const uint32_t*, uint32_t) { return 0; }
void mdec_write_word(uint32_t) {}
uint32_t mdec_read_data_word() { return 0; }
void mdec_add_dma_out_words(uint32_t, uint32_t) {}

uint32_t sio_read_register(uint32_t) { return 0; }
void sio_write_register(uint32_t, uint32_t) {}
void sio_run_cycles(uint32_t) {}
void sio_on_cycles(uint32_t) {}
uint32_t sio_cycles_to_next_event(uint32_t) { return 0xFFFFFFFFu; }
uint32_t sio_trace_count() { return 0; }
bool sio_card_active() { return false; }
void sio_trace_imask_change(uint32_t, uint32_t) {}
