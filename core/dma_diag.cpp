// DMA diagnostics: the trace ring, the CD-ROM transfer history, the CD read log, the GPU
// list statistics and the hold ring. None of them influences emulation.
#include <cstring>

#include "core/bus_devices.h"
#include "core/cpu_context.h"
#include "core/dma.h"
#include "core/dma_diag.h"
#include "core/frame_count.h"
#include "platform/memory.h"

// Module state, emulation thread only.
static DmaTraceEntry s_trace[k_dma_trace_capacity];
// Counts the records ever written, so the newest one has sequence s_trace_seq - 1. With the
// capacity of 16384, record 16384 goes back to slot 0 and overwrites the oldest.
static uint64_t s_trace_seq;
static DmaCdromRecord s_history[k_dma_cdrom_history_capacity];
static uint64_t s_history_seq;
// The transfer in progress is built here and copied into s_history only by dma_diag_cd_close, so
// readers of the history never meet a half-filled record.
static DmaCdromRecord s_open;
static bool s_open_flag;
static struct {
    int32_t lba;
    uint32_t dest, size;
} s_read_log[k_dma_cd_read_log_capacity];
// Its 16-bit range equals the log's 65536 slots, which keeps the index equal to the total modulo
// the capacity; dma_cd_read_log_entry relies on that to find a slot.
static uint16_t s_read_log_index;
static uint32_t s_read_log_total;
static DmaGpuListStats s_gpu;
static uint64_t s_walk_start_cycle;
static DmaHoldEntry s_hold[k_dma_hold_capacity];
static uint64_t s_hold_seq;
static DmaHoldTotals s_hold_totals;

// Empties a ring of `capacity` records of which `count` were ever written (record n in slot
// n modulo the capacity): only the written slots are cleared, through fresh pages, so a
// ring that the reset clears but nothing has written stays out of the resident set.
static void clear_written(void* ring, size_t record_bytes, uint64_t capacity, uint64_t* count) {
    // A count of 3 clears three records; a count of 20000 in a ring of 16384 has wrapped, so the
    // whole ring is cleared and no more.
    const uint64_t used = *count < capacity ? *count : capacity;
    platform_zero_memory(ring, size_t(used) * record_bytes);
    *count = 0;
}

static uint32_t frame32() { return uint32_t(host_frame_count); }

void dma_diag_trace(const DmaTraceValues& v) {
    // Masking with the capacity minus one stands in for a modulo, which holds only while the
    // capacity is a power of two.
    DmaTraceEntry& e = s_trace[s_trace_seq & (k_dma_trace_capacity - 1)];
    e.sequence = s_trace_seq;
    e.frame = frame32();
    e.kind = v.kind;
    e.channel = v.channel;
    e.words = v.words;
    e.address = v.address;
    e.value = v.value;
    e.mask = v.mask;
    e.madr = v.madr;
    e.bcr = v.bcr;
    e.chcr = v.chcr;
    e.dpcr = v.dpcr;
    e.dicr_before = v.dicr_before;
    e.dicr_after = v.dicr_after;
    e.istat_before = v.istat_before;
    e.istat_after = v.istat_after;
    // Function and store PC are taken from the CPU globals at the moment of the call, not from the
    // caller's values.
    e.function = cpu_current_function;
    e.store_pc = cpu_store_pc;
    s_trace_seq++;
}

uint64_t dma_trace_ring(const DmaTraceEntry** entries_out) {
    if (entries_out) *entries_out = s_trace;
    // The total may exceed the capacity: at 20000, the ring holds sequences 3616 to 19999, with
    // the oldest in slot 3616.
    return s_trace_seq;
}

void dma_trace_clear() {
    clear_written(s_trace, sizeof s_trace[0], k_dma_trace_capacity, &s_trace_seq);
}

