// The rollback selfcheck (see selfcheck.h). The state machine advances once per host frame
// (selfcheck_frame); the snapshot is written at a guest safe point and loaded at the start of
// a VBlank callback (or at a safe point), and each load resumes the guest through
// resume_guest_at. Nothing here keeps an object with a destructor in a frame that load
// leaves.
#include "state/selfcheck.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/frame_count.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/probe.h"
#include "core/scheduler.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "overlay/overlay.h"
#include "platform/env.h"
#include "state/host_links.h"
#include "state/netplay_iface.h"
#include "state/savestate.h"
#include "state/state_format.h"

namespace {

// Sizes the recorded and previous arrays. The span setting is clamped to it, so a frame index
// below span stays inside both.
constexpr uint32_t k_max_span = 120;
// Frames counted before the first window may start. Later windows are spaced by the interval
// setting instead.
constexpr uint32_t k_first_window = 900;
// Host frames a pending snapshot or load may wait for a usable point. Armed at boundary 1000 the
// deadline is 1010, and the abort comes at 1011 because the test is a strict greater-than.
constexpr uint32_t k_deadline_frames = 10;
constexpr uint32_t k_gpr_list_max = 12;
// One bit per entry, drawn with x % 12 in selfcheck_mash_step, so the length and that modulus must
// change together. Start is kept out of the table because it is drawn separately and far less
// often.
constexpr uint16_t k_mash_buttons[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                         0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};
constexpr uint16_t k_start_button = 0x0008;

// What one replay left at a frame index, to compare the next replay with.
struct ReplayFrame {
    // Only the digest half is filled by keep_previous. The pads for a replay come from the
    // recorded array, never from here.
    SelfcheckFrameRecord record;
    uint32_t gpr[32];
    uint64_t cycles;
    uint32_t vblank_cycles;
    uint32_t pc;
};

// All state of the check lives in this one object, on the host side. A window goes idle, snapshot
// pending, recording, then alternates between load pending and replaying until replay #3 ends.
// With prime = 1 that makes four loads of the same snapshot: one priming pass and three counted
// replays.
struct Selfcheck {
    SelfcheckState state;
    SelfcheckSettings set;
    // Borrowed from the caller of selfcheck_configure_from_env and used on every digest, so it has
    // to outlive the check.
    CpuContext* ctx;
    uint32_t bios_id, entry_pc;
    uint32_t window;       // windows started
    // Counts on through loads, unlike host_frame_count, which every load sets back. Deadlines and
    // window spacing are therefore measured on this one.
    uint32_t boundary;     // host frames counted
    uint32_t next_window;  // boundary at which the next window may start
    uint32_t deadline;     // for a pending snapshot or load
    uint32_t snap_boundary;
    // Owned here and released with std::free. It must survive until the last replay, since every
    // load of the window reads it again.
    uint8_t* snap;
    size_t snap_size;
    // This and the host frame count are kept beside the image, because selfcheck_replay_window
    // puts both back by hand after the load.
    uint32_t snap_vblank_cycles;
    uint64_t snap_host_frames;
    // Set while the load waits for selfcheck_present_point. It is cleared before the load starts,
    // so one arming gives at most one load.
    bool load_armed;
    bool priming;
    uint32_t prime_left;
    int32_t replay;  // 0 before replay #1
    uint32_t index;  // frame index within the replay
    SelfcheckFrameRecord recorded[k_max_span];
    ReplayFrame previous[k_max_span];
    // The post-load reference of replay #1.
    StateDigestRecord ref_record;
    uint32_t ref_gpr[32];
    uint32_t ref_pc;
    uint64_t ref_cycles, ref_host_frames;
    // Three tallies, each with the index of its first mismatch: drift is the recording against
    // replay #1, cold is #1 against #2, warm is #2 against #3. Only warm decides between PASS and
    // FAIL.
    uint32_t drift_frames, drift_first;
    char drift_labels[96];
    uint32_t cold, cold_first, warm, warm_first;
    uint32_t passed, failed;
    // Input seen since the last frame boundary. selfcheck_frame copies it into the recorded frame
    // and then clears it.
    NetplayPadRecord pads[8];
    // The masher.
    uint32_t mash_seed, mash_hold, mash_edges, mash_last_boundary;
    // Needed for the first call only: mash_last_boundary starts at 0 and could equal the current
    // boundary without a step having been made.
    bool mash_has_last;
    uint16_t mash_word;
};

Selfcheck g_check = {};

// Buttons are active low, so 0xFFFF means nothing pressed, and 0x80 is a centred stick. With valid
// at 0, selfcheck_apply_recorded_pads passes over the entry.
const NetplayPadRecord k_no_pad = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};

