// Bodies of the forwarding functions declared in pending_links_interp.h. Those whose
// neighbour has landed (bus, code tracking, load timing, BIOS backend record) call it; the
// others are inert and have no observable effect beyond the record in g_interp_link_log.
#include "core/pending_links_interp.h"

#include <cstdio>
#include <cstring>

#include "core/bios_backend.h"
#include "core/bus.h"
#include "core/code_integrity.h"
#include "core/cpu_context.h"
#include "core/gen_tables.h"
#include "core/load_timing.h"
#include "core/pending_links_timing.h"
#include "overlay/overlay.h"

// Answers the questions and events of guest execution in one of three ways: by forwarding to the
// bus, the BIOS records or the generated tables, by replaying values a test placed in the shared
// log, or by a fixed neutral result. For game code and BIOS dispatch, game_tables_linked() picks
// between the real tables and the log on each call. Tests therefore reset the log, set the
// answers, drive a module and then read the counters. Some counters advance even when the call is
// forwarded.
InterpLinkLog g_interp_link_log;

// Zeroes inputs as well as counters, including game_run_action and a pending irq_redirect, so
// answers must be set after the reset.
void interp_link_log_reset() { std::memset(&g_interp_link_log, 0, sizeof g_interp_link_log); }

static InterpLinkLog& L = g_interp_link_log;

uint8_t* interp_link_ram_base() { return bus_ram_view.base; }
// Tests the base so that the size reads 0 while no RAM is mapped; the mask below has no such
// guard.
uint32_t interp_link_ram_size() { return bus_ram_view.base ? bus_ram_view.size : 0; }
uint32_t interp_link_ram_mask() { return bus_ram_view.mask; }
uint8_t* interp_link_scratchpad_base() { return bus_scratchpad_base(); }
// The ROM lies directly behind the scratchpad in host memory. The null test comes before the
// addition so that a missing bus yields null, not a small bogus pointer.
uint8_t* interp_link_rom_base() {
    uint8_t* s = bus_scratchpad_base();
    return s ? s + k_bus_scratchpad_size : nullptr;
}
uint32_t interp_link_code_generation() { return bus_dirty_generation(); }
bool interp_link_must_interpret(uint32_t physical) { return bus_must_interpret(physical); }
bool interp_link_has_code_image() { return bus_has_code_image(); }
void interp_link_note_ram_write(uint32_t physical, uint32_t bytes) {
    L.note_writes++;
    L.note_last = physical;
    bus_note_ram_write(physical, bytes);
}
bool interp_link_kernel_bless_check(uint32_t pc) { return bus_kernel_bless_check(pc); }
void interp_link_clear_image_dirty_pages() { bus_clear_image_dirty_pages(); }
void interp_link_clear_low_ram16() { bus_clear_low_ram16(); }
void interp_link_set_store_pc(uint32_t pc) { cpu_store_pc = pc; }
uint8_t interp_link_load8(CpuContext* ctx, uint32_t address, uint32_t target, uint32_t mask) {
    return uint8_t(cpu_load8(ctx, address, target, mask));
}
uint32_t interp_link_load_lwc2(CpuContext* ctx, uint32_t address) { return cpu_load_lwc2(ctx, address); }

// The game tables answer once translated code is linked in or a tree is installed; until then
// the recorded stand-in answers (dispatcher tests drive it).
static bool game_tables_linked() { return gen_recompiled_code_present != 0 || gen_tree() != &gen_builtin_tree; }

