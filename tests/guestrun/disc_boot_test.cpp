// Every guest program booted by the test BIOS from a disc image (a CUE with its raw Mode 2
// BIN, and a plain ISO) through the CD-ROM controller, interpreted: it runs to its end with
// the same results as when it is booted from the expansion window.
#include "guest_fixture.h"

#include "cdrom/cdrom.h"
#include "tests/support/bounded_run.h"
#include "tests/support/disc_writer.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>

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

// The runs of the programs from the expansion window, by program: the reference of a
// program's CUE and ISO boots, run once for both by the first of them (and kept only when it
// passed).
std::map<std::string, Snapshot>& window_references()
{
    static std::map<std::string, Snapshot> runs;
    return runs;
}

TEST_P(GuestDiscBoot, ProgramRunsAsFromTheExpansionWindow)
{
    const DiscCase& c = GetParam();
    const std::string exe = std::string(c.program) + ".exe";
    std::map<std::string, Snapshot>& refs = window_references();
    Snapshot ref;
    if (refs.count(c.program) != 0) {
        ref = refs[c.program];
    } else {
        const GuestRunStats ref_st = run(exe, c.budget);
        expect_completed(ref_st);
        ref = snapshot();
        guest_machine_shutdown();
        if (!HasFailure()) refs[c.program] = ref;
    }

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

TEST_F(GuestRunTest, ProgramBootsFromAChdImage)
{
    // The CUE/BIN of the dma program converted by chdman: the boot reads every sector through
    // our CHD reader and the program ends as from the expansion window.
    const GuestRunStats ref_st = run("dma.exe", 20000000);
    expect_completed(ref_st);
    const Snapshot ref = snapshot();
    guest_machine_shutdown();

    // chdman 0.251 writes a hunk map that its own reader refuses for very short discs, so the
    // BIN is lengthened with data sectors past the file system first.
    const std::string base = std::string(KORV_TEST_BINARY_DIR) + "/guestrun_dma";
    std::vector<uint8_t> bin = guest_read_file(guest_image_path("dma_disc.bin"));
    ASSERT_FALSE(bin.empty());
    const uint8_t sub[4] = {0, 0, 0x08, 0};
    uint8_t user[2048], sector[2352];
    uint32_t x = 12345;
    for (uint32_t lba = uint32_t(bin.size() / 2352); lba < 500; ++lba) {
        for (uint8_t& b : user) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
        discw::encode_form1(sector, lba, user, sub);
        bin.insert(bin.end(), sector, sector + sizeof sector);
    }
    std::FILE* f = std::fopen((base + ".bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bin.data(), 1, bin.size(), f), bin.size());
    std::fclose(f);
    f = std::fopen((base + ".cue").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("FILE \"guestrun_dma.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", f);
    std::fclose(f);
    const std::string chd = base + ".chd";
    const std::string cmd = "chdman createcd -f -i '" + base + ".cue' -o '" + chd + "' >/dev/null 2>&1";
    ASSERT_EQ(test_system(cmd), 0) << cmd;
    std::string error;
    ASSERT_TRUE(guest_machine_boot_disc(guest_image_path("testbios.rom"), chd, &error)) << error;
    CdromCounters before;
    cdrom_get_counters(&before);
    const GuestRunStats st = guest_machine_run(20000000);
    expect_completed(st);
    const Snapshot got = snapshot();
    EXPECT_EQ(got.results, ref.results);
    EXPECT_EQ(got.exit_value, ref.exit_value);
    EXPECT_NE(got.tty.find("testbios: booting DMA.EXE from the disc\n"), std::string::npos) << got.tty;
    CdromCounters after;
    cdrom_get_counters(&after);
    EXPECT_GE(after.sectors_delivered - before.sectors_delivered, 5u);
    for (const char* ext : {".chd", ".cue", ".bin"}) std::remove((base + ext).c_str());
}

TEST_F(GuestRunTest, DiscWithoutSystemCnfIsNotBooted)
{
    // A disc whose only file is not named by any SYSTEM.CNF.
    const std::string path = std::string(KORV_TEST_BINARY_DIR) + "/guestrun_nocnf.iso";
    discw::DiscPlan plan;
    plan.files.push_back({"README.TXT", {'h', 'i'}, 0});
    std::string error;
    ASSERT_TRUE(discw::write_iso(path, plan, nullptr, &error)) << error;
    ASSERT_TRUE(guest_machine_boot_disc(guest_image_path("testbios.rom"), path, &error)) << error;
    const GuestRunStats st = guest_machine_run(20000000);
    EXPECT_TRUE(st.finished) << st.error;
    EXPECT_EQ(guest_read32(GUEST_KSTATE_BOOT_STATUS), GUEST_BOOT_NO_EXE);
    EXPECT_NE(guest_tty_text().find("testbios: no boot file named in SYSTEM.CNF"), std::string::npos)
        << guest_tty_text();
    std::remove(path.c_str());
}

}  // namespace
