/* The test programs' view of the test BIOS: A0/B0/C0 calls (bioscall.S) and the SYSCALL
 * services. Numbers follow the console's usual tables. */
#ifndef KORV_BIOS_H
#define KORV_BIOS_H

#include "guest.h"

/* A0 table */
int bios_strcmp(const char* a, const char* b);            /* A0 17h */
int bios_strlen(const char* s);                           /* A0 1Bh */
void* bios_bzero(void* dst, unsigned int n);              /* A0 28h */
void* bios_memcpy(void* dst, const void* src, unsigned int n); /* A0 2Ah */
void* bios_memset(void* dst, int c, unsigned int n);      /* A0 2Bh */
int bios_memcmp(const void* a, const void* b, unsigned int n); /* A0 2Dh */
int bios_putchar(int c);                                  /* A0 3Ch */
int bios_puts(const char* s);                             /* A0 3Eh: the string and a newline */
int bios_printf(const char* fmt, ...);                    /* A0 3Fh: %d %i %u %x %X %p %c %s %% */

/* B0 table */
unsigned int bios_set_rcnt(unsigned int counter, unsigned int target, unsigned int mode); /* B0 02h */
unsigned int bios_get_rcnt(unsigned int counter);            /* B0 03h */
unsigned int bios_start_rcnt(unsigned int counter);          /* B0 04h: unmask the line */
unsigned int bios_stop_rcnt(unsigned int counter);           /* B0 05h */
unsigned int bios_reset_rcnt(unsigned int counter);          /* B0 06h */
unsigned int bios_deliver_event(unsigned int cls, unsigned int kind); /* B0 07h */
unsigned int bios_open_event(unsigned int cls, unsigned int kind, unsigned int mode,
                             void (*func)(void));         /* B0 08h */
unsigned int bios_close_event(unsigned int ev);           /* B0 09h */
unsigned int bios_wait_event(unsigned int ev);            /* B0 0Ah */
unsigned int bios_test_event(unsigned int ev);            /* B0 0Bh */
unsigned int bios_enable_event(unsigned int ev);          /* B0 0Ch */
unsigned int bios_disable_event(unsigned int ev);         /* B0 0Dh */
unsigned int bios_open_thread(void (*pc)(void), unsigned int sp, unsigned int gp); /* B0 0Eh */
unsigned int bios_close_thread(unsigned int thread);      /* B0 0Fh */
unsigned int bios_change_thread(unsigned int thread);     /* B0 10h */
unsigned int bios_bad_b0_call(void);                      /* B0 3Eh: an empty slot */

/* C0 table */
unsigned int bios_change_clear_rcnt(unsigned int n, unsigned int flag); /* C0 0Ah */

/* SYSCALL services */
unsigned int bios_enter_critical(void);  /* SYSCALL a0 = 1: returns the previous enable */
void bios_exit_critical(void);           /* SYSCALL a0 = 2 */

/* Result block of guest.h */
#define RESULT(i) (((volatile unsigned int*)GUEST_RESULTS)[i])

/* I/O registers */
#define IO32(a) (*(volatile unsigned int*)(a))
#define I_STAT IO32(0x1F801070)
#define I_MASK IO32(0x1F801074)

#endif
