// Debug commands for profiling, pacing and execution probes: the phase sampler and its hot
// addresses, the guest checkpoint ring, the pacing switches (data shards, vsync-wait skipping,
// warm CD routes, idle-loop skipping), the lockstep checks, the thread-switch and IRQ-source
// rings, frame latency and the crossing probe.
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "cdrom/cdrom.h"
#include "config/game_options.h"
#include "core/frame_count.h"
#include "core/lockstep.h"
#include "core/probe.h"
#include "core/timing.h"
#include "core/vsync_hle.h"
#include "debug/commands/cmd_common.h"
#include "debug/host_links.h"
#include "diag/diag_rings.h"
#include "debug/server/dbg_sampler.h"
#include "diag/trace.h"
#include "overlay/capture.h"
#include "diag/xprobe.h"
#include "platform/clock.h"

namespace {

using ull = unsigned long long;

// Relaxed loads make each counter read whole but give no ordering between counters, so several
// loads in a row are not one consistent snapshot. Code that combines them has to tolerate small
// mismatches.
uint32_t load(const std::atomic<uint32_t>& c) { return c.load(std::memory_order_relaxed); }
uint64_t load(const std::atomic<uint64_t>& c) { return c.load(std::memory_order_relaxed); }
// A zero whole gives 0.0 rather than a division that would print as nan or inf, neither of which
// is valid JSON.
double share(uint64_t part, uint64_t whole) { return whole ? double(part) / double(whole) : 0.0; }

// A switch field: 0 or 1 is applied, anything else (and absence) leaves it.
bool switch_value(const char* line, const char* key, int* out)
{
    // The default of -1 makes an absent key fail the same test as a bad value. In both cases `out`
    // stays unwritten, so callers may pass an uninitialised int but must read it only after a true
    // return.
    const int32_t v = dbg_json_i32(line, key, -1);
    if (v != 0 && v != 1) return false;
    *out = v;
    return true;
}

// Sums the sampler's buckets of the `window` whole seconds before the current one.
void cmd_phase_profile(int id, const char* line)
{
    // Out-of-range windows are clamped to 1..62 rather than refused: 0 becomes 1 and 100 becomes
    // 62. The reply carries the clamped value as window_s.
    int32_t window = dbg_json_i32(line, "window", 10);
    window = window < 1 ? 1 : window > 62 ? 62 : window;
    const uint64_t now_s = platform_time_ms() / 1000;
    uint64_t samples = 0, interp = 0, native = 0, statics = 0, gpu = 0, exc = 0;
    // Counting from k = 1 leaves out the current second, which is still filling. With now_s = 100
    // and a window of 10, seconds 99 down to 90 are summed.
    for (int32_t k = 1; k <= window; ++k) {
        // Both operands are unsigned, so a clock that has run for fewer than k seconds would wrap
        // the subtraction below.
        if (now_s < uint64_t(k)) break;
        const uint64_t s = now_s - uint64_t(k);
        const DbgPhaseBucket& b = dbg_phase.buckets[s % k_phase_buckets];
        // Buckets are reused in a ring, and the stamp says which second a bucket holds. One
        // stamped with a different second is skipped, so seconds without data add nothing instead
        // of adding stale counts.
        if (load(b.stamp) != s) continue;
        samples += load(b.samples);
        interp += load(b.interp);
        native += load(b.native);
        statics += load(b.statics);
        gpu += load(b.gpu);
        exc += load(b.exc);
    }
    // exc stays out of this sum and is reported beside the split. With 1000 samples, 200 interp,
    // 500 native, 100 static and 50 gpu, other is 150 and its share 0.1500.
    const uint64_t known = interp + native + statics + gpu;
    // The counters are loaded one by one while they may be changing, so the parts can add up to
    // more than samples. The test stops the unsigned subtraction from wrapping to a huge number.
    const uint64_t other = samples > known ? samples - known : 0;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
                     "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,"
                     "\"gpu_samples\":%u,\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,\"exc_samples\":%u,"
                     "\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
                     id, window, unsigned(samples), unsigned(interp), share(interp, samples), unsigned(native),
                     share(native, samples), unsigned(statics), share(statics, samples), unsigned(gpu),
                     share(gpu, samples), unsigned(other), share(other, samples), unsigned(exc), share(exc, samples),
                     ull(load(dbg_phase.samples_total)), ull(load(dbg_phase.interp_total)));
}

