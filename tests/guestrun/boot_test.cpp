// The test BIOS on its own: reset, kernel set-up, the vectors, the boot path's refusals and
// a program's start and return.
#include "guest_fixture.h"

#include <cstring>

#include "core/cpu_context.h"

namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t off)
{
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}
void put_le32(std::vector<uint8_t>& b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

TEST_F(GuestRunTest, WithoutAProgramTheKernelSaysSoAndFinishes)
{
    const GuestRunStats st = run("");
    EXPECT_TRUE(st.finished) << st.error;
    EXPECT_EQ(guest_read32(GUEST_KSTATE_BOOT_STATUS), GUEST_BOOT_NO_EXE);
    EXPECT_EQ(guest_read32(GUEST_KSTATE_EXIT_VALUE), 0xFFFFFFFFu);
    EXPECT_EQ(guest_tty_text(), "testbios: kernel ready\ntestbios: no PS-X EXE in the expansion window\n");
    // BEV was cleared: SR holds the kernel's setting, and no exception hit the ROM handler.
    EXPECT_EQ(guest_machine_context()->cop0[k_cop0_sr] & (1u << 22), 0u);
    EXPECT_EQ(guest_read32(GUEST_KSTATE_BEV_CAUSE), 0u);
}

TEST_F(GuestRunTest, KernelAnchorsAndTablesAreInPlace)
{
    run("");
    EXPECT_EQ(guest_read32(GUEST_PROCESS_PTR), GUEST_PROCESS_BLOCK);
    EXPECT_EQ(guest_read32(GUEST_PROCESS_BLOCK), GUEST_TCB_TABLE);  // thread 0 is current
    EXPECT_EQ(guest_read32(GUEST_TCB_BASE_PTR), GUEST_TCB_TABLE);
    EXPECT_EQ(guest_read32(GUEST_TCB_SIZE_PTR), GUEST_TCB_COUNT * GUEST_TCB_BYTES);
    EXPECT_EQ(guest_read32(GUEST_EVENT_BASE_PTR), GUEST_EVENT_TABLE);
    EXPECT_EQ(guest_read32(GUEST_EVENT_SIZE_PTR), GUEST_EVENT_COUNT * GUEST_EVENT_BYTES);
    EXPECT_EQ(guest_read32(GUEST_TCB_TABLE), GUEST_TCB_IN_USE);
    for (uint32_t i = 1; i < GUEST_TCB_COUNT; ++i)
        EXPECT_EQ(guest_read32(GUEST_TCB_TABLE + i * GUEST_TCB_BYTES), GUEST_TCB_FREE) << i;
    // The exception vector is lui k0 / addiu k0, k0 / jr k0 / nop into kernel RAM (the form
    // interrupt delivery decodes); each call vector is addiu t0, $zero / jr t0 / nop to its
    // dispatcher at a KUSEG address of the kernel.
    const uint32_t lui = guest_read32(GUEST_EXC_VECTOR), addiu = guest_read32(GUEST_EXC_VECTOR + 4);
    EXPECT_EQ(lui >> 16, 0x3C1Au);
    EXPECT_EQ(addiu >> 16, 0x275Au);
    EXPECT_EQ(guest_read32(GUEST_EXC_VECTOR + 8), 0x03400008u);
    EXPECT_EQ(guest_read32(GUEST_EXC_VECTOR + 12), 0u);
    const uint32_t handler = (lui << 16) + uint32_t(int32_t(int16_t(addiu & 0xFFFF)));
    EXPECT_GE(handler, 0x80000500u);
    EXPECT_LT(handler, 0x8000A000u);
    for (uint32_t at : {GUEST_A0_VECTOR, GUEST_B0_VECTOR, GUEST_C0_VECTOR}) {
        const uint32_t w0 = guest_read32(at);
        EXPECT_EQ(w0 >> 16, 0x2408u) << std::hex << at;
        EXPECT_EQ(guest_read32(at + 4), 0x01000008u) << std::hex << at;
        EXPECT_EQ(guest_read32(at + 8), 0u) << std::hex << at;
        EXPECT_EQ(guest_read32(at + 12), 0u) << std::hex << at;
        EXPECT_GE(w0 & 0xFFFF, 0x500u) << std::hex << at;
        EXPECT_LT(w0 & 0xFFFF, 0x8000u) << std::hex << at;
    }
}

// The shell is copied to 0x80030000 and runs before the boot: it finds the kernel's copy
// intact, sums the ROM's glyph table and, without a program in the expansion window, chooses
// the disc.
TEST_F(GuestRunTest, TheShellRunsFromItsRamCopyBeforeTheBoot)
{
    run("");
    const std::vector<uint8_t> rom = guest_read_file(guest_image_path("testbios.rom"));
    ASSERT_EQ(rom.size(), 0x80000u);
    auto rom32 = [&](uint32_t off) {
        return uint32_t(rom[off]) | uint32_t(rom[off + 1]) << 8 | uint32_t(rom[off + 2]) << 16 | uint32_t(rom[off + 3]) << 24;
    };
    for (uint32_t i = 0; i < 0x100; i += 4)
        ASSERT_EQ(guest_read32(GUEST_SHELL_ENTRY + i), rom32(0x10000 + i)) << std::hex << i;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 32; ++i) sum = ((sum << 1) | (sum >> 31)) ^ rom32(0x78000 + 4 * i);
    EXPECT_NE(sum, 0u);
    EXPECT_EQ(guest_read32(GUEST_KSTATE_GLYPH_SUM), sum);
    EXPECT_EQ(guest_read32(GUEST_KSTATE_KERNEL_DIFFS), 0u);
    EXPECT_EQ(guest_read32(GUEST_KSTATE_BOOT_SOURCE), uint32_t(GUEST_BOOT_FROM_DISC));
    // The padding between the shell and the glyph table is zeros.
    for (uint32_t off = 0x10200; off < 0x78000; off += 4) ASSERT_EQ(rom32(off), 0u) << std::hex << off;
}

