// The watchdog's readings of the running machine. The watchdog thread (and a fault handler
// on any thread) reads cells that the emulation thread keeps writing, so each cell is read
// once as a relaxed atomic load: a value may be a moment old, never torn or cached. Readings
// that would have to follow pointers the emulation thread changes (the cycle's external
// accumulator, which may live on its stack) are never taken here; the interrupt counters
// that are only reachable through such a reading are published by the emulation thread at
// its safe points (the publish slot) and read from there. Bring-up installs these readers
// into the watchdog's table (diag/watchdog.h).
#include <atomic>
#include <cstring>

#include "app/floor_tables.h"
#include "core/cpu_context.h"
#include "core/dma.h"
#include "core/dispatch.h"
#include "core/frame_count.h"
#include "core/interp.h"
#include "core/io.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/root_counter.h"
#include "core/run_diag.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "debug/dbg_server.h"
#include "devices/mdec.h"
#include "diag/trace.h"
#include "diag/watchdog.h"
#include "devices/sio.h"
#include "platform/clock.h"
#include "present/present.h"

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

    sio_get_timing_state(&r->sio_irq_pending, &r->sio_irq_countdown, &r->sio_stat, &r->sio_ctrl, nullptr);
    r->sio_card_active = sio_card_active() ? 1 : 0;
    r->mc_max = int(sio_card_max_state());
    r->tx_writes = int(sio_tx_write_count());

    r->dirty_blocks = g_dispatch_counters.blocks.load(std::memory_order_relaxed);
    r->dirty_insns = g_interp_instructions.load(std::memory_order_relaxed);
    // The dispatcher keeps no written-RAM pump counters: pump_max_gap and pump_count stay 0.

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

    r->vblank_raise = vblank_count();
    uint64_t delivered = 0, vblanks_delivered = 0;
    irq_delivery_counts(&delivered, &vblanks_delivered);
    r->vblank_deliver = vblanks_delivered;
    r->vblank_ack = bus_vblank_ack_count();
    r->vblank_polled_ack = bus_vblank_polled_ack_count();
    r->device_polls = bus_device_poll_count();
    r->irq_deliver = delivered;
    r->tcp_ms = dbg_send_time_total();
    r->tcp_dropped = uint32_t(trace_zero_counter());
    // No return bails are counted in this runtime: bail_first .. bail_anomaly stay 0.
    r->present_slow_count = uint32_t(host_slow_present_count());
    r->present_vsync_disabled = host_vsync_disabled_after_slow() ? 1 : 0;
}

// The movie decoder ran a colour decode within the last `frames` units of 10 ms of guest time.
int machine_mdec_recently_active(uint32_t frames)
{
    return mdec_recently_active_at(relaxed(g_timing.counter), frames) ? 1 : 0;
}

void machine_publish()
{
    IrqStats s{};
    irq_stats(&s);
    g_published.exc_entries.store(s.handler_entries, std::memory_order_relaxed);
    g_published.exc_reentry_blocks.store(s.blocked_in_handler, std::memory_order_relaxed);
    DmaGpuListStats gpu{};
    dma_gpu_list_stats(&gpu);
    g_published.gpu_list_starts.store(gpu.starts, std::memory_order_relaxed);
}

constexpr WatchdogSources k_machine_sources = {machine_read, machine_mdec_recently_active, machine_publish};

} // namespace

void floor_tables_install_watchdog() { watchdog_sources_install(&k_machine_sources); }
