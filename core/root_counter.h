// The three 16-bit root counters (timers 0..2) at 0x1F801100..0x1F80112F. They are
// advanced by the catch-up scheduler and tell it how far their next interrupt is.
#pragma once

#include <cstddef>
#include <cstdint>

// The save-state and checkpoint image of the three timers.
struct RootCounterState {
    uint16_t counter[3];
    uint16_t target[3];
    uint32_t mode[3];
    uint32_t toggle[3];
    uint32_t remainder[3];  // prescaler remainders: dot clock, line clock, eighth clock
};

uint32_t timers_read(uint32_t address);
void timers_write(uint32_t address, uint32_t value);
void timers_advance(uint32_t n);
uint32_t timers_cycles_to_next(uint32_t line_mask);
void timers_reset();
void timers_save_state(RootCounterState* out);
// Whether a saved image may be applied: modes as the registers hold them, toggles 0 or 1,
// each prescaler remainder below its timer's tick. Changes nothing; a refusal names the field.
bool timers_state_check(const RootCounterState* in, char* why = nullptr, size_t why_size = 0);
// Applies an image that passes the check; refuses any other (false, nothing changed).
bool timers_load_state(const RootCounterState* in);
// The watchdog's view; an index above 2 writes nothing; null outputs are skipped.
void timers_get(uint32_t index, uint16_t* counter, uint16_t* target, uint32_t* mode, uint64_t* irq_events);
