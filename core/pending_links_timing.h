// Calls from the timing, interrupt and DMA modules into neighbours that have not landed
// yet. Each goes through one small forwarding function whose inert body lives in
// pending_links_timing.cpp; they become direct calls as the neighbours land.
#pragma once

#include <cstdint>

struct CpuContext;

// Guest memory and bus.
uint8_t* timing_link_ram_base();      // host pointer to guest RAM, null before the bus exists
uint32_t timing_link_ram_size();      // RAM size in bytes (0 before the bus exists)
uint32_t timing_link_ram_mask();      // RAM mirror mask
uint32_t timing_link_load32_slow(CpuContext* ctx, uint32_t address, uint32_t target, uint32_t mask);
uint16_t timing_link_load16_slow(CpuContext* ctx, uint32_t address, uint32_t target, uint32_t mask);
bool timing_link_load_delay_enabled();
uint32_t timing_link_bus_read32(uint32_t address);
void timing_link_bus_write32(uint32_t address, uint32_t value);
uint32_t timing_link_ram_word_offset_loose(uint32_t address);  // RAM offset of a list node
void timing_link_note_ram_write(uint32_t address, uint32_t bytes);
uint64_t timing_link_guest_store_count();
uint64_t timing_link_io_access_count();
uint32_t timing_link_store_pc();          // guest PC of the store in progress
uint32_t timing_link_current_function();  // translated function entered last

// Execution spine (dispatcher, interpreter, BIOS dispatch loop).
bool timing_link_dispatch_return_pending();
bool timing_link_block_head_nested();
bool timing_link_interp_check_active();
void timing_link_load_delay_reset();
void timing_link_rebase_dispatch_count();

// Overlay capture and native code.
bool timing_link_capture_armed();
uint32_t timing_link_idle_skip_suppression();
void timing_link_capture_preserve_range(uint32_t address, uint32_t bytes);
void timing_link_capture_add_seed(uint32_t address, uint32_t bytes, const uint8_t* data);

// Save states and netplay.
bool timing_link_netplay_active();
bool timing_link_selfcheck_armed();

// Start-up and frame pump.
uint64_t timing_link_host_frame();

// Diagnostics.
void timing_link_fatal(const char* reason);

// GPU.
void timing_link_gpu_vblank();
void timing_link_gpu_write_gp0(uint32_t source, uint32_t word);
uint32_t timing_link_gpu_read_data();
void timing_link_gpu_list_begin();
void timing_link_gpu_list_prescan(uint32_t ram_offset);
void timing_link_gpu_list_on_header(uint32_t node, uint32_t header);
bool timing_link_gpu_list_on_node(uint32_t node, uint32_t words);
void timing_link_gpu_list_node_step(uint32_t node, uint32_t words);
void timing_link_gpu_list_end();
void timing_link_gpu_list_restore_index(uint32_t index);

// Serial port, SPU, MDEC.
void timing_link_sio_step(uint32_t n);
uint32_t timing_link_sio_next(uint32_t line_mask);
uint32_t timing_link_sio_trace_count();
bool timing_link_sio_card_active();
uint16_t timing_link_spu_control();
void timing_link_spu_dma_write(uint32_t word);
uint32_t timing_link_spu_dma_read();
void timing_link_audio_event(uint32_t kind, uint32_t words, uint32_t address);
bool timing_link_mdec_in_ready();
bool timing_link_mdec_out_ready();
uint32_t timing_link_mdec_dma_in(const uint32_t* words, uint32_t count);
void timing_link_mdec_write_word(uint32_t word);
uint32_t timing_link_mdec_read_word();
void timing_link_mdec_add_out_words(uint32_t address, uint32_t words);

// CD-ROM controller.
void timing_link_cdrom_step(uint32_t n);
uint32_t timing_link_cdrom_next(uint32_t line_mask);
uint32_t timing_link_cdrom_block_words();
uint32_t timing_link_cdrom_words_available();
uint32_t timing_link_cdrom_read_word();
int32_t timing_link_cdrom_lba();
struct TimingLinkCdromView {
    int32_t lba;
    uint32_t sector_size;
    uint32_t read_position;
    uint32_t mode;
    uint32_t data_available;
};
void timing_link_cdrom_view(TimingLinkCdromView* out);

// What the inert bodies record and answer, so that tests can drive and observe the
// timing, interrupt and DMA modules before the real neighbours exist.
struct TimingLinkLog {
    uint8_t* ram;                 // test RAM behind the memory forwarders (null = none)
    uint32_t ram_size;            // its size, a power of two
    uint32_t gp0_words[256];      // GP0 words delivered (first 256)
    uint32_t gp0_count;
    uint32_t gp0_last_source;
    uint32_t gpu_read_value;      // answer of the GPUREAD forwarder
    uint32_t gpu_vblanks;         // gpu_vblank calls
    uint32_t list_begins, list_ends, list_prescans, list_nodes;
    uint32_t spu_words[256];      // words handed to the SPU (first 256)
    uint32_t spu_count;
    uint32_t spu_read_value;      // answer of the SPU read forwarder
    uint16_t spu_control;         // answer of the SPU control register forwarder
    uint32_t audio_events;
    uint32_t sio_trace_count;     // answer of the exchanged-byte count forwarder
    bool sio_card_active;         // answer of the card-transaction forwarder
    uint32_t fatal_count;
    char fatal_reason[160];
    uint64_t store_count;         // answer of the guest store counter
    uint64_t io_count;            // answer of the I/O access counter
    uint32_t cdrom_words;         // words the fake CD-ROM still has in its buffer
    uint32_t cdrom_next_word;     // value of the next word it delivers (then increments)
};
extern TimingLinkLog g_timing_link_log;
// Clears the log and every answer (test RAM detached).
void timing_link_log_reset();

// Mod runtime: non-zero while a sandboxed hook runs during netplay.
int timing_link_mod_writes_blocked();
