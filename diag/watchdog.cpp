// The watchdog thread: one pass every 100 ms reads the machine, stores a sample, classifies
// hangs, asks for a freeze dump when a hang episode begins, and rewrites the heartbeat file.
// The heartbeat is published atomically (temporary file and rename) without flushing it to
// disk: it is rewritten ten times a second, and only a reader that never sees a half-written
// file matters, not its survival of a power cut.
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>

#include "diag/crash.h"
#include "diag/safe_format.h"
#include "diag/watchdog.h"
#include "diag/watchdog_internal.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/thread.h"

namespace {

// Runs a thread whose pass moves one set of readings through a fixed chain: fill a
// WatchdogReadings, reduce it to a ring sample, compare that with an older one, let the episode
// record decide on a dump, then print the readings and the ring as JSON. The state sits in one
// global that watchdog_start resets before it creates the thread; from then on the thread alone
// writes the ring and the episode record, and requests from outside reach it through atomics.
// Readings come through a replaceable function table, so an empty table yields zeros rather than a
// failure. watchdog_stop joins the thread before a new start may reset anything.
constexpr uint32_t k_ring_size = 64;
// Must stay below k_ring_size: at 64 the index of the older sample would come round to the newest
// one, and the comparison would see no progress.
constexpr uint32_t k_compare_back = 19;  // samples between the two compared (about 1.9 s)
constexpr uint64_t k_period_ns = 100000000ull;
constexpr size_t k_heartbeat_size = 64 * 1024;
constexpr char k_heartbeat_name[] = "psx_freeze_heartbeat.json";

// One static object, so the 64 KB text and the ring need neither an allocation nor room on a
// thread's stack. The plain fields have no lock; they rely on being set while no watchdog thread
// runs.
struct WatchdogState {
    char label[32] = "psx-runtime";
    char dir[4096] = "";
    std::atomic<int> started{0};
    std::atomic<int> stop{0};
    // Non-null from a successful start until watchdog_stop has joined it.
    PlatformThread* thread = nullptr;
    std::atomic<uint64_t> main_thread{0};
    std::atomic<uint32_t> suspended{0};
    // Stored by a pass just before it writes a dump, because the dump takes its class from here
    // and not from an argument.
    std::atomic<uint32_t> wedge_kind{0};
    // The sample ring: written by the watchdog thread only; the fatal dump may read it from
    // another thread (a sample being replaced may show mixed values there).
    HeartbeatSample ring[k_ring_size] = {};
    // The slot the next sample goes to; the newest sample is the one before it, modulo
    // k_ring_size.
    uint32_t write_index = 0;
    // Samples that count as retained, at most k_ring_size. Setting it to 0 forgets the history
    // without clearing the slots.
    uint32_t count = 0;
    FreezeEventState events = {};
    // The heartbeat text (watchdog thread only).
    char heartbeat[k_heartbeat_size] = {};
    char cpu_text[6144] = {};
};
WatchdogState g_wd;

// Escapes the fatal reason for the heartbeat: backslash and double quote get a backslash,
// characters below 0x20 become blanks, at most `limit` output characters.
void escape_fatal(const char* in, char* out, size_t limit)
{
    // The output needs limit + 1 bytes, the last for the terminator. An escape pair is written
    // whole or not at all: with limit 4, ab"c becomes ab\" (four characters) and the c is dropped.
    size_t o = 0;
    for (const char* p = in; *p; ++p) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, compare above 0x20 and pass
        // through instead of turning into blanks.
        unsigned char c = (unsigned char)*p;
        size_t need = (c == '\\' || c == '"') ? 2 : 1;
        if (o + need > limit) break;
        if (need == 2) out[o++] = '\\';
        out[o++] = c < 0x20 ? ' ' : (char)c;
    }
    out[o] = 0;
}

