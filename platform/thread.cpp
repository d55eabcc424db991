// Thread names, priorities and ids on pthreads and Linux per-thread niceness; threads of our
// own, stack samples of another thread and code address descriptions.
#include "platform/thread.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <mutex>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <sys/resource.h>
#include <unistd.h>

int platform_thread_set_name(const char* name)
{
    if (name == nullptr) return -1;
    char cut[16];
    std::strncpy(cut, name, sizeof cut - 1);
    cut[sizeof cut - 1] = '\0';
    return pthread_setname_np(pthread_self(), cut) == 0 ? 0 : -1;
}

void platform_thread_get_name(char* out, unsigned size)
{
    if (out == nullptr || size == 0) return;
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) name[0] = '\0';
    std::strncpy(out, name, size - 1);
    out[size - 1] = '\0';
}

long platform_thread_id()
{
    return long(gettid());
}

int platform_thread_niceness()
{
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, id_t(gettid()));
    return errno == 0 ? nice : 0;
}

int platform_thread_lower_priority(int increment)
{
    if (increment < 0) return -1;
    // On Linux a thread id given to setpriority changes that thread alone.
    long want = long(platform_thread_niceness()) + increment;
    if (want > 19) want = 19;
    return setpriority(PRIO_PROCESS, id_t(gettid()), int(want)) == 0 ? 0 : -1;
}

// ---- Threads of our own ------------------------------------------------------------

struct PlatformThread {
    pthread_t id;
};

namespace {

struct ThreadStart {
    void (*fn)(void*);
    void* arg;
};

void* thread_trampoline(void* p)
{
    ThreadStart start = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    start.fn(start.arg);
    return nullptr;
}

} // namespace

PlatformThread* platform_thread_start(void (*fn)(void*), void* arg)
{
    if (fn == nullptr) return nullptr;
    ThreadStart* start = new ThreadStart{fn, arg};
    PlatformThread* t = new PlatformThread;
    if (pthread_create(&t->id, nullptr, thread_trampoline, start) != 0) {
        delete start;
        delete t;
        return nullptr;
    }
    return t;
}

void platform_thread_join(PlatformThread* thread)
{
    if (thread == nullptr) return;
    pthread_join(thread->id, nullptr);
    delete thread;
}

// ---- Counting CPUs and waiting on a word -------------------------------------------------

int platform_cpu_count()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t),
              "the futex word is the atomic's own storage");

void platform_wait_word(const std::atomic<uint32_t>* word, uint32_t expected)
{
    if (word->load(std::memory_order_acquire) != expected) return;
    syscall(SYS_futex, reinterpret_cast<const uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected,
            nullptr, nullptr, 0);
}

void platform_wake_word(const std::atomic<uint32_t>* word)
{
    syscall(SYS_futex, reinterpret_cast<const uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT32_MAX,
            nullptr, nullptr, 0);
}

void platform_spin_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

void platform_thread_yield()
{
    sched_yield();
}

// ---- Stack samples -----------------------------------------------------------------
// The sampler sends a real-time signal to the target thread; its handler, running on that
// thread, walks its own stack with backtrace() into a static buffer and raises a flag.
// backtrace() loads the unwinder the first time it runs, so it is run once when the signal
// is installed: inside the handler it then neither allocates nor locks.

namespace {

constexpr int k_sample_max = 256;

// Each request carries a number in its signal. The handler writes the buffer only after it
// takes the request (armed -> 0); a sampler that gives up takes it back the same way, so a
// signal delivered after its sampler gave up finds nothing armed and leaves the buffer alone.
std::mutex g_sample_lock;                  // one sample at a time
std::atomic<int> g_sample_installed{0};
std::atomic<int> g_sample_armed{0};        // the request a handler may take (0: none)
std::atomic<int> g_sample_done{0};         // the request whose sample is in the buffer
int g_sample_next = 0;                     // under g_sample_lock
void* g_sample_frames[k_sample_max];
std::atomic<int> g_sample_count{0};
std::atomic<uint64_t> g_sample_rip{0};

int sample_signal() { return SIGRTMIN + 5; }

void sample_handler(int, siginfo_t* info, void* uc_void)
{
    int saved_errno = errno;
    int request = info->si_value.sival_int;
    if (request != 0 && g_sample_armed.compare_exchange_strong(request, 0)) {
        ucontext_t* uc = static_cast<ucontext_t*>(uc_void);
        g_sample_rip.store(uint64_t(uc->uc_mcontext.gregs[REG_RIP]), std::memory_order_relaxed);
        g_sample_count.store(backtrace(g_sample_frames, k_sample_max), std::memory_order_relaxed);
        g_sample_done.store(info->si_value.sival_int, std::memory_order_release);
    }
    errno = saved_errno;
}

bool sample_install()
{
    if (g_sample_installed.load()) return true;
    void* warm[4];
    backtrace(warm, 4);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = sample_handler;
    // On the thread's alternate signal stack when it has one: the sampled thread may be
    // deep in guest recursion with little of its own stack left.
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sample_signal(), &sa, nullptr) != 0) return false;
    g_sample_installed.store(1);
    return true;
}

} // namespace

