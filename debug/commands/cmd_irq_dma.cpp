// Debug commands of the interrupt controller, VBLANK pacing, the root counters, the CD-ROM
// controller and the DMA controller, with the dumps of the CD-ROM and DMA diagnostic rings.
// Only the four *_clear commands change anything (they empty a ring).
#include "debug/commands/cmd_common.h"
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_trace.h"
#include "core/cpu_context.h"
#include "core/dma.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/root_counter.h"
#include "core/vblank.h"
#include "diag/trace.h"
#include "devices/sio.h"
#include "gpu/gpu.h"

namespace {

using ull = unsigned long long;

// Without a CPU context the status register reads as 0, so cmd_irq_state then shows interrupts as
// disabled rather than failing.
uint32_t guest_sr()
{
    const CpuContext* ctx = trace_cpu_context();
    return ctx ? ctx->cop0[k_cop0_sr] : 0;
}

// A frame filter with optional bounds (a negative bound is ignored).
struct FrameBounds {
    // Both bounds are inclusive: 100 to 200 accepts frames 100 and 200 and refuses 201. If both
    // are set and lo is above hi, no frame passes.
    int32_t lo, hi;
    bool holds(uint32_t frame) const
    {
        // The frame is widened to 64 bits because comparing it with a signed bound in 32 bits
        // would be done unsigned, and a frame above 0x7FFFFFFF must still compare as a large
        // positive number.
        return (lo < 0 || int64_t(frame) >= lo) && (hi < 0 || int64_t(frame) <= hi);
    }
};
FrameBounds frame_bounds(const char* line)
{
    // A key missing from the request becomes -1, which leaves that side open.
    return {dbg_json_i32(line, "frame_lo", -1), dbg_json_i32(line, "frame_hi", -1)};
}

// The size of a dump's text: per-entry bytes for the records the ring holds, never for more.
size_t dump_cap(uint64_t wanted, uint64_t held, size_t per_entry)
{
    // Sizes the buffer by the smaller of what was asked and what exists: a count of 64 on a ring
    // holding 10 records at 760 bytes each gives 7856 bytes. The extra 256 are for the text around
    // the entries.
    const uint64_t n = wanted < held ? wanted : held;
    return size_t(n) * per_entry + 256;
}

// The first record of the newest-count window that the ring still holds.
uint64_t window_start(uint64_t total, uint64_t oldest, uint64_t count)
{
    // The first test keeps the unsigned subtraction from wrapping. With a total of 1000 and an
    // oldest of 488, a count of 100 starts at 900, and a count of 600 would start at 400 and is
    // moved up to 488. The window therefore never holds more than count records.
    return total > count && total - count > oldest ? total - count : oldest;
}

void cmd_irq_state(int id, const char*)
{
    // Each register is read once, so that pending and the single status bits in the reply agree
    // with the full words beside them. pending holds the sources that are both raised and enabled.
    // From the status register come bit 0 (IEc), bit 10 (IM2, the CPU's hardware interrupt line)
    // and bit 22 (BEV).
    const uint32_t stat = irq_stat_value(), mask = irq_mask_value(), sr = guest_sr();
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
                     "\"cop0_sr\":\"0x%08X\",\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
                     id, stat, mask, stat & mask, sr, int(sr & 1), int((sr >> 10) & 1), int((sr >> 22) & 1),
                     dma_dpcr_value(), dma_dicr_value());
}

void cmd_vblank_rate(int id, const char*)
{
    int32_t dmin = 0, dmax = 0, dcount = 0;
    gpu_draw_offset_stats(&dmin, &dmax, &dcount);
    uint64_t vblanks_delivered = 0;
    // Only the VBLANK figure is wanted here, so the other output is passed as null. Putting it
    // next to the raise count lets a client see raised interrupts that were not delivered.
    irq_delivery_counts(nullptr, &vblanks_delivered);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,"
                     "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,"
                     "\"hblank_cycles\":%u,\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
                     id, ull(vblank_count()), ull(vblanks_delivered),
                     ull(gpu_pollhack_raise_count()), dmin, dmax, uint32_t(dcount), vblank_is_pal() ? "PAL" : "NTSC",
                     vblank_frame_length(), vblank_line_cycles(), vblank_lines_per_frame(),
                     uint32_t(vblank_standard_changes()));
}

