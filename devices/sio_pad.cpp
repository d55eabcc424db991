// The two emulated controllers: host-side setters and getters, and the controller protocol
// (poll, configuration mode and its commands, rumble, rotary and twist controllers).
#include "devices/sio_pad.h"

#include <cstring>

#include "devices/sio_internal.h"

namespace {

bool s_multitap_analog = false;

// Null for anything but slots 0 and 1, which includes the -1 of an exchange with no active slot;
// callers test for it.
SioPadSlot* pad(int slot) { return (slot == 0 || slot == 1) ? &g_sio.pads[slot] : nullptr; }

// Out-of-range types fall back to 0, digital.
uint8_t clamp_type(int type) { return (type < 0 || type > 3) ? 0 : uint8_t(type); }

void store_sticks(SioPadSlot* p, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry)
{
    p->sticks[0] = lx;
    p->sticks[1] = ly;
    p->sticks[2] = rx;
    p->sticks[3] = ry;
}

// The range test must come first, since shifting by a negative slot would be undefined.
bool connected(int slot) { return (slot == 0 || slot == 1) && (g_sio.connected >> slot & 1); }

// The rotary controller's poll data: rotation = LX - 128 as a signed 16-bit value, then
// force feedback and the direction of the turn since the previous poll.
void jogcon_fill(SioPadSlot* p, uint8_t id, uint8_t* out)
{
    // LX 0x90 gives 16, LX 0x70 gives -16 and LX 0x00 gives -128. The -16 is sent as 0xF0 0xFF,
    // low byte first, with out[5] as the sign extension.
    const int8_t rotation = int8_t(uint8_t(p->sticks[0] - 0x80));
    uint8_t direction = 0;
    if (rotation > p->rotary_pos) direction = 1;
    else if (rotation < p->rotary_pos) direction = 2;
    out[0] = id;
    out[1] = 0x5A;
    out[2] = uint8_t(p->buttons);
    out[3] = uint8_t(p->buttons >> 8);
    out[4] = uint8_t(rotation);
    out[5] = rotation < 0 ? 0xFF : 0x00;
    out[6] = uint8_t(p->ff_nibble << 4 | direction);
    out[7] = 0x00;
    // Each reply uses up the movement, so an unchanged stick gives direction 0 next time. Building
    // a reply therefore changes state.
    p->rotary_pos = rotation;
}

uint8_t pad_id(const SioPadSlot* p)
{
    // Configuration mode hides the controller type. The twist controller does not get here,
    // because command_byte answers it before build_poll is called.
    if (p->config_mode) return 0xF3;
    switch (p->type) {
    case k_pad_analog: return 0x73;
    case k_pad_rotary: return 0xE3;
    default: return 0x41;
    }
}

// Builds the poll reply for the slot; returns its length.
uint8_t build_poll(SioPadSlot* p, uint8_t* r)
{
    const uint8_t id = pad_id(p);
    if (p->type == k_pad_rotary) {
        jogcon_fill(p, id, r);
        return 8;
    }
    r[0] = id;
    r[1] = 0x5A;
    r[2] = uint8_t(p->buttons);
    r[3] = uint8_t(p->buttons >> 8);
    // The low digit of the id counts the 16-bit units after the two header bytes: 0x41 means 2 + 2
    // = 4 bytes, 0xF3 means 2 + 6 = 8. A digital pad in configuration mode must therefore send the
    // stick bytes as well.
    if (p->type == k_pad_digital && !p->config_mode) return 4;
    // The right stick goes out first, unlike the storage order in sticks.
    r[4] = p->sticks[2];
    r[5] = p->sticks[3];
    r[6] = p->sticks[0];
    r[7] = p->sticks[1];
    return 8;
}

// Reply bytes 2..7 of the configuration commands (after 0xF3 0x5A).
bool config_reply(const SioPadSlot* p, uint8_t cmd, bool fixed, uint8_t* six)
{
    // With fixed replies a rotary controller answers from the same tables as the others.
    const bool rotary = !fixed && p->type == k_pad_rotary;
    static const uint8_t zeros[6] = {0, 0, 0, 0, 0, 0};
    const uint8_t* src = zeros;
    // Built on each call, because its second byte reports whether the type is anything but
    // digital.
    uint8_t status[6] = {0x03, uint8_t(p->type != 0 ? 1 : 0), 0x01, 0x02, 0x01, 0x00};
    static const uint8_t status_rotary[6] = {0x01, 0x02, 0x01, 0x01, 0x01, 0x00};
    static const uint8_t actuator[6] = {0x00, 0x00, 0x01, 0x02, 0x00, 0x0A};
    static const uint8_t combination[6] = {0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
    static const uint8_t mode_info[6] = {0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
    switch (cmd) {
    case 0x44: case 0x4F: src = zeros; break;
    case 0x45: src = rotary ? status_rotary : status; break;
    case 0x46: src = rotary ? zeros : actuator; break;
    case 0x47: src = combination; break;
    case 0x4C: src = rotary ? zeros : mode_info; break;
    // The old map is copied when the command byte arrives, before the parameters of the same
    // command overwrite it, so the guest reads back the previous mapping.
    case 0x4D: src = fixed ? zeros : p->rumble_map; break;
    default: return false;
    }
    std::memcpy(six, src, 6);
    return true;
}

void exchange_idle() { sio_pad_exchange_clear(); }

// Applies the host's deferred type changes that may take effect now.
void apply_requested_types()
{
    // Runs while the exchange is idle, so that a type cannot change halfway through a reply. A
    // request that has to wait stays in requested and is tried again at the next idle byte.
    for (int s = 0; s < 2; ++s) {
        SioPadSlot* p = &g_sio.pads[s];
        if (p->requested == 0xFF || p->config_mode) continue;
        // The guest's lock holds back changes among digital, analog and rotary, but not a change
        // to or from twist: a locked analog pad (1) asked for digital (0) waits, asked for twist
        // (3) it switches.
        const bool crosses_twist = (p->type == k_pad_twist) != (p->requested == k_pad_twist);
        if (p->locked && !crosses_twist) continue;
        // Must run before type is stored, because it compares the old type with the new one and
        // does nothing when they are equal.
        sio_pad_type_change_effects(s, p->requested);
        if (p->requested == k_pad_analog || p->requested == k_pad_rotary) p->analog_pref = p->requested;
        p->type = p->requested;
        p->requested = 0xFF;
    }
}

// Parameter bytes that change the controller (position 2 is the first parameter).
void parameter_effects(uint8_t pos, uint8_t byte)
{
    SioPadExchange& x = g_sio.pad_x;
    const int slot = x.active_slot >= 0 ? x.active_slot : g_sio.slot;
    SioPadSlot* p = pad(slot);
    if (!p) return;
    // Positions 2 to 7 match map entries 0 to 5. With a map starting 0x00, 0x01, the byte at
    // position 2 drives the small motor and the one at 3 the large motor; entries of 0xFF ignore
    // their byte. A digital pad's four-byte reply ends the exchange after position 3, so its later
    // entries have no effect.
    if (x.command == 0x42 && pos >= 2 && pos <= 7 && p->type != k_pad_twist) {
        const uint8_t m = p->rumble_map[pos - 2];
        if (m == 0x00) {
            // The rotary controller takes force feedback from the high half: byte 0x35 stores 3.
            if (p->type == k_pad_rotary) p->ff_nibble = byte >> 4;
            else p->small_motor = byte;
        } else if (m == 0x01) {
            p->large_motor = byte;
        }
    }
    // Stored even with fixed replies, since that test comes further down; rumble mapping works in
    // both modes.
    if (x.command == 0x4D && pos >= 2 && pos <= 7) p->rumble_map[pos - 2] = byte;
    // The first parameter picks the variant of the reply. Bytes 4 to 7 have not been sent at
    // position 2, so they can still be patched in the reply built by command_byte. Values not
    // listed leave the table bytes as they were.
    if (pos == 2 && p->type == k_pad_rotary && !g_sio.fixed_config) {
        if (x.command == 0x46) {
            static const uint8_t one[4] = {0x01, 0x01, 0x01, 0x14};
            static const uint8_t zero[4] = {0x01, 0x02, 0x00, 0x0A};
            if (byte == 1) std::memcpy(x.reply + 4, one, 4);
            else if (byte == 0) std::memcpy(x.reply + 4, zero, 4);
        } else if (x.command == 0x47) {
            if (byte != 0) std::memset(x.reply + 4, 0, 4);
        } else if (x.command == 0x4C) {
            if (byte == 1) x.reply[4] = 0x03;
            else if (byte == 0) x.reply[5] = 0x04;
        }
    }
    // Mode, type and lock changes stop here under fixed replies, where the guest must not be able
    // to alter them.
    if (g_sio.fixed_config || x.active_slot < 0) return;
    // Any value but 1 leaves configuration mode. The reply under way was built before this, so the
    // 0xF3 id shows from the next exchange.
    if (x.command == 0x43 && pos == 2) p->config_mode = byte == 1;
    if (x.command == 0x44 && pos == 2) {
        // Value 1 selects analog_pref, so a rotary controller returns to rotary rather than plain
        // analog; other values select digital. A pending host request is dropped so that it cannot
        // undo the guest's choice.
        p->type = byte == 1 ? p->analog_pref : 0;
        p->requested = 0xFF;
    }
    if (x.command == 0x44 && pos == 3) {
        // Only 2 and 3 touch the lock; other values keep it.
        if (byte == 2) p->locked = 0;
        else if (byte == 3) p->locked = 1;
    }
}

// The command byte: builds the reply; returns false when the controller ends the exchange.
bool command_byte(uint8_t cmd, uint8_t* answer)
{
    SioPadExchange& x = g_sio.pad_x;
    // Byte 0 of the reply is the answer to the command byte itself, so the parameter bytes
    // continue at 1, the 0x5A.
    x.reply_index = 1;
    x.command = cmd;
    SioPadSlot* p = pad(x.active_slot);
    // Checked again because the controller may have been disconnected since its address byte.
    if (!p || !connected(x.active_slot)) return false;
    if (p->type == k_pad_twist) {
        const uint8_t r[8] = {0x23, 0x5A, uint8_t(p->buttons), uint8_t(p->buttons >> 8),
                              p->sticks[0], p->twist[0], p->twist[1], p->twist[2]};
        std::memcpy(x.reply, r, 8);
        *answer = 0x23;
        // Other commands still get the 0x23 id as answer, but the false return ends the exchange
        // without an acknowledge.
        if (cmd != 0x42) return false;
        x.reply_len = 8;
        return true;
    }
    if (cmd == 0x42) {
        x.reply_len = build_poll(p, x.reply);
        *answer = x.reply[0];
        return true;
    }
    // With configuration disabled only the 0x42 poll is answered.
    if (!p->config_enabled) return false;
    if (cmd == 0x43) {
        // Outside configuration mode 0x43 answers like a poll, including the rotary position
        // update; inside it, or with fixed replies, the six data bytes are zero.
        if (g_sio.fixed_config || p->config_mode) {
            std::memset(x.reply, 0, 8);
            x.reply[0] = 0xF3;
            x.reply[1] = 0x5A;
            x.reply_len = 8;
        } else {
            x.reply_len = build_poll(p, x.reply);
        }
        *answer = x.reply[0];
        return true;
    }
    bool allowed;
    // Fixed replies need no configuration mode first, but refuse 0x44 and 0x4F. Otherwise the
    // commands are answered only between entering and leaving configuration mode.
    if (g_sio.fixed_config)
        allowed = cmd == 0x45 || cmd == 0x46 || cmd == 0x47 || cmd == 0x4C || cmd == 0x4D;
    else
        allowed = p->config_mode && ((cmd >= 0x44 && cmd <= 0x47) || cmd == 0x4C || cmd == 0x4D || cmd == 0x4F);
    if (!allowed || !config_reply(p, cmd, g_sio.fixed_config != 0, x.reply + 2)) return false;
    x.reply[0] = 0xF3;
    x.reply[1] = 0x5A;
    x.reply_len = 8;
    *answer = 0xF3;
    return true;
}

}  // namespace

void sio_pad_exchange_clear()
{
    SioPadExchange& x = g_sio.pad_x;
    x.state = 0;
    // Slot 0 is a valid slot, so -1 marks that none is active.
    x.active_slot = -1;
    std::memset(x.reply, 0, sizeof x.reply);
    x.reply_len = 0;
    x.reply_index = 0;
    x.command = 0;
}

void sio_pad_type_change_effects(int slot, uint8_t type)
{
    SioPadSlot* p = pad(slot);
    // Call this before storing the new type; afterwards both would be equal and nothing would be
    // reset.
    if (!p || p->type == type) return;
    p->rotary_pos = 0;
    p->ff_nibble = 0;
    // Only a change to or from twist loses mode, lock, map and motors. Going from digital to
    // analog keeps them.
    if (p->type == k_pad_twist || type == k_pad_twist) {
        p->config_mode = 0;
        p->locked = 0;
        std::memset(p->rumble_map, 0xFF, sizeof p->rumble_map);
        p->small_motor = 0;
        p->large_motor = 0;
    }
}

void sio_pad_reset_slots()
{
    for (SioPadSlot& p : g_sio.pads) {
        std::memset(&p, 0, sizeof p);
        // Buttons are active low, so all ones means nothing pressed. Both slots end up
        // disconnected, unlike after sio_pad_reset_link.
        p.buttons = 0xFFFF;
        std::memset(p.sticks, 0x80, sizeof p.sticks);
        p.requested = 0xFF;
        p.analog_pref = 1;
        p.config_enabled = 1;
        std::memset(p.rumble_map, 0xFF, sizeof p.rumble_map);
    }
    g_sio.connected = 0;
    sio_pad_exchange_clear();
}

void sio_pad_exchange(uint8_t byte)
{
    SioPadExchange& x = g_sio.pad_x;
    uint8_t answer = 0xFF;
    bool ack = false;
    switch (x.state) {
    case 0:
        // Requests for both slots are applied before the byte is examined, so the reply that may
        // follow already uses the new type.
        apply_requested_types();
        if (byte == 0x01 && connected(g_sio.slot)) {
            x.active_slot = g_sio.slot;
            x.state = 1;
            ack = true;
        }
        break;
    case 1:
        // A refused command returns to idle; its answer is 0xFF, or the 0x23 that a twist
        // controller leaves.
        if (command_byte(byte, &answer)) {
            x.state = 2;
            ack = true;
        } else {
            const uint8_t keep = answer;
            exchange_idle();
            answer = keep;
        }
        break;
    default: {
        const uint8_t pos = x.reply_index;
        // Runs before the reply byte is fetched, so that patches reach the guest in the same
        // exchange and the last parameter takes effect before the exchange is cleared.
        parameter_effects(pos, byte);
        if (pos >= x.reply_len || pos >= sizeof x.reply) {
            exchange_idle();
        } else {
            answer = x.reply[pos];
            x.reply_index = uint8_t(pos + 1);
            // The last byte gets no acknowledge, which tells the guest that the reply is over: in
            // an 8-byte reply the byte at position 7 makes the index 8 and clears the exchange.
            if (x.reply_index >= x.reply_len) exchange_idle();
            else ack = true;
        }
        break;
    }
    }
    g_sio.rx_byte = answer;
    g_sio.stat |= k_stat_tx_ready | k_stat_rx_ready | k_stat_tx_done;
    if (ack) g_sio.stat |= k_stat_ack;
    else g_sio.stat &= uint16_t(~k_stat_ack);
}

// ---- Host side -------------------------------------------------------------------------

void sio_pad_set_buttons(int slot, uint16_t buttons)
{
    if (SioPadSlot* p = pad(slot)) p->buttons = buttons;
}

void sio_pad_set_buttons_slot0(uint16_t buttons) { g_sio.pads[0].buttons = buttons; }

void sio_pad_set_sticks(int slot, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry)
{
    if (SioPadSlot* p = pad(slot)) store_sticks(p, lx, ly, rx, ry);
}

void sio_pad_set_negcon(int slot, uint8_t i, uint8_t ii, uint8_t l)
{
    if (SioPadSlot* p = pad(slot)) {
        p->twist[0] = i;
        p->twist[1] = ii;
        p->twist[2] = l;
    }
}

void sio_pad_set_analog(int slot, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry)
{
    SioPadSlot* p = pad(slot);
    if (!p) return;
    const uint8_t type = analog ? k_pad_analog : k_pad_digital;
    // Takes effect at once, regardless of lock or configuration mode. The effects need the old
    // type, so they come before the assignment.
    sio_pad_type_change_effects(slot, type);
    p->type = type;
    // Switching to digital leaves the preference alone, so the guest's 0x44 can still bring back
    // the earlier type.
    if (analog) p->analog_pref = 1;
    p->requested = 0xFF;
    store_sticks(p, lx, ly, rx, ry);
}

void sio_pad_set_type(int slot, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry)
{
    SioPadSlot* p = pad(slot);
    if (!p) return;
    const uint8_t t = clamp_type(type);
    // A rotary controller depends on the configuration commands, so they are turned on with it.
    if (t == k_pad_rotary) p->config_enabled = 1;
    sio_pad_type_change_effects(slot, t);
    p->type = t;
    if (t == k_pad_analog || t == k_pad_rotary) p->analog_pref = t;
    p->requested = 0xFF;
    store_sticks(p, lx, ly, rx, ry);
}

void sio_pad_request_type(int slot, int type)
{
    SioPadSlot* p = pad(slot);
    if (!p) return;
    const uint8_t t = clamp_type(type);
    if (t == k_pad_rotary) p->config_enabled = 1;
    // Asking for the current type cancels an earlier pending request. Otherwise the change waits
    // for apply_requested_types.
    p->requested = t == p->type ? 0xFF : t;
}

void sio_pad_set_config_enabled(int slot, int enabled)
{
    SioPadSlot* p = pad(slot);
    if (!p) return;
    p->config_enabled = enabled ? 1 : 0;
    // Once disabled, 0x43 is refused and the guest could no longer leave configuration mode or
    // manage the motors, so both are cleared here. Lock and rumble map are kept.
    if (!enabled) {
        p->config_mode = 0;
        p->small_motor = 0;
        p->large_motor = 0;
    }
}

void sio_pad_set_connected(int slot, int on)
{
    SioPadSlot* p = pad(slot);
    if (!p) return;
    if (on) {
        g_sio.connected = uint8_t(g_sio.connected | 1u << slot);
    } else {
        g_sio.connected = uint8_t(g_sio.connected & ~(1u << slot));
        // Motors are stopped so that no rumble returns when the slot is connected again; type,
        // mode and lock survive.
        p->small_motor = 0;
        p->large_motor = 0;
        p->rotary_pos = 0;
        p->ff_nibble = 0;
    }
}

void sio_pad_mark_connected(int slot)
{
    if (pad(slot)) g_sio.connected = uint8_t(g_sio.connected | 1u << slot);
}

void sio_set_dualshock_protocol(int on)
{
    g_sio.fixed_config = on ? 1 : 0;
    // Under fixed replies 0x43 no longer changes the mode, so a pad left in it would keep
    // answering with 0xF3.
    g_sio.pads[0].config_mode = 0;
    g_sio.pads[1].config_mode = 0;
}

int sio_dualshock_protocol() { return g_sio.fixed_config; }

uint32_t sio_pad_reset_link()
{
    // The bus is released only if a controller held it; a card transfer in progress keeps its
    // ownership.
    const bool pad_owned = g_sio.bus_device == k_bus_pad;
    sio_pad_exchange_clear();
    // Replaces the -1 just set by the clear. The state stays 0, so the next accepted address byte
    // sets the slot anew.
    g_sio.pad_x.active_slot = 0;
    if (pad_owned) g_sio.bus_device = k_bus_none;
    for (SioPadSlot& p : g_sio.pads) {
        const bool was_digital = p.type == k_pad_digital;
        p.buttons = 0xFFFF;
        std::memset(p.sticks, 0x80, sizeof p.sticks);
        p.type = k_pad_digital;
        p.requested = 0xFF;
        p.config_enabled = 1;
        p.analog_pref = 1;
        p.config_mode = 0;
        p.locked = 0;
        p.small_motor = 0;
        p.large_motor = 0;
        std::memset(p.rumble_map, 0xFF, sizeof p.rumble_map);
        if (!was_digital) {
            p.rotary_pos = 0;
            p.ff_nibble = 0;
        }
    }
    g_sio.connected = uint8_t(g_sio.connected | 3);
    return g_sio.connected;
}

uint8_t sio_pad_get_rumble(int slot, uint8_t* small_out, uint8_t* large_out)
{
    uint8_t s = 0, l = 0;
    // A disconnected or invalid slot reports still motors. Either output pointer may be null, and
    // the small motor is also the return value.
    if (connected(slot)) {
        s = g_sio.pads[slot].small_motor;
        l = g_sio.pads[slot].large_motor;
    }
    if (small_out) *small_out = s;
    if (large_out) *large_out = l;
    return s;
}

uint16_t sio_pad_buttons() { return g_sio.pads[0].buttons; }
// An invalid slot reads as all buttons released, not as 0, which would mean all pressed.
uint16_t sio_pad_get_buttons(int slot) { return pad(slot) ? pad(slot)->buttons : 0xFFFF; }
int sio_pad_is_connected(int slot) { return connected(slot) ? 1 : 0; }
int sio_pad_type(int slot) { return pad(slot) ? pad(slot)->type : 0; }
int sio_pad_mode_locked(int slot) { return pad(slot) ? pad(slot)->locked : 0; }
int sio_pad_config_enabled(int slot) { return pad(slot) ? pad(slot)->config_enabled : 0; }
int sio_pad_in_config_mode(int slot) { return pad(slot) ? pad(slot)->config_mode : 0; }

void sio_pad_get_sticks(int slot, uint8_t out[4])
{
    if (const SioPadSlot* p = pad(slot)) std::memcpy(out, p->sticks, 4);
    else std::memset(out, 0x80, 4);
}

void sio_pad_get_negcon(int slot, uint8_t out[3])
{
    if (const SioPadSlot* p = pad(slot)) std::memcpy(out, p->twist, 3);
    else std::memset(out, 0, 3);
}

void sio_set_multitap_analog(bool on) { s_multitap_analog = on; }
bool sio_multitap_analog() { return s_multitap_analog; }
int sio_port_on_multitap(int) { return 0; }
void sio_set_multitap_active(int) {}
void sio_set_multitap_port(int) {}
int sio_multitap_active() { return 0; }
int sio_multitap_port() { return 0; }
