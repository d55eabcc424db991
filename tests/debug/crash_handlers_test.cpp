// The crash, signal and exit handlers, exercised in forked children: each child installs
// the handlers, writes its report into its own directory and ends the way under test.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "diag/crash.h"
#include "json_check.h"
#include "test_util.h"

namespace {

struct ChildResult {
    bool exited;
    int status;  // exit status, or the terminating signal
};

// Runs body in a forked child with the handlers installed and the report directed into dir.
// The child ends as the body makes it; a body that returns exits with 99.
ChildResult run_child(const std::string& dir, const std::function<void()>& body, pid_t* child_pid = nullptr,
                      const std::function<void(pid_t)>& parent_side = nullptr)
{
    int ready[2];
    if (pipe(ready) != 0) return {false, -1};
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        crash_set_report_dir(dir.c_str());
        crash_handlers_install();
        if (write(ready[1], "r", 1) != 1) _exit(98);
        body();
        _exit(99);
    }
    close(ready[1]);
    char c;
    if (read(ready[0], &c, 1) != 1) c = 0;
    close(ready[0]);
    if (child_pid) *child_pid = pid;
    if (parent_side) parent_side(pid);
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st)) return {true, WEXITSTATUS(st)};
    return {false, WIFSIGNALED(st) ? WTERMSIG(st) : -1};
}

// Waits (at most ten seconds) until the signal is no longer pending for the process, read
// from the pending masks in /proc/<pid>/status.
void wait_signal_delivered(pid_t pid, int sig)
{
    const unsigned long long bit = 1ull << (sig - 1);
    for (int tries = 0; tries < 1000; ++tries) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        bool pending = false;
        while (std::getline(status, line))
            if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
                pending |= (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
        if (!pending) return;
        usleep(10000);
    }
}

// Number of freeze dump files in dir.
int count_freeze_dumps(const std::string& dir)
{
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) ++n;
    return n;
}

std::string member(const std::string& report, const std::string& key)
{
    size_t p = report.find("\"" + key + "\": ");
    if (p == std::string::npos) return "<missing>";
    p += key.size() + 4;
    return report.substr(p, report.find('\n', p) - p);
}

TEST(CrashHandlers, SegfaultLeavesACompleteReportAndEndsBySignal)
{
    std::string dir = test_temp_dir();
    ChildResult r = run_child(dir, [] {
        // An unmapped address near zero (a null store would be caught by the sanitizer first).
        static volatile uintptr_t bad_address = 16;
        *reinterpret_cast<volatile int*>(bad_address) = 1;
    });
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.status, SIGSEGV);
    std::string report = read_file(dir + "/psx_last_run_report.json");
    std::string where;
    EXPECT_TRUE(json_valid(report, &where)) << where;
    EXPECT_EQ(member(report, "reason"), "\"seh\",");
    EXPECT_EQ(member(report, "code"), "\"0x0000000B\",");
    EXPECT_EQ(member(report, "access"), "\"write\",");
    EXPECT_EQ(member(report, "fault_addr"), "\"0x0000000000000010\",");
    EXPECT_NE(report.find("\"native_stack\": {"), std::string::npos);
    // Only the report: no temporary file of its publish is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find("psx_last_run_report.json.tmp"), std::string::npos)
            << entry.path();
}

TEST(CrashHandlers, StackOverflowIsReportedFromTheAlternateStack)
{
    std::string dir = test_temp_dir();
    ChildResult r = run_child(dir, [] {
        struct Recurse {
            static int down(volatile char* prev, int depth)
            {
                volatile char frame[4096];
                frame[0] = prev ? prev[0] : 1;
                if (depth > (1 << 30)) return frame[0];  // never reached: the stack ends first
                return down(frame, depth + 1) + frame[1];
            }
        };
        Recurse::down(nullptr, 0);
    });
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.status, SIGSEGV);
    std::string report = read_file(dir + "/psx_last_run_report.json");
    EXPECT_TRUE(json_valid(report));
    EXPECT_EQ(member(report, "reason"), "\"seh\",");
}

TEST(CrashHandlers, AbortIsReportedWithTheLinuxSignalNumber)
{
    std::string dir = test_temp_dir();
    ChildResult r = run_child(dir, [] { std::abort(); });
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.status, SIGABRT);
    std::string report = read_file(dir + "/psx_last_run_report.json");
    EXPECT_TRUE(json_valid(report));
    EXPECT_EQ(member(report, "reason"), "\"signal_6\",");
    EXPECT_EQ(report.find("\"seh\""), std::string::npos);
}

