// Stand-in for the serial port until it is written: registers read 0, writes are dropped, no
// event is ever due.
#include "devices/sio.h"

uint32_t sio_read_register(uint32_t) { return 0; }
void sio_write_register(uint32_t, uint32_t) {}
void sio_run_cycles(uint32_t) {}
void sio_on_cycles(uint32_t) {}
uint32_t sio_cycles_to_next_event(uint32_t) { return 0xFFFFFFFFu; }
uint32_t sio_trace_count() { return 0; }
bool sio_card_active() { return false; }
void sio_trace_imask_change(uint32_t, uint32_t) {}
