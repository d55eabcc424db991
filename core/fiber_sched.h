// The fiber thread scheduler: every guest BIOS thread that has been switched to runs on a
// host fiber of its own, so the host call chain of each guest thread survives a switch.
// Registers still move through the BiosTcbs. Also the fiber wrappers the scheduler uses.
// Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuContext;
struct PlatformFiber;

// Host fiber wrappers. convert: the calling thread as a fiber (the current one when it
// already is one); null on failure. create: null on failure. delete: null is ignored.
PlatformFiber* psx_fiber_convert_thread();
PlatformFiber* psx_fiber_current();
PlatformFiber* psx_fiber_create(size_t stack_bytes, void (*start)(void* param), void* param);
void psx_fiber_delete(PlatformFiber* fiber);
void psx_fiber_switch(PlatformFiber* to);

// One guest thread's fiber.
struct BiosThreadFiber {
    uint32_t tcb;                 // guest address of the BiosTcb this fiber runs
    PlatformFiber* fiber;         // the fiber, or null
    PlatformFiber* return_fiber;  // where to go when this thread's top-level code returns
    uint32_t return_tcb;          // BiosTcb made current again at that moment
    CpuContext* context;          // the one guest context
    uint32_t in_use;              // record allocated
    uint32_t owned;               // created here and may be deleted (0 for the main thread)
    uint32_t retired;             // cannot be resumed: its code returned or its thread was free
};
constexpr uint32_t k_fiber_slots = 32;

// The first in-use record for tcb, or null.
BiosThreadFiber* exec_fiber_slot_find(uint32_t tcb);
// The first free record, zero-filled with in_use = 1; halts when all 32 are in use.
BiosThreadFiber* exec_fiber_slot_alloc();
// Record i of the table (tests, diagnostics); null past the end.
const BiosThreadFiber* exec_fiber_slot(uint32_t i);
// The host thread converted on the first fiber switch; null before.
PlatformFiber* exec_main_fiber();

// Start routine of every guest-thread fiber: restores its BiosTcb, runs the thread's code
// and, when that returns, goes back to the thread that switched to it.
void thread_fiber_entry(BiosThreadFiber* record);

// Stack of a guest-thread fiber: PSX_FIBER_STACK_KB KiB (read once; default 1024; values
// below 257 give 256, values above 65536 give 65536, so at most 64 MiB).
size_t exec_fiber_stack_bytes();

// ChangeThread from the current BiosTcb `from` to `to` under the fiber scheduler (both are
// valid TCBs, from != to). Returns the handle_syscall result when this fiber runs again.
int fiber_change_thread(CpuContext* ctx, uint32_t from, uint32_t to);

// A long jump to the scheduler from a guest-thread fiber: switches to the main fiber,
// which takes the jump where it waits. Returns at once on the main fiber (or before any
// fiber switch).
void fiber_sched_hand_jump_to_main();

// Deletes every fiber created here that is not running, empties the table, forgets the
// stack size and, on the main fiber, undoes the thread's conversion (tests, a fresh run).
void fiber_sched_reset();