void cmd_cycles_to_next_event(int id, const char*)
{
    // The same mask value goes to all four device queries, so their figures describe one set of
    // enabled interrupts. The combined figure takes no mask and comes from its own call.
    const uint32_t mask = irq_mask_value();
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
                     "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
                     id, irq_stat_value(), mask, irq_cycles_to_next_enabled(), timers_cycles_to_next(mask),
                     cdrom_cycles_to_next_event(mask), dma_cycles_to_next_enabled(mask), sio_cycles_to_next_event(mask));
}

void cmd_timers_state(int id, const char*)
{
    RootCounterState s;
    std::memset(&s, 0, sizeof s);
    // Takes the counters through the save-state call, which yields all three channels in one go.
    // In the reply, irq_line comes from the toggle field and frac from the remainder.
    timers_save_state(&s);
    DbgText t;
    if (!dbg_text_open(&t, 1024)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"timers\":[", id);
    for (int ch = 0; ch < 3; ++ch)
        dbg_text_printf(&t, "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}",
                        ch ? "," : "", ch, unsigned(s.counter[ch]), s.mode[ch] & 0xFFFF, unsigned(s.target[ch]),
                        int(s.toggle[ch] != 0), s.remainder[ch]);
    dbg_text_printf(&t, "]}");
    dbg_text_reply(&t);
}

void cmd_cdrom_state(int id, const char*)
{
    // Combines two sources: the controller snapshot gives nearly everything, and the counters add
    // the two accel_consumer figures. Both are zeroed before the calls. seek_msf is the setloc
    // position, while read_msf is the read position.
    CdromStateSnapshot s;
    std::memset(&s, 0, sizeof s);
    cdrom_get_state(&s);
    CdromCounters counters;
    std::memset(&counters, 0, sizeof counters);
    cdrom_get_counters(&counters);
    dbg_reply_printf(
        "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
        "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,\"response_read\":%d,"
        "\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,"
        "\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":%llu,"
        "\"read_hold_events\":%llu,\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%u,"
        "\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,\"ring_starved\":%llu,\"ring_dropped\":%llu,"
        "\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],"
        "\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},"
        "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"i_stat\":\"0x%08X\"}",
        id, ull(s.seq), s.has_disc, unsigned(s.index), unsigned(s.stat), unsigned(s.request), unsigned(s.irq_enable),
        unsigned(s.irq_flag), unsigned(s.mode), s.param_count, s.response_read, s.response_count, s.sector_available,
        s.sector_read_pos, s.sector_size, s.reading, s.read_m, s.read_s, s.read_f, unsigned(s.read_cmd), s.read_delay,
        ull(s.read_hold_cycles), ull(s.read_hold_events), ull(s.int1_pended), ull(s.int1_lost),
        unsigned(s.int1_pending_now), ull(counters.accel_consumer_waits),
        ull(counters.accel_consumer_wait_cycles), ull(s.ring_starved), ull(s.ring_dropped), unsigned(s.filter_file),
        unsigned(s.filter_channel), unsigned(s.muted), unsigned(s.setloc_m), unsigned(s.setloc_s),
        unsigned(s.setloc_f), unsigned(s.pending_cmd), s.pending_active, s.pending_left, s.pending_phase, s.last_lba,
        s.last_size, s.last_frame, unsigned(s.last_mode), unsigned(s.last_have_raw), s.i_stat);
}

void cmd_cdrom_sector_dump(int id, const char* line)
{
    int32_t offset = dbg_json_i32(line, "offset", 0);
    // A negative offset must be raised to 0 before the cast below, which would turn it into a huge
    // unsigned one.
    if (offset < 0) offset = 0;
    // The limit is the size of the local byte buffer, so the two numbers must change together,
    // along with the hex buffer.
    const int32_t len = dbg_clamp_count(dbg_json_i32(line, "len", 128), 2340);
    uint8_t bytes[2340];
    CdromSectorPeekInfo info;
    std::memset(&info, 0, sizeof info);
    // The returned count, and not the requested length, drives the hex text and the len in the
    // reply, because the buffer is not initialised beyond the bytes that were copied.
    const uint32_t n = cdrom_peek_last_sector(uint32_t(offset), uint32_t(len), bytes, &info);
    // Two digits for each byte and one terminator, 4681 characters for a full buffer.
    char hex[2 * 2340 + 1];
    dbg_hex_text(hex, bytes, n, false);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},"
                     "\"last\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%d,"
                     "\"len\":%u,\"hex\":\"%s\"}",
                     id, info.available, info.read_pos, info.size, info.last_lba, info.last_size, info.last_frame,
                     unsigned(info.last_mode), unsigned(info.last_have_raw), offset, n, hex);
}