void clear_pads()
{
    for (NetplayPadRecord& p : g_check.pads) p = k_no_pad;
}

void free_snapshot()
{
    std::free(g_check.snap);
    g_check.snap = nullptr;
    g_check.snap_size = 0;
}

// A decimal setting: the fallback when unset, empty or without digits; then clamped.
uint32_t setting(const char* name, uint32_t fallback, uint32_t lo, uint32_t hi)
{
    const char* v = platform_env_get(name);
    uint32_t n = fallback;
    // A failed parse may have touched n, so the fallback is put back. The clamp below covers the
    // fallback as well: a span of 500 becomes 120, a span of 1 becomes 4.
    if (v && *v && !platform_parse_u32(v, ENV_DECIMAL, &n)) n = fallback;
    return n < lo ? lo : n > hi ? hi : n;
}

// Returns 0 when unset, empty or unparsable. The callers test only for non-zero, so -1 switches an
// option on just as 1 does.
int32_t signed_setting(const char* name)
{
    const char* v = platform_env_get(name);
    int32_t n = 0;
    if (!v || !*v || !platform_parse_i32(v, ENV_DECIMAL, &n)) return 0;
    return n;
}

// End of a window, with or without a report line: the next one after the interval.
void close_window()
{
    free_snapshot();
    overlay_set_load_freeze(0);
    g_check.load_armed = false;
    g_check.priming = false;
    g_check.state = k_selfcheck_idle;
    // Counted from the end of the window, not its start: closed at boundary 1100 with an interval
    // of 600, the next may open at 1700.
    g_check.next_window = g_check.boundary + g_check.set.interval;
}

// Asks for one more load of the kept snapshot. Recording uses it once and replay_frame after each
// pass but the last; the deadline starts afresh each time.
void arm_load()
{
    g_check.load_armed = true;
    g_check.state = k_selfcheck_load_pending;
    g_check.deadline = g_check.boundary + k_deadline_frames;
}

bool resumable_snapshot_pc(uint32_t pc)
{
    // This test has to come before the ROM range, which would otherwise accept 0xBFC00180. The
    // zero test also discards the empty candidates that pick_snapshot_pc puts in its list.
    if (pc == 0 || (pc & 3) != 0 || pc == 0x80000048u || pc == 0xBFC00180u || pc == 0x80000000u || pc == 0x80000080u)
        return false;
    if (pc >= 0xBFC00000u && pc <= 0xBFCFFFFFu) return true;
    // Drops the segment bits so that all views of RAM compare alike: 0x80010000 becomes 0x10000
    // and passes, while 0x80000F00 becomes 0xF00, below 4096, and is refused.
    const uint32_t phys = pc & 0x1FFFFFFCu;
    return phys >= 4096 && phys < bus_ram_size();
}

// The interpreter checks for events at an exact instruction (the dispatch site) and passes no
// branch hint; the site comes first then, as it does for a user save. The return address is
// no candidate: a safe point inside a call (the kernel's event wait, below 4096) would resume
// the caller as if the call had returned, with the callee's registers, and every replay would
// drift from the run it checks. Without a resumable point the next safe point is tried.
uint32_t pick_snapshot_pc(const CpuContext* ctx, uint32_t hint)
{
    const uint32_t site = irq_check_site_kind() != 0 ? irq_check_site_pc() : 0;
    // Order is preference: the first resumable entry wins, and the context's own pc is the last
    // resort.
    const uint32_t candidates[] = {site, hint, irq_last_check_pc(), irq_branch_hint(), ctx->pc};
    for (uint32_t pc : candidates)
        if (resumable_snapshot_pc(pc)) return pc;
    return 0;
}

