// BIOS module mode: the module's prelude header and its own unit (exports, runtime links,
// forwarding definitions of the runtime entries, run loop). The run loop itself is the
// runtime's own (core/bios_run_loop.h), compiled into the module. The texts below are written into
// the tree with "@P@" replaced by the tree's symbol prefix.
#include "tools/recompiler/rc_module.h"

// Builds the source text of the files a module tree needs of its own, from C++ templates held as
// raw strings. The accessors replace the "@P@" marker in a template with the tree's symbol prefix
// and return the text, and rc_module_add_files puts the same pieces into a map of file names to
// contents. In the generated library, the loader first hands over the runtime links, which fill
// the pointers behind the prelude's macros, and then the host table. The forwarders and the run
// loop read those two copies, so no translated code may run before both have been accepted.
const char* const k_rc_module_default_prefix = "korv_bm";

namespace {

// Included first by every unit of a module tree. The runtime's data that translated code and
// the inline cycle and load routines touch by name become the objects behind pointers that
// the module's link export fills; every runtime header is read after these definitions, so
// its declarations and inline routines name the pointed-to objects.
const char* const k_prelude = R"MOD(// Translated code in a library of its own (a BIOS module or a native shard): how its code
// reaches the runtime's data. Written by korv_recompiler; included by every unit before any
// runtime header.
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

// First piece of gen_module.cpp, ending right after s_host is defined. The trap forwarders and the
// tail name s_host, so this piece has to come before both. s_host has static storage and starts
// out all zero, and it stays so until the init export accepts a table. The rule that frames hold
// plain values only matters because a long jump runs no destructors: a std::string or a lock added
// to a forwarder would never be released when the runtime jumps across it.
const char* const k_module_unit = R"MOD(// Translated BIOS module library: the exports the runtime's loader looks up, the copies of
// the host table and the runtime links, the runtime entries that translated code calls (each
// forwards to the runtime through those tables), and the runtime's run loop over this
// module's tables.
// Written by korv_recompiler. A long jump may cross the run loop and the forwarders: their
// frames hold plain values only.
#include "gen_decls.h"

#include <cstddef>
#include <cstring>

#include "core/bios_module.h"
#include "core/bios_module_links.h"
#include "core/bios_run_loop.h"

#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))

extern const GenCodeTree @P@_tree;
extern const BiosModule @P@_bios_module;

namespace {
BiosModuleHostTable s_host;  // copied by the init export
} // namespace
)MOD";

// The runtime's data behind the prelude's names, the copy of the runtime links, and the
// check that takes them: shared by BIOS module and shard units (s_links, s_linked,
// slots_filled and take_links in an unnamed namespace).
const char* const k_links = R"MOD(
// The runtime's data named in gen_module_prelude.h.
TimingCore* @P@_lk_timing = nullptr;
BusRamView* @P@_lk_ram_view = nullptr;
int* @P@_lk_lockstep_state = nullptr;
int* @P@_lk_datashard_armed = nullptr;
EnvSwitch* @P@_lk_load_delay_switch = nullptr;
uint32_t* @P@_lk_store_pc = nullptr;
uint32_t* @P@_lk_current_function = nullptr;

namespace {
BiosModuleRuntimeLinks s_links;  // copied by take_links
bool s_linked = false;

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

// Takes the runtime links: false when they were made for other headers or miss an entry.
bool take_links(const BiosModuleRuntimeLinks* links)
{
    if (!links || links->size != sizeof(BiosModuleRuntimeLinks) || links->version != k_bios_module_links_version ||
        links->context_size != sizeof(CpuContext) || links->timing_size != sizeof(TimingCore) ||
        links->ram_view_size != sizeof(BusRamView) || links->env_switch_size != sizeof(EnvSwitch))
        return false;
    const size_t first = offsetof(BiosModuleRuntimeLinks, timing);
    if (!slots_filled(links, first, (sizeof(BiosModuleRuntimeLinks) - first) / sizeof(void*))) return false;
    s_links = *links;
    @P@_lk_timing = s_links.timing;
    @P@_lk_ram_view = s_links.ram_view;
    @P@_lk_lockstep_state = s_links.lockstep_state;
    @P@_lk_datashard_armed = s_links.datashard_armed;
    @P@_lk_load_delay_switch = s_links.load_delay_switch;
    @P@_lk_store_pc = s_links.store_pc;
    @P@_lk_current_function = s_links.current_function;
    s_linked = true;
    return true;
}
} // namespace

)MOD";

