// Diagnostic rings and counters of the serial port: the byte trace, the interrupt trace,
// the card hand-off trace, card transactions and the per-device statistics. The large rings
// are allocated when first armed; until then only sequence numbers and counters run.
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/irq.h"
#include "core/timing.h"
#include "devices/sio.h"
#include "devices/sio_internal.h"

// Each event takes a running total as its sequence number and, masked to the ring's size, as its
// slot, so new records replace the oldest. Card transactions are different: they are built up in
// one open record between sio_txn_open and sio_txn_close, and closing copies that record into its
// ring. The recorders read the live port state in g_sio when called, so callers pass in whatever
// has to be sampled before a change. An unsuccessful close also leaves a mark that the next
// sio_trace_byte picks up.
SioCounters g_sio_counters;

namespace {

struct Rings {
    SioByteTraceEntry* bytes;   // k_sio_byte_trace_capacity records, null until armed
    SioIrqTraceEntry* irqs;     // k_sio_irq_trace_capacity
    SioCardTxn* txns;           // k_sio_txn_capacity
    SioHandoffEntry* handoff;   // k_sio_handoff_capacity, allocated when the hand-off trace arms
    uint32_t byte_seq;          // bytes exchanged (continues from a loaded chunk)
    uint32_t irq_total;
    uint32_t handoff_total;
    uint32_t txn_closed;
    uint32_t txn_seq;
    bool handoff_armed;
    bool txn_open;
    SioCardTxn open;            // the transaction in progress
    uint8_t abort_in_byte;      // an abort happened while the current byte was handled
    SioDeviceStats stats;
};

Rings R;

constexpr uint32_t k_counter_addr = 0x7514;

uint8_t guest_counter_byte()
{
    // Peeks the aligned word and shifts the wanted byte down; here the offset within the word is
    // 0, so it is the low byte. A failed peek also gives 0, which a trace reader cannot tell from
    // a real 0.
    uint32_t w = 0;
    if (!bus_peek32(k_counter_addr & ~3u, &w)) return 0;
    return uint8_t(w >> ((k_counter_addr & 3) * 8));
}

template <typename T>
T* allocate(uint32_t count)
{
    return static_cast<T*>(std::calloc(count, sizeof(T)));
}

}  // namespace

// All or nothing: the pointers are published only once all three allocations succeed, so a
// non-null R.bytes means the other two rings exist as well. Arming again keeps the records already
// there.
bool sio_trace_arm()
{
    if (R.bytes) return true;
    auto* bytes = allocate<SioByteTraceEntry>(k_sio_byte_trace_capacity);
    auto* irqs = allocate<SioIrqTraceEntry>(k_sio_irq_trace_capacity);
    auto* txns = allocate<SioCardTxn>(k_sio_txn_capacity);
    if (!bytes || !irqs || !txns) {
        std::free(bytes);
        std::free(irqs);
        std::free(txns);
        return false;
    }
    R.bytes = bytes;
    R.irqs = irqs;
    R.txns = txns;
    return true;
}

bool sio_trace_armed() { return R.bytes != nullptr; }

uint32_t sio_byte_seq() { return R.byte_seq; }
void sio_set_byte_seq(uint32_t seq) { R.byte_seq = seq; }

void sio_trace_byte(uint8_t tx, uint8_t rx, uint8_t card_pre, uint8_t dev_pre)
{
    // The number is taken and the abort mark consumed even while unarmed. Otherwise numbering
    // would depend on arming, and an old abort would be pinned on the first byte recorded later.
    const uint32_t seq = R.byte_seq++;
    const uint8_t aborted = R.abort_in_byte;
    R.abort_in_byte = 0;
    if (!R.bytes) return;
    // The mask acts as a modulo only while the capacity is a power of two: with 8 slots, sequence
    // 9 would land in slot 1.
    SioByteTraceEntry& e = R.bytes[seq & (k_sio_byte_trace_capacity - 1)];
    e.seq = seq;
    e.tx = tx;
    e.rx = rx;
    e.mc_pre = card_pre;
    e.mc_post = uint8_t(g_sio.card.state);
    e.dev_pre = dev_pre;
    e.dev_post = uint8_t(g_sio.bus_device);
    e.ctrl = g_sio.ctrl;
    e.func = cpu_current_function;
    e.abort = aborted;
    // Clamped to fit a byte: 300 is stored as 255, where a plain cast would give 44, and a
    // negative countdown becomes 0.
    e.irq_cd = uint8_t(g_sio.legacy_countdown > 255 ? 255 : g_sio.legacy_countdown < 0 ? 0 : g_sio.legacy_countdown);
    e.in_exc = irq_in_handler() ? 1 : 0;
    e.ctr = guest_counter_byte();
    e.sr = bus_read_sr();
    e.slot0 = uint8_t(g_sio.card_saved[0].state);
    e.slot1 = uint8_t(g_sio.card_saved[1].state);
}

