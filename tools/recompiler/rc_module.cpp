// BIOS module mode: the module's prelude header and its own unit (exports, runtime links,
// forwarding definitions of the runtime entries, run loop). The texts below are written into
// the tree with "@P@" replaced by the tree's symbol prefix.
#include "tools/recompiler/rc_module.h"

const char* const k_rc_module_default_prefix = "korv_bm";

namespace {

// Included first by every unit of a module tree. The runtime's data that translated code and
// the inline cycle and load routines touch by name become the objects behind pointers that
// the module's link export fills; every runtime header is read after these definitions, so
// its declarations and inline routines name the pointed-to objects.
const char* const k_prelude = R"MOD(// Translated BIOS module library: how its code reaches the runtime's data. Written by
// korv_recompiler; included by every unit before any runtime header.
#pragma once

#include <cstdint>

#define g_timing (*@P@_lk_timing)
#define bus_ram_view (*@P@_lk_ram_view)
#define lockstep_engine_state (*@P@_lk_lockstep_state)
#define datashard_capture_armed (*@P@_lk_datashard_armed)
#define cpu_load_delay_switch (*@P@_lk_load_delay_switch)
#define cpu_store_pc (*@P@_lk_store_pc)
#define cpu_current_function (*@P@_lk_current_function)
)MOD";

const char* const k_module_unit = R"MOD(// Translated BIOS module library: the exports the runtime's loader looks up, the copies of
// the host table and the runtime links, the runtime entries that translated code calls (each
// forwards to the runtime through those tables), and the run loop over this module's tables.
// Written by korv_recompiler. A long jump may cross the run loop and the forwarders: their
// frames hold plain values only.
#include "gen_decls.h"

#include <cstddef>
#include <cstring>

#include "core/bios_module.h"
#include "core/bios_module_links.h"

#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))

extern const GenCodeTree @P@_tree;
extern const BiosModule @P@_bios_module;

// The runtime's data named in gen_module_prelude.h.
TimingCore* @P@_lk_timing = nullptr;
BusRamView* @P@_lk_ram_view = nullptr;
int* @P@_lk_lockstep_state = nullptr;
int* @P@_lk_datashard_armed = nullptr;
EnvSwitch* @P@_lk_load_delay_switch = nullptr;
uint32_t* @P@_lk_store_pc = nullptr;
uint32_t* @P@_lk_current_function = nullptr;

namespace {
BiosModuleRuntimeLinks s_links;  // copied by the link export
BiosModuleHostTable s_host;      // copied by the init export
bool s_linked = false;

constexpr uint32_t k_phys = 0x1FFFFFFF;
constexpr uint32_t k_ram_mirror_end = 0x800000;
constexpr uint32_t k_rom_low = 0x1FC00000;
constexpr uint32_t k_rom_end = 0x1FC80000;
constexpr uint32_t k_scratchpad_page = 0x1F800000;

// True when none of the pointer-sized slots in [first, first + count) is null.
bool slots_filled(const void* table, size_t first_byte, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        uintptr_t v = 0;
        std::memcpy(&v, static_cast<const char*>(table) + first_byte + i * sizeof v, sizeof v);
        if (v == 0) return false;
    }
    return true;
}
} // namespace

