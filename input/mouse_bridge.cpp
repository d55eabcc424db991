// The mouse bridge (see mouse.h).
#include "input/mouse.h"

#include <cmath>
#include <cstdio>

#include "input/keybinds.h"
#include "input/osd.h"
#include "platform/host_input.h"
#include "platform/host_video.h"

namespace {

// Turns host mouse and key events into capture, hold and motion events for a registered policy,
// and lets that policy write player 1's right stick. The poll, the event entry and the pad hook
// each refresh the context first, which resets the bridge when the gate is closed or the last
// refresh is too old. Events then go through transition() or motion(), while the pad hook asks the
// policy for stick values. All of this shares g_bridge and takes no lock, so it belongs on one
// thread. Without a policy, just the release latch is served.
constexpr uint64_t k_fresh_ns = 250000000;  // events and contexts older than 250 ms are stale
constexpr double k_max_motion = 1e9;

// Input ids: 1..5 mouse buttons, 6 Escape, 7 left Alt.
constexpr int k_id_left = 1;
constexpr int k_id_right = 3;
constexpr int k_id_escape = 6;
constexpr int k_id_left_alt = 7;
constexpr int32_t k_scancode_escape = 41;
constexpr int32_t k_scancode_left_alt = 226;

// The host side of player 1 as the bridge judges it.
struct PadContext {
    uint16_t pad_word = 0xFFFF;
    uint8_t gate = 0;           // the game-side gate given to mouse_poll
    uint8_t window_active = 0;
    uint8_t record_valid = 0;   // player 1's sampled record is valid
    uint8_t analog = 0;         // and its controller is not digital
    uint8_t sticks_moved = 0;   // the right stick was off centre before the bridge wrote it
    uint8_t start_pressed = 0;
    uint8_t hold_bound = 0;     // the hold control is one of player 1's keyboard bindings
};

// The down flags follow the physical inputs, whereas captured, hold_active and capture_pending
// follow what the bridge made of them. That is why reset() clears captured and hold_active but
// keeps the down flags.
struct Bridge {
    bool registered = false;
    MousePolicy policy{};
    PadContext host;       // written by the pad hook and the poll
    PadContext snapshot;   // the context the gate judges
    uint64_t context_time = 0, last_accepted = 0, min_valid = 0;
    bool accepted = false, captured = false, hold_down = false, hold_armed_off = false, left_down = false;
    bool capture_pending = false, hold_active = false, conflict_warned = false, capture_failure_warned = false;
    PlatformWindow* window = nullptr;
};
Bridge g_bridge;

bool host_capture(PlatformWindow* window, bool enable) { return platform_mouse_relative(window, enable); }
uint64_t host_now_ns() { return platform_ticks_ms() * 1000000u; }
bool host_left_alt_held()
{
    const uint8_t* keys = platform_keyboard_state();
    return keys && keys[k_scancode_left_alt];
}
void host_message(const char* text) { osd_toast(text, 2000); }

const MouseHost k_platform_host = {host_capture, platform_window_input_active, platform_window_id, host_now_ns,
                                   platform_mouse_buttons, host_left_alt_held, host_message};
MouseHost g_host = k_platform_host;

// Mouse buttons 1..5 are bridge inputs of the same id; other buttons are none (0).
int button_id(uint8_t button) { return button >= 1 && button <= 5 ? button : 0; }

int32_t binding_code(int id)
{
    // Mouse buttons sit above the scancodes in the binding codes, so button 1 becomes 513 and
    // button 5 becomes 517.
    if (id >= 1 && id <= 5) return 512 + id;
    if (id == k_id_escape) return k_scancode_escape;
    if (id == k_id_left_alt) return k_scancode_left_alt;
    return 0;
}

int hold_id()
{
    // With hold mode 0 the result is 0, which is no input id, and its binding code is 0 as well,
    // so no control counts as bound.
    return g_bridge.policy.hold_mode == 1 ? k_id_right : g_bridge.policy.hold_mode == 2 ? k_id_left_alt : 0;
}

void sink(uint32_t kind, uint64_t time, double dx = 0.0, double dy = 0.0)
{
    if (!g_bridge.policy.sink) return;
    const MouseEvent ev = {sizeof(MouseEvent), kind, time, dx, dy};
    g_bridge.policy.sink(&ev);
}

bool gate_open()
{
    // Judges the snapshot, not the host half, so values the pad hook writes count only after the
    // next update_context.
    const PadContext& c = g_bridge.snapshot;
    if (!g_bridge.policy.sink || !g_bridge.policy.allow) return false;
    // A moved right stick or a pressed start button closes the gate, so the real controller takes
    // precedence over the mouse.
    if (!c.gate || !c.window_active || !c.record_valid || !c.analog || c.sticks_moved || c.start_pressed) return false;
    return g_bridge.policy.allow(c.pad_word) != 0;
}

bool fresh(uint64_t t, uint64_t now)
{
    // Refuses times ahead of now, older than 250 ms or before the last reset's mark. With now at
    // 1000 ms, an event from 800 ms passes the age test and one from 700 ms does not.
    if (now < t || now - t > k_fresh_ns || t < g_bridge.min_valid) return false;
    // Once an event has been accepted, later ones may share its time but not precede it.
    return !g_bridge.accepted || t >= g_bridge.last_accepted;
}

bool context_fresh(uint64_t now)
{
    return g_bridge.context_time <= now && now - g_bridge.context_time <= k_fresh_ns;
}

void accept(uint64_t t)
{
    g_bridge.last_accepted = t;
    g_bridge.accepted = true;
}

// A release the bridge produced itself: accepted at t, never before the last accepted event.
void accept_no_earlier(uint64_t t) { accept(g_bridge.last_accepted > t ? g_bridge.last_accepted : t); }

void reset()
{
    // Relative mode is switched off while the window pointer and the captured flag still describe
    // the capture.
    if (g_bridge.captured) g_host.capture(g_bridge.window, false);
    // Events stamped before the latest context refresh are refused from here on, so input queued
    // before the reset cannot start a new capture.
    g_bridge.min_valid = g_bridge.context_time;
    g_bridge.accepted = g_bridge.captured = g_bridge.hold_active = false;
    // A hold control that is physically down now has to be released before it can act again.
    // capture_pending is left alone so that the release of the capturing click is still consumed.
    g_bridge.hold_armed_off = g_bridge.hold_down;
    // Sent even when nothing was captured. While the gate stays closed each refresh resets again,
    // so a sink can receive many of these in a row.
    sink(MOUSE_EVENT_RESET, 0);
}

void latch(int id) { keybinds_latch_set(1, binding_code(id)); }

bool bound_to_player_one(int32_t code)
{
    // Code 0 means unbound, and without this test it would match a control that has no binding.
    if (code == 0) return false;
    for (int control = 0; control < keybinds_control_count(); ++control)
        if (keybinds_get_primary(1, control) == code || keybinds_get_secondary(1, control) == code) return true;
    return false;
}

// The context is refreshed before every bridge action; a stale one, or a closed gate, resets.
void update_context(uint64_t now)
{
    g_bridge.host.window_active = g_bridge.window && g_host.window_active(g_bridge.window) ? 1 : 0;
    g_bridge.host.hold_bound = bound_to_player_one(binding_code(hold_id())) ? 1 : 0;
    // Measured before context_time is overwritten below, so it checks the gap since the previous
    // refresh. A gap of more than 250 ms ends the capture.
    const bool stale = !context_fresh(now);
    g_bridge.snapshot = g_bridge.host;
    g_bridge.context_time = now;
    if (stale || !gate_open()) reset();
    if (!g_bridge.snapshot.hold_bound) {
        // Clearing the flag once the binding is gone lets a later conflict show its notice again.
        // While one lasts, the notice appears once.
        g_bridge.conflict_warned = false;
        return;
    }
    if (!g_bridge.conflict_warned) {
        g_bridge.conflict_warned = true;
        g_host.message("Mouse hold disabled: control is bound to P1");
    }
    // The control became bound during a capture. A running hold is ended for the policy here,
    // since its own release may come much later.
    if (g_bridge.captured && !g_bridge.hold_armed_off) {
        g_bridge.hold_armed_off = true;
        if (g_bridge.hold_active) {
            g_bridge.hold_active = false;
            sink(MOUSE_EVENT_HOLD_UP, 0);
            accept_no_earlier(now);
        }
    }
}

bool left_button(bool pressed, bool repeat, uint64_t t, uint64_t now)
{
    if (pressed) {
        // Must be read before left_down is set on the next line, or no press would count as the
        // first.
        const bool first = !repeat && !g_bridge.left_down;
        // Recorded even for a press the bridge does not use. A button already down when the gate
        // opens then cannot capture until it is released and pressed again.
        g_bridge.left_down = true;
        if (!first || g_bridge.captured || !gate_open()) return false;
        if (!fresh(t, now)) {
            reset();
            return false;
        }
        accept(t);
        latch(k_id_left);  // the game never sees this click
        // Set before the attempt and kept through a failed one, so the release of this click is
        // consumed just like its press.
        g_bridge.capture_pending = true;
        if (g_host.capture(g_bridge.window, true)) {
            g_bridge.captured = true;
            // A hold control already down at the start of a capture stays without effect until it
            // has been released.
            g_bridge.hold_armed_off = g_bridge.hold_down;
            sink(MOUSE_EVENT_CAPTURE, t);
        } else {
            // Relative mode is switched off explicitly, because reset() does so only when captured
            // is set, and here it is not.
            g_host.capture(g_bridge.window, false);
            reset();
            if (!g_bridge.capture_failure_warned) {
                g_bridge.capture_failure_warned = true;
                g_host.message("Mouse capture failed; native controls remain active");
            }
        }
        return true;
    }
    g_bridge.left_down = false;
    // Has to be saved before the block below clears the flag.
    const bool consumed = g_bridge.capture_pending;
    if (g_bridge.captured || g_bridge.capture_pending) {
        reset();
        g_bridge.capture_pending = false;
    }
    if (t && fresh(t, now) && gate_open() && context_fresh(now)) g_bridge.min_valid = t;
    return consumed;
}

// Tracks the hold control and reports it to the policy while captured. It returns false on all
// paths, so the bridge watches this input without consuming it.
bool hold_control(bool pressed, bool repeat, uint64_t t, uint64_t now)
{
    if (pressed) {
        const bool first = !repeat && !g_bridge.hold_down;
        g_bridge.hold_down = true;
        if (!first || !g_bridge.captured || g_bridge.snapshot.hold_bound || g_bridge.hold_armed_off) return false;
        if (!fresh(t, now)) {
            reset();
            return false;
        }
        accept(t);
        g_bridge.hold_active = true;
        sink(MOUSE_EVENT_HOLD_DOWN, t);
        return false;
    }
    g_bridge.hold_down = false;
    g_bridge.hold_armed_off = false;
    if (g_bridge.captured && g_bridge.hold_active) {
        g_bridge.hold_active = false;
        sink(MOUSE_EVENT_HOLD_UP, 0);
        // A release found by mouse_poll comes with time 0. Such a release, or a stale one, takes
        // the time of the latest context refresh instead.
        const uint64_t at = t && fresh(t, now) ? t : g_bridge.context_time;
        accept_no_earlier(at);
    }
    return false;
}

// One press or release of a bridge input; true when it was consumed.
bool transition(int id, bool pressed, bool repeat, uint64_t t, uint64_t now)
{
    if (id == k_id_left) return left_button(pressed, repeat, t, now);
    if (id == hold_id()) return hold_control(pressed, repeat, t, now);
    // Escape ends a capture and is latched, so its release is hidden too. Without a capture it
    // passes through untouched.
    if (id == k_id_escape && pressed && g_bridge.captured) {
        latch(k_id_escape);
        reset();
        return true;
    }
    return false;
}

void motion(double dx, double dy, uint64_t t, uint64_t now)
{
    if (!g_bridge.captured) return;
    // Non-finite or huge deltas are not clamped: they end the capture, as a closed gate or a stale
    // event does.
    const bool valid = std::isfinite(dx) && std::isfinite(dy) && std::fabs(dx) <= k_max_motion &&
                       std::fabs(dy) <= k_max_motion;
    if (!gate_open() || !valid || !fresh(t, now)) {
        reset();
        return;
    }
    accept(t);
    // Zero motion still counts as accepted and moves the time order forward, but it is not sent.
    if (dx != 0.0 || dy != 0.0) sink(MOUSE_EVENT_MOTION, t, dx, dy);
}

// The latch path every build needs: a consumed press stays hidden from the game until its
// release, which clears the latch. With a policy the bridge's own inputs go through
// transition() as well.
bool latched_input(int32_t code, bool pressed)
{
    if (code <= 0) return false;
    // The latch is tested before it is cleared, so the release that ends it is itself reported as
    // hidden.
    const bool latched = keybinds_latch_test(1, code);
    if (!pressed) keybinds_latch_clear(1, code);
    return latched;
}

bool is_bridge_window(uint32_t window_id) { return g_bridge.window && window_id == g_host.window_id(g_bridge.window); }

}  // namespace

