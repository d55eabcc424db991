// The guest's frame clock (VBLANK) with the video standard, and the SPU's 768-cycle sample
// tick. Both are stepped by the catch-up scheduler.
#pragma once

#include <cstdint>

constexpr uint32_t k_vblank_ntsc_frame = 564480;
constexpr uint32_t k_vblank_pal_frame = 677376;
constexpr uint32_t k_vblank_ntsc_line = 2146;
constexpr uint32_t k_vblank_pal_line = 2157;
constexpr uint32_t k_vblank_ntsc_lines = 263;
constexpr uint32_t k_vblank_pal_lines = 314;
constexpr uint32_t k_spu_sample_cycles = 768;

// Raises every frame that is due: line 0, the GPU's VBlank handler, the clock-multiplier
// guards and the guest VBlank hook, once per frame. Nothing while a guest exception handler
// runs; held off while a memory-card transaction is active (at most ten frame lengths
// after the last exchanged byte).
void vblank_run();
// Scheduler device step: accumulator += n, then vblank_run.
void vblank_advance(uint32_t n);
// Frame length minus the accumulator, 0 when a frame is due.
uint32_t vblank_cycles_to_next();
// The frame accumulator (save states, selfcheck, render passes).
uint32_t vblank_frame_cycles();
void vblank_set_frame_cycles(uint32_t cycles);
// Selects PAL (non-zero) or NTSC; returns 1 when the standard changed, else 0.
int vblank_set_pal(int pal);
int vblank_is_pal();
uint64_t vblank_standard_changes();
uint32_t vblank_frame_length();
uint32_t vblank_line_cycles();
uint32_t vblank_lines_per_frame();
// VBLANK raises since irq_reset.
uint64_t vblank_count();
// Installs the guest VBlank hook (null removes it).
void vblank_set_audio_pump(void (*hook)());
// Cycle at which the serial port last exchanged a byte (as seen by vblank_run).
uint64_t vblank_serial_activity_cycle();

// Called by irq_reset: accumulator and VBLANK count cleared, serial baseline taken.
void vblank_reset_counts();
// Called by irq_reset_for_load: new serial baseline, accumulator kept.
void vblank_take_serial_baseline();

// The SPU sample tick: cycles to the next 768-cycle boundary (1..768), or 0xFFFFFFFF when
// the tick is off (PSX_SPU_SAMPLE_EVENTS "0", no hook, or SPUCNT bit 6 clear).
uint32_t spu_tick_cycles_to_next();
// After every device slice: calls the guest VBlank hook at a 768-cycle boundary.
void spu_tick_run();
// Overrides the PSX_SPU_SAMPLE_EVENTS switch (tests and start-up).
void spu_tick_set_enabled(bool on);

struct SpuTickStats {
    uint64_t queries, refused_switch, refused_hook, refused_control;
    uint64_t runs, boundary_hits, boundary_hits_off_time, pumps;
    uint32_t last_phase, last_distance;
};
void spu_tick_stats(SpuTickStats* out);
