// When capture evidence becomes a snapshot, and when a snapshot goes to the compile provider:
// the per-frame autocapture tick (whole-RAM snapshots on the periodic writer thread once
// enough new code ran in the interpreter), the offer to the provider with its futile-run
// backoff, the preserve hook that DMA calls before it overwrites RAM holding evidence, and the
// seed intake that keeps CD-ROM blocks and arms capture after the boot point.
// Everything here runs on the emulation thread except the periodic writer, which touches
// only its job and the writer state.
#include "overlay/capture.h"
#include "overlay/capture_internal.h"
#include "overlay/overlay.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "cdrom/cdrom.h"
#include "core/bus.h"
#include "core/dispatch.h"
#include "core/exec_bitmaps.h"
#include "core/frame_count.h"
#include "core/probe.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

// The tick works as a short pipeline over g_ac: a CaptureJob takes the evidence to the writer
// thread, the hash of the written snapshot waits in provider_pending, and the provider's run()
// ends its way. An occupied later stage ends the tick early, so the tick starts no new snapshot
// while a job or a hash is still waiting. The two threads meet in g_writer_state, whose release
// store and acquire load carry job->result across. At shutdown the writer is joined and a job
// without a result moves to the preserve queue. The gate values name the stage that ended the
// latest tick.
enum Gate : int {
    k_gate_none = 0,
    k_gate_write_join = 1,
    k_gate_write_retry = 2,
    k_gate_provider_pending = 3,
    k_gate_disabled = 4,
    k_gate_write_busy = 5,
    k_gate_interval = 6,
};

// The emulation thread stores idle and writing; the writer stores finished as its last step. A
// finished writer still has to be joined before the state returns to idle.
enum WriterState : int { k_writer_idle = 0, k_writer_writing = 1, k_writer_finished = 2 };

struct AutocaptureState {
    bool enabled;
    PlatformThread* writer;
    CaptureJob* job;              // being written, or waiting for a retry
    uint64_t provider_pending;    // hash of a written snapshot not yet handed over (0 none)
    uint64_t provider_frame;      // not offered again before this frame
    uint32_t provider_attempts;
    bool sampled;
    uint64_t sample_frame, sample_ms;
    uint64_t sample_dispatches, sample_insns;
    // Counts of the latest sampling interval alone, not running totals.
    uint64_t last_pressure, last_insns_pressure;
    uint64_t throttle_frame, throttle_ms;
    // Runs from 1 to 64 and scales both throttle deadlines after a futile offer.
    uint32_t backoff_mult;
    uint32_t futile_skips;
    // The hash the provider last accepted and the registered count read just before that run. If
    // both are unchanged at a later offer, that run added nothing.
    uint64_t last_handed;
    int64_t last_registered;
    uint32_t triggers;
    // Stays at none when a tick got past the interval check, even if low pressure, a disc load, a
    // running compile or the throttle then stopped it.
    int gate;
};

AutocaptureState g_ac = {};
std::atomic<int> g_writer_state{k_writer_idle};

// Zeroes are not a usable start: a multiplier of 0 would stay 0 when doubled, so the backoff would
// add no delay. The writer must be joined and the job released beforehand, because both pointers
// are overwritten here.
void reset_capture_state()
{
    g_ac = AutocaptureState{};
    g_ac.backoff_mult = 1;
    g_ac.last_registered = -1;
    g_writer_state.store(k_writer_idle);
}

struct ResetAtStart {
    ResetAtStart() { reset_capture_state(); }
} g_reset_at_start;

uint64_t min_u64(uint64_t a, uint64_t b) { return a < b ? a : b; }

// The job's result has to be written before the release store; a reader that sees finished with an
// acquire load then also sees the result.
void writer_main(void* arg)
{
    platform_thread_set_name("overlay-capture-write");
    platform_thread_lower_priority(5);
    CaptureJob* job = static_cast<CaptureJob*>(arg);
    job->result = overlay_capture_write_job(job, "autocap");
    g_writer_state.store(k_writer_finished, std::memory_order_release);
}

bool start_writer(CaptureJob* job)
{
    // The state is set before the thread exists. Stored afterwards, it could overwrite the
    // finished mark of a very quick writer, and the tick would wait for it forever.
    g_writer_state.store(k_writer_writing, std::memory_order_release);
    g_ac.writer = platform_thread_start(writer_main, job);
    if (g_ac.writer) return true;
    g_writer_state.store(k_writer_idle, std::memory_order_release);
    return false;
}

