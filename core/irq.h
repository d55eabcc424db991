// The interrupt controller: I_STAT, I_MASK and the mirror of "an enabled line is pending"
// in the guest CPU's Cause register (bit 10, IP2). Devices raise lines with irq_raise;
// the I/O register window reads and writes the two registers and then calls
// irq_update_cause. Delivery to the guest happens at event checks (execution spine).
#pragma once

#include <cstdint>

// Interrupt lines (bit numbers of I_STAT and I_MASK).
enum IrqLine : uint32_t {
    k_irq_vblank = 0,
    k_irq_gpu = 1,
    k_irq_cdrom = 2,
    k_irq_dma = 3,
    k_irq_timer0 = 4,
    k_irq_timer1 = 5,
    k_irq_timer2 = 6,
    k_irq_sio = 7,
    k_irq_spu = 9,
};

// Bits of I_STAT and I_MASK that take part in any test.
constexpr uint32_t k_irq_lines_mask = 0x7FF;

// Sets the line's I_STAT bit, recomputes the Cause mirror and records (line, source) in
// the IRQ-source ring. Lines above 31 are ignored.
void irq_raise(uint32_t line, uint32_t source);
// Recomputes Cause bit 10 from I_STAT & I_MASK; the other Cause bits stay as they are.
void irq_update_cause();
// Registers the guest Cause word (null detaches it) and recomputes it at once.
void irq_set_cause_cell(uint32_t* cell);

// I_STAT and I_MASK themselves, for the inline quiet-check test of translated code
// (core/gen_cycles.h); everything else uses the functions below.
extern uint32_t irq_istat;
extern uint32_t irq_imask;

// The quiet-check memo. An event check that found nothing to do (no enabled line pending,
// no software interrupt, not in a handler, no deferred switch, no netplay, no idle skip, no
// run-to-cycle) arms it; while it stays armed, translated code may take the same decision
// inline when nothing is pending in the cycle batch and I_STAT & I_MASK and
// SR & Cause & 0x300 are still 0: it counts the check in `taken` instead of calling
// cpu_branch_hook (core/gen_run_hooks.h). Anything that may change the other inputs
// disarms it (every event check, handler entry and exit, a deferred switch, the catch-up
// loop, run-to-cycle and render passes, the idle-skip setting, resets).
struct IrqQuietMemo {
    uint32_t left;   // checks that may still be taken inline before the one that runs the
                     // periodic safe-point services; 0 = disarmed
    uint32_t taken;  // quiet checks taken inline, not yet added to the check counters
};
extern IrqQuietMemo irq_quiet_memo;

// Raw register words for the I/O register window and save states. The stores do not
// recompute the mirror: callers follow them with irq_update_cause.
uint32_t irq_stat_value();
uint32_t irq_mask_value();
void irq_set_stat_value(uint32_t value);
void irq_set_mask_value(uint32_t value);
// I_STAT & I_MASK & 0x7FF != 0.
bool irq_line_pending();

// Start-up: clears I_STAT, I_MASK, the frame accumulator, the VBLANK count, the handler
// state and the check counters; takes the serial-port activity baseline.
void irq_reset();
// After a state load or rollback: clears the delivery state and takes a new serial-port
// activity baseline; I_STAT, I_MASK and the frame accumulator are kept.
void irq_reset_for_load();

// 1 while a guest exception handler entered by the event check runs.
bool irq_in_handler();
// Set by interrupt delivery around a nested handler run.
void irq_set_in_handler(bool on);

// Full event checks since the last VBLANK raise; VBLANK clears it.
uint64_t irq_full_checks_since_vblank();
void irq_note_full_check();
void irq_clear_full_checks_since_vblank();

// Unsigned minimum of the distances to the next event of every interrupt-enabled source;
// 0xFFFFFFFF when none.
uint32_t irq_cycles_to_next_enabled();
