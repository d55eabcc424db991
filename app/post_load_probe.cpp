// The post-load probe: after a save-state load with PSX_POST_LOAD_PROBE=1, one line per
// host frame on standard error that says what the guest, the drive, the interrupts and the
// GPU did since the previous frame, with stall detection (frames in which the GPU got no
// command words) and the guest PCs seen while stalled (see frame_reports.h).
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "app/frame_reports.h"
#include "app/guest_run.h"
#include "cdrom/cdrom.h"
#include "cdrom/cdrom_trace.h"
#include "core/bios_shortcut.h"
#include "core/cpu_context.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/slice_diag.h"
#include "core/thread.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "overlay/overlay.h"
#include "platform/env.h"
#include "present/frame_pacing.h"
#include "render_gl/render_gl.h"

namespace {

// Counts calls of host_post_load_probe. The message printed on arming spells out 300 itself, so
// the two must change together.
constexpr int k_probe_frames = 300;

// The counters the probe prints as deltas.
struct ProbeCounters {
    uint64_t gp0, vblanks, cycle, counter;
    uint64_t deliveries, vblank_deliveries;
    uint64_t chk[6], ci[6];
    uint64_t dirty_insns, idle_skip_n, idle_skip_cycles;
};

// remaining counts down while number counts up from 1. The four totals cover the whole run,
// whereas the stall fields and both PC lists cover one stall and are cleared when it ends.
struct Probe {
    int remaining;
    int number;
    uint64_t gp0_total, swap_total, skip_total, dirty_total;
    ProbeCounters last;
    bool stalled;
    int stalled_vblanks;
    ProbePcList stall_pcs, live_pcs;
};
Probe g_probe{};

void print_list(const char* kind, const char* label, const ProbePcList& list)
{
    // Large enough for a full list: the longest heading used here takes 47 bytes and each of eight
    // entries at most 23.
    char line[320];
    if (probe_pc_list_format(line, sizeof line, kind, label, list) > 0) std::fputs(line, stderr);
}

// Takes one sample of running totals. Arming uses it as the baseline and each frame subtracts the
// previous sample from a new one, so nothing has to be reset in the counters' owners.
ProbeCounters probe_counters()
{
    ProbeCounters c{};
    c.gp0 = gpu_gp0_word_count();
    c.vblanks = vblank_count();
    c.cycle = timing_now();
    c.counter = pacer_now();
    IrqEventStats ev{};
    irq_event_stats(&ev);
    c.deliveries = ev.deliveries;
    c.vblank_deliveries = ev.vblank_deliveries;
    // The event check does not tell function checks from mid-block ones: both stay 0.
    const uint64_t chk[6] = {ev.counted_checks, ev.sr_quick_exits + ev.quiet_exits, 0, 0, ev.decisions, ev.deliveries};
    std::memcpy(c.chk, chk, sizeof chk);
    overlay_irq_counters(c.ci);
    SliceDiag slice{};
    slice_diag(&slice);
    c.dirty_insns = slice.dirty_insns;
    horizon_stats(&c.idle_skip_n, &c.idle_skip_cycles);
    return c;
}

// A guest word at gp + offset through the context's read callback (0 without one).
int32_t gp_word(const CpuContext* ctx, uint32_t offset)
{
    // Register 28 is the MIPS global pointer. The sum is unsigned 32-bit and wraps at the top of
    // the address space.
    return ctx && ctx->read32 ? int32_t(ctx->read32(ctx->gpr[28] + offset)) : 0;
}

}  // namespace

// The arguments must stay in the order of the format, and 64-bit values need the cast because
// uint64_t is not unsigned long long on every platform. iec and im2 are bits 0 and 10 of sr, so
// sr=0x401 prints 1 for both. The result is snprintf's: the full length, which can exceed size
// when the line was cut.
int probe_line_format(char* buf, size_t size, const ProbeLine& l)
{
    using ull = unsigned long long;
    return std::snprintf(
        buf, size,
        "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X idle=0x%08X "
        "unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d rect_dirty=%d "
        "fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d xa=%d wait=%d boost=%d) "
        "exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X gp9f8=%d gpA48=%d dirty_blks=%llu "
        "dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d cause=0x%08X cyc=%llu host_ms=%.2f "
        "chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) ci(unit=%llu supp=%llu none=%llu sr=%llu "
        "deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u svc=%llu) idle_skip(n=%llu cyc=%llu) hz(n=%llu cyc=%llu)\n",
        l.number, l.live, l.ra, l.irq_pc, l.resume, l.func, l.store, l.idle, l.unit, l.disp, l.turbo, l.reached,
        ull(l.swap), ull(l.skip), ull(l.dirty_marks), l.force, l.rect_dirty, l.fb_w, l.fb_h, l.fb_x, l.fb_y, l.dis,
        l.d24, ull(l.gp0), l.cd_pend, l.cd_cmd, l.cd_dly, l.cd_read, l.cd_rdly, l.cd_xa, l.cd_wait, l.cd_boost, l.exc,
        l.cool, l.istat, l.imask, ull(l.vb_raised), ull(l.vb_delivered), ull(l.vb_acked), l.tcb, l.gp9f8, l.gpa48,
        ull(l.dirty_blocks), ull(l.dirty_insns), ull(l.dirty_pumps), ull(l.stores), l.sr, int(l.sr & 1),
        int((l.sr >> 10) & 1), l.cause, ull(l.cycles), l.host_ms, ull(l.chk[0]), ull(l.chk[1]), ull(l.chk[2]),
        ull(l.chk[3]), ull(l.chk[4]), ull(l.chk[5]), ull(l.ci[0]), ull(l.ci[1]), ull(l.ci[2]), ull(l.ci[3]),
        ull(l.ci[4]), ull(l.ci[5]), ull(l.adv_n), ull(l.adv_sum), l.adv_max, ull(l.adv_svc), ull(l.idle_skip_n),
        ull(l.idle_skip_cycles), ull(l.hz_n), ull(l.hz_cycles));
}

