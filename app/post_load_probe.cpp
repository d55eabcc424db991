// The post-load probe: after a save-state load with PSX_POST_LOAD_PROBE=1, one line per
// host frame on standard error that says what the guest, the drive, the interrupts and the
// GPU did since the previous frame, with stall detection (frames in which the GPU got no
// command words) and the guest PCs seen while stalled (see frame_reports.h).
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "app/frame_pacing.h"
#include "app/frame_reports.h"
#include "app/guest_run.h"
#include "cdrom/cdrom.h"
#include "core/cpu_context.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "platform/env.h"

namespace {

constexpr int k_probe_frames = 300;

struct Probe {
    int remaining;
    int number;
    uint64_t gp0_total, last_gp0;
    uint64_t last_vblanks, last_cycle, last_counter, last_irq_entries;
    bool stalled;
    int stalled_vblanks;
    ProbePcList stall_pcs, live_pcs;
};
Probe g_probe{};

void print_list(const char* kind, const char* label, const ProbePcList& list)
{
    char line[320];
    if (probe_pc_list_format(line, sizeof line, kind, label, list) > 0) std::fputs(line, stderr);
}

}  // namespace

void probe_pc_list_add(ProbePcList* list, uint32_t pc)
{
    for (uint32_t i = 0; i < list->count; ++i) {
        if (list->pc[i] != pc) continue;
        if (list->hits[i] != 0xFFFFFFFFu) ++list->hits[i];
        return;
    }
    if (list->count >= 8) return;
    list->pc[list->count] = pc;
    list->hits[list->count] = 1;
    ++list->count;
}

int probe_pc_list_format(char* buf, size_t size, const char* kind, const char* label, const ProbePcList& list)
{
    if (size == 0) return 0;
    buf[0] = 0;
    if (list.count == 0) return 0;
    size_t n = size_t(std::snprintf(buf, size, "post_load_probe %s (%s):", kind, label));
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
    g_probe.last_gp0 = gpu_gp0_word_count();
    g_probe.last_vblanks = vblank_count();
    g_probe.last_cycle = timing_now();
    g_probe.last_counter = pacer_now();
    std::fprintf(stderr, "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
    return true;
}

int host_post_load_probe_remaining() { return g_probe.remaining > 0 ? g_probe.remaining : 0; }

void host_post_load_probe(int accelerating, int reached)
{
    if (g_probe.remaining <= 0) return;
    ++g_probe.number;
    --g_probe.remaining;
    Probe& p = g_probe;
    const uint64_t gp0 = gpu_gp0_word_count();
    const uint64_t gp0_delta = gp0 - p.last_gp0;
    p.gp0_total += gp0_delta;
    IrqStats irq{};
    irq_stats(&irq);
    const uint64_t vblanks = vblank_count(), cycle = timing_now(), counter = pacer_now();
    const double host_ms = double(counter - p.last_counter) * 1000.0 / double(pacer_frequency() ? pacer_frequency() : 1);
    const CpuContext* ctx = app_guest_context();
    const uint32_t live = ctx ? ctx->pc : 0, ra = ctx ? ctx->gpr[31] : 0;
    const uint32_t sr = ctx ? ctx->cop0[k_cop0_sr] : 0, cause = ctx ? ctx->cop0[k_cop0_cause] : 0;
    const uint32_t irq_pc = irq_last_check_pc(), resume = irq_branch_hint(), func = cpu_current_function;
    DisplayArea area{};
    ws_display_area(&area);
    // Stall tracking: a frame without GP0 words.
    if (gp0_delta == 0) {
        ++p.stalled_vblanks;
        p.stalled = true;
        probe_pc_list_add(&p.stall_pcs, irq_pc ? irq_pc : resume);
        probe_pc_list_add(&p.stall_pcs, func);
        if (live) probe_pc_list_add(&p.live_pcs, live);
    } else if (p.stalled) {
        std::fprintf(stderr,
                     "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                     "live=0x%08X ra=0x%08X)\n",
                     p.number, p.stalled_vblanks, irq_pc, resume, func, live, ra);
        print_list("stall_pcs", "end", p.stall_pcs);
        print_list("live_pcs", "end", p.live_pcs);
        p.stalled = false;
        p.stalled_vblanks = 0;
        p.stall_pcs = ProbePcList{};
        p.live_pcs = ProbePcList{};
    }
    // After the 32nd frame, frames with GPU progress print only every 15th time.
    const bool print = gp0_delta == 0 || p.number <= 32 || p.remaining == 0 || p.number % 15 == 0;
    if (print)
        std::fprintf(stderr,
                     "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X turbo=%d "
                     "reached=%d fb=%dx%d@(%d,%d) dis=%d d24=%d gp0=%llu cd(read=%d xa=%d wait=%d boost=%d) "
                     "istat=0x%X imask=0x%X vb=%llu sr=0x%08X iec=%d im2=%d cause=0x%08X cyc=%llu host_ms=%.2f "
                     "irq_entries=%llu\n",
                     p.number, live, ra, irq_pc, resume, func, accelerating, reached, area.width, area.height,
                     area.display_x, area.display_y, int(area.disabled != 0), int(area.depth24 != 0),
                     (unsigned long long)gp0_delta, int(cdrom_data_read_active()), int(cdrom_xa_stream_active()),
                     int(cdrom_post_load_boost_busy()), int(cdrom_post_load_boost_remaining()), irq_stat_value(),
                     irq_mask_value(), (unsigned long long)(vblanks - p.last_vblanks), sr, int(sr & 1),
                     int((sr >> 10) & 1), cause, (unsigned long long)(cycle - p.last_cycle), host_ms,
                     (unsigned long long)(irq.handler_entries - p.last_irq_entries));
    p.last_gp0 = gp0;
    p.last_vblanks = vblanks;
    p.last_cycle = cycle;
    p.last_counter = counter;
    p.last_irq_entries = irq.handler_entries;
    if (p.remaining == 0) {
        if (p.stalled) {
            print_list("stall_pcs", "done-still-stalled", p.stall_pcs);
            print_list("live_pcs", "done-still-stalled", p.live_pcs);
        }
        std::fprintf(stderr, "post_load_probe DONE: n=%d gp0_tot=%llu\n", p.number, (unsigned long long)p.gp0_total);
    }
}
