// The memory card's byte protocol (read 'R', write 'W', identify 'S'), one byte per SIO
// transfer while the card owns the bus.
#include <cstring>

#include "diag/diag_rings.h"
#include "devices/memcard.h"
#include "devices/sio_internal.h"

namespace {

// Card states, named by what the card answers next.
enum : int32_t {
    // A command climbs through these numbers: a read runs 1 to 12, a write 1 to 5 then 13 to 18,
    // an identify 1 to 3 then 19 to 22. The last value must match k_card_state_last.
    k_idle = 0,
    k_command = 1,
    k_id1 = 2,
    k_id2 = 3,
    k_addr_msb = 4,
    k_addr_lsb = 5,
    k_read_ack1 = 6,
    k_read_ack2 = 7,
    k_read_msb = 8,
    k_read_lsb = 9,
    k_read_data = 10,
    k_read_checksum = 11,
    k_read_end = 12,
    k_write_first = 13,
    k_write_data = 14,
    k_write_checksum = 15,
    k_write_ack1 = 16,
    k_write_ack2 = 17,
    k_write_end = 18,
    k_ident1 = 19,
    k_ident2 = 20,
    k_ident3 = 21,
    k_ident4 = 22,
};

// End bytes for a finished or a refused command; a frame outside the card gets 0xFF instead of
// either.
constexpr uint8_t k_end_good = 0x47;  // 'G'
constexpr uint8_t k_end_bad = 0x4E;   // 'N'

// XOR of both address bytes and all 128 data bytes. With data all 0xFF the even number of bytes
// cancels out, so frame 0x0102 gives 0x01 ^ 0x02 = 0x03.
uint8_t frame_checksum(const SioCardContext& c)
{
    uint8_t x = uint8_t(c.msb ^ c.lsb);
    for (uint8_t b : c.data) x ^= b;
    return x;
}

}  // namespace

void sio_card_context_idle(SioCardContext* c)
{
    // FLAG outlives the command, so it is carried around the memset, which also sets the state to
    // 0, k_idle.
    const uint8_t flag = c->flag;
    std::memset(c, 0, sizeof *c);
    c->flag = flag;
}

void sio_card_reset_all()
{
    // The saved contexts are cleared too, so that no half-finished command can be resumed after a
    // reset.
    SioCardContext* all[3] = {&g_sio.card, &g_sio.card_saved[0], &g_sio.card_saved[1]};
    for (SioCardContext* c : all) {
        std::memset(c, 0, sizeof *c);
        c->flag = 0x08;
    }
    g_sio.card_slot = 0;
}