// The guest core's starvation ring holds no records in this configuration: the total it
// reports is listed with an empty entry list.
void cmd_starv_ring(int id, const char* line)
{
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 128), 2048);
    (void)count;
    const uint64_t total = starv_ring_size();
    const int returned = 0;
    DbgText t;
    // With no entries to return this asks for (0 + 2) * 160 = 320 bytes, which only has to hold
    // the header and the closing brackets.
    if (!dbg_text_open(&t, size_t(returned + 2) * 160)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":%d,\"entries\":[", id, ull(total), returned);
    dbg_text_close(&t, "]}");
}

void cmd_vsync_query_hle(int id, const char* line)
{
    // The three switches are independent and each is applied only if present, so a request with
    // none of them is a plain query. They are applied before the status is read, so the reply
    // describes the state after the change.
    int on;
    if (switch_value(line, "enable", &on)) vsync_hle_set_enabled(on);
    if (switch_value(line, "horizon", &on)) vsync_hle_set_horizon(on);
    if (switch_value(line, "extra", &on)) vsync_hle_set_extra_horizon(on);
    char stats[512];
    if (vsync_hle_status_json(stats, sizeof stats) <= 0) stats[0] = '\0';
    dbg_reply_printf("{\"id\":%d,\"ok\":true,%s}", id, stats);
}

void cmd_warm_cd_route(int id, const char* line)
{
    int on;
    // This comes before the status call so that the reply already reflects the new setting.
    if (switch_value(line, "enable", &on)) cdrom_set_warm_routes_enabled(on);
    char stats[512];
    if (cdrom_warm_route_status_json(stats, sizeof stats) <= 0) stats[0] = '\0';
    dbg_reply_printf("{\"id\":%d,\"ok\":true,%s}\n", id, stats);
}

// The `top` addresses with the most samples of one hot table; equal counts keep slot order.
void cmd_phase_hot(int id, const char* line)
{
    const int32_t top = dbg_clamp_count(dbg_json_i32(line, "top", 20), 64);
    // The preset "native" is the choice when the request has no set field. Only the first letter
    // is examined: "static" and "s" pick the static table, anything else the native one. The reply
    // prints a fixed name instead of the caller's text, so nothing needs escaping.
    char set[16] = "native";
    dbg_json_field(line, "set", set, sizeof set);
    const bool is_static = set[0] == 's';
    const DbgHotTable& table = is_static ? dbg_phase.statics : dbg_phase.native;
    // Shares are taken against this running total, not against the sum of the listed entries, so
    // the listed shares need not add up to 1.
    const uint64_t total = load(is_static ? dbg_phase.static_total : dbg_phase.native_total);
    // Working on a copy lets the selection below strike out entries without touching the live
    // table, and keeps the ranking stable while it runs. Address 0 marks an empty slot.
    std::vector<uint32_t> addrs(k_hot_slots);
    std::vector<uint64_t> counts(k_hot_slots);
    for (int i = 0; i < k_hot_slots; ++i) {
        addrs[size_t(i)] = load(table.addrs[i]);
        counts[size_t(i)] = addrs[size_t(i)] ? load(table.counts[i]) : 0;
    }
    char buf[4096];
    int at = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,"
                           "\"hash_drops\":%llu,\"top\":[",
                           id, is_static ? "static" : "native", ull(total), ull(load(table.drops)));
    // Each pass scans the whole copy for the largest remaining count. An entry is at most about 68
    // characters, even with a 20-digit count, so starting one only below offset 4000 keeps it and
    // the closing brackets inside the 4096-byte buffer.
    for (int32_t n = 0; n < top && at < 4000; ++n) {
        int best = -1;
        for (int i = 0; i < k_hot_slots; ++i)
            if (addrs[size_t(i)] && (best < 0 || counts[size_t(i)] > counts[size_t(best)])) best = i;
        if (best < 0) break;
        at += std::snprintf(buf + at, sizeof buf - size_t(at), "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}",
                            n ? "," : "", addrs[size_t(best)], ull(counts[size_t(best)]), share(counts[size_t(best)], total));
        // Clearing the address removes this entry from later passes, so the next one finds the
        // runner-up.
        addrs[size_t(best)] = 0;
    }
    // snprintf returns the length it wanted, which can exceed the buffer. The clamp to 4093 leaves
    // exactly the three bytes copied next: two brackets and the terminator.
    if (at > int(sizeof buf) - 3) at = int(sizeof buf) - 3;
    std::memcpy(buf + at, "]}", 3);
    dbg_reply_append(buf);
}

