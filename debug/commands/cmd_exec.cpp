// Debug commands on how guest code runs: thread context switches, code run from RAM written
// at run time and its one-record logs, the function-entry trace and its armed list, dispatches
// to addresses without code, BIOS calls, the guest's TTY output, the active BIOS image and the
// high-level BIOS-call layer. The restore, thread-switch, saved-register and probe traces are
// not recorded here; their commands answer with empty results.
#include "debug/commands/cmd_common.h"
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bios_backend.h"
#include "core/bios_shortcut.h"
#include "core/bus.h"
#include "core/code_integrity.h"
#include "core/dispatch.h"
#include "core/probe.h"
#include "core/thread.h"
#include "diag/trace.h"
#include "platform/files.h"

namespace {

using ull = unsigned long long;

// Taken as the number of records the function trace holds. cmd_fntrace_dump works out the oldest
// sequence number from it, so it has to agree with the recorder's ring.
constexpr uint64_t k_fntrace_ring = 4194304;
// The same for the ring of high-level BIOS calls: cmd_hle_dump treats sequence numbers further
// back than this as gone.
constexpr uint32_t k_hle_ring = 16384;
// Upper limits for the text buffers, whatever count a request asks for.
constexpr size_t k_4mib = 4u << 20, k_2mib = 2u << 20;

// ---- traces without a recorder ----

void cmd_restore_trace(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[]}", id, 0ull, 0ull);
}

void cmd_restore_trace_window(int id, const char* line)
{
    // The default of -1 makes a missing field and a negative one the same error.
    const int32_t byte_seq = dbg_json_i32(line, "byte_seq", -1);
    if (byte_seq < 0) return dbg_reply_error(id, "missing byte_seq");
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[],"
                     "\"emitted\":%d}",
                     id, 0ull, 0ull, byte_seq, 0);
}

void cmd_thread_trace(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[],\"emitted\":%d,"
                     "\"oldest_seq\":%llu}",
                     id, 0ull, 0ull, 0, 0ull);
}

// Shared by the clear commands of the traces without a recorder: there is nothing to clear, so a
// plain acknowledgement is the whole answer.
void cmd_ack(int id, const char*) { dbg_reply_ack(id); }

void cmd_sreg_trace_dump(int id, const char* line)
{
    dbg_clamp_count(dbg_json_i32(line, "count", 256), 4096);  // sizes the text of records nobody writes
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[],"
                     "\"emitted\":%d}",
                     id, 0ull, 0ull, 0ull, 0);
}

void cmd_sreg_trace_find(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
}

void cmd_sreg_trace_stats(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id, 0ull, 0ull,
                     262144u);
}

void cmd_probe_trace(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, 0ull, 0ull);
    dbg_reply_printf("]}\n");
}

// ---- thread contexts ----

void cmd_thread_ctx_ring(int id, const char* line)
{
    int32_t count = dbg_json_i32(line, "count", 64);
    // A count of 0 is allowed and gives an empty list with the totals. The upper limit is the size
    // of the local array.
    if (count < 0) count = 0;
    if (count > int32_t(k_thread_ctx_ring_size)) count = int32_t(k_thread_ctx_ring_size);
    ThreadContextRecord records[k_thread_ctx_ring_size];
    uint64_t total = 0;
    const uint32_t held = exec_thread_ctx_ring_copy(records, k_thread_ctx_ring_size, &total);
    const uint32_t shown = held < uint32_t(count) ? held : uint32_t(count);
    DbgText t;
    // An entry takes at most 170 bytes with its comma, so 240 each leaves the list room to fit
    // whole.
    if (!dbg_text_open(&t, size_t(shown) * 240 + 256)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(total),
                    ull(held));
    for (uint32_t i = 0; i < shown; ++i) {
        // Takes the last records of the copy: with 50 held and 10 shown, indexes 40 to 49.
        const ThreadContextRecord& r = records[held - shown + i];
        dbg_text_printf(&t,
                        "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
                        "\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
                        i ? "," : "", r.seq, r.frame, r.kind ? "restore" : "save", r.tcb, r.pc, r.sp, r.ra, r.sr, r.epc);
    }
    dbg_text_printf(&t, "]}\n");
    dbg_text_reply(&t);
}

