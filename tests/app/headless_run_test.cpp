// Headless runs of the test build: the real start-up path with the test BIOS translated in and
// a guest program of our own, run as a child process from a release-like folder (the program
// with bios/openbios.bin beside it). The test build's frame hook prints the program's TTY
// lines and stops the run at the FINISHED marker or after the frames the test asks for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/checksum.h"
#include "child_process.h"
#include "picture.h"

#ifdef KORV_APP_TESTBUILD

namespace {

const std::string k_guest_dir = KORV_APP_GUEST_DIR;

// How the guest program reaches the test BIOS: a PS-X EXE in its expansion window, or the
// program on a disc image in the CD-ROM drive (given with --disc).
struct BootForm {
    const char* name;
    std::vector<std::string> args;  // after --headless
    std::vector<std::string> env;
};
BootForm expansion_window_boot(const std::string& program)
{
    return {"expansion window", {}, {"KORVINALE_EXPANSION_EXE=" + k_guest_dir + "/" + program}};
}
// The program on a disc image (made by the disc writer: <name>_disc.cue with its BIN, or
// <name>_disc.iso) in the CD-ROM drive; the expansion window stays empty.
BootForm disc_image_boot(const std::string& image)
{
    return {"disc image", {"--disc", k_guest_dir + "/" + image}, {}};
}

// A release-like folder: the test build and, unless told otherwise, its BIOS beside it.
struct Release {
    ScratchDir dir;
    std::string exe;
    int timeout_ms = 120000;  // each child run is killed after this long
    explicit Release(bool with_bios = true, const char* build = KORV_APP_TESTBUILD) : exe(dir.file("korvinale"))
    {
        EXPECT_TRUE(copy_file(build, exe, true));
        if (with_bios) {
            std::filesystem::create_directories(dir.file("bios"));
            EXPECT_TRUE(copy_file(k_guest_dir + "/testbios.rom", dir.file("bios/openbios.bin")));
        }
    }
    ChildRun run(const BootForm& boot, std::vector<std::string> extra_env = {}, std::vector<std::string> args = {"--headless"},
                 const std::string& signal_after_output = "", int signal_number = 0)
    {
        ChildCommand s;
        s.program = exe;
        s.args = args;
        s.args.insert(s.args.end(), boot.args.begin(), boot.args.end());
        s.cwd = dir.path;
        s.env = boot.env;
        // Switches of the calling environment must not change what the test expects.
        for (const char* v : {"PSX_EXIT_HALT=", "PSX_FNTRACE_ALL=", "PSX_HEADLESS=", "PSX_BIOS_HLE=", "PSX_IDLE_SKIP="})
            s.env.push_back(v);
        // A headless run needs no video at all: no display, and a video driver that does not
        // exist, so that any use of SDL video would fail the run.
        s.env.push_back("DISPLAY=");
        s.env.push_back("WAYLAND_DISPLAY=");
        s.env.push_back("SDL_VIDEODRIVER=korvinale-no-video");
        s.env.insert(s.env.end(), extra_env.begin(), extra_env.end());
        s.signal_after_output = signal_after_output;
        s.signal_number = signal_number;
        s.timeout_ms = timeout_ms;
        return run_child(s);
    }
};

// Index of the first line that starts with prefix, or -1.
int find_line(const std::vector<std::string>& lines, const std::string& prefix, size_t from = 0)
{
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0) return int(i);
    return -1;
}

const char k_alu_line[] = "tty: alu: mul 75cca2ed div 142857 rem 4 neg -42 [   ok] [00be] !%";

} // namespace

