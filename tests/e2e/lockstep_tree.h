// Whole-program lockstep of translated guest code: a copy of a translated tree whose game rows
// run through trampolines. When the dispatcher has armed the function lockstep for the row it
// is about to run, the trampoline starts that check's recording (the step that nothing in the
// runtime takes), then runs the translated function; the dispatcher's completion then replays
// the same code in the interpreter and compares.
#pragma once

#include <cstdint>

struct GenCodeTree;

// The copy of tree with trampolines in its game rows (kept until the next call), or null
// when the tree has more game rows than there are trampolines.
const GenCodeTree* e2e_lockstep_tree(const GenCodeTree* tree);
// Game rows the trampolines can serve.
uint32_t e2e_lockstep_tree_capacity();
// Recordings the trampolines started since the last e2e_lockstep_tree call.
uint64_t e2e_lockstep_recordings();
// Runs of the copy's game rows since the last e2e_lockstep_tree call, checked or not.
uint64_t e2e_lockstep_row_runs();
// Plants a difference for the checker to find: after the first recorded run of the row at
// pc, k1 (r27) is flipped as if the translated code had computed it wrongly. 0 = none.
void e2e_lockstep_plant_k1(uint32_t pc);