// ---- code from written RAM ----

// The bitmap words of one kind as "%s\"0x%08X\"" items, after the first only while the text
// stays within the margin.
void bitmap_words(DbgText* t, uint32_t (*word)(uint32_t))
{
    const uint32_t n = bus_dirty_page_word_count();
    for (uint32_t i = 0; i < n; ++i) {
        // 65471 is 65 bytes short of the 65536 the caller allocates, and a word with its comma
        // takes 13, so a word begun here fits. The bound belongs to that buffer size and has to
        // change with it.
        if (i && t->len > 65471) break;
        dbg_text_printf(t, "%s\"0x%08X\"", i ? "," : "", word(i));
    }
}

// Combines the dispatch counters, the profile per address and the page bitmaps in one reply. "lo",
// "hi" and "skip" affect only the per-address list.
void cmd_dirty_ram_stats(int id, const char* line)
{
    // Bounds and table addresses are compared as physical ones, so 0x80010000 and 0x00010000
    // select the same code. The default upper bound becomes 0x1FFFFFFF, which is itself excluded.
    const uint32_t lo = dbg_json_hex(line, "lo", 0) & 0x1FFFFFFFu;
    const uint32_t hi = dbg_json_hex(line, "hi", 0xFFFFFFFFu) & 0x1FFFFFFFu;
    const int32_t skip = dbg_json_i32(line, "skip", 0);
    uint32_t entries = 0;
    const DispatchProfileEntry* table = dispatch_profile_table(&entries);
    uint64_t insns = 0;
    // Summed over the whole table before any filter, so insns_run does not depend on the requested
    // range.
    for (uint32_t i = 0; i < entries; ++i) insns += table[i].instructions;
    DbgText t;
    if (!dbg_text_open(&t, 65536)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t,
                    "{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
                    "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
                    id, ull(g_dispatch_counters.blocks.load()), ull(insns), ull(g_dispatch_counters.aborts.load()),
                    ull(g_dispatch_counters.guard_yields.load()), ull(g_dispatch_counters.handoffs.load()),
                    bus_dirty_page_first_word());
    int matching = 0, emitted = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const DispatchProfileEntry& e = table[i];
        const uint32_t pc = e.pc & 0x1FFFFFFFu;
        // Slots with no address or no entries are unused. The range includes lo and excludes hi.
        if (e.pc == 0 || e.entries == 0 || pc < lo || pc >= hi) continue;
        // Each match is counted, even one that is skipped or no longer fits, so per_pc_matching is
        // the full number and a client can page. With skip 10, 25 matches and 8 emitted, the next
        // request uses skip 18. Stopping at 63487 leaves about 2 KB for this entry, the bitmaps
        // and the fields after them.
        if (matching++ < skip || t.len > 63487) continue;
        // The reply's names differ from the fields: "hits" is the entries field and "entries" is
        // fresh_entries.
        dbg_text_printf(&t,
                        "%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\","
                        "\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
                        emitted ? "," : "", e.pc, ull(e.entries), ull(e.instructions), ull(e.fresh_entries),
                        e.capture_tag, unsigned(e.capture_byte), e.last_r31);
        emitted++;
    }
    // The number really passed over: skip 10 with 4 matches gives 4, and a negative skip gives 0.
    const int skipped = matching < skip ? matching : (skip > 0 ? skip : 0);
    dbg_text_printf(&t, "],\"per_pc_matching\":%d,\"per_pc_skipped\":%d,\"per_pc_emitted\":%d,\"dirty_bitmap_words\":[",
                    matching, skipped, emitted);
    bitmap_words(&t, bus_dirty_page_word);
    uint64_t mismatches = 0;
    CodeRangeMismatch last;
    // Cleared first, so the reply prints zeros for whatever the call below leaves unset.
    std::memset(&last, 0, sizeof last);
    bus_code_mismatch_info(&mismatches, &last);
    dbg_text_printf(&t,
                    "],\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
                    "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,"
                    "\"text_exact_last_mismatch\":\"0x%08X\",\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,"
                    "\"text_modified_bitmap_words\":[",
                    ull(bus_code_check_failures()), bus_code_mismatch_pages(), ull(mismatches), last.range_start,
                    last.range_length, last.first_diff, last.live_byte, last.reference_byte);
    bitmap_words(&t, bus_code_written_word);
    dbg_text_printf(&t, "],\"text_diverged_bitmap_words\":[");
    bitmap_words(&t, bus_code_mismatch_word);
    // The closing goes into the room kept behind the text.
    dbg_text_close(&t, "]}\n");
}