// Blocks until the writer returns. The job stays in g_ac, and the caller decides from its result
// whether it is freed or kept.
void join_writer()
{
    platform_thread_join(g_ac.writer);
    g_ac.writer = nullptr;
    g_writer_state.store(k_writer_idle, std::memory_order_release);
}

void count_write_retry(uint64_t frame)
{
    // The delay grows by 6 frames with each failure and stops at 60: the first retry waits 6
    // frames, the second 12, the tenth and later ones 60.
    ++g_ac.job->retries;
    g_ac.job->retry_frame = frame + min_u64(6ull * g_ac.job->retries, 60);
}

// Clears the evidence of pages [first, last].
void clear_pages(uint32_t first, uint32_t last)
{
    // Each page has 32 words of 32 bits, which is one bit for each of the 1024 four-byte words in
    // 4 KiB.
    const size_t bytes = 32 * sizeof(uint32_t);
    for (uint32_t p = first; p <= last && p < k_exec_pages; ++p) {
        std::memset(interp_exec_word_bits + p * 32, 0, bytes);
        std::memset(dispatch_exec_word_bits + p * 32, 0, bytes);
        for (int s = 0; s < k_exec_seg_count; ++s) std::memset(dispatch_exec_segment_bits[s] + p * 32, 0, bytes);
        // One bit per page: page 37 is bit 5 of word 1.
        interp_exec_page_bits[p >> 5] &= ~(1u << (p & 31));
    }
}

// Looks at the interpreter's bits alone, so a page that has just dispatch bits counts as empty
// here, although clear_pages would clear those too.
bool pages_hold_evidence(uint32_t first, uint32_t last)
{
    for (uint32_t p = first; p <= last && p < k_exec_pages; ++p)
        for (uint32_t w = 0; w < 32; ++w)
            if (interp_exec_word_bits[p * 32 + w]) return true;
    return false;
}

} // namespace

void overlay_autocapture_set_enabled(int on) { g_ac.enabled = on != 0; }

// On success g_ac owns the job until its result is known. On 0 nothing is pending, and the tick
// leaves the bitmaps uncleared, so the evidence is still there for a later snapshot.
int overlay_autocapture_start_write()
{
    CaptureJob* job = overlay_capture_make_job(0, bus_ram_view.size);
    if (!job) return 0;
    g_ac.job = job;
    if (start_writer(job)) return 1;
    g_ac.job = nullptr;
    overlay_capture_free_job(job);
    return 0;
}

void overlay_autocapture_tick()
{
    const uint64_t frame = host_frame_count;
    const uint64_t now = platform_time_ms();
    // 1. A periodic write has finished.
    if (g_writer_state.load(std::memory_order_acquire) == k_writer_finished) {
        g_ac.gate = k_gate_write_join;
        join_writer();
        if (!g_ac.job) return;
        if (g_ac.job->result != 0) {
            g_ac.provider_pending = g_ac.job->result;
            // The current frame makes the hash due at once, so the offer below can start a compile
            // in this same tick.
            g_ac.provider_frame = frame;
            g_ac.provider_attempts = 0;
            overlay_capture_free_job(g_ac.job);
            g_ac.job = nullptr;
            overlay_autocapture_offer(frame);
        } else {
            // The job is kept: the bitmaps were cleared when its write began, so it may hold the
            // last copy of that evidence.
            count_write_retry(frame);
        }
        return;
    }
    // 2. A failed write waits for its retry.
    if (g_ac.job) {
        g_ac.gate = k_gate_write_retry;
        // A state other than idle means that the first write or a retry is still running.
        if (g_writer_state.load(std::memory_order_acquire) != k_writer_idle || frame < g_ac.job->retry_frame) return;
        g_ac.job->result = 0;
        // A thread that could not start counts like a failed write and lengthens the next delay.
        if (!start_writer(g_ac.job)) count_write_retry(frame);
        return;
    }
    // 3. A written snapshot waits for the provider.
    if (g_ac.provider_pending) {
        g_ac.gate = k_gate_provider_pending;
        overlay_autocapture_offer(frame);
        return;
    }
    // 4.
    if (!g_ac.enabled || !capture_armed()) {
        g_ac.gate = k_gate_disabled;
        return;
    }
    if (g_writer_state.load(std::memory_order_acquire) != k_writer_idle) {
        g_ac.gate = k_gate_write_busy;
        return;
    }
    // 5. Sample at most every 120 frames or 2 seconds.
    if (frame - g_ac.sample_frame < 120 && now - g_ac.sample_ms < 2000) {
        g_ac.gate = k_gate_interval;
        return;
    }
    g_ac.gate = k_gate_none;
    const uint64_t dispatches = g_dispatch_counters.blocks.load(std::memory_order_relaxed);
    const uint64_t insns = g_dispatch_counters.interp_insns.load(std::memory_order_relaxed);
    // The sample is consumed here, before the checks below. Pressure seen during a disc load or a
    // compile is therefore not carried over; a later interval has to reach a threshold by itself.
    g_ac.last_pressure = dispatches - g_ac.sample_dispatches;
    g_ac.last_insns_pressure = insns - g_ac.sample_insns;
    g_ac.sample_dispatches = dispatches;
    g_ac.sample_insns = insns;
    g_ac.sample_frame = frame;
    g_ac.sample_ms = now;
    g_ac.sampled = true;
    // 6. Enough new interpreted code, no data load, no compile running.
    if (g_ac.last_pressure < 128 && g_ac.last_insns_pressure < 100000) return;
    if (cdrom_load_active()) return;
    const AutocompileBackend* provider = autocompile_backend_ops();
    if (provider->running()) return;
    // 7. Throttle: either deadline passing allows a snapshot.
    if (frame < g_ac.throttle_frame && now < g_ac.throttle_ms) return;
    // Both deadlines are set before the snapshot is attempted, so a failed start waits just as
    // long as a successful one.
    g_ac.throttle_frame = frame + 300;
    g_ac.throttle_ms = now + 5000;
    // 8. Snapshots are additive: the job holds the evidence gathered so far.
    if (overlay_autocapture_start_write()) exec_bitmaps_clear();
}

