// Inert bodies of the forwarding functions declared in pending_links_timing.h. None of them
// has an observable effect beyond the record in g_timing_link_log; they are replaced by
// direct calls as the neighbours land.
#include "core/pending_links_timing.h"

#include <cstdio>
#include <cstring>

TimingLinkLog g_timing_link_log;

void timing_link_log_reset() { std::memset(&g_timing_link_log, 0, sizeof g_timing_link_log); }

static TimingLinkLog& L = g_timing_link_log;

uint8_t* timing_link_ram_base() { return L.ram; }
uint32_t timing_link_ram_size() { return L.ram ? L.ram_size : 0; }
uint32_t timing_link_ram_mask() { return L.ram ? L.ram_size - 1 : 0; }

static uint32_t test_ram_read(uint32_t address) {
    if (!L.ram) return 0;
    uint32_t off = (address & 0x1FFFFFFF) & (L.ram_size - 1) & ~3u;
    if ((address & 0x1FFFFFFF) >= 0x800000) return 0;
    const uint8_t* p = L.ram + off;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t timing_link_load32_slow(CpuContext*, uint32_t address, uint32_t, uint32_t) { return test_ram_read(address); }
uint16_t timing_link_load16_slow(CpuContext*, uint32_t address, uint32_t, uint32_t) {
    return uint16_t(test_ram_read(address) >> (8 * (address & 2)));
}
bool timing_link_load_delay_enabled() { return true; }
uint32_t timing_link_bus_read32(uint32_t address) { return test_ram_read(address); }
void timing_link_bus_write32(uint32_t address, uint32_t value) {
    if (!L.ram || (address & 0x1FFFFFFF) >= 0x800000) return;
    uint8_t* p = L.ram + ((address & 0x1FFFFFFF) & (L.ram_size - 1) & ~3u);
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
    p[3] = uint8_t(value >> 24);
}
uint32_t timing_link_ram_word_offset_loose(uint32_t address) {
    uint32_t mask = L.ram ? L.ram_size - 1 : 0x1FFFFF;
    return address & mask & ~3u;
}
void timing_link_note_ram_write(uint32_t, uint32_t) {}
uint64_t timing_link_guest_store_count() { return L.store_count; }
uint64_t timing_link_io_access_count() { return L.io_count; }
uint32_t timing_link_store_pc() { return 0; }
uint32_t timing_link_current_function() { return 0; }

bool timing_link_dispatch_return_pending() { return false; }
bool timing_link_block_head_nested() { return false; }
bool timing_link_interp_check_active() { return false; }
void timing_link_load_delay_reset() {}
void timing_link_rebase_dispatch_count() {}

bool timing_link_capture_armed() { return false; }
uint32_t timing_link_idle_skip_suppression() { return 0; }
void timing_link_capture_preserve_range(uint32_t, uint32_t) {}
void timing_link_capture_add_seed(uint32_t, uint32_t, const uint8_t*) {}

bool timing_link_netplay_active() { return false; }
bool timing_link_selfcheck_armed() { return false; }

uint64_t timing_link_host_frame() { return 0; }

void timing_link_fatal(const char* reason) {
    L.fatal_count++;
    std::snprintf(L.fatal_reason, sizeof L.fatal_reason, "%s", reason ? reason : "");
}

void timing_link_gpu_vblank() { L.gpu_vblanks++; }
void timing_link_gpu_write_gp0(uint32_t source, uint32_t word) {
    if (L.gp0_count < 256) L.gp0_words[L.gp0_count] = word;
    L.gp0_count++;
    L.gp0_last_source = source;
}
uint32_t timing_link_gpu_read_data() { return L.gpu_read_value; }
void timing_link_gpu_list_begin() { L.list_begins++; }
void timing_link_gpu_list_prescan(uint32_t) { L.list_prescans++; }
void timing_link_gpu_list_on_header(uint32_t, uint32_t) {}
bool timing_link_gpu_list_on_node(uint32_t, uint32_t) { return true; }
void timing_link_gpu_list_node_step(uint32_t, uint32_t) { L.list_nodes++; }
void timing_link_gpu_list_end() { L.list_ends++; }
void timing_link_gpu_list_restore_index(uint32_t) {}

void timing_link_sio_step(uint32_t) {}
uint32_t timing_link_sio_next(uint32_t) { return 0xFFFFFFFF; }
uint32_t timing_link_sio_trace_count() { return L.sio_trace_count; }
bool timing_link_sio_card_active() { return L.sio_card_active; }
uint16_t timing_link_spu_control() { return L.spu_control; }
void timing_link_spu_dma_write(uint32_t word) {
    if (L.spu_count < 256) L.spu_words[L.spu_count] = word;
    L.spu_count++;
}
uint32_t timing_link_spu_dma_read() { return L.spu_read_value; }
void timing_link_audio_event(uint32_t, uint32_t, uint32_t) { L.audio_events++; }
bool timing_link_mdec_in_ready() { return false; }
bool timing_link_mdec_out_ready() { return false; }
uint32_t timing_link_mdec_dma_in(const uint32_t*, uint32_t) { return 0; }
void timing_link_mdec_write_word(uint32_t) {}
uint32_t timing_link_mdec_read_word() { return 0; }
void timing_link_mdec_add_out_words(uint32_t, uint32_t) {}

void timing_link_cdrom_step(uint32_t) {}
uint32_t timing_link_cdrom_next(uint32_t) { return 0xFFFFFFFF; }
uint32_t timing_link_cdrom_block_words() { return 512; }
uint32_t timing_link_cdrom_words_available() { return L.cdrom_words; }
uint32_t timing_link_cdrom_read_word() {
    if (L.cdrom_words) L.cdrom_words--;
    return L.cdrom_next_word++;
}
int32_t timing_link_cdrom_lba() { return 0; }
void timing_link_cdrom_view(TimingLinkCdromView* out) {
    if (out) std::memset(out, 0, sizeof *out);
}

int timing_link_mod_writes_blocked() { return 0; }
