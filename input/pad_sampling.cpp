// Pad sampling: once per frame each player's gamepad, keyboard and developer input are
// merged into a pad record through the mod runtime's sampler and land in the emulated
// controller slot; the mod controller policy picks analog or digital mode.
#include "input/controls.h"

#include "devices/sio_pad.h"
#include "input/gamepad_layer.h"
#include "input/input_internal.h"
#include "input/keybinds.h"
#include "input/mouse.h"
#include "mods/mod_input.h"
#include "mods/mod_policy.h"
#include "mods/mods.h"
#include "platform/host_input.h"
#include "state/state.h"

#include <cmath>
#include <cstdio>

namespace {

// Turns gamepad, keyboard, developer and mod input into pad records. input_poll_pads hands the
// sampler a table of callbacks, which lead back into input_read_pad, input_source_neutral and
// input_apply_source; a sampled record then goes to netplay_apply_pad. input_update_pad is a
// separate route that writes a ready button word straight to port 0. Button words are active low
// throughout, so sources are merged with AND, and a mod's presentation policy may override the
// configured mode on each route.
int (*s_post_load_hold)(void*) = nullptr;
const uint8_t* (*s_keyboard_source)() = nullptr;

bool has_source(const InputPort& p)
{
    return p.kind != INPUT_KIND_NONE;
}

// Word of every connected gamepad, each through its own device's mapping.
uint16_t dev_buttons(bool analog)
{
    const InputGamepadLayer* gl = input_gamepad_layer();
    std::vector<PlatformGamepad*> pads;
    input_dev_gamepads(&pads);
    // All bits set means nothing pressed, which is also the answer with no gamepads. A clear bit
    // from any pad survives the AND: 0xFFEF and 0xFFDF give 0xFFCF, both buttons held.
    uint16_t word = 0xFFFF;
    for (PlatformGamepad* pad : pads) {
        // Only the device key is filled in, to look up the mapping for this pad.
        InputPort probe;
        gl->guid(pad, probe.device_key);
        word &= input_gamepad_buttons(input_mapping_for_device(&probe), pad, analog, g_input_global_deadzone, 0);
    }
    return word;
}

bool stick_moved_of(PlatformGamepad* pad, int32_t deadzone)
{
    const InputGamepadLayer* gl = input_gamepad_layer();
    const double x = gl->axis(pad, 0), y = gl->axis(pad, 1);
    // The dead zone is a circle, not a square: axes 3000 and 4000 lie 5000 from the centre, which
    // counts as moved for a dead zone of 4999 but not for 5000.
    return std::sqrt(x * x + y * y) > double(deadzone);
}

// Asks the player's presentation policy; an answer other than 1 or 2 is reported and the
// fallback mode stays.
uint32_t ask_policy(int player, const InputPadPolicyRequest& req, int fallback)
{
    // Callers must have checked that this player has a policy, since the pointer is used at once.
    const ModControllerPresentation* policy = input_pad_policy(player);
    const uint32_t answer = policy->policy(&req);
    if (answer == 1 || answer == 2) return answer;
    std::fprintf(stderr, "korvinale: mod controller policy returned invalid mode %u (player %u)\n", answer,
                 unsigned(player));
    return uint32_t(fallback);
}

int cb_post_load_hold(void*)
{
    return s_post_load_hold ? s_post_load_hold(nullptr) : 0;
}

int cb_read_pad(void*, int port, PadRecord* out, int hold)
{
    return input_read_pad(port, out, hold, 0);
}

int cb_source_state(void*, int port, ModInputSourceState* state, int* replaced)
{
    bool removed = false;
    const bool ran = port >= 0 && mod_input_run_controller_source(uint32_t(port), state, &removed);
    if (replaced) *replaced = removed ? 1 : 0;
    return ran ? 1 : 0;
}

void cb_source_neutral(void*, int port, PadRecord* out)
{
    input_source_neutral(port, out);
}

void cb_apply_source(void*, int port, const ModInputSourceState* state, int hold, PadRecord* out)
{
    input_apply_source(port, state, hold, out);
}

int cb_pad_transform(void*, int port, const ModPadSourceFrame* source, const ModPadFrame* current, ModPadFrame* out)
{
    return port >= 0 && mod_input_run_pad_transform(uint32_t(port), source, current, out) ? 1 : 0;
}

int cb_read_raw_pad(void*, int port, uint16_t* buttons, uint8_t sticks[4])
{
    // On failure the caller's buttons and sticks are left untouched.
    if (port < 0 || port > 1) return 0;
    PadRecord rec;
    if (!input_read_pad(port, &rec, 0, 1)) return 0;
    *buttons = rec.buttons;
    for (int i = 0; i < 4; ++i) sticks[i] = rec.sticks[i];
    return 1;
}

} // namespace