// The checkpoint-ring field a gcp_ring key aggregates by.
uint32_t gcp_key_value(char key, const CheckpointRecord& r)
{
    // Only the first letter of the key counts, so "ra" and "r" are the same. An unknown letter
    // falls back to fn, while the reply still echoes the key as it was sent.
    switch (key) {
    case 'r': return r.ra;
    case 'n': return r.native;
    case 'b': return r.block;
    case 'd': return r.disp;
    default: return r.fn;
    }
}

void cmd_gcp_ring(int id, const char* line)
{
    int64_t lo = dbg_json_i32(line, "frame_lo", 0);
    if (lo < 0) lo = 0;
    // Both ends of the frame range are inclusive. A missing or negative frame_hi means no upper
    // limit, and a negative frame_lo was raised to 0 above.
    const int64_t hi_in = dbg_json_i32(line, "frame_hi", -1);
    const uint64_t hi = hi_in < 0 ? UINT64_MAX : uint64_t(hi_in);
    char path[512] = "", key[16] = "";
    dbg_json_field(line, "path", path, sizeof path);
    dbg_json_field(line, "key", key, sizeof key);
    const int32_t top = dbg_clamp_count(dbg_json_i32(line, "top", 32), 256);

    const uint64_t total = gcp_total(), oldest = gcp_oldest();
    CheckpointRecord first{}, last{};
    // The total > oldest test comes first because total - 1 would wrap on an empty ring. If either
    // end cannot be read, the header reports zeros for both the oldest and the newest frame and
    // cycle.
    const bool any = total > oldest && gcp_read(oldest, &first) && gcp_read(total - 1, &last);
    // The header has no outer braces because three replies share it: the CSV result, the plain
    // status and the ranking. Each wraps it and adds its own fields.
    char header[512];
    std::snprintf(header, sizeof header,
                  "\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,"
                  "\"newest_frame\":%u,\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
                  id, gcp_period(), ull(total), gcp_capacity(), any ? first.frame : 0, any ? last.frame : 0,
                  ull(any ? first.cycle : 0), ull(any ? last.cycle : 0));
    // A path takes precedence: the matching records go to a CSV file and any key in the same
    // request is ignored.
    if (path[0]) {
        char full[1024];
        // A non-null result is the error text for a rejected path; otherwise `full` holds the name
        // to open.
        if (const char* error = dbg_output_path(path, full, sizeof full)) return dbg_reply_error(id, error);
        uint64_t rows = 0, weight = 0;
        if (!gcp_write_csv(full, uint64_t(lo), hi, &rows, &weight)) return dbg_reply_error(id, "cannot open path");
        return dbg_reply_printf("{%s,\"rows\":%llu,\"weight\":%llu}", header, ull(rows), ull(weight));
    }
    if (!key[0]) return dbg_reply_printf("{%s}", header);

    // The ranking uses an open-addressing hash table held in two parallel arrays. calloc matters
    // here, because a weight of 0 is what marks a slot as free.
    constexpr uint32_t k_slots = 16384;
    uint32_t* values = static_cast<uint32_t*>(std::calloc(k_slots, sizeof(uint32_t)));
    uint64_t* weights = static_cast<uint64_t*>(std::calloc(k_slots, sizeof(uint64_t)));
    if (!values || !weights) {
        // free accepts null, so this one path covers either allocation failing alone.
        std::free(values);
        std::free(weights);
        return dbg_reply_error(id, "oom");
    }
    uint64_t rows = 0, weight = 0, drops = 0;
    for (uint64_t seq = oldest; seq < total; ++seq) {
        CheckpointRecord r;
        // Records that cannot be read are passed over just like those outside the frame range, and
        // neither kind counts towards rows or weight.
        if (!gcp_read(seq, &r) || r.frame < uint64_t(lo) || r.frame > hi) continue;
        ++rows;
        weight += r.weight;
        const uint32_t v = gcp_key_value(key[0], r);
        // The two low bits are dropped because they are zero in word-aligned addresses. For
        // 0x80010008, v >> 2 is 0x20004002 and the slot is 2 * 14769 % 16384 = 13154. Overflow of
        // the product is harmless, since 16384 divides 2^32. Addresses a multiple of 64 KiB apart
        // start at the same slot and are separated by the probing below.
        uint32_t slot = ((v >> 2) * 14769u) % k_slots;
        bool placed = false;
        // The probe covers 32 pairs, that is 64 consecutive slots with wrap-around. No slot is
        // freed while the table fills, so reaching a free one proves the value is not stored
        // further along.
        for (int step = 0; step < 32 && !placed; ++step, slot = (slot + 2) % k_slots) {
            for (uint32_t k = 0; k < 2 && !placed; ++k) {
                const uint32_t s = (slot + k) % k_slots;
                if (weights[s] == 0 || values[s] == v) {
                    values[s] = v;
                    // A record of weight 0 is stored as 1, otherwise its slot would still look
                    // free and another value could take it over. The listed weights can therefore
                    // add up to slightly more than the overall weight.
                    weights[s] += r.weight ? r.weight : 1;
                    placed = true;
                }
            }
        }
        // Dropped records are already included in rows and weight, so drops shows how much of that
        // total is absent from the ranking.
        if (!placed) drops += r.weight;
    }
    char safe_key[40];
    // The key is the caller's own text, so it is escaped before being echoed inside a JSON string.
    dbg_json_escape(key, safe_key, sizeof safe_key);
    DbgText t;
    if (!dbg_text_open(&t, 1024 + size_t(top) * 80)) {
        std::free(values);
        std::free(weights);
        return dbg_reply_error(id, "oom");
    }
    dbg_text_printf(&t, "{%s,\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", header, safe_key,
                    ull(rows), ull(weight), ull(drops));
    for (int32_t n = 0; n < top; ++n) {
        uint32_t best = k_slots;
        // k_slots serves as "none found yet". The strict comparison leaves ties to the lower slot.
        for (uint32_t s = 0; s < k_slots; ++s)
            if (weights[s] && (best == k_slots || weights[s] > weights[best])) best = s;
        if (best == k_slots) break;
        dbg_text_printf(&t, "%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", n ? "," : "", values[best],
                        ull(weights[best]), share(weights[best], weight));
        // Zeroing the weight retires the entry from later passes. This consumes the table, so
        // nothing may rely on its weights after the loop.
        weights[best] = 0;
    }
    std::free(values);
    std::free(weights);
    dbg_text_close(&t, "]}");
}

