// The serial port SIO0: registers, the cycle-paced transfer model (byte shift, one-byte
// transmit buffer, acknowledge pulse and IRQ 7), the choice of the device that answers a
// byte, and the accessors that diagnostics read.
#include "devices/sio.h"

#include <cstring>

#include "core/cpu_context.h"
#include "core/irq.h"
#include "core/timing.h"
#include "diag/diag_rings.h"
#include "diag/event_ring.h"
#include "devices/sio_internal.h"
#include "diag/safe_point.h"
#include "platform/env.h"

// Guest writes to the data register become timed bytes on the bus. write_data loads the shifter or
// the one-byte buffer, ack_timing counts the cycles down, and end_of_shift hands the finished byte
// to sio_device_exchange, which picks the card, the controller or nobody. An answer that asks for
// an acknowledge starts a second countdown, at whose end acknowledge sets the STAT bits and raises
// the interrupt. All of this works on the one g_sio record. sio_on_cycles advances it only while
// timing_active is set, so code that starts a countdown must set that flag too.
SioPortState g_sio;

namespace {

constexpr uint32_t k_base = 0x1F801040;
constexpr uint32_t k_reg_data = 0x0, k_reg_stat = 0x4, k_reg_mode = 0x8, k_reg_ctrl = 0xA, k_reg_baud = 0xE;
// That is 564,480 cycles per frame. Both sio_card_access_active and sio_transfer_busy give up on a
// silent transfer after this long.
constexpr uint64_t k_card_stall_cycles = 5644800;  // ten NTSC frames
constexpr uint8_t k_irq_source_card = 1, k_irq_source_pad = 2;

// PSX_SIO_PAD_SYNC_RX: controller bytes are answered at once (on with a leading '1').
EnvSwitch s_env_sync_rx = {"PSX_SIO_PAD_SYNC_RX", ENV_ON_WHEN_ONE};

// Card-access progress, for sio_card_access_active.
uint64_t s_card_progress_cycle = 0;
// The byte sequence number that sio_card_access_active last saw; a different number means bytes
// have been exchanged since.
uint32_t s_card_progress_seq = 0;
// The cycle of the latest byte written or exchanged, for sio_transfer_busy.
uint64_t s_transfer_progress_cycle = 0;

// Looks at the live context only. A transaction parked in card_saved while a controller is on the
// bus does not count as in progress.
bool card_in_progress() { return g_sio.card.state != 0; }

// Drops the byte being shifted, the buffered byte and a pending acknowledge without handing
// anything to a device. STAT, bus_owner and timing_active are left alone, so each caller has to
// settle those itself.
void clear_transfer()
{
    g_sio.shift_active = 0;
    g_sio.shift_remaining = 0;
    g_sio.shift_byte = 0;
    g_sio.shift_ack_enable = 0;
    g_sio.tx_buffered = 0;
    g_sio.buffered_byte = 0;
    g_sio.buffered_ack_enable = 0;
    g_sio.ack_active = 0;
    g_sio.ack_remaining = 0;
    g_sio.ack_irq_latch = 0;
}

void raise_irq(uint32_t tag, uint32_t detail, uint8_t source)
{
    // Read before irq_raise, so that the trace gets the interrupt status as it was before this
    // request.
    const uint32_t before = irq_stat_value();
    irq_raise(k_irq_sio, tag);
    event_ring_record(EventKind::DEQ, k_event_src_sio, detail);
    sio_trace_irq(source, before);
}

// Every card protocol state back to idle (FLAG bytes kept), controller exchange cleared,
// no device on the bus.
void end_selection_devices()
{
    sio_card_context_idle(&g_sio.card);
    // The parked contexts are idled as well; otherwise a card transaction set aside for a
    // controller byte could be resumed by first_byte in a later selection.
    sio_card_context_idle(&g_sio.card_saved[0]);
    sio_card_context_idle(&g_sio.card_saved[1]);
    sio_pad_exchange_clear();
    g_sio.bus_device = k_bus_none;
}

// The guest reads 0xFF, and with the acknowledge bit clear end_of_shift starts no countdown, so no
// interrupt follows the byte.
void answer_nobody()
{
    g_sio.rx_byte = 0xFF;
    g_sio.stat = uint16_t((g_sio.stat | k_stat_tx_ready | k_stat_tx_done) & ~k_stat_ack);
}

// The first byte of a selection, with no device on the bus yet.
void first_byte(uint8_t byte)
{
    const int slot = g_sio.slot;
    if (byte == 0x81) {
        // The saved context brings this slot's FLAG byte from the previous selection, where
        // write_ctrl stored it.
        g_sio.card = g_sio.card_saved[slot];
        // A saved state other than 0 is a transaction that was parked unfinished. 0x81 begins a
        // new one, so the old one is counted and closed as aborted before the new one is opened
        // below.
        if (g_sio.card.state != 0) {
            ++g_sio_counters.mc_aborts;
            sio_txn_close(k_txn_abort_reselect);
            sio_card_context_idle(&g_sio.card);
        }
        g_sio.bus_device = k_bus_card;
        g_sio.card_slot = slot;
        ++g_sio_counters.mc_probes;
        g_sio_counters.mc_last_caller = cpu_current_function;
        if (!sio_txn_is_open()) sio_txn_open();
        sio_card_exchange(byte);
    } else if (byte == 0x01) {
        if (card_in_progress()) {
            // Parks the open transaction under the slot it belongs to, which need not be the slot
            // now selected. The live context is then idled so that card_in_progress is false
            // during the controller exchange.
            g_sio.card_saved[g_sio.card_slot & 1] = g_sio.card;
            sio_card_context_idle(&g_sio.card);
        }
        g_sio.bus_device = k_bus_pad;
        sio_pad_exchange(byte);
    } else {
        // Any other first byte can only continue a parked transaction, and only when card_slot
        // still names the selected slot. Failing that, the transaction is closed and the byte goes
        // unanswered.
        g_sio.card = g_sio.card_saved[slot];
        if (g_sio.card.state != 0 && g_sio.card_slot == slot) {
            g_sio.bus_device = k_bus_card;
            sio_card_exchange(byte);
        } else {
            sio_txn_close(k_txn_abort_slot);
            sio_card_context_idle(&g_sio.card);
            answer_nobody();
        }
    }
}

}  // namespace

