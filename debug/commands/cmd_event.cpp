// Debug commands of the event ring (dump to a file, tail, clear), the comparison of native
// overlay code against the interpreter, and the watches on guest code: the dirty-instruction
// gate, the instruction freeze (the dispatcher counts dispatches of the watched PC), the s3
// smear watch, the call/return watch and the return-address load watch. The watches whose
// captures no code fills here keep the values these commands store and report them.
#include "debug/commands/cmd_common.h"
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dbg_watch.h"
#include "debug/dbg_server.h"
#include "diag/event_ring.h"
#include "diag/trace.h"
#include "overlay/overlay.h"

namespace {

using ull = unsigned long long;

// Indexed by MIPS register number, so the order is fixed: 29 is sp and 31 is ra.
const char* const k_reg_names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                     "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                     "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// Stored values of the watches nothing fills in this system.
struct CodeWatches {
    uint32_t gate_lo, gate_hi;  // dirty-instruction gate
    uint32_t freeze_target;     // instruction freeze: the target its snapshot waits for
    // The commands here only clear valid and print the rest; the same holds for the captured
    // fields of the two groups below.
    struct {
        uint32_t valid, pc, insn, tcb, target, regs[32];
    } freeze_snapshot;
    // lo, hi and excl are the request's settings; the fields from valid onwards describe a
    // capture.
    struct {
        uint32_t lo, hi, excl, valid, pc, insn, s3_old, s3_new, call_target, frame;
    } s3;
    // value is the return address being watched for; the other fields describe the load that
    // produced it.
    struct {
        uint32_t value, valid, load_pc, insn, before_ra, src_addr, regs[32];
    } ra;
};
// Static storage starts at zero, so the watches begin unset and with no valid capture.
CodeWatches g_watch;

// Writes the ring to a file in the output folder. The reply repeats the name that was asked for,
// not the resolved path.
void cmd_event_ring_dump(int id, const char* line)
{
    char name[256];
    if (!dbg_json_field(line, "path", name, sizeof name)) std::snprintf(name, sizeof name, "event_ring.json");
    char path[4096];
    // dbg_output_path returns null when it accepts the name and otherwise the text of the refusal,
    // which goes to the client as the error.
    if (const char* refused = dbg_output_path(name, path, sizeof path)) return dbg_reply_error(id, refused);
    const int n = event_ring_write_json(path);
    if (n < 0) return dbg_reply_error(id, "event_ring file open failed");
    char escaped[1024];
    dbg_json_escape(name, escaped, sizeof escaped);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, escaped, n);
}

// Builds the whole reply in one block, with the ring's own JSON placed between a prefix and a
// closing brace.
void cmd_event_ring_tail(int id, const char* line)
{
    int32_t n = dbg_json_i32(line, "n", 64);
    // Together the two tests keep n between 1 and 4000; zero and negative requests list one entry.
    if (n < 2) n = 1;
    if (n > 4000) n = 4000;
    // Allows 256 bytes an entry and 512 for the text around them: the default of 64 entries takes
    // 16896 bytes.
    const size_t cap = size_t(n) * 256 + 512;
    char* text = static_cast<char*>(std::malloc(cap));
    if (!text) return dbg_reply_error(id, "alloc failed");
    int at = std::snprintf(text, cap, "{\"id\":%d,\"ok\":true,\"ring\":", id);
    // The two bytes held back are for the closing brace and its NUL. The result is added to the
    // position, so it has to be the length written.
    at += event_ring_tail_json(text + at, int(cap) - at - 2, n);
    std::snprintf(text + at, cap - size_t(at), "}");
    dbg_reply_printf("%s\n", text);
    std::free(text);
}

void cmd_event_ring_clear(int id, const char*)
{
    event_ring_reset();
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}

// The comparison of native overlay code against the interpreter: the overlay runtime of this
// build runs no native code, so there is nothing to compare and the switch has no receiver.
void cmd_overlay_diff_on(int id, const char*)
{
    overlay_diff_set_enabled(1);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"diff_mode\":1}\n", id);
}