void cmd_idle_skip(int id, const char* line)
{
    int on;
    // The switch is set before the statistics are read, and "enabled" is read back from the timing
    // code rather than copied from the request.
    if (switch_value(line, "enable", &on)) timing_idle_skip_set(on != 0);
    IdleSkipStats s{};
    timing_idle_skip_stats(&s);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\","
                     "\"last_quantum\":%u}",
                     id, timing_idle_skip_switch() ? 1 : 0, ull(s.skips), ull(s.skipped_cycles), s.last_pc,
                     s.last_distance);
}

// lockstep and lockstep_func: record_only >= 0 sets the count-only switch, a window with both
// ends >= 0 replaces the frame window, then the report.
void run_lockstep(int id, const char* line, bool func)
{
    const int32_t lo = dbg_json_i32(line, "lo", -1), hi = dbg_json_i32(line, "hi", -1);
    const int32_t record_only = dbg_json_i32(line, "record_only", -1);
    // Unlike the 0-or-1 switches elsewhere, any value from 0 up is accepted and everything
    // non-zero means on. `func` selects which of the two checkers is addressed, and the other
    // keeps its settings.
    if (record_only >= 0) (func ? lockstep_func_set_count_only : lockstep_set_count_only)(record_only != 0);
    // A window needs both ends: lo=100 without hi changes nothing. The order of the ends is not
    // checked here.
    if (lo >= 0 && hi >= 0) (func ? lockstep_func_set_window : lockstep_set_window)(uint32_t(lo), uint32_t(hi));
    // Both commands share this static buffer and each call overwrites it. The function is
    // therefore not reentrant, and the text has to be used before the next call.
    static char report[8192];
    const int size = func ? 8192 : 4096;
    // The empty object keeps the reply valid JSON when no report is produced.
    if ((func ? lockstep_func_report : lockstep_report)(report, size) <= 0) std::strcpy(report, "{}");
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, func ? "lockstep_func" : "lockstep", report);
}
void cmd_lockstep(int id, const char* line) { run_lockstep(id, line, false); }
void cmd_lockstep_func(int id, const char* line) { run_lockstep(id, line, true); }

