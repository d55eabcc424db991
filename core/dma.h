// The DMA controller: seven channels between guest RAM and the devices (0 MDEC in,
// 1 MDEC out, 2 GPU, 3 CD-ROM, 4 SPU, 5 PIO, 6 OTC), registers at 0x1F801080..0x1F8010F7.
// Immediate channels move all words at start and time their completion; MDEC and CD-ROM
// move words as elapsed cycles allow; a GPU linked list is walked one word per cycle.
// Completion sets the channel's DICR flag and raises interrupt line 3.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int k_dma_channels = 7;
constexpr size_t k_dma_state_bytes = 253;

enum : uint32_t {
    k_chcr_from_ram = 1u << 0,
    k_chcr_step_back = 1u << 1,
    k_chcr_busy = 1u << 24,
    k_chcr_trigger = 1u << 28,
    k_dicr_force = 1u << 15,
    k_dicr_master_enable = 1u << 23,
};

// Register access (physical addresses); mask selects the bits a narrow store writes.
uint32_t dma_read_reg(uint32_t address);
void dma_write_reg(uint32_t address, uint32_t value, uint32_t mask);
void dma_write_reg32(uint32_t address, uint32_t value);

void dma_reset();
void dma_start_channel(int ch);
void dma_stop_channel(int ch);
// Completion: clears CHCR bits 24 and 28, sets the DICR flag, raises IRQ 3 when it rises.
void dma_update_irq(int ch);
// Scheduler device step and queries (0xFFFFFFFF = nothing pending).
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_next();
uint32_t dma_cycles_to_next_enabled(uint32_t i_mask);
uint32_t dma_cycles_to_next_irq(uint32_t i_mask);

bool dma_cdrom_active();
bool dma_gpu_list_active();
// Batched list walks (on by default): while the CPU is held for a GPU list and no other
// channel streams, the walker's next scheduler event is its end or a batch of steps ahead
// rather than every step. Tests turn it off to compare; the count is of events that covered
// more than one step.
void dma_walk_batch_set(bool on);
uint64_t dma_walk_batched_events();
uint32_t dma_dpcr_value();
uint32_t dma_dicr_value();  // bit 31 computed as on a register read

// A mod service writes a block into RAM as a CD-ROM DMA would; false when the address or
// length is not word-aligned, data is missing or the block does not fit in RAM.
bool dma_inject_ram_write(uint32_t address, const uint8_t* bytes, uint32_t length, int32_t lba);

// The 253-byte state record. dma_state_check refuses a record the controller could never have
// written (flags outside 0 and 1, stream counts above their totals, the CD-ROM stream's start
// outside RAM, the list walker off a RAM word or with counts no list node has, DICR bits the
// register cannot hold) and names the field in why (when given); it changes nothing.
// dma_load_state applies a record that passes the check and changes nothing for any other.
size_t dma_state_size();
void dma_save_state(uint8_t* out);
bool dma_state_check(const uint8_t* rec, size_t size, char* why = nullptr, size_t why_size = 0);
bool dma_load_state(const uint8_t* rec, size_t size);

// The devices a transfer talks to, in one table so that tests can stand in for them. Bring-up
// registers the real GPU, SPU, MDEC and CD-ROM functions (app/floor_tables_core.cpp). Every
// slot is called on the emulation thread, inside a transfer; none is null once registered.
struct DmaDevicePorts {
    void (*gpu_write_gp0)(uint32_t source, uint32_t word);  // source address, then the GP0 word
    uint32_t (*gpu_read_data)();
    void (*spu_write)(uint32_t word);
    uint32_t (*spu_read)();
    void (*audio_event)(uint32_t kind, uint32_t words, uint32_t address);  // 8 write, 11 read
    bool (*mdec_in_ready)();
    bool (*mdec_out_ready)();
    uint32_t (*mdec_dma_in)(const uint32_t* words, uint32_t count);  // words taken
    void (*mdec_write_word)(uint32_t word);
    uint32_t (*mdec_read_word)();
    void (*mdec_add_out_words)(uint32_t address, uint32_t words);
    uint32_t (*cdrom_block_words)();
    uint32_t (*cdrom_words_available)();
    uint32_t (*cdrom_read_word)();
    int32_t (*cdrom_lba)();
    // The words of one list packet, the word at source first and the others after it (null:
    // the list walk hands each word to gpu_write_gp0).
    void (*gpu_write_gp0_block)(uint32_t source, const uint32_t* words, uint32_t count);
};
// Bring-up: the real devices (copied); they become the table in use unless a test installed
// another.
void dma_register_device_ports(const DmaDevicePorts* ports);
// Installs a port table (null restores the registered devices). The table must outlive its use.
void dma_set_device_ports(const DmaDevicePorts* ports);
// The ports in use (never null).
const DmaDevicePorts* dma_device_ports();
const DmaDevicePorts* dma_default_device_ports();

