// Overlay capture and background compilation in runs of the test build, as a user runs it:
// ovl.exe boots from its disc and reads its overlay from the disc once it runs, then calls it
// without end. The program folder holds the overlay toolchain the build ships (the interpreter,
// the compile script, our translator under the toolchain's name, the runtime headers), and
// game.toml names no compile command: the runtime's own is run. The compiler is the system's
// g++, or the one compiler.txt names.
//   1. A fresh folder: the overlay runs in the interpreter while capture gathers it; the compile
//      runs in the background, its shard is installed and the same run goes native.
//   2. Another fresh folder whose compiler fails: the failed run is logged in one line, nothing
//      is installed, and the overlay goes on in the interpreter.
//   3. The first folder again: the shard is in the cache at start-up and the overlay runs
//      natively from its first call, with the interpreter's results.
// The program is watched through its debug server, its output and its exit report.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "tools/debug_client/debug_client.h"

#if defined(KORV_APP_TESTBUILD_OVL) && defined(KORV_APP_RECOMPILER)

namespace {

namespace fs = std::filesystem;

const std::string k_guest_dir = KORV_APP_GUEST_DIR;
// Generous limits for a loaded machine; every wait ends as soon as its event is seen.
constexpr int k_start_ms = 60000;
constexpr int k_compile_ms = 170000;
constexpr int k_event_ms = 60000;
// A run compiles shards in the background for minutes on a loaded machine; it still ends
// before the test's own time-out.
constexpr int k_run_bound_ms = 540000;

long long member(const std::string& reply, const std::string& key)
{
    const size_t at = reply.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atoll(reply.c_str() + at + key.size() + 3);
}

int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The program folder: the test build with its BIOS, game.toml and the overlay toolchain the
// build ships (each of its entries linked, so that a run may add its own compiler.txt).
void make_program_folder(const ScratchDir& dir, const std::string& failing_compiler)
{
    ASSERT_TRUE(copy_file(KORV_APP_TESTBUILD_OVL, dir.file("korvinale"), true));
    fs::create_directories(dir.file("bios"));
    ASSERT_TRUE(copy_file(k_guest_dir + "/testbios.rom", dir.file("bios/openbios.bin")));
    ASSERT_TRUE(write_text(dir.file("game.toml"), "[game]\nname = \"Overlay\"\nid = \"KORV-OVL\"\nexe = \"" + k_guest_dir +
                                                      "/ovl.exe\"\n[recompiler]\nseeds = \"s.txt\"\n"
                                                      "[runtime]\noverlay_cache = true\n"));
    const fs::path tools = dir.file("overlay_toolchain");
    fs::create_directories(tools);
    for (const auto& entry : fs::directory_iterator(KORV_APP_TOOLCHAIN))
        fs::create_symlink(entry.path(), tools / entry.path().filename());
    // What the default compile command needs of it.
    for (const char* part : {"python/python3", "compile_overlays.py", "korvinale-bios", "include/overlay/overlay_abi.h"})
        ASSERT_TRUE(fs::exists(tools / part)) << part << " is not in the shipped toolchain " << KORV_APP_TOOLCHAIN;
    if (!failing_compiler.empty()) {
        const std::string compiler = dir.file("broken-g++");
        ASSERT_TRUE(write_text(compiler, "#!/bin/sh\necho '" + failing_compiler + "'\nexit 1\n"));
        fs::permissions(compiler, fs::perms::owner_all);
        ASSERT_TRUE(write_text((tools / "compiler.txt").string(), compiler + "\n"));
    }
}

// One run of the program folder, left running while the test watches it.
class ProgramRun {
public:
    explicit ProgramRun(const ScratchDir& dir)
        : dir_(dir),
          child_({dir.file("korvinale"), "--headless", "--debug-port", "0", "--disc", k_guest_dir + "/ovl_disc.cue"},
                 {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=korvinale-no-video", "SDL_AUDIODRIVER=dummy",
                  "KORVINALE_NO_MESSAGE_BOXES=1", "KORVINALE_DEBUG_OUT=" + dir.path,
                  "KORVINALE_DEBUG_ALLOW_CONTROL=1", "KORVINALE_TEST_MAX_FRAMES=100000000",
                  "PSX_OVERLAY_CACHE_INVENTORY=1", "PSX_OVERLAY_NATIVE_OFF=", "PSX_OVERLAY_DIFF=",
                  "PSX_OVERLAY_CAPTURES=", "PSX_OVERLAY_CAPTURE_ROOT=", "PSX_OVERLAY_AUTOCOMPILE_CMD=",
                  "PSX_OVERLAY_AUTOCOMPILE_OFF=", "PSX_OVERLAY_AUTOCOMPILE_CWD=", "PSX_OVERLAY_BACKEND="},
                 dir.path, k_run_bound_ms)
    {
    }
    ~ProgramRun()
    {
        // A run the test left (a failed assertion) ends orderly when its server answers; the
        // child's own destructor stops it otherwise.
        if (port_ >= 0 && child_.running()) quit();
    }