void sio_device_exchange(uint8_t byte)
{
    // Both values are taken before the exchange changes them, because the trace call at the end
    // needs the state from before the byte.
    const uint8_t card_pre = uint8_t(g_sio.card.state);
    const uint8_t dev_pre = uint8_t(g_sio.bus_device);
    // CTRL's slot bit is copied to g_sio.slot only where a device is chosen anew. Changing the bit
    // while a card transaction or a controller is on the bus does not redirect the bytes that
    // follow.
    const int slot_now = (g_sio.ctrl & k_ctrl_slot) ? 1 : 0;
    if (g_sio.bus_device == k_bus_card) {
        if (card_in_progress()) {
            sio_card_exchange(byte);
        } else if (byte == 0x81) {
            // The card has finished but is still on the bus: another 0x81 starts the next
            // transaction without a new selection.
            if (!sio_txn_is_open()) sio_txn_open();
            sio_card_exchange(byte);
        } else {
            // Any other byte takes the finished card off the bus, so 0x01 can reach the controller
            // within the same selection.
            g_sio.bus_device = k_bus_none;
            g_sio.slot = slot_now;
            if (byte == 0x01) {
                g_sio.bus_device = k_bus_pad;
                sio_pad_exchange(byte);
            } else {
                answer_nobody();
            }
        }
    } else if (g_sio.bus_device == k_bus_pad) {
        sio_pad_exchange(byte);
    } else {
        g_sio.slot = slot_now;
        first_byte(byte);
    }
    // Stamped even when nobody answered, since any exchanged byte counts as progress for
    // sio_transfer_busy.
    s_transfer_progress_cycle = timing_now();
    if (card_in_progress() || g_sio.bus_device == k_bus_card) s_card_progress_cycle = timing_now();
    sio_trace_byte(byte, g_sio.rx_byte, card_pre, dev_pre);
}

