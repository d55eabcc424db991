// Gamepad ports: choosing and opening each player's gamepad, setting up the emulated
// controller slots, and turning buttons and axes into the button word and stick bytes.
#include "input/controls.h"

#include "devices/sio_pad.h"
#include "input/gamepad_layer.h"
#include "input/input_internal.h"
#include "input/keybinds.h"
#include "input/mouse.h"
#include "mods/mod_input.h"
#include "mods/mod_policy.h"
#include "mods/mods.h"
#include "platform/env.h"
#include "state/state.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Pairs host gamepads with the two emulated controller ports and turns their state into what the
// emulated pads report. Opening stores a device handle in g_input_ports; the button, stick,
// trigger and rumble functions work through that handle until input_port_stop_and_close clears it.
// Device access goes through the table from input_gamepad_layer, so a replaced layer changes all
// of it at once. Button words are active low and stick bytes rest at 0x80. When the developer
// setting is on, port 0 can take its sticks from the keyboard and the connected gamepads although
// it has no device of its own.
void copy_key(char dst[40], const char* src)
{
    std::snprintf(dst, 40, "%s", src ? src : "");
}

// Picks the joystick instance for port p; -1 when none qualifies.
int32_t choose_gamepad(int p)
{
    // Three ranks decide: the remembered instance wins at once, then the first device whose GUID
    // equals the port's key, then the first one free. With no key, no remembered instance, devices
    // 3 and 5 present and 3 open on the other port, the answer is 5. p must be 0 or 1, since 1 - p
    // indexes the other port.
    const InputGamepadLayer* gl = input_gamepad_layer();
    const InputPort& self = g_input_ports[p];
    const InputPort& other = g_input_ports[1 - p];
    std::vector<int32_t> ids;
    gl->joysticks(&ids);
    int32_t by_guid = -1, first = -1;
    for (int32_t id : ids) {
        if (!gl->is_gamepad(id)) continue;
        if (other.gamepad && other.instance == id) continue;
        // A device the other port used last stays reserved for it even while closed, unless this
        // port remembers the same instance. Without this, port 0, which is served first, could
        // take the pad that belongs to port 1.
        if (other.kind == INPUT_KIND_GAMEPAD && other.remembered_instance == id && self.remembered_instance != id)
            continue;
        char guid[40];
        gl->joystick_guid(id, guid);
        // The GUID is compared as well as the instance, so a remembered number that now names
        // another model does not win here. An empty key accepts the instance alone.
        if (id == self.remembered_instance && (!self.device_key[0] || std::strcmp(self.device_key, guid) == 0))
            return id;
        if (by_guid < 0 && self.device_key[0] && std::strcmp(self.device_key, guid) == 0) by_guid = id;
        if (first < 0) first = id;
    }
    return by_guid >= 0 ? by_guid : first;
}

// Tells the emulated slot what is plugged in. A mod policy overrides the configured mode and the
// config setting, and a mod's initial type from 0 to 3 overrides the type derived here; a larger
// value means no choice was made. The sticks start centred at 0x80.
void setup_slot(int p)
{
    const InputPort& port = g_input_ports[p];
    const ModControllerPresentation* policy = input_pad_policy(p + 1);
    const int mode = input_port_policy_mode(p);
    sio_pad_set_connected(p, port.kind != INPUT_KIND_NONE);
    int config = policy ? policy->lock : (input_configured_mode(p) != 2 || port.steering);
    const uint32_t initial = mod_input_pad_transform_initial_type(uint32_t(p));
    int type = initial <= 3 ? int(initial) : -1;
    if (type < 0) type = port.steering ? 2 : (mode == 1 ? 1 : 0);
    // Types 1 and 2 force the config setting on, whatever the policy's lock or the configured mode
    // gave.
    if (type == 1 || type == 2) config = 1;
    sio_pad_set_config_enabled(p, config);
    sio_pad_set_type(p, type, 0x80, 0x80, 0x80, 0x80);
}

