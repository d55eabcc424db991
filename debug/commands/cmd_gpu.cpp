// Debug commands of the GPU's command statistics and transfer histories, drawn-quad capture,
// the geometry coprocessor's registers and rings, quitting, dispatch statistics and segment
// misses, the memory-card-manager trace, and the function filter with the function-entry and
// function-exit rings. The GP0 command ring, the GTE rings, the card-manager trace and the two
// function rings have no recorder in this system: their commands answer with empty lists.
#include "debug/commands/cmd_common.h"
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_server_internal.h"
#include "debug/server/dbg_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_context.h"
#include "core/gen_tables.h"
#include "core/probe.h"
#include "diag/trace.h"
#include "geometry/gte.h"
#include "gpu/gpu_diag.h"
#include "platform/env.h"

namespace {

using ull = unsigned long long;

// At 8 bytes a slot this makes 2 MiB for each ring.
constexpr uint32_t k_fn_ring_slots = 262144;

// The function filter and the function-entry and function-exit rings (allocated at server
// start; no recorder writes them in this system).
struct FnRings {
    // Both rings are null until dbg_arm_gpu allocates them, and stay null if that fails. The dump
    // and tail commands then answer "not initialized", and fn_clear skips them.
    uint64_t* entry;
    uint64_t* exit;
    uint64_t entry_total, exit_total;
    // Bounds of the function addresses the filter covers. They keep their values while the filter
    // is off.
    uint32_t lo, hi;
    int active;
};
// The same defaults that dbg_arm_gpu sets: empty rings, the whole 32-bit address range and the
// filter off. This lets fn_stats and fn_filter answer even before the rings exist.
FnRings g_fn = {nullptr, nullptr, 0, 0, 0, 0xFFFFFFFFu, 0};

// quit: acknowledges, and once the acknowledgement has reached the client the server stops
// and the process exits with status 0 (exit origin "tcp_quit") through the exit handlers.
void cmd_quit(int id, const char*)
{
    // The acknowledgement has to be issued before the quit request, or the client could lose its
    // answer.
    dbg_reply_ack(id);
    dbg_request_quit();
}

// Lists only the opcodes that have a count, so an empty object means that no opcode was counted.
void cmd_gpu_opcodes(int id, const char*)
{
    DbgText t;
    if (!dbg_text_open(&t, 4096)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    int listed = 0;
    for (uint32_t op = 0; op < 256; ++op) {
        const uint32_t n = gpu_gp0_opcode_count(op);
        // The comma depends on the number of opcodes listed so far and not on op, because the
        // first one listed is seldom opcode 0. With counts for 0x02 and 0x2C only, the second
        // alone gets a comma.
        if (n) dbg_text_printf(&t, "%s\"0x%02X\":%u", listed++ ? "," : "", op, n);
    }
    dbg_text_close(&t, "}}");
}

void cmd_gpu_ring_stats(int id, const char*)
{
    // Start at 0 so that the reply has defined values even if the call below leaves them
    // untouched.
    uint32_t oldest = 0, newest = 0;
    gpu_gp0_ring_frames(&oldest, &newest);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,"
                     "\"newest_frame\":%u}",
                     id, ull(gpu_gp0_ring_total()), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(), oldest, newest);
}

void cmd_gpu_frame_dump(int id, const char* line)
{
    int64_t frame = -1;
    // The frame is required: an absent or negative one is an error, while frame 0 is a valid
    // request.
    if (!dbg_json_number(line, "frame", &frame) || frame < 0) return dbg_reply_error(id, "missing frame");
    // The GP0 ring records nothing in this system (its frame copy gives no records), so no
    // record room is taken for it.
    const int k = gpu_gp0_ring_frame(uint32_t(frame), nullptr, 0);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":%d,\"max_words\":%u,\"entries\":[]}", id,
                     uint32_t(frame), k, gpu_gp0_ring_max_words());
}

