/* Fixed guest addresses shared by the test BIOS, the guest test programs and the host-side
 * harnesses that read results out of guest RAM. Plain #defines only, so that the file is
 * valid C for the mipsel toolchain and C++ for the host. All addresses are KSEG0 forms; a
 * host reads physical address & 0x1FFFFFFF. Constants carry no suffix so that the assembler
 * can use them too.
 *
 * Kernel RAM (first 64 KiB) as the test BIOS lays it out:
 *   0x0080  exception vector (lui k0 / addiu k0 / jr k0 / nop to the kernel's entry)
 *   0x00A0, 0x00B0, 0x00C0  call vectors of the A0, B0 and C0 function tables (t1 = number):
 *           addiu t0,$zero,dispatcher / jr t0 / nop, so the dispatchers run in KUSEG
 *   0x0108  address of the process block; its first word is the current thread's TCB
 *   0x0110, 0x0114  TCB table base and size in bytes (GUEST_TCB_COUNT x 192)
 *   0x0120, 0x0124  event table base and size in bytes (GUEST_EVENT_COUNT x 28)
 *   0x0200  kernel state block (GUEST_KSTATE_*)
 *   0x0300  process block
 *   0x0500  kernel code and data copied from ROM at reset (up to 0xA000 with its BSS)
 *   0xA000  TCB table, 0xA400 event table
 *   0xC000..0xD000 boot stack, 0xD000..0xE000 exception stack
 *   0xE000  TTY ring header, 0xF000 TTY ring bytes
 * The shell is copied from ROM to GUEST_SHELL_ENTRY at reset and run once by the kernel before
 * it boots a program (which may then load over it).
 */
#ifndef KORV_GUEST_H
#define KORV_GUEST_H

/* Written last by a program that ran to its end, so a harness can tell a finished run. */
#define GUEST_RESULT_MAGIC 0x600DC0DE

/* Result block of the test programs: slot 0 holds GUEST_RESULT_MAGIC once every other slot
 * has been written; slots 1..GUEST_RESULT_SLOTS-1 hold the program's values. */
#define GUEST_RESULTS 0x801F0000
#define GUEST_RESULT_SLOTS 256
#define GUEST_RESULT_ADDR(i) (GUEST_RESULTS + 4 * (i))

/* ---- Kernel anchors (word addresses) ---------------------------------------------------- */
#define GUEST_EXC_VECTOR 0x80000080
#define GUEST_A0_VECTOR 0x800000A0
#define GUEST_B0_VECTOR 0x800000B0
#define GUEST_C0_VECTOR 0x800000C0
#define GUEST_PROCESS_PTR 0x80000108   /* -> process block */
#define GUEST_TCB_BASE_PTR 0x80000110  /* -> TCB table */
#define GUEST_TCB_SIZE_PTR 0x80000114
#define GUEST_EVENT_BASE_PTR 0x80000120  /* -> event table */
#define GUEST_EVENT_SIZE_PTR 0x80000124
#define GUEST_PROCESS_BLOCK 0x80000300  /* word 0: current TCB */
#define GUEST_TCB_TABLE 0x8000A000
#define GUEST_TCB_COUNT 4
#define GUEST_TCB_BYTES 192
#define GUEST_EVENT_TABLE 0x8000A400
#define GUEST_EVENT_COUNT 16
#define GUEST_EVENT_BYTES 28

/* TCB fields (byte offsets). Register n is saved at 8 + 4n (r1..r31); k0 is not restored. */
#define GUEST_TCB_STATUS 0      /* 0x4000 in use, 0x1000 free */
#define GUEST_TCB_REG(n) (8 + 4 * (n))
#define GUEST_TCB_PC 136        /* resume PC */
#define GUEST_TCB_HI 140
#define GUEST_TCB_LO 144
#define GUEST_TCB_SR 148        /* SR as an exception entry leaves it (stack pushed) */
#define GUEST_TCB_CAUSE 152
#define GUEST_TCB_BADVADDR 156  /* kernel's own: BadVaddr of the last exception */
#define GUEST_TCB_IN_USE 0x4000
#define GUEST_TCB_FREE 0x1000
/* Handles that OpenThread returns: GUEST_THREAD_HANDLE | index. */
#define GUEST_THREAD_HANDLE 0xFF000000