TEST(CrashHandlers, SigtermLeadsToAnOrderlyExit)
{
    std::string dir = test_temp_dir();
    std::string marker = dir + "/exit_handler_ran";
    ChildResult r = run_child(
        dir,
        [&] {
            // An exit handler registered after the crash handlers, as start-up registers the
            // memory-card flush: it must run, and before the report is written.
            static std::string path;
            path = marker;
            std::atexit([] {
                std::FILE* f = std::fopen(path.c_str(), "w");
                if (f) std::fclose(f);
            });
            // The frame pump: serves the request at its next pass.
            for (;;) {
                crash_service_exit_request();
                usleep(1000);
            }
        },
        nullptr, [](pid_t pid) { kill(pid, SIGTERM); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(file_exists(marker));
    std::string report = read_file(dir + "/psx_last_run_report.json");
    EXPECT_TRUE(json_valid(report));
    EXPECT_EQ(member(report, "reason"), "\"atexit\",");
    EXPECT_EQ(member(report, "exit_origin"), "\"signal_sigterm\",");
}

TEST(CrashHandlers, SigintOriginAndNormalExitOrigin)
{
    std::string dir = test_temp_dir();
    ChildResult r = run_child(
        dir,
        [] {
            for (;;) {
                crash_service_exit_request();
                usleep(1000);
            }
        },
        nullptr, [](pid_t pid) { kill(pid, SIGINT); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(member(read_file(dir + "/psx_last_run_report.json"), "exit_origin"), "\"signal_sigint\",");

    std::string dir2 = dir + "/plain";
    ASSERT_TRUE(std::filesystem::create_directories(dir2));
    r = run_child(dir2, [] {
        crash_set_exit_origin("sdl_window_close");
        std::exit(0);
    });
    EXPECT_TRUE(r.exited);
    std::string report = read_file(dir2 + "/psx_last_run_report.json");
    EXPECT_EQ(member(report, "reason"), "\"atexit\",");
    EXPECT_EQ(member(report, "exit_origin"), "\"sdl_window_close\",");
}

TEST(CrashHandlers, ASecondExitSignalEndsTheProcessAtOnce)
{
    std::string dir = test_temp_dir();
    ChildResult r = run_child(
        dir,
        [] {
            // A guest that never reaches the frame pump.
            for (;;) pause();
        },
        nullptr,
        [](pid_t pid) {
            // Two signals sent while the child is not scheduled merge into one pending
            // signal; the second is sent only once the first has been delivered.
            kill(pid, SIGINT);
            wait_signal_delivered(pid, SIGINT);
            kill(pid, SIGINT);
        });
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.status, SIGINT);
    EXPECT_FALSE(file_exists(dir + "/psx_last_run_report.json"));
}

TEST(CrashHandlers, FatalHaltExitsWithStatusOneAndReportsOnce)
{
    std::string dir = test_temp_dir();
    ChildResult r = run_child(dir, [] { fatal_halt(nullptr); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    std::string report = read_file(dir + "/psx_last_run_report.json");
    EXPECT_TRUE(json_valid(report));
    EXPECT_EQ(member(report, "reason"), "\"(fatal)\",");  // the exit handler did not replace it

    r = run_child(dir, [] {
        char reason[96];
        std::snprintf(reason, sizeof reason, "GPU GP0 unknown command 0x%02X (word 0x%08X)", 0xE7, 0xE7000000u);
        fatal_halt(reason);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(member(read_file(dir + "/psx_last_run_report.json"), "reason"),
              "\"GPU GP0 unknown command 0xE7 (word 0xE7000000)\",");
}

// A second fatal_halt (here from an exit handler that runs during the first one's exit) writes
// no report and no freeze dump of its own: the first reason stays the run's reason.
TEST(CrashHandlers, ASecondFatalHaltWritesNoReport)
{
    std::string dir = test_temp_dir();
    ChildResult r = run_child(dir, [&] {
        static std::string folder;
        folder = dir;
        std::atexit([] {
            // The first report moves aside, so that any report written now would be seen.
            std::rename((folder + "/psx_last_run_report.json").c_str(), (folder + "/first_report.json").c_str());
            fatal_halt("second reason");
        });
        fatal_halt("first reason");
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(member(read_file(dir + "/first_report.json"), "reason"), "\"first reason\",");
    EXPECT_FALSE(file_exists(dir + "/psx_last_run_report.json")) << "the second fatal_halt wrote a report";
    EXPECT_EQ(count_freeze_dumps(dir), 1);
}

TEST(CrashHandlers, AbortAfterFatalHaltWritesItsOwnReportButKeepsTheFatalReason)
{
    std::string dir = test_temp_dir();
    std::string marker = dir + "/reason_seen";
    ChildResult r = run_child(dir, [&] {
        static std::string path;
        path = marker;
        // Runs during fatal_halt's exit, before the report handler.
        std::atexit([] {
            if (std::FILE* f = std::fopen(path.c_str(), "w")) {
                std::fprintf(f, "%s|%d", crash_fatal_reason.load(), count_freeze_dumps(path.substr(0, path.rfind('/'))));
                std::fclose(f);
            }
            std::abort();
        });
        fatal_halt("first reason");
    });
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.status, SIGABRT);
    EXPECT_EQ(read_file(marker), "first reason|1");
    EXPECT_EQ(member(read_file(dir + "/psx_last_run_report.json"), "reason"), "\"signal_6\",");
}

TEST(CrashHandlers, ConcurrentFaultsAreWrittenOneAtATime)
{
    std::string dir = test_temp_dir();
    ChildResult r = run_child(dir, [] {
        static std::atomic<int> go{0};
        auto crash = [] {
            while (!go.load()) {
            }
            static volatile uintptr_t bad_address = 8;
            volatile int* p = reinterpret_cast<volatile int*>(bad_address);
            *p = 2;
        };
        std::thread a(crash), b(crash);
        go.store(1);
        a.join();
        b.join();
    });
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.status, SIGSEGV);
    std::string report = read_file(dir + "/psx_last_run_report.json");
    std::string where;
    EXPECT_TRUE(json_valid(report, &where)) << where;
    EXPECT_EQ(member(report, "fault_addr"), "\"0x0000000000000008\",");
}

} // namespace
