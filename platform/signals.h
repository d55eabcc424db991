// Crash and signal plumbing: handlers for the fault signals (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE), SIGABRT and the exit signals (SIGINT, SIGTERM, and SIGHUP and SIGQUIT, which stand
// for the console-close and break events of a console window), all run on an alternate signal
// stack so that a stack overflow can still be reported; plus the async-signal-safe
// helpers the crash writer needs (thread id, guarded memory reads, module lookup).
// Callers receive plain records and never see a system signal header.
#pragma once

#include <cstddef>
#include <cstdint>

// Signal numbers as this system reports them (Linux values).
enum : int {
    k_platform_sighup = 1,
    k_platform_sigint = 2,
    k_platform_sigquit = 3,
    k_platform_sigill = 4,
    k_platform_sigabrt = 6,
    k_platform_sigbus = 7,
    k_platform_sigfpe = 8,
    k_platform_sigsegv = 11,
    k_platform_sigterm = 15,
};

// What a fault handler learns about the fault.
struct PlatformFault {
    int signo;           // the signal number
    int code;            // the signal's si_code
    int synchronous;     // 1 when the fault came from an instruction (not kill/raise)
    int access;          // 0 read, 1 write, 2 execute, -1 unknown (not a memory fault)
    uint64_t fault_addr; // faulting data address of SIGSEGV/SIGBUS, else 0
    uint64_t rip, rsp;   // instruction and stack pointer at the fault
    uint64_t rax, rcx, rdx, r8, r9;
};

// The handlers, each run in signal context on the alternate stack: they may only use
// async-signal-safe calls. A null slot leaves that signal alone.
struct PlatformSignalHandlers {
    void (*on_fault)(const PlatformFault* fault);  // SIGSEGV, SIGBUS, SIGILL, SIGFPE
    void (*on_abort)(int signo);                   // SIGABRT
    void (*on_exit_signal)(int signo);             // SIGINT, SIGTERM, SIGHUP, SIGQUIT
};

// Installs the handlers and gives the calling thread an alternate signal stack. After a
// fault or abort handler returns, the default action is restored and the signal raised
// again, so the process ends by that signal. Returns 0, or -1 when a handler could not be
// installed (the message names the signal).
int platform_signals_install(const PlatformSignalHandlers* handlers);
// Gives the calling thread its own alternate signal stack (threads other than the
// installing one call this once to have stack overflows reported). Returns 0 or -1.
int platform_signals_thread_altstack();
// Restores the default action of a signal and raises it; for a fault this ends the
// process by that signal.
void platform_signal_raise_default(int signo);
// Ends the process at once with the status, without exit handlers.
[[noreturn]] void platform_exit_now(int status);

// Async-signal-safe helpers (platform_thread_id of platform/thread.h is one too).
int platform_is_main_thread();
// Copies n bytes from addr into out without faulting; returns the number of bytes
// readable from the start (0 when addr is not mapped).
size_t platform_safe_read(uint64_t addr, void* out, size_t n);
// Stack bounds of the main thread, recorded at installation; 0 when unknown.
void platform_main_stack_bounds(uint64_t* low, uint64_t* high);
// The executable's load base and the bounds of its executable segment (absolute
// addresses), recorded at installation; 0 when unknown.
void platform_exe_text(uint64_t* base, uint64_t* text_lo, uint64_t* text_hi);
// Finds the loaded object (as recorded at installation, or refreshed by
// platform_modules_refresh) whose mapping holds addr: its full path, its load base and
// whether addr lies in one of its executable segments. Returns 0 when none holds it.
int platform_module_for(uint64_t addr, const char** path, uint64_t* base, int* executable);
// Records the loaded objects again (not signal-safe; call after loading libraries).
void platform_modules_refresh();
