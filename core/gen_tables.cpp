// Code lookup over the translated image's tables and the runtime's instance of the BIOS run
// loop (core/bios_run_loop.h, shared with translated BIOS modules) that drives translated
// BIOS code. Runs on the emulation thread; a long jump may cross the run loop, so its frames
// hold plain values only.
#include "core/gen_tables.h"

#include "core/bios_run_loop.h"
#include "core/bios_shortcut.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/code_integrity.h"
#include "core/cpu_context.h"
#include "core/cpu_gates.h"
#include "core/dispatch.h"
#include "core/gen_cycles.h"
#include "core/gen_fast.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/mod_links.h"
#include "core/probe.h"
#include "core/trap.h"
#include "diag/trace.h"

// Fast copies of translated code are entered unless a test turns them off (core/gen_fast.h).
bool gen_fast_copies_off = false;
// The shared run loop gets this and the four counters below by reference through RuntimeHost;
// nothing else in this unit writes them.
uint32_t gen_last_static_key = 0;
uint64_t gen_static_hits = 0;
uint64_t gen_unwind_started = 0;
uint64_t gen_unwind_matched = 0;
uint64_t gen_unwind_resumed = 0;

namespace {
// Borrowed, not copied: an installed tree must stay alive until another replaces it. Null means
// that the built-in tree is in use.
const GenCodeTree* g_tree = nullptr;

constexpr uint32_t k_physical_mask = bios_run_loop::k_physical_mask;

// The row of a game PC, or null: aligned, inside the index, and exactly the row's PC.
const GameCodeRow* game_row(uint32_t pc)
{
    const GenCodeTree* t = gen_tree();
    if ((pc & 3) != 0 || t->game_index_count == 0) return nullptr;
    // The subtraction is unsigned, so an address below the base wraps to a huge offset and fails
    // the count test like one past the end. With base 0x10000, a masked address of 0x10008 gives
    // offset 8 and entry 2, while 0xFFFC gives 0xFFFFFFFC and is refused.
    uint32_t offset = (pc & k_physical_mask) - t->game_index_base;
    if (offset / 4 >= t->game_index_count) return nullptr;
    uint32_t n = t->game_index[offset / 4];
    // An entry of 3 selects game_rows[2]. The upper test keeps an index entry that does not match
    // the row table from reading beyond it.
    if (n == 0 || n > t->game_row_count) return nullptr;
    const GameCodeRow* row = &t->game_rows[n - 1];
    // The index is keyed by the masked address, so an alias of the same word can get this far;
    // comparing the full PC turns it away.
    return row->pc == pc ? row : nullptr;
}

// The slice of the range table for the row's function, or null when it is empty or does not fit.
// Callers take null as not pristine, so gen_game_run_at refuses a function without ranges.
const GameCodeRange* row_ranges(const GameCodeRow* row)
{
    const GenCodeTree* t = gen_tree();
    // Comparing with the room left avoids the overflow that a sum of the two fields could have.
    // With 10 ranges and first index 8, a count of 2 passes and a count of 3 gives null.
    if (row->range_count == 0 || row->function_number >= t->game_range_count ||
        row->range_count > t->game_range_count - row->function_number)
        return nullptr;
    return &t->game_ranges[row->function_number];
}

// The runtime's side of the shared run loop: its installed tree and its own state.
struct RuntimeHost {
    static const GenCodeTree* tree() { return gen_tree(); }
    static uint32_t ram_mask() { return bus_ram_mask(); }
    // The leading :: matters here and in the wrappers below: without it the name would resolve to
    // the member itself.
    static void probe_function_entry(CpuContext* ctx, uint32_t a) { ::probe_function_entry(ctx, a); }
    static bool run_host_gate(CpuContext* ctx, uint32_t a)
    {
        // The flag is tested first, so the link is not called while no gates are present.
        return mod_host_gates_present != 0 && core_mod_links.run_host_gate(ctx, a) != 0;
    }
    static int (*bios_call_hook())(CpuContext*, uint32_t) { return g_hle_bios_call_hook; }
    static void host_access_enter() { ::host_access_enter(); }
    static void host_access_leave() { ::host_access_leave(); }
    static bool dispatch_address(CpuContext* ctx, uint32_t a, uint32_t r) { return ::dispatch_address(ctx, a, r); }
    static int game_in_code_region(uint32_t a) { return gen_game_in_code_region(a); }
    static bool probe_boot_reached() { return ::probe_boot_reached(); }
    static bool bus_code_pristine(uint32_t p) { return ::bus_code_pristine(p); }
    static bool bus_must_interpret(uint32_t p) { return ::bus_must_interpret(p); }
    static bool bus_kernel_bless_check(uint32_t key) { return ::bus_kernel_bless_check(key); }
    static void trace_static_hit(uint32_t key) { trace_static_hit_hook(key); }
    static void probe_segment_miss(uint32_t a, uint32_t v, uint32_t ra, uint32_t sp)
    {
        ::probe_segment_miss(a, v, ra, sp, uint32_t(probe_frame_index()), 1);
    }
    static void irq_handler_exit_check(CpuContext* ctx) { ::irq_handler_exit_check(ctx); }
    // These accessors return references because the loop changes the runtime's own variables
    // through them.
    static uint32_t& run_depth() { return guest_run_depth; }
    static uint32_t& unwind_pending() { return guest_unwind_pending; }
    static uint32_t& last_static_key() { return gen_last_static_key; }
    static uint64_t& static_hits() { return gen_static_hits; }
    static uint64_t& unwind_started() { return gen_unwind_started; }
    static uint64_t& unwind_matched() { return gen_unwind_matched; }
    static uint64_t& unwind_resumed() { return gen_unwind_resumed; }
};
} // namespace