// ---- Runtime entries of translated code ----
void cpu_fetch_hook(CpuContext* ctx, uint32_t pc) { s_links.cpu_fetch_hook(ctx, pc); }
void cpu_branch_hook(CpuContext* ctx, uint32_t target) { s_links.cpu_branch_hook(ctx, target); }
void irq_check(CpuContext* ctx) { s_links.irq_check(ctx); }
void irq_handler_return() { s_links.irq_handler_return(); }
void cpu_rfe_hook() { s_links.cpu_rfe_hook(); }
int handle_syscall(CpuContext* ctx) { return s_links.handle_syscall(ctx); }
void fail_fast_unknown_dispatch(CpuContext* ctx, uint32_t address, uint32_t canonical)
{
    s_links.fail_fast_unknown_dispatch(ctx, address, canonical);
}
void timing_run_due_events() { s_links.timing_run_due_events(); }
void timing_add_cycles(uint32_t n) { s_links.timing_add_cycles(n); }
bool cpu_load_delay_enabled() { return s_links.cpu_load_delay_enabled(); }
uint32_t cpu_load32_slow(CpuContext* ctx, uint32_t addr, uint32_t target, uint32_t read_mask)
{
    return s_links.cpu_load32_slow(ctx, addr, target, read_mask);
}
uint32_t cpu_load16_slow(CpuContext* ctx, uint32_t addr, uint32_t target, uint32_t read_mask)
{
    return s_links.cpu_load16_slow(ctx, addr, target, read_mask);
}
uint32_t cpu_load8(CpuContext* ctx, uint32_t addr, uint32_t target, uint32_t read_mask)
{
    return s_links.cpu_load8(ctx, addr, target, read_mask);
}
uint32_t cpu_load_lwc2(CpuContext* ctx, uint32_t addr) { return s_links.cpu_load_lwc2(ctx, addr); }
uint32_t cpu_mult_cycles(int32_t operand) { return s_links.cpu_mult_cycles(operand); }
uint32_t cpu_multu_cycles(uint32_t operand) { return s_links.cpu_multu_cycles(operand); }
uint64_t cpu_muldiv_begin(CpuContext* ctx, uint32_t cycles) { return s_links.cpu_muldiv_begin(ctx, cycles); }
void cpu_muldiv_wait(CpuContext* ctx) { s_links.cpu_muldiv_wait(ctx); }
void cpu_gte_wait(CpuContext* ctx) { s_links.cpu_gte_wait(ctx); }
void cpu_gte_wait_move(CpuContext* ctx, uint8_t reg) { s_links.cpu_gte_wait_move(ctx, reg); }
uint32_t gte_read_data(const CpuContext* ctx, uint32_t n) { return s_links.gte_read_data(ctx, n); }
uint32_t gte_read_control(const CpuContext* ctx, uint32_t n) { return s_links.gte_read_control(ctx, n); }
void gte_write_data(CpuContext* ctx, uint32_t n, uint32_t value) { s_links.gte_write_data(ctx, n, value); }
void gte_write_control(CpuContext* ctx, uint32_t n, uint32_t value) { s_links.gte_write_control(ctx, n, value); }
void gte_command(CpuContext* ctx, uint32_t cmd) { s_links.gte_command(ctx, cmd); }
void pgxp_on_alu(CpuContext* ctx, uint32_t insn, uint32_t result, uint32_t a, uint32_t b)
{
    s_links.pgxp_on_alu(ctx, insn, result, a, b);
}
void pgxp_on_load(CpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value)
{
    s_links.pgxp_on_load(ctx, insn, address, value);
}
void pgxp_on_store(CpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value)
{
    s_links.pgxp_on_store(ctx, insn, address, value);
}
void pgxp_on_muldiv(CpuContext* ctx, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b)
{
    s_links.pgxp_on_muldiv(ctx, insn, hi, lo, a, b);
}
void pgxp_on_cop2(CpuContext* ctx, uint32_t insn, uint32_t value, uint32_t address)
{
    s_links.pgxp_on_cop2(ctx, insn, value, address);
}
void pgxp_on_swc2_sxy(uint32_t address, uint32_t n) { s_links.pgxp_on_swc2_sxy(address, n); }
void trap_break(CpuContext* ctx, uint32_t code, uint32_t pc)
{
    s_host.trap_break(ctx, code, pc);
    __builtin_unreachable();
}
void trap_overflow(CpuContext* ctx)
{
    s_host.trap_overflow(ctx);
    __builtin_unreachable();
}
void trap_address_error(CpuContext* ctx, uint32_t address, uint32_t pc)
{
    s_host.trap_address_error(ctx, address, pc);
    __builtin_unreachable();
}

