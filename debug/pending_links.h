// Reads of the guest machine core's state that the diagnostics need. Each goes through one small
// forwarding function so that the diagnostics build before their neighbours exist; the
// bodies live in pending_links.cpp and become direct calls as the neighbours land.
#pragma once

#include <cstdint>

// Guest machine core: timing and interrupts.
uint64_t dbg_link_timing_now();           // current guest cycle
uint64_t dbg_link_timing_cycle_counter(); // cycle counter without batched cycles
uint32_t dbg_link_istat();                // I_STAT
uint32_t dbg_link_imask();                // I_MASK
int dbg_link_irq_in_handler();            // non-zero while a guest interrupt handler runs
// Guest machine core: execution cells.
uint32_t dbg_link_last_store_pc();        // PC of the latest guest store
uint32_t dbg_link_last_func_addr();       // function most recently entered through dispatch
int dbg_link_interp_active();             // non-zero while the interpreter runs guest code
uint32_t dbg_link_cpu_static_func();      // translated function executing (0: not kept yet)
uint32_t dbg_link_cpu_exec_phase();       // 0 other, 1 interp, 2 native, 3 translated, 4 GPU
int dbg_link_exec_dispatch_depth();       // nesting depth of guest dispatch
// Guest machine core: memory.
uint8_t* dbg_link_ram_base();             // host pointer to guest RAM, null before the bus
uint32_t dbg_link_ram_size();             // 0x200000 or 0x800000 (0 before the bus)
uint32_t dbg_link_ram_mask();             // RAM mirror mask
uint8_t* dbg_link_scratchpad_base();      // 1 KiB scratchpad, null before the bus
// The scheduler's periodic checkpoint slot.
void dbg_link_set_checkpoint(uint32_t period, void (*callback)(uint64_t cycle, uint32_t periods));

// The dispatcher's record of the last interpreted block that stopped on an unsupported
// instruction.
struct DbgInterpStop {
    uint64_t midblock_count;
    uint32_t pc, insn, block_entry, entry_ra, entry_sp, insns_into_block;
    const char* reason;  // null when absent
};
void dbg_link_interp_stop(DbgInterpStop* out);

// Segment-miss probe of the dispatcher.
uint64_t dbg_link_segment_miss_total();
uint32_t dbg_link_segment_miss_unique();
int dbg_link_top_segment_misses(uint32_t* pc, uint32_t* home, uint64_t* count, uint8_t* kind, int n);

// Counters the watchdog and the probe read. Any thread, signal context included. Those whose
// owner does not keep them answer 0: the pump counters and the bail counters (see
// pending_links.cpp).
// Serial port: interrupt pending and countdown, status and control registers.
void dbg_link_sio_timing_state(int* irq_pending, int* irq_countdown, uint16_t* stat, uint16_t* ctrl);
int dbg_link_sio_card_max_state();        // highest memory-card state reached
int dbg_link_sio_tx_write_count();        // serial transmit-register writes
// Dispatcher: largest instruction gap between written-RAM pumps, and the pump count.
void dbg_link_dirty_pump_counters(uint64_t* max_gap, uint64_t* count);
uint64_t dbg_link_vblank_paced_raise_count();
uint64_t dbg_link_irq_vblank_delivery_count();
uint64_t dbg_link_irq_delivery_total();
// Return bails: first, resolved, flattened, anomaly.
void dbg_link_exec_bail_counters(uint64_t out[4]);
uint32_t dbg_link_present_slow_count();
int dbg_link_present_vsync_disabled();
// The movie decoder ran a colour decode within the last `frames` units of 10 ms of guest time
// (the watchdog's question; any thread).
int dbg_link_mdec_recently_active(uint32_t frames);
// Nesting depth of mixed interpreted/translated frames, and its reset at a new frame.
int dbg_link_mixed_depth();
void dbg_link_mixed_depth_reset();