void cmd_cdrom_sector_history(int id, const char* line)
{
    // Walks the ring from the newest record back and counts only the records it prints. With an
    // lba filter it therefore searches everything the ring still holds until count matches are
    // found, and the reply comes newest first.
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 64), int32_t(k_cdrom_sector_history_size));
    const bool filtered = dbg_json_has(line, "lba");
    const int32_t lba = int32_t(dbg_json_hex(line, "lba", 0));
    const CdromSectorRecord* ring = nullptr;
    const uint64_t total = cdrom_sector_history_ring(&ring);
    const uint64_t oldest = dbg_ring_oldest(total, k_cdrom_sector_history_size);
    // The room reserved for one entry. 256 of these bytes go to the hex text, and the rest must
    // cover the other fields at their widest, so adding a field may mean raising it.
    constexpr size_t k_entry = 760;
    DbgDump d;
    if (!dbg_dump_open(&d, id, total, oldest, dump_cap(uint64_t(count), total - oldest, k_entry))) return;
    // The decrement follows the comparison, so the body sees total - 1 first and oldest last: with
    // a total of 10 and an oldest of 0 it visits 9 down to 0. The null test on ring comes first
    // and skips the loop if there is no ring.
    for (uint64_t seq = total; ring && seq-- > oldest && d.emitted < count;) {
        // Stops with whole entries only. A cut-off entry would break the JSON, whereas a shorter
        // list is still valid.
        if (d.t.cap - d.t.len < k_entry) break;
        const CdromSectorRecord& r = ring[seq % k_cdrom_sector_history_size];
        // A record's slot is its number modulo the ring size, so the stored number must be
        // compared: a slot that holds another record is skipped instead of being shown under the
        // wrong sequence.
        if (r.seq != seq || (filtered && r.lba != lba)) continue;
        // At most 128 bytes are shown, which is what the hex buffer holds with its terminator.
        // bytes_len in the reply is this shortened count, so it always matches the hex text.
        const unsigned n = r.bytes_len < 128 ? r.bytes_len : 128;
        char hex[257];
        dbg_hex_text(hex, r.bytes, n, false);
        dbg_text_printf(&d.t,
                        "%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                        "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
                        "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,"
                        "\"bytes_len\":%u,\"hex\":\"%s\"}",
                        dbg_dump_sep(&d), ull(r.seq), r.lba, r.size, r.frame, unsigned(r.mode), unsigned(r.have_raw),
                        unsigned(r.raw_mode), unsigned(r.xa_file), unsigned(r.xa_channel), unsigned(r.xa_submode),
                        unsigned(r.xa_coding), unsigned(r.data_delivered), unsigned(r.xa_audio_delivered),
                        unsigned(r.skip_reason), n, hex);
        d.emitted++;
    }
    dbg_dump_close(&d);
}

const char* command_kind(uint8_t letter)
{
    // Commands are recorded with a letter for their stage; a letter other than these two is shown
    // as unknown, so the entry itself still appears.
    return letter == 'C' ? "exec" : letter == 'Q' ? "queued" : "unknown";
}

