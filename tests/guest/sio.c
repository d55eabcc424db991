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

#define IO16(a) (*(volatile unsigned short*)(a))
#define IO8(a) (*(volatile unsigned char*)(a))
#define SIO_DATA IO8(0x1F801040)
#define SIO_STAT IO16(0x1F801044)
#define SIO_MODE IO16(0x1F801048)
#define SIO_CTRL IO16(0x1F80104A)
#define SIO_BAUD IO16(0x1F80104E)

#define CTRL_SELECT(slot) (0x1003u | ((slot) ? 0x2000u : 0u))
#define TIMEOUT 20000

static unsigned int s_ctrl;

static void select_slot(unsigned int slot)
{
    s_ctrl = CTRL_SELECT(slot);
    SIO_CTRL = s_ctrl;
}

static void deselect(void) { SIO_CTRL = 0; }

/* Sends one byte; returns its answer, and in *acked whether the device wants another. */
static unsigned int xfer(unsigned int byte, int* acked)
{
    unsigned int i, answer;
    SIO_DATA = byte;
    for (i = 0; i < TIMEOUT && !(SIO_STAT & 2); ++i) {
    }
    answer = SIO_DATA;
    for (i = 0; i < TIMEOUT && !(I_STAT & 0x80); ++i) {
    }
    *acked = (I_STAT & 0x80) != 0;
    SIO_CTRL = s_ctrl | 0x10; /* acknowledge at the port */
    I_STAT = ~0x80u;          /* and at the interrupt controller */
    return answer;
}

/* Exchanges n bytes (stops early when the device does not acknowledge); returns how many
 * answers came. */
static unsigned int exchange(unsigned int slot, const unsigned char* tx, unsigned char* rx, unsigned int n)
{
    unsigned int i;
    int acked = 1;
    select_slot(slot);
    for (i = 0; i < n && acked; ++i) rx[i] = (unsigned char)xfer(tx[i], &acked);
    deselect();
    return i;
}

static unsigned char frame_byte(unsigned int frame, unsigned int i) { return (unsigned char)((frame * 3 + i * 5) ^ 0x5A); }

static unsigned char tx[140], rx[140], buf[128];

/* Writes one frame; returns the end status and the FLAG byte in *flag. */
static unsigned int card_write(unsigned int frame, const unsigned char* data, int break_checksum, unsigned int* flag)
{
    unsigned int i, chk = ((frame >> 8) ^ frame) & 0xFF;
    tx[0] = 0x81;
    tx[1] = 0x57;
    tx[2] = 0;
    tx[3] = 0;
    tx[4] = (unsigned char)(frame >> 8);
    tx[5] = (unsigned char)frame;
    for (i = 0; i < 128; ++i) {
        tx[6 + i] = data[i];
        chk ^= data[i];
    }
    tx[134] = (unsigned char)(break_checksum ? chk ^ 0xFF : chk);
    tx[135] = tx[136] = tx[137] = 0;
    if (exchange(0, tx, rx, 138) != 138) return 0xFFFF;
    if (flag) *flag = rx[1];
    return rx[137];
}

/* Reads one frame into out; returns the end status, or 0xFFFF when the checksum is wrong or
 * the card stopped early. */
static unsigned int card_read(unsigned int frame, unsigned char* out, unsigned int* flag)
{
    unsigned int i, chk;
    for (i = 0; i < 140; ++i) tx[i] = 0;
    tx[0] = 0x81;
    tx[1] = 0x52;
    tx[4] = (unsigned char)(frame >> 8);
    tx[5] = (unsigned char)frame;
    if (exchange(0, tx, rx, 140) != 140) return 0xFFFF;
    if (flag) *flag = rx[1];
    chk = rx[8] ^ rx[9];
    for (i = 0; i < 128; ++i) {
        out[i] = rx[10 + i];
        chk ^= rx[10 + i];
    }
    if ((chk & 0xFF) != rx[138]) return 0xFFFF;
    return rx[139];
}

int main(void)
{
    static const unsigned char poll[9] = {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0};
    static const unsigned char ident[8] = {0x81, 0x53, 0, 0, 0, 0, 0, 0};
    unsigned int n, f, i, written = 0, good = 0, differ = 0, flag = 0xFF, rflag = 0xFF;

    I_MASK = I_MASK & ~0x80u; /* the driver polls: no interrupt handler */
    SIO_CTRL = 0x40;          /* reset */
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;

    n = exchange(0, poll, rx, 5);
    RESULT(1) = rx[1];
    RESULT(2) = rx[3] | rx[4] << 8;
    RESULT(3) = n;

    n = exchange(1, poll, rx, 9);
    RESULT(4) = n == 9 ? rx[1] : 0;
    RESULT(5) = rx[5] | rx[6] << 8 | rx[7] << 16 | (unsigned int)rx[8] << 24;

    n = exchange(0, ident, rx, 8);
    RESULT(6) = n == 8 ? (unsigned int)rx[2] << 24 | rx[3] << 16 | rx[4] << 8 | rx[5] : 0;

    for (f = 64; f < 128; ++f) {
        for (i = 0; i < 128; ++i) buf[i] = frame_byte(f, i);
        if (card_write(f, buf, 0, f == 64 ? &flag : 0) == 0x47) ++written;
    }
    RESULT(7) = written;
    RESULT(10) = flag;

    for (f = 64; f < 128; ++f) {
        if (card_read(f, buf, f == 64 ? &rflag : 0) != 0x47) continue;
        ++good;
        for (i = 0; i < 128; ++i) differ += buf[i] != frame_byte(f, i);
    }
    RESULT(8) = good;
    RESULT(9) = differ;
    RESULT(11) = rflag;

    for (i = 0; i < 128; ++i) buf[i] = 0xEE;
    RESULT(12) = card_write(64, buf, 1, 0);
    RESULT(13) = card_read(64, buf, 0) == 0x47 && buf[0] == frame_byte(64, 0) && buf[127] == frame_byte(64, 127);

    bios_printf("sio: pad %x/%x, card frames written %u, read back %u, differing bytes %u\n", RESULT(1),
                RESULT(2), written, good, differ);
    RESULT(0) = GUEST_RESULT_MAGIC;
    return 0;
}
