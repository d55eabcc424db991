/* Serial port: polls the controllers the way a pad driver does (register by register, the
 * acknowledge seen as I_STAT bit 7 with the line masked), then saves block 1 of memory card 1
 * (frames 64..127) and reads it back.
 * Frame f of the block holds byte i = (f * 3 + i * 5) ^ 0x5A.
 * Result slots: 1 slot 0 ID byte (0x41), 2 slot 0 button word, 3 slot 0 reply bytes (5),
 * 4 slot 1 ID byte (0x73), 5 slot 1 sticks as RX | RY << 8 | LX << 16 | LY << 24,
 * 6 card identify reply (0x5A5D0400 from 5A 5D 04 00), 7 frames written with end status 'G'
 * (64), 8 frames read back with end status 'G' and a good checksum (64), 9 bytes that differ
 * after reading back (0), 10 FLAG byte of the first write command (0x08), 11 FLAG byte of the
 * first read after the writes (0x00), 12 end status of a write with a wrong checksum ('N'),
 * 13 frame 64 unchanged after it (1). */
#include "bios.h"

#include "guest_sio.h"

static unsigned char frame_byte(unsigned int frame, unsigned int i) { return (unsigned char)((frame * 3 + i * 5) ^ 0x5A); }

static unsigned char rx[140], buf[128];

int main(void)
{
    static const unsigned char poll[9] = {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0};
    static const unsigned char ident[8] = {0x81, 0x53, 0, 0, 0, 0, 0, 0};
    unsigned int n, f, i, written = 0, good = 0, differ = 0, flag = 0xFF, rflag = 0xFF;

    I_MASK = I_MASK & ~0x80u; /* the driver polls: no interrupt handler */
    sio_init();

    n = sio_exchange(0, poll, rx, 5);
    RESULT(1) = rx[1];
    RESULT(2) = rx[3] | rx[4] << 8;
    RESULT(3) = n;

    n = sio_exchange(1, poll, rx, 9);
    RESULT(4) = n == 9 ? rx[1] : 0;
    RESULT(5) = rx[5] | rx[6] << 8 | rx[7] << 16 | (unsigned int)rx[8] << 24;

    n = sio_exchange(0, ident, rx, 8);
    RESULT(6) = n == 8 ? (unsigned int)rx[2] << 24 | rx[3] << 16 | rx[4] << 8 | rx[5] : 0;

    for (f = 64; f < 128; ++f) {
        for (i = 0; i < 128; ++i) buf[i] = frame_byte(f, i);
        if (sio_card_write(0, f, buf, 0, f == 64 ? &flag : 0) == 0x47) ++written;
    }
    RESULT(7) = written;
    RESULT(10) = flag;

    for (f = 64; f < 128; ++f) {
        if (sio_card_read(0, f, buf, f == 64 ? &rflag : 0) != 0x47) continue;
        ++good;
        for (i = 0; i < 128; ++i) differ += buf[i] != frame_byte(f, i);
    }
    RESULT(8) = good;
    RESULT(9) = differ;
    RESULT(11) = rflag;

    for (i = 0; i < 128; ++i) buf[i] = 0xEE;
    RESULT(12) = sio_card_write(0, 64, buf, 1, 0);
    RESULT(13) = sio_card_read(0, 64, buf, 0) == 0x47 && buf[0] == frame_byte(64, 0) && buf[127] == frame_byte(64, 127);

    bios_printf("sio: pad %x/%x, card frames written %u, read back %u, differing bytes %u\n", RESULT(1),
                RESULT(2), written, good, differ);
    RESULT(0) = GUEST_RESULT_MAGIC;
    return 0;
}