TEST_F(GuestRunTest, ExeHeadersOutsideProgramRamAreRefusedWithNothingLoaded)
{
    const std::vector<uint8_t> alu = guest_read_file(guest_image_path("alu.exe"));
    ASSERT_GT(alu.size(), 2048u);
    const struct {
        const char* what;
        uint32_t offset, value;
    } cases[] = {
        {"load address in kernel RAM", 0x18, 0x80001000},
        {"load address beyond 2 MiB", 0x18, 0x80200000},
        {"unaligned load address", 0x18, 0x80010002},
        {"text running past RAM", 0x1C, 0x00200000},
        {"empty text", 0x1C, 0},
        {"BSS in kernel RAM", 0x28, 0x80000100},
        {"entry in kernel RAM", 0x10, 0x80000080},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> exe = alu;
        put_le32(exe, c.offset, c.value);
        if (c.offset == 0x28) put_le32(exe, 0x2C, 64);
        const GuestRunStats st = run_image(exe);
        EXPECT_TRUE(st.finished) << c.what << ": " << st.error;
        EXPECT_EQ(guest_read32(GUEST_KSTATE_BOOT_STATUS), GUEST_BOOT_BAD_EXE) << c.what;
        EXPECT_NE(guest_tty_text().find("testbios: bad EXE header"), std::string::npos) << c.what;
        EXPECT_EQ(guest_read32(0x80010000), 0u) << c.what;  // nothing copied
        guest_machine_shutdown();
    }
}

TEST_F(GuestRunTest, AProgramWithoutMagicIsNotStarted)
{
    std::vector<uint8_t> exe = guest_read_file(guest_image_path("alu.exe"));
    ASSERT_GT(exe.size(), 2048u);
    std::memcpy(exe.data(), "PS-X EXF", 8);
    const GuestRunStats st = run_image(exe);
    EXPECT_TRUE(st.finished) << st.error;
    EXPECT_EQ(guest_read32(GUEST_KSTATE_BOOT_STATUS), GUEST_BOOT_NO_EXE);
}