uint64_t platform_thread_self_handle()
{
    static_assert(sizeof(pthread_t) <= sizeof(uint64_t), "pthread_t must fit a handle");
    return uint64_t(pthread_self());
}

bool platform_thread_is(uint64_t handle)
{
    return handle != 0 && pthread_equal(pthread_t(handle), pthread_self());
}

int platform_thread_sample_stack(uint64_t handle, uint64_t* pcs, int max)
{
    if (handle == 0 || pcs == nullptr || max <= 0 || platform_thread_is(handle)) return 0;
    std::unique_lock<std::mutex> hold(g_sample_lock, std::try_to_lock);
    if (!hold.owns_lock() || !sample_install()) return 0;
    g_sample_next = g_sample_next == INT32_MAX ? 1 : g_sample_next + 1;
    const int request = g_sample_next;
    g_sample_armed.store(request);
    union sigval value;
    value.sival_int = request;
    if (pthread_sigqueue(pthread_t(handle), sample_signal(), value) != 0) {
        g_sample_armed.store(0);
        return 0;
    }
    struct timespec tick = {0, 1000000};
    for (int waited = 0; waited < 200 && g_sample_done.load(std::memory_order_acquire) != request; ++waited)
        nanosleep(&tick, nullptr);
    if (g_sample_done.load(std::memory_order_acquire) != request) {
        int armed = request;
        // Not taken yet: withdrawn, and the late signal will find nothing to do.
        if (g_sample_armed.compare_exchange_strong(armed, 0)) return 0;
        // Taken: the handler is walking the stack now and finishes without waiting on anything.
        while (g_sample_done.load(std::memory_order_acquire) != request) nanosleep(&tick, nullptr);
    }
    int count = g_sample_count.load(std::memory_order_relaxed);
    uint64_t rip = g_sample_rip.load(std::memory_order_relaxed);
    // The walk starts inside the handler; the interrupted instruction marks where the
    // thread's own frames begin. Without it (an unwinder that stops at the signal frame)
    // only the interrupted instruction is known.
    int first = -1;
    for (int i = 0; i < count; ++i)
        if (uint64_t(uintptr_t(g_sample_frames[i])) == rip) {
            first = i;
            break;
        }
    int n = 0;
    pcs[n++] = rip;
    if (first >= 0)
        for (int i = first + 1; i < count && n < max; ++i) pcs[n++] = uint64_t(uintptr_t(g_sample_frames[i]));
    return n;
}

bool platform_describe_address(uint64_t addr, char* name, size_t name_size, uint64_t* displacement,
                               const char** module, uint64_t* module_base)
{
    if (name && name_size) name[0] = '\0';
    if (displacement) *displacement = 0;
    Dl_info info;
    if (addr == 0 || dladdr(reinterpret_cast<void*>(uintptr_t(addr)), &info) == 0) return false;
    if (info.dli_sname && name && name_size) {
        // C++ names are shown as written, not as the linker spells them.
        int status = -1;
        char* plain = info.dli_sname[0] == '_' && info.dli_sname[1] == 'Z'
                          ? abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status)
                          : nullptr;
        std::strncpy(name, status == 0 && plain ? plain : info.dli_sname, name_size - 1);
        name[name_size - 1] = '\0';
        std::free(plain);
        if (displacement) *displacement = addr - uint64_t(uintptr_t(info.dli_saddr));
    }
    if (module) *module = info.dli_fname ? info.dli_fname : "";
    if (module_base) *module_base = uint64_t(uintptr_t(info.dli_fbase));
    return true;
}
