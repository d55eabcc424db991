/* Test BIOS kernel: exception dispatch (interrupts, SYSCALL, recorded faults), the event
 * control blocks, BIOS threads, root-counter helpers and the boot path that starts a PS-X
 * EXE from the expansion 1 window. Runs from kernel RAM; all state lives at the fixed
 * addresses of guest.h so that tests can read it. */
#include "guest.h"
#include "bios_kernel.h"

#define TCB_FIELD(t, off) KW((t) + (off))

/* Timers whose interrupt delivers its event (ChangeClearRCnt); all three at boot. */
static unsigned int rcnt_deliver[3];

/* ---- Threads ------------------------------------------------------------------------------ */

static unsigned int tcb_of(unsigned int index) { return KW(GUEST_TCB_BASE_PTR) + index * GUEST_TCB_BYTES; }

static int tcb_valid(unsigned int t)
{
    unsigned int base = KW(GUEST_TCB_BASE_PTR), size = KW(GUEST_TCB_SIZE_PTR);
    unsigned int off = t - base;
    return base != 0 && size != 0 && off < size && off % GUEST_TCB_BYTES == 0;
}

/* B0 0Eh OpenThread(pc, sp, gp): a free TCB made ready to start at pc with interrupts
 * enabled; returns its handle, or 0xFFFFFFFF when every TCB is in use. */
unsigned int k_open_thread(unsigned int pc, unsigned int sp, unsigned int gp)
{
    unsigned int i, r;
    for (i = 0; i < GUEST_TCB_COUNT; ++i) {
        unsigned int t = tcb_of(i);
        if (TCB_FIELD(t, GUEST_TCB_STATUS) != GUEST_TCB_FREE) continue;
        for (r = 1; r < 32; ++r) TCB_FIELD(t, GUEST_TCB_REG(r)) = 0;
        TCB_FIELD(t, GUEST_TCB_REG(28)) = gp;
        TCB_FIELD(t, GUEST_TCB_REG(29)) = sp;
        TCB_FIELD(t, GUEST_TCB_REG(30)) = sp;
        TCB_FIELD(t, GUEST_TCB_PC) = pc;
        TCB_FIELD(t, GUEST_TCB_HI) = 0;
        TCB_FIELD(t, GUEST_TCB_LO) = 0;
        TCB_FIELD(t, GUEST_TCB_SR) = 0x404; /* pops to IEc = 1 with the hardware line unmasked */
        TCB_FIELD(t, GUEST_TCB_CAUSE) = 0;
        TCB_FIELD(t, GUEST_TCB_STATUS) = GUEST_TCB_IN_USE;
        return GUEST_THREAD_HANDLE | i;
    }
    return 0xFFFFFFFF;
}

/* B0 0Fh CloseThread(handle): the TCB becomes free; 1, or 0 for a bad handle. */
unsigned int k_close_thread(unsigned int handle)
{
    unsigned int i = handle & 0xFFFF;
    if (i >= GUEST_TCB_COUNT) return 0;
    TCB_FIELD(tcb_of(i), GUEST_TCB_STATUS) = GUEST_TCB_FREE;
    return 1;
}

/* ---- Events ------------------------------------------------------------------------------- */

static unsigned int event_count(void)
{
    unsigned int size = KW(GUEST_EVENT_SIZE_PTR);
    return KW(GUEST_EVENT_BASE_PTR) ? size / GUEST_EVENT_BYTES : 0;
}
static unsigned int event_at(unsigned int i) { return KW(GUEST_EVENT_BASE_PTR) + i * GUEST_EVENT_BYTES; }
static unsigned int event_of(unsigned int handle)
{
    unsigned int i = handle & 0xFFFF;
    return i < event_count() ? event_at(i) : 0;
}

/* B0 07h DeliverEvent(class, kind): every enabled event of that class and kind either has
 * its function called (mode 0x1000) or becomes ready (mode 0x2000). Returns 0. */
unsigned int k_deliver_event(unsigned int cls, unsigned int kind)
{
    unsigned int i, n = event_count();
    for (i = 0; i < n; ++i) {
        unsigned int e = event_at(i);
        if (KW(e + GUEST_EV_STATUS) != GUEST_EV_ENABLED) continue;
        if (KW(e + GUEST_EV_CLASS) != cls || KW(e + GUEST_EV_KIND) != kind) continue;
        if (KW(e + GUEST_EV_MODE) == GUEST_EV_MODE_CALL) {
            unsigned int f = KW(e + GUEST_EV_FUNC);
            if (f) ((void (*)(void))f)();
        } else if (KW(e + GUEST_EV_MODE) == GUEST_EV_MODE_READY) {
            KW(e + GUEST_EV_STATUS) = GUEST_EV_READY;
        }
    }
    return 0;
}