namespace {

// Synchronous-receive path of a controller byte: answered at once, acknowledge later.
void sync_rx_exchange(uint8_t byte)
{
    const uint16_t stat_before = g_sio.stat;
    clear_transfer();
    g_sio.bus_owner = k_owner_pad;
    ++g_sio.bus_byte_index;
    g_sio.timing_active = 0;
    sio_device_exchange(byte);
    // Sampled straight after the exchange, because the bit is cleared below and set again by
    // acknowledge once the delay has run out.
    const bool acked = (g_sio.stat & k_stat_ack) != 0;
    const bool irq_enabled = (g_sio.ctrl & k_ctrl_ack_irq_enable) != 0;
    const int device = g_sio.bus_device;
    if (acked && irq_enabled) {
        g_sio.stat = uint16_t(g_sio.stat & ~(k_stat_tx_ready | k_stat_tx_done | k_stat_ack));
        g_sio.ack_active = 1;
        g_sio.ack_remaining = k_sync_ack_delay_cycles;
        // Set here so that the interrupt still comes if the guest clears the enable bit in CTRL
        // during the delay.
        g_sio.ack_irq_latch = 1;
        g_sio.timing_active = 1;
        event_ring_record(EventKind::ENQ, k_event_src_sio, uint32_t(k_sync_ack_delay_cycles));
        g_sio.irq_source = SioIrqSource{k_irq_source_pad, uint8_t(g_sio.slot), 0, uint8_t(g_sio.card.state)};
        g_sio.irq_source_byte_seq = sio_byte_seq();
    } else {
        g_sio.stat |= k_stat_tx_ready | k_stat_tx_done;
    }
    sio_device_stats_note(device, acked && irq_enabled, acked, stat_before);
}

// Of three bytes written back to back, the first goes to the shifter, the second waits in the
// buffer, and the third is lost and only counted in tx_writes_dropped_busy.
void write_data(uint8_t byte)
{
    g_sio.tx_byte = byte;
    ++g_sio_counters.tx_writes;
    g_sio_counters.last_ctrl_on_tx = g_sio.ctrl;
    if ((g_sio.ctrl & k_ctrl_select) && byte == 0x81) sio_handoff_arm();
    if (byte == 0x52 || byte == 0x53 || byte == 0x57 || byte == 0x81) sio_handoff_record(4, byte);
    // With transmission disabled the byte is recorded in tx_byte and counted, but it does not
    // reach the shifter and is not sent later.
    if (!(g_sio.ctrl & k_ctrl_tx_enable)) {
        ++g_sio_counters.tx_gated;
        return;
    }
    // Card traffic stays on the paced path even with the switch on. The bus_owner test keeps later
    // bytes of a controller sequence on the immediate path after the controller has left the bus.
    if (platform_env_switch(s_env_sync_rx) && g_sio.bus_device != k_bus_card &&
        (byte == 0x01 || g_sio.bus_device == k_bus_pad || g_sio.bus_owner == k_owner_pad)) {
        sync_rx_exchange(byte);
        return;
    }
    s_transfer_progress_cycle = timing_now();
    // The first byte after a selection names the owner, which then stays until write_ctrl or a
    // reset sets the index back to 0.
    if (g_sio.bus_byte_index == 0)
        g_sio.bus_owner = byte == 0x81 ? k_owner_card : byte == 0x01 ? k_owner_pad : k_owner_other;
    ++g_sio.bus_byte_index;
    // The enable bit is sampled at the write and travels with the byte, through the buffer if need
    // be, until end_of_shift latches it for acknowledge.
    const int32_t ack_enable = (g_sio.ctrl & k_ctrl_ack_irq_enable) ? 1 : 0;
    if (!g_sio.shift_active) {
        g_sio.shift_byte = byte;
        g_sio.shift_active = 1;
        g_sio.shift_remaining = k_shift_cycles;
        g_sio.shift_ack_enable = ack_enable;
        g_sio.stat = uint16_t(g_sio.stat & ~(k_stat_tx_ready | k_stat_tx_done));
        g_sio.timing_active = 1;
    } else if (!g_sio.tx_buffered) {
        g_sio.buffered_byte = byte;
        g_sio.buffered_ack_enable = ack_enable;
        g_sio.tx_buffered = 1;
        g_sio.stat = uint16_t(g_sio.stat & ~k_stat_tx_done);
        ++g_sio_counters.tx_writes_buffered;
    } else {
        ++g_sio_counters.tx_writes_dropped_busy;
    }
}

// Unlike sio_reset, this is the guest's own reset through CTRL and leaves the statistics counters
// running.
void full_reset_from_ctrl()
{
    if (card_in_progress()) {
        ++g_sio_counters.mc_aborts;
        // State and CTRL are recorded now because both are cleared further down. CTRL already
        // holds the value that asked for the reset.
        g_sio_counters.mc_abort_state = uint32_t(g_sio.card.state);
        g_sio_counters.mc_abort_ctrl = g_sio.ctrl;
    }
    sio_txn_close(k_txn_abort_reset);
    g_sio.stat = k_stat_reset_value;
    g_sio.mode = 0;
    g_sio.ctrl = 0;
    g_sio.baud = 0;
    g_sio.ack_visible = 0;
    end_selection_devices();
    g_sio.legacy_pending = 0;
    g_sio.legacy_countdown = 0;
    clear_transfer();
    g_sio.bus_owner = 0;
    g_sio.bus_byte_index = 0;
    g_sio.timing_active = 0;
}

// The order matters: acknowledge first, then reset, which returns early and leaves CTRL at 0
// rather than at the written value. The remaining steps act on bits that changed between the old
// and the new value.
void write_ctrl(uint16_t value)
{
    const uint16_t old = g_sio.ctrl;
    g_sio.ctrl = value;
    if (value & k_ctrl_ack) {
        g_sio.stat = uint16_t(g_sio.stat & ~(k_stat_ack | k_stat_irq));
        g_sio.ack_visible = 0;
    }
    if (value & k_ctrl_reset) {
        full_reset_from_ctrl();
        return;
    }
    // A new selection starts counting bytes from 0, so that the next byte written decides the
    // owner again.
    if (!(old & k_ctrl_select) && (value & k_ctrl_select)) {
        g_sio.bus_owner = 0;
        g_sio.bus_byte_index = 0;
    }
    // Turning transmission off in mid-transfer discards the pending bytes. If the port stays
    // selected, owner and byte index are kept, because the selection itself goes on.
    if ((old & k_ctrl_tx_enable) && !(value & k_ctrl_tx_enable) &&
        (g_sio.shift_active || g_sio.tx_buffered || g_sio.ack_active)) {
        clear_transfer();
        if (!(value & k_ctrl_select)) {
            g_sio.bus_owner = 0;
            g_sio.bus_byte_index = 0;
        }
        g_sio.timing_active = 0;
        g_sio.stat |= k_stat_tx_ready | k_stat_tx_done;
    }
    if ((old & k_ctrl_select) && !(value & k_ctrl_select)) {
        sio_txn_close(k_txn_abort_other);
        // Must come before end_selection_devices takes the card off the bus. The next 0x81 loads
        // card_saved, so without this copy a FLAG change made in this selection would be lost.
        if (g_sio.bus_device == k_bus_card) g_sio.card_saved[g_sio.card_slot & 1].flag = g_sio.card.flag;
        end_selection_devices();
        clear_transfer();
        g_sio.bus_owner = 0;
        g_sio.bus_byte_index = 0;
        g_sio.timing_active = 0;
        g_sio.stat |= k_stat_tx_ready | k_stat_tx_done;
    }
}

// The value is copied before the countdown acts on it. With ack_visible at 2, the first and second
// reads both return the acknowledge bit and the third finds it clear, unless a shift end or a CTRL
// acknowledge clears it sooner.
uint16_t read_stat()
{
    const uint16_t v = g_sio.stat;
    if (g_sio.ack_visible > 0) {
        if (--g_sio.ack_visible == 0) g_sio.stat = uint16_t(g_sio.stat & ~k_stat_ack);
    }
    return v;
}

void end_of_shift()
{
    const uint8_t byte = g_sio.shift_byte;
    // Taken before the exchange moves the card on; it serves the counter at the end of the
    // function.
    const bool in_card_data = g_sio.card.state >= 10 && g_sio.card.state <= 12;
    sio_device_exchange(byte);
    g_sio.shift_active = 0;
    const bool card = g_sio.bus_device == k_bus_card;
    g_sio.irq_source = SioIrqSource{uint8_t(card ? k_irq_source_card : k_irq_source_pad), uint8_t(g_sio.slot),
                                    0xAA, uint8_t(g_sio.card.state)};
    g_sio.irq_source_byte_seq = sio_byte_seq();
    // The device's acknowledge in STAT is only a request at this point. It becomes a countdown
    // here and the bit is cleared below, so the guest sees it only when acknowledge runs.
    if (g_sio.stat & k_stat_ack) {
        g_sio.ack_active = 1;
        g_sio.ack_remaining = k_ack_delay_cycles;
        // Has to happen before a buffered byte is promoted, since promotion overwrites
        // shift_ack_enable with the next byte's setting.
        g_sio.ack_irq_latch = g_sio.shift_ack_enable;
    }
    if (g_sio.tx_buffered) {
        g_sio.shift_byte = g_sio.buffered_byte;
        g_sio.shift_ack_enable = g_sio.buffered_ack_enable;
        g_sio.shift_active = 1;
        g_sio.shift_remaining = k_shift_cycles;
        g_sio.tx_buffered = 0;
        g_sio.buffered_byte = 0;
        g_sio.buffered_ack_enable = 0;
        ++g_sio.bus_byte_index;
        // The buffer is taken, but the shifter is busy again: transmit-ready stays clear
        // until this byte is out.
        g_sio.stat = uint16_t((g_sio.stat & ~(k_stat_ack | k_stat_tx_ready)) | k_stat_rx_ready | k_stat_tx_done);
        ++g_sio_counters.tx_buffer_promoted;
        if (g_sio.bus_owner == k_owner_card) ++g_sio_counters.tx_buffer_promoted_during_card;
    } else {
        g_sio.stat = uint16_t((g_sio.stat & ~k_stat_ack) | k_stat_tx_ready | k_stat_rx_ready | k_stat_tx_done);
        // With no buffered byte, a pending acknowledge is the only reason left to keep the model
        // running.
        if (!g_sio.ack_active) g_sio.timing_active = 0;
    }
    if (byte == 0x01 && in_card_data) ++g_sio_counters.pad_byte_processed_in_card_data;
}

void acknowledge()
{
    g_sio.ack_active = 0;
    const int32_t latch = g_sio.ack_irq_latch;
    g_sio.stat |= k_stat_ack;
    g_sio.ack_visible = 2;
    g_sio.ack_irq_latch = 0;
    // Either the enable bit latched with the byte or the one in CTRL now is enough. With neither,
    // the guest sees the acknowledge in STAT but gets no interrupt.
    if (!latch && !(g_sio.ctrl & k_ctrl_ack_irq_enable)) return;
    g_sio.stat |= k_stat_irq;
    const bool card = g_sio.irq_source.device == k_irq_source_card;
    raise_irq(0, 0, g_sio.irq_source.device);
    if (card) sio_handoff_record(5, g_sio.rx_byte);
    if (!g_sio.shift_active && !g_sio.tx_buffered && !g_sio.ack_active) g_sio.timing_active = 0;
}

// Advances the transfer model by `cycles`, handling every shift end and acknowledge due.
void ack_timing(int64_t cycles)
{
    for (;;) {
        // An event whose countdown equals the cycles given is due in this call, not the next. With
        // 40 left on the shift, 60 on the acknowledge and 50 cycles, the shift ends after 40; if
        // that byte brings no new acknowledge, the last 10 cycles leave 10 on the old one.
        const bool shift_due = g_sio.shift_active && g_sio.shift_remaining <= cycles;
        const bool ack_due = g_sio.ack_active && g_sio.ack_remaining <= cycles;
        if (!shift_due && !ack_due) {
            if (cycles > 0) {
                if (g_sio.shift_active) g_sio.shift_remaining -= int32_t(cycles);
                if (g_sio.ack_active) g_sio.ack_remaining -= int32_t(cycles);
            }
            return;
        }
        // The nearer event first; on a tie the end of the shift.
        int64_t step;
        bool take_shift;
        if (shift_due && (!ack_due || g_sio.shift_remaining <= g_sio.ack_remaining)) {
            step = g_sio.shift_remaining;
            take_shift = true;
        } else {
            step = g_sio.ack_remaining;
            take_shift = false;
        }
        // An overdue countdown is handled at once and must not add cycles back to the budget.
        if (step < 0) step = 0;
        // Both countdowns are lowered before the handler runs, because end_of_shift may restart
        // them; subtracting afterwards would shorten the new ones.
        if (g_sio.shift_active) g_sio.shift_remaining -= int32_t(step);
        if (g_sio.ack_active) g_sio.ack_remaining -= int32_t(step);
        cycles -= step;
        if (take_shift) end_of_shift();
        else acknowledge();
    }
}

// An end-of-transfer pending from an older save-state format: counts down once per call.
void legacy_countdown()
{
    if (!g_sio.legacy_pending) return;
    // A countdown of 3 fires on the third call; one of 1 or 0 fires on the first.
    if (g_sio.legacy_countdown > 0) --g_sio.legacy_countdown;
    if (g_sio.legacy_countdown > 0) return;
    g_sio.legacy_pending = 0;
    g_sio.legacy_countdown = 0;
    g_sio.stat |= k_stat_tx_ready | k_stat_tx_done | k_stat_ack | k_stat_irq;
    g_sio.ack_visible = 2;
    raise_irq(1, 1, g_sio.irq_source.device);
}

void note_access()
{
    // True at accesses 1024, 2048 and so on.
    if ((++g_sio_counters.accesses & 1023) == 0) diag_safe_point();
}

// The port is in its reset state from process start, before start-up's own sio_reset.
struct ResetAtStart {
    ResetAtStart() { sio_reset(); }
} s_reset_at_start;

}  // namespace

