/*
 * Checks how a BIOS backend gets built, from finding a compiler to reporting the builder's
 * progress. The toolchain tests lay out a toolchain in a temporary folder, control PATH and run
 * discovery; the BiosToolchain it fills is what bios_backend_build then turns into a command. The
 * progress tests feed single lines or a real child process to the builder's output handling and
 * collect the resulting callbacks in one shared list. PATH, the cached compiler search, the
 * registered backends and the progress callback are global to the process, so each has to be put
 * back or a later test would inherit it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bios_test_support.h"
#include "core/bios_backend.h"
#include "core/bios_builder.h"
#include "overlay/overlay.h"
#include "platform/env.h"

namespace {

// One call of the progress callback, with the text copied so that it can be compared after the
// call has returned. A fraction of -1 means that the line says nothing about how far the build is.
struct Progress {
    float fraction;
    std::string text;
};
// Shared by all progress tests and only ever appended to by record, so it must be cleared before
// calls are counted.
std::vector<Progress> g_calls;
void record(void*, float fraction, const char* text) { g_calls.push_back({fraction, text}); }

// Discovery with PATH replaced; restores PATH and the cached compiler search afterwards.
class BiosToolchainTest : public ::testing::Test {
protected:
    BiosTempDir tmp;
    std::string base, tc, saved_path;
    // Tells an unset PATH from an empty one: TearDown passes null for the former, and saved_path
    // alone could not show the difference.
    bool had_path = false;
    BiosToolchain out;

    // PATH is copied before it is replaced. It then points at a folder that exists but holds
    // nothing, so a compiler installed on the test machine cannot influence the result.
    void SetUp() override
    {
        const char* p = platform_env_get("PATH");
        had_path = p != nullptr;
        if (p) saved_path = p;
        base = tmp / "base";
        tc = bios_test_make_toolchain(base, false);
        std::filesystem::create_directories(tmp / "empty_bin");
        set_path(tmp / "empty_bin");
    }
    void TearDown() override
    {
        platform_env_set("PATH", had_path ? saved_path.c_str() : nullptr);
        overlay_find_compiler_forget();
    }
    // The search result is cached, so it has to be forgotten after every change of PATH; otherwise
    // discovery could answer for the previous one.
    void set_path(const std::string& path)
    {
        platform_env_set("PATH", path.c_str());
        overlay_find_compiler_forget();
    }
    // An executable file named name in a fresh folder.
    std::string bin_with(const std::string& name)
    {
        // The folder is named after the file, for example bin_gcc for "gcc", so compilers made for
        // different cases never share a PATH entry.
        std::string dir = tmp / ("bin_" + name);
        std::filesystem::create_directories(dir);
        bios_test_write(dir + "/" + name, "#!/bin/sh\n");
        std::filesystem::permissions(dir + "/" + name, std::filesystem::perms::owner_all);
        return dir;
    }
};

// Where the compiler comes from: compiler.txt (its first line, trimmed), a compiler on the
// PATH, or the bundled tcc; nothing at all fails. A found toolchain names its fixed files.
TEST_F(BiosToolchainTest, CompilerSources)
{
    // A compiler from the PATH sets has_gcc, whatever its name, but leaves the gcc path empty;
    // only compiler.txt supplies a path. In the first row the trailing blanks and the carriage
    // return are trimmed and the later lines ignored, which leaves the mygcc path.
    struct Case {
        const char* name;
        const char* compiler_txt;  // null: no compiler.txt; "%s" stands for the toolchain folder
        bool bundled_tcc;
        const char* path_compiler; // null: nothing on the PATH
        int ok;
        uint32_t has_gcc, has_tcc;
        const char* gcc;           // "%s" stands for the toolchain folder
    } cases[] = {
        {"compiler.txt names an existing gcc", "%s/mygcc  \r\n\nsecond line\n", false, nullptr, 1, 1, 0, "%s/mygcc"},
        {"compiler.txt target missing, cc on PATH", "%s/no_such_gcc\n", false, "cc", 1, 1, 0, ""},
        {"compiler.txt target missing, nothing else", "%s/no_such_gcc\n", false, nullptr, 0, 0, 0, ""},
        {"bundled tcc only", nullptr, true, nullptr, 1, 0, 1, ""},
        {"gcc on PATH only", nullptr, false, "gcc", 1, 1, 0, ""},
        {"nothing at all", nullptr, false, nullptr, 0, 0, 0, ""},
    };
    // The toolchain folder is known only at run time, so the table carries a placeholder. Only the
    // first one is replaced, and text without one comes back as it is.
    auto in_tc = [&](const char* text) {
        std::string s = text;
        size_t at = s.find("%s");
        return at == std::string::npos ? s : s.replace(at, 2, tc);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one toolchain folder, so the compiler sources of the previous case are
        // removed first.
        std::filesystem::remove(tc + "/compiler.txt");
        std::filesystem::remove_all(tc + "/tcc");
        if (c.compiler_txt) {
            bios_test_write(tc + "/mygcc", "");
            bios_test_write(tc + "/compiler.txt", in_tc(c.compiler_txt));
        }
        if (c.bundled_tcc) {
            std::filesystem::create_directories(tc + "/tcc");
            bios_test_write(tc + "/tcc/tcc", "");
        }
        // The compiler sits in the second PATH entry, which also shows that the search goes on
        // past a folder without one. The slash binds before the plus, so the first entry is the
        // empty_bin path followed by the colon.
        set_path(c.path_compiler ? tmp / "empty_bin:" + bin_with(c.path_compiler) : tmp / "empty_bin");
        // Clears the flags and paths of the previous case, which a failed discovery might
        // otherwise leave visible.
        out = BiosToolchain{};
        ASSERT_EQ(bios_toolchain_discover(base.c_str(), &out), c.ok);
        EXPECT_EQ(out.has_gcc, c.has_gcc);
        EXPECT_EQ(out.has_tcc, c.has_tcc);
        if (!c.ok) continue;
        EXPECT_EQ(std::string(out.gcc), in_tc(c.gcc));
        EXPECT_EQ(std::string(out.folder), tc);
        EXPECT_EQ(std::string(out.python), tc + "/python/python3");
        EXPECT_EQ(std::string(out.script), tc + "/bios_module_build.py");
        EXPECT_EQ(std::string(out.builder), tc + "/korvinale-bios");
        // The tcc path is filled in even when no bundled tcc exists; has_tcc is what tells whether
        // it can be used.
        EXPECT_EQ(std::string(out.tcc), tc + "/tcc/tcc");
    }
}

// Discovery succeeds once before anything is taken away, so each later 0 can only come from the
// one thing changed.
TEST_F(BiosToolchainTest, EachRequiredFileAndTheBaseFolder)
{
    set_path(bin_with("gcc"));
    ASSERT_EQ(bios_toolchain_discover(base.c_str(), &out), 1);
    EXPECT_EQ(bios_toolchain_discover("", &out), 0);
    EXPECT_EQ(bios_toolchain_discover(nullptr, &out), 0);
    for (const char* name : {"python/python3", "bios_module_build.py", "korvinale-bios"}) {
        std::string path = tc + "/" + name;
        std::string moved = path + ".away";
        std::filesystem::rename(path, moved);
        EXPECT_EQ(bios_toolchain_discover(base.c_str(), &out), 0) << name;
        // Put back before the next name, so that a single file is missing at a time.
        std::filesystem::rename(moved, path);
    }
    // A folder where a file is expected does not count.
    std::filesystem::remove(tc + "/korvinale-bios");
    std::filesystem::create_directories(tc + "/korvinale-bios");
    EXPECT_EQ(bios_toolchain_discover(base.c_str(), &out), 0);
}

// A complete toolchain with a compiler is not enough: the answer turns to 1 only once a bundled
// module is registered. The reset at the start drops registrations left by earlier tests, and the
// one at the end leaves none behind.
TEST_F(BiosToolchainTest, ToolchainReadyNeedsABundledBackend)
{
    set_path(bin_with("clang"));
    bios_backend_reset();
    EXPECT_EQ(bios_backend_toolchain_ready(base.c_str()), 0);
    bios_backend_register(bios_test_bundled_module());
    EXPECT_EQ(bios_backend_toolchain_ready(base.c_str()), 1);
    bios_backend_reset();
}

// The builder's command ends with the compiler choice: the bundled tcc with its path when it
// is the only compiler, just "gcc" for a compiler found on the PATH.
TEST_F(BiosToolchainTest, CommandNamesTheCompiler)
{
    struct Case {
        const char* name;
        bool bundled_tcc;
        const char* path_compiler;
        const char* model;
        std::vector<std::string> tail;
    } cases[] = {
        {"bundled tcc only", true, nullptr, "SCPH5552", {"--compiler", "tcc", "--tcc", tc + "/tcc/tcc"}},
        {"gcc on PATH", false, "gcc", "SCPH5500", {"--compiler", "gcc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(tc + "/tcc");
        if (c.bundled_tcc) {
            std::filesystem::create_directories(tc + "/tcc");
            bios_test_write(tc + "/tcc/tcc", "");
        }
        set_path(c.path_compiler ? bin_with(c.path_compiler) : tmp / "empty_bin");
        ASSERT_EQ(bios_toolchain_discover(base.c_str(), &out), 1);
        std::string image = tmp / "img.bin";
        std::string module = tmp / "out.so";
        // The plan is written before the build starts, and the build has to succeed with it for
        // the arguments to be worth checking.
        bios_test_builder_plan(tc, std::string("copy ") + KORV_TEST_BIOS_MODULE_GOOD);
        char error[128] = {};
        // Captured so that the builder's output can be attached to the message if the build fails.
        testing::internal::CaptureStdout();
        int ok = bios_backend_build(&out, image.c_str(), c.model, module.c_str(), error, sizeof error);
        std::string log = testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, 1) << error << "\n" << log;
        std::vector<std::string> args = bios_test_builder_args(tc);
        // Must be an ASSERT: with fewer arguments than expected, the subtraction below would step
        // before the start of the vector.
        ASSERT_GE(args.size(), c.tail.size());
        EXPECT_EQ(std::vector<std::string>(args.end() - c.tail.size(), args.end()), c.tail);
        // The model only has to appear somewhere; its position in the command is not fixed by this
        // test.
        EXPECT_NE(std::find(args.begin(), args.end(), c.model), args.end());
    }
}

TEST_F(BiosToolchainTest, OverlongCommandIsRefused)
{
    set_path(bin_with("gcc"));
    ASSERT_EQ(bios_toolchain_discover(base.c_str(), &out), 1);
    // A path of 6000 characters exceeds the command limit by itself. The empty argument list at
    // the end shows that the builder was never started, not merely that the build failed.
    std::string image(6000, 'i');
    char error[128] = {};
    EXPECT_EQ(bios_backend_build(&out, image.c_str(), "SCPH1001", "/x.so", error, sizeof error), 0);
    EXPECT_STREQ(error, "build command too long");
    EXPECT_TRUE(bios_test_builder_args(tc).empty());
}

class BiosProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_calls.clear();
        bios_set_progress_callback(record, nullptr);
    }
    // Without this, builds run by later tests would go on adding to g_calls.
    void TearDown() override { bios_set_progress_callback(nullptr, nullptr); }
};

// Surrounding whitespace is trimmed, then a known prefix picks the fraction and, for most, a fixed
// text; "dump:" keeps the line itself. Other lines pass through with -1, and text is cut to 199
// characters. Fractions can be compared exactly because they are constants, not computed values.
TEST_F(BiosProgressTest, LineTable)
{
    std::string long_line(300, 'z');
    struct Case {
        std::string line;
        float fraction;
        std::string text;
    } cases[] = {
        {"   compile: module.c", 0.30f, "Compiling the BIOS backend (this is the long step)…"},
        {"dump: 524288 bytes", 0.05f, "dump: 524288 bytes"},
        {"emit: 4000 functions", 0.15f, "Recompiling your BIOS image…"},
        {"self-check: ok", 0.90f, "Checking the built backend…"},
        {"PSX_BIOS_MODULE_PUBLISHED /x.so", 1.0f, "BIOS backend ready."},
        {"\tplain line\r\r", -1.0f, "plain line"},
        {"compile", -1.0f, "compile"},  // no colon: no prefix
        {long_line, -1.0f, std::string(199, 'z')},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        bios_builder_progress(c.line.c_str());
        ASSERT_EQ(g_calls.size(), 1u) << c.line;
        EXPECT_EQ(g_calls[0].fraction, c.fraction) << c.line;
        EXPECT_EQ(g_calls[0].text, c.text) << c.line;
    }
}

// Blank lines cause no call, and neither do lines about single opcodes, even behind "emit:", which
// would otherwise report 0.15.
TEST_F(BiosProgressTest, IgnoredLines)
{
    for (const char* line : {"", "    ", "emit: opcode 0x2F at 0x1234", "warning: opcode 0x2F"})
        bios_builder_progress(line);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(BiosProgressTest, RunCutsChunksIntoLines)
{
    // Output larger than one read, lines across chunk boundaries, both streams, a line far
    // longer than the line buffer, and an unterminated last line.
    const char* script =
        "import sys\n"
        "for i in range(200): print('line %03d ' % i + 'x' * 20)\n"
        "sys.stdout.flush()\n"
        "print('err: on stderr', file=sys.stderr); sys.stderr.flush()\n"
        "print('y' * 3000)\n"
        "sys.stdout.write('dump: tail')\n"
        "sys.exit(7)\n";
    std::string python = bios_test_python();
    // The list ends with a null pointer, which marks its length for the callee.
    const char* argv[] = {python.c_str(), "-c", script, nullptr};
    testing::internal::CaptureStdout();
    int status = bios_builder_run(argv);
    std::string echoed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 7);
    // 200 numbered lines, one from stderr, one long and one unterminated. The indexing below
    // relies on this count, and the script flushes stdout before writing to stderr so that the
    // order is fixed.
    ASSERT_EQ(g_calls.size(), 203u);
    EXPECT_EQ(g_calls[0].text, "line 000 " + std::string(20, 'x'));
    EXPECT_EQ(g_calls[199].text, "line 199 " + std::string(20, 'x'));
    EXPECT_EQ(g_calls[200].text, "err: on stderr");
    // The 3000 characters give one call with shortened text, not several calls with pieces; the
    // rest of the line is dropped from the progress only, since the echo still has all of it.
    EXPECT_EQ(g_calls[201].text, std::string(199, 'y'));
    EXPECT_EQ(g_calls[202].text, "dump: tail");
    // The last line has no newline and is handed over when the output ends, with its prefix
    // recognised as usual.
    EXPECT_EQ(g_calls[202].fraction, 0.05f);
    EXPECT_NE(echoed.find(std::string(3000, 'y') + "\n"), std::string::npos);
    // Everything is echoed byte for byte: a numbered line is 9 + 20 characters plus its newline,
    // 30 in all, then 15 for the stderr line, 3001 for the long one and 10 for the unterminated
    // tail, 9026 together.
    EXPECT_EQ(echoed.size(), 200u * 30 + 15 + 3001 + 10);
}

TEST_F(BiosProgressTest, RunReportsSignalsAndStartFailures)
{
    std::string python = bios_test_python();
    const char* killed[] = {python.c_str(), "-c", "import os, signal; os.kill(os.getpid(), signal.SIGKILL)", nullptr};
    // Death by signal is reported the way a shell does it, as 128 plus the signal number; SIGKILL
    // is 9, so 137.
    EXPECT_EQ(bios_builder_run(killed), 128 + 9);
    testing::internal::CaptureStdout();
    const char* missing[] = {"/nonexistent/korv-builder", nullptr};
    // A program that cannot be started gives -1, which no exit code or signal status can equal.
    EXPECT_EQ(bios_builder_run(missing), -1);
    testing::internal::GetCapturedStdout();
}

} // namespace