// Keeps PCs in the order first seen. A known PC gains a hit, and the count stays at its maximum
// instead of wrapping to 0.
void probe_pc_list_add(ProbePcList* list, uint32_t pc)
{
    for (uint32_t i = 0; i < list->count; ++i) {
        if (list->pc[i] != pc) continue;
        if (list->hits[i] != 0xFFFFFFFFu) ++list->hits[i];
        return;
    }
    // Once eight PCs are held, a new one is dropped, while those already listed go on counting.
    if (list->count >= 8) return;
    list->pc[list->count] = pc;
    list->hits[list->count] = 1;
    ++list->count;
}

// Returns the length actually stored, 0 for an empty list. An entry reads like " 0x80010000×3",
// with the sign taking two bytes in UTF-8.
int probe_pc_list_format(char* buf, size_t size, const char* kind, const char* label, const ProbePcList& list)
{
    if (size == 0) return 0;
    buf[0] = 0;
    if (list.count == 0) return 0;
    size_t n = size_t(std::snprintf(buf, size, "post_load_probe %s (%s):", kind, label));
    // snprintf reports the length it wanted, so n can pass size after a cut. Testing n before each
    // write keeps size - n from wrapping to a huge value.
    for (uint32_t i = 0; i < list.count && n < size; ++i)
        n += size_t(std::snprintf(buf + n, size - n, " 0x%08X\xC3\x97%u", list.pc[i], list.hits[i]));
    if (n < size) n += size_t(std::snprintf(buf + n, size - n, "\n"));
    return int(n < size ? n : size - 1);
}