void take_snapshot(CpuContext* ctx, uint32_t hint)
{
    const uint32_t pc = pick_snapshot_pc(ctx, hint);
    if (pc == 0) return;  // the next safe point may offer one
    // The chosen pc goes into a copy, so the image resumes there while the running guest keeps its
    // own pc and carries on undisturbed.
    CpuContext copy = *ctx;
    copy.pc = pc;
    uint8_t* image = nullptr;
    size_t size = 0;
    if (!state_write_blob(&copy, g_check.bios_id, g_check.entry_pc, &image, &size)) {
        selfcheck_abort("snap save failed");
        return;
    }
    // The old image is released only once the new one exists. From here g_check owns the new one.
    free_snapshot();
    g_check.snap = image;
    g_check.snap_size = size;
    // Frame indices count from this boundary, so the next selfcheck_frame call records index 0.
    g_check.snap_boundary = g_check.boundary;
    g_check.snap_vblank_cycles = vblank_frame_cycles();
    g_check.snap_host_frames = host_frame_count;
    g_check.state = k_selfcheck_recording;
    std::fprintf(stderr, "korvinale: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
                 g_check.window, g_check.boundary, pc, size, g_check.set.span, g_check.snap_vblank_cycles,
                 (unsigned long long)g_check.snap_host_frames, pc != hint ? " (picked)" : "");
}

// Overwrites the slot, so replay #2 must compare with replay #1's entry before calling this.
void keep_previous(uint32_t index, const StateDigestRecord& r)
{
    ReplayFrame& p = g_check.previous[index];
    p.record.digest = r;
    std::memcpy(p.gpr, g_check.ctx->gpr, sizeof p.gpr);
    p.cycles = timing_now();
    p.vblank_cycles = vblank_frame_cycles();
    p.pc = g_check.ctx->pc;
}

void warm_divergence(uint32_t index, const StateDigestRecord& r, const char* labels)
{
    const ReplayFrame& p = g_check.previous[index];
    const StateDigestRecord& a = p.record.digest;
    const uint64_t cycles = timing_now();
    // In each pair the left value is from replay #2 and the right one from replay #3. The cycle
    // difference is taken unsigned and then cast, so 990 against 1000 prints as -10.
    std::fprintf(stderr,
                 "korvinale: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                 "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u host_f=%llu "
                 "raw_pc=%08x/%08x\n",
                 g_check.window, index, labels, a.core.combined, r.core.combined, a.core.ram, r.core.ram, a.core.cpu,
                 r.core.cpu, a.core.clk, r.core.clk, a.av, r.av, a.cd, r.cd, a.sio[3], r.sio[3],
                 (unsigned long long)p.cycles, (unsigned long long)cycles, (long long)(cycles - p.cycles),
                 p.vblank_cycles, vblank_frame_cycles(), (unsigned long long)host_frame_count, p.pc, g_check.ctx->pc);
}

