// Counters of the precise-slice execution mode and of the interpreted dispatches, printed by
// start-up when guest execution ends, by the frame reports and by the post-load probe. The
// dispatcher keeps them (core/dispatch.cpp); dispatch_reset clears them.
#pragma once

#include <cstdint>

struct SliceDiag {
    uint64_t slice_fired;      // precise slices started
    uint64_t slice_irq_taken;  // interrupts taken inside a slice
    uint64_t dirty_insns;      // instructions the dispatcher interpreted (code not run translated)
    uint32_t exit_pc;          // PC of the last slice exit
    uint32_t reason;           // why it exited: 1 dispatchable PC, 2 abort, 3 unwind, 4 step limit
    uint32_t iter;             // instructions of the last slice
    uint32_t dispatchable;     // the exit PC had translated code (or needs none)
    uint32_t dirty;            // the exit PC's code must be interpreted (it was modified)
    uint32_t in_text;          // the exit PC lay in the game's code
    uint32_t want;             // an interrupt was deliverable when the last slice started
};
void slice_diag(SliceDiag* out);