bool host_post_load_probe_arm()
{
    if (!platform_env_switch_now("PSX_POST_LOAD_PROBE", ENV_ON_WHEN_ONE)) {
        g_probe.remaining = 0;  // a probe armed by an earlier load stops here
        return false;
    }
    g_probe = Probe{};
    g_probe.remaining = k_probe_frames;
    // The baseline is taken at arming, so the first frame's deltas do not include everything
    // counted since the program began.
    g_probe.last = probe_counters();
    std::fprintf(stderr, "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
    return true;
}

int host_post_load_probe_remaining() { return g_probe.remaining > 0 ? g_probe.remaining : 0; }

// Called once per host frame. It samples the counters, fills one ProbeLine from the deltas and the
// current guest state, updates the stall record, prints when the frame qualifies, and closes the
// run on the last frame. It does nothing unless armed.
void host_post_load_probe(int accelerating, int reached)
{
    if (g_probe.remaining <= 0) return;
    ++g_probe.number;
    // Counted down before the work, so the last frame sees 0 below, which forces its line and the
    // closing summary.
    --g_probe.remaining;
    Probe& p = g_probe;
    const ProbeCounters now = probe_counters();
    // A reference into the probe, not a copy: p.last must keep the old sample until every delta
    // has been taken.
    const ProbeCounters& was = p.last;
    ProbeLine l{};
    l.number = p.number;
    l.turbo = accelerating;
    l.reached = reached;
    present_probe_take(&l.skip, &l.swap, &l.dirty_marks, &l.force);
    // These values are added as they come, without subtracting an earlier sample as is done for
    // the counters.
    p.swap_total += l.swap;
    p.skip_total += l.skip;
    p.dirty_total += l.dirty_marks;
    l.gp0 = now.gp0 - was.gp0;
    p.gp0_total += l.gp0;
    const CpuContext* ctx = app_guest_context();
    // Without a guest context the registers print as 0 and the frame is still counted.
    l.live = ctx ? ctx->pc : 0;
    l.ra = ctx ? ctx->gpr[31] : 0;
    l.sr = ctx ? ctx->cop0[k_cop0_sr] : 0;
    l.cause = ctx ? ctx->cop0[k_cop0_cause] : 0;
    l.gp9f8 = gp_word(ctx, 0x9F8);
    l.gpa48 = gp_word(ctx, 0xA48);
    // The current thread's control block; the lookup only reads guest memory.
    l.tcb = ctx && ctx->read32 ? exec_current_tcb(const_cast<CpuContext*>(ctx)) : 0;
    l.irq_pc = irq_last_check_pc();
    l.resume = irq_branch_hint();
    l.func = cpu_current_function;
    DisplayArea area{};
    ws_display_area(&area);
    l.fb_w = uint32_t(area.width);
    l.fb_h = uint32_t(area.height);
    l.fb_x = uint32_t(area.display_x);
    l.fb_y = uint32_t(area.display_y);
    l.dis = area.disabled != 0;
    l.d24 = area.depth24 != 0;
    // The dirty query is skipped for an empty display area, which has no rectangle to ask about.
    if (area.width > 0 && area.height > 0)
        l.rect_dirty = present_rect_dirty(area.display_x, area.display_y, area.width, area.height) ? 1 : 0;
    CdromStateSnapshot cd{};
    cdrom_get_state(&cd);
    l.cd_pend = cd.pending_active;
    l.cd_cmd = cd.pending_cmd;
    l.cd_dly = cd.pending_left;
    l.cd_read = cd.reading;
    l.cd_rdly = cd.read_delay;
    l.cd_xa = cdrom_xa_stream_active();
    l.cd_wait = cdrom_post_load_boost_busy();
    l.cd_boost = cdrom_post_load_boost_remaining();
    IrqStats irq{};
    irq_stats(&irq);
    l.exc = int32_t(irq.in_handler);
    l.cool = int32_t(irq.cooldown_left);
    l.istat = irq_stat_value();
    l.imask = irq_mask_value();
    l.vb_raised = now.vblanks - was.vblanks;
    l.vb_delivered = now.deliveries - was.deliveries;
    l.vb_acked = now.vblank_deliveries - was.vblank_deliveries;
    l.dirty_insns = now.dirty_insns - was.dirty_insns;
    l.cycles = now.cycle - was.cycle;
    // Converted to double before dividing, so fractions survive: 166667 ticks at a frequency of
    // 10000000 print as 16.67.
    l.host_ms = double(now.counter - was.counter) * 1000.0 / double(pacer_frequency_or_one());
    for (int i = 0; i < 6; ++i) {
        l.chk[i] = now.chk[i] - was.chk[i];
        l.ci[i] = now.ci[i] - was.ci[i];
    }
    l.idle_skip_n = now.idle_skip_n - was.idle_skip_n;
    l.idle_skip_cycles = now.idle_skip_cycles - was.idle_skip_cycles;
    // Stall tracking: a frame without GP0 words.
    if (l.gp0 == 0) {
        ++p.stalled_vblanks;
        p.stalled = true;
        // The resume hint stands in when the last check PC is 0. The function goes into the same
        // list, so one frame adds up to two hits to it, or two to one entry when both are equal.
        probe_pc_list_add(&p.stall_pcs, l.irq_pc ? l.irq_pc : l.resume);
        probe_pc_list_add(&p.stall_pcs, l.func);
        if (l.live) probe_pc_list_add(&p.live_pcs, l.live);
    } else if (p.stalled) {
        std::fprintf(stderr,
                     "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                     "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                     p.number, p.stalled_vblanks, l.irq_pc, l.resume, l.func, l.live, l.ra, l.unit, l.disp);
        print_list("stall_pcs", "end", p.stall_pcs);
        print_list("live_pcs", "end", p.live_pcs);
        // Cleared after printing, so that the next stall starts with its own count and empty
        // lists.
        p.stalled = false;
        p.stalled_vblanks = 0;
        p.stall_pcs = ProbePcList{};
        p.live_pcs = ProbePcList{};
    }
    // After the 32nd frame, frames with GPU progress print only every 15th time.
    const bool print = l.gp0 == 0 || p.number <= 32 || p.remaining == 0 || p.number % 15 == 0;
    if (print) {
        char line[1536];
        probe_line_format(line, sizeof line, l);
        std::fputs(line, stderr);
    }
    // Done after the last use of was, which now reads the new sample. It also runs for frames that
    // printed nothing, so a printed line always covers one frame and not the silent ones before
    // it.
    p.last = now;
    if (p.remaining == 0) {
        // A stall still open at the end never reaches the STALL_END branch, so its PCs are printed
        // here under their own label.
        if (p.stalled) {
            print_list("stall_pcs", "done-still-stalled", p.stall_pcs);
            print_list("live_pcs", "done-still-stalled", p.live_pcs);
        }
        std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n",
                     p.number, (unsigned long long)p.swap_total, (unsigned long long)p.skip_total,
                     (unsigned long long)p.dirty_total, (unsigned long long)p.gp0_total);
    }
}
