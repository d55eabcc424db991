// What the translator reads of the reset code itself: the copies it makes from the ROM into RAM
// (word loops and the byte loops of a memcpy in C), the segment its kernel runs in and the
// stubs at the vectors, printed so that a BIOS profile can be checked.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/recompiler/rc_fixture.h"
#include "tools/recompiler/rc_layout.h"

namespace {

void put(std::vector<uint8_t>* rom, uint32_t address, uint32_t word)
{
    const uint32_t off = address - 0xBFC00000u;
    for (int i = 0; i < 4; ++i) (*rom)[off + uint32_t(i)] = uint8_t(word >> (8 * i));
}

// A reset that copies 0x400 bytes from ROM 0xBFC10000 to RAM 0x80000500 one byte at a time (as a
// memcpy compiled from C does), then jumps to the copy at 0x00000500 (KUSEG), where a break
// ends the run.
std::vector<uint8_t> byte_copy_rom()
{
    std::vector<uint8_t> rom(0x80000, 0);
    const uint32_t code[] = {
        0x3C08BFC1,  // lui   t0, 0xBFC1
        0x3C098000,  // lui   t1, 0x8000
        0x35290500,  // ori   t1, t1, 0x500
        0x340A0400,  // ori   t2, zero, 0x400
        0x910B0000,  // loop: lbu t3, 0(t0)
        0x25080001,  // addiu t0, t0, 1
        0xA12B0000,  // sb    t3, 0(t1)
        0x254AFFFF,  // addiu t2, t2, -1
        0x1540FFFB,  // bne   t2, zero, loop
        0x25290001,  // addiu t1, t1, 1 (delay slot)
        0x340C0500,  // ori   t4, zero, 0x500
        0x01800008,  // jr    t4
        0x00000000,  // nop
    };
    for (size_t i = 0; i < sizeof code / sizeof code[0]; ++i) put(&rom, 0xBFC00000u + uint32_t(4 * i), code[i]);
    put(&rom, 0xBFC10010u, 0x0000000D);  // break, in the copy
    return rom;
}

TEST(RecompilerLayout, ByteCopiesOfAMemcpyAreFound)
{
    RcResetReport r;
    ASSERT_TRUE(rc_inspect_reset(byte_copy_rom(), &r));
    ASSERT_EQ(r.copies.size(), 1u);
    EXPECT_EQ(r.copies[0].ram, 0x500u);
    EXPECT_EQ(r.copies[0].rom, 0x1FC10000u);
    EXPECT_EQ(r.copies[0].size, 0x400u);
    EXPECT_EQ(r.kernel_segment, 0u) << "the copy ran from KUSEG";
    EXPECT_TRUE(r.stubs.empty());
    RcBiosLayout l;
    ASSERT_TRUE(rc_derive_layout(byte_copy_rom(), &l));
    EXPECT_EQ(l.kernel_rom_off, 0x10000u);
    EXPECT_EQ(l.kernel_ram_lo, 0x500u);
    EXPECT_EQ(l.kernel_ram_hi, 0x900u);
    EXPECT_EQ(l.kernel_run_segment, 0u);
    EXPECT_FALSE(l.has_shell);
    EXPECT_EQ(rc_reset_report_text(r, l, false),
              "found: the reset code copies ROM 0xBFC10000..0xBFC10400 to RAM 0x500..0x900 (0x400 bytes) (in the first "
              "64 KiB: a kernel copy)\n"
              "found: the code copied to low RAM runs in segment 0x00000000 (KUSEG: runtime_base 0000xxxx)\n");
}

// A layout in use that is no copy of the reset code, or runs the kernel in another segment than
// the reset code does (a runtime_base of 80000500 for a kernel run at 0x500), gets a note.
TEST(RecompilerLayout, ProfileThatDisagreesWithTheResetCodeGetsANote)
{
    RcResetReport r;
    ASSERT_TRUE(rc_inspect_reset(byte_copy_rom(), &r));
    RcBiosLayout l;
    ASSERT_TRUE(rc_derive_layout(byte_copy_rom(), &l));
    EXPECT_EQ(rc_reset_report_text(r, l, true).find("note:"), std::string::npos) << "the layout agrees";
    RcBiosLayout segment = l;
    segment.kernel_run_segment = 0x80000000u;
    EXPECT_NE(rc_reset_report_text(r, segment, true)
                  .find("note: the kernel copy in use runs in segment 0x80000000, the reset code runs it in 0x00000000; "
                        "its runtime_base should read 00000500\n"),
              std::string::npos);
    RcBiosLayout window = l;
    window.kernel_rom_off = 0x10100;
    EXPECT_NE(rc_reset_report_text(r, window, true)
                  .find("note: the kernel copy in use (ROM 0xBFC10100 to RAM 0x500..0x900) is not a copy the reset code "
                        "made; check the profile against the lines above\n"),
              std::string::npos);
    RcBiosLayout shell = l;
    shell.has_shell = true;
    shell.shell_rom_off = 0x20000;
    shell.shell_ram = 0x30000;
    shell.shell_size = 0x100;
    EXPECT_NE(rc_reset_report_text(r, shell, true).find("note: the shell copy in use (ROM 0xBFC20000 to RAM 0x30000, "
                                                         "0x100 bytes) is not a copy the reset code made"),
              std::string::npos);
}

// The test BIOS's reset code: its two word-loop copies and the four stubs it writes.
TEST(RecompilerLayout, TestBiosCopiesAndStubsAreReported)
{
    std::FILE* f = std::fopen(RC_TESTBIOS_ROM, "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> rom(0x80000);
    ASSERT_EQ(std::fread(rom.data(), 1, rom.size(), f), rom.size());
    std::fclose(f);
    RcResetReport r;
    ASSERT_TRUE(rc_inspect_reset(rom, &r));
    ASSERT_EQ(r.copies.size(), 2u);
    EXPECT_EQ(r.copies[0].ram, 0x500u);
    EXPECT_EQ(r.copies[1].ram, 0x30000u);
    EXPECT_EQ(r.kernel_segment, 0x80000000u);
    ASSERT_EQ(r.stubs.size(), 4u);
    const uint32_t vectors[] = {0x80, 0xA0, 0xB0, 0xC0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r.stubs[i].vector, vectors[i]);
        EXPECT_GE(r.stubs[i].target & 0x1FFFFFFFu, 0x500u) << "jumps into the kernel copy";
        EXPECT_LT(r.stubs[i].target & 0x1FFFFFFFu, 0x10000u);
    }
}

} // namespace
