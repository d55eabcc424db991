// Debug commands on what the guest machine core was doing when it stalled and on the small
// rings it keeps next to its bus, interrupt, DMA and dispatch code; and the debug server's own
// cycle watch, PC probe and read-trace ranges. Only the arming and clearing commands change
// anything, and only the server's own state; guest execution is never touched.
#include "debug/commands/cmd_common.h"
#include "debug/server/dbg_arming.h"
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/dbg_watch.h"
#include "core/dispatch.h"
#include "core/dma.h"
#include "core/frame_count.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/probe.h"
#include "core/timing.h"
#include "diag/trace.h"
#include "devices/sio.h"

namespace {

using ull = unsigned long long;

// Two of the eight slots are filled by dbg_arm_rings at start, which leaves six for rtrace_arm.
constexpr int k_read_range_slots = 8;

// The freeze frame of capture_freeze (read by nothing else).
uint32_t g_freeze_frame = 0;

// A ring the server allocates at start and nothing writes in this system: only whether it
// exists and its total (0) are kept.
struct EmptyRing {
    // Error text that empty_ring_dump sends when the ring has no buffer.
    const char* missing;
    uint32_t capacity;
    uint64_t* records;  // capacity slots, zero pages until written
    uint64_t total;
};
// At eight bytes a slot, this ring and g_rtrace take 2 MB each and g_gp1 takes 4 MB. The buffers
// are null until dbg_arm_rings runs.
EmptyRing g_mmio = {"mmio trace not initialized", 262144, nullptr, 0};
EmptyRing g_gp1 = {"gp1 trace not initialized", 524288, nullptr, 0};
EmptyRing g_rtrace = {"rtrace not initialized", 262144, nullptr, 0};

// The first `count` entries are in use, and the index of an entry is the slot number shown to the
// client. Ranges are only added at the end; single ones cannot be removed.
struct ReadRanges {
    AddressRange ranges[k_read_range_slots];
    int count;
};
ReadRanges g_read_ranges;

// Keeps a buffer that already exists, so a repeated call does not leak. If calloc fails, the
// pointer stays null and the dump commands report the ring as missing.
void allocate(EmptyRing* ring)
{
    if (!ring->records) ring->records = static_cast<uint64_t*>(std::calloc(ring->capacity, sizeof(uint64_t)));
    ring->total = 0;
}

void clear(EmptyRing* ring)
{
    // With a total of 0 the buffer is still all zeros, so the memset is skipped; it would touch
    // every page of a multi-megabyte buffer for nothing.
    if (ring->records && ring->total > 0) std::memset(ring->records, 0, sizeof(uint64_t) * ring->capacity);
    ring->total = 0;
}

// Collects the interrupt, serial port, dispatch and timing state into one flat object for looking
// into a stall. It reads state and changes none.
void cmd_freeze_check(int id, const char* line)
{
    // Only echoed in the reply. The "hist" array is always empty, whatever the window.
    const int32_t window = dbg_clamp_count(dbg_json_i32(line, "window", 256), 65536);
    IrqStats irq;
    std::memset(&irq, 0, sizeof irq);
    irq_stats(&irq);
    int sio_pending = 0, sio_countdown = 0, card_busy = 0;
    uint16_t sio_stat = 0, sio_ctrl = 0;
    sio_get_timing_state(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card_busy);
    uint32_t sio_head = 0, sio_irq_total = 0;
    // Called for its two outputs, the ring head and the interrupt total; the trace itself is not
    // listed.
    sio_irq_trace_ring(&sio_head, &sio_irq_total);
    // A reference to the live counters, each loaded on its own while the text is built, so
    // neighbouring values may come from slightly different moments.
    const DispatchCounters& d = g_dispatch_counters;
    DbgText t;
    if (!dbg_text_open(&t, 8192)) return dbg_reply_error(id, "oom");
    // The arguments match the format purely by position, and many are literal zeros for keys that
    // have no source here, such as async_rfe_set, reach_traps and step_count. When changing a key,
    // count along both lists; a shift would put values under the wrong names.
    // post_exception_cooldown is reduced to 0 or 1, and dispatch_count to 32 bits.
    dbg_text_printf(
        &t,
        "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
        "\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%d,\"exception_entries\":%llu,"
        "\"exception_reentry_blocks\":%llu,\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\","
        "\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
        "\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,"
        "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\","
        "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,"
        "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
        "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\","
        "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,\"fn_entry_total\":%llu,"
        "\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":%d,\"mc_read_done\":%d,"
        "\"tx_writes\":%d,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":%d,\"step_count\":%d,\"run_to\":%u,"
        "\"client_connected\":%d,\"window\":%d,\"recent_func_min\":\"0x%08X\",\"recent_func_max\":\"0x%08X\","
        "\"recent_total\":%u,\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\","
        "\"pczero_in_exc\":%u,\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\","
        "\"nestgate_depth\":%llu,\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,"
        "\"hist\":[]}",
        id, cpu_current_function, cpu_store_pc, ull(irq.checks), uint32_t(irq.full_checks_since_vblank),
        int(irq.in_handler), int(irq.cooldown_left != 0), ull(irq.handler_entries), ull(irq.blocked_in_handler),
        sio_pending, sio_countdown, unsigned(sio_stat), unsigned(sio_ctrl), card_busy, irq_stat_value(),
        irq_mask_value(), 0u, 0u, 0ull, 0ull, 0ull, 0ull, 0u, ull(d.blocks.load()), 0ull, ull(d.aborts.load()),
        ull(d.guard_yields.load()), ull(d.slices.load()), ull(d.slice_irqs.load()), 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u,
        0ull, sio_irq_total, sio_trace_count(), int(sio_card_max_state()), int(sio_card_abort_count()),
        int(sio_card_read_done_count()), int(sio_tx_write_count()), ull(timing_now()), ull(host_frame_count),
        dbg_watch_stopped_slot() >= 0 ? 1 : 0 /* a watchpoint stop holds the emulation */, 0, 0u, 0, window, 0u, 0u, 0u, ull(d.no_next_pc.load()), 0u, 0u, 0u,
        0u, 0u, ull(irq_nesting_depth()), 0ull, 0ull, 0ull);
    // The text already holds its closing braces, so it is sent as it is; the ring commands end
    // theirs with dbg_text_close instead.
    dbg_text_reply(&t);
}

void cmd_d44_ring(int id, const char*)
{
    uint64_t total = 0;
    const BusD44Entry* ring = bus_d44_ring(&total);
    // total counts every record ever made, while the ring holds only the latest ones, so n is the
    // smaller of the two.
    const uint64_t n = total < k_bus_d44_entries ? total : k_bus_d44_entries;
    DbgText t;
    if (!dbg_text_open(&t, 8192)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    // A null ring gives an empty list. An entry takes at most about 200 characters, so one begun
    // below 7936 still fits the 8192 bytes along with the tail. The walk runs from oldest to
    // newest, so when the text limit ends it, the newest entries are the ones left out.
    for (uint64_t i = 0; ring && i < n && t.len < 7936; ++i) {
        // Starts at the oldest record still held and wraps at the end of the ring. With 64 slots
        // and a total of 100, n is 64 and the walk goes from slot 36 to 63, then 0 to 35.
        const BusD44Entry& r = ring[(total - n + i) % k_bus_d44_entries];
        dbg_text_printf(&t,
                        "%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                        "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                        i ? "," : "", ull(r.sequence), r.frame, r.old_value, r.new_value, r.store_pc, int(r.dma_depth),
                        int(r.dma_channel), r.dma_address, r.dma_words);
    }
    dbg_text_close(&t, "]}");
}

// Frame bounds with -1 for none.
bool in_frames(uint32_t frame, int32_t lo, int32_t hi)
{
    // Both bounds are inclusive, and any negative value means no bound. The comparison is done in
    // 64 bits so that a frame above 2147483647 does not turn negative.
    return (lo < 0 || int64_t(frame) >= lo) && (hi < 0 || int64_t(frame) <= hi);
}

// Takes the newest `count` records first and applies the frame bounds to those afterwards. A frame
// range further back than that gives few entries or none; a larger count reaches further.
void cmd_irqctx_ring(int id, const char* line)
{
    const int32_t lo = dbg_json_i32(line, "frame_lo", -1), hi = dbg_json_i32(line, "frame_hi", -1);
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 128), int32_t(k_irq_context_ring));
    const uint64_t total = irq_context_total();
    uint64_t n = uint64_t(count);
    if (n > total) n = total;
    // Text budget per record. The loop stops once n times this is used up, and the extra 512 bytes
    // hold the head, the last entry and the tail. With n = 0 the loop does not run and the list is
    // empty.
    constexpr size_t k_entry = 480;
    DbgText t;
    if (!dbg_text_open(&t, size_t(n) * k_entry + 512)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    // Counts the records written. The comma depends on it and not on seq, because filtered records
    // before the first match must not leave a leading comma.
    int emitted = 0;
    for (uint64_t seq = total - n; seq < total && t.len < size_t(n) * k_entry; ++seq) {
        // The lookup can yield null for a sequence number; such a record is skipped like one
        // outside the frame bounds.
        const IrqContextRecord* r = irq_context_at(seq);
        if (!r || !in_frames(r->host_frame, lo, hi)) continue;
        // Some keys use other names than the record: d44 is guest_status_word, take_pc is hint_pc
        // and redirects is returns. v0, v1, ra and sp are the MIPS names of registers 2, 3, 31 and
        // 29; the "saved" values are those at entry.
        dbg_text_printf(
            &t,
            "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
            "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
            "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
            "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
            "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\",\"pump_site\":%u,"
            "\"exit_cycle\":%llu}",
            emitted ? "," : "", ull(r->sequence), ull(r->cycle_entry), r->host_frame, r->vblank_pending,
            r->guest_status_word, r->cdrom_dma_active, int(r->dma_activity), r->sr, r->istat, r->imask, r->hint_pc,
            r->epc, r->exit_pc, r->exit_kind, r->same_thread, r->restored, r->r2_exit, r->r2_entry, r->r3_exit,
            r->r3_entry, r->r31_exit, r->r31_entry, r->returns, r->r29_entry, r->site_kind, ull(r->cycle_exit));
        emitted++;
    }
    dbg_text_close(&t, "],\"emitted\":%d}", emitted);
}

void cmd_irq_exc_stats(int id, const char*)
{
    // The position is the interrupt line number that irq_line_stats uses for its two arrays, so
    // the order must not change, and the arrays need the same 12 entries.
    static const char* const k_sources[12] = {"vblank", "gpu",  "cdrom", "dma",  "tmr0",     "tmr1",
                                              "tmr2",   "sio0", "sio1",  "spu",  "lightpen", "sw"};
    uint64_t runs[12], cycles[12];
    std::memset(runs, 0, sizeof runs);
    std::memset(cycles, 0, sizeof cycles);
    irq_line_stats(runs, cycles);
    // Summed from the same array that is listed below, so exc_cycles equals the sum of the "cyc"
    // values in the reply.
    uint64_t exc_cycles = 0;
    for (uint64_t c : cycles) exc_cycles += c;
    DbgText t;
    if (!dbg_text_open(&t, 2048)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t,
                    "{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,"
                    "\"exc_cycles\":%llu,\"src\":{",
                    id, ull(timing_now()), ull(host_frame_count), ull(irq_context_total()), ull(irq_handler_runs()),
                    ull(exc_cycles));
    for (int i = 0; i < 12; ++i)
        dbg_text_printf(&t, "%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", k_sources[i], ull(runs[i]),
                        ull(cycles[i]));
    // dbg_text_printf needs no escape for braces: this prints two, one closing "src" and one
    // closing the reply.
    dbg_text_printf(&t, "}}");
    dbg_text_reply(&t);
}

void cmd_dma_hold_stats(int id, const char*)
{
    DmaHoldTotals s;
    std::memset(&s, 0, sizeof s);
    // An output that dma_stats fills; it is not part of the reply, and the returned ring is
    // ignored as well.
    uint64_t seq = 0;
    dma_stats(&s, &seq);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,"
                     "\"words\":%llu,\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu}",
                     id, ull(host_frame_count), ull(s.holds), ull(s.held_cycles), ull(s.host_us), ull(s.words),
                     ull(s.steps), ull(s.handler_holds), ull(s.handler_held_cycles), ull(s.handler_host_us));
}

