# Call stubs of the test programs: A0/B0/C0 functions (jump to the vector with the number
# in t1; the function returns to the caller's ra) and the SYSCALL services.
    .set noreorder
    .text
.macro bios_call name, vector, number
    .globl \name
\name:
    li      $t2, \vector
    jr      $t2
    li      $t1, \number
.endm

    bios_call bios_strcmp, 0xA0, 0x17
    bios_call bios_strlen, 0xA0, 0x1B
    bios_call bios_bzero, 0xA0, 0x28
    bios_call bios_memcpy, 0xA0, 0x2A
    bios_call bios_memset, 0xA0, 0x2B
    bios_call bios_memcmp, 0xA0, 0x2D
    bios_call bios_putchar, 0xA0, 0x3C
    bios_call bios_puts, 0xA0, 0x3E
    bios_call bios_printf, 0xA0, 0x3F

    bios_call bios_set_rcnt, 0xB0, 0x02
    bios_call bios_get_rcnt, 0xB0, 0x03
    bios_call bios_start_rcnt, 0xB0, 0x04
    bios_call bios_stop_rcnt, 0xB0, 0x05
    bios_call bios_reset_rcnt, 0xB0, 0x06
    bios_call bios_deliver_event, 0xB0, 0x07
    bios_call bios_open_event, 0xB0, 0x08
    bios_call bios_close_event, 0xB0, 0x09
    bios_call bios_wait_event, 0xB0, 0x0A
    bios_call bios_test_event, 0xB0, 0x0B
    bios_call bios_enable_event, 0xB0, 0x0C
    bios_call bios_disable_event, 0xB0, 0x0D
    bios_call bios_open_thread, 0xB0, 0x0E
    bios_call bios_close_thread, 0xB0, 0x0F
    bios_call bios_change_thread, 0xB0, 0x10
    bios_call bios_bad_b0_call, 0xB0, 0x3E

    bios_call bios_change_clear_rcnt, 0xC0, 0x0A

    .globl  bios_enter_critical
bios_enter_critical:
    li      $a0, 1
    syscall 0
    jr      $ra
    nop

    .globl  bios_exit_critical
bios_exit_critical:
    li      $a0, 2
    syscall 0
    jr      $ra
    nop
