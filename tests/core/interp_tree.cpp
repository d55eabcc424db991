// The test game image: one GenCodeTree built at run time from the entries a test lists.
#include "interp_tree.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bus.h"
#include "core/code_integrity.h"
#include "core/cpu_context.h"
#include "core/gen_tables.h"

// Builds a code tree from the entry addresses a test lists and installs it as translated game
// code. The entries share one function, which logs the run and carries out the test's action. The
// tree holds pointers into the vectors below, so their storage has to outlive the installation.
TestGameLog g_test_game;

namespace {

GenCodeTree g_tree;
std::vector<GameCodeIndex> g_index;
std::vector<GameCodeRow> g_rows;
std::vector<GameCodeRange> g_ranges;
std::vector<uint8_t> g_image;

void run_entry(CpuContext* ctx) {
    g_test_game.runs++;
    if (g_test_game.action) g_test_game.action(ctx);
    // Assigned after the action, so it overrides any PC the action sets.
    ctx->pc = g_test_game.next_pc;
}

}  // namespace

void test_game_install(uint32_t region_low, uint32_t region_high, std::initializer_list<uint32_t> entries) {
    g_test_game = TestGameLog{};
    std::vector<uint32_t> pcs(entries);
    std::sort(pcs.begin(), pcs.end());
    g_rows.clear();
    g_ranges.clear();
    g_index.clear();
    uint32_t base = pcs.empty() ? 0 : pcs.front() & 0x1FFFFFFF;
    uint32_t last = pcs.empty() ? 0 : pcs.back() & 0x1FFFFFFF;
    if (!pcs.empty()) g_index.assign((last - base) / 4 + 1, 0);
    for (uint32_t pc : pcs) {
        g_ranges.push_back(GameCodeRange{pc, 16});
        g_rows.push_back(GameCodeRow{pc, 0, uint32_t(g_ranges.size() - 1), 1, run_entry});
        // Stores the row number plus one, leaving zero for "no entry": entries at 0x80020000 and
        // 0x80020008 give 1, 0, 2.
        g_index[((pc & 0x1FFFFFFF) - base) / 4] = GameCodeIndex(g_rows.size());
    }
    std::memset(&g_tree, 0, sizeof g_tree);
    g_tree.game_index = g_index.data();
    g_tree.game_index_count = uint32_t(g_index.size());
    g_tree.game_index_base = base;
    g_tree.game_rows = g_rows.data();
    g_tree.game_row_count = uint32_t(g_rows.size());
    g_tree.game_ranges = g_ranges.data();
    g_tree.game_range_count = uint32_t(g_ranges.size());
    g_tree.region_low = region_low & 0x1FFFFFFF;
    g_tree.region_span = (region_high - region_low);
    // The code-integrity bounds of the described layout: RAM in [0x10000, 0x98000) counts
    // as translated game code, whatever part of it the test's entries cover.
    g_tree.image_bottom = 0x10000;
    g_tree.code_top = 0x98000;
    gen_tree_install(&g_tree);
    // With an empty region the size below would be zero or wrap around, so no image is set.
    if (region_high <= region_low) {
        bus_clear_code_image();
        return;
    }
    const uint32_t lo = region_low & 0x1FFFFFFF, size = region_high - region_low;
    // Copies RAM as it is now; code written later is not part of the image.
    g_image.assign(bus_ram_base() + lo, bus_ram_base() + lo + size);
    bus_set_code_image(lo, g_image.data(), size);
}

void test_game_remove() {
    gen_tree_install(nullptr);
    bus_clear_code_image();
    g_test_game = TestGameLog{};
}