// Each upload is reported with its rectangle, its first words and the CPU registers and stack
// words kept with it.
void cmd_a0_history(int id, const char*)
{
    DbgText t;
    if (!dbg_text_open(&t, 65536)) {
        dbg_reply_printf("{\"id\":%d,\"ok\":false,\"error\":\"OOM\"}", id);
        return;
    }
    const int n = gpu_upload_history_count();
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, n);
    // Stops 500 bytes before the 65536 opened above. The longest entry takes about 400, so the
    // last one started still fits together with the closing brackets. The count in the header is
    // the full number of records and can exceed the number of entries listed.
    for (int i = 0; i < n && t.len < 65036; ++i) {
        uint16_t x = 0, y = 0, w = 0, h = 0;
        uint32_t fw0 = 0, fw1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, frame = 0;
        uint32_t stk[10] = {};
        // The three calls must use the same index, since each one fills another part of the same
        // upload record.
        gpu_upload_history_get(i, &x, &y, &w, &h, &fw0, &fw1, &words);
        gpu_upload_history_context(i, &func, &sp, &ra, &s1, stk);
        gpu_upload_history_regs(i, &s2, &a0, &a1, &frame);
        dbg_text_printf(&t,
                        "%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%d,"
                        "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
                        "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[\"0x%08X\",\"0x%08X\",\"0x%08X\","
                        "\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]}",
                        i ? "," : "", i, x, y, w, h, fw0, fw1, int(words), func, sp, ra, s1, s2, a0, a1, frame, stk[0],
                        stk[1], stk[2], stk[3], stk[4], stk[5], stk[6], stk[7], stk[8], stk[9]);
    }
    dbg_text_close(&t, "]}");
}

// The count is the number of records held and total is the running number of reads, so a client
// can tell whether older ones are no longer listed.
void cmd_c0_history(int id, const char*)
{
    DbgText t;
    if (!dbg_text_open(&t, 65536)) return dbg_reply_error(id, "oom");
    const int n = gpu_read_history_count();
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"total\":%llu,\"reads\":[", id, n,
                    ull(gpu_read_history_total()));
    // The same guard as in cmd_a0_history, with 300 bytes kept free because these entries are
    // shorter, below 200 characters each.
    for (int i = 0; i < n && t.len < 65236; ++i) {
        uint16_t x = 0, y = 0, w = 0, h = 0;
        uint32_t func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0, reads = 0;
        gpu_read_history_get(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads);
        dbg_text_printf(&t,
                        "%s{\"i\":%d,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
                        "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
                        i ? "," : "", i, gpu_read_history_frame(i), x, y, w, h, func, sp, s1, fw0, fw1, int(reads));
    }
    dbg_text_close(&t, "]}");
}

void cmd_capture_quads(int id, const char*)
{
    // First half of a two-step exchange: this arms the capture, and a later get_quads collects
    // what was drawn. The acknowledgement says only that the capture is armed, not that any quad
    // has been recorded.
    gpu_quads_capture_arm();
    dbg_reply_ack(id);
}

void cmd_get_quads(int id, const char*)
{
    const GpuQuadRecord* quads = nullptr;
    // Hands out a pointer to records that are not owned here, so they are read and never freed.
    const int n = gpu_quads_capture_take(&quads);
    DbgText t;
    if (!dbg_text_open(&t, 8192)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, n);
    // The null test covers a take that gives no records. Stopping 256 bytes before the end leaves
    // room for one more quad and the closing brackets, so a long capture lists fewer quads than
    // count says.
    for (int i = 0; quads && i < n && t.len < 7936; ++i) {
        const GpuQuadRecord& q = quads[i];
        // The mask drops the top byte of each colour word, which keeps the value within the six
        // digits printed: 0x2C808080 is shown as 0x808080.
        dbg_text_printf(&t,
                        "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                        i ? "," : "", q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3],
                        q.color[0] & 0xFFFFFF, q.color[1] & 0xFFFFFF, q.color[2] & 0xFFFFFF, q.color[3] & 0xFFFFFF);
    }
    dbg_text_close(&t, "]}");
}

void cmd_gte_state(int id, const char*)
{
    // The registers are read straight from the running CPU context, so there is nothing to show
    // before one exists.
    const CpuContext* ctx = trace_cpu_context();
    if (!ctx) return dbg_reply_error(id, "no cpu");
    DbgText t;
    if (!dbg_text_open(&t, 2048)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":[", id, ull(gte_exec_count()));
    for (int i = 0; i < 32; ++i) dbg_text_printf(&t, "%s\"0x%08X\"", i ? "," : "", ctx->gte_ctrl[i]);
    dbg_text_printf(&t, "],\"gte_data\":[");
    for (int i = 0; i < 32; ++i) dbg_text_printf(&t, "%s\"0x%08X\"", i ? "," : "", ctx->gte_data[i]);
    dbg_text_printf(&t, "]}");
    dbg_text_reply(&t);
}

// The GTE rings record nothing in this system: their dumps are empty (gte_trace_stub).
uint32_t gte_entries(char* text, size_t size) { return gte_trace_stub(text, uint32_t(size)); }

