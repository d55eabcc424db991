// Fibers on ucontext with mmap'd, guard-paged stacks; stack bounds through pthreads.
#include "platform/fiber.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/sanitizers.h"

#if KORV_ASAN
#include <sanitizer/common_interface_defs.h>
#define KORV_FIBER_ASAN 1
#else
#define KORV_FIBER_ASAN 0
#endif

// One record serves both kinds of fiber. A created fiber owns its mapping and has a start routine;
// a converted thread leaves those fields null, and its context is first filled when it switches
// away.
struct PlatformFiber {
    ucontext_t context;
    void (*start)(void*);
    void* param;
    void* mapping;          // whole mapping including the guard page; null for a thread
    size_t mapping_size;
    uintptr_t stack_low;    // usable stack, guard page excluded
    uintptr_t stack_high;
    bool is_thread;         // a converted thread, not a created fiber
};

namespace {

// The fiber running on this thread (null until the thread is converted).
thread_local PlatformFiber* t_current = nullptr;
// Cached bounds of this thread's own stack.
thread_local bool t_bounds_known = false;
thread_local uintptr_t t_bounds_low = 0;
thread_local uintptr_t t_bounds_high = 0;

size_t page_size()
{
    long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? size_t(p) : 4096;
}

// Zero is replaced before the minimum applies, or it would give 64 KiB instead of the default 1
// MiB. Rounding to pages comes last: with 4096-byte pages, 100000 bytes become 25 pages, 102400
// bytes.
size_t clamp_stack(size_t bytes)
{
    if (bytes == 0) bytes = PLATFORM_FIBER_STACK_DEFAULT;
    if (bytes < PLATFORM_FIBER_STACK_MIN) bytes = PLATFORM_FIBER_STACK_MIN;
    if (bytes > PLATFORM_FIBER_STACK_MAX) bytes = PLATFORM_FIBER_STACK_MAX;
    const size_t page = page_size();
    return (bytes + page - 1) / page * page;
}

void fiber_entry()
{
    // makecontext passes no arguments, so the new fiber finds its record through t_current, which
    // platform_fiber_switch sets before it swaps contexts.
    PlatformFiber* self = t_current;
#if KORV_FIBER_ASAN
    const void* from_low = nullptr;
    size_t from_size = 0;
    // Completes the switch announced by the fiber that came here. The first argument is null
    // because a fiber on its first run has no saved fake stack to restore.
    __sanitizer_finish_switch_fiber(nullptr, &from_low, &from_size);
#endif
    self->start(self->param);
    // With a null uc_link, returning from here would end the whole thread, so the process stops
    // with a message instead.
    std::fprintf(stderr, "korvinale: a fiber's start routine returned; it must switch away instead\n");
    std::abort();
}

} // namespace

bool platform_thread_stack_bounds(uintptr_t* low, uintptr_t* high)
{
    // Only success is cached; after a failure the next call asks the thread library again.
    if (!t_bounds_known) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
        void* addr = nullptr;
        size_t size = 0;
        int rc = pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        if (rc != 0 || addr == nullptr || size == 0) return false;
        t_bounds_low = uintptr_t(addr);
        // pthread_attr_getstack reports the lowest address, so the high bound is one past the last
        // byte.
        t_bounds_high = uintptr_t(addr) + size;
        t_bounds_known = true;
    }
    *low = t_bounds_low;
    *high = t_bounds_high;
    return true;
}

PlatformFiber* platform_fiber_convert_thread()
{
    if (t_current != nullptr) return t_current;
    PlatformFiber* f = new (std::nothrow) PlatformFiber();
    if (f == nullptr) return nullptr;
    f->is_thread = true;
    uintptr_t low = 0, high = 0;
    // Conversion succeeds even without bounds: stack_high then stays 0, which platform_fiber_stack
    // reports as false.
    if (platform_thread_stack_bounds(&low, &high)) {
        f->stack_low = low;
        f->stack_high = high;
    }
    t_current = f;
    return f;
}

