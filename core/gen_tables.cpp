// Code lookup over the translated image's tables and the BIOS run loop that drives
// translated BIOS code. Runs on the emulation thread; a long jump may cross the run loop, so
// its frames hold plain values only.
#include "core/gen_tables.h"

#include "core/bios_shortcut.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/code_integrity.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/gen_cycles.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/probe.h"
#include "core/trap.h"
#include "debug/trace.h"
#include "mods/mods.h"

uint32_t gen_last_static_key = 0;
uint64_t gen_static_hits = 0;
uint64_t gen_unwind_started = 0;
uint64_t gen_unwind_matched = 0;
uint64_t gen_unwind_resumed = 0;

namespace {
const GenCodeTree* g_tree = nullptr;

constexpr uint32_t k_physical_mask = 0x1FFFFFFF;
constexpr uint32_t k_ram_mirror_end = 0x800000;
constexpr uint32_t k_rom_low = 0x1FC00000;
constexpr uint32_t k_rom_end = 0x1FC80000;
constexpr uint32_t k_scratchpad_page = 0x1F800000;

// The row of a game PC, or null: aligned, inside the index, and exactly the row's PC.
const GameCodeRow* game_row(uint32_t pc)
{
    const GenCodeTree* t = gen_tree();
    if ((pc & 3) != 0 || t->game_index_count == 0) return nullptr;
    uint32_t offset = (pc & k_physical_mask) - t->game_index_base;
    if (offset / 4 >= t->game_index_count) return nullptr;
    uint32_t n = t->game_index[offset / 4];
    if (n == 0 || n > t->game_row_count) return nullptr;
    const GameCodeRow* row = &t->game_rows[n - 1];
    return row->pc == pc ? row : nullptr;
}

const GameCodeRange* row_ranges(const GameCodeRow* row)
{
    const GenCodeTree* t = gen_tree();
    if (row->range_count == 0 || row->function_number >= t->game_range_count ||
        row->range_count > t->game_range_count - row->function_number)
        return nullptr;
    return &t->game_ranges[row->function_number];
}

// The BIOS call trampolines at 0xA0, 0xB0 and 0xC0: when the words are one of the two
// standard jump sequences, charge them and move to their target without running them.
bool call_vector(CpuContext* ctx, uint32_t a, uint32_t p)
{
    if ((a & 0x1FFFFFEF) != 0xA0 && p != 0xC0) return false;
    // The trampoline's words stand for instruction fetches, not guest loads: a lockstep
    // recording in progress must not see them.
    host_access_enter();
    uint32_t w0 = ctx->read32(p), w1 = ctx->read32(p | 4), w2 = ctx->read32(p | 8),
             w3 = ctx->read32(p | 0xC);
    host_access_leave();
    uint32_t target = 0;
    if ((w0 & 0xFFFF0000) == 0x3C080000 && (w1 & 0xFFFF0000) == 0x25080000 && w2 == 0x01000008 &&
        w3 == 0) {
        target = (w0 << 16) + uint32_t(int32_t(int16_t(w1 & 0xFFFF)));
        static const uint16_t masks[4] = {0x100, 0x100, 0x101, 1};
        for (uint32_t i = 0; i < 4; i++) {
            cpu_fetch_hook(ctx, a | (i * 4));
            gen_step_charged(ctx, masks[i]);
        }
    } else if ((w0 & 0xFFFF0000) == 0x24080000 && w1 == 0x01000008 && w2 == 0 && w3 == 0) {
        target = uint32_t(int32_t(int16_t(w0 & 0xFFFF)));
        static const uint16_t masks[3] = {0x101, 0x101, 1};
        for (uint32_t i = 0; i < 3; i++) {
            cpu_fetch_hook(ctx, a | (i * 4));
            gen_step_charged(ctx, masks[i]);
        }
    } else {
        return false;
    }
    ctx->gpr[8] = target;
    ctx->pc = target;
    return true;
}

// Whether the dispatcher takes the address before the table lookup.
bool dispatcher_first(uint32_t a, uint32_t p)
{
    const GenCodeTree* t = gen_tree();
    bool in_shell = t->shell_size != 0 && p - t->shell_ram_start < t->shell_size;
    bool in_region = gen_game_in_code_region(a) != 0;
    if (in_shell && probe_boot_reached()) return true;
    if (in_shell && in_region && bus_code_pristine(p)) return true;
    return in_region && bus_must_interpret(p);
}

// Table lookup of one address; runs the row or hands the address on.
void lookup_and_run(CpuContext* ctx, uint32_t a, uint32_t return_pc)
{
    const GenCodeTree* t = gen_tree();
    uint32_t key = gen_canonical_key(a);
    const BiosAddressEntry* row = gen_bios_lookup(key);
    bool kernel = key >= t->kernel_key_low && key < t->kernel_key_end;
    if (row && kernel && !bus_kernel_bless_check(key)) row = nullptr;
    if (!row) {
        if (!dispatch_address(ctx, a, return_pc)) fail_fast_unknown_dispatch(ctx, a, key);
        return;
    }
    gen_last_static_key = key;
    trace_static_hit_hook(key);
    uint32_t v = gen_key_address(key);
    if (v != 0 && (v ^ a) >= 0x20000000)
        probe_segment_miss(a, v, ctx->gpr[31], ctx->gpr[29], uint32_t(probe_frame_index()), 1);
    row->function(ctx);
    gen_static_hits++;
}
} // namespace

