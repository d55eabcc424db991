// Translated runs of the guest programs booted by the test BIOS from disc images (CUE/BIN and
// ISO) through the CD-ROM controller: each runs to its end with the same TTY (apart from the
// disc boot's line), result block and kernel state as when it is booted from the expansion
// window, and the program and the kernel run translated.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "e2e_machine.h"
#include "e2e_trees.h"
#include "tests/guest/guest.h"
#include "tests/guestrun/program_checks.h"

namespace {

const uint64_t k_cycle_budget = 400000000;

struct DiscProgram {
    const char* name;  // program and disc base name
    E2eProgram program;
    int timing_slot;   // a result slot that counts interrupts taken meanwhile (-1 none)
    uint32_t timing_word;  // a kernel state word of the same kind (0 none)
};

struct DiscCase {
    DiscProgram p;
    bool iso;
};

std::string case_name(const ::testing::TestParamInfo<DiscCase>& i)
{
    return std::string(i.param.p.name) + (i.param.iso ? "_iso" : "_cue");
}

class E2eDiscBoot : public ::testing::TestWithParam<DiscCase> {
protected:
    void TearDown() override { e2e_shutdown(); }
};

TEST_P(E2eDiscBoot, TranslatedProgramBootsFromTheDisc)
{
    const DiscCase& c = GetParam();
    std::string error;
    ASSERT_TRUE(e2e_boot(c.p.program, guest_read_file(guest_image_path(c.p.program.exe)), &error)) << error;
    const E2eRunStats ref_st = e2e_run(k_cycle_budget);
    ASSERT_TRUE(ref_st.finished) << ref_st.halt_text;
    E2eOutcome ref = e2e_outcome();
    e2e_shutdown();

    const std::string disc = guest_image_path(std::string(c.p.name) + (c.iso ? "_disc.iso" : "_disc.cue"));
    ASSERT_TRUE(e2e_boot_disc(c.p.program, disc, &error)) << error;
    const E2eRunStats st = e2e_run(k_cycle_budget);
    ASSERT_TRUE(st.finished) << st.halt_text << "\nTTY:\n" << e2e_outcome().tty;
    EXPECT_FALSE(st.halted) << st.halt_text;
    E2eOutcome got = e2e_outcome();
    EXPECT_EQ(guest_read32(GUEST_KSTATE_BOOT_STATUS), uint32_t(GUEST_BOOT_RUNNING));
    const GuestProgramCheck check = guest_program_check(c.p.program.exe);
    if (check) check();

    std::string up = c.p.name;
    for (char& ch : up) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    const std::string line = "testbios: booting " + up + ".EXE from the disc\n";
    const size_t at = got.tty.find(line);
    ASSERT_NE(at, std::string::npos) << got.tty;
    EXPECT_EQ(got.tty.substr(0, at) + got.tty.substr(at + line.size()), ref.tty);
    if (c.p.timing_slot >= 0) got.results[size_t(c.p.timing_slot)] = ref.results[size_t(c.p.timing_slot)];
    EXPECT_EQ(got.results, ref.results);
    // Kernel state words: the same, apart from the interrupt counters the boot's time moves and
    // the boot source the shell chose.
    ASSERT_EQ(got.kernel_state.size(), ref.kernel_state.size());
    EXPECT_EQ(guest_read32(GUEST_KSTATE_BOOT_SOURCE), uint32_t(GUEST_BOOT_FROM_DISC));
    for (size_t i = 0; i < ref.kernel_state.size(); i++) {
        const uint32_t address = GUEST_KSTATE + uint32_t(4 * i);
        if (address == GUEST_KSTATE_VBLANKS || address == c.p.timing_word || address == GUEST_KSTATE_BOOT_SOURCE)
            continue;
        EXPECT_EQ(got.kernel_state[i], ref.kernel_state[i]) << std::hex << address;
    }
    // The disc boot itself ran translated too: the interpreter saw little more.
    EXPECT_LT(st.interpreted, ref_st.interpreted + 20000) << c.p.name;
}

const DiscProgram k_programs[] = {
    {"alu", {"alu.exe", &e2ealu_tree, &e2ealu_bios_module}, -1, 0},
    {"timers", {"timers.exe", &e2etim_tree, &e2etim_bios_module}, -1, 0},
    {"threads", {"threads.exe", &e2ethr_tree, &e2ethr_bios_module}, -1, 0},
    {"dma", {"dma.exe", &e2edma_tree, &e2edma_bios_module}, -1, 0},
    {"regs", {"regs.exe", &e2eregs_tree, &e2eregs_bios_module}, 2, GUEST_KSTATE_TIMER(2)},
    {"gpu", {"gpu.exe", &e2egpu_tree, &e2egpu_bios_module}, -1, 0},
};

std::vector<DiscCase> cases()
{
    std::vector<DiscCase> out;
    for (const DiscProgram& p : k_programs) {
        out.push_back({p, false});
        out.push_back({p, true});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Programs, E2eDiscBoot, ::testing::ValuesIn(cases()), case_name);

}  // namespace
