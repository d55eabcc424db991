// The serial port (SIO0: two controller slots and two memory-card slots) as the bus, the
// scheduler, the save-state service and the diagnostics see it. Everything runs on the
// emulation thread. Controllers: devices/sio_pad.h; card images and files: devices/memcard.h.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- The port --------------------------------------------------------------------------

// Registers, transfer state, both controllers' protocol state and the card protocol back to
// their power-on values (card images and host-side controller data are kept, see the pad
// header). Start-up calls it once before the guest runs.
void sio_reset();

// addr 0x1F801040..0x1F80105F. DATA (+0), STAT (+4), MODE (+8), CTRL (+0xA), BAUD (+0xE);
// everything else (the second serial port included) reads 0 and ignores writes.
uint32_t sio_read_register(uint32_t addr);
void sio_write_register(uint32_t addr, uint32_t value);
// Applies `cycles` to the transfer model when positive, then serves the legacy countdown.
void sio_run_cycles(uint32_t cycles);
// Scheduler hook: advances the transfer model by n cycles while a transfer is pending.
void sio_on_cycles(uint32_t n);
// Cycles until the next due event; 0xFFFFFFFF when none or when line_mask hides line 7.
uint32_t sio_cycles_to_next_event(uint32_t line_mask);
// Hands a transmitted byte to the device on the selected slot at once (the transfer model
// calls it at the end of each shift); the answer is left in the receive register and the
// acknowledge request in STAT bit 7.
void sio_device_exchange(uint8_t byte);
// sio_run_cycles with the 64-cycle reporting quantum.
void sio_run_quantum();

// Current register values.
uint16_t sio_stat_register();
uint16_t sio_ctrl_register();
uint8_t sio_rx_register();
// Fills the non-null outputs: legacy pending flag and countdown, STAT, CTRL, card busy.
void sio_get_timing_state(int* pending, int* countdown, uint16_t* stat, uint16_t* ctrl, int* card_busy);
// A memory-card transaction is in progress.
int sio_card_busy();
bool sio_card_active();
// 1 while a card transaction is in progress and made progress within the last ten NTSC
// frames (5,644,800 cycles); 0 otherwise.
int sio_card_access_active();
// True while a controller or memory-card transfer is in progress: a byte in the transfer
// model, a device answering the selection, or a card transaction open. One with no byte
// written or exchanged for ten NTSC frames (5,644,800 cycles) counts as no longer busy.
bool sio_transfer_busy();
// STAT reads that still see the acknowledge bit.
int sio_ack_stat_reads();
uint64_t sio_on_cycles_calls();
uint64_t sio_on_cycles_active_calls();

// The pace record of the debug command (model 1 = "cycle_paced").
struct SioPaceState {
    int model;
    int quantum_cycles;
    int timing_active, shift_active, shift_remaining, tx_buffered, ack_active, ack_remaining;
    int bus_owner, bus_byte_index, bus_device, slot;
    uint32_t tx_writes_buffered, tx_writes_dropped_busy, tx_buffer_promoted;
    uint32_t tx_buffer_promoted_during_card, pad_byte_processed_in_card_data;
    uint32_t tx_writes_dropped_cross_device, cross_device_pad_during_card;  // always 0
};
void sio_get_pace_state(SioPaceState* out);
// Burst statistics are not collected: clears the 80-byte record.
void sio_get_burst_stats(void* out80);

// ---- Save-state chunk ------------------------------------------------------------------

constexpr size_t k_sio_state_size = 565;

// Section end offsets, for the per-part state digests.
struct SioStateSummary {
    uint32_t registers_end, controllers_end, cards_end, timing_end, extras_end;
};

size_t sio_card_state_size();
// Writes sio_card_state_size() bytes.
void sio_card_save_state(uint8_t* buffer);
// 1 when data is non-null, size is 565, 561, 557 or 541 and every field lies within what the
// port can hold (counts, slots, devices and states that index its tables, the transfer
// model's flags and countdowns); else 0 with the field named in why (when given). Changes
// nothing.
int sio_card_state_check(const uint8_t* data, size_t size, char* why = nullptr, size_t why_size = 0);
// 1 on success; 0 (and nothing changed) for a chunk that fails sio_card_state_check.
int sio_card_load_state(const uint8_t* data, size_t size);
void sio_card_state_summary(SioStateSummary* out);