void sio_trace_irq(uint8_t source, uint32_t istat_before)
{
    const uint32_t seq = R.irq_total++;
    if (!R.irqs) return;
    SioIrqTraceEntry& e = R.irqs[seq & (k_sio_irq_trace_capacity - 1)];
    e.seq = seq;
    // Byte number, card state and slot come from the saved interrupt source, not from the port's
    // present state, which may have moved on since the byte that caused the interrupt.
    e.byte_seq = g_sio.irq_source_byte_seq;
    e.i_stat_before = istat_before;
    e.i_stat_after = irq_stat_value();
    e.mc_state = g_sio.irq_source.card_state;
    e.active_device = uint32_t(g_sio.bus_device);
    e.ctrl = g_sio.ctrl;
    e.func = cpu_current_function;
    e.counter_7514 = guest_counter_byte();
    e.source = source;
    e.slot = g_sio.irq_source.slot;
    e.delay_marker = uint8_t(k_ack_delay_cycles);
}

void sio_handoff_arm()
{
    if (R.handoff_armed) return;
    R.handoff = allocate<SioHandoffEntry>(k_sio_handoff_capacity);
    // If the allocation fails the flag stays false, so a later call tries again.
    R.handoff_armed = R.handoff != nullptr;
}

void sio_handoff_record(uint8_t kind, uint8_t byte)
{
    // Unlike bytes and interrupts, events before arming are not even counted, so handoff_total
    // starts with the first stored record.
    if (!R.handoff_armed) return;
    SioHandoffEntry& e = R.handoff[R.handoff_total++ & (k_sio_handoff_capacity - 1)];
    e.kind = kind;
    e.byte = byte;
    e.imask = uint16_t(irq_mask_value() & 0x7FF);
    e.pc = cpu_store_pc;
    e.func = cpu_current_function;
    e.ctrl = g_sio.ctrl;
    e.stat = g_sio.stat;
    e.mc_state = uint32_t(g_sio.card.state);
    e.cycle = timing_now();
}

void sio_txn_open()
{
    // A transaction still open is overwritten here without reaching the ring or the closed count.
    std::memset(&R.open, 0, sizeof R.open);
    R.open.txn_seq = R.txn_seq++;
    R.open.start_byte_seq = R.byte_seq;
    R.open.start_func = cpu_current_function;
    R.open.slot = uint8_t(g_sio.slot);
    // Means that no frame has been set, since 0 is a possible frame number.
    R.open.sector = 0xFFFF;
    R.txn_open = true;
}

bool sio_txn_is_open() { return R.txn_open; }

void sio_txn_byte(uint8_t tx, uint8_t rx, bool acked)
{
    if (!R.txn_open) return;
    SioCardTxn& t = R.open;
    // Only the first 256 bytes are kept while the count runs on to 0xFFFF. After 300 bytes, tx and
    // rx hold the first 256 and bytes is 300, so readers must cap their index.
    if (t.bytes < 256) {
        t.tx[t.bytes] = tx;
        t.rx[t.bytes] = rx;
    }
    if (t.bytes < 0xFFFF) ++t.bytes;
    if (acked && t.acks < 0xFFFF) ++t.acks;
}

void sio_txn_set_command(uint8_t cmd)
{
    // The first non-zero command sticks, whereas sio_txn_set_frame lets the last frame win.
    if (R.txn_open && R.open.cmd == 0) R.open.cmd = cmd;
}

void sio_txn_set_frame(uint16_t frame)
{
    if (R.txn_open) R.open.sector = frame;
}

void sio_txn_close(uint8_t reason)
{
    if (!R.txn_open) return;
    R.txn_open = false;
    // Must run before sio_trace_byte for the current byte, or the mark lands on the following one.
    if (reason != k_txn_success) R.abort_in_byte = 1;
    SioCardTxn& t = R.open;
    t.end_byte_seq = R.byte_seq;
    t.end_func = cpu_current_function;
    t.terminal_state = uint8_t(g_sio.card.state);
    t.end_reason = reason;
    // A read abandoned right after its command looks like the guest probing for a card.
    const bool read_start = t.bytes >= 2 && t.tx[0] == 0x81 && t.tx[1] == 0x52;
    if (read_start && ((reason == k_txn_abort_other && t.bytes == 2) || (reason == k_txn_abort_other && t.bytes == 3))) {
        // Arms before recording, so this event is itself stored. It carries the last byte sent:
        // 0x52 after two bytes, the third byte after three.
        sio_handoff_arm();
        sio_handoff_record(1, t.tx[t.bytes - 1]);
    }
    if (R.txns) R.txns[R.txn_closed & (k_sio_txn_capacity - 1)] = t;
    ++R.txn_closed;
}