// Starting a record discards one that is still open. The sequence number is only borrowed here;
// dma_diag_cd_close advances it, so a discarded record leaves no gap in the history.
void dma_diag_cd_open(const DmaCdromStart& s) {
    std::memset(&s_open, 0, sizeof s_open);
    BusCdromView view;
    bus_devices.cdrom_drive_view(&view);
    s_open.sequence = s_history_seq;
    s_open.frame_start = frame32();
    s_open.start_address = s.start_address;
    s_open.final_address = s.start_address;
    s_open.requested_words = s.requested_words;
    s_open.bcr = s.bcr;
    s_open.chcr = s.chcr;
    s_open.dpcr = s.dpcr;
    s_open.dicr_start = s.dicr;
    s_open.istat_start = s.istat;
    s_open.function = cpu_current_function;
    s_open.store_pc = cpu_store_pc;
    s_open.lba = view.lba;
    s_open.sector_size = view.sector_size;
    s_open.read_pos_start = view.read_position;
    s_open.mode = view.mode;
    s_open.data_start = view.data_available ? 1 : 0;
    s_open_flag = true;
}

void dma_diag_cd_word(uint32_t word) {
    if (!s_open_flag) return;
    if (s_open.moved_words < 16) s_open.first_words[s_open.moved_words] = word;
    // After 20 words, first_words holds words 0 to 15, while slots 0 to 3 here hold words 16 to 19
    // and the other slots still hold words 4 to 15. The count must rise after both stores, since
    // both index with the old value.
    s_open.last_words[s_open.moved_words % 16] = word;
    s_open.moved_words++;
}

// Stores the open record whether or not the transfer completed; the completed field tells the two
// apart. Without an open record the call does nothing.
void dma_diag_cd_close(bool completed, uint32_t final_address, uint32_t dicr, uint32_t istat) {
    if (!s_open_flag) return;
    BusCdromView view;
    bus_devices.cdrom_drive_view(&view);
    s_open.frame_end = frame32();
    s_open.final_address = final_address;
    s_open.dicr_end = dicr;
    s_open.istat_end = istat;
    s_open.read_pos_end = view.read_position;
    s_open.data_end = view.data_available ? 1 : 0;
    s_open.completed = completed ? 1 : 0;
    s_history[s_history_seq & (k_dma_cdrom_history_capacity - 1)] = s_open;
    s_history_seq++;
    s_open_flag = false;
}

uint64_t dma_cdrom_history(const DmaCdromRecord** records_out) {
    if (records_out) *records_out = s_history;
    return s_history_seq;
}

void dma_cdrom_history_clear() {
    clear_written(s_history, sizeof s_history[0], k_dma_cdrom_history_capacity, &s_history_seq);
    // An open record must go too: its sequence number belongs to the old count. Words and a close
    // that arrive before the next open are then ignored.
    std::memset(&s_open, 0, sizeof s_open);
    s_open_flag = false;
}

void dma_diag_cd_log(int32_t lba, uint32_t dest, uint32_t size) {
    s_read_log[s_read_log_index] = {lba, dest, size};
    s_read_log_index++;  // 16 bits: wraps with the capacity
    s_read_log_total++;
}

uint32_t dma_cd_read_log_total() { return s_read_log_total; }

// Looks an entry up by its running number. With 70000 logged, the oldest held is 4464, so index
// 100 returns 4464 and sets the LBA to -1, leaving dest and size untouched. On an empty log, index
// 0 returns 0 just as a hit would, and the -1 marks the miss.
uint32_t dma_cd_read_log_entry(uint32_t index, int32_t* lba_out, uint32_t* dest_out, uint32_t* size_out) {
    uint32_t total = s_read_log_total;
    uint32_t oldest = total > k_dma_cd_read_log_capacity ? total - k_dma_cd_read_log_capacity : 0;
    if (index < oldest || index >= total) {
        if (lba_out) *lba_out = -1;
        return oldest;
    }
    const auto& e = s_read_log[index & (k_dma_cd_read_log_capacity - 1)];
    if (lba_out) *lba_out = e.lba;
    if (dest_out) *dest_out = e.dest;
    if (size_out) *size_out = e.size;
    return index;
}

void dma_diag_walk_start(uint64_t cycle, uint32_t kick_pc) {
    s_gpu.starts++;
    // Restarted for each walk so that a cancel reports only the polls made during the walk it
    // ended.
    s_gpu.polls_current_walk = 0;
    s_gpu.kick_pc = kick_pc;
    s_walk_start_cycle = cycle;
}

void dma_diag_walk_dropped() { s_gpu.dropped_starts++; }

