/* The controller and memory-card port as a polling driver uses it, register by register: the
 * acknowledge of each byte is seen as I_STAT bit 7 with the line masked (the caller clears
 * bit 7 of I_MASK). Shared by the guest programs and the demo. */
#ifndef GUEST_SIO_H
#define GUEST_SIO_H

/* Resets the port: 8 bits, no parity, the controllers' baud rate. */
void sio_init(void);
/* Exchanges up to n bytes with the device in slot 0 or 1 (a pad or a card), stopping early
 * when it does not acknowledge a byte, and after the last byte of a controller's packet (as
 * long as its ID byte says); returns how many answers came. */
unsigned int sio_exchange(unsigned int slot, const unsigned char* tx, unsigned char* rx, unsigned int n);
/* Writes memory-card frame `frame` in the slot (with a wrong checksum when break_checksum is
 * set); returns the card's end status ('G' 0x47 when written), 0xFFFF when it stopped early.
 * *flag (when not null) gets the FLAG byte of the reply. */
unsigned int sio_card_write(unsigned int slot, unsigned int frame, const unsigned char* data, int break_checksum,
                            unsigned int* flag);
/* Reads memory-card frame `frame` into out; returns the end status, 0xFFFF when the card
 * stopped early or the checksum is wrong. */
unsigned int sio_card_read(unsigned int slot, unsigned int frame, unsigned char* out, unsigned int* flag);

#endif