void sio_card_exchange(uint8_t byte)
{
    SioCardContext& c = g_sio.card;
    uint8_t answer = 0xFF;
    bool ack = true;
    // A case that leaves next alone ends the command, since the tail below treats k_idle as a full
    // context reset.
    int32_t next = k_idle;
    uint8_t close_reason = k_txn_open;

    switch (c.state) {
    case k_idle:
        if (byte == 0x81) {
            // The slot is latched with the address byte; later bytes use card_slot, so the whole
            // command stays on one card.
            g_sio.card_slot = g_sio.slot;
            if (memcard_present(g_sio.card_slot)) {
                ++g_sio_counters.mc_acks;
                next = k_command;
            } else {
                ack = false;
                close_reason = k_txn_abort_other;
            }
        } else {
            ack = false;
            close_reason = k_txn_abort_other;
        }
        break;
    case k_command:
        ++g_sio_counters.mc_cmds;
        if (byte == 'R') ++g_sio_counters.mc_reads;
        if (byte == 'R' || byte == 'S' || byte == 'W') {
            c.command = byte;
            sio_txn_set_command(byte);
            // This is FLAG from before the command. The first write after a reset still answers
            // 0x08 here, because FLAG is cleared only at its end.
            answer = c.flag;
            next = k_id1;
        } else {
            ack = false;
            close_reason = k_txn_abort_bad_cmd;
        }
        break;
    case k_id1: answer = 0x5A; next = k_id2; break;
    case k_id2: answer = 0x5D; next = c.command == 'S' ? k_ident1 : k_addr_msb; break;
    case k_addr_msb:
        c.msb = byte;
        answer = 0x00;
        next = k_addr_lsb;
        break;
    case k_addr_lsb:
        c.lsb = byte;
        c.frame = uint16_t(c.msb << 8 | c.lsb);
        sio_txn_set_frame(c.frame);
        if (c.command == 'R') {
            // An address MSB above 3 skips the card access. That case and a failed read both send
            // 0xFF data, and the checksum is taken afterwards so that it matches what is sent.
            if (c.msb > 3 || memcard_read_frame(g_sio.card_slot, c.frame, c.data) != 0)
                std::memset(c.data, 0xFF, sizeof c.data);
            c.checksum = frame_checksum(c);
            answer = 0x00;
            next = k_read_ack1;
        } else {
            // A write echoes the address one byte late: the MSB here, the LSB in k_write_first.
            answer = c.msb;
            next = k_write_first;
        }
        c.count = 0;
        break;
    case k_read_ack1: answer = 0x5C; next = k_read_ack2; break;
    case k_read_ack2: answer = 0x5D; next = k_read_msb; break;
    case k_read_msb: answer = c.msb; next = k_read_lsb; break;
    case k_read_lsb:
        c.count = 0;
        answer = c.lsb;
        next = k_read_data;
        break;
    case k_read_data:
        // The mask keeps the index inside the 128-byte buffer whatever count holds; count reaches
        // 128 after the last byte and moves on to the checksum.
        answer = c.data[c.count & 127];
        ++c.count;
        next = c.count >= k_frame_bytes ? k_read_checksum : k_read_data;
        break;
    case k_read_checksum: answer = c.checksum; next = k_read_end; break;
    case k_read_end:
        ++g_sio_counters.mc_read_done;
        // Logged before the tail clears the context, while frame, checksum and data are still
        // there.
        card_read_log_record(uint8_t(g_sio.card_slot), c.command, c.frame, c.checksum, uint8_t(c.count), c.data);
        answer = c.frame >= k_memcard_frames ? 0xFF : k_end_good;
        ack = false;
        close_reason = k_txn_success;
        break;
    case k_write_first:
        c.data[0] = byte;
        // The first data byte is already stored, so k_write_data takes the remaining 127.
        c.count = 1;
        answer = c.lsb;
        next = k_write_data;
        break;
    case k_write_data:
        c.data[c.count & 127] = byte;
        ++c.count;
        answer = 0x00;
        next = c.count >= k_frame_bytes ? k_write_checksum : k_write_data;
        break;
    case k_write_checksum:
        // The range test comes before the checksum test, so a bad frame number ends in 0xFF even
        // with a wrong checksum. From here on, checksum holds the end status that k_write_end
        // sends.
        if (c.frame >= k_memcard_frames) {
            c.checksum = 0xFF;
        } else if (frame_checksum(c) == byte) {
            memcard_write_frame(g_sio.card_slot, c.frame, c.data);
            memcard_flush(g_sio.card_slot);
            c.checksum = k_end_good;
        } else {
            c.checksum = k_end_bad;
        }
        answer = 0x00;
        next = k_write_ack1;
        break;
    case k_write_ack1: answer = 0x5C; next = k_write_ack2; break;
    case k_write_ack2: answer = 0x5D; next = k_write_end; break;
    case k_write_end:
        // Cleared whatever the end status was; the idle reset that follows preserves it.
        c.flag = 0;
        answer = c.checksum;
        ack = false;
        close_reason = k_txn_success;
        break;
    case k_ident1: answer = 0x04; next = k_ident2; break;
    case k_ident2: answer = 0x00; next = k_ident3; break;
    case k_ident3: answer = 0x00; next = k_ident4; break;
    case k_ident4:
        answer = 0x80;
        ack = false;
        close_reason = k_txn_success;
        break;
    default:
        ack = false;
        close_reason = k_txn_abort_other;
        break;
    }

    if (next == k_idle) {
        sio_card_context_idle(&c);
    } else {
        c.state = next;
        if (uint32_t(next) > g_sio_counters.mc_max_state) g_sio_counters.mc_max_state = uint32_t(next);
    }
    g_sio.rx_byte = answer;
    g_sio.stat |= k_stat_tx_ready | k_stat_rx_ready | k_stat_tx_done;
    if (ack) g_sio.stat |= k_stat_ack;
    else g_sio.stat &= uint16_t(~k_stat_ack);
    // The byte is passed on before the close, so the closing byte is still recorded under the open
    // transaction.
    sio_txn_byte(byte, answer, ack);
    if (close_reason != k_txn_open) sio_txn_close(close_reason);
}