// A port deadzone of zero or less means the port has no value of its own, so the global one
// applies.
int32_t threshold_of(int32_t deadzone)
{
    return deadzone > 0 ? deadzone : g_input_global_deadzone;
}

bool source_fires(const InputGamepadLayer* gl, PlatformGamepad* pad, const InputSource& s, int32_t threshold,
                  uint32_t ignore_mask)
{
    if (s.kind == INPUT_SOURCE_BUTTON) {
        // The mask silences single buttons, for example one that has just triggered a host action.
        // The range test comes first because shifting a 32-bit value by 32 or more is undefined.
        if (s.index >= 0 && s.index < 32 && (ignore_mask >> s.index) & 1u) return false;
        return gl->button(pad, s.index);
    }
    const int32_t v = gl->axis(pad, s.index);
    if (s.kind == INPUT_SOURCE_AXIS_POS) return v > threshold;
    if (s.kind == INPUT_SOURCE_AXIS_NEG) return v < -threshold;
    return false;
}

// Sources are alternatives: one that fires is enough. With skip_sticks, axes 0 to 3 are passed
// over because their movement is reported as stick bytes; axes from 4 up and buttons still count.
bool control_active(const InputGamepadLayer* gl, PlatformGamepad* pad, const InputMappingEntry& e,
                    int32_t threshold, uint32_t ignore_mask, bool skip_sticks)
{
    for (const InputSource& s : e.sources) {
        if (skip_sticks && s.kind != INPUT_SOURCE_BUTTON && s.index >= 0 && s.index <= 3) continue;
        if (source_fires(gl, pad, s, threshold, ignore_mask)) return true;
    }
    return false;
}

bool is_single(const InputMappingEntry& e, uint32_t kind, int axis)
{
    return e.sources.size() == 1 && e.sources[0].kind == kind && e.sources[0].index == axis;
}

// One stick of a gamepad port: analog when its four directions are bound to exactly its
// own axes, else digital from whatever they are bound to.
void stick_of(const InputPort& port, const InputMapping* m, int first_control, int axis_x, uint8_t* ox,
              uint8_t* oy)
{
    // The four directions must lie in the mapping as up, down, left, right from first_control on.
    // Outputs are written only when a direction is active, so the caller has to preset them to the
    // centre.
    const InputGamepadLayer* gl = input_gamepad_layer();
    const InputMappingEntry& up = m->entries[first_control];
    const InputMappingEntry& down = m->entries[first_control + 1];
    const InputMappingEntry& left = m->entries[first_control + 2];
    const InputMappingEntry& right = m->entries[first_control + 3];
    const int axis_y = axis_x + 1;
    if (is_single(up, INPUT_SOURCE_AXIS_NEG, axis_y) && is_single(down, INPUT_SOURCE_AXIS_POS, axis_y) &&
        is_single(left, INPUT_SOURCE_AXIS_NEG, axis_x) && is_single(right, INPUT_SOURCE_AXIS_POS, axis_x)) {
        // The analog path applies the deadzone to the distance of both axes together, while the
        // digital path below compares each axis with it separately.
        const int32_t dz = port.deadzone < 1 ? g_input_global_deadzone : port.deadzone;
        input_stick_bytes(gl->axis(port.gamepad, axis_x), gl->axis(port.gamepad, axis_y), dz, g_input_anti_deadzone,
                          ox, oy);
        return;
    }
    const int32_t t = threshold_of(port.deadzone);
    // Later tests overwrite earlier ones, so with opposite directions held right beats left and
    // down beats up.
    if (control_active(gl, port.gamepad, left, t, 0, false)) *ox = 0x00;
    if (control_active(gl, port.gamepad, right, t, 0, false)) *ox = 0xFF;
    if (control_active(gl, port.gamepad, up, t, 0, false)) *oy = 0x00;
    if (control_active(gl, port.gamepad, down, t, 0, false)) *oy = 0xFF;
}

} // namespace

