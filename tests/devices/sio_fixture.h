// A scripted guest driver for the serial port on a fake clock: the test advances guest time
// by calling the scheduler hook itself, exactly as the timing core would.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/irq.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_pad.h"
#include "tests/support/temp_env.h"

namespace siotest {

constexpr uint32_t k_data = 0x1F801040;
constexpr uint32_t k_stat = 0x1F801044;
constexpr uint32_t k_mode = 0x1F801048;
constexpr uint32_t k_ctrl = 0x1F80104A;
constexpr uint32_t k_baud = 0x1F80104E;

// CTRL for a selection of `slot`: transmit enable, select, acknowledge interrupt enable.
inline uint16_t select_ctrl(int slot) { return uint16_t(0x1003 | (slot ? 0x2000 : 0)); }

inline void ctrl(uint16_t v) { sio_write_register(k_ctrl, v); }
inline uint16_t stat() { return uint16_t(sio_read_register(k_stat)); }
inline uint8_t data() { return uint8_t(sio_read_register(k_data)); }
inline void send(uint8_t b) { sio_write_register(k_data, b); }
inline void run(uint32_t cycles) { sio_on_cycles(cycles); }
inline bool irq7() { return (irq_stat_value() & 0x80) != 0; }
inline void clear_irq7() { irq_set_stat_value(irq_stat_value() & ~0x80u); }

struct Reply {
    uint8_t byte;
    bool ack;
};

// One byte as a guest driver moves it: write, wait for the shift and the acknowledge
// delay, read the answer, see whether the device acknowledged, then acknowledge the
// interrupt (CTRL bit 4) and clear I_STAT bit 7.
inline Reply exchange_byte(int slot, uint8_t b)
{
    send(b);
    run(1088 + 170);
    Reply r;
    r.byte = data();
    r.ack = (stat() & 0x80) != 0;
    ctrl(uint16_t(select_ctrl(slot) | 0x10));
    clear_irq7();
    return r;
}

// A whole selection: every byte of `tx` is sent even after a missing acknowledge, so a
// test sees what the device answers to each one; the selection ends afterwards.
inline std::vector<Reply> transfer(int slot, const std::vector<uint8_t>& tx, bool deselect = true)
{
    ctrl(select_ctrl(slot));
    std::vector<Reply> out;
    for (uint8_t b : tx) out.push_back(exchange_byte(slot, b));
    if (deselect) ctrl(0);
    return out;
}

inline std::vector<uint8_t> bytes_of(const std::vector<Reply>& r)
{
    std::vector<uint8_t> v;
    for (const Reply& x : r) v.push_back(x.byte);
    return v;
}

inline std::vector<bool> acks_of(const std::vector<Reply>& r)
{
    std::vector<bool> v;
    for (const Reply& x : r) v.push_back(x.ack);
    return v;
}

// Acknowledge on every byte but the last.
inline std::vector<bool> acks_but_last(size_t n)
{
    std::vector<bool> v(n, true);
    if (n) v.back() = false;
    return v;
}

// A fresh folder under the temporary folder, removed at the end.
// Power-on state of the port and the interrupt controller; cards unmounted; both
// controllers connected digital pads with nothing pressed.
inline void fresh_port()
{
    irq_reset();
    sio_set_dualshock_protocol(0);
    sio_reset();
    memcard_open(nullptr, nullptr);
    sio_pad_set_connected(0, 1);
    sio_pad_set_connected(1, 1);
}

// 81 52 00 00 MSB LSB and 134 more bytes: 5C 5D MSB LSB, the frame, checksum, end status.
constexpr size_t k_read_bytes = 140;
inline std::vector<uint8_t> read_command(uint16_t frame)
{
    std::vector<uint8_t> tx = {0x81, 0x52, 0x00, 0x00, uint8_t(frame >> 8), uint8_t(frame)};
    tx.resize(k_read_bytes, 0x00);
    return tx;
}

inline uint8_t write_checksum(uint16_t frame, const uint8_t* data)
{
    uint8_t x = uint8_t((frame >> 8) ^ (frame & 0xFF));
    for (int i = 0; i < 128; ++i) x ^= data[i];
    return x;
}

// 81 57 00 00 MSB LSB, 128 data bytes, the checksum and three more bytes.
inline std::vector<uint8_t> write_command(uint16_t frame, const uint8_t* data, uint8_t checksum)
{
    std::vector<uint8_t> tx = {0x81, 0x57, 0x00, 0x00, uint8_t(frame >> 8), uint8_t(frame)};
    tx.insert(tx.end(), data, data + 128);
    tx.push_back(checksum);
    tx.insert(tx.end(), {0x00, 0x00, 0x00});
    return tx;
}

}  // namespace siotest
