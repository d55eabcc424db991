// Stereo pair capture: both eyes run from the same checkpointed machine state (the second eye
// is refused when anything moved the guest on), a pair is shed while the average capture time
// exceeds 80 % of its frame budget, and only a pair whose two eyes were kept and verified is
// published; a failed pair leaves the previous one in place.
#include "present/stereo_capture.h"

#include <cstring>

#include "core/bus.h"
#include "platform/clock.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "present/render_pass_links.h"

namespace {

// Turns one guest render function into a matched left and right picture. stereo_capture_pair
// checks the request and the time budget, then wraps the caller's function and an eye index in a
// record that eye_callback unpacks inside render_pass_run, once for each eye. While g_in_progress
// is set, stereo_note_failure can add a reason from inside a pass, and the first reason stays.
// Results and timings gather in g_st, whose moving average decides whether later pairs are
// attempted.
struct EyeCall {
    StereoEyeFn fn;
    void* user;
    uint32_t eye;
};

StereoCaptureStats g_st = {};
int g_in_progress = 0;
// Number of pairs skipped in a row for being over budget; a pair that passes the budget check sets
// it back to 0.
uint32_t g_shed_run = 0;

void stats_init()
{
    std::memset(&g_st, 0, sizeof g_st);
    g_st.last_eye = -1;
    g_st.last_failed_eye = -1;
}

int eye_callback(CpuContext* ctx, void* user, uint32_t)
{
    const EyeCall* call = static_cast<const EyeCall*>(user);
    // The result is compared with 0, not cast, because narrowing a long to int could turn a
    // non-zero value into 0.
    return call->fn(ctx, call->user, call->eye) != 0 ? 1 : 0;
}

double now_ms()
{
    return double(platform_time_ns()) / 1e6;
}

}  // namespace

void stereo_capture_reset()
{
    stats_init();
    g_in_progress = 0;
    g_shed_run = 0;
}

void stereo_note_failure(const char* reason)
{
    if (g_in_progress && !g_st.last_failure) g_st.last_failure = reason;
}

int stereo_capture_availability() { return g_in_progress ? 6 : render_pass_availability(1); }

void stereo_capture_stats_copy(StereoCaptureStats* out)
{
    if (out) *out = g_st;
}

