// Debug input override state (see dbg_input.h).
#include "core/frame_count.h"
#include "debug/server/dbg_input.h"


// One shared state answers the pad queries. For the first port a running route wins over the held
// word, whose hold does not count down meanwhile. Routes and holds advance once per call, not per
// frame, so an extra query shortens them.
DbgInputOverride dbg_input;

namespace {

// Counts down a hold; the call that reaches 0 still returns the word, the next reads -1.
int32_t take_held(int32_t* word, int32_t* hold)
{
    const int32_t result = *word;
    // With a hold of 2, two calls return the word and the third -1. A hold of 0 never expires.
    if (result >= 0 && *hold > 0 && --*hold == 0) *word = -1;
    return result;
}

} // namespace

void dbg_input_reset() { dbg_input = DbgInputOverride(); }

int32_t dbg_pad_override_buttons()
{
    DbgInputOverride& s = dbg_input;
    if (s.route_active && s.route_index < s.route_count && host_frame_count >= s.route_start_frame) {
        const int32_t result = s.route[s.route_index].buttons;
        // The result was taken before stepping, so a step's last call still returns its own
        // buttons. A step loaded with 0 frames never counts down and stays in force.
        if (s.route_remaining != 0 && --s.route_remaining == 0) {
            if (++s.route_index < s.route_count) s.route_remaining = s.route[s.route_index].frames;
            else s.route_active = 0;
        }
        return result;
    }
    return take_held(&s.port1, &s.port1_hold);
}

int32_t dbg_pad_override_buttons2() { return take_held(&dbg_input.port2, &dbg_input.port2_hold); }

int dbg_pad_override_analog(uint32_t* axes)
{
    if (!dbg_input.analog_active) return 0;
    if (axes) *axes = dbg_input.analog_axes;
    return 1;
}

int dbg_pad_override_triggers(uint8_t* left, uint8_t* right)
{
    if (!dbg_input.triggers_active) return 0;
    if (left) *left = dbg_input.trigger_left;
    if (right) *right = dbg_input.trigger_right;
    return 1;
}

int dbg_pad_override_host_layer(uint16_t* buttons, uint32_t* sticks, uint8_t* left, uint8_t* right)
{
    if (!dbg_input.host_active) return 0;
    if (buttons) *buttons = dbg_input.host_buttons;
    if (sticks) *sticks = dbg_input.host_sticks;
    if (left) *left = dbg_input.host_left;
    if (right) *right = dbg_input.host_right;
    return 1;
}

int32_t dbg_pad_override_type() { return dbg_input.cold_boot_pad_type; }
int dbg_turbo_requested() { return dbg_input.turbo ? 1 : 0; }

void dbg_input_set_initial_pad_type(int32_t type)
{
    // Button bits are active low, so this is a pad with nothing pressed, held without expiry; 0x80
    // in each axis byte is centred.
    dbg_input.port1 = 0xFFFF;
    dbg_input.port1_hold = 0;
    dbg_input.analog_active = 1;
    dbg_input.analog_axes = 0x80808080u;
    dbg_input.cold_boot_pad_type = type;
}