void overlay_autocapture_offer(uint64_t frame)
{
    if (!g_ac.provider_pending || frame < g_ac.provider_frame) return;
    const AutocompileBackend* provider = autocompile_backend_ops();
    if (provider->running()) return;
    const int64_t registered = overlay_registered_count();
    if (g_ac.provider_pending == g_ac.last_handed && registered == g_ac.last_registered) {
        // The last run on this very snapshot added nothing: back off.
        ++g_ac.futile_skips;
        // The first futile offer doubles 1 to 2 and waits 600 frames or 10 seconds, whichever
        // passes first; at the ceiling of 64 it is 19200 frames or 320 seconds.
        if (g_ac.backoff_mult <= 63) g_ac.backoff_mult *= 2;
        g_ac.throttle_frame = frame + 300ull * g_ac.backoff_mult;
        g_ac.throttle_ms = platform_time_ms() + 5000ull * g_ac.backoff_mult;
        g_ac.provider_pending = 0;
        return;
    }
    if (provider->run()) {
        g_ac.backoff_mult = 1;
        g_ac.last_handed = g_ac.provider_pending;
        // This is the count from before the run, so shards it installs later make the next
        // comparison differ.
        g_ac.last_registered = registered;
        ++g_ac.triggers;
        g_ac.provider_pending = 0;
        return;
    }
    // The provider refused to start. The hash stays pending and is offered again after 6, 12, ...
    // up to 60 frames.
    ++g_ac.provider_attempts;
    g_ac.provider_frame = frame + min_u64(6ull * g_ac.provider_attempts, 60);
}

// ---- DMA hooks ----

void overlay_capture_preserve_range(uint32_t offset, uint32_t length)
{
    if (length == 0 || !capture_enabled() || !capture_armed()) return;
    const uint32_t size = bus_ram_view.size > k_capture_max_ram ? k_capture_max_ram : bus_ram_view.size;
    offset &= bus_ram_view.mask & 0x7FFFFFu;
    if (offset >= size) return;
    // The sum is formed in 64 bits, so a large length cannot wrap around before it is cut to the
    // RAM size.
    uint64_t end = uint64_t(offset) + length;
    if (end > size) end = size;
    const uint32_t first = offset >> 12;
    // The last page comes from the last byte, not the end: offset 0x1FFE0 with length 0x40 gives
    // pages 0x1F to 0x20, and the capture covers 0x1F000 to 0x21000.
    const uint32_t last = uint32_t((end - 1) >> 12);
    if (!pages_hold_evidence(first, last)) return;
    const uint32_t start = first << 12;
    const uint32_t stop = (last + 1) << 12;
    CaptureJob* job = overlay_capture_start_preserve_writer() ? overlay_capture_make_job(start, stop) : nullptr;
    if (!job || !capture_preserve_enqueue(job)) {
        overlay_capture_free_job(job);
        // Without a queued job the snapshot is made right here on the calling thread, before the
        // caller overwrites the range.
        if (overlay_capture_snapshot_now("preserve-sync-fallback", start, stop, 1) == 0)
            std::fprintf(stderr,
                         "korvinale: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");
    }
    // The evidence never describes the new contents.
    clear_pages(first, last);
}

