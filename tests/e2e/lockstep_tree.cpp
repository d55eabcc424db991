// Trampolines for the whole-program lockstep: see lockstep_tree.h.
#include "lockstep_tree.h"

#include <array>
#include <utility>
#include <vector>

#include "core/cpu_context.h"
#include "core/gen_tables.h"
#include "core/lockstep.h"

namespace {

constexpr size_t k_trampolines = 2048;

GenCodeTree s_tree;
std::vector<GameCodeRow> s_rows;
std::vector<GenFunction> s_originals;  // the translated function of each row
uint64_t s_recordings = 0;
uint64_t s_row_runs = 0;
uint32_t s_plant_pc = 0;  // row whose first recorded run leaves k1 flipped

// Row i of the installed copy: starts the armed check's recording at the row's PC, then runs
// the translated function. A check that is not armed makes the hook a no-op (the block
// lockstep's window stays closed).
void run_row(size_t i, CpuContext* ctx)
{
    const GameCodeRow& row = s_rows[i];
    s_row_runs++;
    const bool recorded = lockstep_func_armed_for(row.pc);
    if (recorded) {
        lockstep_block_hook(row.pc, ctx);
        s_recordings++;
    }
    s_originals[i](ctx);
    if (recorded && s_plant_pc != 0 && row.pc == s_plant_pc) {
        ctx->gpr[27] ^= 0x00010000u;
        s_plant_pc = 0;
    }
}

template <size_t I>
void trampoline(CpuContext* ctx)
{
    run_row(I, ctx);
}

template <size_t... I>
constexpr std::array<GenFunction, sizeof...(I)> make_trampolines(std::index_sequence<I...>)
{
    return {&trampoline<I>...};
}
constexpr std::array<GenFunction, k_trampolines> k_table = make_trampolines(std::make_index_sequence<k_trampolines>());

}  // namespace

const GenCodeTree* e2e_lockstep_tree(const GenCodeTree* tree)
{
    if (tree->game_row_count > k_trampolines) return nullptr;
    s_tree = *tree;
    s_rows.assign(tree->game_rows, tree->game_rows + tree->game_row_count);
    s_originals.resize(s_rows.size());
    for (size_t i = 0; i < s_rows.size(); ++i) {
        s_originals[i] = s_rows[i].function;
        s_rows[i].function = k_table[i];
    }
    s_tree.game_rows = s_rows.data();
    s_recordings = 0;
    s_row_runs = 0;
    s_plant_pc = 0;
    return &s_tree;
}

uint32_t e2e_lockstep_tree_capacity() { return uint32_t(k_trampolines); }

uint64_t e2e_lockstep_recordings() { return s_recordings; }

void e2e_lockstep_plant_k1(uint32_t pc) { s_plant_pc = pc; }

uint64_t e2e_lockstep_row_runs() { return s_row_runs; }
