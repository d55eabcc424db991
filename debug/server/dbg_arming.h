// What the debug server's start routine arms from the environment before it opens its socket
// (PSX_DEBUG_INITIAL_PAD_TYPE, PSX_RECORD_FRAME, PSX_READ_WATCH, PSX_PELL_INTRO_PROBE,
// PSX_PC_PROBE, PSX_CYC_WATCH and PSX_CYC_WATCH_N), and the PC-probe table that
// PSX_PC_PROBE and the pc_probe commands fill.
#pragma once

#include <cstdint>

constexpr int k_pc_probe_slots = 16;

struct PcProbeSlot {
    uint32_t pc;  // physical (low 29 bits)
    uint64_t count;
    uint32_t t0_zero, t0_nonzero;
    uint32_t last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame;
};

struct PcProbeTable {
    PcProbeSlot slots[k_pc_probe_slots];
    int n_pcs;
    uint32_t armed;
    uint32_t sample_max;  // samples kept per PC
};
extern PcProbeTable dbg_pc_probe;

// Empties and disarms the table and sets the per-PC sample maximum.
void dbg_pc_probe_reset(uint32_t sample_max);
// Adds a preset PC list: 2 to 5 pick those presets, any other value the default one.
void dbg_pc_probe_add_preset(int preset);
// Adds PCs from a list of numbers (base detection) separated by commas, blanks, tabs or
// newlines; each reduced to its low 29 bits; 0 and repeats skipped; beyond 16 dropped.
void dbg_pc_probe_add_list(const char* text);

// Runs items 1 to 5 of the start routine's arming, printing what it armed or refused.
void dbg_arm_boot_probes();
