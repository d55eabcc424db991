// What the interpreter and the bus call of the geometry floor (geometry/): the GTE's register
// moves and commands, and the precision engine's CPU hooks (behind pgxp_cpu_hooks_live,
// cpu_gates.h). Translated code calls the same functions directly. Bring-up fills the table
// (app/floor_tables_core.cpp); every slot is called on the emulation thread and is never null
// once it has run.
#pragma once

#include <cstdint>

#include "core/floor_table.h"

struct CpuContext;

struct CoreGteLinks {
    // ---- GTE (COP2) ----
    uint32_t (*read_data)(const CpuContext* ctx, uint32_t n);       // MFC2, SWC2
    uint32_t (*read_control)(const CpuContext* ctx, uint32_t n);    // CFC2
    void (*write_data)(CpuContext* ctx, uint32_t n, uint32_t value);     // MTC2, LWC2
    void (*write_control)(CpuContext* ctx, uint32_t n, uint32_t value);  // CTC2
    void (*command)(CpuContext* ctx, uint32_t cmd);                 // a COP2 command word
    // SWC2 stored data register n at address (the precise shadow follows the word).
    void (*swc2_sxy)(uint32_t address, uint32_t n);

    // ---- Precision engine CPU hooks (only while pgxp_cpu_hooks_live) ----
    void (*pgxp_on_alu)(CpuContext* ctx, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
    void (*pgxp_on_load)(CpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
    void (*pgxp_on_store)(CpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
    void (*pgxp_on_muldiv)(CpuContext* ctx, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b);
    void (*pgxp_on_cop2)(CpuContext* ctx, uint32_t insn, uint32_t value, uint32_t address);
    // The bus, for a DMA or host write into RAM: the word's precise shadow is stale.
    void (*pgxp_invalidate_word)(uint32_t address);
};

// The live table (filled at bring-up).
extern CoreGteLinks core_gte_links KORV_FLOOR_TABLE;
