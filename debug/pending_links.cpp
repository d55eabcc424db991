// Forwarding functions to the guest machine core, the serial port and the presenter. The cells
// the guest machine core does not keep answer 0: the translated function executing (translated
// code does not store it at its entries), the dispatcher's written-RAM pump counters and the
// return-bail counters.
#include "debug/pending_links.h"

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/irq.h"
#include "core/probe.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "core/irq_delivery.h"
#include "devices/sio.h"
#include "present/present.h"
#include "devices/mdec.h"

// Forwards the diagnostics' questions to the machine core, the devices and the presenter, and
// returns the answers in plain types: flags become 0 or 1 and some counters are narrowed. Nothing
// is stored here, so a call reflects the owner's state at that moment, and two calls in a row are
// not one snapshot. The exceptions to plain reading are the checkpoint setter and the mixed-depth
// reset, which change the core's state.
uint64_t dbg_link_timing_now() { return timing_now(); }
uint64_t dbg_link_timing_cycle_counter() { return g_timing.counter; }
uint32_t dbg_link_istat() { return irq_stat_value(); }
uint32_t dbg_link_imask() { return irq_mask_value(); }
int dbg_link_irq_in_handler() { return irq_in_handler() ? 1 : 0; }
uint32_t dbg_link_last_store_pc() { return cpu_store_pc; }
uint32_t dbg_link_last_func_addr() { return cpu_current_function; }
int dbg_link_interp_active() { return exec_interp_active() ? 1 : 0; }
uint32_t dbg_link_cpu_static_func() { return 0; }
uint32_t dbg_link_cpu_exec_phase() { return exec_phase(); }
// The relaxed atomic load gives another thread a whole value, but no ordering against other cells.
int dbg_link_exec_dispatch_depth() { return int(__atomic_load_n(&guest_run_depth, __ATOMIC_RELAXED)); }
uint8_t* dbg_link_ram_base() { return bus_ram_base(); }
// The size is tied to the base pointer, so a caller that sees a non-zero size before reading also
// has RAM behind it.
uint32_t dbg_link_ram_size() { return bus_ram_base() ? bus_ram_size() : 0; }
uint32_t dbg_link_ram_mask() { return bus_ram_mask(); }
uint8_t* dbg_link_scratchpad_base() { return bus_scratchpad_base(); }
void dbg_link_set_checkpoint(uint32_t period, void (*callback)(uint64_t, uint32_t))
{
    timing_set_periodic(period, callback);
}

void dbg_link_interp_stop(DbgInterpStop* out)
{
    if (!out) return;
    // The record starts zeroed, so whatever the dispatcher leaves unwritten reads as zero. The
    // abort count is loaded separately and may already include a later stop.
    DispatchAbortRecord a{};
    dispatch_last_abort(&a);
    out->midblock_count = g_dispatch_counters.aborts.load(std::memory_order_relaxed);
    out->pc = a.last_pc;
    out->insn = a.last_insn;
    out->block_entry = a.entry;
    out->entry_ra = a.entry_r31;
    out->entry_sp = a.entry_r29;
    out->insns_into_block = (uint32_t)a.steps;
    out->reason = a.reason;
}

uint64_t dbg_link_segment_miss_total() { return probe_segment_miss_total(); }
uint32_t dbg_link_segment_miss_unique() { return probe_segment_miss_unique(); }

int dbg_link_top_segment_misses(uint32_t* pc, uint32_t* home, uint64_t* count, uint8_t* kind, int n)
{
    // The probe takes an unsigned count, so a negative n would turn into a huge limit without this
    // test.
    if (n <= 0) return 0;
    int got = (int)probe_top_segment_misses(pc, home, count, (uint32_t)n);
    // The unique table keeps no owner; code in the BIOS ROM or the kernel area is the BIOS's.
    for (int i = 0; i < got; ++i) {
        // Dropping the top three bits makes the segment mirrors compare alike: 0xBFC00180 becomes
        // 0x1FC00180 (kind 1), 0x80000080 becomes 0x80 (kind 1), and 0x80012340 becomes 0x12340
        // (kind 0). Entries past the returned count are not written in kind.
        uint32_t phys = pc[i] & 0x1FFFFFFFu;
        kind[i] = (phys >= 0x1FC00000u || phys < 0x10000u) ? 1 : 0;
    }
    return got;
}

void dbg_link_sio_timing_state(int* irq_pending, int* irq_countdown, uint16_t* stat, uint16_t* ctrl)
{
    sio_get_timing_state(irq_pending, irq_countdown, stat, ctrl, nullptr);
}
int dbg_link_sio_card_max_state() { return int(sio_card_max_state()); }
int dbg_link_sio_tx_write_count() { return int(sio_tx_write_count()); }
void dbg_link_dirty_pump_counters(uint64_t* max_gap, uint64_t* count)
{
    if (max_gap) *max_gap = 0;
    if (count) *count = 0;
}
uint64_t dbg_link_vblank_paced_raise_count() { return vblank_count(); }
uint64_t dbg_link_irq_vblank_delivery_count()
{
    uint64_t vblank = 0;
    // Both delivery counts come from one call; the null skips the one not wanted here.
    irq_delivery_counts(nullptr, &vblank);
    return vblank;
}
uint64_t dbg_link_irq_delivery_total()
{
    uint64_t total = 0;
    irq_delivery_counts(&total, nullptr);
    return total;
}
void dbg_link_exec_bail_counters(uint64_t out[4])
{
    for (int i = 0; i < 4; ++i) out[i] = 0;
}
uint32_t dbg_link_present_slow_count() { return uint32_t(host_slow_present_count()); }
int dbg_link_present_vsync_disabled() { return host_vsync_disabled_after_slow() ? 1 : 0; }
int dbg_link_mdec_recently_active(uint32_t frames)
{
    // The cycle counter is loaded atomically because the watchdog asks from its own thread; that
    // value serves as the present moment for the decoder's test.
    return mdec_recently_active_at(__atomic_load_n(&g_timing.counter, __ATOMIC_RELAXED), frames) ? 1 : 0;
}
int dbg_link_mixed_depth() { return dispatch_mixed_depth; }
void dbg_link_mixed_depth_reset() { dispatch_mixed_depth = 0; }