void sio_reset()
{
    // fixed_config is the one field carried over the memset. SioPortState has to stay a plain
    // struct for clearing it this way.
    const uint8_t fixed = g_sio.fixed_config;
    std::memset(&g_sio, 0, sizeof g_sio);
    g_sio.fixed_config = fixed;
    g_sio.rx_byte = 0xFF;
    g_sio.stat = k_stat_reset_value;
    // These two resets follow the memset, which would otherwise wipe whatever they set in g_sio.
    sio_pad_reset_slots();
    sio_card_reset_all();
    s_card_progress_cycle = 0;
    s_transfer_progress_cycle = 0;
    g_sio_counters = SioCounters{};  // the port's counts start again with the machine
    platform_env_switch_forget(s_env_sync_rx);  // read again at the first byte after a reset
}

uint32_t sio_read_register(uint32_t addr)
{
    note_access();
    // Unsigned arithmetic: an address below the base wraps to a large offset and falls into the
    // default case.
    const uint32_t off = addr - k_base;
    switch (off) {
    case k_reg_data:
        if (g_sio.bus_device == k_bus_card && g_sio.card.state >= 10 && g_sio.card.state <= 12)
            card_write_log_arm(g_sio.rx_byte, uint16_t(g_sio.card.state), uint8_t(g_sio.card.count),
                               uint8_t(g_sio.card_slot));
        // Reading takes away the receive-ready bit but not the byte, so a second read returns the
        // same value.
        g_sio.stat = uint16_t(g_sio.stat & ~k_stat_rx_ready);
        return g_sio.rx_byte;
    case k_reg_stat: return read_stat();
    case k_reg_mode: return g_sio.mode;
    case k_reg_ctrl: return g_sio.ctrl;
    case k_reg_baud: return g_sio.baud;
    default: return 0;
    }
}