// What the bus and the diagnostics read while a transfer runs.
struct DmaContext {
    uint32_t depth;         // above 0 while a DMA transfer writes memory
    int32_t channel;        // -1 when none
    uint32_t address;       // current RAM address
    uint32_t words;         // current word count (or BCR)
    uint32_t source_pc;     // store PC that started the transfer
};
// The context cell itself (read inline by the bus's store path; only core/dma.cpp writes it).
extern DmaContext dma_context_cell;
inline const DmaContext* dma_context() { return &dma_context_cell; }

// Counters of accesses to addresses of the window that hold no register.
uint64_t dma_unmapped_reads();
uint64_t dma_unmapped_writes();

// ---- Diagnostics ----------------------------------------------------------------------

constexpr uint32_t k_dma_trace_capacity = 16384;
constexpr uint32_t k_dma_cdrom_history_capacity = 8192;
constexpr uint32_t k_dma_cd_read_log_capacity = 65536;
constexpr uint32_t k_dma_hold_capacity = 4096;

enum : uint32_t { k_dma_trace_start = 83, k_dma_trace_completion = 67, k_dma_trace_dicr = 87 };

struct DmaTraceEntry {
    uint64_t sequence;
    uint32_t frame, kind, channel, words, address, value, mask;
    uint32_t madr, bcr, chcr, dpcr, dicr_before, dicr_after, istat_before, istat_after;
    uint32_t function, store_pc;
};

struct DmaCdromRecord {
    uint64_t sequence;
    uint32_t frame_start, frame_end;
    uint32_t start_address, final_address;
    uint32_t requested_words, moved_words;
    uint32_t bcr, chcr, dpcr, dicr_start, dicr_end, istat_start, istat_end;
    uint32_t function, store_pc;
    int32_t lba;
    uint32_t sector_size, read_pos_start, read_pos_end, mode;
    uint8_t data_start, data_end, completed;
    uint32_t first_words[16];
    uint32_t last_words[16];  // sliding window; the newest word at index (moved - 1) % 16
};

struct DmaGpuListStats {
    uint64_t starts, dropped_starts, completions, cancels;
    uint32_t last_nodes, max_nodes, last_steps, max_steps;
    uint64_t last_cycles, max_cycles;
    uint64_t chcr_reads, chcr_reads_during_walk;
    uint32_t polls_current_walk;
    struct Cancel {
        uint32_t store_pc, chcr, nodes, words, cycles, polls;
    } cancel_ring[8];
    uint32_t cancel_count;
    uint32_t kick_pc;
    uint8_t walk_active;
};

struct DmaHoldEntry {
    uint64_t sequence;
    uint64_t cycle;
    uint32_t held_cycles, words, steps, host_us, frame, kick_pc, list_start;
    uint8_t in_handler, still_active;
};

struct DmaHoldTotals {
    uint64_t holds, held_cycles, host_us, words, steps;
    uint64_t handler_holds, handler_held_cycles, handler_host_us;
};

struct DmaStatusSnapshot {
    uint32_t dpcr, dicr;
    struct Channel {
        uint32_t madr, bcr, chcr;
        uint8_t active;
        uint32_t remaining;
        uint32_t accumulator;  // cycles for streaming channels, else the completion timer's cycles
    } channel[k_dma_channels];
};

uint64_t dma_trace_ring(const DmaTraceEntry** entries_out);
void dma_trace_clear();
uint64_t dma_cdrom_history(const DmaCdromRecord** records_out);
void dma_cdrom_history_clear();
uint32_t dma_cd_read_log_total();
uint32_t dma_cd_read_log_entry(uint32_t index, int32_t* lba_out, uint32_t* dest_out, uint32_t* size_out);
void dma_gpu_list_stats(DmaGpuListStats* out);
const DmaHoldEntry* dma_stats(DmaHoldTotals* totals_out, uint64_t* sequence_out);
void dma_status_snapshot(DmaStatusSnapshot* out);