// The request fields are parsed but their values are dropped, so every request gets the same empty
// list.
void cmd_gte_ring_dump(int id, const char* line)
{
    dbg_clamp_count(dbg_json_i32(line, "count", 64), 4096);
    dbg_json_i32(line, "frame", -1);
    dbg_json_i32(line, "offset", 0);
    char entries[256];
    // The buffer is printed as a string right after this, so it relies on gte_trace_stub leaving
    // terminated text in it.
    const uint32_t total = gte_entries(entries, sizeof entries);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id, ull(total), 0,
                     entries);
}

void cmd_gte_intpl_dump(int id, const char* line)
{
    dbg_clamp_count(dbg_json_i32(line, "count", 64), 512);
    int32_t offset = dbg_json_i32(line, "offset", 0);
    // The offset is only echoed, with a negative one reported as 0.
    if (offset < 0) offset = 0;
    char entries[256];
    const uint32_t total = gte_entries(entries, sizeof entries);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"offset\":%d,\"entries\":[%s]}", id,
                     ull(total), 0, offset, entries);
}

void cmd_gte_frame_stats(int id, const char* line)
{
    dbg_clamp_count(dbg_json_i32(line, "frames", 120), 512);
    char frames[256];
    // Here the returned total is dropped, since this reply has no field for it.
    gte_entries(frames, sizeof frames);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", id, 0, frames);
}

void cmd_gte_latch_dump(int id, const char* line)
{
    dbg_clamp_count(dbg_json_i32(line, "count", 64), 256);
    char entries[256];
    const uint32_t total = gte_entries(entries, sizeof entries);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"latch_total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id, ull(total), 0,
                     entries);
}

// Gathers counters from three sources: the hits from the generated tables, the dispatch misses
// from the trace and the segment misses from the probe. Each is read separately, so they are no
// single snapshot if something is counting meanwhile.
void cmd_dispatch_stats(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,"
                     "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}",
                     id, ull(gen_static_hits), ull(trace_dispatch_miss_total()), int(trace_dispatch_miss_unique()),
                     ull(probe_segment_miss_total()), probe_segment_miss_unique());
}

// Answers in one of two shapes. Without a positive tail it gives a summary of up to 200 addresses
// with their counts; with one it lists the latest misses singly, oldest first.
void cmd_segment_misses(int id, const char* line)
{
    const int32_t tail = dbg_json_i32(line, "tail", 0);
    // Read once and used for both the header and the range below, so that the two agree even if
    // more misses are counted meanwhile.
    const uint64_t total = probe_segment_miss_total();
    DbgText t;
    if (!dbg_text_open(&t, 524288)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id, ull(total),
                    probe_segment_miss_unique());
    if (tail <= 0) {
        // Static to keep these arrays off the stack. Each call overwrites them, so the function
        // must not run twice at the same time.
        static uint32_t pc[200], home[200];
        static uint64_t counts[200];
        static uint8_t kinds[200];
        // The last argument is the capacity of the four arrays and has to change together with
        // their sizes.
        const int n = probe_top_segment_misses_owned(pc, home, counts, kinds, 200);
        dbg_text_printf(&t, "\"summary\":[");
        for (int i = 0; i < n && t.len <= 524175; ++i)
            dbg_text_printf(&t, "%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i ? "," : "",
                            pc[i], home[i], ull(counts[i]), probe_owner_name(kinds[i]));
    } else {
        // Taking the smaller of total and tail keeps total - n from wrapping below zero. With a
        // total of 10000 a tail of 50 lists 9950 to 9999, and a tail of 9000 is cut to 4096 and
        // starts at 5904. With a total of 30 a tail of 50 lists 0 to 29.
        uint64_t n = total < uint64_t(tail) ? total : uint64_t(tail);
        if (n > 4096) n = 4096;
        dbg_text_printf(&t, "\"tail\":%d,\"entries\":[", int(n));
        int emitted = 0;
        for (uint64_t seq = total - n; seq < total && t.len <= 524127; ++seq) {
            SegmentMissRecord r;
            // Entries the probe cannot supply are skipped, so fewer than the reported tail may
            // follow. That is why the comma hangs on emitted and not on the sequence number.
            if (!probe_segment_miss_entry(seq, &r)) continue;
            // The record's general fields carry the miss details: v0 is printed as ra, v1 as sp
            // and v2 as the frame.
            dbg_text_printf(&t,
                            "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                            "\"frame\":%u,\"kind\":\"%s\"}",
                            emitted++ ? "," : "", ull(r.sequence), r.address, r.resolved, r.v0, r.v1, r.v2,
                            probe_owner_name(r.owner));
        }
    }
    dbg_text_close(&t, "]}\n");
}

