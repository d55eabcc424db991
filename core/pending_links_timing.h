// Calls from the timing, interrupt and DMA modules into neighbours, each through one small
// forwarding function in pending_links_timing.cpp. Those whose neighbour exists forward to
// it. They become direct calls at their call sites over time.
#pragma once

#include <cstdint>

// Execution spine (dispatcher, interpreter, BIOS dispatch loop).
bool timing_link_dispatch_return_pending();  // the BIOS dispatch loop has a return unwind pending
bool timing_link_block_head_nested();        // a nested block-head run of the dispatcher
bool timing_link_interp_check_active();      // the interpreter records or replays a check
void timing_link_rebase_dispatch_count();    // the dispatcher's dispatch-count baseline

// Overlay capture and native code.
uint32_t timing_link_idle_skip_suppression();
void timing_link_capture_preserve_range(uint32_t address, uint32_t bytes);
void timing_link_capture_add_seed(uint32_t address, uint32_t bytes, const uint8_t* data);

// Save states.
bool timing_link_selfcheck_armed();

// Mod runtime: non-zero while a sandboxed hook runs during netplay.
int timing_link_mod_writes_blocked();

// Start-up and frame pump.
uint64_t timing_link_host_frame();

// SPU host audio: the audio event ring.
void timing_link_audio_event(uint32_t kind, uint32_t words, uint32_t address);

// CD-ROM controller state for the DMA history.
struct TimingLinkCdromView {
    int32_t lba;
    uint32_t sector_size;
    uint32_t read_position;
    uint32_t mode;
    uint32_t data_available;
};
void timing_link_cdrom_view(TimingLinkCdromView* out);

// What the inert bodies record, so that tests can observe the calls.
struct TimingLinkLog {
    uint32_t audio_events;
};
extern TimingLinkLog g_timing_link_log;
void timing_link_log_reset();
