/* Two BIOS threads ping-pong through ChangeThread: the main thread (thread 0, which the BIOS
 * started) and a worker opened with OpenThread on its own stack. Values held in callee-saved
 * registers must survive every switch.
 * Result slots: 1 number of trace entries, 2..9 the trace (0, 100, 1, 101, 2, 102, 3, 199),
 * 10 the worker's handle, 11 ChangeThread's result in main, 12 registers intact (1),
 * 13 OpenThread results once the table is full (0xFFFFFFFF), 14 ChangeThread to a closed
 * thread (0), 15 the worker ran on its own stack (1), 16 CloseThread result, 17 a bare
 * SYSCALL 3 to the closed thread's TCB came back to its caller with registers intact (1). */
#include "bios.h"

#define MAIN_THREAD (GUEST_THREAD_HANDLE | 0)

static volatile unsigned int trace[16];
static volatile unsigned int trace_len;
static volatile unsigned int worker_sp;
static volatile unsigned int switches; /* ChangeThread calls that switched */
static unsigned int worker_stack[512];

static void note(unsigned int v) { trace[trace_len++] = v; }

/* ChangeThread, counting the switch before it happens (a thread that is never resumed does
 * not come back to count it); a refused switch is taken back. */
static unsigned int change_thread(unsigned int handle)
{
    unsigned int r;
    switches++;
    r = bios_change_thread(handle);
    if (r != 1) switches--;
    return r;
}

static void worker(void)
{
    unsigned int i;
    unsigned int sp;
    __asm__ volatile("move %0, $sp" : "=r"(sp));
    worker_sp = sp;
    for (i = 0; i < 3; ++i) {
        note(100 + i);
        change_thread(MAIN_THREAD);
    }
    note(199);
    change_thread(MAIN_THREAD);
    for (;;) {
    } /* never resumed */
}

/* Keeps a few values live across the switches in callee-saved registers. */
static unsigned int __attribute__((noinline)) switch_and_check(unsigned int handle, unsigned int seed)
{
    unsigned int a = seed * 3, b = seed ^ 0x5A5A5A5A, c = seed + 77, d = ~seed, r;
    r = change_thread(handle);
    return r == 1 && a == seed * 3 && b == (seed ^ 0x5A5A5A5A) && c == seed + 77 && d == ~seed;
}

/* SYSCALL 3 (ChangeThread) straight to a TCB, past B0 ChangeThread's handle check. A target
 * that is not open is refused: execution goes on after the SYSCALL (v0 is the kernel's to
 * set, k0/k1 belong to the exception entry). Returns 1 when the values held in a0, a1 and
 * s0..s2 across it are intact. */
static unsigned int __attribute__((noinline)) bare_change_thread(unsigned int tcb)
{
    register unsigned int a0 __asm__("$4") = 3;
    register unsigned int a1 __asm__("$5") = tcb;
    register unsigned int s0 __asm__("$16") = 0x51510000;
    register unsigned int s1 __asm__("$17") = 0x52520000;
    register unsigned int s2 __asm__("$18") = tcb ^ 0xFFFF;
    __asm__ volatile("syscall 0" : "+r"(a0), "+r"(a1), "+r"(s0), "+r"(s1), "+r"(s2) : : "$2", "$26", "$27", "memory");
    return a0 == 3 && a1 == tcb && s0 == 0x51510000 && s1 == 0x52520000 && s2 == (tcb ^ 0xFFFF);
}

int main(void)
{
    unsigned int i, worker_handle, ok = 1, extra[GUEST_TCB_COUNT], n = 0;
    const unsigned int top = (unsigned int)&worker_stack[508];

    worker_handle = bios_open_thread(worker, top, 0);
    RESULT(10) = worker_handle;
    for (i = 0; i < 3; ++i) {
        note(i);
        ok &= switch_and_check(worker_handle, 0x1000 + i);
    }
    note(3);
    RESULT(11) = change_thread(worker_handle);
    RESULT(12) = ok;
    RESULT(15) = worker_sp <= top && worker_sp > (unsigned int)&worker_stack[0];

    for (;;) {
        unsigned int h = bios_open_thread(worker, top, 0);
        if (h == 0xFFFFFFFF || n == GUEST_TCB_COUNT) break;
        extra[n++] = h;
    }
    RESULT(13) = n == GUEST_TCB_COUNT - 2 ? bios_open_thread(worker, top, 0) : 0xBAD;
    for (i = 0; i < n; ++i) bios_close_thread(extra[i]);
    RESULT(16) = bios_close_thread(worker_handle);
    RESULT(14) = change_thread(worker_handle);
    RESULT(17) = bare_change_thread(*(volatile unsigned int*)GUEST_TCB_BASE_PTR +
                                    (worker_handle & 0xFFFF) * GUEST_TCB_BYTES);

    RESULT(1) = trace_len;
    for (i = 0; i < trace_len && i < 8; ++i) RESULT(2 + i) = trace[i];
    bios_printf("threads: %u switches, trace", switches);
    for (i = 0; i < trace_len; ++i) bios_printf(" %u", trace[i]);
    bios_printf("\n");
    RESULT(0) = GUEST_RESULT_MAGIC;
    return 0;
}