/* B0 08h OpenEvent(class, kind, mode, function): the first free entry, disabled; returns
 * its handle, or 0xFFFFFFFF when the table is full. */
unsigned int k_open_event(unsigned int cls, unsigned int kind, unsigned int mode, unsigned int func)
{
    unsigned int i, n = event_count();
    for (i = 0; i < n; ++i) {
        unsigned int e = event_at(i);
        if (KW(e + GUEST_EV_STATUS) != GUEST_EV_FREE) continue;
        KW(e + GUEST_EV_CLASS) = cls;
        KW(e + GUEST_EV_KIND) = kind;
        KW(e + GUEST_EV_MODE) = mode;
        KW(e + GUEST_EV_FUNC) = func;
        KW(e + GUEST_EV_STATUS) = GUEST_EV_DISABLED;
        return GUEST_EVENT_HANDLE | i;
    }
    return 0xFFFFFFFF;
}

/* B0 09h CloseEvent(handle): the entry becomes free. */
unsigned int k_close_event(unsigned int handle)
{
    unsigned int e = event_of(handle);
    if (e) KW(e + GUEST_EV_STATUS) = GUEST_EV_FREE;
    return 1;
}

/* B0 0Bh TestEvent(handle): 1 and back to enabled when the event was ready, else 0. */
unsigned int k_test_event(unsigned int handle)
{
    unsigned int e = event_of(handle);
    if (!e || KW(e + GUEST_EV_STATUS) != GUEST_EV_READY) return 0;
    KW(e + GUEST_EV_STATUS) = GUEST_EV_ENABLED;
    return 1;
}

/* B0 0Ah WaitEvent(handle): waits until the event is ready, then as TestEvent. Returns 0 at
 * once for an event that is not enabled (it could never become ready). */
unsigned int k_wait_event(unsigned int handle)
{
    unsigned int e = event_of(handle);
    if (!e) return 0;
    for (;;) {
        unsigned int s = KW(e + GUEST_EV_STATUS);
        if (s == GUEST_EV_READY) break;
        if (s != GUEST_EV_ENABLED) return 0;
    }
    KW(e + GUEST_EV_STATUS) = GUEST_EV_ENABLED;
    return 1;
}

/* B0 0Ch EnableEvent / 0Dh DisableEvent(handle): an open event becomes enabled / disabled. */
unsigned int k_enable_event(unsigned int handle)
{
    unsigned int e = event_of(handle);
    if (e && KW(e + GUEST_EV_STATUS) != GUEST_EV_FREE) KW(e + GUEST_EV_STATUS) = GUEST_EV_ENABLED;
    return 1;
}
unsigned int k_disable_event(unsigned int handle)
{
    unsigned int e = event_of(handle);
    if (e && KW(e + GUEST_EV_STATUS) != GUEST_EV_FREE) KW(e + GUEST_EV_STATUS) = GUEST_EV_DISABLED;
    return 1;
}

/* ---- Root counters -------------------------------------------------------------------------
 * counter: GUEST_EV_CLASS_RCNT + n, n = 0..2 the root counters, 3 VBLANK. */

