// State shared by the serial port's files: the port itself (sio.cpp), the controller
// protocol (sio_pad.cpp), the memory-card protocol (sio_card.cpp), the save-state chunk
// (sio_state.cpp) and the diagnostic rings (sio_trace.cpp). Emulation thread only.
#pragma once

#include <cstdint>

// STAT bits.
constexpr uint16_t k_stat_tx_ready = 1u << 0;
constexpr uint16_t k_stat_rx_ready = 1u << 1;
constexpr uint16_t k_stat_tx_done = 1u << 2;
constexpr uint16_t k_stat_ack = 1u << 7;
constexpr uint16_t k_stat_irq = 1u << 9;
constexpr uint16_t k_stat_reset_value = 0x0005;

// CTRL bits.
constexpr uint16_t k_ctrl_tx_enable = 1u << 0;
constexpr uint16_t k_ctrl_select = 1u << 1;
constexpr uint16_t k_ctrl_ack = 1u << 4;
constexpr uint16_t k_ctrl_reset = 1u << 6;
constexpr uint16_t k_ctrl_ack_irq_enable = 1u << 12;
constexpr uint16_t k_ctrl_slot = 1u << 13;

constexpr int32_t k_shift_cycles = 1088;
constexpr int32_t k_ack_delay_cycles = 170;
constexpr int32_t k_sync_ack_delay_cycles = k_shift_cycles + k_ack_delay_cycles;

// Which device answers bytes now.
enum SioBusDevice : int32_t { k_bus_none = 0, k_bus_pad = 1, k_bus_card = 2 };

// First byte of the current selection.
enum SioBusOwner : int32_t { k_owner_none = 0, k_owner_card = 1, k_owner_pad = 2, k_owner_other = 3 };

// Memory-card protocol: one command in progress (saved per slot between selections).
constexpr int32_t k_card_state_last = 22;  // states run 0 (idle) .. 22
constexpr int k_frame_bytes = 128;

struct SioCardContext {
    int32_t state;       // position in the command, 0 idle
    uint8_t command;     // 'R', 'W' or 'S'
    uint16_t frame;      // MSB << 8 | LSB as received
    uint8_t msb, lsb;
    uint8_t data[k_frame_bytes];
    int32_t count;       // data bytes sent or received so far
    uint8_t checksum;    // read checksum, or a write's end status
    uint8_t flag;        // FLAG byte: 0x08 after reset, 0 after a write command
};

// Controller slot as the host and the guest see it.
struct SioPadSlot {
    uint16_t buttons;        // active low
    uint8_t sticks[4];       // LX, LY, RX, RY; 0x80 centre
    uint8_t type;            // 0 digital, 1 analog, 2 rotary, 3 twist
    uint8_t requested;       // deferred type change, 0xFF none
    uint8_t analog_pref;     // what 0x44 with mode 1 selects (1 or 2)
    uint8_t config_enabled;  // answers 0x43 and the configuration commands
    uint8_t config_mode;
    uint8_t locked;
    uint8_t rumble_map[6];   // per poll parameter byte: 0 small motor, 1 large, else none
    uint8_t small_motor, large_motor;
    int8_t rotary_pos;       // last rotation sent
    uint8_t ff_nibble;       // rotary force feedback
    uint8_t twist[3];        // twist controller's I, II, L
};

// The controller exchange (one for the port; the active slot names whose data it sends).
struct SioPadExchange {
    int32_t state;           // 0 idle, 1 address accepted, 2 sending a reply
    int32_t active_slot;     // -1 none
    uint8_t reply[8];
    uint8_t reply_len;
    uint8_t reply_index;
    uint8_t command;
};

// Where the last shift's interrupt came from, for the interrupt trace.
struct SioIrqSource {
    uint8_t device;      // 1 card, 2 controller
    uint8_t slot;
    uint8_t marker;      // 0xAA at the end of a shift
    uint8_t card_state;
};

struct SioPortState {
    uint8_t tx_byte, rx_byte;
    uint16_t stat, mode, ctrl, baud;

    int32_t timing_active;
    int32_t shift_active;
    int32_t shift_remaining;
    uint8_t shift_byte;
    int32_t shift_ack_enable;
    int32_t tx_buffered;
    uint8_t buffered_byte;
    int32_t buffered_ack_enable;
    int32_t ack_active;
    int32_t ack_remaining;
    int32_t ack_irq_latch;
    int32_t ack_visible;       // STAT reads that still see bit 7
    int32_t bus_owner;         // SioBusOwner
    int32_t bus_byte_index;
    int32_t bus_device;        // SioBusDevice
    int32_t slot;              // CTRL bit 13 latched at the first byte of a selection
    int32_t legacy_pending, legacy_countdown;

    // Controllers.
    SioPadSlot pads[2];
    SioPadExchange pad_x;
    uint8_t connected;         // bit n: slot n
    uint8_t fixed_config;      // fixed configuration replies

    // Memory-card protocol: the working command and each slot's saved one.
    SioCardContext card;
    int32_t card_slot;
    SioCardContext card_saved[2];

    SioIrqSource irq_source;
    uint32_t irq_source_byte_seq;
};

extern SioPortState g_sio;

// ---- sio_pad.cpp ----
void sio_pad_exchange(uint8_t byte);
// Clears the exchange (state idle, no active slot, empty reply).
void sio_pad_exchange_clear();
// The type-change side effects of a controller going from its type to `type`.
void sio_pad_type_change_effects(int slot, uint8_t type);
void sio_pad_reset_slots();

// ---- sio_card.cpp ----
void sio_card_exchange(uint8_t byte);
// Working card state back to idle (FLAG kept).
void sio_card_context_idle(SioCardContext* c);
void sio_card_reset_all();

// ---- sio_trace.cpp: counters and rings ----
struct SioCounters {
    uint32_t mc_probes, mc_acks, mc_cmds, mc_reads, mc_read_done;
    uint32_t mc_last_caller;
    uint32_t mc_aborts, mc_abort_state, mc_abort_ctrl, mc_max_state;
    uint32_t tx_writes, tx_gated, last_ctrl_on_tx;
    uint32_t tx_writes_buffered, tx_writes_dropped_busy;
    uint32_t tx_buffer_promoted, tx_buffer_promoted_during_card;
    uint32_t pad_byte_processed_in_card_data;
    uint64_t on_cycles_calls, on_cycles_active_calls, accesses;
};
extern SioCounters g_sio_counters;

void sio_trace_byte(uint8_t tx, uint8_t rx, uint8_t card_pre, uint8_t dev_pre);
void sio_trace_irq(uint8_t source, uint32_t istat_before);
void sio_handoff_arm();
void sio_handoff_record(uint8_t kind, uint8_t byte);
// Card transactions.
void sio_txn_open();
void sio_txn_byte(uint8_t tx, uint8_t rx, bool acked);
void sio_txn_set_command(uint8_t cmd);
void sio_txn_set_frame(uint16_t frame);
void sio_txn_close(uint8_t reason);
bool sio_txn_is_open();
void sio_device_stats_note(int device, bool armed, bool acked, uint16_t stat_before);
// The running byte-trace sequence (continued from a loaded chunk).
uint32_t sio_byte_seq();
void sio_set_byte_seq(uint32_t seq);

// Transaction end reasons.
enum : uint8_t {
    k_txn_open = 0,
    k_txn_success = 1,
    k_txn_abort_reselect = 2,
    k_txn_abort_reset = 3,
    k_txn_abort_slot = 4,
    k_txn_abort_bad_cmd = 5,
    k_txn_abort_other = 6,
};
