// Hang classification, the freeze-dump budget and the sample of a reading: pure functions of
// samples, readings and the episode record, so that every rule can be checked as a table.
#include "diag/watchdog.h"

namespace {

// Exception re-entries blocked per frame above which the guest is taken to be stuck
// re-entering its exception handler.
constexpr uint64_t k_reentry_storm_per_frame = 20000;
// Fewer frames than this in about 1.9 s (normally over 100) is a slow-frame hang.
constexpr uint64_t k_slow_frames = 10;
// Consecutive healthy samples that end a hang episode.
constexpr uint32_t k_healthy_to_end = 20;
// Failed dump attempts after which a group gives up.
constexpr uint32_t k_group_attempts = 3;

void end_episode(FreezeEventState* s)
{
    s->healthy_streak = 0;
    s->episode_class = 0;
    s->episode_active = 0;
}

// Hard freezes and the other classes each have a done flag: one automatic dump apiece.
int consult_group(FreezeEventState* s, uint32_t cls)
{
    uint32_t done = cls == k_wedge_hard_freeze ? s->hard_done : s->other_done;
    if (done) {
        ++s->suppressed_events;
        return 0;
    }
    s->pending_class = cls;
    return 1;
}

} // namespace

const char* watchdog_wedge_name(uint32_t kind)
{
    switch (kind) {
    case k_wedge_hard_freeze: return "hard_freeze";
    case k_wedge_reentry_storm: return "reentry_storm";
    case k_wedge_slow_frames: return "slow_frames";
    case k_wedge_fatal: return "fatal";
    case k_wedge_spin_freeze: return "spin_freeze";
    default: return "unknown";
    }
}

uint32_t watchdog_classify(const HeartbeatSample& n, const HeartbeatSample& o, int (*mdec_recently_active)(uint32_t))
{
    // Until the guest has made its first frame the emulation thread is still starting up (the
    // window, the audio device, the first present): however long that takes, it is no hang.
    if (o.frame == 0) return k_wedge_none;
    if (n.frame <= o.frame) return k_wedge_hard_freeze;
    uint64_t frames = n.frame - o.frame;
    uint64_t re = n.exc_re > o.exc_re ? n.exc_re - o.exc_re : 0;
    if (re / frames > k_reentry_storm_per_frame) return k_wedge_reentry_storm;
    if (frames < k_slow_frames) return k_wedge_slow_frames;
    if (n.cur_fn != o.cur_fn || n.store_pc != o.store_pc || n.dirty_insns != o.dirty_insns) return k_wedge_none;
    // A game's main loop is sampled at the same place every frame (its wait for VBlank) and
    // may repeat the same function and store address; while it still sends display lists to
    // the GPU it is making frames, not frozen.
    if (n.gpu_list_starts != o.gpu_list_starts) return k_wedge_none;
    // A wait that polls the interrupt register for VBLANK (a BIOS intro does) also stands in
    // one place, but it sees and acknowledges every VBLANK itself: it is waiting for frames.
    // A spin leaves them to the handler.
    if (n.polled_vblanks != o.polled_vblanks) return k_wedge_none;
    // So does a wait on a device: a BIOS's drive and sound checks poll the device's status from
    // their own code while the kernel takes the VBLANK interrupts underneath. A spin reads no
    // device; a wait reads one until it answers.
    if (n.device_polls != o.device_polls) return k_wedge_none;
    // Frames advance but the guest's code position stands still and nothing is drawn: a
    // spin, unless a movie is decoding (its loop sits in one place by design).
    uint32_t window = frames + 1 > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(frames + 1);
    if (mdec_recently_active && mdec_recently_active(window)) return k_wedge_none;
    return k_wedge_spin_freeze;
}

int watchdog_freeze_event(FreezeEventState* s, uint32_t cls, int fatal_recorded)
{
    if (fatal_recorded) return 0;
    if (cls == k_wedge_none) {
        if (s->episode_active && ++s->healthy_streak >= k_healthy_to_end) end_episode(s);
        return 0;
    }
    if (cls != k_wedge_hard_freeze && cls != k_wedge_reentry_storm && cls != k_wedge_slow_frames &&
        cls != k_wedge_spin_freeze)
        return 0;
    s->healthy_streak = 0;
    if (s->episode_active) {
        // During an episode only an escalation to a hard freeze may dump again.
        if (cls != k_wedge_hard_freeze || s->episode_class == k_wedge_hard_freeze) return 0;
        s->episode_class = k_wedge_hard_freeze;
        return consult_group(s, cls);
    }
    s->episode_active = 1;
    s->episode_class = cls;
    return consult_group(s, cls);
}

void watchdog_freeze_dump_done(FreezeEventState* s, int ok)
{
    uint32_t cls = s->pending_class;
    if (cls == 0) return;
    bool hard = cls == k_wedge_hard_freeze;
    if (ok) {
        (hard ? s->hard_done : s->other_done) = 1;
        ++s->automatic_dumps;
    } else {
        ++s->failed_dumps;
        uint32_t& failures = hard ? s->hard_failures : s->other_failures;
        if (++failures >= k_group_attempts) (hard ? s->hard_done : s->other_done) = 1;
        end_episode(s);
    }
    s->pending_class = 0;
}

HeartbeatSample watchdog_sample_from(const WatchdogReadings& r)
{
    HeartbeatSample s{};
    s.frame = r.frame;
    s.cyc = r.cycle;
    s.exc_re = r.exc_reentry_blocks;
    s.dirty_insns = r.dirty_insns;
    s.gpu_list_starts = r.gpu_list_starts;
    s.polled_vblanks = r.vblank_polled_ack;
    s.device_polls = r.device_polls;
    s.cur_fn = r.cur_fn;
    s.store_pc = r.store_pc;
    s.i_stat = r.i_stat;
    s.sio_stat = r.sio_stat;
    s.sio_ctrl = r.sio_ctrl;
    s.in_exc = uint8_t(r.in_exception ? 1 : 0);
    s.mc_max = uint8_t(r.mc_max);
    s.wall = r.wall;
    s.tcp_ms = r.tcp_ms;
    s.t1_count = r.t1_count;
    s.t1_irq_fired = r.t1_irq_fired;
    return s;
}
