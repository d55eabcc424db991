// The expected leftovers of the guest test programs: see program_checks.h.
#include "program_checks.h"

#include <gtest/gtest.h>

#include <cstring>

#include "gpu/gpu.h"
#include "guest_machine.h"
#include "tests/guest/guest.h"

namespace {

// One result slot and the value the program leaves there.
struct SlotValue {
    uint32_t slot;
    uint32_t value;
    const char* what;
};

// Uses EXPECT rather than ASSERT, so one run reports every wrong slot instead of stopping at the
// first.
void expect_slots(const char* program, const SlotValue* slots, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(guest_result(slots[i].slot), slots[i].value)
            << program << ": slot " << slots[i].slot << " (" << slots[i].what << ")";
}

// Searches the whole TTY text for a substring. Callers include the closing newline, so a final
// count printed as 40 cannot pass for an expected 4.
void expect_tty_line(const char* program, const char* line)
{
    const std::string tty = guest_tty_text();
    EXPECT_NE(tty.find(line), std::string::npos) << program << ": no line \"" << line << "\" in\n" << tty;
}

// Takes x first although the array is indexed by row. Coordinates must lie inside VRAM.
uint16_t vram(int x, int y) { return gpu_vram()->px[y][x]; }
// Red sits in the low five bits, then green, then blue, with bit 15 clear. Components must be 0 to
// 31 because nothing masks them: rgb15(31, 31, 0) is 0x03FF.
constexpr uint16_t rgb15(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }

void check_exceptions()
{
    static const SlotValue slots[] = {
        {1, 0x11111111u, "ADD overflow left its destination"},
        {2, 0x22222222u, "ADDI overflow left its destination"},
        {3, 0x33333333u, "SUB overflow left its destination"},
        {4, 2u, "a plain ADD"},
        {11, 0x44444444u, "the faulting load wrote nothing"},
        {14, 0x55555555u, "nor the one in the delay slot"},
        {5, 7u, "exception records"},
    };
    expect_slots("exceptions", slots, sizeof slots / sizeof slots[0]);
    // Row i describes exception record i, so the rows must stay in the order the exceptions are
    // recorded. The code is the one in Cause: 4 and 5 are address errors on load and store, 9 is a
    // breakpoint, 12 an overflow.
    const struct {
        const char* what;
        uint32_t code;
        // Result slot holding the address that EPC must equal. For the delay-slot row this is the
        // branch, because the CPU reports the branch and not the instruction after it.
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
    // Ends the check on any other count: the loop pairs records with rows by index, so a lost or
    // extra record could shift every later comparison.
    ASSERT_EQ(guest_read32(GUEST_KSTATE_EXC_COUNT), 7u);
    for (uint32_t i = 0; i < 7; ++i) {
        const GuestExceptionRecord r = guest_exception_record(i);
        const auto& e = expected[i];
        // The exception code is bits 2 to 6 of Cause; 0x30, for example, gives 12.
        EXPECT_EQ((r.cause >> 2) & 31, e.code) << e.what;
        EXPECT_EQ(r.epc, guest_result(e.epc_slot)) << e.what;
        // Only address errors load BadVaddr. For the other rows the register keeps an older value,
        // so their 0 is a filler and is not compared.
        if (e.code == 4 || e.code == 5) {
            EXPECT_EQ(r.badvaddr, e.badvaddr) << e.what;
        }
        EXPECT_EQ((r.cause >> 31) != 0, e.delay_slot) << e.what;
        // Exceptions arrived with interrupts enabled: the pushed SR holds IEp.
        EXPECT_EQ(r.sr & 0x3F, 0x04u) << e.what;
    }
    expect_tty_line("exceptions", "exceptions: 7 recorded\n");
}

void check_timers()
{
    static const SlotValue slots[] = {
        {1, 3u, "three WaitEvent returns"},
        {2, 3u, "one VBLANK interrupt each"},
        {3, 5u, "timer 2 callbacks"},
        {4, 5u, "kernel timer 2 count"},
        {13, 1u, "timer 2 counter below its target"},
        {7, 1u, "delivery was on before ChangeClearRCnt(0, 0)"},
        {5, 0u, "timer 0 counted without calling the event function"},
        {6, 4u, "kernel timer 0 count"},
        {8, 1u, "EnterCriticalSection: interrupts were on"},
        {9, 0u, "... and then off"},
        {16, 1u, "VBLANK pending at the controller"},
        {15, 0u, "... but not taken inside the critical section"},
        {17, 1u, "taken at its end"},
        {10, 0u, "every line masked again"},
        {11, 1u, "DeliverEvent made the event ready"},
        {12, 0u, "TestEvent consumed it"},
        {14, GUEST_EVENT_COUNT - 3, "events opened until the table was full"},
        {18, 0u, "started inside a critical section"},
    };
    expect_slots("timers", slots, sizeof slots / sizeof slots[0]);
    // The three VBLANKs of slot 2 plus the one held back by the critical section and taken at its
    // end (slots 15 to 17).
    EXPECT_EQ(guest_read32(GUEST_KSTATE_VBLANKS), 4u);
    EXPECT_EQ(guest_read32(GUEST_KSTATE_OTHER_IRQS), 0u);
    // Every entry must be back at status 0 at the end, including those opened to fill the table.
    for (uint32_t i = 0; i < GUEST_EVENT_COUNT; ++i)
        EXPECT_EQ(guest_read32(GUEST_EVENT_TABLE + i * GUEST_EVENT_BYTES + GUEST_EV_STATUS), 0u) << "event " << i;
    expect_tty_line("timers", "timers: vblank waits 3, timer2 calls 5, timer0 irqs 4\n");
}

void check_threads()
{
    const uint32_t trace[] = {0, 100, 1, 101, 2, 102, 3, 199};
    // The trace fills slots 2 to 9, directly below the handle in slot 10, so its length must be
    // right before the entries are read.
    ASSERT_EQ(guest_result(1), 8u) << "threads: trace entries";
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(guest_result(2 + i), trace[i]) << "threads: trace entry " << i;
    static const SlotValue slots[] = {
        {10, GUEST_THREAD_HANDLE | 1, "the worker's handle"},
        {11, 1u, "ChangeThread's result in main"},
        {12, 1u, "callee-saved registers survived every switch"},
        {15, 1u, "the worker ran on the stack it was given"},
        {13, 0xFFFFFFFFu, "no fifth thread"},
        {16, 1u, "CloseThread"},
        {14, 0u, "a closed thread is not switched to"},
        {17, 1u, "a bare SYSCALL 3 to a closed thread returns to its caller"},
    };
    expect_slots("threads", slots, sizeof slots / sizeof slots[0]);
    // The first word of the process block points to the current thread's control block; the
    // table's base is its first entry.
    EXPECT_EQ(guest_read32(GUEST_PROCESS_BLOCK), GUEST_TCB_TABLE) << "main thread current at the end";
    expect_tty_line("threads", "threads: 8 switches, trace 0 100 1 101 2 102 3 199\n");
}

void check_dma()
{
    static const SlotValue slots[] = {
        {3, 1u, "OTC ended"},
        {1, 0x00FFFFFFu, "entry 0 ends the list"},
        {2, 15u, "every other entry links to the one before"},
        {4, 1u, "block upload ended"},
        {5, 0u, "GPUREAD gave back what DMA sent"},
        {6, 0x04010400u, "first read-back word"},
        {7, 1u, "linked list ended"},
        {8, 1u, "one DMA interrupt, taken by the kernel"},
        {9, 0u, "the kernel acknowledged the DICR flag"},
    };
    expect_slots("dma", slots, sizeof slots / sizeof slots[0]);
    // Bit 24 of a DMA channel control register is the start/busy bit, which the hardware clears
    // when the transfer ends.
    EXPECT_EQ(guest_result(10) & 0x01000000u, 0u) << "dma: channel 2 still busy";
    // Four rows of eight pixels: i = 9 is (513, 257) and holds 0x0409. Slot 6 packs the first two
    // into one word, the left one in the low half, hence 0x04010400.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(vram(512 + i % 8, 256 + i / 8), 0x0400 + i) << "dma: uploaded pixel " << i;
    // The linked list's fill: 16 x 8 green at (16, 300), nothing around it.
    EXPECT_EQ(vram(16, 300), rgb15(0, 31, 0));
    // The far corner that still belongs to the fill: 16 + 16 - 1 = 31 and 300 + 8 - 1 = 307.
    EXPECT_EQ(vram(31, 307), rgb15(0, 31, 0));
    EXPECT_EQ(vram(32, 300), 0);
    EXPECT_EQ(vram(16, 308), 0);
    expect_tty_line("dma", "dma: otc links 15, upload mismatches 0, dma irqs 1\n");
}

void check_gpu()
{
    EXPECT_EQ(guest_result(3), 1u);
    EXPECT_EQ(guest_result(2), 8u);
    // The sum is 173, the word count the TTY line below also reports.
    EXPECT_EQ(guest_result(1), 4u + 3u + 128u + 6u + 32u);
    const uint16_t background = rgb15(0, 0, 8);
    // Both copies pixel for pixel.
    int differences = 0, drawn = 0;
    // The second copy lies 128 lines below the first. Counting mismatches gives one failure
    // instead of up to 12,288.
    for (int y = 0; y < 96; ++y) {
        for (int x = 0; x < 128; ++x) {
            differences += vram(x, y) != vram(x, y + 128);
            drawn += vram(x, y) != background;
        }
    }
    EXPECT_EQ(differences, 0);
    // Two empty pictures would also be equal, so a minimum of drawn pixels is needed as well.
    EXPECT_GT(drawn, 3000);
    // The sprite starts at (80, 64), so texel (3, 5) lands on (83, 69). The texels listed have red
    // 2u, green 2v and blue 10, which gives (6, 10, 10) there.
    const struct {
        const char* what;
        int x, y;
        uint16_t value;
    } pixels[] = {
        {"background", 127, 95, background},
        {"flat triangle", 20, 20, rgb15(31, 0, 0)},
        {"outside the flat triangle", 55, 55, background},
        {"flat quad", 20, 80, rgb15(24, 24, 24)},
        {"sprite texel (3, 5)", 83, 69, rgb15(6, 10, 10)},
        {"sprite texel (15, 15)", 95, 79, rgb15(30, 30, 10)},
        {"raw-textured quad texel (0, 0)", 100, 64, rgb15(0, 0, 10)},
        {"line start", 50, 70, rgb15(31, 31, 0)},
    };
    for (const auto& p : pixels) {
        EXPECT_EQ(vram(p.x, p.y), p.value) << p.what;
        EXPECT_EQ(vram(p.x, p.y + 128), p.value) << p.what << " (DMA copy)";
    }
    // The shaded triangle starts red at its first vertex and turns green toward the second.
    EXPECT_EQ(vram(70, 10) & 0x1F, 31);
    EXPECT_GT((vram(115, 11) >> 5) & 0x1F, 20);
    // The program read both copies back through GPUREAD.
    EXPECT_EQ(guest_result(4), rgb15(31, 0, 0));
    EXPECT_EQ(guest_result(5), rgb15(31, 0, 0));
    expect_tty_line("gpu", "gpu: 173 words by I/O, 8 packets by DMA, pixel 001f 001f\n");
}

void check_regs()
{
    EXPECT_EQ(guest_result(1), 0u) << std::hex << "regs: changed registers " << guest_result(1);
    // Without at least one interrupt during the test, an unchanged register mask would prove
    // nothing about the kernel's entry and return.
    EXPECT_GE(guest_result(2), 1u) << "regs: interrupts taken meanwhile";
    EXPECT_EQ(guest_result(3), 1u) << "regs: sp unchanged";
    expect_tty_line("regs", "regs: changed mask 00000000, interrupted\n");
}

const struct {
    const char* exe;
    GuestProgramCheck check;
} k_checks[] = {
    {"exceptions.exe", check_exceptions}, {"timers.exe", check_timers}, {"threads.exe", check_threads},
    {"dma.exe", check_dma},               {"gpu.exe", check_gpu},       {"regs.exe", check_regs},
};

}  // namespace

GuestProgramCheck guest_program_check(const char* exe)
{
    // The whole name must match, extension and case included: "timers" finds nothing and yields
    // null.
    for (const auto& c : k_checks)
        if (std::strcmp(c.exe, exe) == 0) return c.check;
    return nullptr;
}