void cmd_cdrom_command_history(int id, const char* line)
{
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 128), int32_t(k_cdrom_command_history_size));
    const FrameBounds frames = frame_bounds(line);
    const CdromCommandRecord* ring = nullptr;
    const uint64_t total = cdrom_command_history_ring(&ring);
    const uint64_t oldest = dbg_ring_oldest(total, k_cdrom_command_history_size);
    constexpr size_t k_entry = 800;
    DbgDump d;
    if (!dbg_dump_open(&d, id, total, oldest, dump_cap(uint64_t(count), total - oldest, k_entry))) return;
    // Newest first, as in the sector history, with count applied after the frame filter. A request
    // for old frames thus looks through the whole ring and not just through its newest part.
    for (uint64_t seq = total; ring && seq-- > oldest && d.emitted < count;) {
        if (d.t.cap - d.t.len < k_entry) break;
        const CdromCommandRecord& r = ring[seq % k_cdrom_command_history_size];
        if (r.seq != seq || !frames.holds(r.frame)) continue;
        // Each value takes up to seven characters: a comma, two quotes and four for 0xNN. Sixteen
        // of them and the terminator fit, so the running offset cannot pass the end. The empty
        // initial text makes a command without parameters print as [].
        char params[16 * 7 + 1] = "", response[16 * 7 + 1] = "";
        size_t at = 0;
        for (unsigned i = 0; i < r.param_count && i < 16; ++i)
            at += size_t(std::snprintf(params + at, sizeof params - at, "%s\"0x%02X\"", i ? "," : "", r.params[i]));
        // The offset starts over for the second list. Both lists stop at 16 values, while
        // param_count in the reply is the recorded number.
        at = 0;
        for (unsigned i = 0; i < r.response_count && i < 16; ++i)
            at += size_t(std::snprintf(response + at, sizeof response - at, "%s\"0x%02X\"", i ? "," : "", r.response[i]));
        dbg_text_printf(
            &d.t,
            "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
            "\"params\":[%s],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
            "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\",\"reading\":%u,"
            "\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,\"func\":\"0x%08X\","
            "\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":[%s]}",
            dbg_dump_sep(&d), ull(r.seq), ull(r.cycle), r.frame, command_kind(r.kind), unsigned(r.command),
            unsigned(r.param_count), params, unsigned(r.stat), unsigned(r.request), unsigned(r.irq_enable),
            unsigned(r.irq_flag), unsigned(r.mode), unsigned(r.setloc_m), unsigned(r.setloc_s), unsigned(r.setloc_f),
            unsigned(r.read_m), unsigned(r.read_s), unsigned(r.read_f), unsigned(r.read_cmd), unsigned(r.reading),
            unsigned(r.pending_cmd), unsigned(r.pending_active), unsigned(r.queued_cmd), unsigned(r.queued), r.func,
            r.pc, r.i_stat, response);
        d.emitted++;
    }
    dbg_dump_close(&d);
}

const char* trace_kind(uint8_t letter)
{
    // Case matters, since several letters are used twice: S is a sector and s a skipped one, F a
    // fired interrupt and f a masked one, A is XA audio and a is skipped XA.
    switch (letter) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'P': return "int1_lost";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'd': return "cdda_sector";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
    }
}

void cmd_cdrom_trace_dump(int id, const char* line)
{
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 256), int32_t(k_cdrom_trace_size));
    const FrameBounds frames = frame_bounds(line);
    const CdromTraceEntry* ring = nullptr;
    const uint64_t total = cdrom_trace_ring(&ring);
    const uint64_t oldest = dbg_ring_oldest(total, k_cdrom_trace_size);
    // The window of the newest count records is fixed before the frame filter is applied. A filter
    // for older frames can therefore come back empty although the ring still holds matches; a
    // larger count widens the search.
    const uint64_t start = window_start(total, oldest, uint64_t(count));
    constexpr size_t k_entry = 640;
    DbgDump d;
    if (!dbg_dump_open(&d, id, total, oldest, dump_cap(uint64_t(count), total - start, k_entry))) return;
    // Runs forward, so the entries come oldest first. It needs no test on the number emitted,
    // because the window is never longer than count.
    for (uint64_t seq = start; ring && seq < total; ++seq) {
        if (d.t.cap - d.t.len < k_entry) break;
        const CdromTraceEntry& r = ring[seq % k_cdrom_trace_size];
        if (r.seq != seq || !frames.holds(r.frame)) continue;
        dbg_text_printf(
            &d.t,
            "%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
            "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
            "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param\":%u,\"resp_read\":%u,"
            "\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,\"sector_size\":%d,\"pending_cmd\":\"0x%02X\","
            "\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
            dbg_dump_sep(&d), ull(r.seq), trace_kind(r.kind), uint32_t(r.addr), uint32_t(r.val), unsigned(r.w), r.func,
            r.pc, r.frame, r.i_stat, unsigned(r.index), unsigned(r.stat), unsigned(r.request), unsigned(r.irq_enable),
            unsigned(r.irq_flag), unsigned(r.mode), unsigned(r.param_count), unsigned(r.response_read),
            unsigned(r.response_count), unsigned(r.sector_available), r.sector_read_pos, r.sector_size,
            unsigned(r.pending_cmd), unsigned(r.pending_active), r.pending_left, unsigned(r.reading),
            unsigned(r.read_cmd), r.read_delay);
        d.emitted++;
    }
    dbg_dump_close(&d);
}