// Ports count from 0 here, but policies are looked up by player number from 1.
int input_port_policy_mode(int port)
{
    const ModControllerPresentation* policy = input_pad_policy(port + 1);
    return policy ? policy->initial_mode : input_configured_mode(port);
}

// Stops a running motor while the handle is still valid, then closes it. The remembered instance
// and device key are left alone on purpose: choose_gamepad needs them to give the same pad back to
// this port after a reconnect.
void input_port_stop_and_close(InputPort* p)
{
    const InputGamepadLayer* gl = input_gamepad_layer();
    if (p->gamepad) {
        if (p->rumble_small || p->rumble_large) gl->rumble(p->gamepad, 0, 0, 0);
        gl->close(p->gamepad);
        p->gamepad = nullptr;
    }
    p->instance = -1;
    p->steering = 0;
    p->rumble_small = p->rumble_large = 0;
    p->rumble_sent = 0;
    p->rumble_refusal_reported = 0;
}

// Can be called again at any time: a port whose pad is still connected and still fits its settings
// keeps its handle, and other ports are closed and matched anew. Port 0 goes first, so port 1 sees
// what it took. The result is 1 even when no pad was found.
int input_open_controller()
{
    mouse_release();
    const InputGamepadLayer* gl = input_gamepad_layer();
    const bool netplay = netplay_is_active();
    for (int p = 0; p < 2; ++p) {
        InputPort& port = g_input_ports[p];
        bool keep = false;
        if (port.gamepad && gl->connected(port.gamepad)) {
            char guid[40];
            gl->guid(port.gamepad, guid);
            // A missing GUID on either side counts as a match, so a device that reports none is
            // not reopened on each call.
            keep = port.kind == INPUT_KIND_GAMEPAD &&
                   (!port.device_key[0] || !guid[0] || std::strcmp(guid, port.device_key) == 0);
        }
        if (!keep) {
            if (port.gamepad) input_port_stop_and_close(&port);
            if (port.kind == INPUT_KIND_GAMEPAD) {
                const int32_t id = choose_gamepad(p);
                PlatformGamepad* pad = id >= 0 ? gl->open(id) : nullptr;
                if (pad) {
                    port.gamepad = pad;
                    // Both the instance and the GUID are recorded from the opened pad, so a pad
                    // taken merely because it was free becomes the one this port prefers next
                    // time.
                    port.instance = port.remembered_instance = gl->id(pad);
                    char guid[40];
                    gl->guid(pad, guid);
                    copy_key(port.device_key, guid);
                    const char* name = gl->name(pad);
                    port.steering = uint8_t(input_is_steering_wheel(name));
                    port.rumble_refusal_reported = 0;
                    std::printf("korvinale runtime: opened controller for slot %d (instance %d): %s\n", p + 1,
                                port.instance, name && *name ? name : "(unnamed)");
                    if (port.steering)
                        std::printf("korvinale runtime: steering wheel detected for slot %d; using JogCon SIO input\n",
                                    p + 1);
                    std::fflush(stdout);
                }
            }
        }
        // Slots are left untouched during netplay, so plugging in a pad there does not alter the
        // emulated controllers from this function.
        if (!netplay) setup_slot(p);
    }
    return 1;
}

void input_close_controllers()
{
    for (InputPort& p : g_input_ports) input_port_stop_and_close(&p);
}

// Starts with all bits set, meaning nothing pressed, and clears the bits of each active control: a
// control with bit 0x4000 turns 0xFFFF into 0xBFFF. Outside analog mode digital_bit is cleared
// too, and stick axes may then press buttons. A missing pad or mapping reads as nothing pressed.
uint16_t input_gamepad_buttons(const InputMapping* mapping, PlatformGamepad* pad, bool analog, int32_t deadzone,
                               uint32_t ignore_mask)
{
    if (!pad || !mapping) return 0xFFFF;
    const InputGamepadLayer* gl = input_gamepad_layer();
    const int32_t t = threshold_of(deadzone);
    uint16_t word = 0xFFFF;
    for (const InputMappingEntry& e : mapping->entries) {
        if (!control_active(gl, pad, e, t, ignore_mask, analog)) continue;
        word = uint16_t(word & ~e.bit);
        if (!analog) word = uint16_t(word & ~e.digital_bit);
    }
    return word;
}

