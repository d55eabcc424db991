// Inert bodies of the forwarding functions declared in pending_links_timing.h. None of them
// has an observable effect beyond the record in g_timing_link_log; they are replaced by
// direct calls as the neighbours land.
#include "core/pending_links_timing.h"

#include <cstring>

TimingLinkLog g_timing_link_log;

void timing_link_log_reset() { std::memset(&g_timing_link_log, 0, sizeof g_timing_link_log); }

static TimingLinkLog& L = g_timing_link_log;

bool timing_link_dispatch_return_pending() { return false; }
bool timing_link_block_head_nested() { return false; }
bool timing_link_interp_check_active() { return false; }
void timing_link_rebase_dispatch_count() {}

uint32_t timing_link_idle_skip_suppression() { return 0; }
void timing_link_capture_preserve_range(uint32_t, uint32_t) {}
void timing_link_capture_add_seed(uint32_t, uint32_t, const uint8_t*) {}

bool timing_link_selfcheck_armed() { return false; }
int timing_link_mod_writes_blocked() { return 0; }
uint64_t timing_link_host_frame() { return 0; }

void timing_link_gpu_list_begin() { L.list_begins++; }
void timing_link_gpu_list_prescan(uint32_t) { L.list_prescans++; }
void timing_link_gpu_list_on_header(uint32_t, uint32_t) {}
bool timing_link_gpu_list_on_node(uint32_t, uint32_t) { return true; }
void timing_link_gpu_list_node_step(uint32_t, uint32_t) { L.list_nodes++; }
void timing_link_gpu_list_end() { L.list_ends++; }
void timing_link_gpu_list_restore_index(uint32_t) {}

void timing_link_audio_event(uint32_t, uint32_t, uint32_t) { L.audio_events++; }

void timing_link_cdrom_view(TimingLinkCdromView* out) {
    if (out) std::memset(out, 0, sizeof *out);
}