void cmd_dma_hold_ring(int id, const char* line)
{
    int32_t count = dbg_json_i32(line, "count", 256);
    // Zero and negative counts give the single newest entry instead of an error.
    if (count < 2) count = 1;
    const int32_t lo = dbg_json_i32(line, "frame_lo", -1), hi = dbg_json_i32(line, "frame_hi", -1);
    DmaHoldTotals s;
    std::memset(&s, 0, sizeof s);
    uint64_t seq_total = 0;
    const DmaHoldEntry* ring = dma_stats(&s, &seq_total);
    // The number of holds serves as the end of the sequence numbers. With a total of 10 and a
    // count of 3, the loop visits 7, 8 and 9, each at its number modulo the ring's capacity.
    const uint64_t total = s.holds;
    uint64_t n = uint64_t(count);
    if (n > total) n = total;
    // Older entries have been overwritten, so a larger n would list the same slots twice.
    if (n > k_dma_hold_capacity) n = k_dma_hold_capacity;
    constexpr size_t k_entry = 260;
    DbgText t;
    if (!dbg_text_open(&t, size_t(n) * k_entry + 256)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    int emitted = 0;
    // Like irqctx_ring, it filters by frame after the newest n were chosen, and it lists nothing
    // when the ring is null.
    for (uint64_t seq = total - n; ring && seq < total && t.len + 4 < size_t(n) * k_entry; ++seq) {
        const DmaHoldEntry& r = ring[seq % k_dma_hold_capacity];
        if (!in_frames(r.frame, lo, hi)) continue;
        dbg_text_printf(&t,
                        "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,"
                        "\"host_us\":%u,\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
                        emitted ? "," : "", ull(r.sequence), ull(r.cycle), r.frame, r.held_cycles, r.words, r.steps,
                        r.host_us, r.kick_pc, r.list_start, unsigned(r.in_handler), unsigned(r.still_active));
        emitted++;
    }
    dbg_text_close(&t, "],\"emitted\":%d}", emitted);
}

// Lists the newest stack pointer changes, oldest first, with at most 512 in one reply. The count
// is raised to at least 1, but an empty history still gives an empty list.
void cmd_sp_ring(int id, const char* line)
{
    int32_t count = dbg_json_i32(line, "count", 64);
    if (count < 2) count = 1;
    const uint64_t total = probe_stack_change_count();
    uint64_t n = uint64_t(count);
    if (n > total) n = total;
    if (n > 512) n = 512;
    // An entry takes at most 181 characters with all numbers at their widest, so 200 each leaves
    // room; a new key must fit the rest or raise this.
    constexpr size_t k_entry = 200;
    DbgText t;
    if (!dbg_text_open(&t, size_t(n) * k_entry + 256)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    int emitted = 0;
    for (uint64_t seq = total - n; seq < total && t.len < size_t(n) * k_entry; ++seq) {
        ProbeStackChange r;
        // Cleared first, so that a record the probe does not fill in shows zeros instead of the
        // previous stack contents.
        std::memset(&r, 0, sizeof r);
        probe_stack_change_get(seq, &r);
        // The comma test uses the value of emitted before the increment, so the first entry gets
        // none.
        dbg_text_printf(&t,
                        "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
                        "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                        emitted++ ? "," : "", ull(seq), ull(r.cycle), r.frame, r.previous_sp, r.new_sp, r.pc, r.ra,
                        r.tcb);
    }
    dbg_text_close(&t, "]}");
}

void cmd_disp_ring(int id, const char* line)
{
    int32_t count = dbg_json_i32(line, "count", 64);
    if (count < 2) count = 1;
    const uint64_t total = probe_entry_count();
    uint64_t n = uint64_t(count);
    if (n > total) n = total;
    // Lower than the 512 of sp_ring; a larger count is cut to this without notice.
    if (n > 128) n = 128;
    // The longest entry here has 116 characters, so the text limit in the loop is not reached
    // before all n entries are written.
    constexpr size_t k_entry = 130;
    DbgText t;
    if (!dbg_text_open(&t, size_t(n) * k_entry + 256)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    int emitted = 0;
    for (uint64_t seq = total - n; seq < total && t.len < size_t(n) * k_entry + 56; ++seq) {
        ProbeEntryRecord r;
        std::memset(&r, 0, sizeof r);
        probe_entry_get(seq, &r);
        dbg_text_printf(&t, "%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                        emitted++ ? "," : "", ull(seq), ull(r.cycle), r.pc, r.ra, r.sp);
    }
    dbg_text_close(&t, "]}");
}

void cmd_cyc_watch(int id, const char* line)
{
    // Tested apart from the value, since a missing pc would otherwise read as address 0 and arm a
    // watch there.
    if (!dbg_json_has(line, "pc")) return dbg_reply_error(id, "cyc_watch requires pc");
    const uint32_t pc = dbg_json_hex(line, "pc", 0, 64), end = dbg_json_hex(line, "end", 0);
    const int32_t n = dbg_clamp_count(dbg_json_i32(line, "n", 16), int32_t(k_cyc_watch_capacity));
    // An earlier watch is disarmed before the new one is set up; a second request thus replaces
    // the first and does not add to it.
    trace_cyc_watch_disarm();
    trace_cyc_watch_arm(pc, end, uint32_t(n));
    CycWatchState s;
    // Read back after arming, so the reply shows the addresses and limit actually stored and not
    // the ones requested.
    trace_cyc_watch_state(&s);
    // region is 1 when a physical end address is set, that is, when a range is watched; without
    // "end" it reads 0 and just the anchor counts.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                     "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
                     id, s.anchor, s.anchor_phys, s.end, s.end_phys, s.end_phys != 0 ? 1 : 0, s.capacity);
}

void cmd_cyc_watch_dump(int id, const char*)
{
    CycWatchState s;
    trace_cyc_watch_state(&s);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                     "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
                     id, s.anchor, s.anchor_phys, s.end, s.end_phys, s.end_phys != 0 ? 1 : 0, int(s.armed), s.capacity,
                     s.hit_count);
    // Static to keep the array off the stack and refilled by each call; the capacity passed below
    // must match its size.
    static CycWatchHit hits[k_cyc_watch_capacity];
    const uint32_t n = trace_cyc_watch_hits(hits, k_cyc_watch_capacity);
    for (uint32_t i = 0; i < n; ++i)
        dbg_reply_printf("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", hits[i].index,
                         hits[i].pc, ull(hits[i].cycles));
    dbg_reply_printf("]}");
}

void cmd_cyc_watch_clear(int id, const char*)
{
    trace_cyc_watch_clear();
    dbg_reply_ack(id);
}

void cmd_pc_probe_arm(int id, const char* line)
{
    const int32_t n = dbg_clamp_count(dbg_json_i32(line, "n", 32), 64);
    int64_t intro = 0;
    // A missing or unreadable pell_intro counts as 0, which selects no preset.
    if (!dbg_json_number(line, "pell_intro", &intro)) intro = 0;
    // Must come before the two calls that add addresses, as it empties the table. A preset and a
    // list can be combined; both add to the same slots.
    dbg_pc_probe_reset(uint32_t(n));
    if (intro != 0) dbg_pc_probe_add_preset(int(intro));
    char pcs[512];
    if (dbg_json_field(line, "pcs", pcs, sizeof pcs)) dbg_pc_probe_add_list(pcs);
    // Nothing to probe is an error. The reset has already run by then, so the refused request does
    // not bring back the earlier table.
    if (dbg_pc_probe.n_pcs == 0) return dbg_reply_error(id, "pc_probe_arm needs pcs=... and/or pell_intro=1..5");
    // Set last, when at least one address is in the table.
    dbg_pc_probe.armed = 1;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"pell_intro\":%d}", id,
                     dbg_pc_probe.n_pcs, dbg_pc_probe.sample_max, int(intro));
}

void cmd_pc_probe_dump(int id, const char*)
{
    const PcProbeTable& p = dbg_pc_probe;
    // samples_n is always 0 and matches the empty "samples" array at the end; sample_max is merely
    // the limit that was set.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,\"slots\":[",
                     id, int(p.armed), p.n_pcs, p.sample_max, 0u);
    // Bounded by the array size as well as by n_pcs, so that a count above the number of slots
    // could not read past the table.
    for (int i = 0; i < p.n_pcs && i < k_pc_probe_slots; ++i) {
        const PcProbeSlot& s = p.slots[i];
        dbg_reply_printf("%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
                         "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\","
                         "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
                         i ? "," : "", s.pc, ull(s.count), s.t0_zero, s.t0_nonzero, s.last_t0, s.last_fp, s.last_v0,
                         s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index, s.last_frame);
    }
    dbg_reply_append("],\"samples\":[");
    dbg_reply_append("]}");
}

