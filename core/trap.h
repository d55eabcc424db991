// CPU traps, dispatch targets for which no translated code exists, and the crash halt.
// Everything here runs on the emulation thread; a halt never returns.
#pragma once

#include <cstdint>

struct CpuContext;

// BREAK in translated code or the interpreter: halts with "BREAK @ PC=..., code=...".
[[noreturn]] void trap_break(CpuContext* ctx, uint32_t code, uint32_t pc);
// Signed overflow of ADD, ADDI or SUB; the caller has set the PC field to the instruction.
[[noreturn]] void trap_overflow(CpuContext* ctx);
// Misaligned LW, LH, LHU, SW or SH: halts with the address-error report.
[[noreturn]] void trap_address_error(CpuContext* ctx, uint32_t address, uint32_t pc);

// A dispatch target with no translated code; canonical is the form the code tables list it
// under. Follows simple jump thunks (the PC field then holds their target), ends the call
// chain for the null PC and the known idle target, aborts a handler run at the exception
// sentinel, and otherwise records the target and halts (PSX_FAIL_FAST_UNKNOWN_DISPATCH on,
// the default) or ends the call chain with PC field 0 (off).
void fail_fast_unknown_dispatch(CpuContext* ctx, uint32_t address, uint32_t canonical);

// Writes text and a newline to psx_crash.txt (no file when it cannot be created), then ends
// the process through fatal_halt.
[[noreturn]] void exec_crash_halt(const char* text);

// Folder psx_crash.txt is written into (null or "": the working directory). For tests and a
// launcher that runs elsewhere.
void exec_set_crash_dir(const char* dir);
// Tests: called in place of fatal_halt after the crash file is written; it must not return
// (it long-jumps back into the test). Null restores fatal_halt.
void exec_set_halt_hook(void (*hook)(const char* text));

// Address-error reports made so far, and sentinel targets seen outside a handler.
uint32_t trap_address_error_count();
uint64_t trap_sentinel_dispatch_count();
// Re-reads PSX_FAIL_FAST_UNKNOWN_DISPATCH at its next use (tests).
void trap_env_forget();
