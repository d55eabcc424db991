// Signal handlers on an alternate stack, and the async-signal-safe helpers of the crash
// writer. Everything a handler touches is prepared at installation: the module list, the
// executable's text bounds, the main thread's stack bounds and the probe pipe.
#include "platform/signals.h"

#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <fcntl.h>
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

static_assert(k_platform_sigint == SIGINT && k_platform_sigterm == SIGTERM && k_platform_sighup == SIGHUP &&
                  k_platform_sigquit == SIGQUIT && k_platform_sigabrt == SIGABRT &&
                  k_platform_sigsegv == SIGSEGV && k_platform_sigbus == SIGBUS && k_platform_sigill == SIGILL &&
                  k_platform_sigfpe == SIGFPE,
              "platform signal numbers");

namespace {

constexpr size_t k_altstack_bytes = 256 * 1024;
constexpr int k_max_modules = 256;
constexpr int k_max_segments = 8;

struct ModuleRecord {
    char path[512];
    uint64_t base;
    int segment_count;
    uint64_t seg_lo[k_max_segments];
    uint64_t seg_hi[k_max_segments];
    bool seg_exec[k_max_segments];
};

struct SignalState {
    PlatformSignalHandlers handlers;
    pid_t pid;
    uint64_t main_stack_lo, main_stack_hi;
    uint64_t exe_base, exe_text_lo, exe_text_hi;
    ModuleRecord modules[k_max_modules];
    int module_count;
    int probe_pipe[2];  // fallback of platform_safe_read
};
SignalState g_sig = {};

void on_fault_signal(int signo, siginfo_t* info, void* uctx)
{
    PlatformFault f = {};
    f.signo = signo;
    f.code = info ? info->si_code : 0;
    f.synchronous = (info && info->si_code > 0) ? 1 : 0;
    f.access = -1;
    if (info && (signo == SIGSEGV || signo == SIGBUS)) f.fault_addr = (uint64_t)(uintptr_t)info->si_addr;
#if defined(__x86_64__)
    if (uctx) {
        const ucontext_t* uc = static_cast<const ucontext_t*>(uctx);
        const greg_t* g = uc->uc_mcontext.gregs;
        f.rip = (uint64_t)g[REG_RIP];
        f.rsp = (uint64_t)g[REG_RSP];
        f.rax = (uint64_t)g[REG_RAX];
        f.rcx = (uint64_t)g[REG_RCX];
        f.rdx = (uint64_t)g[REG_RDX];
        f.r8 = (uint64_t)g[REG_R8];
        f.r9 = (uint64_t)g[REG_R9];
        if (signo == SIGSEGV && f.synchronous) {
            uint64_t err = (uint64_t)g[REG_ERR];  // page-fault error code
            f.access = (err & 0x10) ? 2 : ((err & 0x2) ? 1 : 0);
        }
    }
#else
    (void)uctx;
#endif
    if (g_sig.handlers.on_fault) g_sig.handlers.on_fault(&f);
    platform_signal_raise_default(signo);
}

void on_abort_signal(int signo)
{
    if (g_sig.handlers.on_abort) g_sig.handlers.on_abort(signo);
    platform_signal_raise_default(signo);
}

void on_exit_signal(int signo)
{
    int saved = errno;
    if (g_sig.handlers.on_exit_signal) g_sig.handlers.on_exit_signal(signo);
    errno = saved;
}

int install_one(int signo, void (*action)(int, siginfo_t*, void*), void (*handler)(int))
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK;
    if (action) {
        sa.sa_flags |= SA_SIGINFO;
        sa.sa_sigaction = action;
    } else {
        sa.sa_handler = handler;
        sa.sa_flags |= SA_RESTART;
    }
    if (sigaction(signo, &sa, nullptr) != 0) {
        std::fprintf(stderr, "korvinale: cannot install the handler of signal %d: %s\n", signo, std::strerror(errno));
        return -1;
    }
    return 0;
}

int record_module(struct dl_phdr_info* info, size_t, void*)
{
    if (g_sig.module_count >= k_max_modules) return 1;
    ModuleRecord& m = g_sig.modules[g_sig.module_count];
    std::memset(&m, 0, sizeof(m));
    const char* name = info->dlpi_name;
    if (g_sig.module_count == 0 && (!name || !name[0])) {
        ssize_t n = readlink("/proc/self/exe", m.path, sizeof(m.path) - 1);
        m.path[n > 0 ? n : 0] = 0;
    } else if (name) {
        std::strncpy(m.path, name, sizeof(m.path) - 1);
    }
    m.base = (uint64_t)info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum && m.segment_count < k_max_segments; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        m.seg_lo[m.segment_count] = m.base + ph.p_vaddr;
        m.seg_hi[m.segment_count] = m.base + ph.p_vaddr + ph.p_memsz;
        m.seg_exec[m.segment_count] = (ph.p_flags & PF_X) != 0;
        ++m.segment_count;
    }
    if (g_sig.module_count == 0) {
        g_sig.exe_base = m.base;
        for (int i = 0; i < m.segment_count; ++i)
            if (m.seg_exec[i]) {
                g_sig.exe_text_lo = m.seg_lo[i];
                g_sig.exe_text_hi = m.seg_hi[i];
                break;
            }
    }
    ++g_sig.module_count;
    return 0;
}

