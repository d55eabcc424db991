// The serial port's save-state chunk: registers, both controllers' protocol state, the
// memory-card protocol state and the transfer model, little-endian and packed. Four sizes
// load: 565 (current), 561 (no mode lock or analog preference), 557 (also no rotary state)
// and 541 (also no rumble map or motors). Card images are not in the chunk: they live in
// the card files.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/state_check.h"
#include "devices/sio.h"
#include "devices/sio_internal.h"
#include "devices/sio_pad.h"

namespace {

constexpr size_t k_size_no_prefs = 561;
constexpr size_t k_size_no_rotary = 557;
constexpr size_t k_size_no_extras = 541;
// Bytes of one selection the port counts (it starts again at every selection).
constexpr int32_t k_max_bus_bytes = 1 << 24;

// Walks the chunk's fields in order, either writing them (out non-null), counting them
// (out null) or reading them (in non-null). Reading stops quietly at `limit`.
struct Cursor {
    uint8_t* out;
    const uint8_t* in;
    size_t pos;
    size_t limit;
};

void raw(Cursor& c, void* field, size_t n)
{
    if (c.in) {
        if (c.pos + n <= c.limit) std::memcpy(field, c.in + c.pos, n);
    } else if (c.out) {
        std::memcpy(c.out + c.pos, field, n);
    }
    c.pos += n;
}

// Integers are stored little-endian whatever the host.
template <typename T>
void num(Cursor& c, T& v)
{
    uint8_t b[sizeof(T)] = {};
    if (!c.in) {
        using U = typename std::make_unsigned<T>::type;
        const U u = U(v);
        for (size_t i = 0; i < sizeof(T); ++i) b[i] = uint8_t(u >> (8 * i));
    }
    raw(c, b, sizeof b);
    if (c.in && c.pos <= c.limit) {
        using U = typename std::make_unsigned<T>::type;
        U u = 0;
        for (size_t i = 0; i < sizeof(T); ++i) u = U(u | U(b[i]) << (8 * i));
        v = T(u);
    }
}

void pad_byte(Cursor& c)
{
    uint8_t zero = 0;
    raw(c, &zero, 1);
}

void card_context(Cursor& c, SioCardContext& k)
{
    num(c, k.state);
    num(c, k.command);
    num(c, k.frame);
    num(c, k.msb);
    num(c, k.lsb);
    raw(c, k.data, sizeof k.data);
    num(c, k.count);
    num(c, k.checksum);
    num(c, k.flag);
}

// The whole chunk, section by section; `size` limits how much of the newest sections a
// read takes.
void walk(Cursor& c, SioPortState& s, size_t size)
{
    // Registers.
    num(c, s.tx_byte);
    num(c, s.rx_byte);
    num(c, s.stat);
    num(c, s.mode);
    num(c, s.ctrl);
    num(c, s.baud);
    // Controllers.
    num(c, s.pads[0].type);
    num(c, s.pads[1].type);
    num(c, s.connected);
    num(c, s.pad_x.state);
    num(c, s.slot);
    raw(c, s.pad_x.reply, sizeof s.pad_x.reply);
    num(c, s.pad_x.reply_len);
    num(c, s.pad_x.reply_index);
    num(c, s.pad_x.command);
    num(c, s.pads[0].config_mode);
    num(c, s.pads[1].config_mode);
    num(c, s.pads[0].requested);
    pad_byte(c);
    num(c, s.pads[1].requested);
    pad_byte(c);
    // Cards.
    num(c, s.card.state);
    num(c, s.card_slot);
    num(c, s.card.command);
    num(c, s.card.frame);
    num(c, s.card.msb);
    num(c, s.card.lsb);
    raw(c, s.card.data, sizeof s.card.data);
    num(c, s.card.count);
    num(c, s.card.checksum);
    num(c, s.card.flag);
    card_context(c, s.card_saved[0]);
    card_context(c, s.card_saved[1]);
    // Timing.
    num(c, s.bus_device);
    num(c, s.timing_active);
    num(c, s.shift_active);
    num(c, s.shift_byte);
    num(c, s.shift_remaining);
    num(c, s.tx_buffered);
    num(c, s.buffered_byte);
    num(c, s.shift_ack_enable);
    num(c, s.buffered_ack_enable);
    num(c, s.ack_active);
    num(c, s.ack_remaining);
    num(c, s.ack_irq_latch);
    num(c, s.bus_owner);
    num(c, s.bus_byte_index);
    num(c, s.legacy_pending);
    num(c, s.legacy_countdown);
    num(c, s.ack_visible);
    num(c, s.irq_source.device);
    num(c, s.irq_source.slot);
    num(c, s.irq_source.marker);
    num(c, s.irq_source.card_state);
    num(c, s.irq_source_byte_seq);
    // Extras, newest last.
    if (size <= k_size_no_extras) return;
    raw(c, s.pads[0].rumble_map, 6);
    raw(c, s.pads[1].rumble_map, 6);
    num(c, s.pads[0].small_motor);
    num(c, s.pads[1].small_motor);
    num(c, s.pads[0].large_motor);
    num(c, s.pads[1].large_motor);
    if (size <= k_size_no_rotary) return;
    num(c, s.pads[0].rotary_pos);
    num(c, s.pads[1].rotary_pos);
    num(c, s.pads[0].ff_nibble);
    num(c, s.pads[1].ff_nibble);
    if (size <= k_size_no_prefs) return;
    num(c, s.pads[0].locked);
    num(c, s.pads[1].locked);
    num(c, s.pads[0].analog_pref);
    num(c, s.pads[1].analog_pref);
}

bool accepted_size(size_t size)
{
    return size == k_sio_state_size || size == k_size_no_prefs || size == k_size_no_rotary ||
           size == k_size_no_extras;
}

void check_card_context(StateCheck& c, const SioCardContext& k)
{
    c.range("state", k.state, 0, k_card_state_last);
    // States that index the frame with the count need it below the frame's size.
    c.range("count", k.count, 0, (k.state == 10 || k.state == 14) ? k_frame_bytes - 1 : k_frame_bytes);
}

void check_flag(StateCheck& c, const char* field, int32_t v) { c.range(field, v, 0, 1); }

// Every value that indexes a table, selects a path or counts down to an event must be in the
// range the port keeps it in before anything of the chunk is applied.
bool staged_valid(const SioPortState& s, StateCheck& c)
{
    c.range("pad_exchange_state", s.pad_x.state, 0, 2);
    c.range("slot", s.slot, 0, 1);
    c.range("card_slot", s.card_slot, 0, 1);
    c.range("bus_device", s.bus_device, k_bus_none, k_bus_card);
    c.range("bus_owner", s.bus_owner, k_owner_none, k_owner_other);
    for (int i = 0; i < 2; ++i) {
        const SioPadSlot& p = s.pads[i];
        c.at("pad", i);
        c.range("type", p.type, 0, 3);
        if (p.requested != 0xFF) c.range("requested", p.requested, 0, 3);
        c.range("config_mode", p.config_mode, 0, 1);
        c.range("ff_nibble", p.ff_nibble, 0, 15);
    }
    c.at("card", -1);
    check_card_context(c, s.card);
    for (int i = 0; i < 2; ++i) {
        c.at("saved card", i);
        check_card_context(c, s.card_saved[i]);
    }
    c.at(nullptr, -1);
    // The transfer model: flags, and countdowns no longer than the port ever schedules.
    check_flag(c, "timing_active", s.timing_active);
    check_flag(c, "shift_active", s.shift_active);
    check_flag(c, "shift_ack_enable", s.shift_ack_enable);
    check_flag(c, "tx_buffered", s.tx_buffered);
    check_flag(c, "buffered_ack_enable", s.buffered_ack_enable);
    check_flag(c, "ack_active", s.ack_active);
    check_flag(c, "ack_irq_latch", s.ack_irq_latch);
    check_flag(c, "legacy_pending", s.legacy_pending);
    c.range("shift_remaining", s.shift_remaining, 0, k_shift_cycles);
    c.range("ack_remaining", s.ack_remaining, 0, k_sync_ack_delay_cycles);
    c.range("ack_visible", s.ack_visible, 0, 2);
    c.range("legacy_countdown", s.legacy_countdown, 0, INT32_MAX);
    c.range("bus_byte_index", s.bus_byte_index, 0, k_max_bus_bytes);
    c.range("irq_source_device", s.irq_source.device, 0, 2);
    c.range("irq_source_slot", s.irq_source.slot, 0, 1);
    return c.ok;
}

// Reads a chunk into s (a copy of the live port) and checks it.
bool parse(const uint8_t* data, size_t size, SioPortState& s, StateCheck& c)
{
    if (!data || !accepted_size(size))
        return c.fail("size %zu (want %zu, %zu, %zu or %zu)", size, k_sio_state_size, k_size_no_prefs,
                      k_size_no_rotary, k_size_no_extras);
    Cursor cur{nullptr, data, 0, size};
    walk(cur, s, size);
    if (cur.pos != size) return c.fail("fields end at byte %zu of %zu", cur.pos, size);
    return staged_valid(s, c);
}

}  // namespace