void mouse_set_host(const MouseHost* host) { g_host = host ? *host : k_platform_host; }

const MouseHost* mouse_host() { return &g_host; }

bool mouse_register_policy(const MousePolicy* policy)
{
    if (!policy || policy->struct_size != sizeof(MousePolicy) || policy->hold_mode > 2 || !policy->allow ||
        !policy->sink || !policy->stick || g_bridge.registered) {
        std::fprintf(stderr,
                     "korvinale: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is "
                     "already registered)\n",
                     policy ? unsigned(policy->struct_size) : 0u, unsigned(sizeof(MousePolicy)));
        return false;
    }
    // The policy is stored before the reset, so its sink already receives a RESET as the first
    // event.
    g_bridge.policy = *policy;
    g_bridge.registered = true;
    reset();
    return true;
}

bool mouse_policy_active() { return g_bridge.registered; }

void mouse_poll(PlatformWindow* window, bool allowed)
{
    if (!g_bridge.registered) return;
    // Runs while the old window is still stored, so that relative mode is ended on the window that
    // had it.
    if (window != g_bridge.window) reset();
    g_bridge.window = window;
    g_bridge.host.gate = allowed ? 1 : 0;
    const uint64_t now = g_host.now_ns();
    update_context(now);
    // Releases that happened outside the window reach no event: read the state instead.
    const uint32_t buttons = g_host.buttons();
    // Bit 0 is the left button. left_down limits this to one release per press, and time 0 marks
    // it as having no event behind it.
    if (!(buttons & 1u) && g_bridge.left_down) transition(k_id_left, false, false, 0, now);
    const int hold = hold_id();
    // Picks the test by hold mode: the Alt key state, or bit 2 (value 4) for button 3. With no
    // hold mode it is false. It fires on each poll while the control is up, which only clears
    // flags that are already clear.
    if (hold == k_id_left_alt ? !g_host.left_alt_held() : hold == k_id_right && !(buttons & 4u))
        transition(hold, false, false, 0, now);
}

