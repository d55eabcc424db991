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
    // Every SYSCALL entered the kernel: two critical sections and their end.
    EXPECT_EQ(st.syscalls, 3u);
    EXPECT_EQ(guest_read32(GUEST_KSTATE_SYSCALLS), 3u);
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

}  // namespace
