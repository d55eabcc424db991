// The CD-ROM controller's diagnostic records: a trace ring of register accesses and events, a
// history of commands, a history of sectors read, and a snapshot of the drive state. Nothing
// here changes the emulated behaviour.
//
// Every ring is a fixed power-of-two array with a count of entries ever written; entry n sits
// in slot n mod size and carries n, so readers on another thread can tell an overwritten
// entry. Writers (the emulation thread) append without locks.
#pragma once

#include <cstdint>

struct CdromTraceEntry {
    uint64_t seq;
    int32_t addr;
    int32_t val;
    uint32_t func, pc, frame, i_stat;
    uint8_t kind;  // ASCII letter, see cdrom_trace_record
    uint8_t w;
    uint8_t index, stat, irq_enable, irq_flag;
    uint8_t param_count, response_read, response_count;
    uint8_t sector_available;
    uint8_t request, mode;
    uint8_t pending_cmd, pending_active, reading, read_cmd;
    int32_t sector_read_pos, sector_size;
    int32_t pending_left;  // cycles until the pending response, 0 when none or past
    int32_t read_delay;
};
constexpr uint32_t k_cdrom_trace_size = 65536;

struct CdromCommandRecord {
    uint64_t seq, cycle;
    uint32_t frame, func, pc, i_stat;
    uint8_t kind;  // 'Q' queued, 'C' executed
    uint8_t command;
    uint8_t param_count;
    uint8_t params[16];
    uint8_t stat, request, irq_enable, irq_flag, mode;
    uint8_t setloc_m, setloc_s, setloc_f;
    uint8_t read_m, read_s, read_f;
    uint8_t read_cmd, reading, pending_cmd, pending_active, queued_cmd, queued;
    uint8_t response_count;
    uint8_t response[16];
};
constexpr uint32_t k_cdrom_command_history_size = 8192;

struct CdromSectorRecord {
    uint64_t seq;
    int32_t lba;
    int32_t size;  // bytes given to the buffer, or 2048
    uint32_t frame;
    uint8_t mode, have_raw, raw_mode, xa_file, xa_channel, xa_submode, xa_coding;
    uint8_t data_delivered, xa_audio_delivered;
    uint8_t skip_reason;  // 1: a real-time audio sector taken by the filter or the decoder
    uint16_t bytes_len;   // always 128
    uint8_t bytes[128];   // the first bytes of the data
};
constexpr uint32_t k_cdrom_sector_history_size = 8192;

struct CdromStateSnapshot {
    uint64_t seq;  // trace count
    uint8_t index, stat, request, irq_enable, irq_flag, mode;
    uint8_t setloc_m, setloc_s, setloc_f;
    uint8_t pending_cmd, queued_cmd, queued, queued_count;
    int32_t has_disc;
    int32_t param_count, response_read, response_count, sector_read_pos, sector_available, sector_size, reading;
    int32_t read_m, read_s, read_f;
    uint8_t read_cmd, filter_file, filter_channel, muted;
    int32_t read_delay;
    int32_t irq_left;
    int32_t pending_active;
    int32_t pending_left;
    int32_t pending_phase;
    int32_t divisor;
    uint32_t i_stat;
    int32_t last_lba, last_size;
    uint32_t last_frame;
    uint8_t last_mode, last_have_raw;
    uint64_t int1_pended, int1_lost, ring_starved, ring_dropped, read_hold_events, read_hold_cycles;
    uint8_t int1_pending_now;
};

struct CdromSectorPeekInfo {
    int32_t available, read_pos, size;
    int32_t last_lba, last_size;
    uint32_t last_frame;
    uint8_t last_mode, last_have_raw;
};

// Appends a trace entry with the drive state at this moment. Kinds: 'N' init, 'R' register
// read, 'W' register write, 'Q' command queued, 'C' command executed, 'I' response posted,
// 'F' line raised, 'f' flag posted while masked, 'S' sector read, 's' sector not delivered
// as data, 'A' XA sector decoded, 'a' XA sector rejected by the filter, 'd' CD-DA sector.
void cdrom_trace_record(uint8_t kind, int32_t addr, int32_t val, uint8_t w);

// The rings and their counts (the pointer may be null).
uint64_t cdrom_trace_ring(const CdromTraceEntry** out);
uint64_t cdrom_command_history_ring(const CdromCommandRecord** out);
uint64_t cdrom_sector_history_ring(const CdromSectorRecord** out);
void cdrom_clear_trace();
void cdrom_clear_command_history();
void cdrom_clear_sector_history();

void cdrom_command_history_record(uint8_t kind, uint8_t command, const uint8_t* params, int32_t count);
// Records the sector just read (the controller's last-sector fields) in the sector history.
void cdrom_sector_history_note(bool delivered, bool xa_decoded, bool skipped_audio);

// Fills the snapshot; nothing for null.
void cdrom_get_state(CdromStateSnapshot* out);
// Copies bytes offset .. offset + length of the last-sector copy, cut at its size; fills the
// info when given. Returns the bytes copied (0 without a destination, for a size that is not
// positive or an offset at or past it).
uint32_t cdrom_peek_last_sector(uint32_t offset, uint32_t length, uint8_t* dst, CdromSectorPeekInfo* info);

// ---- timing records of the data read step (cdrom_timing.cpp) ----

struct CdromTimingRecord {
    uint64_t seq;
    uint64_t due;      // cycle the sector was due
    uint64_t buffer;   // cycle it was read
    uint64_t irq_arm;  // cycle its INT1 or INT4 was posted
    uint64_t intc;     // cycle the line was raised for it
    uint32_t frame;
    int32_t lba;
    uint8_t flags;  // CdromTimingFlags
};
enum CdromTimingFlags : uint8_t {
    k_cd_timing_data = 0x01,
    k_cd_timing_dma = 0x02,
    k_cd_timing_pended = 0x04,
    k_cd_timing_lost = 0x08,
    k_cd_timing_irq_armed = 0x10,
    k_cd_timing_intc_seen = 0x20,
};
constexpr uint32_t k_cdrom_timing_size = 4096;

// Starts a new statistics window; returns now.
uint64_t cdrom_timing_reset();
uint64_t cdrom_timing_record_count();
// 1 and a copy when record seq is still held, else 0.
int32_t cdrom_timing_record_get(uint64_t seq, CdromTimingRecord* out);
// The window's statistics as JSON members without braces (nothing for a missing buffer or a
// length below 1); returns snprintf's result.
int32_t cdrom_timing_stats_json(char* buffer, int32_t length);
// The read step's notes: a sector read (flags without the irq bits), its response posted,
// the line raised.
void cdrom_timing_note_sector(uint64_t due, int32_t lba, uint8_t flags);
void cdrom_timing_note_irq_armed();
void cdrom_timing_note_line_raised();