void cmd_dirty_ram_unsupported(int id, const char*)
{
    // Starts out zeroed, so without an abort to copy the reply can show zeros and an empty reason.
    DispatchAbortRecord stop{};
    dispatch_last_abort(&stop);
    char reason[512];
    // The reason may be null and could hold quotes, so it is replaced or escaped before it goes
    // into the JSON string.
    dbg_json_escape(stop.reason ? stop.reason : "", reason, sizeof reason);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\","
                     "\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\","
                     "\"reason\":\"%s\"}\n",
                     id, ull(g_dispatch_counters.aborts.load()), ull(g_dispatch_counters.aborts.load()), stop.entry,
                     stop.entry_r31, stop.entry_r29, uint32_t(stop.steps), stop.last_pc, stop.last_insn, reason);
}

// The one record of the block log, or none.
bool block_record(DirtyBlockRecord* r)
{
    // Returns before touching *r when nothing was recorded. Callers pass an uninitialised record
    // and may read it only after true.
    if (trace_dirty_block_total() == 0) return false;
    trace_dirty_block_get(r);
    return true;
}

// The one record of the instruction log (what the recorder keeps of it), or none.
bool insn_record(DirtyInsnSlot* r, uint64_t* total)
{
    // Fills *total in both cases, which the callers report even when there is no record.
    trace_dirty_insn_get(r, total);
    return *total > 0;
}

void cmd_dirty_block_log(int id, const char* line)
{
    // These bounds are compared with the recorded address as they are, with no masking to physical
    // addresses, so the segment bits matter here.
    const uint32_t lo = dbg_json_hex(line, "target_lo", 0), hi = dbg_json_hex(line, "target_hi", 0xFFFFFFFFu);
    const uint64_t total = trace_dirty_block_total();
    DirtyBlockRecord r;
    // The order of the tests matters: block_record has to succeed before the fields of r are read.
    const bool shown = block_record(&r) && r.target >= lo && r.target < hi;
    // "available" tells whether a record exists at all; "emitted" at the end tells whether it
    // passed the range. A record outside the range gives 1 and 0.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"target_lo\":\"0x%08X\","
                     "\"target_hi\":\"0x%08X\",\"entries\":[",
                     id, ull(total), total > 0 ? 1ull : 0ull, lo, hi);
    if (shown)
        dbg_reply_printf("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                         "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\","
                         "\"t2\":\"0x%08X\",\"frame\":%u}",
                         ull(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.t0, r.t1, r.t2, r.frame);
    dbg_reply_printf("],\"emitted\":%d}\n", shown ? 1 : 0);
}

void cmd_dirty_flow_log(int id, const char* line)
{
    // No flow log is kept in this system.
    const uint32_t lo = dbg_json_hex(line, "target_lo", 0), hi = dbg_json_hex(line, "target_hi", 0xFFFFFFFFu);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"target_lo\":\"0x%08X\","
                     "\"target_hi\":\"0x%08X\",\"entries\":[",
                     id, 0ull, 0ull, lo, hi);
    dbg_reply_printf("],\"emitted\":%d}\n", 0);
}

void cmd_dirty_insn_log(int id, const char* line)
{
    const uint32_t lo = dbg_json_hex(line, "pc_lo", 0), hi = dbg_json_hex(line, "pc_hi", 0xFFFFFFFFu);
    const bool changed_only = dbg_json_i32(line, "changed_only", 0) != 0;
    DirtyInsnSlot r;
    uint64_t total = 0;
    // The recorder keeps the pc and the instruction word; it has no register copies, so
    // "changed only" (s0 before and after differ) never holds for its record.
    const bool shown = insn_record(&r, &total) && r.a >= lo && r.a < hi && !changed_only;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
                     "\"changed_only\":%d,\"entries\":[",
                     id, ull(total), total > 0 ? 1ull : 0ull, lo, hi, changed_only ? 1 : 0);
    if (shown)
        dbg_reply_printf("{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"frame\":%u}", ull(r.seq), r.a, r.b,
                         r.frame);
    dbg_reply_printf("],\"emitted\":%d}\n", shown ? 1 : 0);
}

