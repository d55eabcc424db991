// Per-part state digests: the machine reduced to CRC-32 words, one per part, computed from the
// same blobs a save state holds, so that two runs can be compared part by part and a drift
// named by a short label. Emulation thread only; blobs are produced into reused buffers.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuContext;

struct CoreDigest {
    uint32_t cpu;       // registers, PC, HI, LO, SR, Cause, EPC, GTE
    uint32_t clk;       // cycle counter, I_STAT, I_MASK, VBLANK cycles, instruction-cache tags
    uint32_t tim;       // root counters
    uint32_t ram;       // main RAM
    uint32_t dirty;     // RAM page bitmap
    uint32_t hook;      // the title profile's digest hook (0 without one)
    uint32_t combined;  // the five words, then the hook when one exists
};

struct StateDigestRecord {
    CoreDigest core;
    uint32_t av, aux, cd, spad, dma;
    uint32_t sio[5];  // sioR, sioP, sioM, sioT and the rest
};

void state_digest_core(const CpuContext* ctx, CoreDigest* out);
uint32_t state_digest_core_combined(const CpuContext* ctx);
uint32_t state_digest_gpu();
uint32_t state_digest_aux();
uint32_t state_digest_cdrom();
uint32_t state_digest_scratchpad();
uint32_t state_digest_dma();
uint32_t state_digest_spu();
uint32_t state_digest_spu_regs();
uint32_t state_digest_mdec();
void state_digest_sio_parts(uint32_t out[5]);
uint32_t state_digest_sio();
uint32_t state_digest_devices();
uint32_t state_digest_core_cd(const CpuContext* ctx);

// The record of one frame boundary: the core over a copy of the context with its PC set to 0,
// then av, aux, cd, spad, dma and the serial-port sections.
void state_digest_record(const CpuContext* ctx, StateDigestRecord* out);
// The labels of the differing words ("cpu,ram,av", "" when none) of two records; the hook,
// combined and rest words are not compared. Returns the label count.
int state_digest_compare(const StateDigestRecord* a, const StateDigestRecord* b, char* labels, size_t size);
// Reads PSX_RB_SPU_DIG_REGS_ONLY again at the next SPU digest (tests).
void state_digest_forget_switches();