// One frame of a replay (state 5): the recorded pads applied, the digest compared.
void replay_frame()
{
    const uint32_t i = g_check.index;
    selfcheck_apply_recorded_pads(&g_check.recorded[i]);
    StateDigestRecord r;
    selfcheck_record_digests(&r);
    char labels[96];
    if (g_check.priming) {
        // Priming ends here for every frame but the last of a pass. With prime = 2 the first pass
        // leaves 1 and loads again, and the second leaves 0 and hands over to the counted replays.
        if (++g_check.index < g_check.set.span) return;
        if (g_check.prime_left > 0) g_check.prime_left--;
        if (g_check.prime_left > 0) {
            std::fprintf(stderr, "korvinale: selfcheck win#%u ambient-prime pass done (%u left)\n", g_check.window,
                         g_check.prime_left);
        } else {
            std::fprintf(stderr, "korvinale: selfcheck win#%u ambient-prime done \xE2\x80\x94 starting counted resims\n",
                         g_check.window);
            g_check.priming = false;
            // The next load sees 0, clears the tallies and raises it to 1.
            g_check.replay = 0;
        }
        arm_load();
        return;
    }
    if (g_check.replay == 1) {
        keep_previous(i, r);
        // The increment sits behind the &&, so it runs only on a mismatching frame, and comparing
        // the old value with 0 picks out the first one. The cold test below works the same way.
        if (selfcheck_diff_parts(&g_check.recorded[i].digest, &r, labels, sizeof labels) > 0 && g_check.drift_frames++ == 0) {
            g_check.drift_first = i;
            std::snprintf(g_check.drift_labels, sizeof g_check.drift_labels, "%s", labels);
        }
    } else if (g_check.replay == 2) {
        const ReplayFrame& p = g_check.previous[i];
        if (selfcheck_diff_parts(&p.record.digest, &r, labels, sizeof labels) > 0 && g_check.cold++ == 0) {
            g_check.cold_first = i;
            std::fprintf(stderr, "korvinale: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", g_check.window, i,
                         labels, p.pc, g_check.ctx->pc);
            char label[64];
            std::snprintf(label, sizeof label, "win#%u cold idx=%u", g_check.window, i);
            selfcheck_dump_gpr_diff(p.gpr, g_check.ctx, label);
            irq_ring_dump(label);
        }
        // Done after the comparison above, so that replay #3 is measured against #2 and no longer
        // against #1.
        keep_previous(i, r);
    } else if (g_check.replay == 3) {
        if (selfcheck_diff_parts(&g_check.previous[i].record.digest, &r, labels, sizeof labels) > 0) {
            const bool first = g_check.warm++ == 0;
            if (first) g_check.warm_first = i;
            // Every mismatching frame gets a line, but the longer register and interrupt dumps are
            // printed for the first one only.
            warm_divergence(i, r, labels);
            if (first) {
                char label[64];
                std::snprintf(label, sizeof label, "win#%u idx=%u", g_check.window, i);
                selfcheck_dump_gpr_diff(g_check.previous[i].gpr, g_check.ctx, label);
                irq_ring_dump(label);
            }
        }
    }
    if (++g_check.index < g_check.set.span) return;
    if (g_check.replay >= 3) {
        // The report has to precede close_window, which returns the state to idle and sets the
        // next start.
        selfcheck_report_window();
        close_window();
        return;
    }
    if (g_check.replay == 1 && g_check.set.fault != 0) {
        const uint32_t at = g_check.set.span / 2;
        // Flips one bit in the stored digest, not in guest memory. With a span of 32 this is index
        // 16, and it alters what replay #2 is compared with there.
        g_check.previous[at].record.digest.core.ram ^= 1u;
        std::fprintf(stderr, "korvinale: selfcheck win#%u fault injected idx=%u\n", g_check.window, at);
    }
    arm_load();
}

// Counters of the interrupt check and the overlay runtime, before a load.
void print_load_diagnostics(const char* via)
{
    std::fprintf(stderr,
                 "korvinale: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
                 "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
                 "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
                 g_check.window, g_check.replay, via, 0u, exec_resume_pending() ? 1u : 0u, irq_last_check_pc(),
                 (unsigned long long)irq_last_check_cycle(), (unsigned long long)irq_check_count(), 0u, 0u, 0ull,
                 (unsigned long long)irq_handler_runs(), 0, 0, timing_idle_skip_enabled() ? 1 : 0,
                 overlay_registered_count(), 0u, 0ull, 0ull);
}

bool gpr_equal(const uint32_t a[32], const CpuContext* ctx) { return std::memcmp(a, ctx->gpr, 32 * sizeof(uint32_t)) == 0; }

// After a counted load: the reference (replay #1) or the comparison with it.
void post_load_record(CpuContext* ctx)
{
    StateDigestRecord r;
    selfcheck_record_digests(&r);
    const uint64_t cycles = timing_now();
    if (g_check.replay == 1) {
        g_check.ref_record = r;
        std::memcpy(g_check.ref_gpr, ctx->gpr, sizeof g_check.ref_gpr);
        g_check.ref_pc = ctx->pc;
        g_check.ref_cycles = cycles;
        g_check.ref_host_frames = host_frame_count;
        std::fprintf(stderr,
                     "korvinale: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x "
                     "cpu=%08x clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                     g_check.window, ctx->pc, g_check.set.span, r.core.combined, r.core.ram, r.core.cpu, r.core.clk,
                     (unsigned long long)cycles, (unsigned long long)host_frame_count, overlay_registered_count(),
                     overlay_load_freeze());
        return;
    }
    char labels[96];
    const bool mismatch = selfcheck_diff_parts(&g_check.ref_record, &r, labels, sizeof labels) > 0;
    const StateDigestRecord& a = g_check.ref_record;
    std::fprintf(stderr,
                 "korvinale: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s core=%08x/%08x "
                 "ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d freeze=%d\n",
                 g_check.window, g_check.replay, ctx->pc, g_check.set.span, mismatch ? "MISMATCH" : "MATCH", labels, a.core.combined,
                 r.core.combined, a.core.ram, r.core.ram, a.core.cpu, r.core.cpu, a.core.clk, r.core.clk,
                 (unsigned long long)g_check.ref_cycles, (unsigned long long)cycles, (unsigned long long)g_check.ref_host_frames,
                 (unsigned long long)host_frame_count, overlay_registered_count(), overlay_load_freeze());
    char label[32];
    if (mismatch) {
        std::snprintf(label, sizeof label, "win#%u post_load", g_check.window);
        selfcheck_dump_gpr_diff(g_check.ref_gpr, ctx, label);
    } else if (!gpr_equal(g_check.ref_gpr, ctx)) {
        std::snprintf(label, sizeof label, "win#%u post_load_gpr", g_check.window);
        selfcheck_dump_gpr_diff(g_check.ref_gpr, ctx, label);
    }
    if (ctx->pc != g_check.ref_pc)
        std::fprintf(stderr, "korvinale: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", g_check.window, g_check.ref_pc, ctx->pc);
}

}  // namespace