    // Whether the program printed text within timeout_ms (false at once when it ended).
    bool wait_for_output(const std::string& text, int timeout_ms)
    {
        for (int waited = 0; waited <= timeout_ms; waited += 20) {
            if (output().find(text) != std::string::npos) return true;
            if (!child_.running()) return output().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Waits for the debug server's start-up line and reads its token.
    bool connect()
    {
        const std::regex line("debug server token file: (.*korvinale_debug_([0-9]+)\\.token)\n");
        if (!wait_for_output("debug server token file: ", k_start_ms)) return false;
        for (int waited = 0; waited <= k_start_ms; waited += 20) {
            std::smatch m;
            const std::string text = output();
            if (std::regex_search(text, m, line)) {
                port_ = std::stoi(m[2]);
                std::string error;
                return debug_client_read_token(m[1], &token_, &error);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string ask(const std::string& command)
    {
        std::string reply, error;
        EXPECT_TRUE(debug_client_exchange(port_, debug_client_with_token(command, token_), &reply, &error))
            << command << ": " << error;
        return reply;
    }
    // The loader's native dispatch count (-1 without an answer).
    long long native_dispatches() { return member(ask("overlay_loader_status"), "dispatch_native"); }
    // Asks for native dispatches until there are some; the count, or 0 after timeout_ms.
    long long wait_for_native(int timeout_ms)
    {
        for (int waited = 0; waited <= timeout_ms && child_.running(); waited += 100) {
            const long long n = native_dispatches();
            if (n > 0) return n;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }
    // Ends the run through the debug server; its exit status.
    int quit()
    {
        std::string reply, error;
        debug_client_exchange(port_, debug_client_with_token("quit", token_), &reply, &error);
        return child_.wait_for_exit(k_event_ms);
    }
    std::string output() { return child_.output(); }
    std::string report() { return read_text(dir_.file("psx_last_run_report.json")); }

private:
    const ScratchDir& dir_;
    BackgroundChild child_;
    int port_ = -1;
    std::string token_;
};

// The "ovl: round <n> ..." line the program printed after round n ("" when none).
std::string round_line(const std::string& output, long round)
{
    std::smatch m;
    const std::regex line("tty: (ovl: round " + std::to_string(round) + " [^\n]*)");
    return std::regex_search(output, m, line) ? m.str(1) : std::string();
}

// The newest round the program reported (0 before the first report).
long last_round(const std::string& output)
{
    long last = 0;
    const std::regex line("ovl: round ([0-9]+) ");
    for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it)
        last = std::stol((*it)[1]);
    return last;
}

// A number of the exit report's "overlay_loader" object (-1 when absent).
long long report_loader_number(const std::string& report, const std::string& key)
{
    const size_t at = report.find("\"overlay_loader\": {");
    if (at == std::string::npos) return -1;
    const std::string loader = report.substr(at, report.find('}', at) - at);
    const size_t k = loader.find("\"" + key + "\": ");
    return k == std::string::npos ? -1 : std::atoll(loader.c_str() + k + key.size() + 4);
}

// The shard libraries in the program folder's cache.
std::vector<std::string> cached_shards(const ScratchDir& dir)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir.file("cache"), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().extension() == ".so") found.push_back(it->path().filename().string());
    return found;
}

}  // namespace

TEST(OverlayRun, OverlayReadFromTheDiscIsCompiledInTheBackgroundAndRunsNativelyNextTime)
{
    if (!on_path("g++")) GTEST_SKIP() << "no g++ on PATH to compile shards with";
    const std::string installed = "korvinale: overlay autocompile installed ";
    const std::string failed = "korvinale: overlay autocompile run failed (";

    // 1. Captured, compiled in the background, installed and native in the same run.
    ScratchDir first;
    ASSERT_NO_FATAL_FAILURE(make_program_folder(first, ""));
    std::string first_output;
    {
        ProgramRun run(first);
        ASSERT_TRUE(run.connect()) << run.output();
        const std::string start = run.output();
        EXPECT_NE(start.find("korvinale: gcc tier using bundled toolchain"), std::string::npos) << start;
        EXPECT_NE(start.find("korvinale: overlay autocompile enabled (gcc)"), std::string::npos) << start;
        EXPECT_NE(start.find("overlay cache scan: 0 shared library file(s) indexed"), std::string::npos) << start;
        ASSERT_TRUE(run.wait_for_output("tty: ovl: overlay read from the disc", k_start_ms)) << run.output();
        // Native code only ever comes from the installed shard.
        if (run.native_dispatches() != 0) {
            EXPECT_TRUE(run.wait_for_output(installed, k_event_ms)) << run.output();
        }
        ASSERT_TRUE(run.wait_for_output(installed, k_compile_ms)) << run.output() << run.ask("autocompile_status");
        EXPECT_GT(run.wait_for_native(k_event_ms), 0) << run.ask("overlay_loader_status");
        const std::string status = run.ask("autocompile_status");
        EXPECT_GE(member(status, "runs"), 1) << status;
        EXPECT_EQ(member(status, "fails"), 0) << status;
        EXPECT_EQ(run.quit(), 0) << run.output();
        first_output = run.output();
        EXPECT_EQ(count_of(first_output, failed), 0) << first_output;
        EXPECT_GT(report_loader_number(run.report(), "disp_native"), 0) << run.report();
    }
    const std::vector<std::string> shards = cached_shards(first);
    ASSERT_EQ(shards.size(), 1u);
    EXPECT_NE(first_output.find(installed), std::string::npos);
    EXPECT_NE(first_output.find(shards[0] + " ("), std::string::npos) << "the installed shard is the cached one";

    // 2. A failing compiler: one line per failed run, nothing installed, still interpreting.
    ScratchDir second;
    ASSERT_NO_FATAL_FAILURE(make_program_folder(second, "broken-g++: this compiler always fails"));
    std::string interpreted_output;
    {
        ProgramRun run(second);
        ASSERT_TRUE(run.connect()) << run.output();
        ASSERT_TRUE(run.wait_for_output(failed, k_compile_ms)) << run.output() << run.ask("autocompile_status");
        const std::string at_failure = run.output();
        const size_t line = at_failure.find(failed);
        const std::string failure = at_failure.substr(line, at_failure.find('\n', line) - line);
        EXPECT_NE(failure.find("(exit status 1, 1 failed): "), std::string::npos) << failure;
        EXPECT_NE(failure.find("broken-g++: this compiler always fails"), std::string::npos) << failure;
        EXPECT_NE(failure.find("; nothing installed, next run in "), std::string::npos) << failure;
        // The overlay goes on in the interpreter: later rounds come, none of them native.
        const long round = last_round(at_failure);
        ASSERT_TRUE(run.wait_for_output("tty: ovl: round " + std::to_string(round + 2 * 2048) + " ", k_event_ms))
            << run.output();
        EXPECT_EQ(run.native_dispatches(), 0);
        const std::string status = run.ask("autocompile_status");
        EXPECT_GE(member(status, "fails"), 1) << status;
        EXPECT_EQ(run.quit(), 0) << run.output();
        interpreted_output = run.output();
        EXPECT_EQ(count_of(interpreted_output, installed), 0) << interpreted_output;
        EXPECT_EQ(report_loader_number(run.report(), "disp_native"), 0) << run.report();
    }
    EXPECT_TRUE(cached_shards(second).empty());

    // 3. The first folder again: native from the first call, with the interpreter's results.
    {
        ProgramRun run(first);
        ASSERT_TRUE(run.connect()) << run.output();
        EXPECT_NE(run.output().find("overlay cache scan: 1 shared library file(s) indexed"), std::string::npos)
            << run.output();
        ASSERT_TRUE(run.wait_for_output("tty: ovl: round 4096 ", k_event_ms)) << run.output();
        EXPECT_GT(run.native_dispatches(), 0) << run.ask("overlay_loader_status");
        // Native before any compile of this run could have installed anything.
        EXPECT_EQ(count_of(run.output(), installed), 0) << run.output();
        const std::string native_output = run.output();
        for (long round : {2048L, 4096L}) {
            const std::string line = round_line(native_output, round);
            EXPECT_FALSE(line.empty()) << round;
            EXPECT_EQ(line, round_line(interpreted_output, round)) << round;
        }
        EXPECT_EQ(run.quit(), 0) << run.output();
        EXPECT_GT(report_loader_number(run.report(), "disp_native"), 0) << run.report();
    }
}

#endif