/* B0 02h SetRCnt(counter, target, mode): writes the counter's target and mode registers. */
unsigned int k_set_rcnt(unsigned int counter, unsigned int target, unsigned int mode)
{
    unsigned int n = counter & 0xF;
    if (n > 2) return 0;
    KW(IO_TIMER(n, 8)) = target & 0xFFFF;
    KW(IO_TIMER(n, 4)) = mode;
    return 1;
}
/* B0 03h GetRCnt(counter): the counter's current value (0 for VBLANK). */
unsigned int k_get_rcnt(unsigned int counter)
{
    unsigned int n = counter & 0xF;
    return n > 2 ? 0 : KW(IO_TIMER(n, 0)) & 0xFFFF;
}
/* B0 04h StartRCnt / 05h StopRCnt(counter): unmask / mask the interrupt line. */
unsigned int k_start_rcnt(unsigned int counter)
{
    unsigned int n = counter & 0xF;
    if (n > 3) return 0;
    KW(IO_I_MASK) = KW(IO_I_MASK) | (n == 3 ? 1u : 1u << (4 + n));
    return 1;
}
unsigned int k_stop_rcnt(unsigned int counter)
{
    unsigned int n = counter & 0xF;
    if (n > 3) return 0;
    KW(IO_I_MASK) = KW(IO_I_MASK) & ~(n == 3 ? 1u : 1u << (4 + n));
    return 1;
}
/* B0 06h ResetRCnt(counter): counter value back to 0. */
unsigned int k_reset_rcnt(unsigned int counter)
{
    unsigned int n = counter & 0xF;
    if (n > 2) return 0;
    KW(IO_TIMER(n, 0)) = 0;
    return 1;
}
/* C0 0Ah ChangeClearRCnt(n, flag): whether timer n's interrupt delivers its event (1, the
 * default) or is only counted (0). Returns the previous setting. */
unsigned int k_change_clear_rcnt(unsigned int n, unsigned int flag)
{
    unsigned int old;
    if (n > 2) return 0;
    old = rcnt_deliver[n];
    rcnt_deliver[n] = flag != 0;
    return old;
}

/* ---- Exceptions --------------------------------------------------------------------------- */

static void kernel_irq(void)
{
    unsigned int pending = KW(IO_I_STAT) & KW(IO_I_MASK) & 0x7FF;
    unsigned int n;
    if (pending & 1) {
        KW(IO_I_STAT) = ~1u;
        KW(GUEST_KSTATE_VBLANKS) = KW(GUEST_KSTATE_VBLANKS) + 1;
        k_deliver_event(GUEST_EV_CLASS_RCNT + 3, GUEST_EV_KIND_IRQ);
    }
    for (n = 0; n < 3; ++n) {
        unsigned int bit = 1u << (4 + n);
        if (!(pending & bit)) continue;
        KW(IO_I_STAT) = ~bit;
        KW(GUEST_KSTATE_TIMER(n)) = KW(GUEST_KSTATE_TIMER(n)) + 1;
        if (rcnt_deliver[n]) k_deliver_event(GUEST_EV_CLASS_RCNT + n, GUEST_EV_KIND_IRQ);
    }
    if (pending & 8) {
        KW(IO_DICR) = KW(IO_DICR); /* writing the raised flags back clears them */
        KW(IO_I_STAT) = ~8u;
        KW(GUEST_KSTATE_DMA_IRQS) = KW(GUEST_KSTATE_DMA_IRQS) + 1;
    }
    pending &= ~0x79u;
    if (pending) {
        KW(IO_I_STAT) = ~pending;
        KW(GUEST_KSTATE_OTHER_IRQS) = KW(GUEST_KSTATE_OTHER_IRQS) + 1;
    }
}

static void kernel_syscall(unsigned int t)
{
    unsigned int sr = TCB_FIELD(t, GUEST_TCB_SR);
    TCB_FIELD(t, GUEST_TCB_PC) += 4;
    KW(GUEST_KSTATE_SYSCALLS) = KW(GUEST_KSTATE_SYSCALLS) + 1;
    switch (TCB_FIELD(t, GUEST_TCB_REG(4))) {
    case 1: /* EnterCriticalSection: v0 = previous interrupt enable */
        TCB_FIELD(t, GUEST_TCB_REG(2)) = (sr >> 2) & 1;
        TCB_FIELD(t, GUEST_TCB_SR) = sr & ~4u;
        break;
    case 2: /* ExitCriticalSection */
        TCB_FIELD(t, GUEST_TCB_SR) = sr | 0x404;
        break;
    case 3: { /* ChangeThread(a1 = target TCB) */
        unsigned int target = TCB_FIELD(t, GUEST_TCB_REG(5));
        if (!tcb_valid(target) || TCB_FIELD(target, GUEST_TCB_STATUS) != GUEST_TCB_IN_USE) {
            TCB_FIELD(t, GUEST_TCB_REG(2)) = 0;
            break;
        }
        TCB_FIELD(t, GUEST_TCB_REG(2)) = 1;
        if (target != t) {
            KW(GUEST_PROCESS_BLOCK) = target;
            KW(GUEST_KSTATE_SWITCHES) = KW(GUEST_KSTATE_SWITCHES) + 1;
        }
        break;
    }
    default:
        TCB_FIELD(t, GUEST_TCB_REG(2)) = 0xFFFFFFFF;
        break;
    }
}