// Writes "[" + the log's record + "]\n" to the file named by "path" (or the default) in the
// run's output folder.
void dump_file(int id, const char* line, const char* default_name, bool insn)
{
    char name[512];
    if (!dbg_json_field(line, "path", name, sizeof name)) std::snprintf(name, sizeof name, "%s", default_name);
    char path[4096];
    if (const char* refused = dbg_output_path(name, path, sizeof path)) return dbg_reply_error(id, refused);
    std::string text = "[";
    // Stays empty when the log has no record, and the file is then the valid empty array "[]".
    char record[1024] = "";
    uint64_t total = 0;
    if (insn) {
        DirtyInsnSlot r;
        if (insn_record(&r, &total))
            std::snprintf(record, sizeof record, "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"frame\":%u}",
                          ull(r.seq), r.a, r.b, r.frame);
    } else {
        DirtyBlockRecord r;
        total = trace_dirty_block_total();
        if (block_record(&r))
            std::snprintf(record, sizeof record,
                          "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                          "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\","
                          "\"sp\":\"0x%08X\",\"frame\":%u}",
                          ull(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.sp, r.frame);
    }
    text += record;
    text += "]\n";
    // The text is complete before the file is touched, so a refused name or a formatting step
    // cannot leave a partial file. Any nonzero result is reported as a failed open.
    if (platform_publish_file(path, text.data(), text.size(), nullptr) != 0) {
        dbg_reply_printf("{\"id\":%d,\"ok\":false,\"error\":\"open failed\"}\n", id);
        return;
    }
    char escaped[1024];
    dbg_json_escape(name, escaped, sizeof escaped);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, escaped, int(total));
}

void cmd_dirty_insn_dump_file(int id, const char* line) { dump_file(id, line, "dirty_insn_log.json", true); }
void cmd_dirty_block_dump_file(int id, const char* line) { dump_file(id, line, "dirty_block_log.json", false); }

// ---- function trace ----

void cmd_fntrace_arm(int id, const char* line)
{
    if (!dbg_json_has(line, "target")) return dbg_reply_error(id, "missing target");
    const uint32_t target = dbg_json_hex(line, "target", 0);
    // Zero is not armed as an address; it empties the whole list, as fntrace_arm_clear does.
    if (target == 0) {
        probe_fntrace_clear();
        return dbg_reply_ack(id);
    }
    probe_fntrace_add(target);
    // The count is read after the add, so a client can compare it with the one before to see
    // whether the list grew.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target, probe_fntrace_count());
}

void cmd_fntrace_arm_clear(int id, const char*)
{
    probe_fntrace_clear();
    dbg_reply_ack(id);
}

void cmd_fntrace_armed(int id, const char*)
{
    DbgText t;
    // A target takes 13 bytes with its comma, so about 150 fit. A longer list would be cut and
    // closed as valid JSON by dbg_text_reply.
    if (!dbg_text_open(&t, 2048)) return dbg_reply_error(id, "oom");
    const uint32_t n = probe_fntrace_count();
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, n);
    for (uint32_t i = 0; i < n; ++i) dbg_text_printf(&t, "%s\"0x%08X\"", i ? "," : "", probe_fntrace_entry(i));
    dbg_text_printf(&t, "]}");
    dbg_text_reply(&t);
}

void cmd_fntrace_clear(int id, const char*)
{
    // Resets the sequence counter from which cmd_fntrace_dump works out its range. The armed
    // targets have their own clear command.
    probe_fntrace_reset_seq();
    dbg_reply_ack(id);
}

