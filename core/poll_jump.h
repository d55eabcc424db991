// The exact clock jump over a read-only polling loop (a wait for a RAM flag that only an
// interrupt handler or a device event can change).
//
// The translator marks the backward branch of a loop whose body only loads, computes and
// branches out (no store, no call, no coprocessor or multiply/divide work). At that branch,
// after the batch flush and the event check, translated code calls timing_poll_loop_jump.
// An iteration is a function of the CPU context (registers, load model), guest memory and
// the instruction cache. Once two consecutive iterations took the same number of cycles,
// left the context as they found it, hit the cache on every word, touched no I/O register,
// stored nothing, ran no catch-up and took every event check inline, guest memory is what
// they read and every further iteration up to the next scheduled catch-up is identical: it
// adds the same cycles, its event checks are quiet and taken inline, and no device runs. The jump adds those
// iterations' cycles and quiet checks at once and stops strictly before the iteration that
// reaches the deadline, so the catch-up, the interrupt and everything after them happen at
// the same cycle, in the same order, as when the loop runs.
#pragma once

#include <cstdint>

#include "core/cpu_context.h"

// Called by translated code at the back edge of a marked loop: head is the loop's first
// instruction, last the PC of its backward branch, checks the number of branches (each with
// its event check) in one iteration.
void timing_poll_loop_jump(CpuContext* ctx, uint32_t head, uint32_t last, uint32_t checks);

// On by default; tests turn it off to run the same loops iteration by iteration.
void timing_poll_jump_set(bool on);
bool timing_poll_jump_enabled();

struct PollJumpStats {
    uint64_t jumps;         // jumps taken
    uint64_t iterations;    // loop iterations passed over
    uint64_t cycles;        // guest cycles passed over
};
void timing_poll_jump_stats(PollJumpStats* out);
// Forgets the loop being watched (state loads, timing resets).
void timing_poll_jump_forget();