// Formats at *pos; false (and *pos unchanged) when the text does not fit.
bool append(char* buf, size_t size, size_t* pos, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
bool append(char* buf, size_t size, size_t* pos, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = safe_vformat(buf + *pos, size - *pos, fmt, ap);
    va_end(ap);
    // Equality is a failure too, since the terminator needs a byte: with 10 bytes left, 9
    // characters fit and 10 do not. Success therefore leaves *pos below size, which the next
    // call's subtraction depends on.
    if (n < 0 || (size_t)n >= size - *pos) {
        // Cuts off the partial text, so the buffer ends with the last piece that fitted.
        buf[*pos] = 0;
        return false;
    }
    *pos += (size_t)n;
    return true;
}

// Prints the members from "backend" to "fatal" and leaves the object open, without a trailing
// comma, for the caller to continue. Returns the length, or 0 when a piece did not fit; a complete
// header is never empty, so 0 is unambiguous.
size_t heartbeat_header(char* buf, size_t size, const WatchdogReadings& r, const FreezeEventState& ev)
{
    char fatal[384];
    // Loaded once, so that the escaping here and the choice between a quoted text and a bare null
    // at the end agree even if a reason is recorded meanwhile.
    const char* reason = crash_fatal_reason.load();
    if (reason) escape_fatal(reason, fatal, 383);
    size_t pos = 0;
    bool ok = append(
        buf, size, &pos,
        "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n  \"psx_cycle_count\":%llu,\n"
        "  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n  \"total_checks\":%llu,\n"
        "  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n  \"post_exception_cooldown\":%d,\n"
        "  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n  \"sio_irq_pending\":%d,\n"
        "  \"sio_irq_countdown\":%d,\n  \"sio_stat\":\"0x%04X\",\n  \"sio_ctrl\":\"0x%04X\",\n  \"sio_card_active\":%d,\n"
        "  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%d,\n  \"tx_writes\":%d,\n",
        g_wd.label, (long long)r.wall, (unsigned long long)r.frame, (unsigned long long)r.cycle, r.cur_fn, r.store_pc,
        (unsigned long long)r.total_checks, r.dispatch_count, r.in_exception, r.cooldown,
        (unsigned long long)r.exc_entries, (unsigned long long)r.exc_reentry_blocks, r.sio_irq_pending,
        r.sio_irq_countdown, (unsigned)r.sio_stat, (unsigned)r.sio_ctrl, r.sio_card_active, r.i_stat, r.i_mask,
        r.mc_max, r.tx_writes);
    // The ok && chain stops at the first piece that does not fit; otherwise a shorter later piece
    // could still be added and leave a gap in the JSON. The clock source is taken from bits 8 and
    // 9 of t1_mode and the target flag from bit 4: 0x0110 prints 1 for both.
    ok = ok && append(buf, size, &pos,
                      "  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n  \"dirty_pump_max_gap_insns\":%llu,\n"
                      "  \"dirty_pump_count\":%llu,\n  \"t1_count\":%u,\n  \"t1_target\":%u,\n  \"t1_mode\":\"0x%04X\",\n"
                      "  \"t1_clock_src\":%u,\n  \"t1_irq_on_target\":%u,\n  \"t1_irq_fired\":%llu,\n",
                      (unsigned long long)r.dirty_blocks, (unsigned long long)r.dirty_insns,
                      (unsigned long long)r.pump_max_gap, (unsigned long long)r.pump_count, (unsigned)r.t1_count,
                      (unsigned)r.t1_target, r.t1_mode, (r.t1_mode >> 8) & 3u, (r.t1_mode >> 4) & 1u,
                      (unsigned long long)r.t1_irq_fired);
    ok = ok && append(buf, size, &pos,
                      "  \"bail_top_site_ra\":\"0x%08X\",\n  \"bail_top_wild_pc\":\"0x%08X\",\n"
                      "  \"bail_top_site_sp\":\"0x%08X\",\n  \"bail_top_guest_sp\":\"0x%08X\",\n  \"bail_top_count\":%llu,\n"
                      "  \"bail_unique_keys\":%u,\n  \"bail_first_site_ra\":\"0x%08X\",\n  \"bail_first_wild_pc\":\"0x%08X\",\n"
                      "  \"bail_first_frame\":%u,\n  \"bail_first_in_exc\":%u,\n  \"ra_tw_latched\":%u,\n  \"ra_tw_site\":%u,\n"
                      "  \"ra_tw_pc\":\"0x%08X\",\n  \"ra_tw_prev_ra\":\"0x%08X\",\n  \"ra_tw_frame\":%u,\n"
                      "  \"ra_tw_in_exc\":%u,\n  \"ra_tw_sp\":\"0x%08X\",\n",
                      r.bail_top_site_ra, r.bail_top_wild_pc, r.bail_top_site_sp, r.bail_top_guest_sp,
                      (unsigned long long)r.bail_top_count, r.bail_unique_keys, r.bail_first_site_ra,
                      r.bail_first_wild_pc, r.bail_first_frame, r.bail_first_in_exc, r.ra_tw_latched, r.ra_tw_site,
                      r.ra_tw_pc, r.ra_tw_prev_ra, r.ra_tw_frame, r.ra_tw_in_exc, r.ra_tw_sp);
    ok = ok && append(buf, size, &pos,
                      "  \"vblank_raise_count\":%llu,\n  \"vblank_deliver_count\":%llu,\n  \"vblank_ack_count\":%llu,\n"
                      "  \"irq_deliver_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%u,\n"
                      "  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n"
                      "  \"bail_anomaly\":%llu,\n  \"automatic_freeze_dumps\":%u,\n  \"failed_freeze_dumps\":%u,\n"
                      "  \"suppressed_freeze_events\":%u,\n  \"automatic_freeze_dump_limit\":%u,\n  \"fatal\":%s%s%s",
                      (unsigned long long)r.vblank_raise, (unsigned long long)r.vblank_deliver,
                      (unsigned long long)r.vblank_ack, (unsigned long long)r.irq_deliver,
                      (unsigned long long)r.tcp_ms, r.tcp_dropped, (unsigned long long)r.bail_first,
                      (unsigned long long)r.bail_resolved, (unsigned long long)r.bail_flattened,
                      (unsigned long long)r.bail_anomaly, ev.automatic_dumps, ev.failed_dumps, ev.suppressed_events,
                      k_freeze_dump_limit, reason ? "\"" : "", reason ? fatal : "null", reason ? "\"" : "");
    return ok ? pos : 0;
}

// Builds the whole text in memory before it touches the file system, so each early return leaves
// the previous heartbeat in place.
void write_heartbeat(const WatchdogReadings& r)
{
    char* buf = g_wd.heartbeat;
    size_t size = sizeof g_wd.heartbeat;
    // The header ends right after the "fatal" value; the sample ring and the CPU follow.
    size_t pos = heartbeat_header(buf, size, r, g_wd.events);
    if (pos == 0) return;
    if (!append(buf, size, &pos, ",\n  \"ring\":[\n")) return;
    uint32_t count = g_wd.count;
    for (uint32_t i = 0; i < count; ++i) {
        // Walks from the oldest retained sample to the newest. With write_index 10 and count 3 the
        // slots are 7, 8 and 9; with write_index 1 and count 3 they are 62, 63 and 0. After a
        // suspended pass count is 0 and the array is empty.
        const HeartbeatSample& s = g_wd.ring[(g_wd.write_index + k_ring_size - count + i) % k_ring_size];
        int n = watchdog_sample_line(buf + pos, size - pos, s, i + 1 == count);
        if (n < 0) break;
        pos += (size_t)n;
    }
    if (!append(buf, size, &pos, "  ],\n")) return;
    int n = watchdog_cpu_json(g_wd.cpu_text, (int)sizeof g_wd.cpu_text);
    // Passed through "%s" so that a percent sign in the text is not taken as a conversion.
    if (n > 0 && !append(buf, size, &pos, "%s", g_wd.cpu_text)) return;
    if (!append(buf, size, &pos, "\n}\n")) return;

    char path[4096];
    if (!watchdog_output_path(path, sizeof path, k_heartbeat_name)) return;
    PlatformPublish pub;
    pub.sync = false;
    if (platform_publish_begin(&pub, path, nullptr) != 0) return;
    platform_publish_write(&pub, buf, pos);
    platform_publish_commit(&pub, nullptr);  // a failed pass keeps the previous file
}

void watchdog_pass()
{
    WatchdogReadings r;
    watchdog_read_machine(&r);
    uint32_t idx = g_wd.write_index;
    // Stored before anything is decided, so a dump written later in this pass can already copy the
    // sample that caused it.
    g_wd.ring[idx] = watchdog_sample_from(r);
    g_wd.write_index = (idx + 1) % k_ring_size;
    // The number of samples before this one. Using the old value means the first comparison comes
    // with the 20th sample (before = 19), when the slot 19 back has been filled since the last
    // restart.
    uint32_t before = g_wd.count;
    if (g_wd.count < k_ring_size) ++g_wd.count;

    if (g_wd.suspended.load(std::memory_order_relaxed)) {
        // Drops the history on every suspended pass, so that samples from before or during the
        // wait are never compared with later ones. The episode record is left as it is: a hang
        // episode that was open stays open.
        g_wd.count = 0;
        g_wd.wedge_kind.store(k_wedge_none);
    } else {
        uint32_t cls = k_wedge_none;
        if (before >= k_compare_back)
            cls = watchdog_classify(g_wd.ring[idx], g_wd.ring[(idx + k_ring_size - k_compare_back) % k_ring_size],
                                    watchdog_sources.mdec_recently_active);
        int fatal = crash_fatal_reason.load() != nullptr;
        if (watchdog_freeze_event(&g_wd.events, cls, fatal)) {
            // The order matters: the class is set first because write_freeze_dump reads it, and
            // the outcome is reported afterwards so that the episode record can close its pending
            // request or allow another attempt.
            g_wd.wedge_kind.store(cls);
            watchdog_freeze_dump_done(&g_wd.events, write_freeze_dump(&r));
        }
    }
    // Comes last, so the dump counters in the heartbeat include a dump made in this pass. It also
    // runs while suspended, which keeps the file fresh.
    write_heartbeat(r);
}

void watchdog_thread_main(void*)
{
    uint64_t next = platform_time_ns();
    while (!g_wd.stop.load()) {
        watchdog_pass();
        // Steps from the planned time and not from the end of the pass, so the time a pass takes
        // does not add up: one of 30 ms is followed by a wait of about 70 ms.
        next += k_period_ns;
        uint64_t now = platform_time_ns();
        if (next < now) next = now;  // a slow pass (a dump) does not cause a burst afterwards
        // Sleep in short steps so that a stop request is seen quickly.
        while (!g_wd.stop.load() && platform_time_ns() < next) {
            uint64_t left = next - platform_time_ns();
            // A nap lasts 10 ms at most. The cap also covers the case where the clock passes next
            // between the two reads and left wraps to a huge value.
            platform_sleep_ns(left < 10000000ull ? left : 10000000ull);
        }
    }
}

} // namespace