int stereo_capture_pair(CpuContext* ctx, const RenderPassArgs* args, StereoEyeFn fn, void* user)
{
    // A nested call leaves before the attempt is counted, since the running capture uses
    // g_st.attempts as its pair id.
    if (g_in_progress) return 0;
    ++g_st.attempts;
    g_st.last_eye = -1;
    // Here alpha_q16 is a number of frames from 1 to 8, not a phase. The rectangle must end inside
    // 1024 x 512: x 1000 with w 24 passes, w 25 is refused.
    if (!ctx || !args || !fn || args->struct_size < 16 || !args->w || !args->h || args->alpha_q16 < 1 ||
        args->alpha_q16 > 8 || uint32_t(args->x) + args->w > 1024 || uint32_t(args->y) + args->h > 512) {
        ++g_st.refused;
        g_st.last_failure = "arguments";
        return 0;
    }
    if (render_pass_availability(1) != 0) {
        ++g_st.refused;
        g_st.last_failure = "status";
        return 0;
    }
    // Guest cycles divided by 33868.8 give milliseconds. A frame of 564480 cycles is 16.67 ms, so
    // a budget of one frame allows an average of 13.33 ms and two frames allow 26.67 ms.
    const double budget_ms = args->alpha_q16 * double(vblank_frame_length()) / 33868.8 * 0.8;
    if (g_st.avg_pair_ms > budget_ms) {
        ++g_shed_run;
        // A skipped pair measures nothing, so the average could never fall by itself. After 29
        // skips the 30th request runs and refreshes it.
        if (g_shed_run <= 29) {
            ++g_st.shed;
            return 0;
        }
        g_shed_run = 0;
    } else {
        g_shed_run = 0;
    }
    // Deferred cycles are charged before the clock is sampled; charged later, they would look like
    // the guest moving on between the eyes.
    render_pass_guest_links.shard_cycle_flush();
    const uint64_t c0 = timing_now();
    const uint64_t writes0 = bus_guest_store_count();
    RenderPassStats before;
    render_pass_stats_copy(&before);
    g_st.last_failure = nullptr;
    std::memset(g_st.eye_cycles, 0, sizeof g_st.eye_cycles);
    std::memset(g_st.eye_hashes, 0, sizeof g_st.eye_hashes);
    g_in_progress = 1;
    render_pass_advance_plan_sequence();
    const double t0 = now_ms();
    bool ok = true;
    for (uint32_t eye = 0; eye < 2 && ok; ++eye) {
        g_st.last_eye = int32_t(eye);
        // This matters most for eye 1, which starts after the rollback of eye 0: the clock and the
        // store count must both be back at their starting values.
        if (timing_now() != c0 || bus_guest_store_count() != writes0) {
            g_st.last_failure = "checkpoint_changed";
            ok = false;
            break;
        }
        // The abort count before the pass lets a failure be told apart afterwards: a changed count
        // means an abort, an equal one a refusal or a discard.
        const uint64_t aborted = [] {
            RenderPassStats s;
            render_pass_stats_copy(&s);
            return s.aborted;
        }();
        EyeCall call = {fn, user, eye};
        RenderPassArgs a = {16, 0, args->x, args->y, args->w, args->h};
        if (!render_pass_run(ctx, &a, eye_callback, &call, RenderPassMode(eye))) {
            RenderPassStats s;
            render_pass_stats_copy(&s);
            if (!g_st.last_failure)
                g_st.last_failure = s.aborted == aborted ? "eye_refused_or_discarded" : "eye_abort";
            ok = false;
        }
    }
    int32_t views[6] = {};
    uint64_t cycles[2], hashes[2];
    render_pass_eye_records(cycles, hashes, views);
    std::memcpy(g_st.eye_cycles, cycles, sizeof cycles);
    std::memcpy(g_st.eye_hashes, hashes, sizeof hashes);
    std::memcpy(g_st.eye_view, views, sizeof views);
    if (ok) {
        RenderPassStats s;
        render_pass_stats_copy(&s);
        // verify_mismatch is a running total, so only a change since the start of this pair counts
        // against it.
        if (s.verify_mismatch != before.verify_mismatch || cycles[0] != cycles[1] ||
            (render_pass_verify_enabled() && hashes[0] != hashes[1])) {
            if (!g_st.last_failure) g_st.last_failure = "eye_checkpoint_mismatch";
            ok = false;
        }
    }
    g_st.last_pair_ms = now_ms() - t0;
    // The first measurement seeds the average, later ones weigh a tenth: 10 ms followed by a 20 ms
    // pair gives 11 ms. Failed pairs count too.
    g_st.avg_pair_ms = g_st.avg_pair_ms > 0 ? 0.1 * g_st.last_pair_ms + 0.9 * g_st.avg_pair_ms : g_st.last_pair_ms;
    if (ok) {
        if (render_pass_stereo_publish(g_st.attempts, c0, views) == 1) {
            ++g_st.pairs;
            g_st.last_pair_id = g_st.attempts;
            g_st.last_guest_cycle = c0;
            g_in_progress = 0;
            return 1;
        }
        g_st.last_failure = "pair_publish";
    }
    ++g_st.failed;
    g_st.last_failed_attempt = g_st.attempts;
    g_st.last_failed_eye = g_st.last_eye;
    g_st.last_failed_reason = g_st.last_failure;
    // Stays 0 until a pair has been published, as ids start at 1.
    g_st.retained_pair_id = g_st.last_pair_id;
    g_in_progress = 0;
    return 0;
}