const GenCodeTree* gen_tree() { return g_tree ? g_tree : &gen_builtin_tree; }

void gen_tree_install(const GenCodeTree* tree) { g_tree = tree; }

uint32_t gen_canonical_key(uint32_t address)
{
    const GenCodeTree* t = gen_tree();
    uint32_t p = address & k_physical_mask;
    if (p < k_ram_mirror_end) p &= bus_ram_mask();
    if (p - t->kernel_rom_start < t->kernel_rom_size) p -= t->kernel_rom_delta;
    if (p - t->shell_ram_start < t->shell_size) p += t->shell_rom_delta;
    return p;
}

uint32_t gen_key_address(uint32_t key)
{
    const GenCodeTree* t = gen_tree();
    if (key >= t->kernel_key_low && key < t->kernel_key_end) return key;
    uint32_t shell_rom = t->shell_ram_start + t->shell_rom_delta;
    if (t->shell_size != 0 && key - shell_rom < t->shell_size)
        return key - t->shell_rom_delta + 0x80000000u;
    if (key >= k_rom_low && key < k_rom_end) return key | 0xA0000000u;
    return 0;
}

const BiosAddressEntry* gen_bios_lookup(uint32_t key)
{
    const GenCodeTree* t = gen_tree();
    uint32_t lo = 0, hi = t->bios_entry_count;  // search [lo, hi)
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        uint64_t k = t->bios_entries[mid].key;
        if (k == key) return &t->bios_entries[mid];
        if (k > key) hi = mid;
        else lo = mid + 1;
    }
    return nullptr;
}

void gen_bios_dispatch(CpuContext* ctx, uint32_t address) { gen_bios_run_loop(ctx, address, 0); }

void gen_bios_dispatch_until(CpuContext* ctx, uint32_t address, uint32_t return_pc)
{
    gen_bios_run_loop(ctx, address, return_pc);
}

void gen_bios_run_loop(CpuContext* ctx, uint32_t address, uint32_t return_pc)
{
    const uint32_t outer = guest_run_depth++;
    const uint32_t r = return_pc;
    const uint32_t s0 = ctx->gpr[29];
    const uint32_t s0_page = s0 & 0xFFFFFC00u;
    uint32_t a = address;
    for (;;) {
        probe_function_entry(ctx, a);
        ctx->pc = 0;
        uint32_t p = a & k_physical_mask;
        // A mod host call gate that ran has set the PC field itself.
        bool served = mod_host_gates_present != 0 && mod_hook_run_host_gate(ctx, a) != 0;
        if (!served && g_hle_bios_call_hook && g_hle_bios_call_hook(ctx, p)) {
            ctx->pc = ctx->gpr[31];
            served = true;
        }
        if (!served) served = call_vector(ctx, a, p);
        if (!served && dispatcher_first(a, p)) served = dispatch_address(ctx, a, r);
        if (!served) lookup_and_run(ctx, a, r);
        irq_handler_exit_check(ctx);

        uint32_t next = ctx->pc;
        if (guest_unwind_pending) {
            if (r != 0) {
                ctx->gpr[29] = s0;
                guest_unwind_pending = 0;
                gen_unwind_matched++;
                break;
            }
            if (outer != 0) {
                guest_run_depth--;
                return;
            }
            guest_unwind_pending = 0;
            gen_unwind_resumed++;
            a = next;
            continue;
        }
        if (next != 0) {
            if (next != r) {
                a = next;
                continue;
            }
            if (ctx->gpr[29] == s0) break;
            uint32_t sp_page = ctx->gpr[29] & 0xFFFFFC00u;
            bool s0_scratch = s0_page == k_scratchpad_page;
            bool sp_scratch = sp_page == k_scratchpad_page;
            if (ctx->gpr[31] == r && s0_scratch != sp_scratch) break;
            a = r;
            continue;
        }
        if (r == 0) {
            guest_run_depth--;
            if (outer == 0) irq_check(ctx);
            return;
        }
        if (ctx->gpr[29] == s0 && ctx->gpr[31] == r) break;
        gen_unwind_started++;
        guest_unwind_pending = 1;
        ctx->pc = ctx->gpr[31];
        if (outer != 0) {
            guest_run_depth--;
            return;
        }
        guest_unwind_pending = 0;
        gen_unwind_resumed++;
        a = ctx->gpr[31];
    }
    ctx->pc = 0;
    guest_run_depth--;
    if (outer == 0) {
        cpu_branch_hook(ctx, r);
        if (ctx->pc == r) ctx->pc = 0;
    }
}

int gen_game_in_code_region(uint32_t address)
{
    const GenCodeTree* t = gen_tree();
    return ((address & 0x1FFFF800u) - t->region_low) < t->region_span ? 1 : 0;
}

int gen_game_entry_exists(uint32_t pc) { return game_row(pc) ? 1 : 0; }

int gen_game_entry_pristine(uint32_t pc)
{
    const GameCodeRow* row = game_row(pc);
    const GameCodeRange* ranges = row ? row_ranges(row) : nullptr;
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
    if (!ranges || !bus_code_ranges_pristine(ranges, row->range_count)) return 0;
    irq_check_at(ctx, pc);
    ctx->pc = row->resume_key;
    if (!vsync_query_hook(ctx, pc)) row->function(ctx);
    return 1;
}