WatchdogSources watchdog_sources = {};

namespace {

WatchdogSources g_installed_sources = {};

} // namespace

void watchdog_sources_install(const WatchdogSources* machine)
{
    // A null machine empties both tables. Readings are then zeros, and since frame 0 counts as
    // still starting up, no hang is classified.
    g_installed_sources = machine ? *machine : WatchdogSources{};
    watchdog_sources = g_installed_sources;
}

void watchdog_sources_reset() { watchdog_sources = g_installed_sources; }

void watchdog_publish_counters()
{
    // The slot is copied to a local, so the pointer tested is the pointer called.
    if (void (*publish)() = watchdog_sources.publish) publish();
}

void watchdog_read_machine(WatchdogReadings* out)
{
    if (void (*read)(WatchdogReadings*) = watchdog_sources.read) read(out);
    else std::memset(out, 0, sizeof *out);
}

int watchdog_start(const char* label)
{
    // Without this check a second call would reset the ring and the episode record under the
    // running thread.
    if (g_wd.started.load()) return 1;
    if (label && label[0]) safe_format(g_wd.label, sizeof g_wd.label, "%s", label);
    // Takes the caller's own handle, so the call has to come from the emulation thread. The
    // suspended flag is not reset here: a suspension set before the start holds from the first
    // pass.
    g_wd.main_thread.store(platform_thread_self_handle());
    g_wd.stop.store(0);
    g_wd.write_index = 0;
    g_wd.count = 0;
    g_wd.events = FreezeEventState{};
    g_wd.wedge_kind.store(k_wedge_none);
    g_wd.thread = platform_thread_start(watchdog_thread_main, nullptr);
    // started is still 0 here, so a later call may try again.
    if (!g_wd.thread) return 0;
    g_wd.started.store(1);
    return 1;
}