void cmd_overlay_diff_off(int id, const char*)
{
    overlay_diff_set_enabled(0);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"diff_mode\":0}\n", id);
}

// The shadow documents are written by the overlay runtime into buffers of the server's.
constexpr int k_shadow_cap = 262144;
constexpr int k_shadow_detail_cap = 8192;
// Allocated by the first shadow dump and reused by later ones. The detail text is small enough for
// a static array.
char* s_shadow_text;
char s_shadow_detail_text[k_shadow_detail_cap];

// Wraps a document made by one of the overlay writers into a reply under the given key. The
// document goes in without quotes, so it has to be a JSON value itself.
void reply_document(int id, const char* key, char* text, int cap, int (*write)(char*, int))
{
    // The writer gets one byte less than the buffer has, which leaves a place for the NUL even
    // after a full write. A result of zero or below is answered with an empty object, since an
    // empty text after the key would break the JSON.
    const int n = write(text, cap - 1);
    text[n > 0 ? n : 0] = '\0';
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"%s\":%s}\n", id, key, n > 0 ? text : "{}");
}

void cmd_overlay_shadow_dump(int id, const char*)
{
    if (!s_shadow_text) s_shadow_text = static_cast<char*>(std::malloc(k_shadow_cap));
    if (!s_shadow_text) return dbg_reply_error(id, "oom");
    reply_document(id, "shadow", s_shadow_text, k_shadow_cap, overlay_shadow_json);
}

void cmd_overlay_shadow_detail(int id, const char*)
{
    reply_document(id, "detail", s_shadow_detail_text, k_shadow_detail_cap, overlay_shadow_detail_json);
}

void cmd_overlay_fp_dump(int id, const char* line)
{
    char name[512];
    if (!dbg_json_field(line, "path", name, sizeof name)) std::snprintf(name, sizeof name, "overlay_fp.json");
    // The file goes to the server's output folder; a name that leaves it is a file that
    // cannot be created.
    char path[4096];
    // A refused name skips the dump and gives -1. The reply still says ok, so a client has to look
    // at entries to learn whether a file was written.
    const int entries = dbg_output_path(name, path, sizeof path) ? -1 : overlay_fp_dump(path);
    char escaped[1024];
    dbg_json_escape(name, escaped, sizeof escaped);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, escaped, entries);
}

// Each bound changes only when its field is present, so a request with neither just reads the gate
// back.
void cmd_dirty_insn_gate(int id, const char* line)
{
    if (dbg_json_has(line, "lo")) g_watch.gate_lo = dbg_json_hex(line, "lo", 0);
    if (dbg_json_has(line, "hi")) g_watch.gate_hi = dbg_json_hex(line, "hi", 0);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}\n", id, g_watch.gate_lo,
                     g_watch.gate_hi);
}

// Arms the dispatch watch. Without "addr" the previous address stays, but "nth" goes back to 1
// unless it is given again.
void cmd_insn_freeze(int id, const char* line)
{
    DbgWatchDispatchPc& w = dbg_watch_dispatch_pc;
    // Dropping the top three bits turns a MIPS segment address into a physical one: 0x80012340 is
    // stored as 0x00012340.
    if (dbg_json_has(line, "addr")) w.pc.store(dbg_json_hex(line, "addr", 0) & 0x1FFFFFFFu);
    w.hit.store(uint32_t(dbg_json_i32(line, "nth", 1)));
    // Clearing the count and the freeze flag makes the new watch count from zero, even when the
    // address is the same as before.
    w.hits.store(0);
    w.freeze.store(0);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}\n", id, w.pc.load(), w.hit.load());
}

void cmd_insn_freeze_status(int id, const char*)
{
    const DbgWatchDispatchPc& w = dbg_watch_dispatch_pc;
    DirtyInsnSlot slot;
    uint64_t total = 0;
    // Called for the total, which the reply gives as insn_log_seq; the record itself is not
    // reported.
    trace_dirty_insn_get(&slot, &total);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
                     "\"insn_log_seq\":%llu}\n",
                     id, w.pc.load(), w.hit.load(), w.hits.load(), int(w.freeze.load()), ull(total));
}