// ping on the emulation thread (a request with "ping" in quotes is answered by the IO
// thread instead): the frame counter and the dispatch-miss and segment-miss totals.
void cmd_ping(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%d,"
                     "\"segment_miss_total\":%llu}",
                     id, static_cast<unsigned long long>(host_frame_count),
                     static_cast<unsigned long long>(trace_dispatch_miss_total()), int(trace_dispatch_miss_unique()),
                     static_cast<unsigned long long>(probe_segment_miss_total()));
}

// The data-shard switch ("enable" 0 or 1; other values are ignored) and the statistics.
void cmd_data_shards(int id, const char* line)
{
    const int32_t enable = dbg_json_i32(line, "enable", -1);
    // The switch is applied before the statistics are fetched, so it stays changed even when the
    // reply is the error below.
    if (enable == 0 || enable == 1) datashard_set_enabled(enable);
    char stats[1024];
    if (datashard_stats_json(stats, sizeof stats) <= 0) return dbg_reply_error(id, "data-shard statistics unavailable");
    dbg_reply_printf("{\"id\":%d,\"ok\":true,%s}", id, stats);
}

void cmd_xlate(int id, const char* line)
{
    constexpr int k_size = 1 << 20;
    // The 1 MiB buffer is allocated on the first call and kept for the life of the process. The
    // initialiser runs once, so if that allocation fails, every later call also answers "oom".
    static char* text = static_cast<char*>(std::malloc(k_size));
    if (!text) return dbg_reply_error(id, "oom");
    char sub[32] = "stats";
    dbg_json_field(line, "sub", sub, sizeof sub);
    int n = xlate_command(sub, text, k_size);
    // The returned length is brought into 0..k_size - 1 so that the terminator always lands inside
    // the buffer. A length of 0 makes the reply carry null instead of text.
    n = n < 0 ? 0 : n >= k_size ? k_size - 1 : n;
    text[n] = '\0';
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"xlate\":%s}", id, n ? text : "null");
}