void sio_write_register(uint32_t addr, uint32_t value)
{
    note_access();
    const uint32_t off = addr - k_base;
    switch (off) {
    // Only the low eight bits are sent: 0x1234 transmits 0x34.
    case k_reg_data: write_data(uint8_t(value)); break;
    case k_reg_mode: g_sio.mode = uint16_t(value); break;
    case k_reg_ctrl: write_ctrl(uint16_t(value)); break;
    case k_reg_baud: g_sio.baud = uint16_t(value); break;
    default: break;
    }
    // Zero cycles leave the transfer model where it is; the call only moves a pending legacy
    // countdown one step per register write.
    sio_run_cycles(0);
}

void sio_run_cycles(uint32_t cycles)
{
    if (cycles > 0) ack_timing(cycles);
    if (g_sio.legacy_pending) legacy_countdown();
}

void sio_run_quantum() { sio_run_cycles(64); }

void sio_on_cycles(uint32_t n)
{
    ++g_sio_counters.on_cycles_calls;
    // sio_run_cycles has no such gate and advances the countdowns even when timing_active is
    // clear.
    if (!g_sio.timing_active) return;
    ++g_sio_counters.on_cycles_active_calls;
    ack_timing(n);
}

uint32_t sio_cycles_to_next_event(uint32_t line_mask)
{
    if (!(line_mask & (1u << k_irq_sio))) return 0xFFFFFFFFu;
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&best](int32_t v) {
        // Only positive countdowns are candidates. With 120 left on the acknowledge and 300 on the
        // shift the result is 120.
        if (v > 0 && uint32_t(v) < best) best = uint32_t(v);
    };
    if (g_sio.legacy_pending) take(g_sio.legacy_countdown);
    if (g_sio.timing_active && g_sio.ack_active) take(g_sio.ack_remaining);
    if (g_sio.timing_active && g_sio.shift_active) take(g_sio.shift_remaining);
    return best;
}

