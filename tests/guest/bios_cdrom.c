/* Test BIOS: booting from the CD-ROM drive, as a console does. The kernel resets the drive
 * (Init), reads the primary volume descriptor and the root directory, SYSTEM.CNF and the boot
 * file it names, each with Setloc, SeekL and ReadN; it waits for every response on the CD-ROM
 * line of I_STAT, acknowledges it in both places, and takes sector data through the data
 * port (directories, SYSTEM.CNF and the EXE header) and DMA channel 3 (the program's text,
 * whole sectors only). */
#include "guest.h"
#include "bios_kernel.h"

#define IO_DPCR 0x1F8010F0
#define IO_DMA3_MADR 0x1F8010B0
#define IO_DMA3_BCR 0x1F8010B4
#define IO_DMA3_CHCR 0x1F8010B8

#define CD_SCRATCH 0x801E0000u /* one sector; free until the program is loaded */

#include "guest_cdrom.h"

/* A command answered by INT3, then INT2. */
static int cd_command2(unsigned int cmd, const unsigned char* params, unsigned int n)
{
    return cd_command(cmd, params, n) == 3 && cd_wait() == 2;
}

static unsigned char bcd(unsigned int v) { return (unsigned char)(((v / 10) << 4) | (v % 10)); }

/* Copies one sector's bytes [0, n) from the data port. */
static void cd_port_bytes(unsigned char* dst, unsigned int n)
{
    unsigned int i;
    for (i = 0; i < n; ++i) dst[i] = CD_REG(2);
}

/* Moves one whole 2048-byte sector to dst with DMA channel 3. */
static int cd_dma_sector(unsigned int dst)
{
    unsigned int n;
    KW(IO_DPCR) |= 0x8000u;
    KW(IO_DMA3_MADR) = dst & 0x1FFFFFu;
    KW(IO_DMA3_BCR) = 512;
    KW(IO_DMA3_CHCR) = 0x11000000u;
    for (n = 0; KW(IO_DMA3_CHCR) & 0x01000000u; ++n)
        if (n > CD_WAIT_LIMIT) return 0;
    return 1;
}

/* Reads `bytes` of the file at lba into dst: whole sectors by DMA when `dma` is set, the rest
 * (and everything without DMA) through the data port. */
static int cd_read(unsigned int lba, unsigned int bytes, unsigned int dst, int dma)
{
    unsigned char loc[3];
    unsigned int a = lba + 150, k, sectors = (bytes + 2047) / 2048;
    loc[0] = bcd(a / 4500);
    loc[1] = bcd((a / 75) % 60);
    loc[2] = bcd(a % 75);
    if (cd_command(0x02, loc, 3) != 3) return 0;
    if (!cd_command2(0x15, 0, 0)) return 0;
    if (cd_command(0x06, 0, 0) != 3) return 0;
    for (k = 0; k < sectors; ++k) {
        unsigned int left = bytes - k * 2048;
        if (cd_wait() != 1) return 0;
        CD_REG(0) = 0;
        CD_REG(3) = 0x80;
        if (dma && left >= 2048) {
            if (!cd_dma_sector(dst + k * 2048)) return 0;
        } else {
            cd_port_bytes((unsigned char*)(dst + k * 2048), left < 2048 ? left : 2048);
        }
        CD_REG(0) = 0;
        CD_REG(3) = 0x00;
    }
    return cd_command2(0x09, 0, 0);
}

static unsigned int le32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((unsigned int)p[3] << 24);
}

/* Finds name (upper case, without ";1") in the root directory: its LBA and size. */
static int cd_find(unsigned int dir_lba, unsigned int dir_size, const char* name, unsigned int* lba,
                   unsigned int* size)
{
    unsigned int s, pos, i, len;
    for (len = 0; name[len]; ++len) {
    }
    for (s = 0; s < (dir_size + 2047) / 2048 && s < 8; ++s) {
        const unsigned char* d = (const unsigned char*)CD_SCRATCH;
        if (!cd_read(dir_lba + s, 2048, CD_SCRATCH, 0)) return 0;
        for (pos = 0; pos < 2048 && d[pos] != 0; pos += d[pos]) {
            const unsigned char* r = d + pos;
            unsigned int n = r[32];
            if (n < len || 33 + n > r[0]) continue;
            for (i = 0; i < len && r[33 + i] == (unsigned char)name[i]; ++i) {
            }
            if (i == len && (n == len || r[33 + len] == ';')) {
                *lba = le32(r + 2);
                *size = le32(r + 10);
                return 1;
            }
        }
    }
    return 0;
}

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