// Fills left X, left Y, right X, right Y. port selects the device, while player selects the
// keyboard bindings, so the two are passed separately. A port without a usable device keeps the
// centre values.
void input_read_sticks(int port, int player, uint8_t out[4])
{
    out[0] = out[1] = out[2] = out[3] = 0x80;
    if (port < 0 || port > 1) return;
    const InputPort& p = g_input_ports[port];
    if (p.kind == INPUT_KIND_KEYBOARD) {
        keybinds_stick_bytes(input_keyboard_state(), player, out);
    } else if (p.kind == INPUT_KIND_GAMEPAD && p.gamepad) {
        const InputMapping* m = input_mapping_for_device(&p);
        stick_of(p, m, PAD_LS_UP, 0, &out[0], &out[1]);
        stick_of(p, m, PAD_RS_UP, 2, &out[2], &out[3]);
    }
}

// Uses a round deadzone: the distance from the centre is rescaled so that movement starts at the
// deadzone's edge, and the direction is kept. With x 17767, y 0, deadzone 7767 and no
// anti-deadzone, t is 10000 / 25000 = 0.4, the scaled value is 13107, and the bytes are 179 and
// 128.
void input_stick_bytes(int32_t x, int32_t y, int32_t deadzone, int32_t anti_deadzone, uint8_t* out_x, uint8_t* out_y)
{
    *out_x = *out_y = 0x80;
    int32_t anti = anti_deadzone < 0 ? 0 : (anti_deadzone > 32767 ? 32767 : anti_deadzone);
    // A deadzone of full range leaves no travel, and the division below would be by zero.
    if (deadzone >= 32767) return;
    const double dz = deadzone < 0 ? 0.0 : double(deadzone);
    const double fx = double(int16_t(x)), fy = double(int16_t(y));
    const double m = std::sqrt(fx * fx + fy * fy);
    // The second test matters when the deadzone is 0: a centred stick would otherwise divide by
    // zero when s is computed.
    if (m <= dz || m == 0.0) return;
    double t = ((m < 32767.0 ? m : 32767.0) - dz) / (32767.0 - dz);
    if (t < 0.0) t = 0.0;
    if (t > 1.0) t = 1.0;
    // The anti-deadzone is the smallest output once the stick leaves the deadzone, so small
    // movements get past a deadzone inside the game. Dividing by m makes s a factor for both axes.
    const double s = ((32767.0 - anti) * t + anti) / m;
    auto scale = [s](double v) {
        long r = std::lround(v * s);
        if (r < -32767) r = -32768;
        if (r > 32767) r = 32767;
        return uint8_t(((r >> 8) + 0x80) & 0xFF);
    };
    *out_x = scale(fx);
    *out_y = scale(fy);
}

// Rounds to the nearest step instead of cutting off: 16384 gives 128 and 16383 gives 127. Negative
// readings count as released.
uint8_t input_trigger_level(int32_t v)
{
    if (v <= 0) return 0;
    if (v >= 32767) return 255;
    return uint8_t((v * 255 + 16383) / 32767);
}

