// The BIOS run loop over a translated image's tables, written once for both places that run
// it: the runtime over its installed tree (core/gen_tables.cpp) and every translated BIOS
// module library over its own tables (the translator's module unit includes this header; a
// module links nothing of the runtime). Each instantiates bios_run_loop with a Host record of
// static functions that reach the runtime its own way: directly in the runtime, through the
// host table and runtime links in a module. Header-only and free of runtime state, so that a
// module compiles it against the runtime headers alone. A long jump may cross the loop: its
// frames hold plain values only.
//
// A Host provides (all static):
//   const GenCodeTree* tree();                 the tables the loop looks addresses up in
//   uint32_t ram_mask();                       guest RAM mirror mask
//   void probe_function_entry(CpuContext*, uint32_t address);
//   bool run_host_gate(CpuContext*, uint32_t address);   a mod host call gate ran there
//   int (*bios_call_hook())(CpuContext*, uint32_t);      BIOS-call shortcut hook or null
//   void host_access_enter(); void host_access_leave();  brackets reads that are no guest loads
//   bool dispatch_address(CpuContext*, uint32_t address, uint32_t return_pc);
//   int game_in_code_region(uint32_t address);
//   bool probe_boot_reached();
//   bool bus_code_pristine(uint32_t offset);
//   bool bus_must_interpret(uint32_t address);
//   bool bus_kernel_bless_check(uint32_t key);
//   void trace_static_hit(uint32_t key);
//   void probe_segment_miss(uint32_t address, uint32_t resolved, uint32_t ra, uint32_t sp);
//   void irq_handler_exit_check(CpuContext*);
//   uint32_t& run_depth(); uint32_t& unwind_pending(); uint32_t& last_static_key();
//   uint64_t& static_hits(); uint64_t& unwind_started(); uint64_t& unwind_matched();
//   uint64_t& unwind_resumed();
// and the translated-code entries cpu_fetch_hook, cpu_branch_hook, irq_check and
// fail_fast_unknown_dispatch, gen_step_charged are the ones both places already declare.
#pragma once

#include <cstdint>

#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/gen_cycles.h"
#include "core/gen_tables.h"
#include "core/irq_delivery.h"
#include "core/trap.h"

