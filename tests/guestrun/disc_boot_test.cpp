// Every guest program booted by the test BIOS from a disc image (a CUE with its raw Mode 2
// BIN, and a plain ISO) through the CD-ROM controller, interpreted: it runs to its end with
// the same results as when it is booted from the expansion window.
#include "guest_fixture.h"

#include "cdrom/cdrom.h"
#include "tests/support/disc_writer.h"

#include <cctype>
#include <cstdio>

namespace {

struct DiscCase {
    const char* program;
    bool iso;
    uint64_t budget;
    int timing_slot;  // a result slot that counts interrupts taken meanwhile (-1 none)
};

std::string case_name(const ::testing::TestParamInfo<DiscCase>& i)
{
    return std::string(i.param.program) + (i.param.iso ? "_iso" : "_cue");
}

class GuestDiscBoot : public GuestRunTest, public ::testing::WithParamInterface<DiscCase> {};

struct Snapshot {
    std::vector<uint32_t> results;
    std::string tty;
    uint32_t exit_value = 0;
};

Snapshot snapshot()
{
    Snapshot s;
    for (uint32_t i = 0; i < GUEST_RESULT_SLOTS; i++) s.results.push_back(guest_result(i));
    s.tty = guest_tty_text();
    s.exit_value = guest_read32(GUEST_KSTATE_EXIT_VALUE);
    return s;
}

TEST_P(GuestDiscBoot, ProgramRunsAsFromTheExpansionWindow)
{
    const DiscCase& c = GetParam();
    const std::string exe = std::string(c.program) + ".exe";
    const GuestRunStats ref_st = run(exe, c.budget);
    expect_completed(ref_st);
    const Snapshot ref = snapshot();
    guest_machine_shutdown();

    const std::string disc = guest_image_path(std::string(c.program) + (c.iso ? "_disc.iso" : "_disc.cue"));
    std::string error;
    ASSERT_TRUE(guest_machine_boot_disc(guest_image_path("testbios.rom"), disc, &error)) << error;
    CdromCounters before;
    cdrom_get_counters(&before);
    const GuestRunStats st = guest_machine_run(c.budget);
    expect_completed(st);
    Snapshot got = snapshot();
    if (c.timing_slot >= 0) {
        // How many interrupts land inside the program's window depends on when it started.
        EXPECT_GE(got.results[size_t(c.timing_slot)], 1u);
        got.results[size_t(c.timing_slot)] = ref.results[size_t(c.timing_slot)];
    }
    EXPECT_EQ(got.results, ref.results);
    EXPECT_EQ(got.exit_value, ref.exit_value);
    // The TTY holds one more line, the disc boot's.
    std::string up = c.program;
    for (char& ch : up) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    const std::string line = "testbios: booting " + up + ".EXE from the disc\n";
    const size_t at = got.tty.find(line);
    ASSERT_NE(at, std::string::npos) << got.tty;
    EXPECT_EQ(got.tty.substr(0, at) + got.tty.substr(at + line.size()), ref.tty);
    const GuestProgramCheck check = guest_program_check(exe.c_str());
    if (check) check();
    // The boot read its sectors through the controller: DMA and the data port both served.
    CdromCounters after;
    cdrom_get_counters(&after);
    EXPECT_GE(after.sectors_delivered - before.sectors_delivered, 5u);
    EXPECT_GE(after.read_start_count - before.read_start_count, 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, GuestDiscBoot,
    ::testing::Values(DiscCase{"alu", false, 20000000, -1}, DiscCase{"alu", true, 20000000, -1},
                      DiscCase{"exceptions", false, 20000000, -1}, DiscCase{"exceptions", true, 20000000, -1},
                      DiscCase{"timers", false, 40000000, -1}, DiscCase{"timers", true, 40000000, -1},
                      DiscCase{"threads", false, 20000000, -1}, DiscCase{"threads", true, 20000000, -1},
                      DiscCase{"dma", false, 20000000, -1}, DiscCase{"dma", true, 20000000, -1},
                      DiscCase{"gpu", false, 20000000, -1}, DiscCase{"gpu", true, 20000000, -1},
                      DiscCase{"regs", false, 20000000, 2}, DiscCase{"regs", true, 20000000, 2}),
    case_name);

TEST_F(GuestRunTest, DiscWithoutSystemCnfIsNotBooted)
{
    // A disc whose only file is not named by any SYSTEM.CNF.
    const std::string path = std::string(KORV_TEST_BINARY_DIR) + "/guestrun_nocnf.iso";
    discw::DiscSpec spec;
    spec.files.push_back({"README.TXT", {'h', 'i'}, 0});
    std::string error;
    ASSERT_TRUE(discw::write_iso(path, spec, nullptr, &error)) << error;
    ASSERT_TRUE(guest_machine_boot_disc(guest_image_path("testbios.rom"), path, &error)) << error;
    const GuestRunStats st = guest_machine_run(20000000);
    EXPECT_TRUE(st.finished) << st.error;
    EXPECT_EQ(guest_read32(GUEST_KSTATE_BOOT_STATUS), GUEST_BOOT_NO_EXE);
    EXPECT_NE(guest_tty_text().find("testbios: no boot file named in SYSTEM.CNF"), std::string::npos)
        << guest_tty_text();
    std::remove(path.c_str());
}

}  // namespace