// ---- The run loop over this module's tables ----
namespace {

// Canonical key of a guest address under this image's layout.
uint32_t canonical_key(uint32_t address)
{
    const GenCodeTree* t = &@P@_tree;
    uint32_t p = address & k_phys;
    if (p < k_ram_mirror_end) p &= *s_host.ram_mirror_mask;
    if (p - t->kernel_rom_start < t->kernel_rom_size) p -= t->kernel_rom_delta;
    if (p - t->shell_ram_start < t->shell_size) p += t->shell_rom_delta;
    return p;
}

// Guest address a canonical key runs from; 0 for none.
uint32_t key_address(uint32_t key)
{
    const GenCodeTree* t = &@P@_tree;
    if (key >= t->kernel_key_low && key < t->kernel_key_end) return key;
    uint32_t shell_rom = t->shell_ram_start + t->shell_rom_delta;
    if (t->shell_size != 0 && key - shell_rom < t->shell_size) return key - t->shell_rom_delta + 0x80000000u;
    if (key >= k_rom_low && key < k_rom_end) return key | 0xA0000000u;
    return 0;
}

const BiosAddressEntry* lookup(uint32_t key)
{
    const GenCodeTree* t = &@P@_tree;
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

// The BIOS call trampolines at 0xA0, 0xB0 and 0xC0: the two standard jump sequences are
// charged and followed without being run.
bool call_vector(CpuContext* ctx, uint32_t a, uint32_t p)
{
    if ((a & 0x1FFFFFEF) != 0xA0 && p != 0xC0) return false;
    uint32_t w0 = ctx->read32(p), w1 = ctx->read32(p | 4), w2 = ctx->read32(p | 8), w3 = ctx->read32(p | 0xC);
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

// Whether the runtime's dispatcher takes the address before the table lookup.
bool dispatcher_first(uint32_t a, uint32_t p)
{
    const GenCodeTree* t = &@P@_tree;
    bool in_shell = t->shell_size != 0 && p - t->shell_ram_start < t->shell_size;
    bool in_region = s_host.gen_game_in_code_region(a) != 0;
    if (in_shell && s_host.probe_boot_reached()) return true;
    if (in_shell && in_region && s_host.bus_code_pristine(p)) return true;
    return in_region && s_host.bus_must_interpret(p);
}

// Table lookup of one address; runs the row or hands the address to the runtime.
void lookup_and_run(CpuContext* ctx, uint32_t a, uint32_t return_pc)
{
    const GenCodeTree* t = &@P@_tree;
    uint32_t key = canonical_key(a);
    const BiosAddressEntry* row = lookup(key);
    bool kernel = key >= t->kernel_key_low && key < t->kernel_key_end;
    if (row && kernel && !s_host.bus_kernel_bless_check(key)) row = nullptr;
    if (!row) {
        if (!s_host.dispatch_address(ctx, a, return_pc)) fail_fast_unknown_dispatch(ctx, a, key);
        return;
    }
    *s_host.last_static_key = key;
    s_host.trace_static_hit_hook(key);
    uint32_t v = key_address(key);
    if (v != 0 && (v ^ a) >= 0x20000000)
        s_host.probe_segment_miss(a, v, ctx->gpr[31], ctx->gpr[29], uint32_t(*s_host.frame_number), 1);
    row->function(ctx);
    *s_host.static_hits += 1;
}

// Runs guest code from address until the chain ends (return_pc 0) or the guest returns to
// return_pc on the stack it had on entry; the runtime's run loop does the same over the
// built-in tables.
void run_loop(CpuContext* ctx, uint32_t address, uint32_t return_pc)
{
    uint32_t& depth = *s_host.guest_run_depth;
    uint32_t& unwind = *s_links.unwind_pending;
    const uint32_t outer = depth++;
    const uint32_t r = return_pc;
    const uint32_t s0 = ctx->gpr[29];
    const uint32_t s0_page = s0 & 0xFFFFFC00u;
    uint32_t a = address;
    for (;;) {
        s_host.probe_function_entry(ctx, a);
        ctx->pc = 0;
        uint32_t p = a & k_phys;
        bool served = *s_host.host_gates_present != 0 && s_host.mod_hook_run_host_gate(ctx, a) != 0;
        int (*hook)(CpuContext*, uint32_t) = *s_host.bios_call_hook;
        if (!served && hook && hook(ctx, p)) {
            ctx->pc = ctx->gpr[31];
            served = true;
        }
        if (!served) served = call_vector(ctx, a, p);
        if (!served && dispatcher_first(a, p)) served = s_host.dispatch_address(ctx, a, r);
        if (!served) lookup_and_run(ctx, a, r);
        s_host.irq_handler_exit_check(ctx);

        uint32_t next = ctx->pc;
        if (unwind) {
            if (r != 0) {
                ctx->gpr[29] = s0;
                unwind = 0;
                *s_links.unwind_matched += 1;
                break;
            }
            if (outer != 0) {
                depth--;
                return;
            }
            unwind = 0;
            *s_host.unwind_resumed += 1;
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
        *s_links.unwind_started += 1;
        unwind = 1;
        ctx->pc = ctx->gpr[31];
        if (outer != 0) {
            depth--;
            return;
        }
        unwind = 0;
        *s_host.unwind_resumed += 1;
        a = ctx->gpr[31];
    }
    ctx->pc = 0;
    depth--;
    if (outer == 0) {
        cpu_branch_hook(ctx, r);
        if (ctx->pc == r) ctx->pc = 0;
    }
}
} // namespace

void @P@_module_dispatch(CpuContext* ctx, uint32_t address) { run_loop(ctx, address, 0); }

void @P@_module_dispatch_until(CpuContext* ctx, uint32_t address, uint32_t return_pc)
{
    run_loop(ctx, address, return_pc);
}

// ---- Exports ----
MODULE_EXPORT uint32_t psx_bios_module_abi() { return k_bios_module_abi; }
MODULE_EXPORT uint32_t psx_bios_module_codegen_hash() { return k_bios_codegen_hash; }

// Takes the runtime links: 0 when they were made for other headers or miss an entry.
MODULE_EXPORT int psx_bios_module_link(const BiosModuleRuntimeLinks* links)
{
    if (!links || links->size != sizeof(BiosModuleRuntimeLinks) || links->version != k_bios_module_links_version ||
        links->context_size != sizeof(CpuContext) || links->timing_size != sizeof(TimingCore) ||
        links->ram_view_size != sizeof(BusRamView) || links->env_switch_size != sizeof(EnvSwitch))
        return 0;
    const size_t first = offsetof(BiosModuleRuntimeLinks, timing);
    if (!slots_filled(links, first, (sizeof(BiosModuleRuntimeLinks) - first) / sizeof(void*))) return 0;
    s_links = *links;
    @P@_lk_timing = s_links.timing;
    @P@_lk_ram_view = s_links.ram_view;
    @P@_lk_lockstep_state = s_links.lockstep_state;
    @P@_lk_datashard_armed = s_links.datashard_armed;
    @P@_lk_load_delay_switch = s_links.load_delay_switch;
    @P@_lk_store_pc = s_links.store_pc;
    @P@_lk_current_function = s_links.current_function;
    s_linked = true;
    return 1;
}

// Takes the host table: 0 before the links or when a slot is empty. The overlay services
// are not used: everything the module calls comes through the two tables.
MODULE_EXPORT int psx_bios_module_init(OverlayServices* services, BiosModuleHostTable* host)
{
    (void)services;
    if (!s_linked || !host || host->size != sizeof(BiosModuleHostTable)) return 0;
    if (!slots_filled(host, 8, sizeof(BiosModuleHostTable) / 8 - 1)) return 0;
    s_host = *host;
    return 1;
}

MODULE_EXPORT const BiosModule* psx_bios_module_backend() { return &@P@_bios_module; }
)MOD";

std::string substitute(const char* text, const std::string& prefix)
{
    std::string out = text;
    for (size_t at = out.find("@P@"); at != std::string::npos; at = out.find("@P@", at + prefix.size()))
        out.replace(at, 3, prefix);
    return out;
}

} // namespace

void rc_module_check_options(const RcOptions& opt)
{
    if (!opt.exe_path.empty() || !opt.game_toml.empty())
        throw RcError("a BIOS module holds the BIOS only: --bios-module takes no --exe or --game");
}

const char* rc_module_prelude_name() { return "gen_module_prelude.h"; }

std::string rc_module_dispatch_name(const std::string& prefix) { return prefix + "_module_dispatch"; }

std::string rc_module_dispatch_until_name(const std::string& prefix) { return prefix + "_module_dispatch_until"; }

void rc_module_add_files(const std::string& prefix, std::map<std::string, std::string>* files)
{
    (*files)[rc_module_prelude_name()] = substitute(k_prelude, prefix);
    (*files)["gen_module.cpp"] = substitute(k_module_unit, prefix);
}