// The newest `count` thread-switch records, oldest first; with transitions, runs of equal
// dispatch records are merged.
void cmd_parity_dump(int id, const char* line)
{
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 131072), 131072);
    const bool transitions = dbg_json_i32(line, "transitions", 0) != 0;
    const uint64_t total = trace_thread_ring_total();
    const int held = int(total < uint64_t(count) ? total : uint64_t(count));
    // At least one record is allocated, because malloc(0) may return null and an empty ring would
    // then be reported as out of memory.
    ThreadSwitchRecord* recs = static_cast<ThreadSwitchRecord*>(std::malloc(sizeof(ThreadSwitchRecord) * size_t(held ? held : 1)));
    if (!recs) return dbg_reply_error(id, "oom");
    const int n = trace_thread_ring_copy(recs, held);
    constexpr size_t k_record = 1500, k_cap = size_t(12) << 20;
    DbgText t;
    // The buffer grows by 1500 bytes per record up to a 12 MiB cap, which is reached at about 8388
    // records. A larger request can therefore end early, and comparing "emitted" with "count"
    // helps to show it.
    if (!dbg_text_open(&t, std::min(k_cap, 512 + size_t(n) * k_record))) {
        std::free(recs);
        return dbg_reply_error(id, "oom");
    }
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
                    ull(total), trace_thread_ring_enabled(), trace_thread_ring_frozen(), unsigned(n));
    unsigned emitted = 0;
    for (int i = 0; i < n;) {
        const ThreadSwitchRecord& r = recs[i];
        int run = 1;
        // Only epc, state and the w words decide equality. Three matching dispatches in a row
        // become one entry with reps 3, which shows the seq, cycle, pc and other fields of the
        // first; differences in those fields within the run are not visible.
        if (transitions && r.kind == k_thread_dispatch) {
            while (i + run < n) {
                const ThreadSwitchRecord& q = recs[i + run];
                if (q.kind != k_thread_dispatch || q.epc != r.epc || q.state != r.state ||
                    std::memcmp(q.w, r.w, sizeof r.w) != 0)
                    break;
                ++run;
            }
        }
        if (t.cap - t.len < 2047) break;
        dbg_text_printf(&t,
                        "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
                        "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
                        "\"target\":\"0x%08X\",\"w\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"],"
                        "\"wwpc\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"],"
                        "\"wwcy\":[%llu,%llu,%llu,%llu,%llu,%llu],\"wwf\":[%u,%u,%u,%u,%u,%u],"
                        "\"wwt\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]}",
                        emitted ? "," : "", ull(r.seq), r.frame, ull(r.cycle), unsigned(run), trace_thread_kind_name(r.kind),
                        r.cur_tcb, r.pc, r.ra, r.sp, r.epc, r.state, r.target, r.w[0], r.w[1], r.w[2], r.w[3], r.w[4],
                        r.w[5], r.wwpc[0], r.wwpc[1], r.wwpc[2], r.wwpc[3], r.wwpc[4], r.wwpc[5], ull(r.wwcy[0]),
                        ull(r.wwcy[1]), ull(r.wwcy[2]), ull(r.wwcy[3]), ull(r.wwcy[4]), ull(r.wwcy[5]), r.wwf[0], r.wwf[1],
                        r.wwf[2], r.wwf[3], r.wwf[4], r.wwf[5], r.wwt[0], r.wwt[1], r.wwt[2], r.wwt[3], r.wwt[4], r.wwt[5]);
        ++emitted;
        // Advancing by the whole run skips the merged records. run is at least 1, so the loop
        // always progresses.
        i += run;
    }
    std::free(recs);
    dbg_text_close(&t, "],\"emitted\":%u}\n", emitted);
}

void cmd_parity_ctl(int id, const char* line)
{
    // Reset comes before arm, so one request can clear the ring and then start recording.
    if (dbg_json_i32(line, "reset", 0) != 0) trace_thread_ring_reset();
    int on;
    if (switch_value(line, "arm", &on)) trace_thread_ring_arm(on);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", id, trace_thread_ring_enabled(),
                     trace_thread_ring_frozen(), ull(trace_thread_ring_total()));
}

