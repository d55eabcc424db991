/* Reading files from the disc in the CD-ROM drive as a console program does (on top of the
 * command protocol of guest_cdrom.h): Setloc, SeekL and ReadN, each sector taken through the
 * data port or, in whole sectors, by DMA channel 3, then Pause; and the lookup of a name in
 * the ISO 9660 root directory. The includer defines CD_SCRATCH, the address of one
 * 2048-byte sector it can spare for directory reads. Static functions, as in guest_cdrom.h:
 * the test BIOS's boot path and ovl.exe's disc form each compile their own copy. */
#ifndef GUEST_CDREAD_H
#define GUEST_CDREAD_H

#include "guest_cdrom.h"

#define CD_IO_W(a) (*(volatile unsigned int*)(a))
#define CD_DPCR 0x1F8010F0
#define CD_DMA3_MADR 0x1F8010B0
#define CD_DMA3_BCR 0x1F8010B4
#define CD_DMA3_CHCR 0x1F8010B8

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
    CD_IO_W(CD_DPCR) |= 0x8000u;
    CD_IO_W(CD_DMA3_MADR) = dst & 0x1FFFFFu;
    CD_IO_W(CD_DMA3_BCR) = 512;
    CD_IO_W(CD_DMA3_CHCR) = 0x11000000u;
    for (n = 0; CD_IO_W(CD_DMA3_CHCR) & 0x01000000u; ++n)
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

#endif