// This and the two clears below each empty one CD-ROM ring and leave the others alone, so one kind
// of record can be restarted while the rest keep running.
void cmd_cdrom_sector_history_clear(int id, const char*)
{
    cdrom_clear_sector_history();
    dbg_reply_ack(id);
}

void cmd_cdrom_command_history_clear(int id, const char*)
{
    cdrom_clear_command_history();
    dbg_reply_ack(id);
}

void cmd_cdrom_trace_clear(int id, const char*)
{
    cdrom_clear_trace();
    dbg_reply_ack(id);
}

void cmd_dma_state(int id, const char*)
{
    DmaStatusSnapshot s;
    DmaGpuListStats g;
    std::memset(&s, 0, sizeof s);
    std::memset(&g, 0, sizeof g);
    dma_status_snapshot(&s);
    dma_gpu_list_stats(&g);
    // Entries are added only while the text is shorter than 3904 bytes. One that starts just below
    // this mark still has 192 bytes for itself and the closing brackets, so the reply stays
    // complete JSON. The mark has to move if an entry gets longer.
    constexpr size_t k_cap = 4096, k_entries_until = 3904;
    DbgText t;
    if (!dbg_text_open(&t, k_cap)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, s.dpcr,
                    s.dicr);
    for (int ch = 0; ch < k_dma_channels && t.len < k_entries_until; ++ch) {
        const DmaStatusSnapshot::Channel& c = s.channel[ch];
        dbg_text_printf(&t,
                        "%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
                        "\"remaining_words\":%u,\"cycles_accum\":%u}",
                        ch ? "," : "", ch, c.madr, c.bcr, c.chcr, unsigned(c.active), c.remaining, c.accumulator);
    }
    dbg_text_printf(&t,
                    "],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
                    "\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,"
                    "\"cycles_max\":%llu,\"active\":%u},\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,"
                    "\"cancel_ring_count\":%u,\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
                    ull(g.starts), ull(g.dropped_starts), ull(g.completions), ull(g.cancels), g.last_nodes, g.max_nodes,
                    g.last_steps, g.max_steps, ull(g.last_cycles), ull(g.max_cycles), unsigned(g.walk_active),
                    ull(g.chcr_reads), ull(g.chcr_reads_during_walk), g.cancel_count, g.kick_pc);
    // The ring keeps the last eight cancels; cancel n sits in slot n mod 8.
    const uint32_t shown = g.cancel_count < 8 ? g.cancel_count : 8;
    // Lists the cancels oldest first. With 11 cancels, 8 are shown and the slots run 3 to 7, then
    // 0 to 2. With only 3 cancels the slots are 0, 1 and 2.
    for (uint32_t i = 0; i < shown && t.len < k_entries_until; ++i) {
        const DmaGpuListStats::Cancel& c = g.cancel_ring[(g.cancel_count - shown + i) % 8];
        dbg_text_printf(&t,
                        "%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
                        i ? "," : "", c.store_pc, c.chcr, c.nodes, c.words, c.cycles, c.polls);
    }
    dbg_text_printf(&t, "]}");
    dbg_text_reply(&t);
}

const char* dma_kind(uint32_t letter)
{
    // Takes the letter as a 32-bit value, unlike the two CD-ROM kinds above. Anything other than
    // the three known letters is shown as unknown.
    return letter == 'W' ? "write" : letter == 'S' ? "start" : letter == 'C' ? "complete" : "unknown";
}

void cmd_dma_trace_dump(int id, const char* line)
{
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 256), int32_t(k_dma_trace_capacity));
    const DmaTraceEntry* ring = nullptr;
    const uint64_t total = dma_trace_ring(&ring);
    const uint64_t oldest = dbg_ring_oldest(total, k_dma_trace_capacity);
    // Same newest-count window as the CD-ROM trace, printed oldest first. There is no frame filter
    // here, so the only records left out are those whose slot holds another sequence number.
    const uint64_t start = window_start(total, oldest, uint64_t(count));
    constexpr size_t k_entry = 512;
    DbgDump d;
    if (!dbg_dump_open(&d, id, total, oldest, dump_cap(uint64_t(count), total - start, k_entry))) return;
    for (uint64_t seq = start; ring && seq < total; ++seq) {
        if (d.t.cap - d.t.len < k_entry) break;
        const DmaTraceEntry& r = ring[seq % k_dma_trace_capacity];
        if (r.sequence != seq) continue;
        dbg_text_printf(&d.t,
                        "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\","
                        "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
                        "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
                        "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                        dbg_dump_sep(&d), ull(r.sequence), r.frame, dma_kind(r.kind), r.channel, r.words, r.madr, r.bcr,
                        r.chcr, r.dpcr, r.dicr_before, r.dicr_after, r.istat_before, r.istat_after, r.function,
                        r.store_pc);
        d.emitted++;
    }
    dbg_dump_close(&d);
}

