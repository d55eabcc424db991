// fatal_halt and the crash, signal and exit handlers. The fault and abort handlers run in
// signal context on the alternate stack: they only use the async-signal-safe report
// writer, atomics and preformatted static texts. SIGINT, SIGTERM, SIGHUP and SIGQUIT only
// record a request that the frame pump serves on the emulation thread; a second one ends the process.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "diag/crash.h"
#include "diag/crash_links.h"
#include "diag/safe_format.h"
#include "diag/safe_point.h"
#include "diag/watchdog.h"
#include "platform/signals.h"

std::atomic<const char*> crash_fatal_reason{nullptr};
std::atomic<const char*> crash_exit_origin{"unknown"};

namespace {

// Set by the first fatal_halt.
std::atomic<int> g_fatal_flag{0};
// The first fatal_halt's reason, copied so that it outlives the caller's buffer.
char g_fatal_text[1024];
// Set by the first fatal path that asks for the freeze dump; later ones skip it.
std::atomic<int> g_freeze_dump_taken{0};
// The text "signal_%d" of the abort handler, formatted in place.
char g_signal_text[64];
// Pending exit signal (0 = none).
std::atomic<int> g_exit_signal{0};
std::atomic<int> g_installed{0};
// What the fatal halt and the report read above the diagnostics (crash_links.h).
CrashLinks g_links = {};
// Shown to the user by fatal_halt (crash_set_fatal_notice).
void (*g_fatal_notice)(const char* reason, const char* report_path) = nullptr;
// Asked by a fatal stop that keeps serving whether the user closed the window.
bool (*g_fatal_idle)() = nullptr;

void freeze_dump_once(const char* reason)
{
    if (g_freeze_dump_taken.exchange(1) == 0) freeze_dump_on_fatal(reason);
}

void record_reason_if_none(const char* reason)
{
    const char* expected = nullptr;
    crash_fatal_reason.compare_exchange_strong(expected, reason);
}

void on_fault(const PlatformFault* fault)
{
    write_last_run_report("seh", fault);
    record_reason_if_none("seh");
    freeze_dump_once("seh");
}

void on_abort(int signo)
{
    safe_format(g_signal_text, sizeof g_signal_text, "signal_%d", signo);
    write_last_run_report(g_signal_text, nullptr);
    record_reason_if_none(g_signal_text);
    freeze_dump_once(g_signal_text);
}

void on_exit_signal(int signo)
{
    if (g_exit_signal.exchange(signo) != 0) {
        // The second request: the user does not want to wait for an orderly exit.
        platform_signal_raise_default(signo);
        return;
    }
    // SIGHUP (the terminal went away) and SIGQUIT (Ctrl+backslash) are this platform's console
    // close and break events.
    crash_exit_origin.store(signo == k_platform_sigint    ? "signal_sigint"
                            : signo == k_platform_sigterm ? "signal_sigterm"
                            : signo == k_platform_sighup  ? "console_close"
                            : signo == k_platform_sigquit ? "console_ctrl_break"
                                                          : "signal_soft");
}

} // namespace

std::string crash_report_path_shown()
{
    const std::filesystem::path p(crash_report_path());
    if (p.is_absolute()) return p.string();
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? p.string() : (cwd / p).string();
}

void crash_record_failure(const char* reason)
{
    if (g_fatal_flag.exchange(1) == 0) {
        safe_format(g_fatal_text, sizeof g_fatal_text, "%s", reason ? reason : "(fatal)");
        crash_fatal_reason.store(g_fatal_text);
    }
    write_last_run_report(crash_fatal_reason.load(), nullptr);
}

void crash_links_install(const CrashLinks* links) { g_links = links ? *links : CrashLinks{}; }

const CrashLinks* crash_links() { return &g_links; }

void crash_set_fatal_notice(void (*notice)(const char* reason, const char* report_path)) { g_fatal_notice = notice; }
void crash_set_fatal_idle(bool (*idle)()) { g_fatal_idle = idle; }

void fatal_halt(const char* reason)
{
    if (g_fatal_flag.exchange(1) == 0) {
        safe_format(g_fatal_text, sizeof g_fatal_text, "%s", reason ? reason : "(fatal)");
        crash_fatal_reason.store(g_fatal_text);
        write_last_run_report(g_fatal_text, nullptr);
        freeze_dump_once(g_fatal_text);
    }
    int open = 0, port = 0;
    if (int (*server_open)(int*) = crash_links()->debug_server_open) open = server_open(&port);
    if (!open) {
        // The one line that says why the program ends, and where the details are.
        const std::string report = crash_report_path_shown();
        std::fprintf(stderr, "korvinale: fatal: %s\nkorvinale: the last-run report is %s\n", crash_fatal_reason.load(),
                     report.c_str());
        std::fflush(stderr);
        if (void (*notice)(const char*, const char*) = g_fatal_notice) notice(crash_fatal_reason.load(), report.c_str());
        std::exit(1);
    }
    // Said once: the game has stopped, the process stays for the debug server, and how to end it.
    const std::string report = crash_report_path_shown();
    std::fprintf(stderr,
                 "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem ring "
                 "queries.\n"
                 "korvinale: the game has stopped and this program keeps running only for the debug server; end it "
                 "with the debug command quit, by closing its window, or with Ctrl+C\n"
                 "korvinale: the last-run report is %s\n",
                 crash_fatal_reason.load(), port, report.c_str());
    std::fflush(stderr);
    for (unsigned tick = 0;; ++tick) {
        diag_safe_point();
        // SIGINT and SIGTERM end the process as in a run (the exit handlers flush the cards).
        if (g_exit_signal.load() != 0) std::exit(1);
        if (tick % 20 == 0 && g_fatal_idle && g_fatal_idle()) {
            crash_exit_origin.store("sdl_window_close");
            std::exit(1);
        }
        struct timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
}

void crash_set_exit_origin(const char* origin)
{
    if (origin) crash_exit_origin.store(origin);
}

void crash_atexit_report()
{
    if (crash_fatal_reason.load() == nullptr) write_last_run_report("atexit", nullptr);
}

void crash_handlers_install()
{
    if (g_installed.exchange(1) != 0) return;
    PlatformSignalHandlers handlers = {on_fault, on_abort, on_exit_signal};
    platform_signals_install(&handlers);
    std::atexit(crash_atexit_report);
}

int crash_exit_requested() { return g_exit_signal.load(); }

void crash_service_exit_request()
{
    if (g_exit_signal.load() != 0) std::exit(0);
}
