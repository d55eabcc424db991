// The demo build without a local executable (game.toml gives the load address and sizes, the
// code comes from the disc), booted on the disc of another program: one line says that the
// disc's program is not the one the build was translated from and that program runs
// interpreted to its end; with game_mismatch = "stop" the run refuses with "Game Mismatch". On
// the demo's own disc the translated code is used as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"

#if defined(KORV_DEMO_PROGRAM) && defined(KORV_GUEST_OUT)

namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The demo's folder copied to dir/release without demo.exe; its game.toml gives the executable's
// numbers itself (and `runtime` as its [runtime] table when not empty).
std::string release_without_exe(const ScratchDir& dir, const std::string& runtime)
{
    const std::string from = fs::path(KORV_DEMO_PROGRAM).parent_path().string();
    const std::string to = dir.file("release");
    fs::create_directories(to + "/bios");
    for (const char* name : {".gitignore", "demo.cue", "demo.bin", "lumivar-port.ini", "bios/openbios.bin"})
        EXPECT_TRUE(copy_file(from + "/" + name, to + "/" + name)) << name;
    EXPECT_TRUE(copy_file(from + "/korvinale", to + "/korvinale", true));
    std::string toml = read_text(from + "/game.toml");
    const std::string exe_line = "exe = \"demo.exe\"\n";
    const size_t at = toml.find(exe_line);
    EXPECT_NE(at, std::string::npos) << toml;
    if (at != std::string::npos)
        toml.insert(at + exe_line.size(), "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
                                          "text_size = \"0x14000\"\nstack_base = \"0x801FFF00\"\n");
    if (!runtime.empty()) toml += "\n[runtime]\n" + runtime + "\n";
    EXPECT_TRUE(write_text(to + "/game.toml", toml));
    return to + "/korvinale";
}

ChildRun run(const ScratchDir& dir, const std::string& program, const std::string& disc)
{
    ChildCommand c;
    c.program = program;
    c.args = {"--headless", "--frames", "240", "--memcard-dir", dir.file("cards")};
    if (!disc.empty()) c.args.insert(c.args.end(), {"--disc", disc});
    c.cwd = dir.path;
    c.env = {"SDL_AUDIODRIVER=dummy", "KORVINALE_DEMO_OUT=" + dir.file("out")};
    c.timeout_ms = 90000;
    return run_child(c);
}

const std::string k_other_disc = std::string(KORV_GUEST_OUT) + "/alu_disc.cue";
const char* const k_mismatch =
    "korvinale: the disc's boot program ALU.EXE is not the program this build was translated from; its code runs "
    "interpreted\n";

TEST(DemoGameMismatch, AnotherProgramsDiscRunsInterpreted)
{
    ScratchDir dir;
    const ChildRun r = run(dir, release_without_exe(dir, ""), k_other_disc);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(count_of(r.out, k_mismatch), 1u) << r.out;
    EXPECT_FALSE(has(r.out, "text image guard armed")) << r.out;
    EXPECT_TRUE(has(r.err, "tty: alu: done")) << "the disc's own program ran to its end\n" << r.err;
}

TEST(DemoGameMismatch, GameSettingsMayStopTheRun)
{
    ScratchDir dir;
    const ChildRun r = run(dir, release_without_exe(dir, "game_mismatch = \"stop\""), k_other_disc);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "Game Mismatch: This build was translated from another program than the disc's boot "
                           "program ALU.EXE."))
        << r.err;
    EXPECT_FALSE(has(r.err, "tty: alu:")) << r.err;
}

TEST(DemoGameMismatch, TheOwnDiscKeepsItsTranslatedCode)
{
    ScratchDir dir;
    const ChildRun r = run(dir, release_without_exe(dir, ""), "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "korvinale: text image guard armed (0x80010000..0x80024800, disc demo.exe)")) << r.out;
    EXPECT_FALSE(has(r.out, "is not the program this build was translated from")) << r.out;
    EXPECT_TRUE(has(r.err, "tty: demo: start")) << r.err;
}

}  // namespace

#endif