void cmd_dma_trace_clear(int id, const char*)
{
    dma_trace_clear();
    dbg_reply_ack(id);
}

// The record's last words oldest first (the record keeps a sliding window of 16).
int last_words(const DmaCdromRecord& r, uint32_t out[16])
{
    // Word k of a transfer sits in slot k mod 16. After 20 words the oldest one kept is word 4, so
    // the slots are read 4 to 15 and then 0 to 3. After 5 words they are simply 0 to 4. Only the
    // returned number of entries in out is written.
    const uint32_t n = r.moved_words < 16 ? r.moved_words : 16;
    for (uint32_t i = 0; i < n; ++i) out[i] = r.last_words[(r.moved_words - n + i) % 16];
    return int(n);
}

void cmd_dma_cdrom_history(int id, const char* line)
{
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 256), int32_t(k_dma_cdrom_history_capacity));
    const FrameBounds frames = frame_bounds(line);
    // Chooses the end to start from. By default the walk begins at the oldest record held and
    // prints the first count matches. With newest set it begins count records before the end, and
    // the frame filter then narrows that window.
    const bool newest = dbg_json_i32(line, "newest", 0) != 0;
    const DmaCdromRecord* ring = nullptr;
    const uint64_t total = dma_cdrom_history(&ring);
    const uint64_t oldest = dbg_ring_oldest(total, k_dma_cdrom_history_capacity);
    uint64_t start = oldest;
    // Testing count against total first keeps the subtraction from wrapping, and the start moves
    // only if it would land after the oldest record held.
    if (newest && uint64_t(count) < total && oldest < total - uint64_t(count)) start = total - uint64_t(count);
    constexpr size_t k_entry = 1152;
    DbgDump d;
    if (!dbg_dump_open(&d, id, total, oldest, dump_cap(uint64_t(count), total - start, k_entry))) return;
    // The test on the number emitted is needed here, unlike in the trace dumps, because a walk
    // from the oldest record can cover far more than count records.
    for (uint64_t seq = start; ring && seq < total && d.emitted < count; ++seq) {
        if (d.t.cap - d.t.len < k_entry) break;
        const DmaCdromRecord& r = ring[seq % k_dma_cdrom_history_capacity];
        // The filter looks at the frame in which the transfer started. One that starts before
        // frame_lo and ends inside the range is left out.
        if (r.sequence != seq || !frames.holds(r.frame_start)) continue;
        char words[2][16 * 13 + 32];
        uint64_t at = 0;
        // The first and last words overlap on short transfers: with 20 words moved, the lists show
        // words 0 to 15 and 4 to 19, and with 16 or fewer they are identical. A transfer that
        // moved nothing passes a count of 0 to both.
        const int first = int(r.moved_words < 16 ? r.moved_words : 16);
        dbg_format_hex_list(words[0], sizeof words[0], &at, r.first_words, first);
        uint32_t tail[16];
        const int n_tail = last_words(r, tail);
        // The write position is shared by both calls and must go back to 0, since the second list
        // has its own buffer.
        at = 0;
        dbg_format_hex_list(words[1], sizeof words[1], &at, tail, n_tail);
        dbg_text_printf(
            &d.t,
            "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":\"0x%08X\","
            "\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
            "\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\","
            "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,"
            "\"sector_read_pos_end\":%d,\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,"
            "\"completed\":%u,\"first_words\":%s,\"last_words\":%s}",
            dbg_dump_sep(&d), ull(r.sequence), r.frame_start, r.frame_end, r.start_address, r.final_address,
            r.requested_words, r.moved_words, r.bcr, r.chcr, r.dpcr, r.dicr_start, r.dicr_end, r.istat_start,
            r.istat_end, r.function, r.store_pc, r.lba, int32_t(r.sector_size), int32_t(r.read_pos_start),
            int32_t(r.read_pos_end), r.mode & 0xFF, unsigned(r.data_start), unsigned(r.data_end), unsigned(r.completed),
            words[0], words[1]);
        d.emitted++;
    }
    dbg_dump_close(&d);
}

