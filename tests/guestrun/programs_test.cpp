// The guest test programs run under the test BIOS with the interpreter: exceptions, interrupts
// and events, thread switches, DMA and GP0 drawing, checked through their result blocks, the
// kernel state, the TTY and VRAM (program_checks.cpp), and through what the CPU loop saw.
#include "guest_fixture.h"

namespace {

TEST_F(GuestRunTest, ExceptionsAreRecordedAndSkipped)
{
    const GuestRunStats st = run_checked("exceptions.exe");
    EXPECT_EQ(st.overflows, 3u);
    EXPECT_EQ(st.breaks, 1u);
}

TEST_F(GuestRunTest, TimerAndVblankInterruptsDeliverEvents)
{
    const GuestRunStats st = run_checked("timers.exe", 40000000);
    EXPECT_GE(st.interrupts, 4u + 5u + 4u);
    // Three frames of 564,480 cycles passed at least.
    EXPECT_GE(st.cycles, 3u * 564480u);
    // Every SYSCALL entered the kernel: the end of the critical section the program starts in
    // (with the check of it before), two critical sections and their end.
    EXPECT_EQ(st.syscalls, 5u);
    EXPECT_EQ(guest_read32(GUEST_KSTATE_SYSCALLS), 5u);
}

TEST_F(GuestRunTest, TwoThreadsPingPongThroughTheBios)
{
    const GuestRunStats st = run_checked("threads.exe");
    EXPECT_EQ(st.syscalls, guest_read32(GUEST_KSTATE_SYSCALLS));
    EXPECT_EQ(guest_read32(GUEST_KSTATE_SWITCHES), 8u);  // every switch made by the kernel
}

TEST_F(GuestRunTest, InterruptedRegistersSurviveTheKernelEntryAndReturn)
{
    const GuestRunStats st = run_checked("regs.exe");
    EXPECT_GE(st.interrupts, 1u);
}

TEST_F(GuestRunTest, DmaChannelsClearTablesUploadAndInterrupt)
{
    const GuestRunStats st = run_checked("dma.exe");
    EXPECT_GE(st.interrupts, 1u);
}

TEST_F(GuestRunTest, SceneDrawnByIoWritesAndByDmaIsTheSame)
{
    const GuestRunStats st = run_checked("gpu.exe");
    EXPECT_EQ(st.overflows + st.breaks, 0u);
}

// The program that hangs on purpose (for watchdog runs): it fills its result block, then
// spins without stores while VBLANK interrupts keep coming, and never finishes.
TEST_F(GuestRunTest, HangProgramSpinsForeverWithInterruptsRunning)
{
    const GuestRunStats st = run("hang.exe", 4000000);
    EXPECT_FALSE(st.finished);
    EXPECT_EQ(st.error, "instruction budget spent");
    ASSERT_EQ(guest_result(0), GUEST_RESULT_MAGIC) << guest_tty_text();
    const uint32_t spin = guest_result(1);
    EXPECT_GE(guest_result(2), 3u);
    EXPECT_NE(guest_tty_text().find("hang: spinning at "), std::string::npos);
    // Later slices: the kernel keeps counting VBLANKs, and the CPU is found in the spin loop
    // (between interrupts) while nothing else moves.
    const uint32_t vblanks = guest_read32(GUEST_KSTATE_VBLANKS);
    int in_spin = 0;
    for (int i = 0; i < 8; ++i) {
        const GuestRunStats slice = guest_machine_run(500000);
        EXPECT_FALSE(slice.finished);
        if (slice.pc >= spin && slice.pc < spin + 16) ++in_spin;
    }
    EXPECT_GT(guest_read32(GUEST_KSTATE_VBLANKS), vblanks);
    EXPECT_GE(in_spin, 4);
    EXPECT_EQ(guest_result(1), spin);
}

}  // namespace