size_t sio_card_state_size()
{
    Cursor c{nullptr, nullptr, 0, 0};
    SioPortState copy = g_sio;
    walk(c, copy, k_sio_state_size);
    return c.pos;
}

void sio_card_save_state(uint8_t* buffer)
{
    if (!buffer) return;
    Cursor c{buffer, nullptr, 0, k_sio_state_size};
    walk(c, g_sio, k_sio_state_size);
}

int sio_card_state_check(const uint8_t* data, size_t size, char* why, size_t why_size)
{
    StateCheck c(why, why_size);
    SioPortState s = g_sio;
    return parse(data, size, s, c) ? 1 : 0;
}

int sio_card_load_state(const uint8_t* data, size_t size)
{
    StateCheck c(nullptr, 0);
    SioPortState s = g_sio;
    if (!parse(data, size, s, c)) return 0;

    if (s.pad_x.reply_len > sizeof s.pad_x.reply) {
        s.pad_x.state = 0;
        s.pad_x.reply_len = 0;
        s.pad_x.reply_index = 0;
        s.pad_x.command = 0;
    }
    s.pad_x.active_slot = s.slot;
    for (SioPadSlot& p : s.pads) {
        if (size == k_size_no_extras) {
            static const uint8_t default_map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
            std::memcpy(p.rumble_map, default_map, 6);
            p.small_motor = 0;
            p.large_motor = 0;
        }
        if (size <= k_size_no_rotary) {
            p.rotary_pos = 0;
            p.ff_nibble = 0;
        }
        if (size <= k_size_no_prefs) {
            p.locked = 0;
            p.analog_pref = p.type == k_pad_rotary ? 2 : 1;
        } else {
            p.locked = p.locked ? 1 : 0;
            if (p.analog_pref != 2) p.analog_pref = 1;
        }
    }
    g_sio = s;
    sio_set_byte_seq(s.irq_source_byte_seq);
    return 1;
}

void sio_card_state_summary(SioStateSummary* out)
{
    if (!out) return;
    out->registers_end = 10;
    out->controllers_end = 38;
    out->cards_end = 475;
    out->timing_end = 533;
    out->extras_end = uint32_t(k_sio_state_size);
}
