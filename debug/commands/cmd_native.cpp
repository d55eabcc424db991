// Debug commands of native overlay execution (on and off, a block list, a candidate-search
// probe, the capture evidence), CD-ROM data delivery (instant sectors per frame, interrupt
// overwrites, read bursts, timing statistics), the turbo-loading aids and load transitions,
// and the background compiler of overlay code.
#include "debug/commands/cmd_common.h"
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include <cstring>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_trace.h"
#include "cdrom/load_accel.h"
#include "core/probe.h"
#include "debug/host_links.h"
#include "overlay/capture.h"
#include "overlay/overlay.h"

namespace {

using ull = unsigned long long;

// Sizes the address array of cmd_overlay_native_block and bounds its reply: 64 entries of at most
// 13 characters (quotes, address, comma) take 832, which fits the 1200-byte text together with the
// header. If this grows, that text size has to grow too.
constexpr int k_block_max = 64;

// The reply states the value just requested and is not read back from the overlay runtime; the off
// command works the same way with 0.
void cmd_overlay_native_on(int id, const char*)
{
    overlay_native_set_enabled(1);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"native_exec\":1}\n", id);
}

void cmd_overlay_native_off(int id, const char*)
{
    overlay_native_set_enabled(0);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"native_exec\":0}\n", id);
}

// Edits the block list when asked and then reports it, so a request with neither clear nor addr is
// a plain query.
void cmd_overlay_native_block(int id, const char* line)
{
    int64_t clear = 0;
    // Clearing comes before adding. A request with both fields therefore ends with the new address
    // in the list; in the other order the clear would wipe it again.
    if (dbg_json_number(line, "clear", &clear) && clear != 0) overlay_native_block_clear();
    if (dbg_json_has(line, "addr")) overlay_native_block_add(dbg_json_hex(line, "addr", 0));
    uint32_t blocked[k_block_max];
    int count = overlay_native_block_list(blocked, k_block_max);
    // The array has k_block_max slots, so a larger count from the runtime is cut here before the
    // loop below uses it as an index bound.
    if (count > k_block_max) count = k_block_max;
    DbgText t;
    if (!dbg_text_open(&t, 1200)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, count,
                    ull(overlay_native_block_hits()));
    for (int i = 0; i < count; ++i) dbg_text_printf(&t, "%s\"0x%08X\"", i ? "," : "", blocked[i]);
    dbg_text_printf(&t, "]}\n");
    dbg_text_reply(&t);
}

// Arms the probe when the request names an address, then reports its state in the same reply.
// Calls without addr poll the hits and leave the armed address as it is.
void cmd_overlay_cps_probe(int id, const char* line)
{
    if (dbg_json_has(line, "addr")) overlay_cps_probe_arm(dbg_json_hex(line, "addr", 0));
    uint32_t pc = 0, covering = 0;
    uint64_t hits = 0;
    int32_t entry = 0, index = 0, nranges = 0, valid = 0, outcome = 0;
    overlay_cps_probe_read(&pc, &hits, &entry, &index, &nranges, &valid, &outcome, &covering);
    // The reply's order differs from that of the read above: covering is printed as cands_in_range
    // before valid, which is printed as crc_matched. The arguments must follow the format string.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\",\"ci\":%d,"
                     "\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}\n",
                     id, pc, ull(hits), uint32_t(entry), index, nranges, int32_t(covering), valid, outcome);
}

// Writes a snapshot of the whole RAM's capture evidence now (when capture is armed), then
// answers with the seed count.
void cmd_overlay_capture_dump(int id, const char*)
{
    overlay_capture_flush_shutdown();
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}\n", id, int(overlay_capture_seed_count()));
}

void cmd_cdrom_instant_rate(int id, const char* line)
{
    // A missing n becomes 0, which fails the test below, so the command then just reports the
    // current limit. The reply reads the value back from the CD-ROM code instead of echoing n.
    const int32_t n = dbg_json_i32(line, "n", 0);
    if (n > 0) cdrom_set_instant_max_per_frame(n);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id, cdrom_instant_max_per_frame());
}

void cmd_cd_overwrite(int id, const char*)
{
    CdromCounters c;
    std::memset(&c, 0, sizeof c);
    cdrom_get_counters(&c);
    // The controller counts overwrites but keeps no record of the first and the last.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u},"
                     "\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}\n",
                     id, uint32_t(c.overwrites), 0u, 0u, 0u, 0u, 0u, 0u);
}

