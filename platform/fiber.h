// Fibers (cooperatively switched stacks on one thread) and stack bounds.
//
// A thread first converts itself into a fiber; it can then create fibers and switch
// between them. Fibers never move between threads. No call here allocates objects with
// destructors on the caller's stack, so they may be used on the guest path.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatformFiber;

// Stack size used when 0 is asked for, and the limits every request is clamped to.
const size_t PLATFORM_FIBER_STACK_DEFAULT = size_t(1) << 20;
const size_t PLATFORM_FIBER_STACK_MIN = size_t(64) << 10;
const size_t PLATFORM_FIBER_STACK_MAX = size_t(64) << 20;

// Turns the calling thread into a fiber and returns it; when the thread already is one,
// returns the current fiber. Null only when memory runs out.
PlatformFiber* platform_fiber_convert_thread();

// The fiber running on this thread, or null when the thread was never converted.
PlatformFiber* platform_fiber_current();

// Creates a fiber that runs start(param) on its own stack of `stack_bytes` (0 = the
// default; clamped to PLATFORM_FIBER_STACK_MIN..MAX and rounded up to whole pages) with
// an inaccessible guard page below it, so an overflow faults instead of corrupting
// memory. It does not run until switched to. The start routine must never return (it
// switches away for the last time instead); a return ends the process with a message.
// Null when the stack cannot be mapped.
PlatformFiber* platform_fiber_create(size_t stack_bytes, void (*start)(void* param), void* param);

// Saves the running fiber and continues `to` where it last switched away (or at its
// start routine). Returns when some fiber switches back. Converts the thread first when
// needed. Switching to the running fiber or to null does nothing.
void platform_fiber_switch(PlatformFiber* to);

// Undoes platform_fiber_convert_thread: frees the thread's fiber record. Only while the
// thread runs on its own stack (false on a created fiber or when never converted).
bool platform_fiber_convert_back();

// Frees a fiber and its stack. Null is ignored; the running fiber cannot be deleted
// (false, nothing happens). Deleting a converted thread's fiber only forgets the record.
bool platform_fiber_delete(PlatformFiber* fiber);

// Bounds of the usable stack of a created fiber (guard page excluded); for a converted
// thread, that thread's stack. False for null.
bool platform_fiber_stack(const PlatformFiber* fiber, uintptr_t* low, uintptr_t* high);

// Bounds of the calling thread's own stack (as the thread library reports it). Cached
// per thread. False when the system cannot tell.
bool platform_thread_stack_bounds(uintptr_t* low, uintptr_t* high);

// Bounds of the stack that is running now: the current fiber's when on a created fiber,
// otherwise the thread's. The base that stack-depth checks measure from is `high`.
bool platform_current_stack_bounds(uintptr_t* low, uintptr_t* high);
