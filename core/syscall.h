// SYSCALL from guest code: the BIOS thread services handled natively (EnterCriticalSection,
// ExitCriticalSection, ChangeThread) and the guest exception entry for every other code.
#pragma once

#include <cstdint>

struct CpuContext;

// SYSCALL function codes handled natively (in a0).
enum : uint32_t {
    k_sys_enter_critical = 1,
    k_sys_exit_critical = 2,
    k_sys_change_thread = 3,
};

// The caller stores the address of the SYSCALL instruction in the PC field first.
// 0: handled natively, the PC field is 0 and execution goes on after the SYSCALL.
// 1: control moved; the caller leaves and its dispatcher continues at the PC field.
// Under the deterministic scheduler a ChangeThread does not return (long jump to the
// scheduler). Halts for an unknown code when the guest has no exception vector.
int handle_syscall(CpuContext* ctx);

// ChangeThread outside an interrupt handler that the native schedulers do not take (a
// target that is not a valid TCB or not in use, or no valid current thread): execution goes
// on after the SYSCALL with every register as it was; the PC field is 0, returns 0.
// Nothing saved the caller's registers at this SYSCALL (the native services run without the
// guest's exception entry), so reloading the current BiosTcb or returning to EPC would
// resume an older state of the thread.
int exec_change_thread_refused(CpuContext* ctx);

// ChangeThread inside an interrupt handler (where the exception entry saved the current
// thread): reload every register from the current BiosTcb, or perform the plain exception
// return when there is none, then abort the nested handler run. Returns 1 (control moved).
int exec_legacy_thread_restore(CpuContext* ctx);