// Lists function entries in one of two ways. With "seq_lo" or "seq_hi" it walks that window from
// old to new; with neither it starts at the newest record and goes back. The target range and the
// count apply to both.
void cmd_fntrace_dump(int id, const char* line)
{
    const uint32_t lo = dbg_json_hex(line, "target_lo", 0), hi = dbg_json_hex(line, "target_hi", 0xFFFFFFFFu);
    uint64_t seq_lo = 0, seq_hi = 0;
    const bool has_lo = dbg_json_u64_field(line, "seq_lo", &seq_lo);
    const bool has_hi = dbg_json_u64_field(line, "seq_hi", &seq_hi);
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 256), int32_t(k_fntrace_ring));
    const uint64_t total = probe_fntrace_seq();
    const uint64_t available = total < k_fntrace_ring ? total : k_fntrace_ring;
    // Records below this number have been overwritten. With 4194404 written, 4194304 are held and
    // the oldest is 100.
    const uint64_t oldest = total - available;
    const bool window = has_lo || has_hi;
    uint64_t start = 0, end = 0;
    if (window) {
        // The end is exclusive. Zero, a missing value or one past the total means up to the newest
        // record.
        end = seq_hi >= 1 && seq_hi <= total ? seq_hi : total;
        // With 1000 records, seq_lo 900 and seq_hi 950 list 900 to 949. A start that is no longer
        // held moves up to the oldest.
        start = seq_lo > oldest ? seq_lo : oldest;
        // An inverted window becomes an empty one; otherwise end - start below would wrap to a
        // huge unsigned number.
        if (start > end) start = end;
    }
    // Sized for what the walk can list: at most count records of those held.
    const uint64_t listable = window ? end - start : available;
    const uint64_t n = listable < uint64_t(count) ? listable : uint64_t(count);
    constexpr size_t k_entry = 256;
    size_t cap = size_t(n) * k_entry + 512;
    // 4 MiB is reached at about 16000 records; a larger request gets as many as fit.
    if (cap > k_4mib) cap = k_4mib;
    DbgText t;
    if (!dbg_text_open(&t, cap)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t,
                    "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                    "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
                    id, ull(total), ull(available), ull(window ? start : 0), ull(window ? end : 0), lo, hi,
                    probe_fntrace_count());
    int emitted = 0;
    // Adds one record if it can still be read and lies in the target range. Only added records
    // raise emitted, so filtered ones do not use up the requested count.
    auto visit = [&](uint64_t seq) {
        FnTraceRecord r;
        if (!probe_fntrace_record(seq, &r) || r.pc < lo || r.pc >= hi) return;
        dbg_text_printf(&t,
                        "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                        "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                        emitted ? "," : "", ull(seq), r.pc, r.ra, r.a0, r.a1, r.a2, r.a3, r.s3, r.sp, r.frame);
        emitted++;
    };
    if (window) {
        // An entry is at most 196 bytes with its comma, so testing for k_entry bytes stops the
        // list before a record has to be dropped.
        for (uint64_t seq = start; seq < end && emitted < count && t.len + k_entry < t.cap; ++seq) visit(seq);
    } else {
        // The comparison uses seq before the decrement and the body sees it after: with total 3
        // and oldest 0 it visits 2, 1 and 0. A plain seq >= oldest test would never end at oldest
        // 0, because the number is unsigned.
        for (uint64_t seq = total; seq-- > oldest && emitted < count && t.len + k_entry < t.cap;) visit(seq);
    }
    dbg_text_close(&t, "],\"emitted\":%d}\n", emitted);
}

// ---- dispatch misses and BIOS calls ----

