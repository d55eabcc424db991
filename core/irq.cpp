// Interrupt controller registers and the Cause mirror.
#include "core/irq.h"

#include "core/irq_delivery.h"

#include "core/bus_devices.h"
#include "core/lockstep.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "diag/diag_rings.h"

// Module state, emulation thread only.
uint32_t irq_istat;                      // I_STAT: bit n = line n pending
uint32_t irq_imask;                      // I_MASK: bit n = line n enabled
static uint32_t* s_cause;                // the guest's COP0 Cause word, null before the CPU exists
static bool s_in_handler;                // a handler entered by the event check runs
static uint64_t s_full_checks_since_vblank;

// Bit 10 follows the level of the two registers, so it must be recomputed after each change to
// either. With I_STAT 0x9 and I_MASK 0x8 the AND is 0x8 and the bit is set; with I_MASK 0x4 it is
// 0 and the bit is cleared.
void irq_update_cause() {
    if (!s_cause) return;
    if (irq_istat & irq_imask & k_irq_lines_mask) {
        *s_cause |= 0x400u;
    } else {
        *s_cause &= ~0x400u;
    }
}

void irq_raise(uint32_t line, uint32_t source) {
    if (line > 31) return;
    irq_istat |= 1u << line;
    irq_update_cause();
    trace_irq_ring_record(line, source);
}

void irq_set_cause_cell(uint32_t* cell) {
    s_cause = cell;
    // Catches up with lines raised while no cell was registered, when irq_update_cause returned
    // early.
    irq_update_cause();
}

uint32_t irq_stat_value() { return irq_istat; }
uint32_t irq_mask_value() { return irq_imask; }
void irq_set_stat_value(uint32_t value) { irq_istat = value; }
void irq_set_mask_value(uint32_t value) { irq_imask = value; }
bool irq_line_pending() { return (irq_istat & irq_imask & k_irq_lines_mask) != 0; }

void irq_reset() {
    irq_istat = 0;
    irq_imask = 0;
    s_in_handler = false;
    s_full_checks_since_vblank = 0;
    irq_delivery_reset();
    vblank_reset_counts();
    // Runs after both registers are zeroed, so it drops a bit 10 left from before the reset.
    irq_update_cause();
}

void irq_reset_for_load() {
    s_in_handler = false;
    s_full_checks_since_vblank = 0;
    irq_delivery_reset_for_load();
    lockstep_host_access_depth = 0;
    vblank_take_serial_baseline();
    irq_update_cause();
    bus_devices.gpu_vblank_clear_pending();
}

bool irq_in_handler() { return s_in_handler; }
void irq_set_in_handler(bool on) {
    s_in_handler = on;
    // Only `left` is cleared; `taken` stays, so the next irq_check can still add those checks to
    // its counters.
    irq_quiet_memo.left = 0;  // the next check decides afresh
}

uint64_t irq_full_checks_since_vblank() { return s_full_checks_since_vblank; }
void irq_note_full_check() { s_full_checks_since_vblank++; }
void irq_clear_full_checks_since_vblank() { s_full_checks_since_vblank = 0; }

uint32_t irq_cycles_to_next_enabled() {
    const TimingDeviceTable* dev = timing_devices();
    uint32_t mask = irq_imask;
    uint32_t best = 0xFFFFFFFF;
    auto take = [&best](uint32_t v) {
        if (v < best) best = v;
    };
    // vblank_next takes no mask, so its enable bit is tested here; the other sources receive the
    // mask.
    if (mask & 1) take(dev->vblank_next());
    take(dev->timers_next(mask));
    take(dev->cdrom_next(mask));
    take(dev->dma_next_enabled(mask));
    take(dev->sio_next(mask));
    return best;
}