bool interp_link_game_entry_pristine(uint32_t address) {
    if (game_tables_linked()) return gen_game_entry_pristine(address) != 0;
    return L.pristine_entry != 0 && address == L.pristine_entry;
}
bool interp_link_game_entry_pristine_alt(uint32_t address) {
    if (game_tables_linked()) return gen_game_entry_pristine_alt(address) != 0;
    return interp_link_game_entry_pristine(address);
}
bool interp_link_game_entry_exists(uint32_t address) {
    if (game_tables_linked()) return gen_game_entry_exists(address) != 0;
    return interp_link_game_entry_pristine(address);
}
bool interp_link_game_in_code_region(uint32_t address) {
    if (game_tables_linked()) return gen_game_in_code_region(address) != 0;
    return address >= L.code_region_low && address < L.code_region_high;
}
uint32_t interp_link_region_floor() { return gen_tree()->region_low + gen_tree()->region_span; }
uint32_t interp_link_image_low() { return gen_tree()->region_low; }
bool interp_link_game_run_at(CpuContext* ctx, uint32_t address) {
    if (game_tables_linked()) return gen_game_run_at(ctx, address) != 0;
    L.game_runs++;
    if (L.game_run_action) L.game_run_action(ctx);
    ctx->pc = L.game_run_next_pc;
    return true;
}
// Lower-bound binary search, which needs the table ascending by masked key. The mask drops the top
// three address bits, so 0x80000C80 and 0xA0000C80 both look up 0xC80. With keys 0x500, 0xC80 and
// 0x1000, hi falls to 1, lo rises to 1, and entry 1 matches. An empty table skips the loop, and lo
// < n stops the final read.
bool interp_link_kernel_entry_start(uint32_t pc) {
    uint32_t n = 0;
    const KernelEntry* e = bios_active_kernel_entries(&n);
    uint32_t lo = 0, hi = n;
    uint32_t key = pc & 0x1FFFFFFF;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if ((e[mid].key & 0x1FFFFFFF) < key) lo = mid + 1;
        else hi = mid;
    }
    return lo < n && (e[lo].key & 0x1FFFFFFF) == key;
}
void interp_link_bios_dispatch_until(CpuContext* ctx, uint32_t target, uint32_t ret) {
    L.bios_calls++;
    L.bios_last_target = target;
    if (game_tables_linked()) {
        gen_bios_dispatch_until(ctx, target, ret);
        return;
    }
    ctx->pc = L.bios_result_pc;
}
uint32_t interp_link_deliver_event_return() {
    const psx_bios_image* im = bios_active_image();
    return im ? im->deliver_event_ret : 0;
}
uint32_t interp_link_shell_entry() {
    const psx_bios_image* im = bios_active_image();
    return im ? im->shell_entry_phys : 0;
}

void interp_link_trap_break(CpuContext*, uint32_t code, uint32_t) {
    L.breaks++;
    L.break_code = code;
}
// A redirect works once: it is cleared when used, so the next check leaves the PC alone.
void interp_link_irq_check(CpuContext* ctx, uint32_t site_pc, uint32_t site_kind) {
    L.irq_checks++;
    L.irq_check_last_pc = site_pc;
    L.irq_check_last_kind = site_kind;
    if (L.irq_redirect != 0) {
        ctx->pc = L.irq_redirect;
        L.irq_redirect = 0;
    }
}
bool interp_link_irq_checked_here(uint32_t) { return false; }
void interp_link_branch_hook(CpuContext* ctx, uint32_t pc) { interp_link_irq_check(ctx, pc, 0); }
void interp_link_rfe_hook() { L.rfe_hooks++; }
bool interp_link_rfe_hook_armed() { return false; }
uint32_t interp_link_handler_exit_kind() { return 0; }
void interp_link_handler_exit_check(CpuContext*) {}
void interp_link_irq_abort_to_frame() {}
void interp_link_mismatch_record(uint32_t, uint32_t, uint32_t, uint32_t) {}
// Control returns to the caller here. The reason is cut to 199 characters plus the terminator, and
// a later call replaces it.
void interp_link_fatal_halt(const char* reason) {
    L.fatal_count++;
    std::snprintf(L.fatal_reason, sizeof L.fatal_reason, "%s", reason);
}
uint64_t interp_link_host_frame() { return timing_link_host_frame(); }

int interp_link_pgxp_active = 0;
void interp_link_pgxp_alu(CpuContext*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void interp_link_pgxp_muldiv(CpuContext*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void interp_link_pgxp_load(CpuContext*, uint32_t, uint32_t, uint32_t) {}
void interp_link_pgxp_store(CpuContext*, uint32_t, uint32_t, uint32_t) {}
void interp_link_pgxp_cop2(CpuContext*, uint32_t, uint32_t, uint32_t) {}

bool interp_link_overlay_has_native(uint32_t) { return false; }
// False tells the caller that nothing ran, and the context is untouched.
bool interp_link_overlay_try_native(CpuContext*, uint32_t) { return false; }
bool interp_link_overlay_try_native_call(CpuContext*, uint32_t) { return false; }
bool interp_link_capture_armed() { return datashard_capture_armed; }
int interp_link_mod_instruction_hooks_registered = 0;
void interp_link_mod_run_instruction_hooks(CpuContext*, uint32_t, uint32_t) {}
bool interp_link_mod_function_hooks() { return false; }
bool interp_link_mod_run_function_hooks(CpuContext*, uint32_t) { return false; }
void interp_link_mod_plan_apply_at_boot(uint32_t) {}
void interp_link_xlate_hook(CpuContext*, uint32_t) {}
void interp_link_cdrom_apply_read_speed_divisor() {}
void interp_link_boot_state_capture(CpuContext*) { L.boot_captures++; }
void interp_link_dbg_poll() {}
