// Counters of the precise-slice execution mode that start-up prints when guest execution ends.
// Answered by slice_diag_inert.cpp (all zero) until the precise slice keeps them.
#pragma once

#include <cstdint>

struct SliceDiag {
    uint64_t slice_fired;      // precise slices started
    uint64_t slice_irq_taken;  // interrupts taken inside a slice
    uint64_t dirty_insns;      // instructions run because their code was not pristine
    uint32_t exit_pc;          // PC of the last slice exit
    uint32_t reason;           // why it exited
    uint32_t iter;             // iterations of the last slice
    uint32_t dispatchable;     // the exit PC had translated code
    uint32_t dirty;            // the exit PC's code was modified
    uint32_t in_text;          // the exit PC lay in the game's code
    uint32_t want;             // the slice asked to continue
};
void slice_diag(SliceDiag* out);