void cmd_cdrom_bursts(int id, const char* line)
{
    int32_t count = dbg_json_i32(line, "count", 32);
    // Zero and negative requests become 1. Together with the next line this keeps count between 1
    // and the capacity, which is also the size of the array the bursts are copied into.
    if (count < 2) count = 1;
    if (count > k_cdrom_burst_capacity) count = k_cdrom_burst_capacity;
    CdromBurst bursts[k_cdrom_burst_capacity];
    const int32_t n = cdrom_copy_bursts(bursts, count);
    // The reply goes out in pieces: this header, one piece per burst, and the closing brackets
    // with the newline. An early return between them would leave the JSON unfinished.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                     cdrom_burst_count(), cdrom_instant_max_per_frame());
    for (int32_t i = 0; i < n; ++i) {
        const CdromBurst& b = bursts[i];
        // Both end frames belong to the burst, hence the + 1: first frame 100 and last frame 104
        // give 5 frames.
        dbg_reply_printf("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,"
                         "\"divisor\":%u}",
                         i ? "," : "", b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
                         ull(b.last_ms - b.start_ms), b.sectors, uint32_t(b.rate), uint32_t(b.divisor));
    }
    dbg_reply_printf("]}\n");
}

void cmd_cdrom_timing(int id, const char* line)
{
    // The reset runs before the statistics are read, so the reply describes the state after it.
    // Values other than 1 do not reset.
    if (dbg_json_i32(line, "reset", 0) == 1) cdrom_timing_reset();
    char fields[2048];
    // The statistics arrive as bare members without braces, because they are spliced into the
    // reply after "ok":true. With no text the reply uses "samples":0 instead, since a comma
    // followed by nothing would be invalid JSON.
    if (cdrom_timing_stats_json(fields, sizeof fields) <= 0) fields[0] = '\0';
    dbg_reply_printf("{\"id\":%d,\"ok\":true,%s}\n", id, fields[0] ? fields : "\"samples\":0");
}

// The frame pump's load acceleration (debug/host_links.h): its settings, the frames that ran
// accelerated and whether this frame does.
struct LoadAccelView {
    LoadAccelSettings settings;
    // This and accelerating stay 0 when the host has registered no getter.
    uint64_t frames = 0;
    int accelerating = 0;
};

// Reads through an optional host link. Without the link the caller gets the default-constructed
// view, so callers need no null check of their own.
LoadAccelView load_accel_view()
{
    LoadAccelView v;
    if (debug_host_links.load_accel_get) debug_host_links.load_accel_get(&v.settings, &v.frames, &v.accelerating);
    return v;
}

// Does nothing when the host offers no setter. Callers find out what took effect by calling
// load_accel_view again.
void load_accel_set(const LoadAccelSettings& settings)
{
    if (debug_host_links.load_accel_set) debug_host_links.load_accel_set(settings);
}

void cmd_turbo_loads(int id, const char* line)
{
    // The default -1 is neither 0 nor 1, so a request without n reports and changes nothing.
    const int32_t n = dbg_json_i32(line, "n", -1);
    if (n == 0 || n == 1) {
        // The setter takes the whole settings struct. Starting from the current one changes this
        // single switch and keeps the others, such as mute_audio, as they were.
        LoadAccelSettings s = load_accel_view().settings;
        s.enabled = n == 1;
        load_accel_set(s);
    }
    const LoadAccelView v = load_accel_view();
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,\"turbo_frames\":%llu}\n",
                     id, v.settings.enabled ? 1 : 0, cdrom_load_active() ? 1 : 0, probe_boot_reached() ? 1 : 0,
                     ull(v.frames));
}

void cmd_turbo_audio_sink(int id, const char* line)
{
    const int32_t n = dbg_json_i32(line, "n", -1);
    if (n == 0 || n == 1) {
        // Same read, change and write back as in cmd_turbo_loads, here leaving enabled untouched.
        LoadAccelSettings s = load_accel_view().settings;
        s.mute_audio = n == 1;
        load_accel_set(s);
    }
    const LoadAccelView v = load_accel_view();
    const bool on = v.settings.mute_audio;
    // The sink drops the sound of accelerated frames; it counts no frames of its own.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", id, on ? 1 : 0,
                     on && v.accelerating ? 1 : 0, 0ull);
}

// Lists the newest transitions, oldest first. The count is held between 1 and the ring's size.
void cmd_load_transitions(int id, const char* line)
{
    int32_t count = dbg_json_i32(line, "count", 128);
    if (count < 2) count = 1;
    if (count > int32_t(k_load_ring_size)) count = int32_t(k_load_ring_size);
    const uint64_t total = load_transition_count();
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, ull(total));
    int listed = 0;
    // The comparison guards an unsigned subtraction that would wrap when fewer transitions exist
    // than were asked for. With a total of 500 and a count of 128 the loop covers 372 to 499; with
    // a total of 50 it starts at 0.
    for (uint64_t seq = total > uint64_t(count) ? total - uint64_t(count) : 0; seq < total; ++seq) {
        LoadTransition r;
        // A record that cannot be fetched is skipped. The comma depends on listed, not on seq, so
        // a skipped first record leaves no stray comma.
        if (!load_transition_get(seq, &r)) continue;
        dbg_reply_printf("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_run\":%u}",
                         listed++ ? "," : "", ull(seq), r.frame, r.ticks_ms, unsigned(r.read_active), unsigned(r.loading),
                         unsigned(r.accelerating), unsigned(r.loading_frames));
    }
    dbg_reply_printf("]}\n");
}

