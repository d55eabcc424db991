/* The controller and memory-card port (see guest_sio.h). */
#include "guest_sio.h"
#include "bios.h"

#define IO16(a) (*(volatile unsigned short*)(a))
#define IO8(a) (*(volatile unsigned char*)(a))
#define SIO_DATA IO8(0x1F801040)
#define SIO_STAT IO16(0x1F801044)
#define SIO_MODE IO16(0x1F801048)
#define SIO_CTRL IO16(0x1F80104A)
#define SIO_BAUD IO16(0x1F80104E)
#define SIO_TIMEOUT 20000

static unsigned int s_ctrl;
static unsigned char s_tx[140], s_rx[140];

void sio_init(void)
{
    SIO_CTRL = 0x40; /* reset */
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
}

/* Sends one byte and returns its answer. Unless it is the last byte of the packet, waits for
 * the device's acknowledge and tells in *acked whether it came (whether the device wants
 * another byte): a device never acknowledges the last byte, so waiting for it would only run
 * the timeout out. */
static unsigned int xfer(unsigned int byte, int last, int* acked)
{
    unsigned int i, answer;
    SIO_DATA = (unsigned char)byte;
    for (i = 0; i < SIO_TIMEOUT && !(SIO_STAT & 2); ++i) {
    }
    answer = SIO_DATA;
    if (!last) {
        for (i = 0; i < SIO_TIMEOUT && !(I_STAT & 0x80); ++i) {
        }
    }
    *acked = (I_STAT & 0x80) != 0;
    SIO_CTRL = (unsigned short)(s_ctrl | 0x10); /* acknowledge at the port */
    I_STAT = ~0x80u;                            /* and at the interrupt controller */
    return answer;
}

unsigned int sio_exchange(unsigned int slot, const unsigned char* tx, unsigned char* rx, unsigned int n)
{
    unsigned int i;
    int acked = 1;
    s_ctrl = 0x1003u | (slot ? 0x2000u : 0u);
    SIO_CTRL = (unsigned short)s_ctrl;
    for (i = 0; i < n && acked; ++i) {
        rx[i] = (unsigned char)xfer(tx[i], i + 1 == n, &acked);
        /* A controller's ID byte tells how long its packet is: the 0x5A byte and then as many
         * halfwords as the ID's low nibble says (none means the packet's length is not known
         * from it, as with a multitap). */
        if (i == 1 && tx[0] == 0x01 && (rx[1] & 0x0F) != 0 && 3u + 2u * (rx[1] & 0x0Fu) < n) n = 3u + 2u * (rx[1] & 0x0Fu);
    }
    SIO_CTRL = 0;
    return i;
}

unsigned int sio_card_write(unsigned int slot, unsigned int frame, const unsigned char* data, int break_checksum,
                            unsigned int* flag)
{
    unsigned int i, chk = ((frame >> 8) ^ frame) & 0xFF;
    s_tx[0] = 0x81;
    s_tx[1] = 0x57;
    s_tx[2] = s_tx[3] = 0;
    s_tx[4] = (unsigned char)(frame >> 8);
    s_tx[5] = (unsigned char)frame;
    for (i = 0; i < 128; ++i) {
        s_tx[6 + i] = data[i];
        chk ^= data[i];
    }
    s_tx[134] = (unsigned char)(break_checksum ? chk ^ 0xFF : chk);
    s_tx[135] = s_tx[136] = s_tx[137] = 0;
    if (sio_exchange(slot, s_tx, s_rx, 138) != 138) return 0xFFFF;
    if (flag) *flag = s_rx[1];
    return s_rx[137];
}

unsigned int sio_card_read(unsigned int slot, unsigned int frame, unsigned char* out, unsigned int* flag)
{
    unsigned int i, chk;
    for (i = 0; i < 140; ++i) s_tx[i] = 0;
    s_tx[0] = 0x81;
    s_tx[1] = 0x52;
    s_tx[4] = (unsigned char)(frame >> 8);
    s_tx[5] = (unsigned char)frame;
    if (sio_exchange(slot, s_tx, s_rx, 140) != 140) return 0xFFFF;
    if (flag) *flag = s_rx[1];
    chk = s_rx[8] ^ s_rx[9];
    for (i = 0; i < 128; ++i) {
        out[i] = s_rx[10 + i];
        chk ^= s_rx[10 + i];
    }
    if ((chk & 0xFF) != s_rx[138]) return 0xFFFF;
    return s_rx[139];
}
