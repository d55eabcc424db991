/* The CD-ROM drive's command protocol as a polling driver uses it: a command with its
 * parameters, then the wait for the drive's interrupt on I_STAT (the line stays masked),
 * acknowledged in both places, with the response bytes kept. Included by the test BIOS's
 * boot path and ovl.exe (through guest_cdread.h) and by the demo: static functions, so that
 * each compiles its own copy where it includes them (the test BIOS's kernel keeps its ROM
 * layout). */
#ifndef GUEST_CDROM_H
#define GUEST_CDROM_H

#define CD_REG(n) (*(volatile unsigned char*)(0x1F801800 + (n)))
#define CD_I_STAT (*(volatile unsigned int*)0x1F801070)
#define CD_WAIT_LIMIT 4000000u
/* cd_wait counts down CD_POLL_SPIN times in registers between two reads of I_STAT, and gives
 * up after CD_POLL_LIMIT reads (about as long as CD_WAIT_LIMIT plain reads). The drive answers
 * in milliseconds, so a read every few hundred cycles notices it as early as a caller can
 * tell; and a device register read is the costly step of a recompiled or interpreted wait, as
 * every device is brought up to date before it. */
#define CD_POLL_SPIN 64u
#define CD_POLL_LIMIT 200000u

static unsigned char cd_resp[16];
static unsigned int cd_resp_n;

/* Waits for the CD-ROM line, then reads the level and the response and acknowledges both the
 * interrupt controller and the drive. 0 when nothing came. */
static unsigned int cd_wait(void)
{
    unsigned int n, i, level;
    for (n = 0; !(CD_I_STAT & 4); ++n) {
        if (n > CD_POLL_LIMIT) return 0;
        for (i = CD_POLL_SPIN; i; --i) __asm__ volatile("");
    }
    CD_I_STAT = ~4u;
    CD_REG(0) = 1;
    level = CD_REG(3) & 7;
    cd_resp_n = 0;
    while ((CD_REG(0) & 0x20) && cd_resp_n < sizeof cd_resp) cd_resp[cd_resp_n++] = CD_REG(1);
    CD_REG(0) = 1;
    CD_REG(3) = 0x1F;
    return level;
}

/* Sends a command with n parameter bytes; returns the level of its first response. */
static unsigned int cd_command(unsigned int cmd, const unsigned char* params, unsigned int n)
{
    unsigned int i;
    CD_REG(0) = 0;
    for (i = 0; i < n; ++i) CD_REG(2) = params[i];
    CD_REG(0) = 0;
    CD_REG(1) = (unsigned char)cmd;
    return cd_wait();
}

#endif
