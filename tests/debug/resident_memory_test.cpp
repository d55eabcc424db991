// Resident memory of a process that links the whole diagnostics core and arms nothing:
// the large rings must not be resident until armed. Measured in a fresh process (this
// test binary started again on a hidden test), because other tests in this process arm
// and fill rings.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/crash.h"
#include "diag/diag_rings.h"
#include "diag/event_ring.h"
#include "diag/trace.h"
#include "platform/memory.h"
#include "test_util.h"

namespace {

long resident_kib()
{
    const long long bytes = platform_resident_bytes();
    return bytes < 0 ? -1 : long(bytes / 1024);
}

// Run only in the fresh child: start-up's diagnostics calls with nothing armed, then one
// event of each always-on recorder, then the resident size.
TEST(ResidentMemory, DISABLED_IdleProcessProbe)
{
    std::string dir = test_temp_dir();  // the exit report of this process goes there
    crash_set_report_dir(dir.c_str());
    crash_handlers_install();
    gcp_start();
    event_ring_record(EventKind::ENQ, 0, 0);
    gpu_timeline_record(k_gtl_vblank, 0, 0);
    trace_dispatch_miss_record(0x80010000, 0x10000, 0, 0, 0);
    latency_frame_begin();
    trace_irq_ring_record(0, 0);           // disarmed: ignored
    trace_thread_ring_store_watch(0, 4, 0);  // disarmed: ignored
    std::printf("RESIDENT_KIB=%ld\n", resident_kib());
}

TEST(ResidentMemory, IdleProcessStaysUnder64MiB)
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow memory and quarantine are part of the resident set and grow
    // with the test binary; the budget is the program's, measured in the ordinary build.
    GTEST_SKIP() << "resident size is not the program's under AddressSanitizer";
#endif
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl("/proc/self/exe", "test_debug", "--gtest_also_run_disabled_tests",
              "--gtest_filter=ResidentMemory.DISABLED_IdleProcessProbe", (char*)nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << text;
    size_t p = text.find("RESIDENT_KIB=");
    ASSERT_NE(p, std::string::npos) << text;
    long kib = std::strtol(text.c_str() + p + 13, nullptr, 10);
    std::printf("idle resident memory: %ld KiB (%.1f MiB)\n", kib, kib / 1024.0);
    RecordProperty("resident_kib", (int)kib);
    EXPECT_GT(kib, 0);
    EXPECT_LT(kib, 64 * 1024);
}

} // namespace