// ---- configuration and queries ----

void selfcheck_configure_from_env(CpuContext* ctx, uint32_t bios_id, uint32_t entry_pc)
{
    if (!platform_env_switch_now("PSX_RB_SELFCHECK", ENV_ON_WHEN_SET)) return;
    // Each load leaves the current host frames by a long jump back into the guest, which depends
    // on this scheduler.
    if (!hle_scheduler_enabled()) {
        std::fprintf(stderr, "korvinale: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind longjmp)\n");
        return;
    }
    // Must come before the assignment below, which overwrites the only pointer to the image.
    free_snapshot();
    g_check = Selfcheck{};
    g_check.ctx = ctx;
    g_check.bios_id = bios_id;
    g_check.entry_pc = entry_pc;
    SelfcheckSettings& s = g_check.set;
    s.on = true;
    s.interval = setting("PSX_RB_SELFCHECK_INTERVAL", 600, 120, 1000000);
    s.span = setting("PSX_RB_SELFCHECK_SPAN", 32, 4, k_max_span);
    s.fault = signed_setting("PSX_RB_SELFCHECK_FAULT") != 0 ? 1 : 0;
    s.prime = setting("PSX_RB_SELFCHECK_PRIME", 1, 0, 4);
    s.mash = signed_setting("PSX_RB_SELFCHECK_MASH") != 0 ? 1 : 0;
    s.mash_rate = setting("PSX_RB_SELFCHECK_MASH_RATE", 75, 1, 100);
    // The lower bound keeps out 0, the one value a plain xorshift never leaves.
    s.mash_seed = setting("PSX_RB_SELFCHECK_MASH_SEED", 12648430u, 1, UINT32_MAX);
    g_check.mash_seed = s.mash_seed;
    g_check.mash_word = 0xFFFF;
    clear_pads();
    const bool idle_skip = timing_idle_skip_enabled();
    g_check.state = k_selfcheck_idle;
    g_check.next_window = k_first_window;
    if (idle_skip) {
        timing_idle_skip_force_off();
        std::fprintf(stderr, "korvinale: selfcheck \xE2\x80\x94 idle_skip forced off\n");
    }
    std::fprintf(stderr, "korvinale: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
                 s.interval, s.span, s.fault, s.prime, s.mash, s.mash_rate, s.mash_seed);
}

SelfcheckSettings selfcheck_settings() { return g_check.set; }
SelfcheckState selfcheck_state() { return g_check.state; }
// These queries compare by order, so the enumerators must stay in sequence: off, idle, snapshot
// pending, recording, load pending, replaying. A state inserted elsewhere would change several
// answers at once.
bool selfcheck_armed() { return g_check.state >= k_selfcheck_idle; }
bool selfcheck_window_open() { return g_check.state >= k_selfcheck_snapshot_pending; }
bool selfcheck_in_window() { return g_check.state >= k_selfcheck_recording; }
bool selfcheck_past_snapshot() { return g_check.state >= k_selfcheck_recording; }
// True from load pending onwards, so it already holds while the load is still being waited for.
// That is also where selfcheck_mash_input stops supplying input.
bool selfcheck_replaying_input() { return g_check.state >= k_selfcheck_load_pending; }

// Drops the context, settings and tallies along with the image, so the check stays inactive until
// it is configured again.
void selfcheck_reset()
{
    free_snapshot();
    g_check = Selfcheck{};
}