bool mouse_on_event(const PlatformEvent* ev)
{
    if (!ev) return false;
    const bool key = ev->type == PLATFORM_EVENT_KEY_DOWN || ev->type == PLATFORM_EVENT_KEY_UP;
    const bool button = ev->type == PLATFORM_EVENT_MOUSE_BUTTON_DOWN || ev->type == PLATFORM_EVENT_MOUSE_BUTTON_UP;
    const bool pressed = ev->type == PLATFORM_EVENT_KEY_DOWN || ev->type == PLATFORM_EVENT_MOUSE_BUTTON_DOWN;
    if (!g_bridge.registered) {
        if (key) return latched_input(ev->scancode, pressed);
        if (button) return latched_input(binding_code(button_id(ev->button)), pressed);
        return false;
    }
    const uint64_t now = g_host.now_ns();
    update_context(now);
    switch (ev->type) {
    case PLATFORM_EVENT_WINDOW_HIDDEN:
    case PLATFORM_EVENT_WINDOW_MINIMIZED:
    case PLATFORM_EVENT_WINDOW_FOCUS_LOST:
        if (is_bridge_window(ev->window_id)) reset();
        return false;
    case PLATFORM_EVENT_MOUSE_MOTION:
        if (is_bridge_window(ev->window_id) && ev->mouse_id < 0xFFFFFFFEu) motion(ev->dx, ev->dy, ev->time_ns, now);
        return false;
    default:
        break;
    }
    int id = 0;
    // Keys count only in the bridge window. For buttons that holds for the press alone, so a drag
    // that ends over another window still delivers its release.
    if (key && is_bridge_window(ev->window_id)) {
        id = ev->scancode == k_scancode_escape ? k_id_escape : ev->scancode == k_scancode_left_alt ? k_id_left_alt : 0;
    } else if (button && ev->mouse_id < 0xFFFFFFFEu && (!pressed || is_bridge_window(ev->window_id))) {
        id = button_id(ev->button);
    }
    if (id == 0) return false;
    // Runs before transition(), which may set a latch for this very press. The reverse order would
    // find that new latch and report it as an older one.
    const bool latched = latched_input(binding_code(id), pressed);
    const bool consumed = transition(id, pressed, key && ev->repeat, ev->time_ns, now);
    return latched || consumed;
}