void cmd_pc_probe_clear(int id, const char*)
{
    // Passes the current sample_max back in, so clearing the table keeps the limit chosen when it
    // was armed.
    dbg_pc_probe_reset(dbg_pc_probe.sample_max);
    dbg_reply_ack(id);
}

// mmio_dump, rtrace_dump and gp1_dump: the fields are read and change nothing; nothing records
// into these rings, so the dump is empty (and its text sized for the records held: none).
void empty_ring_dump(int id, const char* line, const EmptyRing& ring, int32_t default_count)
{
    // The one case that does not end in an empty dump: the buffer was never allocated, because
    // dbg_arm_rings has not run or calloc failed.
    if (!ring.records) return dbg_reply_error(id, ring.missing);
    dbg_json_hex(line, "addr", 0);
    dbg_json_i32(line, "frame_lo", -1);
    dbg_json_i32(line, "frame_hi", -1);
    dbg_json_i32(line, "newest", 0);
    dbg_clamp_count(dbg_json_i32(line, "count", default_count), int32_t(ring.capacity));
    DbgText t;
    if (!dbg_text_open(&t, 256)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[],\"emitted\":%u}", id,
                    ull(ring.total), 0u, 0u);
    dbg_text_reply(&t);
}

// The three dumps differ in their ring, and so in the error text and the total. The default counts
// have no effect on the reply.
void cmd_mmio_dump(int id, const char* line) { empty_ring_dump(id, line, g_mmio, 65536); }
void cmd_rtrace_dump(int id, const char* line) { empty_ring_dump(id, line, g_rtrace, 65536); }
void cmd_gp1_dump(int id, const char* line) { empty_ring_dump(id, line, g_gp1, 4096); }

