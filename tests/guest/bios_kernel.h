/* Private to the test BIOS kernel: table sizes, hardware registers and the functions that
 * the kernel's C files share. */
#ifndef KORV_BIOS_KERNEL_H
#define KORV_BIOS_KERNEL_H

#define KERNEL_A0_COUNT 0x40
#define KERNEL_B0_COUNT 0x40
#define KERNEL_C0_COUNT 0x20

#ifndef __ASSEMBLER__

#define KW(a) (*(volatile unsigned int*)(a))

#define IO_I_STAT 0x1F801070
#define IO_I_MASK 0x1F801074
#define IO_DICR 0x1F8010F4
#define IO_TIMER(n, reg) (0x1F801100 + 16 * (n) + (reg)) /* reg 0 value, 4 mode, 8 target */

/* bios_cdrom.c: boot from the disc in the CD-ROM drive. The EXE header lands at
 * KERNEL_CD_HEADER (program RAM, free until the program's own data is loaded). */
#define KERNEL_CD_HEADER 0x801E0800u
int kernel_cd_disc_present(void);
int kernel_cd_load(unsigned char* header);
int kernel_cd_load_text(unsigned int t_addr, unsigned int t_size);

/* bios_tty.c */
int k_putchar(int c);
int k_puts(const char* s);
int k_printf(const char* fmt, ...);
void* memcpy(void* dst, const void* src, unsigned int n);
void* memset(void* dst, int c, unsigned int n);

/* bios_kernel.c */
void kernel_exception(unsigned int tcb);
void kernel_boot(void);
unsigned int k_deliver_event(unsigned int cls, unsigned int kind);

/* bios_kernel.S */
unsigned int kernel_boot_call(unsigned int entry, unsigned int sp, unsigned int gp);
int kernel_change_thread(unsigned int handle);

/* bios_tables.c */
extern void* const kernel_a0_table[KERNEL_A0_COUNT];
extern void* const kernel_b0_table[KERNEL_B0_COUNT];
extern void* const kernel_c0_table[KERNEL_C0_COUNT];

#endif
#endif
