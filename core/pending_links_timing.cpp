// Bodies of the forwarding functions declared in pending_links_timing.h. Those whose
// neighbour exists forward to it (the dispatcher, lockstep, overlay, mod runtime, save-state
// and frame-pump cells, the audio event ring, the CD-ROM view).
#include "core/pending_links_timing.h"

#include <cstring>

#include "cdrom/cdrom.h"
#include "core/dispatch.h"
#include "core/frame_count.h"
#include "core/lockstep.h"
#include "devices/spu_taps.h"
#include "mods/mods.h"
#include "overlay/overlay.h"
#include "state/state.h"

TimingLinkLog g_timing_link_log;

void timing_link_log_reset() { std::memset(&g_timing_link_log, 0, sizeof g_timing_link_log); }

static TimingLinkLog& L = g_timing_link_log;

// A run loop's return unwind is pending while guest_unwind_pending is set.
bool timing_link_dispatch_return_pending() { return guest_unwind_pending != 0; }
bool timing_link_block_head_nested() { return dispatch_in_precise_slice(); }
bool timing_link_interp_check_active() { return lockstep_recording() || lockstep_replaying(); }
void timing_link_rebase_dispatch_count() { dispatch_rebase_check_count(); }

uint32_t timing_link_idle_skip_suppression() { return overlay_idle_skip_suppression; }
void timing_link_capture_preserve_range(uint32_t address, uint32_t bytes) {
    overlay_capture_preserve_range(address, bytes);
}
void timing_link_capture_add_seed(uint32_t address, uint32_t bytes, const uint8_t* data) {
    overlay_capture_add_seed(address, bytes, data);
}

bool timing_link_selfcheck_armed() { return selfcheck_armed(); }
int timing_link_mod_writes_blocked() { return mod_writes_blocked(); }
uint64_t timing_link_host_frame() { return host_frame_count; }

// DMA channel 4 transfers go into the audio event ring (kind 8 into the SPU, 11 out of it).
void timing_link_audio_event(uint32_t kind, uint32_t words, uint32_t address) {
    L.audio_events++;
    audio_event_record(kind, words, address);
}

// The CD-ROM controller's read position for the DMA history.
void timing_link_cdrom_view(TimingLinkCdromView* out) {
    if (!out) return;
    CdromDriveView v;
    cdrom_drive_view(&v);
    out->lba = v.lba;
    out->sector_size = v.sector_size;
    out->read_position = v.read_position;
    out->mode = v.mode;
    out->data_available = v.data_available;
}
