// The watchdog's readings of the running machine. The watchdog thread (and a fault handler
// on any thread) reads cells that the emulation thread keeps writing, so each cell is read
// once as a relaxed atomic load: a value may be a moment old, never torn or cached. Readings
// that would have to follow pointers the emulation thread changes (the cycle's external
// accumulator, which may live on its stack) are never taken here; the interrupt counters
// that are only reachable through such a reading are published by the emulation thread at
// its safe points (watchdog_publish_counters) and read from there.
#include <atomic>
#include <cstring>

#include "app/app.h"
#include "core/cpu_context.h"
#include "core/dma.h"
#include "core/dispatch.h"
#include "core/interp.h"
#include "core/io.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/root_counter.h"
#include "core/run_diag.h"
#include "core/timing.h"
#include "debug/dbg_server.h"
#include "debug/pending_links.h"
#include "debug/trace.h"
#include "debug/watchdog.h"
#include "devices/sio.h"
#include "platform/clock.h"

namespace {

template <class T>
T relaxed(const T& cell)
{
    return __atomic_load_n(&cell, __ATOMIC_RELAXED);
}

// Published by the emulation thread at its safe points.
struct PublishedCounters {
    std::atomic<uint64_t> exc_entries{0};
    std::atomic<uint64_t> exc_reentry_blocks{0};
    std::atomic<uint64_t> gpu_list_starts{0};
};
PublishedCounters g_published;

void machine_read(WatchdogReadings* r)
{
    std::memset(r, 0, sizeof *r);
    r->wall = platform_wall_time_s();
    r->frame = relaxed(host_frame_count);
    r->cycle = relaxed(g_timing.counter) + relaxed(g_timing.batch);
    r->cur_fn = relaxed(cpu_current_function);
    r->store_pc = relaxed(cpu_store_pc);

    r->total_checks = irq_check_count();
    r->dispatch_count = uint32_t(irq_full_checks_since_vblank());
    r->in_exception = irq_in_handler() ? 1 : 0;
    uint64_t until = irq_cooldown_until();
    r->cooldown = until > r->cycle ? int(until - r->cycle > 0x7FFFFFFF ? 0x7FFFFFFF : until - r->cycle) : 0;
    r->exc_entries = g_published.exc_entries.load(std::memory_order_relaxed);
    r->exc_reentry_blocks = g_published.exc_reentry_blocks.load(std::memory_order_relaxed);
    r->gpu_list_starts = g_published.gpu_list_starts.load(std::memory_order_relaxed);
    r->i_stat = relaxed(irq_istat);
    r->i_mask = relaxed(irq_imask);

    dbg_link_sio_timing_state(&r->sio_irq_pending, &r->sio_irq_countdown, &r->sio_stat, &r->sio_ctrl);
    r->sio_card_active = sio_card_active() ? 1 : 0;
    r->mc_max = dbg_link_sio_card_max_state();
    r->tx_writes = dbg_link_sio_tx_write_count();

    r->dirty_blocks = g_dispatch_counters.blocks.load(std::memory_order_relaxed);
    r->dirty_insns = g_interp_instructions.load(std::memory_order_relaxed);
    dbg_link_dirty_pump_counters(&r->pump_max_gap, &r->pump_count);

    timers_get(1, &r->t1_count, &r->t1_target, &r->t1_mode, &r->t1_irq_fired);

    exec_watchdog_scan(&r->bail_top_site_ra, &r->bail_top_wild_pc, &r->bail_top_site_sp, &r->bail_top_guest_sp,
                       &r->bail_top_count, &r->bail_unique_keys);
    ExecMismatchFirst first{};
    exec_mismatch_first(&first);
    r->bail_first_site_ra = first.key_a;
    r->bail_first_wild_pc = first.key_b;
    r->bail_first_frame = first.frame;
    r->bail_first_in_exc = first.in_handler;
    ExecRaTripwire tw{};
    exec_ra_tripwire(&tw);
    r->ra_tw_latched = tw.latched;
    r->ra_tw_site = tw.site;
    r->ra_tw_pc = tw.pc;
    r->ra_tw_prev_ra = tw.prev_ra;
    r->ra_tw_frame = tw.frame;
    r->ra_tw_in_exc = tw.in_handler;
    r->ra_tw_sp = tw.sp;

    r->vblank_raise = dbg_link_vblank_paced_raise_count();
    r->vblank_deliver = dbg_link_irq_vblank_delivery_count();
    r->vblank_ack = bus_vblank_ack_count();
    r->vblank_polled_ack = bus_vblank_polled_ack_count();
    r->device_polls = bus_device_poll_count();
    r->irq_deliver = dbg_link_irq_delivery_total();
    r->tcp_ms = dbg_send_time_total();
    r->tcp_dropped = uint32_t(trace_zero_counter());
    uint64_t bails[4];
    dbg_link_exec_bail_counters(bails);
    r->bail_first = bails[0];
    r->bail_resolved = bails[1];
    r->bail_flattened = bails[2];
    r->bail_anomaly = bails[3];
    r->present_slow_count = dbg_link_present_slow_count();
    r->present_vsync_disabled = dbg_link_present_vsync_disabled();
}

constexpr WatchdogSources k_machine_sources = {machine_read, dbg_link_mdec_recently_active};

} // namespace

WatchdogSources watchdog_sources = k_machine_sources;

void watchdog_sources_reset() { watchdog_sources = k_machine_sources; }

void watchdog_publish_counters()
{
    IrqStats s{};
    irq_stats(&s);
    g_published.exc_entries.store(s.handler_entries, std::memory_order_relaxed);
    g_published.exc_reentry_blocks.store(s.blocked_in_handler, std::memory_order_relaxed);
    DmaGpuListStats gpu{};
    dma_gpu_list_stats(&gpu);
    g_published.gpu_list_starts.store(gpu.starts, std::memory_order_relaxed);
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