// Players count from 1 and ports from 0. Null means that no policy is set and the configured mode
// stands.
const ModControllerPresentation* input_pad_policy(int player)
{
    if (player < 1 || player > 2) return nullptr;
    const ModControllerPresentation& p = g_mod_policy.controller_presentation[player - 1];
    return p.policy ? &p : nullptr;
}

int input_configured_mode(int port)
{
    if (port < 0 || port > 1) return 1;
    const int32_t forced = g_mod_policy.controller_mode[port];
    // A negative override means none; 0 and above replace the port's own setting.
    return forced >= 0 ? forced : g_input_ports[port].mode;
}

void input_set_post_load_hold(int (*hold)(void* user))
{
    s_post_load_hold = hold;
}

void input_set_keyboard_state_source(const uint8_t* (*source)())
{
    s_keyboard_source = source;
}

const uint8_t* input_keyboard_state()
{
    return s_keyboard_source ? s_keyboard_source() : platform_keyboard_state();
}

int input_update_pad_mod(int port, int player, int mode, const uint8_t flags[3], const InputPort* p,
                         uint16_t buttons, const uint8_t sticks[4])
{
    // Without a policy the mode passes through unchanged, and no device is read for evidence.
    if (!input_pad_policy(player)) return mode;
    const bool dev = flags[2] != 0;
    const bool own_pad = flags[0] && p && p->kind == INPUT_KIND_GAMEPAD && p->gamepad;
    bool moved = false, dpad = false;
    if (own_pad) {
        moved = stick_moved_of(p->gamepad, p->deadzone < 1 ? g_input_global_deadzone : p->deadzone);
        // Bits 0x00F0 are the four d-pad directions. 0xFFEF leaves 0x00E0, so one is held; 0xFFFF
        // leaves 0x00F0, so none is.
        dpad = (input_gamepad_buttons(input_mapping_for_device(p), p->gamepad, true, p->deadzone, 0) & 0x00F0) !=
               0x00F0;
    } else if (dev) {
        std::vector<PlatformGamepad*> pads;
        input_dev_gamepads(&pads);
        for (PlatformGamepad* pad : pads) moved = moved || stick_moved_of(pad, g_input_global_deadzone);
        dpad = (dev_buttons(true) & 0x00F0) != 0x00F0;
    }
    // The keyboard's d-pad keys count only when the port has no gamepad of its own and no
    // direction was found yet.
    if (!own_pad && !dpad) dpad = keybinds_dpad_pressed(input_keyboard_state(), player);
    InputPadPolicyRequest req = {};
    req.size = 48;
    req.player = uint32_t(player);
    req.port = uint32_t(port);
    // The policy sees only 1 or 2, so a configured 0 is sent as 1, but an invalid answer falls
    // back to the original value.
    req.mode = req.mode_again = mode == 2 ? 2 : 1;
    req.stick_moved = moved;
    req.dpad_pressed = dpad;
    req.buttons = buttons;
    for (int i = 0; i < 4; ++i) req.sticks[i] = sticks[i];
    return int(ask_policy(player, req, mode));
}