void watchdog_stop()
{
    if (!g_wd.started.load()) return;
    g_wd.stop.store(1);
    // Waits for the pass in progress, including a dump it may be writing. started is cleared only
    // after the join, so watchdog_start cannot reset the state while the old thread still uses it.
    platform_thread_join(g_wd.thread);
    g_wd.thread = nullptr;
    g_wd.started.store(0);
}

int watchdog_running() { return g_wd.started.load(); }

// Relaxed order is enough, as the flag guards no other data; the watchdog acts on it at its next
// pass.
void watchdog_set_suspended(int on) { g_wd.suspended.store(on ? 1u : 0u, std::memory_order_relaxed); }

int watchdog_suspended() { return (int)g_wd.suspended.load(std::memory_order_relaxed); }

void watchdog_set_output_dir(const char* dir) { safe_format(g_wd.dir, sizeof g_wd.dir, "%s", dir ? dir : ""); }

uint32_t watchdog_wedge_kind() { return g_wd.wedge_kind.load(); }

void watchdog_set_wedge_kind(uint32_t kind) { g_wd.wedge_kind.store(kind); }

void watchdog_freeze_state(FreezeEventState* out) { *out = g_wd.events; }

const char* watchdog_label() { return g_wd.label; }

uint64_t watchdog_main_thread() { return g_wd.main_thread.load(); }