// The built-in tree that bring-up registered; an empty one before.
static const GenCodeTree k_no_tree = {};
// Stays non-null, since registering null selects k_no_tree. That is why gen_tree() can be
// dereferenced without a test.
static const GenCodeTree* g_builtin_tree = &k_no_tree;

const GenCodeTree* gen_tree() { return g_tree ? g_tree : g_builtin_tree; }

void gen_tree_register_builtin(const GenCodeTree* tree) { g_builtin_tree = tree ? tree : &k_no_tree; }

// Just swaps the pointer: rows and ranges obtained earlier still belong to the previous tree.
void gen_tree_install(const GenCodeTree* tree) { g_tree = tree; }

uint32_t gen_canonical_key(uint32_t address)
{
    return bios_run_loop::canonical_key(gen_tree(), bus_ram_mask(), address);
}

uint32_t gen_key_address(uint32_t key) { return bios_run_loop::key_address(gen_tree(), key); }

const BiosAddressEntry* gen_bios_lookup(uint32_t key) { return bios_run_loop::lookup(gen_tree(), key); }

void gen_bios_dispatch(CpuContext* ctx, uint32_t address) { gen_bios_run_loop(ctx, address, 0); }

void gen_bios_dispatch_until(CpuContext* ctx, uint32_t address, uint32_t return_pc)
{
    gen_bios_run_loop(ctx, address, return_pc);
}

void gen_bios_run_loop(CpuContext* ctx, uint32_t address, uint32_t return_pc)
{
    bios_run_loop::run<RuntimeHost>(ctx, address, return_pc);
}

int gen_game_in_code_region(uint32_t address)
{
    const GenCodeTree* t = gen_tree();
    // Clearing the low 11 bits makes the test work in 2 KiB steps, and the unsigned difference
    // covers both ends. With region_low 0x10000 and span 0x800, 0x80010123 gives 0 and is inside,
    // while 0x8000F800 wraps to 0xFFFFF800 and is outside. A span of 0 matches nothing.
    return ((address & 0x1FFFF800u) - t->region_low) < t->region_span ? 1 : 0;
}

int gen_game_entry_exists(uint32_t pc) { return game_row(pc) ? 1 : 0; }

int gen_game_entry_pristine(uint32_t pc)
{
    const GameCodeRow* row = game_row(pc);
    const GameCodeRange* ranges = row ? row_ranges(row) : nullptr;
    // Non-null ranges imply a row, so reading range_count is valid here.
    return ranges && bus_code_ranges_pristine(ranges, row->range_count) ? 1 : 0;
}

int gen_game_entry_pristine_alt(uint32_t pc)
{
    const GameCodeRow* row = game_row(pc);
    const GameCodeRange* ranges = row ? row_ranges(row) : nullptr;
    return ranges && bus_code_ranges_pristine_alt(ranges, row->range_count) ? 1 : 0;
}

int gen_game_run_at(CpuContext* ctx, uint32_t pc)
{
    const GameCodeRow* row = game_row(pc);
    const GameCodeRange* ranges = row ? row_ranges(row) : nullptr;
    // This test comes before the interrupt check and the write to the PC field, so a result of 0
    // leaves the context as this function found it.
    if (!ranges || !bus_code_ranges_pristine(ranges, row->range_count)) return 0;
    irq_check_at(ctx, pc);
    // Written after the interrupt check, so the translated function sees this key whatever the
    // check left in the field.
    ctx->pc = row->resume_key;
    // When the hook returns true the translated function is skipped, yet the result is still 1 and
    // the caller takes the PC as handled.
    if (!vsync_query_hook(ctx, pc)) row->function(ctx);
    return 1;
}