TEST_F(GuestRunTest, AluProgramRunsToItsEndAndReturnsToTheBios)
{
    const std::vector<uint8_t> exe = guest_read_file(guest_image_path("alu.exe"));
    ASSERT_GT(exe.size(), 2048u);
    const GuestRunStats st = run_image(exe);
    expect_completed(st);
    EXPECT_EQ(guest_result(1), 0u);                        // BSS arrived zeroed
    EXPECT_EQ(guest_result(2), 0x12345u * 0x6789u);
    EXPECT_EQ(guest_result(3), 0xFFFFFFF9u >> 3);
    EXPECT_EQ(guest_result(4), 0xFFFFFFFCu);               // arithmetic shift rounds down
    EXPECT_EQ(guest_result(5), 142857u);
    EXPECT_EQ(guest_result(6), 4u);
    EXPECT_EQ(guest_result(7), uint32_t(-142857));         // signed division truncates
    EXPECT_EQ(guest_result(8), uint32_t(-4));
    EXPECT_EQ(guest_result(9), 1u);                        // high word of 0x7FFFFFFF * 3
    EXPECT_EQ(guest_result(10), 0x77u);                    // little-endian byte 5
    EXPECT_EQ(guest_result(11), 0xFFFFFF99u);
    EXPECT_EQ(guest_result(12), 0x5566u);
    EXPECT_EQ(guest_result(13), 0xFFFF99AAu);
    EXPECT_EQ(guest_result(14), 0x112233A5u);
    EXPECT_EQ(guest_result(15), 0x12347788u);
    EXPECT_EQ(guest_result(16), 0u);                       // memcpy then memcmp
    EXPECT_EQ(guest_result(17), 7u);
    EXPECT_EQ(guest_result(18), uint32_t('z' | 'z' << 8 | 'v' << 16));
    EXPECT_EQ(guest_result(19), 1u);
    EXPECT_EQ(guest_result(20), 0xFFFFFFFFu);              // empty B0 slot
    EXPECT_EQ(guest_read32(GUEST_KSTATE_BAD_CALLS), 1u);
    EXPECT_EQ(guest_read32(GUEST_KSTATE_LAST_BAD_CALL), 0xB0u << 16 | 0x3Eu);
    // The shell chose the expansion window; the program's v0 came back to the boot path.
    EXPECT_EQ(guest_read32(GUEST_KSTATE_BOOT_SOURCE), uint32_t(GUEST_BOOT_FROM_EXPANSION));
    EXPECT_EQ(guest_read32(GUEST_KSTATE_EXIT_VALUE), guest_result(2));
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "testbios: kernel ready\n"
                  "testbios: starting %x (%u bytes at 80010000)\n"
                  "alu: mul 75cca2ed div 142857 rem 4 neg -42 [   ok] [00be] !%%\n"
                  "alu: done\n"
                  "testbios: program returned 75cca2ed\n",
                  le32(exe, 0x10), (le32(exe, 0x1C) + 3) & ~3u);
    EXPECT_EQ(guest_tty_text(), expected);
}

}  // namespace

namespace {

TEST_F(GuestRunTest, MachineRefusesAMissingOrShortRom)
{
    std::string error;
    EXPECT_FALSE(guest_machine_boot(guest_image_path("no-such.rom"), {}, &error));
    EXPECT_NE(error.find("missing or unreadable"), std::string::npos) << error;
    // The EXE file is not a ROM image: wrong size.
    EXPECT_FALSE(guest_machine_boot(guest_image_path("alu.exe"), {}, &error));
    EXPECT_NE(error.find("not 524,288 bytes"), std::string::npos) << error;
    EXPECT_FALSE(guest_machine_boot(guest_image_path("testbios.rom"), std::vector<uint8_t>(0x100001, 0), &error));
    EXPECT_NE(error.find("expansion 1 window"), std::string::npos) << error;
}

TEST_F(GuestRunTest, RunStopsAtItsBudgetAndResumes)
{
    GuestRunStats st = run("alu.exe", 2000);
    EXPECT_FALSE(st.finished);
    EXPECT_EQ(st.error, "instruction budget spent");
    EXPECT_GE(st.instructions, 2000u);
    // The machine keeps its state: running on finishes the program.
    st = guest_machine_run(20000000);
    EXPECT_TRUE(st.finished) << st.error;
    EXPECT_EQ(guest_result(0), GUEST_RESULT_MAGIC);
}

}  // namespace