bool watchdog_output_path(char* out, size_t size, const char* name)
{
    int n = g_wd.dir[0] ? safe_format(out, size, "%s/%s", g_wd.dir, name) : safe_format(out, size, "%s", name);
    return n > 0 && (size_t)n < size;
}

// out needs room for 64 samples. Both indices are read once, so the copy keeps one start and one
// length even if a pass moves them on meanwhile.
int watchdog_ring_copy(HeartbeatSample* out)
{
    uint32_t count = g_wd.count, w = g_wd.write_index;
    if (count > k_ring_size) count = k_ring_size;
    for (uint32_t i = 0; i < count; ++i) out[i] = g_wd.ring[(w + k_ring_size - count + i) % k_ring_size];
    return (int)count;
}

int watchdog_sample_line(char* buf, size_t size, const HeartbeatSample& s, bool last)
{
    int n = safe_format(buf, size,
                        "    {\"wall\":%lld,\"frame\":%llu,\"cyc\":%llu,\"exc_re\":%llu,\"dirty_insns\":%llu,"
                        "\"cur_fn\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"sio_stat\":\"0x%04X\","
                        "\"sio_ctrl\":\"0x%04X\",\"in_exc\":%u,\"mc_max\":%u,\"t1_count\":%u,\"t1_irq_fired\":%llu,"
                        "\"tcp_ms\":%llu}%s\n",
                        (long long)s.wall, (unsigned long long)s.frame, (unsigned long long)s.cyc,
                        (unsigned long long)s.exc_re, (unsigned long long)s.dirty_insns, s.cur_fn, s.store_pc, s.i_stat,
                        (unsigned)s.sio_stat, (unsigned)s.sio_ctrl, (unsigned)s.in_exc, (unsigned)s.mc_max,
                        (unsigned)s.t1_count, (unsigned long long)s.t1_irq_fired, (unsigned long long)s.tcp_ms,
                        last ? "" : ",");
    if (n < 0 || (size_t)n >= size) {
        // An empty text instead of half a line, so a caller that ignores the result does not print
        // broken JSON.
        if (size) buf[0] = 0;
        return -1;
    }
    return n;
}