// Returns 0 with a neutral record marked not valid when the port is out of range or has no input
// at all; otherwise 1 with a valid record.
int input_read_pad(int port, PadRecord* out, int hold, int raw)
{
    *out = PadRecord{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};
    if (port < 0 || port > 1) return 0;
    const InputPort& p = g_input_ports[port];
    const int player = port + 1;
    const bool dev = dev_input_enabled() && port == 0;
    if (!has_source(p) && !dev) return 0;
    const uint8_t* keys = input_keyboard_state();
    const int mode = input_configured_mode(port);
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    // A policy needs the stick values in its request, so they are read even if the mode turns out
    // digital.
    if (mode == 1 || p.steering || raw || input_pad_policy(player)) input_read_sticks(port, player, sticks);

    const InputMapping* mapping = input_mapping_for_device(&p);
    auto port_word = [&](bool analog, uint32_t mask) -> uint16_t {
        if (p.kind == INPUT_KIND_GAMEPAD) return input_gamepad_buttons(mapping, p.gamepad, analog, p.deadzone, mask);
        if (p.kind == INPUT_KIND_KEYBOARD) return uint16_t(keybinds_pad_buttons(keys, player));
        return 0xFFFF;
    };
    // Only the first port holds back the reserved buttons.
    const uint32_t mask = port == 0 ? g_input_reserved_buttons : 0;
    const uint8_t flags[3] = {uint8_t(has_source(p)), 1, uint8_t(dev)};
    // The final mode is not known yet, so the policy is shown the word as read in analog mode; the
    // word is read again below for the mode chosen.
    const int m = input_update_pad_mod(port, player, mode, flags, &p, port_word(true, mask), sticks);
    const uint8_t type = p.steering ? 2 : (m == 1 ? 1 : 0);
    // Checked after the policy has run, so a held pad reports its current type while its buttons
    // and sticks stay neutral.
    if (hold) {
        *out = PadRecord{0xFFFF, {0x80, 0x80, 0x80, 0x80}, type, 1};
        return 1;
    }
    const bool analog = p.steering || raw || m == 1;
    uint16_t buttons = port_word(analog, mask);
    // Keyboard bindings add to a gamepad's presses; on a keyboard port this repeats the same word
    // and changes nothing.
    buttons &= uint16_t(keybinds_pad_buttons(keys, player));
    if (dev) buttons &= dev_buttons(analog);
    if (raw || m == 1) {
        keybinds_stick_bytes(keys, player, sticks);
        if (dev) input_dev_sticks(sticks);
        if (m == 1) {
            *out = PadRecord{buttons, {sticks[0], sticks[1], sticks[2], sticks[3]}, type, 1};
            return 1;
        }
    }
    // A digital pad reports centred sticks. Raw reads and steering controllers keep theirs
    // whatever the mode.
    if (!raw && !p.steering) sticks[0] = sticks[1] = sticks[2] = sticks[3] = 0x80;
    *out = PadRecord{buttons, {sticks[0], sticks[1], sticks[2], sticks[3]}, type, 1};
    return 1;
}

void input_update_pad(uint16_t buttons)
{
    sio_pad_set_buttons(0, buttons);
    const InputPort& p = g_input_ports[0];
    int mode = input_configured_mode(0);
    // With no device on the port, developer input counts as an analog pad.
    if (!has_source(p) && dev_input_enabled()) mode = 1;
    if (input_pad_policy(1)) {
        InputPadPolicyRequest req = {};
        req.size = 48;
        req.player = 1;
        req.port = 0;
        req.mode = req.mode_again = mode == 2 ? 2 : 1;
        req.dpad_pressed = (buttons & 0x00F0) != 0x00F0;
        req.buttons = buttons;
        for (uint32_t& s : req.sticks) s = 0x80;
        mode = int(ask_policy(1, req, mode));
    }
    uint8_t lx = 0x80, ly = 0x80;
    if (mode == 1) {
        // In analog mode the d-pad drives the left stick to its ends. Right wins over left and
        // down over up: 0xFF5F, with both sideways bits clear, gives lx 0xFF.
        if (!(buttons & 0x0020)) lx = 0xFF;
        else if (!(buttons & 0x0080)) lx = 0x00;
        if (!(buttons & 0x0040)) ly = 0xFF;
        else if (!(buttons & 0x0010)) ly = 0x00;
    }
    sio_pad_set_sticks(0, lx, ly, 0x80, 0x80);
    sio_pad_request_type(0, p.steering ? 2 : (mode == 1 ? 1 : 0));
    const uint8_t applied[4] = {lx, ly, 0x80, 0x80};
    // Records the same buttons, sticks and type that were just sent to the slot.
    selfcheck_record_pad(0, buttons, applied, uint8_t(p.steering ? 2 : (mode == 1 ? 1 : 0)));
}