void cmd_cdrom_timing_dump(int id, const char* line)
{
    // Unlike the ring dumps, this one prints its entries straight into the reply, piece by piece,
    // so it has to watch the reply's remaining room itself.
    const int32_t tail = dbg_clamp_count(dbg_json_i32(line, "tail", 1024), int32_t(k_cdrom_timing_size));
    const int32_t lba_lo = dbg_json_i32(line, "lba_lo", -1), lba_hi = dbg_json_i32(line, "lba_hi", -1);
    const uint64_t total = cdrom_timing_record_count();
    // Never more than the total, so the start of the loop cannot wrap below 0. The lba filter
    // works inside this tail and does not reach further back.
    const uint64_t n = total < uint64_t(tail) ? total : uint64_t(tail);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    int emitted = 0;
    for (uint64_t seq = total - n; seq < total; ++seq) {
        CdromTimingRecord r;
        // A record that cannot be fetched is passed over, and the walk goes on with the next
        // number.
        if (!cdrom_timing_record_get(seq, &r)) continue;
        // Both bounds are inclusive and a negative one is ignored, so giving only lba_lo selects
        // everything from that sector upwards.
        if ((lba_lo >= 0 && r.lba < lba_lo) || (lba_hi >= 0 && r.lba > lba_hi)) continue;
        // Leaves room for one more entry and the closing brackets. Breaking out still reaches the
        // final print, so a shortened list remains valid JSON.
        if (dbg_reply_room() < 1024) break;
        // The low six flag bits are spread into separate fields in the order data, dma, pended,
        // lost, irq_armed and intc_seen. Flags of 0x13 have bits 0, 1 and 4 set and show data, dma
        // and irq_armed as 1.
        dbg_reply_printf("%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,"
                         "\"intc\":%llu,\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,"
                         "\"intc_seen\":%u}",
                         emitted ? "," : "", ull(r.seq), r.lba, r.frame, ull(r.due), ull(r.buffer), ull(r.irq_arm),
                         ull(r.intc), r.flags & 1u, (r.flags >> 1) & 1u, (r.flags >> 2) & 1u, (r.flags >> 3) & 1u,
                         (r.flags >> 4) & 1u, (r.flags >> 5) & 1u);
        // Also decides the comma: it is still 0 until an entry has been printed, so records
        // skipped at the start leave no stray separator.
        emitted++;
    }
    dbg_reply_printf("]}\n");
}

} // namespace

// Every row here is classed as k_dbg_reads, including the four that empty a ring. The row of null
// pointers marks the end and must stay last.
const DebugCommand dbg_cmds_irq_dma[] = {
    {"irq_state", cmd_irq_state, k_dbg_reads},
    {"vblank_rate", cmd_vblank_rate, k_dbg_reads},
    {"cycles_to_next_event", cmd_cycles_to_next_event, k_dbg_reads},
    {"timers_state", cmd_timers_state, k_dbg_reads},
    {"cdrom_state", cmd_cdrom_state, k_dbg_reads},
    {"cdrom_sector_dump", cmd_cdrom_sector_dump, k_dbg_reads},
    {"cdrom_sector_history", cmd_cdrom_sector_history, k_dbg_reads},
    {"cdrom_sector_history_clear", cmd_cdrom_sector_history_clear, k_dbg_reads},
    {"cdrom_command_history", cmd_cdrom_command_history, k_dbg_reads},
    {"cdrom_command_history_clear", cmd_cdrom_command_history_clear, k_dbg_reads},
    {"cdrom_trace_dump", cmd_cdrom_trace_dump, k_dbg_reads},
    {"cdrom_trace_clear", cmd_cdrom_trace_clear, k_dbg_reads},
    {"dma_state", cmd_dma_state, k_dbg_reads},
    {"dma_trace_dump", cmd_dma_trace_dump, k_dbg_reads},
    {"dma_trace_clear", cmd_dma_trace_clear, k_dbg_reads},
    {"dma_cdrom_history", cmd_dma_cdrom_history, k_dbg_reads},
    {"cdrom_timing_dump", cmd_cdrom_timing_dump, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};