/* Event control blocks: +0 class, +4 status, +8 kind, +12 mode, +16 function. */
#define GUEST_EV_CLASS 0
#define GUEST_EV_STATUS 4
#define GUEST_EV_KIND 8
#define GUEST_EV_MODE 12
#define GUEST_EV_FUNC 16
#define GUEST_EV_FREE 0
#define GUEST_EV_DISABLED 0x1000
#define GUEST_EV_ENABLED 0x2000
#define GUEST_EV_READY 0x4000
#define GUEST_EV_MODE_CALL 0x1000   /* DeliverEvent calls the function */
#define GUEST_EV_MODE_READY 0x2000  /* DeliverEvent marks the event ready */
#define GUEST_EVENT_HANDLE 0xF1000000
/* Event classes the kernel delivers from its interrupt handler, with kind GUEST_EV_KIND_IRQ:
 * root counters 0..2 are GUEST_EV_CLASS_RCNT + n, VBLANK is GUEST_EV_CLASS_RCNT + 3. */
#define GUEST_EV_CLASS_RCNT 0xF2000000
#define GUEST_EV_KIND_IRQ 0x0002

/* ---- Kernel state block ------------------------------------------------------------------ */
#define GUEST_KSTATE 0x80000200
#define GUEST_KSTATE_BOOT_STATUS 0x80000200  /* GUEST_BOOT_* */
#define GUEST_KSTATE_FINISHED 0x80000204     /* GUEST_FINISHED_VALUE once the program returned */
#define GUEST_KSTATE_EXIT_VALUE 0x80000208   /* the program's v0 at its return */
#define GUEST_KSTATE_VBLANKS 0x8000020C      /* VBLANK interrupts taken */
#define GUEST_KSTATE_TIMER(n) (0x80000210 + 4 * (n))  /* root counter 0..2 interrupts */
#define GUEST_KSTATE_DMA_IRQS 0x8000021C
#define GUEST_KSTATE_OTHER_IRQS 0x80000220   /* interrupts of any other line */
#define GUEST_KSTATE_SYSCALLS 0x80000224     /* SYSCALL exceptions */
#define GUEST_KSTATE_SWITCHES 0x80000228     /* thread switches made by ChangeThread */
#define GUEST_KSTATE_BAD_CALLS 0x8000022C    /* A0/B0/C0 calls of a number outside the table */
#define GUEST_KSTATE_EXC_COUNT 0x80000230    /* exceptions recorded below (all but interrupts
                                                 and SYSCALL) */
#define GUEST_KSTATE_BEV_CAUSE 0x80000234    /* Cause of an exception taken with BEV set */
#define GUEST_KSTATE_BEV_EPC 0x80000238
#define GUEST_KSTATE_LAST_BAD_CALL 0x8000023C  /* vector << 16 | number of the last bad call */
/* Exception records: GUEST_EXC_RECORDS records of 16 bytes (Cause, EPC, BadVaddr, SR) in a
 * ring indexed by count % GUEST_EXC_RECORDS. */
#define GUEST_KSTATE_EXC_RECORDS 0x80000240
#define GUEST_EXC_RECORDS 8
#define GUEST_EXC_RECORD_BYTES 16
#define GUEST_KSTATE_BOOT_SOURCE 0x800002C0  /* GUEST_BOOT_FROM_* as the shell chose it */
#define GUEST_KSTATE_GLYPH_SUM 0x800002C4    /* the shell's checksum of the ROM glyph table */
#define GUEST_KSTATE_KERNEL_DIFFS 0x800002C8 /* kernel words whose RAM copy differs from ROM at the
                                                 shell's start */

#define GUEST_BOOT_RESET 0x00000000     /* kernel not yet started */
#define GUEST_BOOT_KERNEL 0x4B524E4C    /* kernel initialised, looking for a program */
#define GUEST_BOOT_RUNNING 0x52554E21   /* program started */
#define GUEST_BOOT_NO_EXE 0x4E4F4558    /* the exp1 window holds no PS-X EXE */
#define GUEST_BOOT_BAD_EXE 0x42414421   /* the EXE header is out of range: nothing loaded */
#define GUEST_BOOT_BEV_FAULT 0x42455646 /* an exception arrived while BEV was still set */
#define GUEST_FINISHED_VALUE 0xF1415ED0

/* ---- Boot source -------------------------------------------------------------------------- */
/* The kernel boots a PS-X EXE from the expansion 1 window when it starts with "PS-X EXE". */
#define GUEST_EXP1_EXE 0x1F000000
#define GUEST_DEFAULT_STACK 0x801FFF00
/* The shell's entry (its RAM copy) and its answer: where the kernel looks for the program. */
#define GUEST_SHELL_ENTRY 0x80030000
#define GUEST_BOOT_FROM_EXPANSION 1
#define GUEST_BOOT_FROM_DISC 2

/* ---- TTY ring ----------------------------------------------------------------------------- */
/* Every character written by putchar/puts/printf lands at GUEST_TTY_BUFFER + (count % size),
 * then the count at GUEST_TTY_COUNT grows by one. */
#define GUEST_TTY_COUNT 0x8000E000
#define GUEST_TTY_BUFFER 0x8000F000
#define GUEST_TTY_SIZE 4096

#endif