void cmd_autocompile_status(int id, const char*)
{
    int enabled = 0;
    uint32_t triggers = 0, backoff_mult = 0, futile_skips = 0, job_attempts = 0, provider_attempts = 0;
    uint64_t last_pressure = 0;
    int armed = 0, write_state = 0, job_pending = 0, provider_pending = 0;
    overlay_autocapture_counters(&enabled, &triggers, &last_pressure);
    overlay_autocapture_backoff(&backoff_mult, &futile_skips);
    overlay_autocapture_write_state(&armed, &write_state, &job_pending, &job_attempts, &provider_pending,
                                    &provider_attempts);
    const uint64_t since_sample = overlay_autocapture_ms_since_sample();
    // Wedged means enabled with more than 30 seconds since the last sample: 30000 ms still reads
    // 0, 30001 reads 1. While autocapture is disabled it is 0 however long the gap.
    const int wedged = enabled && since_sample > 30000 ? 1 : 0;
    char gate[128];
    dbg_json_escape(overlay_autocapture_gate_name(), gate, sizeof gate);
    char compile[4096];
    // The compile status is inserted unquoted as a JSON value, so a failure needs an empty object
    // here to keep the reply parseable.
    if (overlay_autocompile_status_json(compile, sizeof compile) <= 0) std::snprintf(compile, sizeof compile, "{}");
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,"
                     "\"backoff_mult\":%u,\"last_pressure\":%llu,\"last_insns_pressure\":%llu,"
                     "\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\",\"ms_since_sample\":%llu,\"capture_active\":%d,"
                     "\"write_state\":%d,\"write_job_pending\":%d,\"write_job_attempts\":%u,\"provider_pending\":%d,"
                     "\"provider_attempts\":%u},\"compile\":%s}\n",
                     id, enabled, triggers, futile_skips, backoff_mult, ull(last_pressure),
                     ull(overlay_autocapture_insns_pressure()), wedged, gate, ull(since_sample), armed, write_state,
                     job_pending, job_attempts, provider_pending, provider_attempts, compile);
}

void cmd_autocompile_run(int id, const char*)
{
    // The back end starts a compile through its own start operation, when it has one.
    const AutocompileBackend* ops = autocompile_backend_ops();
    // Both the operations table and its run entry may be null. The reply is then still ok with
    // started 0, so a client has to look at started to learn whether a compile began.
    const int started = ops && ops->run ? ops->run() : 0;
    char name[128];
    dbg_json_escape(ops && ops->name ? ops->name : "none", name, sizeof name);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}\n", id, started, name);
}

void cmd_overlay_rescan(int id, const char*)
{
    overlay_cache_rescan();
    dbg_reply_printf("{\"id\":%d,\"ok\":true}\n", id);
}

} // namespace

// The argument strings repeat conditions tested in the handlers: cdrom_instant_rate changes its
// limit for n > 0, the two turbo commands act on 0 or 1. Change both places together. The row with
// null pointers closes the table, so new commands go above it.
const DebugCommand dbg_cmds_native[] = {
    {"overlay_native_on", cmd_overlay_native_on, k_dbg_controls},
    {"overlay_native_off", cmd_overlay_native_off, k_dbg_controls},
    {"overlay_native_block", cmd_overlay_native_block, k_dbg_controls},
    {"overlay_cps_probe", cmd_overlay_cps_probe, k_dbg_reads},
    {"overlay_capture_dump", cmd_overlay_capture_dump, k_dbg_writes_files},
    {"cdrom_instant_rate", cmd_cdrom_instant_rate, k_dbg_controls, "n>0"},
    {"cd_overwrite", cmd_cd_overwrite, k_dbg_reads},
    {"cdrom_bursts", cmd_cdrom_bursts, k_dbg_reads},
    {"cdrom_timing", cmd_cdrom_timing, k_dbg_reads},
    {"turbo_loads", cmd_turbo_loads, k_dbg_controls, "n=0,n=1"},
    {"turbo_audio_sink", cmd_turbo_audio_sink, k_dbg_controls, "n=0,n=1"},
    {"load_transitions", cmd_load_transitions, k_dbg_reads},
    {"autocompile_status", cmd_autocompile_status, k_dbg_reads},
    {"autocompile_run", cmd_autocompile_run, k_dbg_controls},
    {"overlay_rescan", cmd_overlay_rescan, k_dbg_controls},
    {nullptr, nullptr, k_dbg_reads},
};