// Acknowledged even when the ring has no buffer, since clear() tests for that. The same goes for
// rtrace_clear; g_gp1 has no clear command.
void cmd_mmio_clear(int id, const char*)
{
    clear(&g_mmio);
    dbg_reply_ack(id);
}

void cmd_rtrace_clear(int id, const char*)
{
    clear(&g_rtrace);
    dbg_reply_ack(id);
}

void cmd_capture_freeze(int id, const char* line)
{
    int64_t frame = -1;
    // A missing or negative frame leaves the stored one as it was, so the command can also be used
    // just to ask for the state. Frame 0 switches the freeze off.
    if (dbg_json_number(line, "frame", &frame) && frame >= 0) g_freeze_frame = uint32_t(frame);
    const uint32_t current = uint32_t(host_frame_count);
    // Subtracting 1 in unsigned arithmetic covers both cases with one comparison. A freeze frame
    // of 100 gives 99, which is below the current frame from frame 100 on, so frozen reads 1. A
    // freeze frame of 0 wraps to 0xFFFFFFFF, which is below no 32-bit frame, so it reads 0.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id, g_freeze_frame,
                     current, g_freeze_frame - 1u < current ? 1 : 0);
}

void cmd_rtrace_arm(int id, const char* line)
{
    // Comes before the field checks, so a full table is reported even when lo or hi is missing.
    if (g_read_ranges.count >= k_read_range_slots) return dbg_reply_error(id, "max ranges reached");
    if (!dbg_json_has(line, "lo")) return dbg_reply_error(id, "missing lo");
    if (!dbg_json_has(line, "hi")) return dbg_reply_error(id, "missing hi");
    // The slot is taken only after all checks have passed; a refused request uses none up.
    const int slot = g_read_ranges.count++;
    // The mask drops the MIPS segment bits, so the cached and uncached views of an address compare
    // equal: 0x80010000 and 0xA0010000 both become 0x00010000.
    g_read_ranges.ranges[slot] = {dbg_json_hex(line, "lo", 0) & 0x1FFFFFFFu, dbg_json_hex(line, "hi", 0) & 0x1FFFFFFFu};
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                     g_read_ranges.ranges[slot].lo, g_read_ranges.ranges[slot].hi);
}