void cmd_dispatch_check(int id, const char* line)
{
    uint64_t addr = 0;
    dbg_json_u64_field(line, "addr", &addr);
    // No list is searched: found depends on the low 32 bits of the address alone, and total is a
    // constant 0.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":%llu}\n", id, uint32_t(addr),
                     dbg_bool(uint32_t(addr) == 0), 0ull);
}

void cmd_dispatch_tail(int id, const char*)
{
    // One reply is put together from two calls: this one leaves the array open and the next one
    // closes it, so nothing may be sent between them.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"addrs\":[", id, 0ull, 0);
    dbg_reply_printf("]}\n");
}

void cmd_card_mgr_trace(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[]}", id, 0ull, 0ull);
}

// There is no trace to empty, so the command only acknowledges and clients that clear before
// tracing keep working.
void cmd_card_mgr_clear(int id, const char*) { dbg_reply_ack(id); }

// The bounds are set independently and an absent one keeps its value, so sending only lo moves
// just the lower end. Any call switches the filter on, even one without fields.
void cmd_fn_filter(int id, const char* line)
{
    if (dbg_json_has(line, "lo")) g_fn.lo = dbg_json_hex(line, "lo", 0);
    if (dbg_json_has(line, "hi")) g_fn.hi = dbg_json_hex(line, "hi", 0);
    g_fn.active = 1;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":%d}\n", id, g_fn.lo, g_fn.hi,
                     g_fn.active);
}

void cmd_fn_disable(int id, const char*)
{
    // The bounds are kept, so fn_filter without fields turns the same range on again.
    g_fn.active = 0;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

void cmd_fn_clear(int id, const char*)
{
    // A ring whose total is 0 still holds the zeros from calloc, so wiping its 2 MiB would be
    // wasted work. The totals must therefore be reset after these tests and not before.
    if (g_fn.entry && g_fn.entry_total) std::memset(g_fn.entry, 0, sizeof(uint64_t) * k_fn_ring_slots);
    if (g_fn.exit && g_fn.exit_total) std::memset(g_fn.exit, 0, sizeof(uint64_t) * k_fn_ring_slots);
    g_fn.entry_total = g_fn.exit_total = 0;
    dbg_reply_ack(id);
}

// The capacities are the constant slot count and do not show whether the rings were allocated. The
// stack, return, tail-call and direct counters are constant zeros.
void cmd_fn_stats(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,"
                     "\"unmatched_returns\":%llu,\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%llu,"
                     "\"exit_capacity\":%llu,\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,"
                     "\"direct_seen\":%llu,\"direct_no_cpu\":%llu,\"direct_filtered\":%llu}\n",
                     id, ull(g_fn.entry_total), ull(g_fn.exit_total), 0, 0ull, 0ull, 0ull, ull(k_fn_ring_slots),
                     ull(k_fn_ring_slots), g_fn.lo, g_fn.hi, g_fn.active, 0ull, 0ull, 0ull);
}

// fn_entry_dump and fn_exit_dump: the ring's dump (empty: nothing records into it).
void fn_ring_dump(int id, const char* line, const uint64_t* ring, uint64_t total)
{
    if (!ring) return dbg_reply_error(id, "not initialized");
    uint64_t seq_lo = 0, seq_hi = 0;
    uint32_t addr_lo = 0, addr_hi = 0;
    int count = 0;
    // The whole query is parsed, but only seq_lo reaches the reply; seq_hi is reported as 0
    // whatever was asked.
    dbg_parse_range_query(line, &seq_lo, &seq_hi, &addr_lo, &addr_hi, &count);
    DbgText t;
    if (!dbg_text_open(&t, 512)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t,
                    "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[],"
                    "\"emitted\":%d}",
                    id, ull(total), 0ull, ull(seq_lo), 0ull, 0);
    dbg_text_reply(&t);
}

void cmd_fn_entry_dump(int id, const char* line) { fn_ring_dump(id, line, g_fn.entry, g_fn.entry_total); }
void cmd_fn_exit_dump(int id, const char* line) { fn_ring_dump(id, line, g_fn.exit, g_fn.exit_total); }

void cmd_fn_entry_tail(int id, const char* line)
{
    // Reports a missing ring as an error, so that a client can tell it from a ring that is merely
    // empty.
    if (!g_fn.entry) return dbg_reply_error(id, "not initialized");
    dbg_clamp_count(dbg_json_i32(line, "count", 64), 256);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[],\"emitted\":%d}", id, ull(g_fn.entry_total), 0);
}

