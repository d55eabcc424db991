// Private to the DMA controller: the writers of its diagnostic records.
#pragma once

#include <cstdint>

// Passes the DMA controller's diagnostic values to functions that return nothing, so a caller
// learns nothing from them. Larger sets of values travel in plain structs by const reference,
// single ones as arguments.
struct DmaTraceValues {
    // Neighbouring fields share one type, so a positional initialiser with two of them swapped
    // still compiles. Fields left out of a braced initialiser become zero.
    uint32_t kind, channel, words, address, value, mask;
    uint32_t madr, bcr, chcr, dpcr, dicr_before, dicr_after, istat_before, istat_after;
};
void dma_diag_trace(const DmaTraceValues& v);

struct DmaCdromStart {
    uint32_t start_address, requested_words, bcr, chcr, dpcr, dicr, istat;
};
void dma_diag_cd_open(const DmaCdromStart& s);
void dma_diag_cd_word(uint32_t word);
void dma_diag_cd_close(bool completed, uint32_t final_address, uint32_t dicr, uint32_t istat);
void dma_diag_cd_log(int32_t lba, uint32_t dest, uint32_t size);

void dma_diag_walk_start(uint64_t cycle, uint32_t kick_pc);
void dma_diag_walk_dropped();
void dma_diag_walk_end(uint32_t nodes, uint32_t steps, uint64_t now);
void dma_diag_walk_cancel(uint32_t store_pc, uint32_t chcr, uint32_t nodes, uint32_t steps, uint64_t now);
void dma_diag_chcr2_read(bool walk_active);

struct DmaHoldValues {
    uint64_t cycle;
    uint64_t held_cycles;
    uint32_t words, steps;
    uint64_t host_us;
    uint32_t kick_pc, list_start;
    bool in_handler, still_active;
};
void dma_diag_hold(const DmaHoldValues& v);

void dma_diag_reset();