// Lists the ranges set at start as well as those added by rtrace_arm, with the addresses already
// masked.
void cmd_rtrace_ranges(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, g_read_ranges.count);
    for (int i = 0; i < g_read_ranges.count; ++i) {
        if (i) dbg_reply_append(",");
        dbg_reply_printf("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, g_read_ranges.ranges[i].lo,
                         g_read_ranges.ranges[i].hi);
    }
    dbg_reply_append("]}");
}

void cmd_rtrace_stats(int id, const char*)
{
    // The sequence numbers are fixed zeros, in line with a total that stays 0. "ranges" counts the
    // two ranges set at start too.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
                     "\"ranges\":%d}",
                     id, ull(g_rtrace.total), int(g_rtrace.capacity), 0ull, 0ull, g_read_ranges.count);
}

} // namespace

// Call it before serving commands: until then the ring dumps answer with an error and the range
// list is empty. A second call keeps the buffers but sets the totals to 0.
void dbg_arm_rings()
{
    // Item 17 of the start routine: the MMIO, GP1 and read-trace rings and the read ranges of
    // the CD-ROM registers and of the interrupt status and mask.
    allocate(&g_mmio);
    allocate(&g_gp1);
    allocate(&g_rtrace);
    // Drops ranges added by rtrace_arm before the two standard ones are put back. They take slots
    // 0 and 1, so the first rtrace_arm afterwards gets slot 2.
    g_read_ranges.count = 0;
    // Written directly as physical addresses, the form rtrace_arm stores after masking.
    g_read_ranges.ranges[g_read_ranges.count++] = {0x1F801800, 0x1F801804};
    g_read_ranges.ranges[g_read_ranges.count++] = {0x1F801070, 0x1F801078};
}