void overlay_capture_add_seed(uint32_t offset, uint32_t length, const uint8_t* bytes)
{
    if (length == 0 || !bytes || !capture_enabled()) return;
    if (!capture_armed()) {
        // Seeds that arrive before the boot point are dropped; the first one after it arms the
        // capture and is itself stored.
        if (!probe_boot_reached()) return;
        capture_arm();
    }
    capture_seed_store(offset, length, bytes);
}

// ---- Shutdown ----

void overlay_autocapture_finish_write()
{
    // Does nothing without a writer thread, even if a failed job is waiting for its retry;
    // overlay_autocapture_shutdown_queue picks that job up.
    if (!g_ac.writer) return;
    join_writer();
    // A job that was written is done; one whose write failed is queued for the preserve writer.
    if (g_ac.job && g_ac.job->result != 0) {
        overlay_capture_free_job(g_ac.job);
        g_ac.job = nullptr;
    }
}

void overlay_autocapture_shutdown_queue()
{
    if (g_ac.writer) join_writer();
    CaptureJob* job = g_ac.job;
    g_ac.job = nullptr;
    // A result of 0 means the snapshot is not on disk, so the job gets a last chance in the
    // preserve queue, which owns it once the enqueue succeeds.
    if (job && job->result == 0) {
        if (!capture_preserve_enqueue(job)) {
            std::fprintf(stderr, "korvinale: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
            overlay_capture_free_job(job);
        }
    } else {
        overlay_capture_free_job(job);
    }
    // Comes last, because the job queued above needs that writer.
    capture_preserve_writer_stop();
}

// ---- Status ----

void overlay_autocapture_counters(int* enabled, uint32_t* triggers, uint64_t* last_pressure)
{
    if (enabled) *enabled = g_ac.enabled ? 1 : 0;
    if (triggers) *triggers = g_ac.triggers;
    if (last_pressure) *last_pressure = g_ac.last_pressure;
}

uint64_t overlay_autocapture_insns_pressure() { return g_ac.last_insns_pressure; }

void overlay_autocapture_backoff(uint32_t* backoff_mult, uint32_t* futile_skips)
{
    if (backoff_mult) *backoff_mult = g_ac.backoff_mult;
    if (futile_skips) *futile_skips = g_ac.futile_skips;
}

const char* overlay_autocapture_gate_name()
{
    switch (g_ac.gate) {
    case k_gate_write_join: return "write-join";
    case k_gate_write_retry: return "write-retry";
    case k_gate_provider_pending: return "provider-pending";
    case k_gate_disabled: return "disabled";
    case k_gate_write_busy: return "write-busy";
    case k_gate_interval: return "interval";
    default: return "none";
    }
}

uint64_t overlay_autocapture_ms_since_sample()
{
    if (!g_ac.sampled) return 0;
    const uint64_t now = platform_time_ms();
    // Reports 0 rather than a huge unsigned difference if the clock reads earlier than the sample.
    return now > g_ac.sample_ms ? now - g_ac.sample_ms : 0;
}

void overlay_autocapture_write_state(int* armed, int* writer_state, int* job_pending, uint32_t* job_attempts,
                                     int* provider_pending, uint32_t* provider_attempts)
{
    if (armed) *armed = capture_armed() ? 1 : 0;
    if (writer_state) *writer_state = g_writer_state.load();
    if (job_pending) *job_pending = g_ac.job ? 1 : 0;
    if (job_attempts) *job_attempts = g_ac.job ? g_ac.job->retries : 0;
    if (provider_pending) *provider_pending = g_ac.provider_pending ? 1 : 0;
    if (provider_attempts) *provider_attempts = g_ac.provider_attempts;
}

void overlay_autocapture_reset()
{
    // The writer uses the job, so it has to be joined before the job is freed. The reset also
    // switches autocapture off, since enabled is part of the cleared state.
    if (g_ac.writer) join_writer();
    overlay_capture_free_job(g_ac.job);
    reset_capture_state();
}
