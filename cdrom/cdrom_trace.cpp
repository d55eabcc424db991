// Trace ring, command and sector histories, snapshot and last-sector peek of the controller.
#include "cdrom/cdrom_trace.h"

#include "cdrom/cdrom_internal.h"
#include "core/cpu_context.h"
#include "core/frame_count.h"
#include "core/irq.h"
#include "platform/memory.h"

#include <cstring>

namespace {

CdromTraceEntry s_trace[k_cdrom_trace_size];
uint64_t s_trace_count;
CdromCommandRecord s_commands[k_cdrom_command_history_size];
uint64_t s_command_count;
CdromSectorRecord s_sectors[k_cdrom_sector_history_size];
uint64_t s_sector_count;

// Empties a ring of `capacity` records of which `count` were ever written (record n in slot
// n modulo the capacity): only the written slots are cleared, through fresh pages, so a
// ring that start-up clears but nothing has written stays out of the resident set.
void clear_written(void* ring, size_t record_bytes, uint64_t capacity, uint64_t* count)
{
    // Before the first wrap only the low slots were used: 100 entries clear 100 slots, while 70000
    // in the trace ring clear all 65536.
    const uint64_t used = *count < capacity ? *count : capacity;
    platform_zero_memory(ring, size_t(used) * record_bytes);
    *count = 0;
}

// The mask limits the index to 0 to 7, so a value of 8 would select buffer 0.
const CdromSectorBuffer& current_buffer() { return g_cd.buffers[g_cd.current_buffer & 7]; }

// Saturates rather than truncating: 300 is recorded as 255 and -1 as 0, where a plain cast would
// give 44 and 255.
uint8_t u8_clamp(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Cycles from now until due, with 0 for none or past. The comparison comes first because the
// unsigned subtraction would wrap for a past cycle; a longer wait is capped to fit the signed
// result.
int32_t left_until(uint64_t due)
{
    const uint64_t now = cd_now();
    if (due == 0 || due <= now) return 0;
    return due - now > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(due - now);
}

} // namespace

// Samples the live controller at the call, so whether the caller traces before or after changing a
// register decides which value is kept. The slot is not cleared first: every field is assigned
// here, and a field added to the entry needs its own assignment or it keeps the value from the
// previous lap.
void cdrom_trace_record(uint8_t kind, int32_t addr, int32_t val, uint8_t w)
{
    const uint64_t n = s_trace_count++;
    CdromTraceEntry& e = s_trace[n % k_cdrom_trace_size];
    const CdromSectorBuffer& b = current_buffer();
    e.seq = n;
    e.addr = addr;
    e.val = val;
    e.func = cpu_current_function;
    e.pc = cpu_store_pc;
    e.frame = uint32_t(host_frame_count);
    e.i_stat = irq_stat_value();
    e.kind = kind;
    e.w = w;
    e.index = g_cd.index;
    e.stat = g_cd.stat;
    e.irq_enable = g_cd.irq_enable;
    e.irq_flag = g_cd.irq_flag;
    e.param_count = u8_clamp(g_cd.param_count);
    e.response_read = u8_clamp(g_cd.response_read);
    e.response_count = u8_clamp(g_cd.response_count);
    // Set while unread bytes remain: a 2048-byte buffer with its read position at 2048 reports 0.
    e.sector_available = b.size > 0 && b.read_pos < b.size ? 1 : 0;
    e.request = g_cd.request;
    e.mode = g_cd.mode;
    e.pending_cmd = g_cd.pending_cmd;
    // Compared with zero before narrowing, so any nonzero value is recorded as 1.
    e.pending_active = uint8_t(g_cd.pending_active != 0);
    e.reading = uint8_t(g_cd.reading != 0);
    e.read_cmd = g_cd.read_cmd;
    e.sector_read_pos = b.read_pos;
    e.sector_size = b.size;
    // The due cycle is consulted only while a response is pending, so a leftover value is not
    // shown as a countdown.
    e.pending_left = g_cd.pending_active ? left_until(g_cd.pending_due) : 0;
    e.read_delay = g_cd.read_delay;
}

// Hands out the live array, not a copy, and the total ever written since the last clear. Once that
// total passes the ring size, the oldest entry held is number count minus size, so a reader must
// not take the count as the number of valid slots.
uint64_t cdrom_trace_ring(const CdromTraceEntry** out)
{
    if (out) *out = s_trace;
    return s_trace_count;
}

uint64_t cdrom_command_history_ring(const CdromCommandRecord** out)
{
    if (out) *out = s_commands;
    return s_command_count;
}

uint64_t cdrom_sector_history_ring(const CdromSectorRecord** out)
{
    if (out) *out = s_sectors;
    return s_sector_count;
}

// Numbering starts again at 0 after a clear, so a sequence number a reader remembered from before
// it no longer identifies the same entry.
void cdrom_clear_trace()
{
    clear_written(s_trace, sizeof s_trace[0], k_cdrom_trace_size, &s_trace_count);
}

void cdrom_clear_command_history()
{
    clear_written(s_commands, sizeof s_commands[0], k_cdrom_command_history_size, &s_command_count);
}

void cdrom_clear_sector_history()
{
    clear_written(s_sectors, sizeof s_sectors[0], k_cdrom_sector_history_size, &s_sector_count);
}

void cdrom_command_history_record(uint8_t kind, uint8_t command, const uint8_t* params, int32_t count)
{
    const uint64_t n = s_command_count++;
    CdromCommandRecord& r = s_commands[n % k_cdrom_command_history_size];
    // Parameter and response bytes beyond their counts stay zero instead of showing an older
    // command's bytes.
    std::memset(&r, 0, sizeof r);
    r.seq = n;
    r.cycle = cd_now();
    r.frame = uint32_t(host_frame_count);
    r.func = cpu_current_function;
    r.pc = cpu_store_pc;
    r.i_stat = irq_stat_value();
    r.kind = kind;
    r.command = command;
    // Limits the copy to the 16 bytes the record has room for. The limited count is stored even
    // when params is null, in which case the bytes stay zero.
    const int32_t c = count < 0 ? 0 : count > 16 ? 16 : count;
    r.param_count = uint8_t(c);
    if (params && c > 0) std::memcpy(r.params, params, size_t(c));
    r.stat = g_cd.stat;
    r.request = g_cd.request;
    r.irq_enable = g_cd.irq_enable;
    r.irq_flag = g_cd.irq_flag;
    r.mode = g_cd.mode;
    r.setloc_m = g_cd.setloc_m;
    r.setloc_s = g_cd.setloc_s;
    r.setloc_f = g_cd.setloc_f;
    r.read_m = u8_clamp(g_cd.read_m);
    r.read_s = u8_clamp(g_cd.read_s);
    r.read_f = u8_clamp(g_cd.read_f);
    r.read_cmd = g_cd.read_cmd;
    r.reading = uint8_t(g_cd.reading != 0);
    r.pending_cmd = g_cd.pending_cmd;
    r.pending_active = uint8_t(g_cd.pending_active != 0);
    r.queued_cmd = g_cd.queued_cmd;
    r.queued = uint8_t(g_cd.queued != 0);
    // The same 16-byte limit for the response. The copy starts at the first response byte,
    // whatever the guest has already read, since response_read is not applied.
    const int32_t rc = g_cd.response_count < 0 ? 0 : g_cd.response_count > 16 ? 16 : g_cd.response_count;
    r.response_count = uint8_t(rc);
    std::memcpy(r.response, g_cd.response, size_t(rc));
}

// Takes its data from the controller's last-sector fields, so it must be called after those are
// updated for this sector and before the next one replaces them.
void cdrom_sector_history_note(bool delivered, bool xa_decoded, bool skipped_audio)
{
    const uint64_t n = s_sector_count++;
    CdromSectorRecord& r = s_sectors[n % k_cdrom_sector_history_size];
    r.seq = n;
    r.lba = g_cd.last_lba;
    r.size = g_cd.last_size;
    r.frame = uint32_t(host_frame_count);
    r.mode = g_cd.last_mode;
    r.have_raw = g_cd.have_raw;
    r.raw_mode = g_cd.raw_mode;
    r.xa_file = g_cd.xa_file;
    r.xa_channel = g_cd.xa_channel;
    r.xa_submode = g_cd.xa_submode;
    r.xa_coding = g_cd.xa_coding;
    r.data_delivered = delivered ? 1 : 0;
    r.xa_audio_delivered = xa_decoded ? 1 : 0;
    r.skip_reason = skipped_audio ? 1 : 0;
    r.bytes_len = 128;
    // Copies 128 bytes whatever last_size says; for a shorter sector the tail is whatever
    // last_data held there.
    std::memcpy(r.bytes, g_cd.last_data, sizeof r.bytes);
}

void cdrom_get_state(CdromStateSnapshot* out)
{
    if (!out) return;
    CdromStateSnapshot& s = *out;
    std::memset(&s, 0, sizeof s);
    const CdromSectorBuffer& b = current_buffer();
    // The number the next trace entry will get, which places the snapshot between two entries of
    // the ring.
    s.seq = s_trace_count;
    s.index = g_cd.index;
    s.stat = g_cd.stat;
    s.request = g_cd.request;
    s.irq_enable = g_cd.irq_enable;
    s.irq_flag = g_cd.irq_flag;
    s.mode = g_cd.mode;
    s.setloc_m = g_cd.setloc_m;
    s.setloc_s = g_cd.setloc_s;
    s.setloc_f = g_cd.setloc_f;
    s.pending_cmd = g_cd.pending_cmd;
    s.queued_cmd = g_cd.queued_cmd;
    s.queued = uint8_t(g_cd.queued != 0);
    s.queued_count = u8_clamp(g_cd.queued_count);
    s.has_disc = cd_disc_present() ? 1 : 0;
    s.param_count = g_cd.param_count;
    s.response_read = g_cd.response_read;
    s.response_count = g_cd.response_count;
    s.sector_read_pos = b.read_pos;
    s.sector_available = b.size > 0 && b.read_pos < b.size ? 1 : 0;
    s.sector_size = b.size;
    s.reading = g_cd.reading;
    s.read_m = g_cd.read_m;
    s.read_s = g_cd.read_s;
    s.read_f = g_cd.read_f;
    s.read_cmd = g_cd.read_cmd;
    s.filter_file = g_cd.filter_file;
    s.filter_channel = g_cd.filter_channel;
    s.muted = g_cd.muted;
    s.read_delay = g_cd.read_delay;
    // The interrupt countdown has no active flag here: a due cycle of 0 stands for none. The
    // pending response below is gated by its flag instead.
    s.irq_left = left_until(g_cd.irq_due);
    s.pending_active = g_cd.pending_active;
    s.pending_left = g_cd.pending_active ? left_until(g_cd.pending_due) : 0;
    s.pending_phase = g_cd.pending_phase;
    s.divisor = g_cd.divisor;
    s.i_stat = irq_stat_value();
    s.last_lba = g_cd.last_lba;
    s.last_size = g_cd.last_size;
    s.last_frame = g_cd.last_frame;
    s.last_mode = g_cd.last_mode;
    s.last_have_raw = g_cd.have_raw;
    s.int1_pended = g_cd_counters.int1_pended;
    s.int1_lost = g_cd_counters.int1_lost;
    s.ring_starved = g_cd_counters.ring_starved;
    s.ring_dropped = g_cd_counters.ring_dropped;
    s.read_hold_events = g_cd_counters.read_hold_events;
    s.read_hold_cycles = g_cd_counters.read_hold_cycles;
    s.int1_pending_now = g_cd.int1_pending_now;
}

// Joins two sources: availability, position and size describe the current buffer, while the bytes
// come from the separate last-sector copy. Reading here therefore leaves the guest's read position
// alone.
uint32_t cdrom_peek_last_sector(uint32_t offset, uint32_t length, uint8_t* dst, CdromSectorPeekInfo* info)
{
    const CdromSectorBuffer& b = current_buffer();
    // Filled before the tests below, so a caller may pass a null destination to get the info
    // alone.
    if (info) {
        info->available = b.size > 0 && b.read_pos < b.size ? 1 : 0;
        info->read_pos = b.read_pos;
        info->size = b.size;
        info->last_lba = g_cd.last_lba;
        info->last_size = g_cd.last_size;
        info->last_frame = g_cd.last_frame;
        info->last_mode = g_cd.last_mode;
        info->last_have_raw = g_cd.have_raw;
    }
    const int32_t size = g_cd.last_size > k_cd_sector_bytes ? k_cd_sector_bytes : g_cd.last_size;
    // The size must be known positive before the cast, since a negative one would become a huge
    // unsigned limit.
    if (!dst || size <= 0 || offset >= uint32_t(size)) return 0;
    // Compares against the bytes left rather than adding offset and length, a sum that could wrap.
    // With size 2048, offset 2000 and length 100, 48 bytes are copied.
    const uint32_t n = length < uint32_t(size) - offset ? length : uint32_t(size) - offset;
    std::memcpy(dst, g_cd.last_data + offset, n);
    return n;
}