// The runtime entries that translated code calls, each forwarding through s_links (the
// runtime links) or s_host (the traps).
const char* const k_forwarders = R"MOD(// ---- Runtime entries of translated code ----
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

)MOD";

// Last piece of gen_module.cpp; it uses take_links, slots_filled, s_links and s_host, so the
// earlier pieces must stand above it. ModuleHost is the policy type of the shared loop. Its
// accessors follow the table pointers on each call, so the loop sees the runtime's present values,
// and those returning references let it update the runtime's counters in place. run_host_gate
// tests the gates flag first and calls the hook only when that is nonzero. host_access_leave stops
// at zero, so an unmatched leave cannot wrap the depth.
const char* const k_module_tail = R"MOD(// ---- The run loop over this module's tables ----
namespace {

// The module's side of the shared run loop (core/bios_run_loop.h): its own tables, and the
// runtime reached through the host table and the runtime links.
struct ModuleHost {
    static const GenCodeTree* tree() { return &@P@_tree; }
    static uint32_t ram_mask() { return *s_host.ram_mirror_mask; }
    static void probe_function_entry(CpuContext* ctx, uint32_t a) { s_host.probe_function_entry(ctx, a); }
    static bool run_host_gate(CpuContext* ctx, uint32_t a)
    {
        return *s_host.host_gates_present != 0 && s_host.mod_hook_run_host_gate(ctx, a) != 0;
    }
    static int (*bios_call_hook())(CpuContext*, uint32_t) { return *s_host.bios_call_hook; }
    static void host_access_enter() { ++*s_links.host_access_depth; }
    static void host_access_leave()
    {
        if (*s_links.host_access_depth > 0) --*s_links.host_access_depth;
    }
    static bool dispatch_address(CpuContext* ctx, uint32_t a, uint32_t r) { return s_host.dispatch_address(ctx, a, r); }
    static int game_in_code_region(uint32_t a) { return s_host.gen_game_in_code_region(a); }
    static bool probe_boot_reached() { return s_host.probe_boot_reached(); }
    static bool bus_code_pristine(uint32_t p) { return s_host.bus_code_pristine(p); }
    static bool bus_must_interpret(uint32_t p) { return s_host.bus_must_interpret(p); }
    static bool bus_kernel_bless_check(uint32_t key) { return s_host.bus_kernel_bless_check(key); }
    static void trace_static_hit(uint32_t key) { s_host.trace_static_hit_hook(key); }
    static void probe_segment_miss(uint32_t a, uint32_t v, uint32_t ra, uint32_t sp)
    {
        s_host.probe_segment_miss(a, v, ra, sp, uint32_t(*s_host.frame_number), 1);
    }
    static void irq_handler_exit_check(CpuContext* ctx) { s_host.irq_handler_exit_check(ctx); }
    static uint32_t& run_depth() { return *s_host.guest_run_depth; }
    static uint32_t& unwind_pending() { return *s_links.unwind_pending; }
    static uint32_t& last_static_key() { return *s_host.last_static_key; }
    static uint64_t& static_hits() { return *s_host.static_hits; }
    static uint64_t& unwind_started() { return *s_links.unwind_started; }
    static uint64_t& unwind_matched() { return *s_links.unwind_matched; }
    static uint64_t& unwind_resumed() { return *s_host.unwind_resumed; }
};

// Runs guest code from address until the chain ends (return_pc 0) or the guest returns to
// return_pc on the stack it had on entry: the runtime's own loop over this module's tables.
void run_loop(CpuContext* ctx, uint32_t address, uint32_t return_pc)
{
    bios_run_loop::run<ModuleHost>(ctx, address, return_pc);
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
MODULE_EXPORT int psx_bios_module_link(const BiosModuleRuntimeLinks* links) { return take_links(links) ? 1 : 0; }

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


} // namespace

// Works on a copy of text, which must be a null-terminated string. The marker is three characters
// and the prefix may have any length, even none. With prefix "korv_bm", "@P@_tree" becomes
// "korv_bm_tree"; with an empty prefix it becomes "_tree". The prefix is not checked for being a
// valid start of a C++ identifier, so that is up to the caller.
std::string rc_substitute_prefix(const char* text, const std::string& prefix)
{
    std::string out = text;
    // The search goes on behind the inserted prefix, not at its start. In the example above the
    // marker is found at 0 and the next search begins at 7. A prefix that itself held the marker
    // would therefore be inserted once and left alone, where a search from the same place would
    // never end.
    for (size_t at = out.find("@P@"); at != std::string::npos; at = out.find("@P@", at + prefix.size()))
        out.replace(at, 3, prefix);
    return out;
}

// Either a game executable or a game configuration is enough to refuse the run. The check reads
// the options and changes nothing, so its place among other option checks matters only for which
// error is reported first.
void rc_module_check_options(const RcOptions& opt)
{
    if (!opt.exe_path.empty() || !opt.game_toml.empty())
        throw RcError("a BIOS module holds the BIOS only: --bios-module takes no --exe or --game");
}

// The one place that holds the prelude's file name as a value. rc_module_add_files uses it as the
// map key, so units that include the header by this function's result keep matching the file that
// is written.
const char* rc_module_prelude_name() { return "gen_module_prelude.h"; }

// Gives the same text that rc_module_add_files stores, for callers that put their tree together
// themselves. The prefix must be the one given to rc_module_links: the prelude's macros expand to
// names such as korv_bm_lk_timing, and the links text defines the objects with those names.
std::string rc_module_prelude(const std::string& prefix) { return rc_substitute_prefix(k_prelude, prefix); }

// Returned without substitution because the text holds no marker. If a forwarder ever needs a
// prefixed name, this function and rc_module_add_files must both start substituting, or the marker
// would land in the generated source as it is. The three trap forwarders end in
// __builtin_unreachable, so the functions behind those s_host slots must not return; control would
// otherwise run into undefined behaviour.
const char* rc_module_forwarders() { return k_forwarders; }

// The text defines take_links, which makes its checks before it stores anything: sizes and version
// first, then a scan for null slots from the timing member to the end of the structure. Refused
// links therefore leave the earlier state as it was. Since the scan treats that whole stretch as
// pointer-sized slots, a member of another kind placed after timing would break it.
std::string rc_module_links(const std::string& prefix) { return rc_substitute_prefix(k_links, prefix); }

// Must spell the same name as the definition in k_module_tail, where the suffix is written out by
// hand. If only one of them changes, references made through this name find no definition. This
// entry passes return_pc 0 to the run loop, so the run goes on until the chain ends.
std::string rc_module_dispatch_name(const std::string& prefix) { return prefix + "_module_dispatch"; }

// Tied to k_module_tail in the same way. This entry hands the caller's return_pc to the same loop,
// which also stops when the guest comes back to that address on the stack it had on entry. A
// return_pc of 0 makes it behave like the plain dispatch entry.
std::string rc_module_dispatch_until_name(const std::string& prefix) { return prefix + "_module_dispatch_until"; }

// Entries already in the map under these two names are replaced and the others stay. The four
// pieces of gen_module.cpp are joined in the order their names need: includes and s_host, then
// s_links with take_links, then the forwarders that use both, then the run loop and exports. The
// unit includes gen_decls.h, which is not added here, so the rest of the tree has to supply it.
// files must not be null.
void rc_module_add_files(const std::string& prefix, std::map<std::string, std::string>* files)
{
    (*files)[rc_module_prelude_name()] = rc_substitute_prefix(k_prelude, prefix);
    (*files)["gen_module.cpp"] =
        rc_substitute_prefix(k_module_unit, prefix) + rc_module_links(prefix) + k_forwarders +
        rc_substitute_prefix(k_module_tail, prefix);
}
