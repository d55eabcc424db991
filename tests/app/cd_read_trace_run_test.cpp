// The CD-ROM's read-start line as a user asks for it: the test build boots its program from
// the disc image, and with PSX_RB_CD_BISECT set every read start of the drive writes one line
// on standard error with the cycle, the cycles into the frame, the first delay, the mode, the speed
// divisor, the command, the position and the interrupt state; without the switch none.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"

#ifdef KORV_APP_TESTBUILD

namespace {

const std::string k_guest_dir = KORV_APP_GUEST_DIR;

std::vector<std::string> bisect_lines(bool on)
{
    ScratchDir dir;
    EXPECT_TRUE(copy_file(KORV_APP_TESTBUILD, dir.file("korvinale"), true));
    std::filesystem::create_directories(dir.file("bios"));
    EXPECT_TRUE(copy_file(k_guest_dir + "/testbios.rom", dir.file("bios/openbios.bin")));
    ChildCommand c;
    c.program = dir.file("korvinale");
    c.args = {"--headless", "--disc", k_guest_dir + "/alu_disc.cue"};
    c.cwd = dir.path;
    c.env = {"PSX_RB_CD_BISECT=" + std::string(on ? "1" : ""), "SDL_AUDIODRIVER=dummy",
             "PSX_HEADLESS=", "PSX_EXIT_HALT=", "DISPLAY=", "SDL_VIDEODRIVER=korvinale-no-video"};
    const ChildRun r = run_child(c);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("tty: "), std::string::npos) << "the program did not run from the disc\n" << r.err;
    std::vector<std::string> lines;
    for (const std::string& l : lines_of(r.err))
        if (l.rfind("korvinale: rb cd-bisect ", 0) == 0) lines.push_back(l);
    return lines;
}

TEST(CdReadTrace, BisectSwitchReportsEveryReadStart)
{
    const std::vector<std::string> lines = bisect_lines(true);
    ASSERT_FALSE(lines.empty());
    const std::regex form("korvinale: rb cd-bisect ReadN-arm cyc=[0-9]+ csv=[0-9]+ rd0=[0-9]+ mode=[0-9a-f]{2} "
                          "div=-?[0-9]+ cmd=(06|1b) lba=[0-9]+ seek=[0-9]{2}:[0-9]{2}:[0-9]{2} irq_f=[0-9a-f]{2} "
                          "present_d=[0-9]+");
    for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(l, form)) << l;
    EXPECT_TRUE(bisect_lines(false).empty());
}

}  // namespace

#endif
