// The rollback selfcheck on the demo build, as a child process: with the masher pressing the
// pad, one window snapshots the running game, records 32 frames, primes once and replays the
// window three times, translated and interpreted, and finds no drift at all. With fault
// injection it must find exactly the injected one: a single cold mismatch at the middle of the
// window, in the RAM part, while the warm verdict still passes. The netplay front's refusals
// run the same program with netplay asked for.
#include <gtest/gtest.h>

#include <string>

#include "child_process.h"

#ifdef KORV_DEMO_PROGRAM

namespace {

// The first window opens at frame boundary 900; with the priming pass and the three replays
// it ends about 170 frames later.
constexpr int k_frames = 1100;

ChildRun run_selfcheck(const ScratchDir& dir, bool interpreted, bool fault)
{
    ChildCommand c;
    c.program = KORV_DEMO_PROGRAM;
    c.args = {"--headless", "--memcard-dir", dir.file("cards")};
    c.cwd = dir.path;
    c.env = {"KORVINALE_DEMO_FRAMES=" + std::to_string(k_frames),
             "KORVINALE_DEMO_OUT=" + dir.file("out"),
             "SDL_AUDIODRIVER=dummy",
             std::string("PSX_FORCE_INTERP=") + (interpreted ? "1" : ""),
             std::string("PSX_KERNEL_BLESS=") + (interpreted ? "0" : ""),
             "PSX_RB_SELFCHECK=1",
             "PSX_RB_SELFCHECK_MASH=1",
             std::string("PSX_RB_SELFCHECK_FAULT=") + (fault ? "1" : "0")};
    c.timeout_ms = 280000;
    return run_child(c);
}

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

void expect_clean_window(const ChildRun& r)
{
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string& e = r.err;
    EXPECT_NE(e.find("korvinale: selfcheck enabled interval=600 span=32 fault=0 prime=1 mash=1 rate=75 seed=12648430\n"),
              std::string::npos)
        << e;
    EXPECT_NE(e.find("korvinale: selfcheck win#1 snap boundary="), std::string::npos) << e;
    EXPECT_EQ(count(e, "korvinale: selfcheck win#1 ambient-prime begin pc="), 1u) << e;
    EXPECT_NE(e.find("korvinale: selfcheck win#1 ambient-prime done \xE2\x80\x94 starting counted resims\n"),
              std::string::npos)
        << e;
    EXPECT_NE(e.find("korvinale: selfcheck win#1 replay#1 begin pc="), std::string::npos) << e;
    EXPECT_EQ(count(e, " post_load MATCH parts=- "), 2u) << e;  // replays #2 and #3 start where #1 did
    EXPECT_EQ(e.find("MISMATCH"), std::string::npos) << e;
    EXPECT_EQ(e.find("DIVERGE"), std::string::npos) << e;
    EXPECT_EQ(e.find("COLD"), std::string::npos) << e;
    EXPECT_EQ(e.find("aborted"), std::string::npos) << e;
    EXPECT_NE(e.find("korvinale: selfcheck win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=0/32; "
                     "restore-drift 0/32 (pass=1 fail=0) mash_edges="),
              std::string::npos)
        << e;
    EXPECT_NE(e.find("tty: demo: main screen"), std::string::npos) << "the masher never started the game\n" << e;
}

}  // namespace

TEST(DemoSelfcheck, NoDriftTranslated)
{
    ScratchDir dir;
    expect_clean_window(run_selfcheck(dir, false, false));
}

TEST(DemoSelfcheck, NoDriftInterpreted)
{
    ScratchDir dir;
    expect_clean_window(run_selfcheck(dir, true, false));
}

TEST(DemoSelfcheck, InjectedFaultIsTheOnlyDrift)
{
    ScratchDir dir;
    const ChildRun r = run_selfcheck(dir, false, true);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string& e = r.err;
    EXPECT_NE(e.find("korvinale: selfcheck win#1 fault injected idx=16\n"), std::string::npos) << e;
    EXPECT_EQ(count(e, "COLD"), 1u) << e;
    EXPECT_NE(e.find("korvinale: selfcheck win#1 COLD idx=16 parts=ram raw_pc="), std::string::npos) << e;
    EXPECT_NE(e.find("korvinale: selfcheck win#1 cold idx=16 gpr_diff n=0 (none)\n"), std::string::npos) << e;
    EXPECT_EQ(e.find("DIVERGE"), std::string::npos) << e;
    EXPECT_NE(e.find("korvinale: selfcheck win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=1/32; "
                     "restore-drift 0/32 (pass=1 fail=0) mash_edges="),
              std::string::npos)
        << e;
}

// Netplay asked for on the demo: a refusal for the right reason with the right words, status
// 1, never an offline run.
TEST(DemoNetplay, RequestsAreRefusedWithTheirReasons)
{
    const struct {
        std::vector<std::string> args, env;
        std::string line;
    } cases[] = {
        {{"--netplay"}, {},
         "korvinale: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was built without the netplay "
         "library. (slot=0 bind=0.0.0.0:7777 peer=)"},
        {{}, {"PSX_NETPLAY=1", "PSX_NET_PEER=10.0.0.2:7777", "PSX_NET_SLOT=1"},
         "korvinale: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was built without the netplay "
         "library. (slot=1 bind=0.0.0.0:7777 peer=10.0.0.2:7777)"},
        {{"--net-peer", "10.0.0.3:1"}, {"PSX_NET_PEER=10.0.0.2:7777"},
         "korvinale: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was built without the netplay "
         "library. (slot=0 bind=0.0.0.0:7777 peer=10.0.0.3:1)"},
        {{"--netplay", "--net-bind", ""}, {},
         "korvinale: netplay refused \xE2\x80\x94 empty bind (bind='' peer='' session=1)"},
    };
    for (const auto& k : cases) {
        ScratchDir dir;
        ChildCommand c;
        c.program = KORV_DEMO_PROGRAM;
        c.args = {"--headless", "--memcard-dir", dir.file("cards")};
        c.args.insert(c.args.end(), k.args.begin(), k.args.end());
        c.cwd = dir.path;
        c.env = {"KORVINALE_DEMO_FRAMES=30", "KORVINALE_DEMO_OUT=" + dir.file("out"), "SDL_AUDIODRIVER=dummy"};
        c.env.insert(c.env.end(), k.env.begin(), k.env.end());
        const ChildRun r = run_child(c);
        EXPECT_EQ(r.status, 1) << k.line << "\n" << r.err;
        const std::vector<std::string> lines = lines_of(r.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), k.line) << r.err;
        EXPECT_EQ(r.out.find("executing from PC"), std::string::npos) << "the guest ran\n" << r.out;
    }
    // PSX_NET_* alone says that netplay stays off, then runs offline.
    ScratchDir dir;
    ChildCommand c;
    c.program = KORV_DEMO_PROGRAM;
    c.args = {"--headless", "--memcard-dir", dir.file("cards")};
    c.cwd = dir.path;
    c.env = {"KORVINALE_DEMO_FRAMES=30", "KORVINALE_DEMO_OUT=" + dir.file("out"), "SDL_AUDIODRIVER=dummy",
             "PSX_NET_PEER=10.0.0.2:7777"};
    const ChildRun r = run_child(c);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("korvinale: PSX_NET_PEER is set but netplay is off (PSX_NETPLAY=1 or --netplay turns it on); "
                         "running offline\n"),
              std::string::npos)
        << r.err;
}

#endif