void cmd_devtrace_dump(int id, const char* line)
{
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 65536), 1048576);
    // The cycle range is half-open: cyc_lo is included and cyc_hi is not. With neither field
    // given, the preset bounds span the range.
    uint64_t cyc_lo = 0, cyc_hi = UINT64_MAX;
    dbg_json_u64_field(line, "cyc_lo", &cyc_lo);
    dbg_json_u64_field(line, "cyc_hi", &cyc_hi);
    const int32_t src = dbg_json_i32(line, "src", -1);
    const uint64_t total = trace_irq_ring_total();
    // The newest records are taken first and filtered afterwards. With count=100 only the last 100
    // records are searched, so older matches need a larger count, not just a wider cycle range.
    const int held = int(total < uint64_t(count) ? total : uint64_t(count));
    IrqSourceRecord* recs = static_cast<IrqSourceRecord*>(std::malloc(sizeof(IrqSourceRecord) * size_t(held ? held : 1)));
    if (!recs) return dbg_reply_error(id, "oom");
    const int n = trace_irq_ring_copy(recs, held);
    constexpr size_t k_record = 160, k_cap = 12582657;
    DbgText t;
    if (!dbg_text_open(&t, std::min(k_cap, 512 + size_t(n) * k_record))) {
        std::free(recs);
        return dbg_reply_error(id, "oom");
    }
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id, ull(total),
                    trace_irq_ring_enabled(), unsigned(n));
    unsigned emitted = 0;
    for (int i = 0; i < n; ++i) {
        const IrqSourceRecord& r = recs[i];
        if (r.cycle < cyc_lo || r.cycle >= cyc_hi || (src >= 0 && r.source != uint32_t(src))) continue;
        // Output stops once less than one record's allowance of 160 bytes remains. "count" is the
        // number of records copied, while "emitted" is the number that passed the filters and were
        // written.
        if (t.cap - t.len < k_record) break;
        dbg_text_printf(&t, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                        emitted ? "," : "", ull(r.seq), ull(r.cycle), r.frame, r.source, trace_irq_source_name(r.source),
                        r.value);
        ++emitted;
    }
    std::free(recs);
    dbg_text_close(&t, "],\"emitted\":%u}\n", emitted);
}

void cmd_devtrace_ctl(int id, const char* line)
{
    // As with the thread ring, a combined request resets first and arms afterwards.
    if (dbg_json_i32(line, "reset", 0) != 0) trace_irq_ring_reset();
    int on;
    if (switch_value(line, "arm", &on)) trace_irq_ring_arm(on);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", id, trace_irq_ring_enabled(),
                     ull(trace_irq_ring_total()));
}

void cmd_latency(int id, const char* line)
{
    const int32_t window = dbg_json_i32(line, "window", 240);
    const bool raw = dbg_json_i32(line, "raw", 0) != 0;
    const int32_t count = dbg_json_i32(line, "count", 120);
    static char summary[2048];
    static char frames[16384];
    if (latency_summary_json(summary, sizeof summary, window) <= 0) std::strcpy(summary, "{}");
    // The per-frame list is built only for raw requests; count has no effect otherwise.
    if (!raw) return dbg_reply_printf("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary);
    // The fallback is an array here and an object for the summary, so each field keeps its JSON
    // type when there is no data.
    if (latency_frames_json(frames, sizeof frames, count) <= 0) std::strcpy(frames, "[]");
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary, frames);
}

// The Vulkan backend is absent from this configuration: its performance report is empty.
void renderer_vk_perf_json(char* buffer, int size, int)
{
    // Three bytes are copied to include the terminator. A null or smaller buffer is left as it
    // was, which is why the caller presets its own "[]".
    if (buffer && size >= 3) std::memcpy(buffer, "[]", 3);
}

void cmd_vk_perf(int id, const char* line)
{
    const int32_t count = dbg_json_i32(line, "count", 60);
    char report[64] = "[]";
    renderer_vk_perf_json(report, sizeof report, count);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, report);
}

void cmd_game_options(int id, const char*)
{
    char text[3072];
    if (game_options_status_json(text, sizeof text) <= 0) std::strcpy(text, "{}");
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"go\":%s}", id, text);
}

void cmd_stack_profile(int id, const char*)
{
    static char text[24576];
    // The link is a function pointer that may be unset, so it is tested before the call. An unset
    // link and an empty result both give "{}".
    if (!debug_host_links.ram_usage_json || debug_host_links.ram_usage_json(text, sizeof text) <= 0) std::strcpy(text, "{}");
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, text);
}

void cmd_xprobe(int id, const char*)
{
    static char text[56000];
    if (xprobe_json(text, sizeof text) <= 0) std::strcpy(text, "{}");
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, text);
}

void cmd_xprobe_arm(int id, const char* line)
{
    const int32_t frame_trip = dbg_json_i32(line, "frame_trip", 0);
    const int32_t stk_kb = dbg_json_i32(line, "stk_kb", 0);
    const int32_t warmup = dbg_json_i32(line, "warmup", 0);
    // Absent fields are passed on as 0. The reply echoes the values from the request and does not
    // read them back from the probe.
    xprobe_arm(frame_trip, stk_kb, warmup);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip, stk_kb,
                     warmup);
}

