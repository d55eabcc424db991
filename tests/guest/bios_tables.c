/* Test BIOS kernel: the A0, B0 and C0 function tables that the call vectors dispatch
 * through. Empty slots make the call return -1 (counted in the kernel state). */
#include "guest.h"
#include "bios_kernel.h"

/* Fills three arrays of function addresses, each indexed by the call number, with handlers
   declared here or in the included headers. The casts to void* drop the parameter types, so the
   compiler cannot notice a handler whose arguments differ from what a caller passes. */
int k_strcmp(const char* a, const char* b);
int k_strlen(const char* s);
void* k_bzero(void* dst, unsigned int n);
int k_memcmp(const void* a, const void* b, unsigned int n);
unsigned int k_open_thread(unsigned int pc, unsigned int sp, unsigned int gp);
unsigned int k_close_thread(unsigned int handle);
unsigned int k_open_event(unsigned int cls, unsigned int kind, unsigned int mode, unsigned int func);
unsigned int k_close_event(unsigned int handle);
unsigned int k_wait_event(unsigned int handle);
unsigned int k_test_event(unsigned int handle);
unsigned int k_enable_event(unsigned int handle);
unsigned int k_disable_event(unsigned int handle);
unsigned int k_set_rcnt(unsigned int counter, unsigned int target, unsigned int mode);
unsigned int k_get_rcnt(unsigned int counter);
unsigned int k_start_rcnt(unsigned int counter);
unsigned int k_stop_rcnt(unsigned int counter);
unsigned int k_reset_rcnt(unsigned int counter);
unsigned int k_change_clear_rcnt(unsigned int n, unsigned int flag);

/* The index is the call number itself: strcmp, A0 17h, sits at [0x17]. Slots without an
   initializer are null, and an index at or above KERNEL_A0_COUNT fails to compile. */
void* const kernel_a0_table[KERNEL_A0_COUNT] = {
    [0x17] = (void*)k_strcmp,
    [0x1B] = (void*)k_strlen,
    [0x28] = (void*)k_bzero,
    [0x2A] = (void*)memcpy,
    [0x2B] = (void*)memset,
    [0x2D] = (void*)k_memcmp,
    [0x3C] = (void*)k_putchar,
    [0x3E] = (void*)k_puts,
    [0x3F] = (void*)k_printf,
};

/* Numbers 0x3D and 0x3F share their handlers with A0 0x3C and 0x3E, so both routes append to one
   TTY ring. Numbers do not carry over between tables: 0x3F is printf in A0 but puts here. */
void* const kernel_b0_table[KERNEL_B0_COUNT] = {
    [0x02] = (void*)k_set_rcnt,
    [0x03] = (void*)k_get_rcnt,
    [0x04] = (void*)k_start_rcnt,
    [0x05] = (void*)k_stop_rcnt,
    [0x06] = (void*)k_reset_rcnt,
    [0x07] = (void*)k_deliver_event,
    [0x08] = (void*)k_open_event,
    [0x09] = (void*)k_close_event,
    [0x0A] = (void*)k_wait_event,
    [0x0B] = (void*)k_test_event,
    [0x0C] = (void*)k_enable_event,
    [0x0D] = (void*)k_disable_event,
    [0x0E] = (void*)k_open_thread,
    [0x0F] = (void*)k_close_thread,
    [0x10] = (void*)kernel_change_thread,
    [0x3D] = (void*)k_putchar,
    [0x3F] = (void*)k_puts,
};

/* Slots 0 to 9 stay null; with 4-byte pointers the only handler lies at byte offset 40. */
void* const kernel_c0_table[KERNEL_C0_COUNT] = {
    [0x0A] = (void*)k_change_clear_rcnt,
};