void cmd_unknown_dispatch_log(int id, const char* line)
{
    const int32_t tail = dbg_json_i32(line, "tail", 0);
    const uint64_t total = trace_dispatch_miss_total();
    const int unique = int(trace_dispatch_miss_unique());
    if (tail > 0) {
        const uint64_t held = total < k_dispatch_miss_capacity ? total : k_dispatch_miss_capacity;
        const uint64_t n = held < uint64_t(tail) ? held : uint64_t(tail);
        DbgText t;
        size_t cap = size_t(n) * 200 + 256;
        if (cap > k_2mib) cap = k_2mib;
        if (!dbg_text_open(&t, cap)) return dbg_reply_error(id, "oom");
        dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"tail\":%d,\"entries\":[", id, ull(total),
                        unique, int(n));
        // 2096896 is 256 bytes below the 2 MiB limit, and an entry takes at most 142, so the last
        // one started still fits.
        for (uint64_t i = 0; i < n && t.len <= 2096896; ++i) {
            DispatchMissRecord r;
            // Sequence numbers run up to total - 1: with 500 misses and a tail of 20 this reads
            // 480 to 499.
            trace_dispatch_miss_at(total - n + i, &r);
            dbg_text_printf(&t,
                            "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                            "\"a1\":\"0x%08X\",\"frame\":%u}",
                            i ? "," : "", ull(r.seq), r.addr, r.phys, r.ra, r.a0, r.a1, r.frame);
        }
        return dbg_text_close(&t, "]}\n");
    }
    uint32_t phys[200];
    uint64_t counts[200];
    // The summary is limited to the 200 places of the two arrays, while "unique" gives the
    // recorder's own number of distinct addresses.
    const int n = trace_dispatch_miss_summary(phys, counts, 200);
    DbgText t;
    if (!dbg_text_open(&t, size_t(n) * 64 + 256)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"summary\":[", id, ull(total), unique);
    for (int i = 0; i < n; ++i)
        dbg_text_printf(&t, "%s{\"phys\":\"0x%08X\",\"count\":%llu}", i ? "," : "", phys[i], ull(counts[i]));
    dbg_text_printf(&t, "]}\n");
    dbg_text_reply(&t);
}

// Shows BIOS calls either as counts per table and index or, with a positive "tail", as single
// records. The same filter serves both forms.
void cmd_bioscall_dump(int id, const char* line)
{
    const int32_t tail = dbg_json_i32(line, "tail", 0);
    const int32_t index = dbg_json_i32(line, "index", -1);
    uint64_t table64 = 0;
    const bool by_table = dbg_json_u64_field(line, "table", &table64);
    const uint32_t table = uint32_t(table64);
    const uint64_t total = trace_bioscall_total();
    // A missing "table" and a negative or missing "index" each let everything through; when both
    // are given, both have to match.
    auto keep = [&](uint32_t t, uint32_t i) { return (!by_table || t == table) && (index < 0 || i == uint32_t(index)); };
    if (tail <= 0) {
        const uint32_t distinct = trace_bioscall_distinct();
        DbgText t;
        if (!dbg_text_open(&t, size_t(distinct) * 64 + 256)) return dbg_reply_error(id, "oom");
        dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id, ull(total),
                        int(distinct));
        int emitted = 0;
        // Walks all slots because used ones can lie anywhere between empty ones. A count of 0
        // marks an empty slot.
        for (uint32_t slot = 0; slot < k_bioscall_pair_slots && t.len <= 2096896; ++slot) {
            uint32_t first = 0, second = 0;
            const uint64_t count = trace_bioscall_slot(slot, &first, &second);
            if (count == 0 || !keep(first, second)) continue;
            dbg_text_printf(&t, "%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", emitted++ ? "," : "", first,
                            second, ull(count));
        }
        dbg_text_printf(&t, "]}\n");
        return dbg_text_reply(&t);
    }
    const uint64_t held = total < k_bioscall_capacity ? total : k_bioscall_capacity;
    // The newest n records are chosen first and filtered afterwards, so a filtered reply can list
    // fewer than its "tail" says.
    const uint64_t n = held < uint64_t(tail) ? held : uint64_t(tail);
    DbgText t;
    size_t cap = size_t(n) * 320 + 256;
    if (cap > k_2mib) cap = k_2mib;
    if (!dbg_text_open(&t, cap)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%d,\"entries\":[", id, ull(total), int(n));
    int emitted = 0;
    for (uint64_t i = 0; i < n && t.len <= 2096640; ++i) {
        BiosCallRecord r;
        trace_bioscall_at(total - n + i, &r);
        // args[0] and args[1] are the table and the index. The reply then prints args[2] as
        // "func", the next four as a0 to a3 and args[7] as ra; "current_func" comes from the
        // separate func field.
        if (!keep(r.args[0], r.args[1])) continue;
        dbg_text_printf(&t,
                        "%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                        "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":\"0x%08X\","
                        "\"in_exc\":%u,\"frame\":%u}",
                        emitted++ ? "," : "", ull(r.seq), r.args[0], r.args[1], r.args[2], r.args[3], r.args[4],
                        r.args[5], r.args[6], r.args[7], r.func, unsigned(r.in_handler), r.frame);
    }
    dbg_text_close(&t, "]}\n");
}