bool platform_fiber_convert_back()
{
    // On a created fiber t_current is not the thread's record, so nothing is freed. After success,
    // pointers to the thread's record are dangling and must not be switched to.
    if (t_current == nullptr || !t_current->is_thread) return false;
    delete t_current;
    t_current = nullptr;
    return true;
}

PlatformFiber* platform_fiber_current()
{
    return t_current;
}

PlatformFiber* platform_fiber_create(size_t stack_bytes, void (*start)(void*), void* param)
{
    if (start == nullptr) return nullptr;
    const size_t stack = clamp_stack(stack_bytes);
    const size_t guard = page_size();
    // The guard is added on top of the requested stack, not taken from it. With 4096-byte pages
    // the default maps 1048576 + 4096 bytes, and the usable part starts at map + 4096.
    void* map = mmap(nullptr, stack + guard, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    // Stacks grow down: the lowest page is the guard.
    if (mprotect(map, guard, PROT_NONE) != 0) {
        munmap(map, stack + guard);
        return nullptr;
    }
    PlatformFiber* f = new (std::nothrow) PlatformFiber();
    if (f == nullptr) {
        munmap(map, stack + guard);
        return nullptr;
    }
    f->start = start;
    f->param = param;
    f->mapping = map;
    f->mapping_size = stack + guard;
    f->stack_low = uintptr_t(map) + guard;
    f->stack_high = uintptr_t(map) + stack + guard;
    // makecontext only modifies an existing context, so getcontext has to fill it first.
    if (getcontext(&f->context) != 0) {
        munmap(map, stack + guard);
        delete f;
        return nullptr;
    }
    // The lowest usable address goes in here, not the top; makecontext works out the initial stack
    // pointer from base and size.
    f->context.uc_stack.ss_sp = reinterpret_cast<void*>(f->stack_low);
    f->context.uc_stack.ss_size = stack;
    f->context.uc_link = nullptr;
    makecontext(&f->context, fiber_entry, 0);
    return f;
}

void platform_fiber_switch(PlatformFiber* to)
{
    if (to == nullptr) return;
    PlatformFiber* from = t_current != nullptr ? t_current : platform_fiber_convert_thread();
    if (from == nullptr || to == from) return;
    // Must precede the swap, since fiber_entry reads it on the new stack. When this call later
    // returns, whichever fiber switched back has already set t_current to `from` again.
    t_current = to;
#if KORV_FIBER_ASAN
    void* fake_stack = nullptr;
    // fake_stack is a local on the stack of `from`, so it is still there for the finish call when
    // `from` resumes.
    __sanitizer_start_switch_fiber(&fake_stack, reinterpret_cast<const void*>(to->stack_low),
                                   to->stack_high - to->stack_low);
#endif
    swapcontext(&from->context, &to->context);
#if KORV_FIBER_ASAN
    const void* prev_low = nullptr;
    size_t prev_size = 0;
    __sanitizer_finish_switch_fiber(fake_stack, &prev_low, &prev_size);
#endif
}

bool platform_fiber_delete(PlatformFiber* fiber)
{
    if (fiber == nullptr) return true;
    // Unmapping the running fiber's stack would pull it out from under this very call.
    if (fiber == t_current) return false;
    // A converted thread has no mapping here; its stack belongs to the thread library.
    if (fiber->mapping != nullptr) munmap(fiber->mapping, fiber->mapping_size);
    delete fiber;
    return true;
}

bool platform_fiber_stack(const PlatformFiber* fiber, uintptr_t* low, uintptr_t* high)
{
    if (fiber == nullptr || fiber->stack_high == 0) return false;
    *low = fiber->stack_low;
    *high = fiber->stack_high;
    return true;
}

bool platform_current_stack_bounds(uintptr_t* low, uintptr_t* high)
{
    // A converted thread goes through the thread query rather than its record, so bounds that were
    // unavailable at conversion can still be found later.
    if (t_current != nullptr && !t_current->is_thread) return platform_fiber_stack(t_current, low, high);
    return platform_thread_stack_bounds(low, high);
}