/* Called by kernel_exception_entry with the current TCB holding the interrupted state.
 * Interrupts resume the interrupted instruction; SYSCALL resumes after it; every other
 * exception is recorded and skipped (the instruction after it, or after the branch when it
 * happened in a delay slot). */
void kernel_exception(unsigned int t)
{
    unsigned int cause = TCB_FIELD(t, GUEST_TCB_CAUSE);
    unsigned int code = (cause >> 2) & 31;
    unsigned int count, rec;
    if (code == 0) {
        kernel_irq();
        return;
    }
    if (code == 8) {
        kernel_syscall(t);
        return;
    }
    count = KW(GUEST_KSTATE_EXC_COUNT);
    rec = GUEST_KSTATE_EXC_RECORDS + (count % GUEST_EXC_RECORDS) * GUEST_EXC_RECORD_BYTES;
    KW(rec + 0) = cause;
    KW(rec + 4) = TCB_FIELD(t, GUEST_TCB_PC);
    KW(rec + 8) = TCB_FIELD(t, GUEST_TCB_BADVADDR);
    KW(rec + 12) = TCB_FIELD(t, GUEST_TCB_SR);
    KW(GUEST_KSTATE_EXC_COUNT) = count + 1;
    TCB_FIELD(t, GUEST_TCB_PC) += (cause & 0x80000000u) ? 8 : 4;
}

/* ---- Boot --------------------------------------------------------------------------------- */

static unsigned int exp1_word(unsigned int offset) { return KW(0xA0000000 | (GUEST_EXP1_EXE + offset)); }

/* A RAM range of the loaded program: word aligned, above the kernel, inside 2 MiB. */
static int program_range_ok(unsigned int addr, unsigned int size)
{
    unsigned int p = addr & 0x1FFFFFFF;
    return (addr & 3) == 0 && p >= 0x10000 && p < 0x200000 && size <= 0x200000 - p;
}

static void boot_finish(unsigned int status, unsigned int value)
{
    KW(GUEST_KSTATE_BOOT_STATUS) = status;
    KW(GUEST_KSTATE_EXIT_VALUE) = value;
    KW(GUEST_KSTATE_FINISHED) = GUEST_FINISHED_VALUE;
    for (;;) {
    }
}

static unsigned int hdr_word(unsigned int header, unsigned int offset) { return KW(header + offset); }

/* The program comes from where the shell chose: the expansion 1 window when it holds a PS-X
 * EXE, else the disc in the CD-ROM drive (its text is loaded by kernel_cd_load once the header
 * looks sane). A shell that did not run (a runtime may skip it; its answer is then 0) leaves
 * the choice to the kernel, which looks at the expansion window itself. */