void input_source_neutral(int port, PadRecord* out)
{
    *out = PadRecord{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
    if (port < 0 || port > 1) return;
    const InputPort& p = g_input_ports[port];
    const ModControllerPresentation* policy = input_pad_policy(port + 1);
    const bool connected = has_source(p) || (port == 0 && dev_input_enabled());
    const int configured = input_configured_mode(port);
    sio_pad_set_connected(port, connected);
    // A policy's lock decides this outright; otherwise it is off only for configured mode 2
    // without steering.
    sio_pad_set_config_enabled(port, policy ? policy->lock : (configured != 2 || p.steering));
    const int mode = policy ? policy->initial_mode : configured;
    out->type = mode == 1 ? 1 : 0;
}

void input_apply_source(int port, const ModInputSourceState* state, int hold, PadRecord* out)
{
    *out = PadRecord{uint16_t(state->buttons), {0x80, 0x80, 0x80, 0x80}, 0, 1};
    if (port < 0 || port > 1) return;
    const InputPort& p = g_input_ports[port];
    // Source values are 32 bits wide, so 300 becomes 255 instead of wrapping to 44.
    for (int i = 0; i < 4; ++i) out->sticks[i] = uint8_t(state->sticks[i] > 255 ? 255 : state->sticks[i]);
    const int mode = input_configured_mode(port);
    const uint8_t flags[3] = {uint8_t(has_source(p)), 1, uint8_t(dev_input_enabled() && port == 0)};
    // A source without analog data asks with mode 2, which yields a digital pad when no policy is
    // set.
    const int m = input_update_pad_mod(port, port + 1, state->analog ? mode : 2, flags, &p, out->buttons,
                                       out->sticks);
    // Even if a policy answers 1, the pad stays digital with centred sticks unless the source
    // supplies analog data.
    if (m == 1 && state->analog) {
        out->type = 1;
    } else {
        out->type = 0;
        for (uint8_t& s : out->sticks) s = 0x80;
    }
    // Blanked last, so the mode decision above still saw the real input.
    if (hold) {
        out->buttons = 0xFFFF;
        for (uint8_t& s : out->sticks) s = 0x80;
    }
    const ModControllerPresentation* policy = input_pad_policy(port + 1);
    // A running source counts as a plugged-in controller, even on a port with no device.
    sio_pad_set_connected(port, 1);
    sio_pad_set_config_enabled(port, policy ? policy->lock : (m != 2));
}

static void cb_mouse_release(void*) { mouse_release(); }
static void cb_mouse_pad(void*, uint8_t valid, uint8_t type, uint16_t* buttons, uint8_t* rx, uint8_t* ry)
{
    // The type is reduced to 0 or 1, and missing buttons count as nothing pressed.
    mouse_apply_pad(valid, type != 0 ? 1 : 0, buttons ? *buttons : 0xFFFF, rx, ry);
}

void input_host_callbacks(InputHostCallbacks* cb)
{
    // The callbacks defined here ignore this argument and work on the shared input state.
    cb->user = nullptr;
    cb->post_load_hold = cb_post_load_hold;
    cb->read_pad = cb_read_pad;
    cb->source_state = cb_source_state;
    cb->source_neutral = cb_source_neutral;
    cb->apply_source = cb_apply_source;
    cb->mouse_release = cb_mouse_release;
    cb->mouse_pad = cb_mouse_pad;
    cb->trigger_levels = input_trigger_levels;
    cb->pad_transform = cb_pad_transform;
    cb->read_raw_pad = cb_read_raw_pad;
}

void input_poll_pads()
{
    InputHostCallbacks cb;
    input_host_callbacks(&cb);
    const int ports = g_input_players < 2 ? 1 : 2;
    for (int i = 0; i < ports; ++i) {
        PadRecord rec;
        // The record starts uninitialised and is used only if the sampler reports success.
        if (input_sample_player(&cb, i, &rec)) netplay_apply_pad(i, &rec);
    }
}
