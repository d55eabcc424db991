// The guest test programs run under the test BIOS: exceptions, interrupts and events, and
// thread switches, checked through their result blocks, the kernel state and the TTY.
#include "guest_fixture.h"

namespace {

TEST_F(GuestRunTest, ExceptionsAreRecordedAndSkipped)
{
    const GuestRunStats st = run("exceptions.exe");
    expect_completed(st);
    EXPECT_EQ(st.overflows, 3u);
    EXPECT_EQ(st.breaks, 1u);
    // Overflowing instructions leave their destination alone; a plain ADD works.
    EXPECT_EQ(guest_result(1), 0x11111111u);
    EXPECT_EQ(guest_result(2), 0x22222222u);
    EXPECT_EQ(guest_result(3), 0x33333333u);
    EXPECT_EQ(guest_result(4), 2u);
    EXPECT_EQ(guest_result(11), 0x44444444u);  // the faulting load wrote nothing
    EXPECT_EQ(guest_result(14), 0x55555555u);  // nor the one in the delay slot
    ASSERT_EQ(guest_result(5), 7u);
    const struct {
        const char* what;
        uint32_t code;
        uint32_t epc_slot;
        uint32_t badvaddr;
        bool delay_slot;
    } expected[] = {
        {"ADD", 12, 6, 0, false},
        {"ADDI", 12, 7, 0, false},
        {"SUB", 12, 8, 0, false},
        {"BREAK", 9, 9, 0, false},
        {"LW unaligned", 4, 10, 0x80100002, false},
        {"SH unaligned", 5, 12, 0x80100005, false},
        {"LW in a delay slot", 4, 13, 0x80100001, true},
    };
    for (uint32_t i = 0; i < 7; ++i) {
        const GuestExceptionRecord r = guest_exception_record(i);
        const auto& e = expected[i];
        EXPECT_EQ((r.cause >> 2) & 31, e.code) << e.what;
        EXPECT_EQ(r.epc, guest_result(e.epc_slot)) << e.what;
        if (e.code == 4 || e.code == 5) {
            EXPECT_EQ(r.badvaddr, e.badvaddr) << e.what;
        }
        EXPECT_EQ((r.cause >> 31) != 0, e.delay_slot) << e.what;
        // Exceptions arrived with interrupts enabled: the pushed SR holds IEp.
        EXPECT_EQ(r.sr & 0x3F, 0x04u) << e.what;
    }
    EXPECT_NE(guest_tty_text().find("exceptions: 7 recorded\n"), std::string::npos) << guest_tty_text();
}

TEST_F(GuestRunTest, TimerAndVblankInterruptsDeliverEvents)
{
    const GuestRunStats st = run("timers.exe", 40000000);
    expect_completed(st);
    EXPECT_EQ(guest_result(1), 3u);            // three WaitEvent returns
    EXPECT_EQ(guest_result(2), 3u);            // one VBLANK interrupt each
    EXPECT_EQ(guest_result(3), 5u);            // timer 2 callbacks
    EXPECT_EQ(guest_result(4), 5u);
    EXPECT_EQ(guest_result(13), 1u);
    EXPECT_EQ(guest_result(7), 1u);            // delivery was on before ChangeClearRCnt(0, 0)
    EXPECT_EQ(guest_result(5), 0u);            // counted without calling the event function
    EXPECT_EQ(guest_result(6), 4u);
    EXPECT_EQ(guest_result(8), 1u);            // EnterCriticalSection: interrupts were on
    EXPECT_EQ(guest_result(9), 0u);            // ... and then off
    EXPECT_EQ(guest_result(16), 1u);           // VBLANK pending at the controller ...
    EXPECT_EQ(guest_result(15), 0u);           // ... but not taken inside the critical section
    EXPECT_EQ(guest_result(17), 1u);           // taken at its end
    EXPECT_EQ(guest_result(10), 0u);           // every line masked again
    EXPECT_EQ(guest_result(11), 1u);           // DeliverEvent made the event ready
    EXPECT_EQ(guest_result(12), 0u);           // TestEvent consumed it
    EXPECT_EQ(guest_result(14), GUEST_EVENT_COUNT - 3);
    EXPECT_EQ(guest_read32(GUEST_KSTATE_VBLANKS), 4u);
    EXPECT_EQ(guest_read32(GUEST_KSTATE_OTHER_IRQS), 0u);
    EXPECT_EQ(guest_read32(GUEST_KSTATE_SYSCALLS), 3u);
    EXPECT_GE(st.interrupts, 4u + 5u + 4u);
    // Three frames of 564,480 cycles passed at least.
    EXPECT_GE(st.cycles, 3u * 564480u);
    for (uint32_t i = 0; i < GUEST_EVENT_COUNT; ++i)
        EXPECT_EQ(guest_read32(GUEST_EVENT_TABLE + i * GUEST_EVENT_BYTES + GUEST_EV_STATUS), 0u) << i;
    EXPECT_NE(guest_tty_text().find("timers: vblank waits 3, timer2 calls 5, timer0 irqs 4\n"), std::string::npos)
        << guest_tty_text();
}

TEST_F(GuestRunTest, TwoThreadsPingPongThroughTheBios)
{
    const GuestRunStats st = run("threads.exe");
    expect_completed(st);
    const uint32_t trace[] = {0, 100, 1, 101, 2, 102, 3, 199};
    ASSERT_EQ(guest_result(1), 8u);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(guest_result(2 + i), trace[i]) << i;
    EXPECT_EQ(guest_result(10), GUEST_THREAD_HANDLE | 1);
    EXPECT_EQ(guest_result(11), 1u);
    EXPECT_EQ(guest_result(12), 1u);           // callee-saved registers survived every switch
    EXPECT_EQ(guest_result(15), 1u);           // the worker ran on the stack it was given
    EXPECT_EQ(guest_result(13), 0xFFFFFFFFu);  // no fifth thread
    EXPECT_EQ(guest_result(16), 1u);
    EXPECT_EQ(guest_result(14), 0u);           // a closed thread is not switched to
    EXPECT_EQ(guest_read32(GUEST_KSTATE_SWITCHES), 8u);
    EXPECT_EQ(guest_read32(GUEST_PROCESS_BLOCK), GUEST_TCB_TABLE);  // main thread current at the end
    EXPECT_NE(guest_tty_text().find("threads: 8 switches, trace 0 100 1 101 2 102 3 199\n"), std::string::npos)
        << guest_tty_text();
}

}  // namespace

namespace {

TEST_F(GuestRunTest, InterruptedRegistersSurviveTheKernelEntryAndReturn)
{
    const GuestRunStats st = run("regs.exe");
    expect_completed(st);
    EXPECT_EQ(guest_result(1), 0u) << std::hex << "changed registers: " << guest_result(1);
    EXPECT_GE(guest_result(2), 1u);
    EXPECT_GE(st.interrupts, 1u);
    EXPECT_EQ(guest_result(3), 1u);
}

}  // namespace