// ---- per frame ----

void selfcheck_frame(int hold)
{
    if (g_check.state == k_selfcheck_off) return;
    if (netplay_is_active()) {
        std::fprintf(stderr, "korvinale: selfcheck off (netplay active)\n");
        free_snapshot();
        overlay_set_load_freeze(0);
        // Final for this configuration: no case below leads out of the off state.
        g_check.state = k_selfcheck_off;
        return;
    }
    if (g_check.state == k_selfcheck_replaying) exec_clear_resume_pending();
    // Raised before the switch, so every case works with the number of the frame just finished.
    g_check.boundary++;
    switch (g_check.state) {
    case k_selfcheck_idle:
        // A window that is due is postponed, not skipped: it opens on the first frame where all of
        // these hold. A non-zero hold delays only the opening and does not stop a window already
        // running.
        if (hold == 0 && g_check.boundary >= g_check.next_window && probe_boot_reached() && !gpu_display_is_24bit() &&
            !savestate_request_pending()) {
            g_check.window++;
            clear_pads();
            // Stays frozen for the recording and all replays, so that they run under the same
            // overlay conditions. close_window lifts it on every way out.
            overlay_set_load_freeze(1);
            g_check.state = k_selfcheck_snapshot_pending;
            g_check.deadline = g_check.boundary + k_deadline_frames;
        }
        break;
    case k_selfcheck_snapshot_pending:
        // Keeps only the input of the current frame, so a snapshot taken before the next boundary
        // starts its recording without older presses.
        clear_pads();
        if (g_check.boundary > g_check.deadline) selfcheck_abort("no BB-edge save opportunity");
        break;
    case k_selfcheck_recording: {
        if (savestate_request_pending()) {
            selfcheck_abort("user savestate during record");
            break;
        }
        // With a snapshot at boundary 900 and a span of 32, boundary 901 gives index 0 and 932
        // gives index 31. At 932 the difference also reaches 32, so the first load is armed in the
        // same call.
        const uint32_t index = (g_check.boundary - 1) - g_check.snap_boundary;
        if (index < g_check.set.span) {
            std::memcpy(g_check.recorded[index].pads, g_check.pads, sizeof g_check.pads);
            selfcheck_record_digests(&g_check.recorded[index].digest);
        }
        // A port not sampled in the next frame must be recorded as invalid instead of repeating
        // this frame's buttons.
        clear_pads();
        if (g_check.boundary - g_check.snap_boundary >= g_check.set.span) {
            g_check.replay = 0;
            g_check.prime_left = g_check.set.prime;
            g_check.priming = g_check.prime_left != 0;
            arm_load();
        }
        break;
    }
    case k_selfcheck_load_pending:
        if (g_check.boundary > g_check.deadline) selfcheck_abort("no BB-edge load opportunity");
        break;
    case k_selfcheck_replaying:
        // A save or load asked for by the user wins over the check: the window is given up without
        // a verdict.
        if (savestate_request_pending()) {
            selfcheck_abort("user savestate during replay");
        } else if (g_check.index >= g_check.set.span) {
            // Guards the arrays, as replay_frame indexes them without a test of its own.
            close_window();
        } else {
            replay_frame();
        }
        break;
    default:
        break;
    }
}

// Called at guest safe points. If no pc is usable the state stays pending and the next call tries
// again, until selfcheck_frame sees the deadline pass.
void selfcheck_snapshot_at_edge(CpuContext* ctx, uint32_t hint_pc)
{
    if (!ctx || (g_check.state != k_selfcheck_snapshot_pending && g_check.state != k_selfcheck_load_pending) || netplay_is_active())
        return;
    if (g_check.state == k_selfcheck_load_pending) {
        // An armed load is left to selfcheck_present_point.
        if (!g_check.load_armed) selfcheck_replay_window(ctx, "poll");
        return;
    }
    take_snapshot(ctx, hint_pc);
}

void selfcheck_present_point()
{
    if (g_check.state == k_selfcheck_load_pending && g_check.load_armed && !netplay_is_active())
        selfcheck_replay_window(g_check.ctx, "present");
}

