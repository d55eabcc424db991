/* Interrupts through the BIOS: VBLANK events waited for with WaitEvent, a root counter whose
 * event calls a function, a root counter whose event is switched off with ChangeClearRCnt,
 * and the critical-section SYSCALLs.
 * Result slots: 1 WaitEvent results summed, 2 kernel VBLANK count after the waits,
 * 3 timer 2 callbacks, 4 kernel timer 2 count, 5 timer 0 callbacks (0 expected),
 * 6 kernel timer 0 count, 7 ChangeClearRCnt's previous value, 8/9 EnterCriticalSection
 * results (1 then 0), 10 I_MASK at the end, 11 TestEvent on a ready event, 12 TestEvent
 * again, 13 timer 2 counter stays below its target, 14 events opened until the table was
 * full, 15 VBLANKs taken inside the critical section (0), 16 VBLANK pending meanwhile (1),
 * 17 TestEvent after the VBLANK that ended the critical section (1), 18 EnterCriticalSection
 * at entry (0: the BIOS starts the program inside a critical section). */
#include "bios.h"

#define KSTATE(a) (*(volatile unsigned int*)(a))
#define RCNT(n) (GUEST_EV_CLASS_RCNT + (n))

static volatile unsigned int timer2_calls, timer0_calls;
static void on_timer2(void) { timer2_calls++; }
static void on_timer0(void) { timer0_calls++; }

int main(void)
{
    unsigned int i, ev_vb, ev_t2, ev_t0, waits = 0, before, handles[GUEST_EVENT_COUNT], n = 0;

    /* Started inside a critical section: interrupts on once the program is ready for them. */
    RESULT(18) = bios_enter_critical();
    bios_exit_critical();

    /* VBLANK: an event that becomes ready, waited for three times. */
    ev_vb = bios_open_event(RCNT(3), GUEST_EV_KIND_IRQ, GUEST_EV_MODE_READY, 0);
    bios_enable_event(ev_vb);
    bios_start_rcnt(RCNT(3));
    for (i = 0; i < 3; ++i) waits += bios_wait_event(ev_vb);
    RESULT(1) = waits;
    RESULT(2) = KSTATE(GUEST_KSTATE_VBLANKS);
    bios_stop_rcnt(RCNT(3));

    /* Timer 2: eighth clock, target 1000, repeated interrupts; its event calls a function. */
    ev_t2 = bios_open_event(RCNT(2), GUEST_EV_KIND_IRQ, GUEST_EV_MODE_CALL, on_timer2);
    bios_enable_event(ev_t2);
    bios_set_rcnt(RCNT(2), 1000, 0x0258);
    bios_start_rcnt(RCNT(2));
    while (timer2_calls < 5) {
    }
    bios_stop_rcnt(RCNT(2));
    RESULT(3) = timer2_calls;
    RESULT(4) = KSTATE(GUEST_KSTATE_TIMER(2));
    RESULT(13) = bios_get_rcnt(RCNT(2)) < 1000;

    /* Timer 0: system clock, target 3000; the kernel counts its interrupts but delivers no
     * event after ChangeClearRCnt(0, 0). */
    RESULT(7) = bios_change_clear_rcnt(0, 0);
    ev_t0 = bios_open_event(RCNT(0), GUEST_EV_KIND_IRQ, GUEST_EV_MODE_CALL, on_timer0);
    bios_enable_event(ev_t0);
    bios_set_rcnt(RCNT(0), 3000, 0x0058);
    bios_start_rcnt(RCNT(0));
    while (KSTATE(GUEST_KSTATE_TIMER(0)) < 4) {
    }
    bios_stop_rcnt(RCNT(0));
    RESULT(5) = timer0_calls;
    RESULT(6) = KSTATE(GUEST_KSTATE_TIMER(0));

    /* Critical sections: no interrupt is taken inside one. */
    RESULT(8) = bios_enter_critical();
    RESULT(9) = bios_enter_critical();
    bios_start_rcnt(RCNT(3));
    before = KSTATE(GUEST_KSTATE_VBLANKS);
    for (i = 0; i < 1000000 && !(I_STAT & 1); ++i) {
    }
    RESULT(16) = I_STAT & 1;                            /* pending at the controller */
    RESULT(15) = KSTATE(GUEST_KSTATE_VBLANKS) - before; /* 0: masked at the CPU */
    bios_exit_critical();
    while (KSTATE(GUEST_KSTATE_VBLANKS) == before) {
    }
    bios_stop_rcnt(RCNT(3));
    RESULT(10) = I_MASK;

    /* DeliverEvent from the program, TestEvent on the ready event (the VBLANK taken above made
     * it ready once already). */
    RESULT(17) = bios_test_event(ev_vb);
    bios_deliver_event(RCNT(3), GUEST_EV_KIND_IRQ);
    RESULT(11) = bios_test_event(ev_vb);
    RESULT(12) = bios_test_event(ev_vb);

    /* The table holds GUEST_EVENT_COUNT events: three are open, fill the rest. */
    for (;;) {
        unsigned int h = bios_open_event(0x12345678, 1, GUEST_EV_MODE_READY, 0);
        if (h == 0xFFFFFFFF || n == GUEST_EVENT_COUNT) break;
        handles[n++] = h;
    }
    RESULT(14) = n;
    for (i = 0; i < n; ++i) bios_close_event(handles[i]);
    bios_close_event(ev_vb);
    bios_close_event(ev_t2);
    bios_close_event(ev_t0);

    bios_printf("timers: vblank waits %u, timer2 calls %u, timer0 irqs %u\n", RESULT(1), RESULT(3), RESULT(6));
    RESULT(0) = GUEST_RESULT_MAGIC;
    return 0;
}
