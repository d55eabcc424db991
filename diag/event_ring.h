// The event ring: a fixed history of the machine's interrupt, DMA and scheduling events.
// Devices append one record per event on the emulation thread; the debug commands dump it.
#pragma once

#include <cstdint>

// Kinds of event-ring records. Any other stored value prints as "NONE".
enum class EventKind : uint16_t {
    IRQ_DELIVER = 1,   // interrupt delivered to the guest; detail = interrupted PC
    IRQ_GATE = 2,      // pending interrupt withheld; aux = reason 1..4
    ISTAT_RAISE = 3,   // a device raised its line; aux = line (0 VBLANK, 2 CD-ROM)
    ISTAT_CHANGE = 4,  // I_STAT differs from the value last seen by the interrupt check
    DMA_KICK = 5,      // a DMA channel started; aux = channel, detail = CHCR
    DMA_DONE = 6,      // a DMA channel completed; aux = channel, detail = CHCR
    MODE = 7,          // no writer
    DMA_SCHED = 8,     // DMA completion scheduled for later; aux = channel, detail = CHCR
    ENQ = 9,           // a device scheduled a future event; aux = source
    DEQ = 10,          // a device handled a scheduled event; aux = source
};

// Execution mode stamped into each record. Any other stored value prints as "UNKNOWN".
enum class ExecMode : uint8_t {
    STATIC = 1,          // translated code
    NATIVE_OVERLAY = 2,  // a native overlay function is in progress
    INTERP = 3,          // the interpreter is executing
};

// Sources written as aux of ENQ and DEQ records besides DMA channel c (= c + 1).
enum : uint8_t {
    k_event_src_vblank = 0x10,
    k_event_src_cdrom_command = 0x11,
    k_event_src_cdrom_sector = 0x12,
    k_event_src_cdrom_irq = 0x13,
    k_event_src_root_counter0 = 0x18,  // + counter index 0..2
    k_event_src_sio = 0x1C,
};

// One 48-byte record, fields in this order.
struct EventRingEntry {
    uint64_t seq;     // position in the run's event sequence (0 = first after start or reset)
    uint64_t cycle;   // guest cycle when recorded
    uint32_t pc;      // PC of the latest guest store
    uint32_t func;    // guest function being executed
    uint32_t ovl;     // native overlay function in progress, 0 when none
    uint32_t istat;   // I_STAT at that moment
    uint32_t imask;   // I_MASK at that moment
    uint32_t detail;  // event-specific value
    uint16_t kind;    // an EventKind
    uint8_t mode;     // an ExecMode
    uint8_t aux;      // event-specific small value
};
static_assert(sizeof(EventRingEntry) == 48, "EventRingEntry is a 48-byte record");

constexpr uint32_t k_event_ring_capacity = 65536;

// Appends one record. Never fails, allocates nothing, takes no lock: devices call it on
// their hot paths unconditionally.
void event_ring_record(EventKind kind, uint8_t aux, uint32_t detail);
// The same with detail 0.
void event_ring_record_kind(EventKind kind, uint8_t aux);
// Empties the ring: total 0 and every record zeroed.
void event_ring_reset();
// Number of records appended since start or the last reset.
uint64_t event_ring_total();
// Copies the slot that record number seq would occupy (seq modulo the capacity) as it
// stands; the caller checks the stored seq when it cares about overwrites. Returns 1 when
// seq < total and the record was not yet overwritten, else 0 (the copy is still made).
int event_ring_read(uint64_t seq, EventRingEntry* out);
// Writes the held records as a JSON array to path (null: "event_ring.json" in the working
// directory). Returns the number of records written, or -1 when the file cannot be opened.
int event_ring_write_json(const char* path);
// Writes the newest n records (n <= 0: 256) as {"total":..,"events":[..]} into buf and
// returns the length written. Records stop when the text reaches size - 600.
int event_ring_tail_json(char* buf, int size, int n);

// Printed names; unknown values give "NONE" and "UNKNOWN".
const char* event_kind_name(uint16_t kind);
const char* exec_mode_name(uint8_t mode);