void mouse_apply_pad(uint8_t record_valid, uint8_t analog, uint16_t pad_word, uint8_t* rx, uint8_t* ry)
{
    if (!g_bridge.registered || !rx || !ry) return;
    g_bridge.host.record_valid = record_valid ? 1 : 0;
    g_bridge.host.analog = analog ? 1 : 0;
    // Compared before the policy's answer is written below, so the bridge's own output in these
    // bytes does not count as a moved stick.
    g_bridge.host.sticks_moved = *rx != 0x80 || *ry != 0x80;
    // The pad word is active low, so a clear bit means start is pressed.
    g_bridge.host.start_pressed = (pad_word & 0x8) == 0;
    g_bridge.host.pad_word = pad_word;
    const uint64_t now = g_host.now_ns();
    update_context(now);
    if (!g_bridge.captured || !gate_open()) return;
    MouseStickQuery q = {sizeof(MouseStickQuery), 0, 0x80, 0x80};
    g_bridge.policy.stick(now, &q);
    // An answer with a changed size, an active flag above 1 or a value that does not fit a byte
    // ends the capture and leaves the sampled stick as it was.
    if (q.size != sizeof(MouseStickQuery) || q.active > 1 || q.x > 255 || q.y > 255) {
        reset();
        return;
    }
    if (q.active) {
        *rx = uint8_t(q.x);
        *ry = uint8_t(q.y);
    }
}

bool mouse_captured() { return g_bridge.captured; }

void mouse_release()
{
    reset();
    g_bridge.capture_pending = false;
    // With these two cleared the gate stays closed until the pad hook reports a valid analog
    // controller again, so a click right after the release cannot capture.
    g_bridge.host.record_valid = 0;
    g_bridge.host.analog = 0;
}

void mouse_shutdown()
{
    // Relative mode has to end first, since the assignment below wipes the window and the captured
    // flag. The policy gets no RESET here, and registered becomes false, so a new one can be
    // registered afterwards.
    if (g_bridge.captured) g_host.capture(g_bridge.window, false);
    g_bridge = Bridge{};
}