uint16_t sio_stat_register() { return g_sio.stat; }
uint16_t sio_ctrl_register() { return g_sio.ctrl; }
uint8_t sio_rx_register() { return g_sio.rx_byte; }

void sio_get_timing_state(int* pending, int* countdown, uint16_t* stat, uint16_t* ctrl, int* card_busy)
{
    if (pending) *pending = g_sio.legacy_pending;
    if (countdown) *countdown = g_sio.legacy_countdown;
    if (stat) *stat = g_sio.stat;
    if (ctrl) *ctrl = g_sio.ctrl;
    if (card_busy) *card_busy = sio_card_busy();
}

int sio_card_busy() { return card_in_progress() ? 1 : 0; }
bool sio_card_active() { return card_in_progress(); }

int sio_card_access_active()
{
    if (!card_in_progress()) return 0;
    const uint32_t seq = sio_byte_seq();
    const uint64_t now = timing_now();
    if (seq != s_card_progress_seq) {
        s_card_progress_seq = seq;
        // After the clock has gone back, a stamp ahead of now would make the unsigned subtraction
        // below wrap to a huge number and look like a stall.
        if (s_card_progress_cycle > now) s_card_progress_cycle = now;
    }
    // At 5,644,799 cycles since the last progress the answer is still 1; at 5,644,800 it is 0.
    return now - s_card_progress_cycle >= k_card_stall_cycles ? 0 : 1;
}