TEST(HeadlessRun, RunsTheProgramAndPrintsItsTtyLines)
{
    const struct {
        BootForm boot;
        std::string guard;  // the text image guard's line: the image the code is checked against
        const char* boot_line;  // the test BIOS's line for a disc boot, or null
    } cases[] = {
        {expansion_window_boot("alu.exe"), "korvinale: text image guard armed (0x80010000..0x80010800, local EXE)", nullptr},
        {disc_image_boot("alu_disc.cue"), "korvinale: text image guard armed (0x80010000..0x80010800, disc ALU.EXE)",
         "tty: testbios: booting ALU.EXE from the disc"},
        {disc_image_boot("alu_disc.iso"), "korvinale: text image guard armed (0x80010000..0x80010800, disc ALU.EXE)",
         "tty: testbios: booting ALU.EXE from the disc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.boot.name);
        Release rel;
        const ChildRun r = rel.run(c.boot);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::vector<std::string> out = lines_of(r.out), err = lines_of(r.err);
        ASSERT_GE(out.size(), 3u);
        EXPECT_EQ(out[0].rfind("PS1_LUMIVAR_BUILD:", 0), 0u);
        EXPECT_EQ(out[1], "PS1_PGXP_HOOKS:1");
        EXPECT_EQ(out[2], "PS1_NATIVE_SETTINGS:1");
        // The start-up lines, in the order of the sequence.
        const int loading = find_line(out, "korvinale runtime: loading BIOS from " + rel.dir.path + "/bios/openbios.bin");
        const int guard = find_line(out, c.guard);
        const int backend = find_line(out, "korvinale: bios_backend=");
        const int executing = find_line(out, "korvinale runtime: executing from PC=0xBFC00000");
        const int scheduler = find_line(out, "korvinale: thread scheduler = HLE (deterministic TCB) (PSX_HLE_SCHEDULER)");
        const int completed = find_line(out, "korvinale runtime: execution completed, PC=0x");
        const int slice = find_line(out, "korvinale runtime: [slice diag] slice_fired=");
        ASSERT_GE(loading, 3) << r.out;
        EXPECT_GT(guard, loading) << r.out;
        EXPECT_GT(backend, guard) << r.out;
        EXPECT_NE(out[size_t(backend)].find("image=TESTBIOS"), std::string::npos) << out[size_t(backend)];
        EXPECT_GT(executing, backend);
        EXPECT_EQ(scheduler, executing + 1);
        EXPECT_GT(completed, scheduler);
        EXPECT_EQ(slice, completed + 1);
        // The program's TTY lines, between the BIOS's own.
        const int ready = find_line(err, "tty: testbios: kernel ready");
        const int starting = find_line(err, "tty: testbios: starting 80010000 (2048 bytes at 80010000)");
        const int alu = find_line(err, k_alu_line);
        const int done = find_line(err, "tty: alu: done");
        const int returned = find_line(err, "tty: testbios: program returned 75cca2ed");
        ASSERT_GE(ready, 0) << r.err;
        if (c.boot_line) {
            EXPECT_EQ(find_line(err, c.boot_line), ready + 1) << r.err;
        }
        EXPECT_GT(starting, ready) << r.err;
        EXPECT_GT(alu, starting) << r.err;
        EXPECT_EQ(done, alu + 1) << r.err;
        EXPECT_EQ(returned, done + 1) << r.err;
        EXPECT_NE(find_line(err, "test build: stopping after "), -1) << r.err;
        EXPECT_NE(r.err.find(" frame(s) (program finished)"), std::string::npos) << r.err;
        EXPECT_EQ(err[0], "korvinale: main() entered");
        // The identity digest names the translated code: 64 lower-case hex digits, not the
        // setup host's zeros.
        std::smatch id;
        ASSERT_TRUE(std::regex_match(err[1], id, std::regex("korvinale: execution=ENHANCED identity=([0-9a-f]{64})")))
            << err[1];
        EXPECT_NE(id[1].str(), std::string(64, '0'));
        EXPECT_TRUE(std::filesystem::exists(rel.dir.file("psx_cps_exit_trace.json")));
    }
}

TEST(HeadlessRun, StopsAfterTheFramesTheTestAsksFor)
{
    Release rel;
    const ChildRun r = rel.run(expansion_window_boot("alu.exe"), {"KORVINALE_TEST_STOP=frames:7"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("test build: stopping after 7 frame(s) (program finished)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(k_alu_line), std::string::npos);
}

// Start-up itself makes the SPU's output the host audio pump's source: a headless run of a
// program that installs no audio hook of its own still moves the SPU's sound through the
// pump every frame (drained, as there is no device).
TEST(HeadlessRun, HostAudioPumpTakesTheSpuOutput)
{
    Release rel;
    const ChildRun r = rel.run(expansion_window_boot("alu.exe"), {"KORVINALE_TEST_STOP=frames:30"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("test build: audio pump renders ([0-9]+), SPU output frames ([0-9]+)")))
        << r.err;
    const unsigned long long renders = std::stoull(m[1].str()), frames = std::stoull(m[2].str());
    EXPECT_GE(renders, 20u) << r.err;  // about one per guest frame
    // 30 frames at 59.94 Hz are about 22,000 frames of 44.1 kHz sound.
    EXPECT_GT(frames, 15000u) << r.err;
}

TEST(HeadlessRun, ExitTraceJson)
{
    Release rel;
    const ChildRun r = rel.run(expansion_window_boot("alu.exe"), {"PSX_FNTRACE_ALL=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string json = read_text(rel.dir.file("psx_cps_exit_trace.json"));
    const std::vector<std::string> l = lines_of(json);
    ASSERT_GE(l.size(), 9u) << json;
        EXPECT_EQ(l[0], "{");
    EXPECT_TRUE(std::regex_match(l[1], std::regex("  \"final_pc\": \"0x[0-9A-F]{8}\",")));
    EXPECT_TRUE(std::regex_match(l[2], std::regex("  \"final_ra\": \"0x[0-9A-F]{8}\",")));
    std::smatch sp;
    ASSERT_TRUE(std::regex_match(l[3], sp, std::regex("  \"final_sp\": \"0x([0-9A-F]{8})\","))) << l[3];
    std::smatch seq;
    ASSERT_TRUE(std::regex_match(l[4], seq, std::regex("  \"fntrace_seq\": ([0-9]+),"))) << l[4];
    const unsigned long long total = std::stoull(seq[1]);
    ASSERT_GT(total, 0u) << "every function entry of the run is traced";
    const size_t n = total < 128 ? size_t(total) : 128;
    EXPECT_EQ(l[5], "  \"tail\": [");
    // The last min(total, 128) trace entries, oldest first, comma after all but the last.
    const std::regex entry("    \\{\"seq\":([0-9]+),\"frame\":[0-9]+,\"target\":\"0x[0-9A-F]{8}\",\"ra\":\"0x[0-9A-F]{8}\","
                           "\"sp\":\"0x[0-9A-F]{8}\",\"a0\":\"0x[0-9A-F]{8}\",\"a1\":\"0x[0-9A-F]{8}\"\\}(,?)");
    ASSERT_GE(l.size(), 6 + n + 44);
    for (size_t i = 0; i < n; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l[6 + i], m, entry)) << l[6 + i];
        EXPECT_EQ(std::stoull(m[1]), total - n + i);
        EXPECT_EQ(m[2].str(), i + 1 < n ? "," : "");
    }
    const size_t at = 6 + n;
    ASSERT_EQ(l[at], "  ],");
    EXPECT_EQ(l[at + 1], "  \"stack\": [");
    const uint32_t first = (uint32_t(std::stoul(sp[1], nullptr, 16)) & ~3u) - 64;
    for (uint32_t i = 0; i < 40; ++i) {
        char want[64];
        std::snprintf(want, sizeof want, "    {\"addr\":\"0x%08X\",\"val\":\"0x", first + 4 * i);
        EXPECT_EQ(l[at + 2 + i].rfind(want, 0), 0u) << l[at + 2 + i];
        EXPECT_EQ(l[at + 2 + i].back() == ',', i + 1 < 40) << l[at + 2 + i];
    }
    EXPECT_EQ(l[at + 42], "  ]");
    EXPECT_EQ(l[at + 43], "}");
    EXPECT_EQ(l.size(), at + 44);
}

TEST(HeadlessRun, ExitTraceWithoutTraceEntriesHasAnEmptyTail)
{
    Release rel;
    const ChildRun r = rel.run(expansion_window_boot("alu.exe"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> l = lines_of(read_text(rel.dir.file("psx_cps_exit_trace.json")));
    ASSERT_GE(l.size(), 8u);
    EXPECT_EQ(l[4], "  \"fntrace_seq\": 0,");
    EXPECT_EQ(l[5], "  \"tail\": [");
    EXPECT_EQ(l[6], "  ],");
}

TEST(HeadlessRun, ExitHaltTurnsTheEndIntoAFatalHalt)
{
    Release rel;
    const ChildRun r = rel.run(expansion_window_boot("alu.exe"), {"PSX_EXIT_HALT=1"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.find("execution completed"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::exists(rel.dir.file("psx_cps_exit_trace.json")));  // written before the halt
    const std::string report = read_text(rel.dir.file("psx_last_run_report.json"));
    EXPECT_NE(report.find("top-level dispatch returned PC=0 (abnormal boot exit"), std::string::npos) << report;
    // The halt says why and where the report is.
    EXPECT_NE(r.err.find("korvinale: fatal: top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect "
                         "live)\nkorvinale: the last-run report is " +
                         rel.dir.file("psx_last_run_report.json") + "\n"),
              std::string::npos)
        << r.err;
}

TEST(HeadlessRun, MissingShippedBiosStopsStartUp)
{
    Release rel(false);
    const ChildRun r = rel.run(expansion_window_boot("alu.exe"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Bundled BIOS Missing: This build ships its own BIOS (TESTBIOS), but the bundled image is "
                         "missing or does not match.\n\nExpected next to the executable:\nbios/openbios.bin"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(lines_of(r.err).back(), "korvinale: no BIOS selected; exiting.");
    EXPECT_EQ(r.out.find("loading BIOS"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(rel.dir.file("psx_cps_exit_trace.json")));
}

TEST(HeadlessRun, ShippedBiosThatDoesNotMatchStopsStartUp)
{
    Release rel;
    ASSERT_TRUE(write_text(rel.dir.file("bios/openbios.bin"), std::string(524288, '\0')));
    const ChildRun r = rel.run(expansion_window_boot("alu.exe"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Bundled BIOS Missing: "), std::string::npos) << r.err;
    EXPECT_EQ(lines_of(r.err).back(), "korvinale: no BIOS selected; exiting.");
}

TEST(HeadlessRun, RefusalsAfterTheBios)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string line;
    } cases[] = {
        // A windowed run where SDL has no video driver (the harness names one that does not exist).
        {{}, {}, "SDL_Init failed: korvinale-no-video not available"},
        {{"--headless", "--netplay"}, {},
         "korvinale: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint (mount the supported .cue dump)"},
        {{"--headless"}, {"KORVINALE_EXPANSION_EXE=/nonexistent/prog.exe"},
         "korvinale: KORVINALE_EXPANSION_EXE: /nonexistent/prog.exe: cannot be opened"},
        {{"--headless"}, {"KORVINALE_EXPANSION_EXE=" + k_guest_dir + "/testbios.rom"},
         "korvinale: KORVINALE_EXPANSION_EXE: " + std::string(KORV_APP_GUEST_DIR) + "/testbios.rom: not a PS-X EXE"},
    };
    Release rel;
    for (Case& c : cases) {
        BootForm boot = expansion_window_boot("alu.exe");
        const ChildRun r = rel.run(boot, c.env, c.args);
        EXPECT_EQ(r.status, 1) << c.line;
        EXPECT_EQ(lines_of(r.err).back(), c.line) << r.err;
        EXPECT_EQ(r.out.find("executing from"), std::string::npos);
    }
}

// SIGHUP and SIGQUIT are this platform's console-close and break events: the run ends in order
// at the next guest frame with status 0, and the report names the event. The signal is sent
// once the guest runs (the handlers are in place long before).
TEST(HeadlessRun, ConsoleEventsEndTheRunInOrder)
{
    const struct {
        int signo;
        const char* origin;
    } cases[] = {{SIGHUP, "console_close"}, {SIGQUIT, "console_ctrl_break"}, {SIGTERM, "signal_sigterm"}};
    for (const auto& c : cases) {
        Release rel;
        const ChildRun r = rel.run(expansion_window_boot("alu.exe"),
                                   {"KORVINALE_TEST_STOP=frames:100000000", "KORVINALE_TEST_MAX_FRAMES=100000000"},
                                   {"--headless"}, "korvinale runtime: executing from", c.signo);
        EXPECT_EQ(r.signal, 0) << c.origin;
        EXPECT_EQ(r.status, 0) << c.origin << "\n" << r.err;
        const std::string report = read_text(rel.dir.file("psx_last_run_report.json"));
        EXPECT_NE(report.find(std::string("\"exit_origin\": \"") + c.origin + "\""), std::string::npos) << report;
    }
}

// A program that switches BIOS threads, under the deterministic scheduler and on host fibers:
// both runs print the same switch trace.
TEST(HeadlessRun, ThreadSwitchesUnderBothSchedulers)
{
    const struct {
        const char* value;
        const char* line;
    } cases[] = {{"1", "korvinale: thread scheduler = HLE (deterministic TCB) (PSX_HLE_SCHEDULER)"},
                 {"0", "korvinale: thread scheduler = LLE (host fibers) (PSX_HLE_SCHEDULER)"}};
    const BootForm boots[] = {expansion_window_boot("threads.exe"), disc_image_boot("threads_disc.cue")};
    for (const auto& c : cases) {
        for (const BootForm& boot : boots) {
            SCOPED_TRACE(std::string(boot.name) + ", PSX_HLE_SCHEDULER=" + c.value);
            Release rel(true, KORV_APP_TESTBUILD_THREADS);
            const ChildRun r = rel.run(boot, {std::string("PSX_HLE_SCHEDULER=") + c.value});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(find_line(lines_of(r.out), c.line), -1) << r.out;
            const std::vector<std::string> err = lines_of(r.err);
            const int trace = find_line(err, "tty: threads: 8 switches, trace 0 100 1 101 2 102 3 199");
            EXPECT_NE(trace, -1) << r.err;
            EXPECT_EQ(find_line(err, "tty: testbios: program returned 0"), trace + 1) << r.err;
        }
    }
}

#endif  // KORV_APP_TESTBUILD

#ifdef KORV_APP_TESTBUILD
namespace {

// A game.toml beside the test build that names alu.exe as the game's executable and asks for
// a real BIOS image instead of the shipped one ([runtime] openbios = false).
void write_game_toml(const Release& rel)
{
    EXPECT_TRUE(write_text(rel.dir.file("game.toml"), "[game]\nname = \"ALU Test\"\nid = \"KORV-ALU\"\nexe = \"" +
                                                          k_guest_dir + "/alu.exe\"\n[recompiler]\nseeds = \"s.txt\"\n"
                                                          "[runtime]\nopenbios = false\n"));
}

} // namespace

TEST(HeadlessRun, WithoutTheShippedImagePreferenceTheBiosIsAskedFor)
{
    Release rel;
    write_game_toml(rel);
    const BootForm boot = expansion_window_boot("alu.exe");
    // Nothing named and nothing remembered: the prompt (on standard error in a headless run)
    // says how to name one.
    const ChildRun none = rel.run(boot, {}, {"--headless", "--disc", k_guest_dir + "/alu_disc.cue"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("ALU Test \xE2\x80\x94 PlayStation BIOS needed: ALU Test requires a PlayStation BIOS."),
              std::string::npos)
        << none.err;
    EXPECT_NE(none.err.find("--bios /path/to/SCPH1001.BIN"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("korvinale: headless \xE2\x80\x94 cannot prompt for 'ALU Test \xE2\x80\x94 Step 1 of 2: select "
                            "PlayStation BIOS ((this build ships its own BIOS))'.\n  Supply it on the command line:  "
                            "--bios <path>   (or set it in game.toml).\n"),
              std::string::npos)
        << none.err;
    EXPECT_EQ(lines_of(none.err).back(), "korvinale: no BIOS selected; exiting.");
    // An image the build was not made from.
    ASSERT_TRUE(write_text(rel.dir.file("other.bin"), std::string(524288, '\0')));
    const ChildRun other = rel.run(boot, {}, {"--headless", "--disc", k_guest_dir + "/alu_disc.cue", "--bios", "other.bin"});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("BIOS Mismatch: That BIOS (524288 bytes, CRC32 "), std::string::npos) << other.err;
    EXPECT_NE(other.err.find("This build accepts: (this build ships its own BIOS)"), std::string::npos) << other.err;
    EXPECT_EQ(lines_of(other.err).back(), "korvinale: no BIOS selected; exiting.");
}

// A 512 KiB image whose CRC-32 is the given one: zeros, with the last four bytes chosen by
// running the CRC backwards from the wanted register.
std::string image_with_crc(uint32_t want)
{
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    std::string bytes(524288, '\0');
    const uint32_t before = crc32_update(0xFFFFFFFFu, bytes.data(), bytes.size() - 4);
    uint32_t x = ~want;
    for (int step = 0; step < 4; ++step) {
        uint32_t j = 0;
        while ((table[j] >> 24) != (x >> 24)) ++j;
        x = ((x ^ table[j]) << 8) | j;
    }
    x ^= before;
    for (int k = 0; k < 4; ++k) bytes[bytes.size() - 4 + size_t(k)] = char(x >> (8 * k));
    return bytes;
}

// A console image that this build was not made from, with the BIOS toolchain beside the
// program: the user is told the backend is prepared now, and when that build fails the run
// says why and goes on with the shipped image.
TEST(HeadlessRun, KnownConsoleImageIsPreparedWithTheToolchain)
{
    Release rel;
    write_game_toml(rel);
    const std::string tools = rel.dir.file("overlay_toolchain");
    ASSERT_TRUE(std::filesystem::create_directories(tools + "/python"));
    // The builder's interpreter fails at once, as a broken toolchain would.
    ASSERT_TRUE(write_text(tools + "/python/python3", "#!/bin/sh\necho 'toolchain broken on purpose' >&2\nexit 3\n"));
    std::filesystem::permissions(tools + "/python/python3", std::filesystem::perms::owner_all);
    ASSERT_TRUE(write_text(tools + "/bios_module_build.py", "# not run\n"));
    ASSERT_TRUE(write_text(tools + "/korvinale-bios", "not a program\n"));
    ASSERT_TRUE(write_text(tools + "/compiler.txt", tools + "/python/python3\n"));
    const std::string image = image_with_crc(0x37157331u);  // SCPH-1001's CRC-32
    ASSERT_EQ(crc32(image.data(), image.size()), 0x37157331u);
    ASSERT_TRUE(write_text(rel.dir.file("SCPH1001.BIN"), image));
    const ChildRun r = rel.run(expansion_window_boot("alu.exe"), {},
                               {"--headless", "--disc", k_guest_dir + "/alu_disc.cue", "--bios", "SCPH1001.BIN"});
    EXPECT_NE(r.err.find("Preparing your BIOS: SCPH-1001 is not part of this build, so it will be compiled from your own "
                         "image now. This happens once and can take a minute; the game starts when it finishes.\n"),
              std::string::npos)
        << r.err;
    const size_t refused = r.err.find("BIOS Not Prepared: Could not build a backend for this BIOS: ");
    ASSERT_NE(refused, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n\nSee the log beside the executable. Clear the BIOS field to play on the bundled OpenBIOS.",
                         refused),
              std::string::npos)
        << r.err;
    // This game asks for a real image: without one the run ends.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_of(r.err).back(), "korvinale: no BIOS selected; exiting.");
    // A game that prefers the shipped image goes on with it once the named one fails.
    ASSERT_TRUE(write_text(rel.dir.file("game.toml"), "[game]\nname = \"ALU Test\"\nid = \"KORV-ALU\"\nexe = \"" + k_guest_dir +
                                                          "/alu.exe\"\n[recompiler]\nseeds = \"s.txt\"\n"));
    const ChildRun shipped = rel.run(expansion_window_boot("alu.exe"), {},
                                     {"--headless", "--disc", k_guest_dir + "/alu_disc.cue", "--bios", "SCPH1001.BIN"});
    EXPECT_NE(shipped.err.find("Preparing your BIOS: SCPH-1001 is not part of this build"), std::string::npos) << shipped.err;
    EXPECT_NE(shipped.err.find("BIOS Not Prepared: "), std::string::npos) << shipped.err;
    ASSERT_EQ(shipped.status, 0) << shipped.err;
    EXPECT_NE(find_line(lines_of(shipped.out), "korvinale runtime: loading BIOS from "), -1) << shipped.out;
    EXPECT_NE(shipped.out.find("bios/openbios.bin"), std::string::npos) << shipped.out;
    EXPECT_NE(shipped.err.find(k_alu_line), std::string::npos) << shipped.err;
}

TEST(HeadlessRun, NamedOrRememberedBiosIsUsed)
{
    Release rel(false);
    write_game_toml(rel);
    const BootForm boot = expansion_window_boot("alu.exe");
    const std::string rom = k_guest_dir + "/testbios.rom";
    const ChildRun named = rel.run(boot, {}, {"--headless", "--disc", k_guest_dir + "/alu_disc.cue", "--bios", rom});
    ASSERT_EQ(named.status, 0) << named.err;
    const std::vector<std::string> out = lines_of(named.out);
    EXPECT_NE(find_line(out, "korvinale runtime: loading BIOS from " + rom), -1) << named.out;
    // The game names an entry PC (from its EXE header): the boot skip is wanted, and the test
    // BIOS has no shell entry anchor for it.
    EXPECT_NE(find_line(out, "korvinale: BIOS boot-skip unavailable on TESTBIOS (no shell entry anchor); playing the "
                             "real intro"),
              -1)
        << named.out;
    EXPECT_NE(find_line(out, "korvinale: text image guard armed (0x80010000..0x80010800, local EXE)"), -1) << named.out;
    EXPECT_NE(named.err.find(k_alu_line), std::string::npos);
    // The same image remembered in bios.cfg (relative to the program's folder).
    ASSERT_TRUE(std::filesystem::create_directories(rel.dir.file("images")));
    ASSERT_TRUE(copy_file(rom, rel.dir.file("images/mine.bin")));
    ASSERT_TRUE(write_text(rel.dir.file("bios.cfg"), "images/mine.bin\n"));
    const ChildRun remembered = rel.run(boot, {}, {"--headless", "--disc", k_guest_dir + "/alu_disc.cue"});
    ASSERT_EQ(remembered.status, 0) << remembered.err;
    EXPECT_NE(find_line(lines_of(remembered.out), "korvinale runtime: loading BIOS from " + rel.dir.file("images/mine.bin")),
              -1)
        << remembered.out;
    // settings.toml's [bios] path wins over the remembered one, and the command line over both.
    ASSERT_TRUE(copy_file(rom, rel.dir.file("images/settings.bin")));
    ASSERT_TRUE(write_text(rel.dir.file("settings.toml"), "[bios]\npath = \"images/settings.bin\"\n"));
    const ChildRun from_settings = rel.run(boot, {}, {"--headless", "--disc", k_guest_dir + "/alu_disc.cue"});
    ASSERT_EQ(from_settings.status, 0) << from_settings.err;
    EXPECT_NE(find_line(lines_of(from_settings.out),
                        "korvinale runtime: loading BIOS from " + rel.dir.file("images/settings.bin")),
              -1)
        << from_settings.out;
    const ChildRun from_cli = rel.run(boot, {}, {"--headless", "--disc", k_guest_dir + "/alu_disc.cue", "--bios", rom});
    ASSERT_EQ(from_cli.status, 0) << from_cli.err;
    EXPECT_NE(find_line(lines_of(from_cli.out), "korvinale runtime: loading BIOS from " + rom), -1) << from_cli.out;
}
#endif  // KORV_APP_TESTBUILD

#ifdef KORV_APP_TESTBUILD_HANG
// The watchdog that start-up starts watches the real run: hang.exe spins without a store or a
// call while VBLANKs keep coming, and a spin-freeze dump appears beside the program.
TEST(HeadlessRun, GuestThatHangsLeavesAFreezeDump)
{
    Release rel(true, KORV_APP_TESTBUILD_HANG);
    const ChildRun r = rel.run(expansion_window_boot("hang.exe"),
                               {"KORVINALE_TEST_STOP=freeze_dump", "KORVINALE_TEST_MAX_FRAMES=100000000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("tty: hang: spinning at 8001"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" frame(s) (freeze dump written)"), std::string::npos) << r.err;
    std::string dump_name;
    for (const auto& e : std::filesystem::directory_iterator(rel.dir.path)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("psx_freeze_dump_", 0) == 0) dump_name = name;
    }
    ASSERT_TRUE(std::regex_match(dump_name, std::regex("psx_freeze_dump_psx-runtime_[0-9]+_0\\.json"))) << dump_name;
    const std::string dump = read_text(rel.dir.file(dump_name));
    EXPECT_EQ(dump.rfind("{\n  \"backend\":\"psx-runtime\",", 0), 0u) << dump.substr(0, 200);
    EXPECT_NE(dump.find("\"wedge_kind_name\":\"spin_freeze\""), std::string::npos) << dump.substr(0, 1500);
    // Frames kept coming while the guest stood still.
    std::smatch frames;
    ASSERT_TRUE(std::regex_search(dump, frames, std::regex("\"frame_count\":([0-9]+),")));
    EXPECT_GT(std::stoull(frames[1]), 20u);
    // The heartbeat the watchdog rewrites on every sample names the same run.
    EXPECT_NE(read_text(rel.dir.file("psx_freeze_heartbeat.json")).find("\"backend\":\"psx-runtime\""),
              std::string::npos);
}

// The freeze dumps a run left in its folder.
std::vector<std::string> freeze_dumps(const std::string& dir)
{
    std::vector<std::string> dumps;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("psx_freeze_dump_", 0) == 0) dumps.push_back(name);
    }
    return dumps;
}

// A start-up that takes seconds before the first frame is no hang. The delay is injected
// after the watchdog has started: config.ini beside the program is a FIFO, so the key map's
// read at host bring-up waits for a writer, which the test gives it three seconds later (and
// to every later read of the file at once).
TEST(HeadlessRun, SlowStartUpLeavesNoFreezeDump)
{
    Release rel;
    const std::string fifo = rel.dir.file("config.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        while (!done.load()) {
            // Succeeds only while a reader waits in its open; it then reads an empty file.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const ChildRun r = rel.run(expansion_window_boot("alu.exe"));
    done.store(true);
    writer.join();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("(program finished)"), std::string::npos) << r.err;
    const std::vector<std::string> dumps = freeze_dumps(rel.dir.path);
    EXPECT_TRUE(dumps.empty()) << dumps.front() << "\n" << read_text(rel.dir.file(dumps.front())).substr(0, 600);
    // The watchdog did sample the whole wait.
    EXPECT_TRUE(std::filesystem::exists(rel.dir.file("psx_freeze_heartbeat.json")));
}

#ifdef KORV_APP_TESTBUILD_POLLWAIT
// A five-second VBLANK wait that polls the interrupt register (as a BIOS intro does) stands in
// one place, but frames keep coming and it acknowledges each; then a four-second wait polls the
// drive's and the sound unit's status while the kernel takes the VBLANKs (a BIOS's drive and
// sound checks). Neither is ever taken for a freeze. Paced, so that each wait lasts longer than
// the watchdog's window.
TEST(HeadlessRun, LongPollingWaitLeavesNoFreezeDump)
{
    Release rel(true, KORV_APP_TESTBUILD_POLLWAIT);
    // Nine seconds of paced guest time; a sanitizer build on a loaded host runs it ten times
    // slower than real time.
    rel.timeout_ms = 240000;
    const ChildRun r = rel.run(expansion_window_boot("pollwait.exe"), {"PSX_HEADLESS_PACING=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("tty: pollwait: polled 300 vblanks"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tty: pollwait: polled the devices for 240 vblanks"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(program finished)"), std::string::npos) << r.err;
    // A host too busy to make ten frames in two seconds (a loaded machine, a sanitizer build)
    // is reported as slow frames, rightly; the wait itself must never count as a freeze.
    for (const std::string& dump : freeze_dumps(rel.dir.path)) {
        const std::string text = read_text(rel.dir.file(dump));
        EXPECT_NE(text.find("\"wedge_kind_name\":\"slow_frames\""), std::string::npos)
            << dump << "\n" << text.substr(0, 600);
    }
}
#endif  // KORV_APP_TESTBUILD_POLLWAIT

// Without a hang the same watchdog stays quiet: alu.exe finishes and no dump is left.
TEST(HeadlessRun, FinishedProgramLeavesNoFreezeDump)
{
    Release rel;
    const ChildRun r = rel.run(expansion_window_boot("alu.exe"));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& e : std::filesystem::directory_iterator(rel.dir.path))
        EXPECT_NE(e.path().filename().string().rfind("psx_freeze_dump_", 0), 0u) << e.path();
}
#endif  // KORV_APP_TESTBUILD_HANG

#ifdef KORV_APP_TESTBUILD_PADS
// Host input in a headless run: the frame pump drains scripted key events and samples a
// scripted gamepad every frame, and pads.exe, polling both controller slots once per frame
// through the serial port, sees the buttons they press. Player 1 is on the gamepad, player 2
// on the keyboard, both digital (ID 0x41); the keyboard also reaches player 1.
TEST(HeadlessRun, GuestSeesTheButtonsOfScriptedGamepadAndKeys)
{
    Release rel(true, KORV_APP_TESTBUILD_PADS);
    ASSERT_TRUE(write_text(rel.dir.file("lumivar-port.ini"),
                           "player0.kind=2\nplayer0.mode=2\nplayer1.kind=1\nplayer1.mode=2\n"));
    const ChildRun r = rel.run(expansion_window_boot("pads.exe"),
                               {"KORVINALE_TEST_INPUT=20:pad+a;35:pad-a;50:key+Return;65:key-Return;"
                                "80:pad+dpup;80:key+X;95:pad-dpup;95:key-X"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> seen;  // "p1 <word> p2 <word>" of each change, in order
    std::vector<unsigned long> at;  // the guest frame of each change
    const std::regex line("tty: pads: frame ([0-9]+) p1 41 ([0-9a-f]+) p2 41 ([0-9a-f]+)");
    for (const std::string& l : lines_of(r.err)) {
        std::smatch m;
        if (!std::regex_match(l, m, line)) continue;
        at.push_back(std::stoul(m[1]));
        seen.push_back("p1 " + m[2].str() + " p2 " + m[3].str());
    }
    const std::vector<std::string> want = {
        "p1 ffff p2 ffff",  // nothing held
        "p1 bfff p2 ffff",  // gamepad A: Cross on player 1
        "p1 ffff p2 ffff",
        "p1 fff7 p2 fff7",  // Return: Start on the keyboard, for both players
        "p1 ffff p2 ffff",
        "p1 bfef p2 bfff",  // gamepad d-pad up and X: Up and Cross; Cross on player 2
        "p1 ffff p2 ffff",
    };
    EXPECT_EQ(seen, want) << r.err;
    // Each change lands within a few frames of its script step.
    const unsigned long steps[] = {0, 20, 35, 50, 65, 80, 95};
    for (size_t i = 1; i < at.size() && i < 7; ++i) {
        EXPECT_GE(at[i] + 2, steps[i]) << i;
        EXPECT_LE(at[i], steps[i] + 3) << i;
    }
    EXPECT_NE(r.err.find("tty: pads: done"), std::string::npos) << r.err;
}

// A key pressed and released between two samples (both events in one frame, as when the game
// runs slowly) still reaches the pad, for one sample.
TEST(HeadlessRun, ShortKeyTapReachesThePadOnce)
{
    Release rel(true, KORV_APP_TESTBUILD_PADS);
    ASSERT_TRUE(write_text(rel.dir.file("lumivar-port.ini"), "player0.kind=1\nplayer0.mode=2\n"));
    const ChildRun r = rel.run(expansion_window_boot("pads.exe"), {"KORVINALE_TEST_INPUT=30:key+Return;30:key-Return"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> seen;
    const std::regex line("tty: pads: frame ([0-9]+) p1 41 ([0-9a-f]+) p2 .*");
    for (const std::string& l : lines_of(r.err)) {
        std::smatch m;
        if (std::regex_match(l, m, line)) seen.push_back(m[2].str());
    }
    const std::vector<std::string> want = {"ffff", "fff7", "ffff"};  // Start, then nothing again
    EXPECT_EQ(seen, want) << r.err;
}

// The ports come from the configured devices when no port settings name the players: by
// default player 1 on the keyboard (analog, ID 73) and port 2 empty (ID ff); game.toml's
// [controller] devices and modes change that.
TEST(HeadlessRun, ConfiguredDevicesFillThePorts)
{
    const struct {
        const char* controller;  // game.toml [controller], or null for no game configuration
        std::vector<std::string> want;
    } cases[] = {
        {nullptr, {"tty: pads: frame 0 p1 73 ffff p2 ff ffff", "tty: pads: frame 20 p1 73 fff7 p2 ff ffff"}},
        {"p1_device = \"none\"\np2_device = \" Keyboard \"\np2_mode = \"digital\"\n",
         {"tty: pads: frame 0 p1 ff ffff p2 41 ffff", "tty: pads: frame 20 p1 ff ffff p2 41 fff7"}},
    };
    for (const auto& c : cases) {
        Release rel(true, KORV_APP_TESTBUILD_PADS);
        BootForm boot = expansion_window_boot("pads.exe");
        if (c.controller) {
            ASSERT_TRUE(write_text(rel.dir.file("game.toml"), "[game]\nname = \"Pads\"\nid = \"KORV-PADS\"\nplayers = 2\nexe = \"" +
                                                                  k_guest_dir + "/pads.exe\"\n[recompiler]\nseeds = \"s.txt\"\n"
                                                                  "[controller]\n" + c.controller));
            boot.args = {"--disc", k_guest_dir + "/alu_disc.cue"};
        }
        const ChildRun r = rel.run(boot, {"KORVINALE_TEST_INPUT=20:key+Return"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> seen;
        for (const std::string& l : lines_of(r.err))
            if (l.rfind("tty: pads: frame ", 0) == 0) seen.push_back(l);
        ASSERT_EQ(seen.size(), 2u) << r.err;
        EXPECT_EQ(seen[0], c.want[0]);
        // The key lands within a couple of frames of its script step.
        EXPECT_NE(seen[1].find(c.want[1].substr(c.want[1].find(" p1 "))), std::string::npos) << seen[1];
    }
}
#endif  // KORV_APP_TESTBUILD_PADS

#ifdef KORV_APP_TESTBUILD_WORKLOAD
// game.toml reaches the machine: [timing] guest_cycle_scale = 4 makes instructions charge a
// quarter of their guest cycles, so the CPU-bound workload.exe (in the expansion window; the
// game's disc stays in the drive) finishes within fewer guest frames.
TEST(HeadlessRun, GameTomlCycleScaleChangesTheRun)
{
    auto run_with = [&](const std::string& timing, std::string* out, std::string* err) {
        Release rel(true, KORV_APP_TESTBUILD_WORKLOAD);
        EXPECT_TRUE(write_text(rel.dir.file("game.toml"), "[game]\nname = \"Workload\"\nid = \"KORV-WL\"\nexe = \"" +
                                                              k_guest_dir + "/workload.exe\"\n[recompiler]\nseeds = \"s.txt\"\n" +
                                                              timing));
        BootForm boot = expansion_window_boot("workload.exe");
        boot.args = {"--disc", k_guest_dir + "/alu_disc.cue"};
        const ChildRun r = rel.run(boot);
        EXPECT_EQ(r.status, 0) << r.err;
        *out = r.out;
        *err = r.err;
    };
    auto frames_of = [](const std::string& err) {
        std::smatch m;
        return std::regex_search(err, m, std::regex("test build: stopping after ([0-9]+) frame\\(s\\) \\(program finished\\)"))
                   ? std::stol(m[1])
                   : -1L;
    };
    std::string plain_out, plain_err, scaled_out, scaled_err;
    run_with("", &plain_out, &plain_err);
    run_with("[timing]\nguest_cycle_scale = 4\n", &scaled_out, &scaled_err);
    EXPECT_NE(plain_out.find("korvinale: loaded game config "), std::string::npos) << plain_out;
    EXPECT_NE(plain_out.find(" (Workload, KORV-WL)\n"), std::string::npos) << plain_out;
    EXPECT_EQ(plain_err.find("[timing] guest_cycle_scale"), std::string::npos) << plain_err;
    EXPECT_NE(scaled_err.find("[timing] guest_cycle_scale 4 (instructions charge 1/4 of their guest cycles; "
                              "VBlank/timers/CD/SPU/DMA unchanged)\n"),
              std::string::npos)
        << scaled_err;
    // The same results either way.
    const std::string result = "tty: workload: crc be8b6eb1 sort 1 matrix 171006e0 copy 4c318d60";
    EXPECT_NE(plain_err.find(result), std::string::npos) << plain_err;
    EXPECT_NE(scaled_err.find(result), std::string::npos) << scaled_err;
    const long plain = frames_of(plain_err), scaled = frames_of(scaled_err);
    ASSERT_GT(plain, 0) << plain_err;
    ASSERT_GT(scaled, 0) << scaled_err;
    EXPECT_LT(scaled, plain);
}
#endif  // KORV_APP_TESTBUILD_WORKLOAD

#ifdef KORV_APP_TESTBUILD
// An unreadable --disc is refused and not replaced by another source: without a game
// configuration the run goes on with an empty drive; with one it ends for want of a disc.
TEST(HeadlessRun, UnreadableDiscIsRefused)
{
    Release rel;
    const ChildRun bare = rel.run(expansion_window_boot("alu.exe"), {}, {"--headless", "--disc", "/nonexistent/game.cue"});
    EXPECT_EQ(bare.status, 0) << bare.err;
    EXPECT_NE(bare.err.find("Disc Image Not Found: "), std::string::npos) << bare.err;
    EXPECT_NE(bare.err.find("\n\nSelected path:\n/nonexistent/game.cue\n"), std::string::npos) << bare.err;
    EXPECT_NE(bare.err.find(k_alu_line), std::string::npos) << bare.err;
    ASSERT_TRUE(write_text(rel.dir.file("game.toml"), "[game]\nname = \"ALU Test\"\nid = \"KORV-ALU\"\nexe = \"" +
                                                          k_guest_dir + "/alu.exe\"\n[recompiler]\nseeds = \"s.txt\"\n"));
    ASSERT_TRUE(write_text(rel.dir.file("disc.cfg"), k_guest_dir + "/alu_disc.cue\n"));
    const ChildRun game = rel.run(expansion_window_boot("alu.exe"), {}, {"--headless", "--disc", "/nonexistent/game.cue"});
    EXPECT_EQ(game.status, 1);
    EXPECT_EQ(lines_of(game.err).back(), "korvinale: no disc image selected; exiting.") << game.err;
    // Without --disc the remembered image is used.
    const ChildRun remembered = rel.run(expansion_window_boot("alu.exe"));
    EXPECT_EQ(remembered.status, 0) << remembered.err;
    EXPECT_NE(remembered.out.find("korvinale: text image guard armed"), std::string::npos) << remembered.out;
}
#endif  // KORV_APP_TESTBUILD

#ifdef KORV_APP_TESTBUILD
// Netplay is not part of this runtime: with a verified disc the request gets as far as the
// session start, which fails with the no-netplay text; an empty bind address is refused first.
TEST(HeadlessRun, NetplayRequestsEndStartUp)
{
    Release rel;
    const std::string disc = k_guest_dir + "/alu_disc.cue";
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--headless", "--disc", disc, "--netplay"},
         "korvinale: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was built without the "
         "netplay library. (slot=0 bind=0.0.0.0:7777 peer=)"},
        {{"--headless", "--disc", disc, "--netplay", "--net-bind", ""},
         "korvinale: netplay refused \xE2\x80\x94 empty bind (bind='' peer='' session=1)"},
        {{"--headless", "--disc", disc, "--netplay", "--net-bind", "0.0.0.0:7000", "--net-peer", "10.0.0.2:7000"},
         "korvinale: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was built without the "
         "netplay library. (slot=0 bind=0.0.0.0:7000 peer=10.0.0.2:7000)"},
    };
    for (const auto& c : cases) {
        const ChildRun r = rel.run(expansion_window_boot("alu.exe"), {}, c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(lines_of(r.err).back(), c.line) << r.err;
        EXPECT_EQ(r.out.find("executing from"), std::string::npos) << r.out;
        // Before any line of the session's set-up, one line says that no match will start.
        const std::vector<std::string> out = lines_of(r.out);
        const int told = find_line(out, "korvinale: netplay asked for, but this build has no netplay: start-up "
                                        "prepares the session and then refuses it");
        ASSERT_GE(told, 0) << r.out;
        for (int i = 0; i < told; ++i) EXPECT_EQ(out[size_t(i)].find("netplay"), std::string::npos) << out[size_t(i)];
    }
}
#endif  // KORV_APP_TESTBUILD

#ifdef KORV_APP_TESTBUILD
// Everything before the session start runs as for a session: the software simulation draws
// at 1x, and a guest cycle scale other than 1 is announced as a condition every peer must
// share; only then does the session start fail.
TEST(HeadlessRun, NetplayPreparesTheSessionBeforeItFails)
{
    Release rel;
    ASSERT_TRUE(write_text(rel.dir.file("game.toml"),
                           "[game]\nname = \"ALU Test\"\nid = \"KORV-ALU\"\nexe = \"" + k_guest_dir +
                               "/alu.exe\"\n[recompiler]\nseeds = \"s.txt\"\n[timing]\nguest_cycle_scale = 4\n"));
    ASSERT_TRUE(write_text(rel.dir.file("settings.toml"), "[video]\nrenderer = \"software\"\nsupersampling = 2\n"));
    const ChildRun r = rel.run(expansion_window_boot("alu.exe"), {},
                               {"--headless", "--disc", k_guest_dir + "/alu_disc.cue", "--netplay", "--net-bind",
                                "0.0.0.0:7000", "--net-peer", "10.0.0.2:7000"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> out = lines_of(r.out);
    const int request = find_line(out, "korvinale: renderer backend requested: software (netplay sim)");
    const int clamp = find_line(out, "korvinale: netplay sim supersampling clamped to 1x (settings 2x kept for offline)");
    const int scale = find_line(out, "korvinale: netplay requires guest_cycle_scale 4 on every peer");
    EXPECT_GE(request, 0) << r.out;
    EXPECT_GT(clamp, request) << r.out;
    EXPECT_GT(scale, clamp) << r.out;
    EXPECT_EQ(lines_of(r.err).back(), "korvinale: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it "
                                      "was built without the netplay library. (slot=0 bind=0.0.0.0:7000 "
                                      "peer=10.0.0.2:7000)")
        << r.err;
    EXPECT_EQ(r.out.find("executing from"), std::string::npos) << r.out;
}
#endif  // KORV_APP_TESTBUILD

#ifdef KORV_APP_TESTBUILD
// settings.toml reaches the run: a Vulkan request becomes OpenGL (and the headless run draws
// with the software backend), and a wide aspect is clamped to 4:3 because mods own it.
// game.toml's video and overlay values and the renderer switches of the environment reach
// the run: the internal scale follows the requested resolution (capped by the software
// backend), the overlay region is announced, and a bad switch is refused by name.
TEST(HeadlessRun, VideoAndOverlayValuesReachTheRun)
{
    Release rel;
    ASSERT_TRUE(write_text(rel.dir.file("game.toml"),
                           "[game]\nname = \"ALU Test\"\nid = \"KORV-ALU\"\nexe = \"" + k_guest_dir +
                               "/alu.exe\"\nload_address = \"0x80010000\"\ntext_size = \"0x8000\"\n"
                               "[recompiler]\nseeds = \"s.txt\"\n[runtime]\noverlay_region_floor = \"0x80040000\"\n"
                               "[video]\ninternal_resolution = 1080\n"));
    const ChildRun r = rel.run(expansion_window_boot("alu.exe"), {"PSX_FRAME_GEN_METHOD=warp", "PSX_SCANLINES=1"},
                               {"--headless", "--disc", k_guest_dir + "/alu_disc.cue"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines_of(r.out);
    const int region = find_line(out, "korvinale: overlay_region_floor = 0x40000 (game text end), text_image_lo = 0x00000");
    const int resolution = find_line(out, "korvinale: internal resolution 1080p (reference 240 lines): 4x requested");
    EXPECT_GE(region, 0) << r.out;
    EXPECT_GT(resolution, region) << r.out;
    EXPECT_NE(find_line(out, "korvinale: supersampling 4x (antialiasing on, texture filter nearest)"), -1) << r.out;
    EXPECT_NE(r.err.find("korvinale: PSX_FRAME_GEN_METHOD=warp ignored (redraw|reprojection)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(k_alu_line), std::string::npos) << r.err;
}

TEST(HeadlessRun, SettingsTomlIsHandedOut)
{
    Release rel;
    ASSERT_TRUE(write_text(rel.dir.file("settings.toml"), "[video]\nrenderer = \"vulkan\"\naspect_ratio = \"16:9\"\n"));
    const ChildRun r = rel.run(expansion_window_boot("alu.exe"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines_of(r.out);
    const int vulkan = find_line(out, "korvinale: settings requested Vulkan, but this game does not offer Vulkan in the "
                                      "launcher; using OpenGL.");
    const int aspect = find_line(out, "korvinale: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3");
    const int request = find_line(out, "korvinale: renderer backend requested: software (headless)");
    const int loading = find_line(out, "korvinale runtime: loading BIOS from ");
    ASSERT_GE(vulkan, 0) << r.out;
    EXPECT_GT(aspect, vulkan) << r.out;
    EXPECT_GT(loading, aspect) << r.out;
    EXPECT_GT(request, loading) << r.out;
    EXPECT_NE(r.err.find(k_alu_line), std::string::npos) << r.err;
}

// The command line's renderer wins over settings.toml's: a headless run still draws with the
// software backend, but only a request that is not already software says " (headless)".
TEST(HeadlessRun, CommandLineRendererWinsOverTheSettings)
{
    Release rel;
    ASSERT_TRUE(write_text(rel.dir.file("settings.toml"), "[video]\nrenderer = \"opengl\"\n"));
    const struct {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"--headless"}, "korvinale: renderer backend requested: software (headless)"},
        {{"--headless", "--renderer", "software"}, "korvinale: renderer backend requested: software"},
    };
    for (const auto& c : cases) {
        const ChildRun r = rel.run(expansion_window_boot("alu.exe"), {}, c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> out = lines_of(r.out);
        const int request = find_line(out, "korvinale: renderer backend requested: ");
        ASSERT_GE(request, 0) << r.out;
        EXPECT_EQ(out[size_t(request)], c.line);
        EXPECT_NE(r.err.find(k_alu_line), std::string::npos) << r.err;
    }
}

// The BIOS the run boots with: the command line's, else the one bios.cfg remembers; a given
// image that does not match is refused; with nothing usable the run asks for one and ends.
// The shipped image stands in when the game prefers it. A given BIOS that the run starts with
// is remembered.
TEST(HeadlessRun, BiosSelection)
{
    Release rel;
    std::filesystem::create_directories(rel.dir.file("mine"));
    ASSERT_TRUE(copy_file(k_guest_dir + "/testbios.rom", rel.dir.file("mine/console.bin")));
    ASSERT_TRUE(write_text(rel.dir.file("mine/wrong.bin"), std::string(524288, '\x11')));
    const std::string mine = rel.dir.file("mine/console.bin"), wrong = rel.dir.file("mine/wrong.bin");
    const std::string needed = "ALU Test \xE2\x80\x94 PlayStation BIOS needed: ALU Test requires a PlayStation BIOS.";
    const std::string prompt = "korvinale: headless \xE2\x80\x94 cannot prompt for 'ALU Test \xE2\x80\x94 Step 1 of 2: "
                               "select PlayStation BIOS (";
    const std::string mismatch = "BIOS Mismatch: That BIOS (524288 bytes, CRC32 ";
    const struct {
        bool prefer_shipped;
        const char* remembered;  // bios.cfg, or null for none
        std::vector<std::string> args;
        std::string loaded;      // the BIOS the run loads, "" when it ends for want of one
        std::vector<std::string> messages;
    } cases[] = {
        {false, nullptr, {"--bios", mine}, mine, {}},
        {false, nullptr, {mine}, mine, {}},  // the positional form
        {false, "mine/console.bin\r\n", {}, mine, {}},
        {false, nullptr, {"--bios", wrong}, "", {mismatch}},
        {false, nullptr, {}, "", {needed, prompt}},
        {false, "mine/absent.bin\n", {}, "", {needed, prompt}},
        {true, nullptr, {}, rel.dir.path + "/bios/openbios.bin", {}},
        // A BIOS named on the command line is never passed over for the shipped image unseen:
        // it is used, or refused with the reason before the shipped image takes its place.
        {true, nullptr, {"--bios", mine}, mine, {}},
        {true, nullptr, {"--bios", wrong}, rel.dir.path + "/bios/openbios.bin",
         {mismatch, "korvinale: " + wrong + " is not used; the game runs on the bundled BIOS (bios/openbios.bin)\n"}},
        {true, nullptr, {"--bios", rel.dir.file("mine/absent.bin")}, rel.dir.path + "/bios/openbios.bin",
         {"BIOS Not Found: The BIOS named on the command line does not exist:\n" + rel.dir.file("mine/absent.bin")}},
        {false, nullptr, {rel.dir.file("mine/absent.bin")}, "", {"BIOS Not Found: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string(c.remembered ? c.remembered : "(nothing)") : c.args.back());
        ASSERT_TRUE(write_text(rel.dir.file("game.toml"),
                               "[game]\nname = \"ALU Test\"\nid = \"KORV-ALU\"\nexe = \"" + k_guest_dir +
                                   "/alu.exe\"\n[recompiler]\nseeds = \"s.txt\"\n[runtime]\nopenbios = " +
                                   (c.prefer_shipped ? "true" : "false") + "\n"));
        std::filesystem::remove(rel.dir.file("bios.cfg"));
        if (c.remembered) {
            ASSERT_TRUE(write_text(rel.dir.file("bios.cfg"), c.remembered));
        }
        std::vector<std::string> args = {"--headless", "--disc", k_guest_dir + "/alu_disc.cue"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ChildRun r = rel.run(expansion_window_boot("alu.exe"), {}, args);
        for (const std::string& m : c.messages) EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
        if (c.loaded.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(lines_of(r.err).back(), "korvinale: no BIOS selected; exiting.") << r.err;
            EXPECT_EQ(r.out.find("loading BIOS"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(find_line(lines_of(r.out), "korvinale runtime: loading BIOS from " + c.loaded), -1) << r.out;
            if (c.messages.empty()) {
                EXPECT_EQ(r.err.find("BIOS Mismatch"), std::string::npos) << r.err;
            }
        }
        // A BIOS named on the command line that the run starts with is remembered, as a
        // dialog's choice would be (this system has no dialog); nothing else changes bios.cfg.
        const bool named_and_used = !c.args.empty() && c.loaded == mine;
        EXPECT_EQ(read_text(rel.dir.file("bios.cfg")),
                  named_and_used ? std::string("mine/console.bin\n") : std::string(c.remembered ? c.remembered : ""));
    }
}
// A BIOS named on the command line is the run's BIOS in a folder with neither the shipped
// image nor a toolchain beside the program, although the game configuration prefers the
// shipped image (its default).
TEST(HeadlessRun, BiosNamedOnTheCommandLineNeedsNoShippedImage)
{
    Release rel(false);
    const std::string mine = rel.dir.file("console.bin");
    ASSERT_TRUE(copy_file(k_guest_dir + "/testbios.rom", mine));
    ASSERT_TRUE(write_text(rel.dir.file("game.toml"), "[game]\nname = \"ALU Test\"\nid = \"KORV-ALU\"\nexe = \"" +
                                                          k_guest_dir + "/alu.exe\"\n[recompiler]\nseeds = \"s.txt\"\n"));
    const ChildRun r = rel.run(disc_image_boot("alu_disc.cue"), {}, {"--headless", "--bios", mine});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(find_line(lines_of(r.out), "korvinale runtime: loading BIOS from " + mine), -1) << r.out;
    EXPECT_NE(r.err.find(k_alu_line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Bundled BIOS Missing"), std::string::npos) << r.err;
}

#ifdef KORV_APP_TESTBUILD_OWNBIOS
namespace {

// "ID (N bytes, CRC-32 X, SHA-256 Y)" of an image file, as the build names its own.
std::string identity_of(const char* id, const std::string& path)
{
    const std::string bytes = read_text(path);
    uint8_t digest[32];
    sha256(bytes.data(), bytes.size(), digest);
    char text[160];
    int n = std::snprintf(text, sizeof text, "%s (%zu bytes, CRC-32 %08X, SHA-256 ", id, bytes.size(),
                          crc32(bytes.data(), bytes.size()));
    for (int i = 0; i < 32; ++i) n += std::snprintf(text + n, sizeof text - size_t(n), "%02x", digest[i]);
    return std::string(text) + ")";
}

// The slot folder of an image below a card folder: "openbios-" and its digest's first 16 digits.
std::string slot_folder(const std::string& cards, const std::string& image)
{
    const std::string bytes = read_text(image);
    uint8_t digest[32];
    sha256(bytes.data(), bytes.size(), digest);
    char hex[17];
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return cards + "/openbios-" + hex;
}

void write_alu_game_toml(const Release& rel, bool prefer_shipped = true)
{
    EXPECT_TRUE(write_text(rel.dir.file("game.toml"), "[game]\nname = \"ALU Test\"\nid = \"KORV-ALU\"\nexe = \"" +
                                                          k_guest_dir + "/alu.exe\"\n[recompiler]\nseeds = \"s.txt\"\n" +
                                                          (prefer_shipped ? "" : "[runtime]\nopenbios = false\n")));
}

} // namespace

// A user's build, translated from an image that stays where it lies: nothing beside the program,
// and the run finds the image where the build was translated from. Its messages name that image.
TEST(HeadlessRun, OwnBiosIsFoundWhereTheBuildWasTranslatedFrom)
{
    Release rel(false, KORV_APP_TESTBUILD_OWNBIOS);
    const std::string rom = k_guest_dir + "/testbios.rom";
    const ChildRun r = rel.run(expansion_window_boot("alu.exe"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(find_line(lines_of(r.out), "korvinale runtime: loading BIOS from " + rom), -1) << r.out;
    EXPECT_NE(r.err.find(k_alu_line), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(rel.dir.file("bios")));
    // An image the build was not made from: refused, naming the one it was made from; the
    // game (preferring the build's own image) goes on with that one, saying so.
    ASSERT_TRUE(write_text(rel.dir.file("wrong.bin"), std::string(524288, '\x11')));
    write_alu_game_toml(rel);
    const ChildRun wrong = rel.run(disc_image_boot("alu_disc.cue"), {}, {"--headless", "--bios", rel.dir.file("wrong.bin")});
    ASSERT_EQ(wrong.status, 0) << wrong.err;
    EXPECT_NE(wrong.err.find("BIOS Mismatch: That BIOS (524288 bytes, CRC32 "), std::string::npos) << wrong.err;
    EXPECT_NE(wrong.err.find("This build accepts: " + identity_of("TESTBIOS", rom)), std::string::npos) << wrong.err;
    EXPECT_NE(wrong.err.find("korvinale: " + rel.dir.file("wrong.bin") +
                             " is not used; the game runs on the BIOS this build was translated from (TESTBIOS)\n"),
              std::string::npos)
        << wrong.err;
    EXPECT_EQ(wrong.err.find("bundled"), std::string::npos) << wrong.err;
    EXPECT_NE(find_line(lines_of(wrong.out), "korvinale runtime: loading BIOS from " + rom), -1) << wrong.out;
}

// A build whose image is where it was translated from no more: the run names the image and
// every place it looked at, and goes once the image lies beside the program as bios/<its name>.
TEST(HeadlessRun, MissingOwnBiosNamesTheImageAndEveryPlaceLookedAt)
{
    Release rel(false, KORV_APP_TESTBUILD_OTHERBIOS);
    const std::string origin = std::string(KORV_APP_TESTBUILD_OTHERBIOS);
    const std::string translated_from = origin.substr(0, origin.rfind('/')) + "/translated-from/other.bin";
    ASSERT_FALSE(std::filesystem::exists(translated_from));
    const std::string head = "BIOS Not Found: This build was translated from the BIOS image " +
                             identity_of("TESTBIOS", KORV_APP_OTHER_BIOS) + ", which is in none of the places it is "
                             "looked for:\n  " + translated_from + " (where this build was translated from: missing)\n  " +
                             rel.dir.file("bios/other.bin") + " (beside the program: ";
    const ChildRun none = rel.run(expansion_window_boot("alu.exe"));
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find(head + "missing)\n  " + rel.dir.file("bios/openbios.bin") +
                            " (beside the program: missing)\n\nPut that image in one of these places, or name it with "
                            "--bios PATH.\n"),
              std::string::npos)
        << none.err;
    EXPECT_EQ(lines_of(none.err).back(), "korvinale: no BIOS selected; exiting.");
    // Another image in its place is named as such.
    std::filesystem::create_directories(rel.dir.file("bios"));
    ASSERT_TRUE(copy_file(k_guest_dir + "/testbios.rom", rel.dir.file("bios/other.bin")));
    const ChildRun other = rel.run(expansion_window_boot("alu.exe"));
    EXPECT_EQ(other.status, 1);
    char another[80];
    const std::string test_bios = read_text(k_guest_dir + "/testbios.rom");
    std::snprintf(another, sizeof another, "another image, 524288 bytes, CRC-32 %08X)",
                  crc32(test_bios.data(), test_bios.size()));
    EXPECT_NE(other.err.find(head + another), std::string::npos) << other.err;
    // The image itself beside the program.
    ASSERT_TRUE(copy_file(KORV_APP_OTHER_BIOS, rel.dir.file("bios/other.bin")));
    const ChildRun found = rel.run(expansion_window_boot("alu.exe"));
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_NE(find_line(lines_of(found.out), "korvinale runtime: loading BIOS from " + rel.dir.file("bios/other.bin")), -1)
        << found.out;
    EXPECT_NE(found.err.find(k_alu_line), std::string::npos) << found.err;
}

// Two builds of different BIOS images on one card folder (a user's build and another of the
// same game): each keeps its states in a folder named after its image, so neither overwrites
// the other's slot; each loads its own, and a state of the other image is refused with the
// reason. A state of this image left in the folder all images once shared moves over.
TEST(HeadlessRun, BuildsOfDifferentBiosImagesKeepTheirStatesApart)
{
    ScratchDir cards;
    Release own(false, KORV_APP_TESTBUILD_OWNBIOS), other(false, KORV_APP_TESTBUILD_OTHERBIOS);
    std::filesystem::create_directories(other.dir.file("bios"));
    ASSERT_TRUE(copy_file(KORV_APP_OTHER_BIOS, other.dir.file("bios/other.bin")));
    write_alu_game_toml(own);
    write_alu_game_toml(other);
    const std::vector<std::string> args = {"--headless", "--disc", k_guest_dir + "/alu_disc.cue", "--memcard-dir", cards.path};
    const std::string own_dir = slot_folder(cards.path, k_guest_dir + "/testbios.rom");
    const std::string other_dir = slot_folder(cards.path, KORV_APP_OTHER_BIOS);
    ASSERT_NE(own_dir, other_dir);
    const std::string own_slot = own_dir + "/state_80010000_slot00.pst", other_slot = other_dir + "/state_80010000_slot00.pst";
    for (Release* rel : {&own, &other}) {
        const ChildRun r = rel->run({"save", {}, {}}, {"KORVINALE_TEST_INPUT=5:save=0"}, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string slot = rel == &own ? own_slot : other_slot;
        EXPECT_NE(r.err.find("savestate: SAVED slot 1 @ pc=0x"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" -> " + slot + "\n"), std::string::npos) << r.err;
    }
    const std::string own_state = read_text(own_slot), other_state = read_text(other_slot);
    ASSERT_FALSE(own_state.empty());
    ASSERT_FALSE(other_state.empty());
    EXPECT_NE(own_state.substr(8, 4), other_state.substr(8, 4)) << "the two states name different images";
    for (Release* rel : {&own, &other}) {
        const ChildRun r = rel->run({"load", {}, {}}, {"PSX_LOAD_SLOT=0"}, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("savestate: LOADED slot 1 -> resuming pc=0x"), std::string::npos) << r.err;
    }
    // The other image's state where this image's belongs: refused, the machine runs on.
    ASSERT_TRUE(write_text(own_slot, other_state));
    const ChildRun refused = own.run({"load", {}, {}}, {"PSX_LOAD_SLOT=0"}, args);
    ASSERT_EQ(refused.status, 0) << refused.err;
    EXPECT_NE(refused.err.find("boot_state: reject \xE2\x80\x94 bios="), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("savestate: LOAD FAILED slot 1 " + own_slot), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(k_alu_line), std::string::npos) << refused.err;
    // A state of this image in the shared folder of earlier versions moves into its own.
    std::filesystem::remove(own_slot);
    std::filesystem::create_directories(cards.file("openbios"));
    ASSERT_TRUE(write_text(cards.file("openbios/state_80010000_slot00.pst"), own_state));
    ASSERT_TRUE(write_text(cards.file("openbios/state_80010000_slot01.pst"), other_state));
    const ChildRun moved = own.run({"load", {}, {}}, {"PSX_LOAD_SLOT=0"}, args);
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_NE(moved.out.find("korvinale: 1 savestate(s) of this BIOS moved from " + cards.file("openbios") + " to " + own_dir),
              std::string::npos)
        << moved.out;
    EXPECT_EQ(read_text(own_slot), own_state);
    EXPECT_TRUE(std::filesystem::exists(cards.file("openbios/state_80010000_slot01.pst")));
    EXPECT_NE(moved.err.find("savestate: LOADED slot 1 -> resuming pc=0x"), std::string::npos) << moved.err;
}
#endif  // KORV_APP_TESTBUILD_OWNBIOS

// --frames and --screenshot belong to every build: the run stops after the frames asked for
// (status 0) and leaves the displayed picture as a PNG file.
TEST(HeadlessRun, FrameLimitAndScreenshotSwitches)
{
    Release rel(true, KORV_APP_TESTBUILD_GPU);
    // The test build's own stop is pushed far away: the frame limit ends the run.
    const ChildRun r = rel.run(expansion_window_boot("gpu.exe"), {"KORVINALE_TEST_STOP=frames:100000"},
                               {"--headless", "--frames", "40", "--screenshot", "shot.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines_of(r.out);
    const int stop = find_line(out, "korvinale: stopping after 40 guest frames (--frames)");
    const int shot = find_line(out, "korvinale: screenshot written to shot.png");
    const int done = find_line(out, "korvinale runtime: execution completed, PC=0x");
    ASSERT_GE(stop, 0) << r.out;
    EXPECT_GT(shot, stop) << r.out;
    EXPECT_GT(done, shot) << r.out;
    EXPECT_EQ(r.err.find("test build: stopping"), std::string::npos) << "the test build's hook stopped the run";
    Picture p;
    ASSERT_TRUE(load_png(rel.dir.file("shot.png"), &p));
    ASSERT_EQ(p.w, 256);
    ASSERT_EQ(p.h, 240);
    const struct {
        int x, y, r, g, b;
    } points[] = {{20, 20, 248, 0, 0}, {20, 148, 248, 0, 0}, {20, 80, 192, 192, 192}};  // 15-bit colours widened
    for (const auto& q : points) {
        const uint8_t* px = p.at(q.x, q.y);
        EXPECT_EQ(std::vector<int>({px[0], px[1], px[2]}), std::vector<int>({q.r, q.g, q.b})) << q.x << "," << q.y;
    }
    // A screenshot that cannot be written is reported, and the run still ends in order.
    const ChildRun bad = rel.run(expansion_window_boot("gpu.exe"), {"KORVINALE_TEST_STOP=frames:100000"},
                                 {"--headless", "--frames", "5", "--screenshot", rel.dir.file("no/such/folder/x.png")});
    EXPECT_EQ(bad.status, 0) << bad.err;
    EXPECT_NE(bad.out.find("korvinale: screenshot NOT written to " + rel.dir.file("no/such/folder/x.png")), std::string::npos)
        << bad.out;
}

// A guest whose code runs off the rails (here a jump to address 0) ends the run without a
// stop the host asked for: the program says so, names the cause and the last-run report,
// which holds the same reason, and exits with status 1.
TEST(HeadlessRun, GuestThatRunsOffItsCodeEndsWithStatusOne)
{
    Release rel(true, KORV_APP_TESTBUILD_RUNAWAY);
    const ChildRun r = rel.run(expansion_window_boot("runaway.exe"), {}, {"--headless", "--bios-console"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("bios console: runaway: jumping to 00000000\n"), std::string::npos) << r.err;
    const std::string report_path = rel.dir.file("psx_last_run_report.json");
    const std::string cause = "korvinale: the guest failed: the guest's code returned to the runtime at PC=0x";
    const size_t at = r.err.find(cause);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nkorvinale: the last-run report is " + report_path + "\n", at), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("korvinale runtime: execution ended by the guest, PC=0x"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("execution completed"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("test build: stopping"), std::string::npos) << r.err;
    const std::string report = read_text(report_path);
    EXPECT_NE(report.find("the guest's code returned to the runtime at PC=0x"), std::string::npos) << report;
}

// The BIOS's console (what it writes to the expansion-region UART) is shown with
// --bios-console or settings.toml's [bios] console, and not otherwise.
TEST(HeadlessRun, BiosConsoleShowsTheUartOutput)
{
    const struct {
        const char* settings;  // settings.toml beside the program, or null
        std::vector<std::string> args;
        bool shown;
    } cases[] = {
        {nullptr, {"--headless"}, false},
        {nullptr, {"--headless", "--bios-console"}, true},
        {"[bios]\nconsole = true\n", {"--headless"}, true},
        {"[bios]\nconsole = false\n", {"--headless"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings ? c.settings : c.args.back());
        Release rel;
        if (c.settings) {
            ASSERT_TRUE(write_text(rel.dir.file("settings.toml"), c.settings));
        }
        const ChildRun r = rel.run(expansion_window_boot("alu.exe"), {}, c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> err = lines_of(r.err);
        const int ready = find_line(err, "bios console: testbios: kernel ready");
        const int alu = find_line(err, std::string("bios console: ") + (k_alu_line + 5));
        const int returned = find_line(err, "bios console: testbios: program returned 75cca2ed");
        if (c.shown) {
            EXPECT_GE(ready, 0) << r.err;
            EXPECT_GT(alu, ready) << r.err;
            EXPECT_GT(returned, alu) << r.err;
        } else {
            EXPECT_EQ(r.err.find("bios console:"), std::string::npos) << r.err;
        }
        // The test build's own copy of the TTY is there either way.
        EXPECT_NE(r.err.find(k_alu_line), std::string::npos) << r.err;
    }
}
#endif  // KORV_APP_TESTBUILD