void record_main_stack()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr) {
        g_sig.main_stack_lo = (uint64_t)(uintptr_t)addr;
        g_sig.main_stack_hi = (uint64_t)(uintptr_t)addr + size;
    }
    pthread_attr_destroy(&attr);
}

} // namespace

int platform_signals_thread_altstack()
{
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_sp) return 0;
    void* mem = mmap(nullptr, k_altstack_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return -1;
    stack_t ss;
    std::memset(&ss, 0, sizeof(ss));
    ss.ss_sp = mem;
    ss.ss_size = k_altstack_bytes;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(mem, k_altstack_bytes);
        return -1;
    }
    return 0;
}

int platform_signals_install(const PlatformSignalHandlers* handlers)
{
    g_sig.handlers = handlers ? *handlers : PlatformSignalHandlers{};
    g_sig.pid = getpid();
    if (g_sig.probe_pipe[0] == 0 && g_sig.probe_pipe[1] == 0 && pipe2(g_sig.probe_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_sig.probe_pipe[0] = g_sig.probe_pipe[1] = -1;
    }
    record_main_stack();
    platform_modules_refresh();
    int rc = 0;
    if (platform_signals_thread_altstack() != 0) {
        std::fprintf(stderr, "korvinale: cannot set up the alternate signal stack\n");
        rc = -1;
    }
    if (g_sig.handlers.on_fault) {
        for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
            if (install_one(s, on_fault_signal, nullptr) != 0) rc = -1;
    }
    if (g_sig.handlers.on_abort && install_one(SIGABRT, nullptr, on_abort_signal) != 0) rc = -1;
    if (g_sig.handlers.on_exit_signal) {
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            if (install_one(s, nullptr, on_exit_signal) != 0) rc = -1;
    }
    return rc;
}

void platform_signal_raise_default(int signo)
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(signo, &sa, nullptr);
    // Raised to this thread; it stays pending while the handler runs and ends the process
    // as soon as the handler returns (or at once outside a handler).
    syscall(SYS_tgkill, getpid(), (pid_t)syscall(SYS_gettid), signo);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    // Outside a handler the signal may be blocked by the caller: unblock it.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void platform_exit_now(int status) { _exit(status); }

int platform_is_main_thread() { return (pid_t)syscall(SYS_gettid) == getpid() ? 1 : 0; }

size_t platform_safe_read(uint64_t addr, void* out, size_t n)
{
    if (n == 0) return 0;
    struct iovec local = {out, n};
    struct iovec remote = {(void*)(uintptr_t)addr, n};
    ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (got >= 0) return (size_t)got;
    if (errno != ENOSYS && errno != EPERM) return 0;
    // Fallback: the kernel checks the source of a pipe write for us.
    if (g_sig.probe_pipe[1] < 0 || n > 4096) return 0;
    ssize_t w = write(g_sig.probe_pipe[1], (const void*)(uintptr_t)addr, n);
    if (w <= 0) return 0;
    ssize_t r = read(g_sig.probe_pipe[0], out, (size_t)w);
    return r > 0 ? (size_t)r : 0;
}

void platform_main_stack_bounds(uint64_t* low, uint64_t* high)
{
    if (low) *low = g_sig.main_stack_lo;
    if (high) *high = g_sig.main_stack_hi;
}

void platform_exe_text(uint64_t* base, uint64_t* text_lo, uint64_t* text_hi)
{
    if (base) *base = g_sig.exe_base;
    if (text_lo) *text_lo = g_sig.exe_text_lo;
    if (text_hi) *text_hi = g_sig.exe_text_hi;
}

int platform_module_for(uint64_t addr, const char** path, uint64_t* base, int* executable)
{
    for (int i = 0; i < g_sig.module_count; ++i) {
        const ModuleRecord& m = g_sig.modules[i];
        for (int s = 0; s < m.segment_count; ++s) {
            if (addr >= m.seg_lo[s] && addr < m.seg_hi[s]) {
                if (path) *path = m.path;
                if (base) *base = m.base;
                if (executable) *executable = m.seg_exec[s] ? 1 : 0;
                return 1;
            }
        }
    }
    return 0;
}

void platform_modules_refresh()
{
    g_sig.module_count = 0;
    dl_iterate_phdr(record_module, nullptr);
}