void cmd_xprobe_watch(int id, const char* line)
{
    char targets[512];
    // The watch list is handed new targets only if the field is present, so a request without it
    // just lists the current ones.
    if (dbg_json_field(line, "targets", targets, sizeof targets)) xprobe_watch_set(targets);
    char list[768];
    size_t at = 0;
    int listed = 0;
    const int count = xprobe_watch_count();
    list[0] = '\0';
    // An entry takes at most 13 characters, so one started below offset 744 still fits in 768
    // bytes. That limits the list to 58 addresses, while "count" still gives the full number.
    for (int i = 0; i < count && at < 744; ++i) {
        uint32_t a = 0;
        if (!xprobe_watch_at(i, &a)) continue;
        // The comma depends on the number already listed, not on i, because an index that cannot
        // be read is skipped and may be the first.
        const int n = std::snprintf(list + at, sizeof list - at, "%s\"0x%08X\"", listed ? "," : "", a);
        if (n < 0 || size_t(n) >= sizeof list - at) break;
        at += size_t(n);
        ++listed;
    }
    // If the loop stopped on a truncated entry, `at` was not advanced, so this cuts off the
    // partial text.
    list[at] = '\0';
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}", id, count, list,
                     count ? ""
                           : ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of what "
                             "the game calls; pass targets=0x... to watch\"");
}

void cmd_ce_profile(int id, const char*)
{
    static char text[49152];
    if (trace_ce_profile_json(text, sizeof text) <= 0) std::strcpy(text, "{}");
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"ce\":%s}", id, text);
}

} // namespace

// The handlers are private to this file and are reached by name through this table. Each row gives
// the name, the handler, its access class and, for some, the arguments that matter to that class:
// gcp_ring, for example, writes a file only when given a path. The row with a null name marks the
// end, so new commands go above it.
const DebugCommand dbg_cmds_probes[] = {
    {"data_shards", cmd_data_shards, k_dbg_controls, "enable=0,enable=1"},
    {"phase_profile", cmd_phase_profile, k_dbg_reads},
    {"starv_ring", cmd_starv_ring, k_dbg_reads},
    {"vsync_query_hle", cmd_vsync_query_hle, k_dbg_controls, "enable=0,enable=1,horizon=0,horizon=1,extra=0,extra=1"},
    {"warm_cd_route", cmd_warm_cd_route, k_dbg_controls, "enable=0,enable=1"},
    {"phase_hot", cmd_phase_hot, k_dbg_reads},
    {"gcp_ring", cmd_gcp_ring, k_dbg_writes_files, "path"},
    {"idle_skip", cmd_idle_skip, k_dbg_controls, "enable=0,enable=1"},
    {"lockstep", cmd_lockstep, k_dbg_controls, "record_only>=0,lo>=0,hi>=0"},
    {"lockstep_func", cmd_lockstep_func, k_dbg_controls, "record_only>=0,lo>=0,hi>=0"},
    {"ping", cmd_ping, k_dbg_reads},
    {"xlate", cmd_xlate, k_dbg_controls, "sub=reload,sub=vpatch"},
    {"parity_dump", cmd_parity_dump, k_dbg_reads},
    {"parity_ctl", cmd_parity_ctl, k_dbg_reads},
    {"devtrace_dump", cmd_devtrace_dump, k_dbg_reads},
    {"devtrace_ctl", cmd_devtrace_ctl, k_dbg_reads},
    {"latency", cmd_latency, k_dbg_reads},
    {"vk_perf", cmd_vk_perf, k_dbg_reads},
    {"game_options", cmd_game_options, k_dbg_reads},
    {"stack_profile", cmd_stack_profile, k_dbg_reads},
    {"xprobe", cmd_xprobe, k_dbg_reads},
    {"xprobe_arm", cmd_xprobe_arm, k_dbg_controls},
    {"xprobe_watch", cmd_xprobe_watch, k_dbg_reads},
    {"ce_profile", cmd_ce_profile, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};