// ---- TTY, BIOS image, HLE layer ----

void cmd_guest_tty_dump(int id, const char* line)
{
    int32_t tail = dbg_json_i32(line, "tail", 4096);
    if (tail < 1) tail = 0;
    if (tail > 65536) tail = 65536;
    // The extra byte keeps the size above zero: malloc(0) may return null, which would be answered
    // as "oom" for a tail of 0.
    char* bytes = static_cast<char*>(std::malloc(size_t(tail) + 1));
    DbgText t;
    if (!bytes || !dbg_text_open(&t, 2 * size_t(tail) + 256)) {
        // Reached when either allocation fails. Freeing a null pointer does nothing, so one path
        // serves both.
        std::free(bytes);
        return dbg_reply_error(id, "oom");
    }
    uint64_t total = 0;
    const size_t n = bus_tty_read(bytes, size_t(tail), &total);
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"hex\":\"", id, ull(total), ull(n));
    // Writes straight into the text, past the checks of dbg_text_put. It fits because cap has two
    // bytes for each byte of tail and 256 for the short opening, provided n is at most tail. len
    // has to be advanced by hand for the closing to follow the digits.
    dbg_hex_text(t.buf + t.len, reinterpret_cast<const uint8_t*>(bytes), n, false);
    t.len += 2 * n;
    dbg_text_printf(&t, "\"}\n");
    std::free(bytes);
    dbg_text_reply(&t);
}

void cmd_bios_info(int id, const char*)
{
    // Stands in when no image is active, so the code below needs no second path: its strings are
    // null and become empty, its numbers are 0.
    static const psx_bios_image k_none = {};
    const psx_bios_image* image = bios_active_image();
    if (!image) image = &k_none;
    char image_id[256], sha[160];
    dbg_json_escape(image->image_id ? image->image_id : "", image_id, sizeof image_id);
    dbg_json_escape(image->sha256 ? image->sha256 : "", sha, sizeof sha);
    // Computed from the BIOS now on the bus and compared with the sum stored for the image;
    // "match" tells whether the two agree.
    const uint32_t loaded = bus_bios_wordsum();
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
                     "\"bundled\":%d,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
                     "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\","
                     "\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
                     id, image_id, sha, image->crc32, image->size, int(image->bundled), image->kbless_ram_lo,
                     image->kbless_ram_hi, image->kbless_rom_off, image->shell_entry_phys, image->deliver_event_ret,
                     image->image_wordsum, loaded, loaded == image->image_wordsum ? 1 : 0);
}

// Without a positive "tail" the reply is just the layer's mode, the boot-skip state and the number
// of calls. "since" is therefore looked at only when "tail" is given too.
void cmd_hle_dump(int id, const char* line)
{
    int32_t tail = dbg_json_i32(line, "tail", 0);
    const int32_t fn = dbg_json_i32(line, "fn", -1), route = dbg_json_i32(line, "route", -1);
    const uint64_t total = hle_trace_count();
    if (tail <= 0) {
        char mode[128];
        dbg_json_escape(hle_mode_name(), mode, sizeof mode);
        dbg_reply_printf("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,"
                         "\"total\":%llu}\n",
                         id, mode, hle_boot_skip_enabled() ? 1 : 0, hle_boot_skip_pending() ? 1 : 0, ull(total));
        return;
    }
    if (tail > int32_t(k_hle_ring)) tail = int32_t(k_hle_ring);
    int64_t since = -1;
    uint64_t start;
    // "since" takes priority over the size of the tail. With 20000 calls, since 19000 starts
    // there, while since 1000 has left the ring and starts at 20000 - 16384 = 3616. With a tail of
    // 100 and no "since" the start is 19900.
    if (dbg_json_number(line, "since", &since) && since >= 0)
        start = uint64_t(since) + k_hle_ring < total ? total - k_hle_ring : uint64_t(since);
    else
        start = total - (total < uint64_t(tail) ? total : uint64_t(tail));
    // A "since" beyond the total lists nothing; the test keeps the unsigned subtraction from
    // wrapping.
    const uint64_t listed = start < total ? total - start : 0;
    constexpr size_t k_entry = 400, k_8mib = 8u << 20;
    size_t cap = size_t(listed < k_hle_ring ? listed : k_hle_ring) * k_entry + 256;
    if (cap > k_8mib) cap = k_8mib;
    DbgText t;
    if (!dbg_text_open(&t, cap)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id, ull(total), ull(start));
    int emitted = 0, truncated = 0;
    for (uint64_t seq = start; seq < total; ++seq) {
        const HleCallRecord* r = hle_trace_entry(seq);
        // An entry that cannot be had is passed over, and negative filters accept everything.
        if (!r || (fn >= 0 && r->function != uint32_t(fn)) || (route >= 0 && r->kind != route)) continue;
        // Checked after the filters, so "truncated" is set only when a record that belongs in the
        // list has no room. A client can go on with "since" set to the last listed sequence number
        // plus one.
        if (t.len > 8388096 || t.len + k_entry > t.cap) {
            truncated = 1;
            break;
        }
        dbg_text_printf(&t,
                        "%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\","
                        "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                        "\"v0\":\"0x%08X\",\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
                        emitted++ ? "," : "", ull(r->sequence), ull(r->first_cycle), ull(r->last_cycle), r->address,
                        r->function, r->a0, r->a1, r->a2, r->a3, r->ra, r->result, r->repeat, r->tcb,
                        unsigned(r->in_handler), unsigned(r->kind));
    }
    dbg_text_close(&t, "],\"truncated\":%d}\n", truncated);
}

} // namespace