// Also releases a current freeze and invalidates the old snapshot when no target is given, so
// sending the command bare re-arms the stored target.
void cmd_insn_freeze_target(int id, const char* line)
{
    if (dbg_json_has(line, "target")) g_watch.freeze_target = dbg_json_hex(line, "target", 0);
    dbg_watch_dispatch_pc.freeze.store(0);
    g_watch.freeze_snapshot.valid = 0;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", id, g_watch.freeze_target);
}

void cmd_s3_smear_watch(int id, const char* line)
{
    auto& s = g_watch.s3;
    // "lo" decides whether the window is replaced. A missing "hi" or "excl" then becomes 0 and
    // does not keep its old value, so "lo" alone leaves an empty window that is reported as not
    // armed.
    if (dbg_json_has(line, "lo")) {
        s.lo = dbg_json_hex(line, "lo", 0);
        s.hi = dbg_json_hex(line, "hi", 0);
        s.excl = dbg_json_hex(line, "excl", 0);
        // Only the flag is cleared; the other capture fields are still printed and mean nothing
        // while valid is 0.
        s.valid = 0;
    }
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\",\"valid\":%d,"
                     "\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\","
                     "\"call_target\":\"0x%08X\",\"frame\":%u}\n",
                     id, dbg_bool(s.lo < s.hi), s.lo, s.hi, s.excl, int(s.valid), s.pc, s.insn, s.s3_old, s.s3_new,
                     s.call_target, s.frame);
}