// The arming and clearing commands are listed as reads as well, since the state they change
// belongs to the debug server and not to the guest. The null row ends the table.
const DebugCommand dbg_cmds_rings[] = {
    {"freeze_check", cmd_freeze_check, k_dbg_reads},
    {"d44_ring", cmd_d44_ring, k_dbg_reads},
    {"irqctx_ring", cmd_irqctx_ring, k_dbg_reads},
    {"irq_exc_stats", cmd_irq_exc_stats, k_dbg_reads},
    {"dma_hold_stats", cmd_dma_hold_stats, k_dbg_reads},
    {"dma_hold_ring", cmd_dma_hold_ring, k_dbg_reads},
    {"sp_ring", cmd_sp_ring, k_dbg_reads},
    {"disp_ring", cmd_disp_ring, k_dbg_reads},
    {"cyc_watch", cmd_cyc_watch, k_dbg_reads},
    {"cyc_watch_dump", cmd_cyc_watch_dump, k_dbg_reads},
    {"cyc_watch_clear", cmd_cyc_watch_clear, k_dbg_reads},
    {"pc_probe_arm", cmd_pc_probe_arm, k_dbg_reads},
    {"pc_probe_dump", cmd_pc_probe_dump, k_dbg_reads},
    {"pc_probe_clear", cmd_pc_probe_clear, k_dbg_reads},
    {"mmio_dump", cmd_mmio_dump, k_dbg_reads},
    {"mmio_clear", cmd_mmio_clear, k_dbg_reads},
    {"capture_freeze", cmd_capture_freeze, k_dbg_reads},
    {"rtrace_dump", cmd_rtrace_dump, k_dbg_reads},
    {"rtrace_clear", cmd_rtrace_clear, k_dbg_reads},
    {"rtrace_arm", cmd_rtrace_arm, k_dbg_reads},
    {"rtrace_ranges", cmd_rtrace_ranges, k_dbg_reads},
    {"rtrace_stats", cmd_rtrace_stats, k_dbg_reads},
    {"gp1_dump", cmd_gp1_dump, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};
