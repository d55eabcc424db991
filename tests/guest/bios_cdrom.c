/* Test BIOS: booting from the CD-ROM drive, as a console does. The kernel resets the drive
 * (Init), reads the primary volume descriptor and the root directory, SYSTEM.CNF and the boot
 * file it names, each with Setloc, SeekL and ReadN; it waits for every response on the CD-ROM
 * line of I_STAT, acknowledges it in both places, and takes sector data through the data
 * port (directories, SYSTEM.CNF and the EXE header) and DMA channel 3 (the program's text,
 * whole sectors only). */
#include "guest.h"
#include "bios_kernel.h"

#define CD_SCRATCH 0x801E0000u /* one sector; free until the program is loaded */

#include "guest_cdread.h"

/* The boot file named by "BOOT = cdrom:\NAME;1" in SYSTEM.CNF, upper case, into name. */
static int cnf_boot_name(const char* cnf, unsigned int n, char* name, unsigned int max)
{
    unsigned int i, k;
    for (i = 0; i + 6 < n; ++i) {
        if (cnf[i] == 'c' && cnf[i + 1] == 'd' && cnf[i + 2] == 'r' && cnf[i + 3] == 'o' && cnf[i + 4] == 'm' &&
            cnf[i + 5] == ':') {
            i += 6;
            while (i < n && (cnf[i] == '\\' || cnf[i] == '/')) ++i;
            for (k = 0; i < n && k + 1 < max && cnf[i] != ';' && cnf[i] > ' '; ++i, ++k) {
                char c = cnf[i];
                name[k] = (c >= 'a' && c <= 'z') ? (char)(c - 32) : c;
            }
            name[k] = 0;
            return k > 0;
        }
    }
    return 0;
}

int kernel_cd_disc_present(void)
{
    CD_REG(0) = 1;
    CD_REG(2) = 0x1F; /* every response level raises the line */
    CD_REG(0) = 1;
    CD_REG(3) = 0x5F; /* drop anything pending and the parameter FIFO */
    KW(IO_I_STAT) = ~4u;
    if (cd_command(0x01, 0, 0) != 3 || cd_resp_n < 1) return 0;
    return (cd_resp[0] & 0x10) == 0;
}

/* The boot file found by kernel_cd_load: its first sector and its size in bytes. */
static unsigned int boot_lba, boot_size;

/* Finds the boot file of the disc in the drive and reads its header (2048 bytes) to `header`.
 * 0 with a message when any step fails. */
int kernel_cd_load(unsigned char* header)
{
    const unsigned char* pvd = (const unsigned char*)CD_SCRATCH;
    unsigned int root_lba, root_size, lba, size;
    char name[32];
    char cnf[256];
    unsigned char mode = 0x80;
    if (!cd_command2(0x0A, 0, 0) || cd_command(0x0E, &mode, 1) != 3) {
        k_puts("testbios: the CD-ROM drive did not answer Init");
        return 0;
    }
    if (!cd_read(16, 2048, CD_SCRATCH, 0) || pvd[0] != 1 || pvd[1] != 'C' || pvd[5] != '1') {
        k_puts("testbios: no ISO 9660 volume on the disc");
        return 0;
    }
    root_lba = le32(pvd + 156 + 2);
    root_size = le32(pvd + 156 + 10);
    if (!cd_find(root_lba, root_size, "SYSTEM.CNF", &lba, &size) || size == 0 || size > sizeof cnf ||
        !cd_read(lba, size, (unsigned int)cnf, 0) || !cnf_boot_name(cnf, size, name, sizeof name)) {
        k_puts("testbios: no boot file named in SYSTEM.CNF");
        return 0;
    }
    if (!cd_find(root_lba, root_size, name, &lba, &size) || size < 2048 || !cd_read(lba, 2048, (unsigned int)header, 0)) {
        k_printf("testbios: boot file %s not found\n", name);
        return 0;
    }
    boot_lba = lba;
    boot_size = size;
    k_printf("testbios: booting %s from the disc\n", name);
    return 1;
}

/* Reads the boot file's text (t_size bytes, a whole number of sectors, checked by the caller)
 * to t_addr, sector by sector through DMA channel 3, as a console BIOS does. 0 with a message
 * when the file is shorter than its header says or a read fails. */
int kernel_cd_load_text(unsigned int t_addr, unsigned int t_size)
{
    if (t_size > boot_size - 2048) {
        k_printf("testbios: the boot file holds %u bytes of text, its header says %u\n", boot_size - 2048, t_size);
        return 0;
    }
    if (!cd_read(boot_lba + 1, t_size, t_addr, 1)) {
        k_puts("testbios: reading the boot file failed");
        return 0;
    }
    return 1;
}