// The flags tell a released trigger from an absent one: 1 means a gamepad is open, 2 that it has
// axis 4 (left), 4 that it has axis 5 (right). A level is meaningful only with its flag set.
void input_trigger_levels(void* user, int port, uint8_t* flags, uint8_t* left, uint8_t* right)
{
    *flags = *left = *right = 0;
    if (port < 0 || port > 1) return;
    const InputPort& p = g_input_ports[port];
    if (p.kind != INPUT_KIND_GAMEPAD || !p.gamepad) return;
    const InputGamepadLayer* gl = input_gamepad_layer();
    *flags = 1;
    if (gl->has_axis(p.gamepad, 4)) {
        *flags |= 2;
        *left = input_trigger_level(gl->axis(p.gamepad, 4));
    }
    if (gl->has_axis(p.gamepad, 5)) {
        *flags |= 4;
        *right = input_trigger_level(gl->axis(p.gamepad, 5));
    }
}

// -1 means the environment has not been read yet; afterwards 0 or 1 is kept until
// dev_input_forget.
static int s_dev_input = -1;

bool dev_input_enabled()
{
    if (s_dev_input < 0) {
        std::string v;
        if (const char* raw = platform_env_get("PSX_DEV_INPUT")) v = raw;
        size_t b = 0, e = v.size();
        while (b < e && std::isspace(static_cast<unsigned char>(v[b]))) ++b;
        while (e > b && std::isspace(static_cast<unsigned char>(v[e - 1]))) --e;
        v = v.substr(b, e - b);
        for (char& c : v) c = char(std::tolower(static_cast<unsigned char>(c)));
        s_dev_input = (v == "1" || v == "on" || v == "yes" || v == "true") ? 1 : 0;
    }
    return s_dev_input == 1;
}

void dev_input_forget()
{
    s_dev_input = -1;
}

// Every connected gamepad's handle, opened when SDL has none yet (kept open).
void input_dev_gamepads(std::vector<PlatformGamepad*>* pads)
{
    const InputGamepadLayer* gl = input_gamepad_layer();
    std::vector<int32_t> ids;
    gl->joysticks(&ids);
    pads->clear();
    for (int32_t id : ids) {
        if (!gl->is_gamepad(id)) continue;
        // Looking up an open handle first also finds pads the ports hold, so repeated polling
        // reuses them.
        PlatformGamepad* pad = gl->from_id(id);
        if (!pad) pad = gl->open(id);
        if (pad) pads->push_back(pad);
    }
}

// Only sticks off centre are written, so the caller's values survive a resting pad. When several
// pads move the same stick, the last one listed wins.
void input_dev_sticks(uint8_t sticks[4])
{
    const InputGamepadLayer* gl = input_gamepad_layer();
    std::vector<PlatformGamepad*> pads;
    input_dev_gamepads(&pads);
    for (PlatformGamepad* pad : pads) {
        for (int stick = 0; stick < 2; ++stick) {
            uint8_t x, y;
            input_stick_bytes(gl->axis(pad, stick * 2), gl->axis(pad, stick * 2 + 1), g_input_global_deadzone,
                              g_input_anti_deadzone, &x, &y);
            if (x != 0x80 || y != 0x80) {
                sticks[stick * 2] = x;
                sticks[stick * 2 + 1] = y;
            }
        }
    }
}

// Returns 1 when a source supplied the bytes and 0 when they are only the centre default. Netplay
// and its resimulation get 0, so live host sticks do not enter through this path.
int input_port_sticks(int port, uint8_t out[4])
{
    out[0] = out[1] = out[2] = out[3] = 0x80;
    if (netplay_is_active() || netplay_is_resimulating() || port < 0 || port > 1) return 0;
    const InputPort& p = g_input_ports[port];
    if (p.kind == INPUT_KIND_KEYBOARD || (p.kind == INPUT_KIND_GAMEPAD && p.gamepad)) {
        input_read_sticks(port, port + 1, out);
        return 1;
    }
    // Reached when port 0 has neither keyboard nor open pad. The keyboard must be read first,
    // because input_dev_sticks overwrites only the sticks that are moved.
    if (port == 0 && dev_input_enabled()) {
        keybinds_stick_bytes(input_keyboard_state(), 1, out);
        input_dev_sticks(out);
        return 1;
    }
    return 0;
}