void sio_device_stats_note(int device, bool armed, bool acked, uint16_t stat_before)
{
    SioDeviceStats::Entry& e = device == k_bus_card ? R.stats.card : device == k_bus_pad ? R.stats.pad : R.stats.none;
    ++e.tx_total;
    if (armed) ++e.armed;
    // An unacknowledged byte counts only as no_ack, armed or not; no_ackirqen takes those
    // acknowledged while not armed.
    if (!acked) ++e.no_ack;
    else if (!armed) ++e.no_ackirqen;
    e.last_ctrl = g_sio.ctrl;
    e.last_stat_before = stat_before;
    e.last_stat_after = g_sio.stat;
    // Left alone by other devices, so the value survives later controller traffic.
    if (device == k_bus_card) R.stats.countdown_after_last_card = uint32_t(g_sio.legacy_countdown);
}

const SioByteTraceEntry* sio_trace_ring(uint32_t* head, uint32_t* total)
{
    // Head is the slot the next record will use, and the oldest record once the ring has wrapped.
    // The total also counts bytes from before arming or from a loaded state, so it can exceed what
    // the ring holds.
    if (head) *head = R.byte_seq & (k_sio_byte_trace_capacity - 1);
    if (total) *total = R.byte_seq;
    return R.bytes;
}

uint32_t sio_trace_count() { return R.byte_seq; }

const SioIrqTraceEntry* sio_irq_trace_ring(uint32_t* head, uint32_t* total)
{
    if (head) *head = R.irq_total & (k_sio_irq_trace_capacity - 1);
    if (total) *total = R.irq_total;
    return R.irqs;
}

const SioHandoffEntry* sio_handoff_trace_ring(uint32_t* head, uint32_t* total)
{
    if (head) *head = R.handoff_total & (k_sio_handoff_capacity - 1);
    if (total) *total = R.handoff_total;
    return R.handoff;
}

uint32_t sio_handoff_trace_capacity() { return k_sio_handoff_capacity; }
int sio_handoff_trace_armed() { return R.handoff_armed ? 1 : 0; }

const SioCardTxn* sio_card_txn_ring(uint32_t* head, uint32_t* total_closed)
{
    if (head) *head = R.txn_closed & (k_sio_txn_capacity - 1);
    if (total_closed) *total_closed = R.txn_closed;
    return R.txns;
}

// Points at the live record, which keeps changing and is cleared by the next sio_txn_open.
const SioCardTxn* sio_card_txn_open() { return R.txn_open ? &R.open : nullptr; }

void sio_get_device_stats(SioDeviceStats* out)
{
    if (out) *out = R.stats;
}

uint32_t sio_last_card_countdown() { return R.stats.countdown_after_last_card; }

uint32_t sio_card_probe_count() { return g_sio_counters.mc_probes; }
uint32_t sio_card_ack_count() { return g_sio_counters.mc_acks; }
uint32_t sio_card_cmd_count() { return g_sio_counters.mc_cmds; }
uint32_t sio_card_read_count() { return g_sio_counters.mc_reads; }
uint32_t sio_card_read_done_count() { return g_sio_counters.mc_read_done; }
uint32_t sio_card_last_caller() { return g_sio_counters.mc_last_caller; }
uint32_t sio_card_abort_count() { return g_sio_counters.mc_aborts; }
uint32_t sio_card_abort_state() { return g_sio_counters.mc_abort_state; }
uint32_t sio_card_abort_ctrl() { return g_sio_counters.mc_abort_ctrl; }
uint32_t sio_card_max_state() { return g_sio_counters.mc_max_state; }
uint32_t sio_tx_write_count() { return g_sio_counters.tx_writes; }
uint32_t sio_tx_gated_count() { return g_sio_counters.tx_gated; }
uint32_t sio_last_ctrl_on_tx() { return g_sio_counters.last_ctrl_on_tx; }

void sio_trace_imask_change(uint32_t old_mask, uint32_t new_mask)
{
    // Only a change of bit 7 is recorded: 0x00 to 0x80 gives kind 2, 0x80 to 0x00 kind 3, and 0x80
    // to 0x81 nothing.
    const bool was = (old_mask & 0x80) != 0, now = (new_mask & 0x80) != 0;
    if (!was && now) sio_handoff_record(2, 0);
    else if (was && !now) sio_handoff_record(3, 0);
}