// ---- Diagnostics -----------------------------------------------------------------------

// One record per byte that reached a device.
struct SioByteTraceEntry {
    uint32_t seq;
    uint8_t tx, rx, mc_pre, mc_post, dev_pre, dev_post;
    uint16_t ctrl;
    uint32_t func;
    uint8_t abort, irq_cd, in_exc, ctr;
    uint32_t sr;
    uint8_t slot0, slot1;
    uint8_t pad_[2];
};

// One record per SIO interrupt raised.
struct SioIrqTraceEntry {
    uint32_t seq, byte_seq, i_stat_before, i_stat_after, mc_state, active_device, ctrl, func;
    uint32_t counter_7514;
    uint8_t source, slot, delay_marker;
    uint8_t pad_;
};

// Card hand-off trace record. Kinds: 1 probe_abort, 2 b7_set, 3 b7_clear, 4 tx, 5 card_ack.
struct SioHandoffEntry {
    uint8_t kind, byte;
    uint16_t imask;
    uint32_t pc, func, ctrl, stat, mc_state;
    uint64_t cycle;
};

// One memory-card transaction from its opening 0x81 to its end.
struct SioCardTxn {
    uint32_t txn_seq, start_byte_seq, end_byte_seq, start_func, end_func;
    uint8_t slot, cmd;
    uint16_t sector;        // 0xFFFF until the address is complete
    uint16_t acks;
    uint8_t terminal_state;
    uint8_t end_reason;     // 0 open, 1 success, 2 abort_reselect, 3 abort_reset,
                            // 4 abort_slot, 5 abort_bad_cmd, 6 abort_other
    uint16_t bytes;
    uint8_t tx[256], rx[256];
    uint8_t pad_[2];
};

struct SioDeviceStats {
    struct Entry {
        uint32_t tx_total, armed, no_ack, no_ackirqen;
        uint32_t last_ctrl, last_stat_before, last_stat_after;
    } card, pad, none;
    uint32_t countdown_after_last_card;
};

constexpr uint32_t k_sio_byte_trace_capacity = 1u << 20;
constexpr uint32_t k_sio_irq_trace_capacity = 1u << 20;
constexpr uint32_t k_sio_handoff_capacity = 256;
constexpr uint32_t k_sio_txn_capacity = 65536;

// The byte, interrupt and transaction rings are allocated when first armed (they take
// about 100 MiB together); until then only their sequence numbers and counters run.
// Returns false when the memory cannot be had (nothing is armed then).
bool sio_trace_arm();
bool sio_trace_armed();

// Rings: the records (null while unarmed), the next write position and the total written.
const SioByteTraceEntry* sio_trace_ring(uint32_t* head, uint32_t* total);
// Bytes exchanged with a device so far (the byte-trace sequence).
uint32_t sio_trace_count();
const SioIrqTraceEntry* sio_irq_trace_ring(uint32_t* head, uint32_t* total);
const SioHandoffEntry* sio_handoff_trace_ring(uint32_t* head, uint32_t* total);
uint32_t sio_handoff_trace_capacity();
int sio_handoff_trace_armed();
const SioCardTxn* sio_card_txn_ring(uint32_t* head, uint32_t* total_closed);
// The transaction in progress, or null.
const SioCardTxn* sio_card_txn_open();
void sio_get_device_stats(SioDeviceStats* out);
uint32_t sio_last_card_countdown();

uint32_t sio_card_probe_count();
uint32_t sio_card_ack_count();
uint32_t sio_card_cmd_count();
uint32_t sio_card_read_count();
uint32_t sio_card_read_done_count();
uint32_t sio_card_last_caller();
uint32_t sio_card_abort_count();
uint32_t sio_card_abort_state();
uint32_t sio_card_abort_ctrl();
uint32_t sio_card_max_state();
uint32_t sio_tx_write_count();
uint32_t sio_tx_gated_count();
uint32_t sio_last_ctrl_on_tx();

// The bus calls it after every I_MASK write.
void sio_trace_imask_change(uint32_t old_mask, uint32_t new_mask);
