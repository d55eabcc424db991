// Calls from the interpreter, the dispatcher, the probes, the BIOS-call shortcuts and the
// lockstep checker into neighbours that have not landed yet. Each goes through one small
// forwarding function whose inert body lives in pending_links_interp.cpp; they become
// direct calls as the neighbours land.
#pragma once

#include <cstdint>

struct CpuContext;

// Guest memory and bus.
uint8_t* interp_link_ram_base();        // host copy of guest RAM, null before the bus exists
uint32_t interp_link_ram_size();        // RAM size in bytes (0 before the bus exists)
uint32_t interp_link_ram_mask();        // RAM mirror mask
uint8_t* interp_link_scratchpad_base(); // 1 KiB scratchpad, null before the bus exists
uint8_t* interp_link_rom_base();        // 512 KiB BIOS ROM, null before the bus exists
uint32_t interp_link_code_generation(); // changes whenever guest code is written
bool interp_link_must_interpret(uint32_t physical);  // page holds code that must run here
bool interp_link_has_code_image();
void interp_link_note_ram_write(uint32_t physical, uint32_t bytes);
bool interp_link_kernel_bless_check(uint32_t pc);
void interp_link_clear_image_dirty_pages();
void interp_link_clear_low_ram16();
void interp_link_set_store_pc(uint32_t pc);
uint8_t interp_link_load8(CpuContext* ctx, uint32_t address, uint32_t target, uint32_t mask);
uint32_t interp_link_load_lwc2(CpuContext* ctx, uint32_t address);

// Translated code tables.
bool interp_link_game_entry_pristine(uint32_t address);
bool interp_link_game_entry_pristine_alt(uint32_t address);
bool interp_link_game_entry_exists(uint32_t address);
bool interp_link_game_in_code_region(uint32_t address);
uint32_t interp_link_region_floor();     // overlay region floor of the game image
uint32_t interp_link_image_low();        // lowest address of the translated game image
bool interp_link_game_run_at(CpuContext* ctx, uint32_t address);  // true when it ran
bool interp_link_kernel_entry_start(uint32_t pc);  // active BIOS module's kernel entry table
void interp_link_bios_dispatch_until(CpuContext* ctx, uint32_t target, uint32_t ret);
uint32_t interp_link_deliver_event_return();  // active BIOS image record (0 = none)
uint32_t interp_link_shell_entry();           // active BIOS image record (0 = none)

// Scheduler, traps and interrupt delivery.
void interp_link_trap_break(CpuContext* ctx, uint32_t code, uint32_t pc);
void interp_link_irq_check(CpuContext* ctx, uint32_t site_pc, uint32_t site_kind);
bool interp_link_irq_checked_here(uint32_t pc);
void interp_link_branch_hook(CpuContext* ctx, uint32_t pc);
void interp_link_rfe_hook();
bool interp_link_rfe_hook_armed();
uint32_t interp_link_handler_exit_kind();  // how the last nested handler run ended (0 = none)
void interp_link_handler_exit_check(CpuContext* ctx);
void interp_link_irq_abort_to_frame();
void interp_link_mismatch_record(uint32_t expected_pc, uint32_t expected_sp, uint32_t r31, uint32_t r29);
void interp_link_fatal_halt(const char* reason);
uint64_t interp_link_host_frame();

// Precision geometry reports. Called only while interp_link_pgxp_active is non-zero (the
// engine records CPU values), so that an unarmed engine costs one test per instruction.
extern int interp_link_pgxp_active;
void interp_link_pgxp_alu(CpuContext* ctx, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
void interp_link_pgxp_muldiv(CpuContext* ctx, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b);
void interp_link_pgxp_load(CpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
void interp_link_pgxp_store(CpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
void interp_link_pgxp_cop2(CpuContext* ctx, uint32_t insn, uint32_t value, uint32_t address);

// Overlay shards, mod runtime, text translation and the CD-ROM controller.
bool interp_link_overlay_has_native(uint32_t address);
bool interp_link_overlay_try_native(CpuContext* ctx, uint32_t address);
bool interp_link_overlay_try_native_call(CpuContext* ctx, uint32_t address);
bool interp_link_capture_armed();
// Non-zero while the mod runtime has instruction hooks registered (read per instruction).
extern int interp_link_mod_instruction_hooks_registered;
void interp_link_mod_run_instruction_hooks(CpuContext* ctx, uint32_t pc, uint32_t insn);
bool interp_link_mod_function_hooks();
bool interp_link_mod_run_function_hooks(CpuContext* ctx, uint32_t address);
void interp_link_mod_plan_apply_at_boot(uint32_t pc);
void interp_link_xlate_hook(CpuContext* ctx, uint32_t pc);
void interp_link_cdrom_apply_read_speed_divisor();
void interp_link_boot_state_capture(CpuContext* ctx);
void interp_link_dbg_poll();

// What the inert bodies record and answer, so that tests can drive the modules before the
// real neighbours exist.
struct InterpLinkLog {
    uint32_t pristine_entry;      // non-zero: the one address answered as a pristine translated
                                  // entry (and run by game_run_action) instead of the code tables
    uint32_t code_region_low;     // [low, high) answered as the game code region when high != 0
    uint32_t code_region_high;
    uint32_t game_runs;           // interp_link_game_run_at calls
    uint32_t game_run_next_pc;    // PC field left by a game run
    void (*game_run_action)(CpuContext* ctx);  // what a game run does to the registers
    uint32_t breaks;              // trap_break calls
    uint32_t break_code;
    uint32_t irq_checks;          // event checks run
    uint32_t irq_check_last_pc;
    uint32_t irq_check_last_kind;
    uint32_t irq_redirect;        // non-zero: the next event check moves the PC field there
    uint32_t bios_calls;          // bios_dispatch_until calls
    uint32_t bios_last_target;
    uint32_t bios_result_pc;      // PC field that bios_dispatch_until leaves
    uint32_t rfe_hooks;
    uint32_t fatal_count;
    char fatal_reason[200];
    uint32_t note_writes;         // interp_link_note_ram_write calls (forwarded to the bus)
    uint32_t note_last;
    uint32_t boot_captures;
};
extern InterpLinkLog g_interp_link_log;
// Clears the log and every answer.
void interp_link_log_reset();