namespace bios_run_loop {

constexpr uint32_t k_physical_mask = 0x1FFFFFFF;
constexpr uint32_t k_ram_mirror_end = 0x800000;
constexpr uint32_t k_rom_low = 0x1FC00000;
constexpr uint32_t k_rom_end = 0x1FC80000;
constexpr uint32_t k_scratchpad_page = 0x1F800000;

// Canonical key of a guest address under the tree's layout.
inline uint32_t canonical_key(const GenCodeTree* t, uint32_t ram_mask, uint32_t address)
{
    uint32_t p = address & k_physical_mask;
    if (p < k_ram_mirror_end) p &= ram_mask;
    if (p - t->kernel_rom_start < t->kernel_rom_size) p -= t->kernel_rom_delta;
    if (p - t->shell_ram_start < t->shell_size) p += t->shell_rom_delta;
    return p;
}

// Guest address a canonical key runs from (kernel keys unchanged, shell keys at their RAM
// copy, other ROM keys in KSEG1); 0 for anything else.
inline uint32_t key_address(const GenCodeTree* t, uint32_t key)
{
    if (key >= t->kernel_key_low && key < t->kernel_key_end) return key;
    uint32_t shell_rom = t->shell_ram_start + t->shell_rom_delta;
    if (t->shell_size != 0 && key - shell_rom < t->shell_size) return key - t->shell_rom_delta + 0x80000000u;
    if (key >= k_rom_low && key < k_rom_end) return key | 0xA0000000u;
    return 0;
}

// The BIOS row with exactly this canonical key, or null.
inline const BiosAddressEntry* lookup(const GenCodeTree* t, uint32_t key)
{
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

// The BIOS call trampolines at 0xA0, 0xB0 and 0xC0: when the words are one of the two
// standard jump sequences, charge them and move to their target without running them.
template <class Host>
bool call_vector(CpuContext* ctx, uint32_t a, uint32_t p)
{
    if ((a & 0x1FFFFFEF) != 0xA0 && p != 0xC0) return false;
    // The trampoline's words stand for instruction fetches, not guest loads: a lockstep
    // recording in progress must not see them.
    Host::host_access_enter();
    uint32_t w0 = ctx->read32(p), w1 = ctx->read32(p | 4), w2 = ctx->read32(p | 8), w3 = ctx->read32(p | 0xC);
    Host::host_access_leave();
    uint32_t target = 0;
    if ((w0 & 0xFFFF0000) == 0x3C080000 && (w1 & 0xFFFF0000) == 0x25080000 && w2 == 0x01000008 && w3 == 0) {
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
template <class Host>
bool dispatcher_first(uint32_t a, uint32_t p)
{
    const GenCodeTree* t = Host::tree();
    bool in_shell = t->shell_size != 0 && p - t->shell_ram_start < t->shell_size;
    bool in_region = Host::game_in_code_region(a) != 0;
    if (in_shell && Host::probe_boot_reached()) return true;
    if (in_shell && in_region && Host::bus_code_pristine(p)) return true;
    return in_region && Host::bus_must_interpret(p);
}

// Table lookup of one address; runs the row or hands the address to the dispatcher.
template <class Host>
void lookup_and_run(CpuContext* ctx, uint32_t a, uint32_t return_pc)
{
    const GenCodeTree* t = Host::tree();
    uint32_t key = canonical_key(t, Host::ram_mask(), a);
    const BiosAddressEntry* row = lookup(t, key);
    bool kernel = key >= t->kernel_key_low && key < t->kernel_key_end;
    if (row && kernel && !Host::bus_kernel_bless_check(key)) row = nullptr;
    if (!row) {
        if (!Host::dispatch_address(ctx, a, return_pc)) fail_fast_unknown_dispatch(ctx, a, key);
        return;
    }
    Host::last_static_key() = key;
    Host::trace_static_hit(key);
    uint32_t v = key_address(t, key);
    if (v != 0 && (v ^ a) >= 0x20000000) Host::probe_segment_miss(a, v, ctx->gpr[31], ctx->gpr[29]);
    row->function(ctx);
    Host::static_hits()++;
}

// Runs guest code from address until the chain ends (return_pc 0) or the guest returns to
// return_pc on the stack it had on entry. The PC field is 0 afterwards, or the PC an outer
// level continues at while the unwind flag is set.
template <class Host>
void run(CpuContext* ctx, uint32_t address, uint32_t return_pc)
{
    uint32_t& depth = Host::run_depth();
    uint32_t& unwind = Host::unwind_pending();
    const uint32_t outer = depth++;
    const uint32_t r = return_pc;
    const uint32_t s0 = ctx->gpr[29];
    const uint32_t s0_page = s0 & 0xFFFFFC00u;
    uint32_t a = address;
    for (;;) {
        Host::probe_function_entry(ctx, a);
        ctx->pc = 0;
        uint32_t p = a & k_physical_mask;
        // A mod host call gate that ran has set the PC field itself.
        bool served = Host::run_host_gate(ctx, a);
        int (*hook)(CpuContext*, uint32_t) = Host::bios_call_hook();
        if (!served && hook && hook(ctx, p)) {
            ctx->pc = ctx->gpr[31];
            served = true;
        }
        if (!served) served = call_vector<Host>(ctx, a, p);
        if (!served && dispatcher_first<Host>(a, p)) served = Host::dispatch_address(ctx, a, r);
        if (!served) lookup_and_run<Host>(ctx, a, r);
        Host::irq_handler_exit_check(ctx);

        uint32_t next = ctx->pc;
        if (unwind) {
            if (r != 0) {
                ctx->gpr[29] = s0;
                unwind = 0;
                Host::unwind_matched()++;
                break;
            }
            if (outer != 0) {
                depth--;
                return;
            }
            unwind = 0;
            Host::unwind_resumed()++;
            a = next;
            continue;
        }
        if (next != 0) {
            if (next != r) {
                a = next;
                continue;
            }
            if (ctx->gpr[29] == s0) break;
            bool s0_scratch = s0_page == k_scratchpad_page;
            bool sp_scratch = (ctx->gpr[29] & 0xFFFFFC00u) == k_scratchpad_page;
            if (ctx->gpr[31] == r && s0_scratch != sp_scratch) break;
            a = r;
            continue;
        }
        if (r == 0) {
            depth--;
            if (outer == 0) irq_check(ctx);
            return;
        }
        if (ctx->gpr[29] == s0 && ctx->gpr[31] == r) break;
        Host::unwind_started()++;
        unwind = 1;
        ctx->pc = ctx->gpr[31];
        if (outer != 0) {
            depth--;
            return;
        }
        unwind = 0;
        Host::unwind_resumed()++;
        a = ctx->gpr[31];
    }
    ctx->pc = 0;
    depth--;
    if (outer == 0) {
        cpu_branch_hook(ctx, r);
        if (ctx->pc == r) ctx->pc = 0;
    }
}

} // namespace bios_run_loop