// Looks for the marks anywhere in the lower-cased name, so "Racing Wheel" matches through "wheel".
// The result sets the port's steering flag, which setup_slot turns into type 2.
int input_is_steering_wheel(const char* name)
{
    if (!name || !*name) return 0;
    std::string n(name);
    for (char& c : n) c = char(std::tolower(static_cast<unsigned char>(c)));
    static const char* const k_marks[] = {"wheel", "g29", "g920", "g923", "g27", "g25", "driving force", "t150",
                                          "t300", "t500", "t248", "tx racing", "thrustmaster", "fanatec", "moza"};
    for (const char* m : k_marks)
        if (n.find(m) != std::string::npos) return 1;
    return 0;
}

void input_update_rumble()
{
    const InputGamepadLayer* gl = input_gamepad_layer();
    for (int slot = 0; slot < 2; ++slot) {
        InputPort& p = g_input_ports[slot];
        if (!p.gamepad) continue;
        uint8_t small = 0, large = 0;
        sio_pad_get_rumble(slot, &small, &large);
        const bool running = small || large;
        const bool was_running = p.rumble_sent && (p.rumble_small || p.rumble_large);
        // One stop is sent after a running motor; after that both stored strengths are 0 and an
        // idle pad costs no further calls.
        if (!running && !was_running) continue;
        // The large motor's byte is spread over 16 bits (255 * 257 = 65535), while the small motor
        // is either off or full. Each command lasts 100 ms, so this must be called more often than
        // that to keep a rumble going, and it fades by itself if the calls stop.
        const int rc = gl->rumble(p.gamepad, uint16_t(large * 257), small ? 0xFFFF : 0, running ? 100 : 0);
        // A refusal is reported once per opened pad, since this would otherwise print on every
        // update.
        if (rc != 0 && !p.rumble_refusal_reported) {
            p.rumble_refusal_reported = 1;
            std::printf("korvinale runtime: controller for slot %d rejected rumble: %s\n", slot + 1,
                        gl->last_error ? gl->last_error() : "");
            std::fflush(stdout);
        }
        p.rumble_small = small;
        p.rumble_large = large;
        p.rumble_sent = 1;
    }
}

// A narrower test than input_anything_held: four fixed keys, player 1's bound pad keys and gamepad
// buttons, without sticks, triggers or mouse. The keyboard word is active low, so a value other
// than 0xFFFF means a key is down.
bool input_hold_keys_held()
{
    const uint8_t* keys = input_keyboard_state();
    if (keys) {
        for (int scancode : {40, 88, 44, 15})
            if (keys[scancode]) return true;
        if (keybinds_pad_buttons(keys, 1) != 0xFFFF) return true;
    }
    const InputGamepadLayer* gl = input_gamepad_layer();
    for (const InputPort& p : g_input_ports) {
        if (!p.gamepad) continue;
        for (int b = 0; b < 26; ++b)
            if (gl->button(p.gamepad, b)) return true;
    }
    return false;
}

bool input_anything_held()
{
    const uint8_t* keys = input_keyboard_state();
    if (keys)
        for (int i = 1; i < 512; ++i)
            if (keys[i]) return true;
    const InputGamepadLayer* gl = input_gamepad_layer();
    if (gl->mouse_buttons() & 0x1F) return true;
    for (const InputPort& p : g_input_ports) {
        if (!p.gamepad) continue;
        for (int b = 0; b < 21; ++b)
            if (gl->button(p.gamepad, b)) return true;
        // Each axis is compared alone, triggers included, so an axis resting inside the deadzone
        // does not count as held.
        const int32_t dz = p.deadzone < 1 ? g_input_global_deadzone : p.deadzone;
        for (int a = 0; a < 6; ++a) {
            const int32_t v = gl->axis(p.gamepad, a);
            if (v > dz || v < -dz) return true;
        }
    }
    return false;
}