bool sio_transfer_busy()
{
    // bus_owner stays set between the bytes of a selection, so the pauses between them count as
    // busy too, up to the time limit below.
    if (!g_sio.timing_active && g_sio.bus_owner == k_owner_none && !card_in_progress()) return false;
    const uint64_t now = timing_now();
    // A clock behind the last byte (a state loaded from earlier) counts as fresh progress.
    return s_transfer_progress_cycle > now || now - s_transfer_progress_cycle < k_card_stall_cycles;
}

int sio_ack_stat_reads() { return g_sio.ack_visible; }
uint64_t sio_on_cycles_calls() { return g_sio_counters.on_cycles_calls; }
uint64_t sio_on_cycles_active_calls() { return g_sio_counters.on_cycles_active_calls; }

void sio_get_pace_state(SioPaceState* out)
{
    if (!out) return;
    *out = SioPaceState{};
    out->model = 1;
    // The same quantum that sio_run_quantum applies.
    out->quantum_cycles = 64;
    out->timing_active = g_sio.timing_active;
    out->shift_active = g_sio.shift_active;
    out->shift_remaining = g_sio.shift_remaining;
    out->tx_buffered = g_sio.tx_buffered;
    out->ack_active = g_sio.ack_active;
    out->ack_remaining = g_sio.ack_remaining;
    out->bus_owner = g_sio.bus_owner;
    out->bus_byte_index = g_sio.bus_byte_index;
    out->bus_device = g_sio.bus_device;
    out->slot = g_sio.slot;
    out->tx_writes_buffered = g_sio_counters.tx_writes_buffered;
    out->tx_writes_dropped_busy = g_sio_counters.tx_writes_dropped_busy;
    out->tx_buffer_promoted = g_sio_counters.tx_buffer_promoted;
    out->tx_buffer_promoted_during_card = g_sio_counters.tx_buffer_promoted_during_card;
    out->pad_byte_processed_in_card_data = g_sio_counters.pad_byte_processed_in_card_data;
}

void sio_get_burst_stats(void* out80)
{
    // The caller must provide all 80 bytes, since the pointer carries no size.
    if (out80) std::memset(out80, 0, 80);
}