// Loads the snapshot and restarts the guest from it. On success control does not come back to the
// caller, so the state, index and reference must all be set before the last line. On failure the
// window is aborted and the function returns normally.
void selfcheck_replay_window(CpuContext* ctx, const char* via)
{
    if (!ctx) {
        selfcheck_abort("load with null cpu");
        return;
    }
    if (!g_check.snap) {
        selfcheck_abort("no snap blob");
        return;
    }
    g_check.load_armed = false;
    print_load_diagnostics(via);
    if (!boot_state_load(g_check.snap, g_check.snap_size, g_check.bios_id, g_check.entry_pc, ctx)) {
        selfcheck_abort("snap load failed");
        return;
    }
    // These follow the load because they bring the host-side timing, interrupt and VBlank state
    // into line with the restored context; run earlier, they would work from the state being
    // discarded.
    timing_reset(ctx);
    irq_reset_for_load();
    vblank_set_frame_cycles(g_check.snap_vblank_cycles);
    host_frame_count = g_check.snap_host_frames;
    overlay_reset_lookup_cache();
    spu_cd_audio_reset();
    if (state_host_links.on_rollback_restored) state_host_links.on_rollback_restored();
    // The load may happen inside a VBlank callback that will never return, so its running mark has
    // to be cleared here.
    vblank_clear_running();
    vblank_clear_pending();
    g_check.index = 0;
    if (g_check.priming) {
        g_check.state = k_selfcheck_replaying;
        std::fprintf(stderr, "korvinale: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", g_check.window,
                     ctx->pc, g_check.set.span, via);
    } else {
        // True only for replay #1, so the tallies last through all three replays and start clean
        // in each window.
        if (g_check.replay == 0) {
            g_check.drift_frames = g_check.drift_first = 0;
            g_check.drift_labels[0] = 0;
            g_check.cold = g_check.cold_first = g_check.warm = g_check.warm_first = 0;
        }
        g_check.replay++;
        g_check.state = k_selfcheck_replaying;
        post_load_record(ctx);
    }
    std::fflush(stderr);
    resume_guest_at(ctx->pc);
}

// ---- pads and the masher ----

void selfcheck_record_pad(int index, uint16_t buttons, const uint8_t sticks[4], uint8_t type)
{
    // Snapshot pending is accepted too, because input sampled in the snapshot's own frame, before
    // the snapshot is taken, belongs to recorded index 0. A second call for the same port in one
    // frame replaces the first.
    if (index < 0 || index > 7 || (g_check.state != k_selfcheck_snapshot_pending && g_check.state != k_selfcheck_recording)) return;
    NetplayPadRecord& p = g_check.pads[index];
    p.buttons = buttons;
    for (int i = 0; i < 4; ++i) p.sticks[i] = sticks ? sticks[i] : 0x80;
    p.type = type;
    p.valid = 1;
}

void selfcheck_apply_recorded_pads(const SelfcheckFrameRecord* frame)
{
    if (!frame) return;
    for (int i = 0; i < 8; ++i)
        if (frame->pads[i].valid) netplay_pad_apply(i, &frame->pads[i]);
}

// A 32-bit xorshift step. Zero would map to zero for ever, so it is replaced by a constant and the
// result is never 0.
uint32_t selfcheck_xorshift(uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x ? x : 0xA5A5A5A5u;
}

// A pure function of seed and rate, so the same seed gives the same run of input. The caller must
// feed the returned seed into the next step.
SelfcheckMashStep selfcheck_mash_step(uint32_t seed, uint32_t rate)
{
    const uint32_t d = selfcheck_xorshift(seed);
    uint32_t s = selfcheck_xorshift(d);
    const uint32_t f = s % 3;
    SelfcheckMashStep out = {0xFFFF, f, s};
    // At a rate of 75, remainders 0 to 74 press and 75 to 99 release everything. A rate of 100
    // always presses.
    if (d % 100 < rate) {
        uint32_t x = s, buttons = 0;
        // Draws one to three buttons; a repeated draw merges into the same bit, so fewer may end
        // up pressed.
        for (uint32_t pick = 0; pick <= f; ++pick) {
            x = selfcheck_xorshift(x);
            buttons |= k_mash_buttons[x % 12];
        }
        const uint32_t o = selfcheck_xorshift(x);
        s = selfcheck_xorshift(o);
        // Remainders 0 to 7 add Start, about 8 presses in 100.
        if (o % 100 <= 7) buttons |= k_start_button;
        // Inverted to active low: 0x4010 pressed becomes 0xBFEF. The hold is 1 to 3 here, against
        // 0 to 2 for a release.
        out = SelfcheckMashStep{uint16_t(~buttons), s % 3 + 1, s};
    }
    return out;
}