static void boot_program(int source)
{
    unsigned int pc, gp, t_addr, t_size, b_addr, b_size, s_addr, s_size, sp, i, h;
    int from_disc = 0;
    if (source == 0 && exp1_word(0) == 0x582D5350 && exp1_word(4) == 0x45584520) /* "PS-X EXE" */
        source = GUEST_BOOT_FROM_EXPANSION;
    if (source == GUEST_BOOT_FROM_EXPANSION) {
        h = 0xA0000000 | GUEST_EXP1_EXE;
    } else if (kernel_cd_disc_present()) {
        h = KERNEL_CD_HEADER;
        if (!kernel_cd_load((unsigned char*)h)) boot_finish(GUEST_BOOT_NO_EXE, 0xFFFFFFFF);
        if (hdr_word(h, 0) != 0x582D5350 || hdr_word(h, 4) != 0x45584520) {
            k_puts("testbios: the boot file is no PS-X EXE");
            boot_finish(GUEST_BOOT_NO_EXE, 0xFFFFFFFF);
        }
        from_disc = 1;
    } else {
        k_puts("testbios: no PS-X EXE in the expansion window");
        boot_finish(GUEST_BOOT_NO_EXE, 0xFFFFFFFF);
    }
    pc = hdr_word(h, 0x10);
    gp = hdr_word(h, 0x14);
    t_addr = hdr_word(h, 0x18);
    t_size = hdr_word(h, 0x1C);
    b_addr = hdr_word(h, 0x28);
    b_size = hdr_word(h, 0x2C);
    s_addr = hdr_word(h, 0x30);
    s_size = hdr_word(h, 0x34);
    /* A console BIOS reads the text in whole 2048-byte sectors: a size that is no multiple of
     * a sector is refused, as is a file shorter than its header says. */
    if (t_size % 2048 != 0) {
        k_printf("testbios: bad EXE header (text size %x is not a multiple of 2048)\n", t_size);
        boot_finish(GUEST_BOOT_BAD_EXE, 0xFFFFFFFF);
    }
    if (!program_range_ok(t_addr, t_size) || t_size == 0 || t_size > 0x100000 - 0x800 ||
        (b_size != 0 && !program_range_ok(b_addr, (b_size + 3) & ~3u)) ||
        !program_range_ok(pc, 4)) {
        k_printf("testbios: bad EXE header (load %x size %x bss %x+%x entry %x)\n", t_addr, t_size,
                 b_addr, b_size, pc);
        boot_finish(GUEST_BOOT_BAD_EXE, 0xFFFFFFFF);
    }
    if (from_disc && !kernel_cd_load_text(t_addr, t_size)) boot_finish(GUEST_BOOT_BAD_EXE, 0xFFFFFFFF);
    if (!from_disc)
        for (i = 0; i < t_size; i += 4) KW(t_addr + i) = exp1_word(0x800 + i);
    for (i = 0; i < b_size; ++i) *(volatile unsigned char*)(b_addr + i) = 0;
    sp = s_addr ? s_addr + s_size : GUEST_DEFAULT_STACK;
    k_printf("testbios: starting %x (%u bytes at %x)\n", pc, t_size, t_addr);
    KW(GUEST_KSTATE_BOOT_STATUS) = GUEST_BOOT_RUNNING;
    /* The program starts inside a critical section, as on the console: interrupts off at the
     * CPU until it calls ExitCriticalSection (SYSCALL 2) once its handlers are in place. */
    __asm__ volatile("mtc0 %0, $12" : : "r"(0x400u));
    i = kernel_boot_call(pc, sp, gp);
    k_printf("testbios: program returned %x\n", i);
    boot_finish(GUEST_BOOT_RUNNING, i);
}

/* Entered from the ROM once the kernel image, the shell, the vectors and the boot stack are in
 * place (BEV clear, interrupts off). The shell picks the boot source. */
void kernel_boot(void)
{
    unsigned int i;
    for (i = GUEST_KSTATE; i < GUEST_KSTATE + 0x100; i += 4) KW(i) = 0;
    KW(GUEST_PROCESS_PTR) = GUEST_PROCESS_BLOCK;
    KW(GUEST_TCB_BASE_PTR) = GUEST_TCB_TABLE;
    KW(GUEST_TCB_SIZE_PTR) = GUEST_TCB_COUNT * GUEST_TCB_BYTES;
    KW(GUEST_EVENT_BASE_PTR) = GUEST_EVENT_TABLE;
    KW(GUEST_EVENT_SIZE_PTR) = GUEST_EVENT_COUNT * GUEST_EVENT_BYTES;
    for (i = 0; i < GUEST_TCB_COUNT * GUEST_TCB_BYTES; i += 4) KW(GUEST_TCB_TABLE + i) = 0;
    for (i = 0; i < GUEST_TCB_COUNT; ++i) KW(GUEST_TCB_TABLE + i * GUEST_TCB_BYTES) = GUEST_TCB_FREE;
    KW(GUEST_TCB_TABLE + GUEST_TCB_STATUS) = GUEST_TCB_IN_USE; /* thread 0 runs the program */
    KW(GUEST_PROCESS_BLOCK) = GUEST_TCB_TABLE;
    for (i = 0; i < GUEST_EVENT_COUNT * GUEST_EVENT_BYTES; i += 4) KW(GUEST_EVENT_TABLE + i) = 0;
    for (i = 0; i < 3; ++i) rcnt_deliver[i] = 1;
    KW(GUEST_TTY_COUNT) = 0;
    KW(GUEST_KSTATE_BOOT_STATUS) = GUEST_BOOT_KERNEL;
    k_puts("testbios: kernel ready");
    /* Interrupts on at the CPU with the hardware line unmasked; every device line stays masked
     * in I_MASK until the program unmasks it. */
    __asm__ volatile("mtc0 %0, $12" : : "r"(0x401u));
    boot_program(((int (*)(void))GUEST_SHELL_ENTRY)());
}