// PSX_FN_FILTER: "lo<sep>hi" with sep one of , - : ; (blanks allowed around it); active when
// hi > lo.
void read_fn_filter_env()
{
    const char* v = platform_env_get("PSX_FN_FILTER");
    // An unset or empty variable leaves the defaults that dbg_arm_gpu has just stored.
    if (!v || !v[0]) return;
    char* end = nullptr;
    // Base 0 accepts decimal, hexadecimal with 0x and octal with a leading 0, so 0x is needed for
    // hex addresses. If no digits are found, end stays at the start and the text is rejected.
    const unsigned long long lo = std::strtoull(v, &end, 0);
    if (end == v) return;
    const char* p = end;
    while (*p == ' ' || *p == '\t') p++;
    if (*p != ',' && *p != '-' && *p != ':' && *p != ';') return;
    p++;
    while (*p == ' ' || *p == '\t') p++;
    const unsigned long long hi = std::strtoull(p, &end, 0);
    // The bounds are compared as the 32-bit values that will be stored. "0x80010000 - 0x80020000"
    // is accepted, while equal bounds such as "0x1000-0x1000" are not.
    if (end == p || uint32_t(hi) <= uint32_t(lo)) return;
    // Nothing is stored until the whole text has passed, so a malformed one cannot leave half a
    // filter behind.
    g_fn.lo = uint32_t(lo);
    g_fn.hi = uint32_t(hi);
    g_fn.active = 1;
}

} // namespace

// May be called again: rings that exist are kept, one that could not be allocated is tried once
// more, and the totals and the filter start afresh. Ring contents are not wiped here.
void dbg_arm_gpu()
{
    // Item 12 of the start routine: the function rings and the function filter.
    if (!g_fn.entry) g_fn.entry = static_cast<uint64_t*>(std::calloc(k_fn_ring_slots, sizeof(uint64_t)));
    if (!g_fn.exit) g_fn.exit = static_cast<uint64_t*>(std::calloc(k_fn_ring_slots, sizeof(uint64_t)));
    g_fn.entry_total = g_fn.exit_total = 0;
    // The defaults have to be stored before the environment is read, because read_fn_filter_env
    // returns without touching the filter when it finds nothing usable.
    g_fn.lo = 0;
    g_fn.hi = 0xFFFFFFFFu;
    g_fn.active = 0;
    read_fn_filter_env();
}

// Binds each command name to its handler. quit is the one row marked k_dbg_controls, and the row
// of null pointers ends the table, so new commands go above it.
const DebugCommand dbg_cmds_gpu[] = {
    {"gpu_opcodes", cmd_gpu_opcodes, k_dbg_reads},
    {"gpu_ring_stats", cmd_gpu_ring_stats, k_dbg_reads},
    {"gpu_frame_dump", cmd_gpu_frame_dump, k_dbg_reads},
    {"a0_history", cmd_a0_history, k_dbg_reads},
    {"c0_history", cmd_c0_history, k_dbg_reads},
    {"capture_quads", cmd_capture_quads, k_dbg_reads},
    {"get_quads", cmd_get_quads, k_dbg_reads},
    {"gte_state", cmd_gte_state, k_dbg_reads},
    {"gte_ring_dump", cmd_gte_ring_dump, k_dbg_reads},
    {"gte_intpl_dump", cmd_gte_intpl_dump, k_dbg_reads},
    {"gte_frame_stats", cmd_gte_frame_stats, k_dbg_reads},
    {"gte_latch_dump", cmd_gte_latch_dump, k_dbg_reads},
    {"quit", cmd_quit, k_dbg_controls},
    {"dispatch_stats", cmd_dispatch_stats, k_dbg_reads},
    {"segment_misses", cmd_segment_misses, k_dbg_reads},
    {"dispatch_check", cmd_dispatch_check, k_dbg_reads},
    {"dispatch_tail", cmd_dispatch_tail, k_dbg_reads},
    {"card_mgr_trace", cmd_card_mgr_trace, k_dbg_reads},
    {"card_mgr_clear", cmd_card_mgr_clear, k_dbg_reads},
    {"fn_filter", cmd_fn_filter, k_dbg_reads},
    {"fn_disable", cmd_fn_disable, k_dbg_reads},
    {"fn_clear", cmd_fn_clear, k_dbg_reads},
    {"fn_stats", cmd_fn_stats, k_dbg_reads},
    {"fn_entry_dump", cmd_fn_entry_dump, k_dbg_reads},
    {"fn_entry_tail", cmd_fn_entry_tail, k_dbg_reads},
    {"fn_exit_dump", cmd_fn_exit_dump, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};