bool selfcheck_mash_input(uint16_t* word)
{
    if (!g_check.set.mash || g_check.state < k_selfcheck_idle || g_check.state > k_selfcheck_recording) return false;
    // Steps at most once per host frame, so several reads within a frame all get the same word.
    if (!g_check.mash_has_last || g_check.mash_last_boundary != g_check.boundary) {
        g_check.mash_has_last = true;
        g_check.mash_last_boundary = g_check.boundary;
        if (g_check.mash_hold > 0) {
            g_check.mash_hold--;
        } else {
            const SelfcheckMashStep step = selfcheck_mash_step(g_check.mash_seed, g_check.set.mash_rate);
            if (step.word != g_check.mash_word) g_check.mash_edges++;
            g_check.mash_word = step.word;
            // The frame of the step comes on top of the hold: with a hold of 2 the word lasts
            // three frames, and the fourth draws a new one.
            g_check.mash_hold = step.hold;
            g_check.mash_seed = step.seed;
        }
    }
    if (word) *word = g_check.mash_word;
    return true;
}

// ---- digests, reports and aborts ----

void selfcheck_record_digests(StateDigestRecord* out)
{
    if (out && g_check.ctx) state_digest_record(g_check.ctx, out);
}

int selfcheck_diff_parts(const StateDigestRecord* a, const StateDigestRecord* b, char* labels, size_t size)
{
    const int n = state_digest_compare(a, b, labels, size);
    // Gives the report lines a visible placeholder when nothing differs.
    if (n == 0 && labels && size > 1) std::snprintf(labels, size, "-");
    return n;
}

void selfcheck_dump_gpr_diff(const uint32_t saved[32], const CpuContext* ctx, const char* label)
{
    // An entry takes at most 22 characters, such as a space and r31= with two 8-digit values, so
    // twelve fit and snprintf never truncates. The running offset relies on that.
    char list[k_gpr_list_max * 24 + 1] = "";
    size_t used = 0;
    int count = 0;
    uint32_t listed = 0;
    for (int r = 0; r < 32; ++r) {
        if (saved[r] == ctx->gpr[r]) continue;
        ++count;
        // Further differences are still counted, so n is the full number even when the list stops
        // at twelve.
        if (listed == k_gpr_list_max) continue;
        used += size_t(std::snprintf(list + used, sizeof list - used, "%sr%d=%08x/%08x", listed ? " " : "", r, saved[r],
                                     ctx->gpr[r]));
        ++listed;
    }
    std::fprintf(stderr, "korvinale: selfcheck %s gpr_diff n=%d %s%s\n", label, count, listed ? list : "(none)",
                 listed == k_gpr_list_max ? " ..." : "");
}

void selfcheck_report_window()
{
    const uint32_t span = g_check.set.span;
    char drift[160];
    if (g_check.drift_frames)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", g_check.drift_frames, span,
                      g_check.drift_first, g_check.drift_labels);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", span);
    // Cold mismatches and restore drift are printed but do not fail the window. The tally is
    // raised before printing, so the line includes this window.
    if (g_check.warm) {
        g_check.failed++;
        std::fprintf(stderr,
                     "korvinale: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; "
                     "cold(#1vs#2) mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                     g_check.window, g_check.warm, span, g_check.warm_first, g_check.cold, span, g_check.cold_first, drift, g_check.passed, g_check.failed);
    } else {
        g_check.passed++;
        std::fprintf(stderr,
                     "korvinale: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                     "(pass=%u fail=%u)",
                     g_check.window, span, span, g_check.cold, span, drift, g_check.passed, g_check.failed);
    }
    if (g_check.set.mash) std::fprintf(stderr, " mash_edges=%u", g_check.mash_edges);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    overlay_set_load_freeze(0);
}

// Ends the window without touching the passed and failed counts. It frees the snapshot and returns
// to idle, so a caller must return at once and not go on with the load or the replay.
void selfcheck_abort(const char* reason)
{
    std::fprintf(stderr, "korvinale: selfcheck win#%u aborted (%s)\n", g_check.window, reason);
    close_window();
}