// One command with several forms, tested in this order: disarm, set a window, refuse or disarm on
// "lo" alone, and, with none of these fields, list the recorded calls.
void cmd_callret_watch(int id, const char* line)
{
    int64_t disarm = 0;
    // Tested first, so a nonzero disarm wins over any window in the same request.
    if (dbg_json_number(line, "disarm", &disarm) && disarm != 0) {
        callret_watch_set(0, 0);
        dbg_reply_printf("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n", id);
        return;
    }
    if (dbg_json_has(line, "lo")) {
        const uint32_t lo = dbg_json_hex(line, "lo", 0);
        if (dbg_json_has(line, "hi")) {
            callret_watch_set(lo, dbg_json_hex(line, "hi", 0));
            // The reply reads the state back after the set, so a window with hi <= lo shows as not
            // armed and carries the note.
            const bool armed = callret_watch_armed() != 0;
            dbg_reply_printf("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}\n", id,
                             callret_watch_cells.lo, callret_watch_cells.hi, dbg_bool(armed),
                             armed ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
            return;
        }
        // A nonzero "lo" without "hi" is an error that leaves the window alone. Zero falls through
        // to the older way of disarming.
        if (lo != 0) {
            dbg_reply_printf("{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\","
                             "\"hi\":\"0x%08X\",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; "
                             "window left unchanged\"}\n",
                             id, dbg_bool(callret_watch_armed() != 0), callret_watch_cells.lo, callret_watch_cells.hi);
            return;
        }
        callret_watch_set(0, 0);
        dbg_reply_printf("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
                         "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}\n",
                         id);
        return;
    }
    const CallRetWatch& w = callret_watch_cells;
    // The ring holds at most its capacity, while total keeps counting, so the smaller of the two
    // is what can be listed.
    const uint64_t k = w.total < k_callret_capacity ? w.total : k_callret_capacity;
    DbgText t;
    // 512 bytes a record plus 512 for the opening. With nothing recorded the text still has room
    // for an empty list.
    if (!dbg_text_open(&t, size_t(k) * 512 + 512)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[",
                    id, dbg_bool(callret_watch_armed() != 0), w.lo, w.hi, ull(w.total));
    // Goes from the oldest held record to the newest. After capacity + 3 writes, n starts at 3,
    // the slot that would be overwritten next. The 600-byte margin ends the list between records
    // before the text has to be cut.
    for (uint64_t n = w.total - k; n < w.total && t.len + 600 < t.cap; ++n) {
        const CallRetRecord& r = w.ring[n % k_callret_capacity];
        dbg_text_printf(&t,
                        "%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
                        "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
                        "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,"
                        "\"rfe\":%u,\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,"
                        "\"last_func\":\"0x%08X\"}",
                        n > w.total - k ? "," : "", ull(r.cyc), r.f, r.pc, r.tgt, r.path, r.sp_b, r.ra_b, r.s0_b, r.s3_b,
                        r.pc_a, r.ra_a, r.sp_a, r.s0_a, r.s3_a, r.v0_a, r.bail, r.rfe, r.esc, r.in_exc, r.dstatic,
                        r.dblocks, r.dexc, r.last_func);
    }
    // The closing uses the room behind the text, so it fits even when the loop stopped at its
    // margin.
    dbg_text_close(&t, "]}");
}

// The 32 registers as "name":"0x..." members.
void register_members(DbgText* t, const uint32_t regs[32])
{
    // The caller has opened the "regs" object and closes it afterwards. The 32 members take 577
    // bytes, well inside the 2048 that both callers allocate.
    for (int i = 0; i < 32; ++i) dbg_text_printf(t, "%s\"%s\":\"0x%08X\"", i ? "," : "", k_reg_names[i], regs[i]);
}

// Answers even without a capture: valid is then 0 and the registers are whatever the record holds.
void cmd_insn_freeze_snapshot(int id, const char*)
{
    const auto& s = g_watch.freeze_snapshot;
    DbgText t;
    if (!dbg_text_open(&t, 2048)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t,
                    "{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
                    "\"target\":\"0x%08X\",\"regs\":{",
                    id, int(s.valid), s.pc, s.insn, s.tcb, s.target);
    register_members(&t, s.regs);
    dbg_text_printf(&t, "}}\n");
    dbg_text_reply(&t);
}

void cmd_ra_load_watch(int id, const char* line)
{
    auto& r = g_watch.ra;
    // A new value invalidates the capture made for the old one. Without "value" the command only
    // reports.
    if (dbg_json_has(line, "value")) {
        r.value = dbg_json_hex(line, "value", 0);
        r.valid = 0;
    }
    DbgText t;
    if (!dbg_text_open(&t, 2048)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t,
                    "{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
                    "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":{",
                    id, r.value, int(r.valid), r.load_pc, r.insn, r.before_ra, r.src_addr);
    register_members(&t, r.regs);
    dbg_text_printf(&t, "}}\n");
    dbg_text_reply(&t);
}

} // namespace

// The row with null pointers ends the table, so new commands go above it. A const at namespace
// scope is private to its source file in C++ unless it was declared extern before, so other files
// can use the table only while such a declaration is in view here.
const DebugCommand dbg_cmds_event[] = {
    {"event_ring_dump", cmd_event_ring_dump, k_dbg_writes_files},
    {"event_ring_tail", cmd_event_ring_tail, k_dbg_reads},
    {"event_ring_clear", cmd_event_ring_clear, k_dbg_reads},
    {"overlay_diff_on", cmd_overlay_diff_on, k_dbg_controls},
    {"overlay_diff_off", cmd_overlay_diff_off, k_dbg_controls},
    {"overlay_shadow_dump", cmd_overlay_shadow_dump, k_dbg_reads},
    {"overlay_shadow_detail", cmd_overlay_shadow_detail, k_dbg_reads},
    {"overlay_fp_dump", cmd_overlay_fp_dump, k_dbg_writes_files},
    {"dirty_insn_gate", cmd_dirty_insn_gate, k_dbg_reads},
    {"insn_freeze", cmd_insn_freeze, k_dbg_reads},
    {"insn_freeze_status", cmd_insn_freeze_status, k_dbg_reads},
    {"insn_freeze_target", cmd_insn_freeze_target, k_dbg_reads},
    {"s3_smear_watch", cmd_s3_smear_watch, k_dbg_reads},
    {"callret_watch", cmd_callret_watch, k_dbg_reads},
    {"insn_freeze_snapshot", cmd_insn_freeze_snapshot, k_dbg_reads},
    {"ra_load_watch", cmd_ra_load_watch, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};