// Shared by normal ends and cancels, so the last and maximum figures include cancelled walks.
static void walk_last(uint32_t nodes, uint32_t steps, uint64_t now) {
    // The comparison keeps the unsigned subtraction from wrapping to a huge duration, which would
    // stick in max_cycles.
    uint64_t cycles = now > s_walk_start_cycle ? now - s_walk_start_cycle : 0;
    s_gpu.last_nodes = nodes;
    s_gpu.last_steps = steps;
    s_gpu.last_cycles = cycles;
    if (nodes > s_gpu.max_nodes) s_gpu.max_nodes = nodes;
    if (steps > s_gpu.max_steps) s_gpu.max_steps = steps;
    if (cycles > s_gpu.max_cycles) s_gpu.max_cycles = cycles;
}

void dma_diag_walk_end(uint32_t nodes, uint32_t steps, uint64_t now) {
    s_gpu.completions++;
    walk_last(nodes, steps, now);
}

void dma_diag_walk_cancel(uint32_t store_pc, uint32_t chcr, uint32_t nodes, uint32_t steps, uint64_t now) {
    s_gpu.cancels++;
    // Must run before the ring entry is filled, because the entry's cycles are read back from
    // last_cycles.
    walk_last(nodes, steps, now);
    // cancel_count keeps growing past 8, so the ninth cancel overwrites slot 0.
    auto& c = s_gpu.cancel_ring[s_gpu.cancel_count % 8];
    c.store_pc = store_pc;
    c.chcr = chcr;
    c.nodes = nodes;
    c.words = steps;
    c.cycles = s_gpu.last_cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(s_gpu.last_cycles);
    c.polls = s_gpu.polls_current_walk;
    s_gpu.cancel_count++;
}

void dma_diag_chcr2_read(bool walk_active) {
    s_gpu.chcr_reads++;
    if (walk_active) {
        s_gpu.chcr_reads_during_walk++;
        s_gpu.polls_current_walk++;
    }
}

void dma_gpu_list_stats(DmaGpuListStats* out) {
    if (!out) return;
    *out = s_gpu;
    // The flag is asked of the controller at each query and set only in the caller's copy; s_gpu
    // itself doesn't track it.
    out->walk_active = dma_gpu_list_active() ? 1 : 0;
}

void dma_diag_hold(const DmaHoldValues& v) {
    DmaHoldEntry& e = s_hold[s_hold_seq & (k_dma_hold_capacity - 1)];
    e.sequence = s_hold_seq;
    e.cycle = v.cycle;
    // Too long a hold is pinned at the 32-bit maximum instead of being cut to a misleading small
    // number; the totals below add the full value.
    e.held_cycles = v.held_cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v.held_cycles);
    e.words = v.words;
    e.steps = v.steps;
    e.host_us = v.host_us > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v.host_us);
    e.frame = frame32();
    e.kick_pc = v.kick_pc;
    e.list_start = v.list_start;
    e.in_handler = v.in_handler ? 1 : 0;
    e.still_active = v.still_active ? 1 : 0;
    s_hold_seq++;
    s_hold_totals.holds++;
    s_hold_totals.held_cycles += v.held_cycles;
    s_hold_totals.host_us += v.host_us;
    s_hold_totals.words += v.words;
    s_hold_totals.steps += v.steps;
    // Handler holds are counted a second time here, so these figures are a subset of the totals
    // above and must not be added to them.
    if (v.in_handler) {
        s_hold_totals.handler_holds++;
        s_hold_totals.handler_held_cycles += v.held_cycles;
        s_hold_totals.handler_host_us += v.host_us;
    }
}

// Hands out the live ring, not a copy, so later holds change what the pointer shows; the totals
// are copied.
const DmaHoldEntry* dma_stats(DmaHoldTotals* totals_out, uint64_t* sequence_out) {
    if (totals_out) *totals_out = s_hold_totals;
    if (sequence_out) *sequence_out = s_hold_seq;
    return s_hold;
}

void dma_diag_reset() {
    dma_trace_clear();
    dma_cdrom_history_clear();
    // A reset machine starts counting again: list statistics, holds and the CD read log of
    // an earlier run in this process would otherwise pass for this run's.
    s_read_log_index = 0;  // entries past the total are never read
    s_read_log_total = 0;
    s_gpu = DmaGpuListStats{};
    s_walk_start_cycle = 0;
    clear_written(s_hold, sizeof s_hold[0], k_dma_hold_capacity, &s_hold_seq);
    s_hold_totals = DmaHoldTotals{};
}