void dbg_arm_exec()
{
    // The function-trace arming list from PSX_FNTRACE_ARM.
    probe_fntrace_parse_env("PSX_FNTRACE_ARM");
}

// The clear commands of the unrecorded traces share cmd_ack. The row of null pointers ends the
// table and has to stay last.
const DebugCommand dbg_cmds_exec[] = {
    {"restore_trace", cmd_restore_trace, k_dbg_reads},
    {"restore_trace_window", cmd_restore_trace_window, k_dbg_reads},
    {"restore_trace_clear", cmd_ack, k_dbg_reads},
    {"thread_trace", cmd_thread_trace, k_dbg_reads},
    {"thread_trace_clear", cmd_ack, k_dbg_reads},
    {"thread_ctx_ring", cmd_thread_ctx_ring, k_dbg_reads},
    {"sreg_trace_dump", cmd_sreg_trace_dump, k_dbg_reads},
    {"sreg_trace_find", cmd_sreg_trace_find, k_dbg_reads},
    {"sreg_trace_stats", cmd_sreg_trace_stats, k_dbg_reads},
    {"sreg_trace_clear", cmd_ack, k_dbg_reads},
    {"probe_trace", cmd_probe_trace, k_dbg_reads},
    {"probe_clear", cmd_ack, k_dbg_reads},
    {"dirty_ram_stats", cmd_dirty_ram_stats, k_dbg_reads},
    {"dirty_ram_unsupported", cmd_dirty_ram_unsupported, k_dbg_reads},
    {"dirty_block_log", cmd_dirty_block_log, k_dbg_reads},
    {"dirty_flow_log", cmd_dirty_flow_log, k_dbg_reads},
    {"dirty_insn_log", cmd_dirty_insn_log, k_dbg_reads},
    {"dirty_insn_dump_file", cmd_dirty_insn_dump_file, k_dbg_writes_files},
    {"dirty_block_dump_file", cmd_dirty_block_dump_file, k_dbg_writes_files},
    {"fntrace_arm", cmd_fntrace_arm, k_dbg_reads},
    {"fntrace_arm_clear", cmd_fntrace_arm_clear, k_dbg_reads},
    {"fntrace_armed", cmd_fntrace_armed, k_dbg_reads},
    {"fntrace_clear", cmd_fntrace_clear, k_dbg_reads},
    {"fntrace_dump", cmd_fntrace_dump, k_dbg_reads},
    {"unknown_dispatch_log", cmd_unknown_dispatch_log, k_dbg_reads},
    {"bioscall_dump", cmd_bioscall_dump, k_dbg_reads},
    {"guest_tty_dump", cmd_guest_tty_dump, k_dbg_reads},
    {"bios_info", cmd_bios_info, k_dbg_reads},
    {"hle_dump", cmd_hle_dump, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};
