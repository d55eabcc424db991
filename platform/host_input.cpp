// Host input devices on SDL2: the GameController API for gamepads, SDL's keyboard and mouse
// state and its event queue.
#include "platform/host_input.h"

#include <SDL.h>

#include <cstring>

namespace {

// Key events queued by platform_push_event carry this window id, so that polling them
// can update the scripted part of the keyboard state (SDL only tracks keys its video
// driver reported).
constexpr uint32_t k_scripted_window = 0x4B525631u;
// Held state of keys from scripted events, indexed by scancode and written only when
// platform_poll_event takes such an event off the queue.
uint8_t s_scripted_keys[512];
// The buffer handed out by platform_keyboard_state. Each call overwrites it, so a caller that
// compares two reads must copy the first.
uint8_t s_merged_keys[512];
uint16_t s_scripted_mods;
// Keys pressed since the keyboard state was last read: a press and release that both arrive
// between two reads (a short tap while frames run slowly) still read as held once.
uint8_t s_tapped_keys[512];
// Set by a keyboard read and consumed by the next poll. Clearing the taps at that poll, not in the
// read itself, lets several reads between two rounds of polling see the same taps.
bool s_taps_seen = false;

// SDL2 opens and queries unopened devices by their position in the device list, which shifts as
// devices come and go, while callers hold stable instance ids. With ids 3 and 5 connected,
// instance 5 gives index 1; an unplugged id gives -1. Use the index at once and don't store it.
int device_index_of(int32_t instance)
{
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == instance) return i;
    return -1;
}

// Copies at most 39 characters, so the terminator still fits at out[39], and folds A to F to lower
// case so that GUID texts can be compared byte by byte.
void guid_text(SDL_JoystickGUID guid, char out[40])
{
    char buf[64];
    SDL_JoystickGetGUIDString(guid, buf, sizeof buf);
    size_t i = 0;
    for (; buf[i] && i < 39; ++i) {
        char c = buf[i];
        out[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    out[i] = '\0';
}

// Keycode of a scancode on the default US layout (what SDL's keymap holds once a video
// driver has started).
int32_t default_keycode(int sc)
{
    // SDL numbers the letter scancodes consecutively, so SDL_SCANCODE_C gives 'a' + 2 = 'c'. The
    // digit row runs 1 to 9 with 0 after the 9, which is why 0 has its own case below.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'a' + (sc - SDL_SCANCODE_A);
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
    switch (sc) {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_RETURN: return SDLK_RETURN;
    case SDL_SCANCODE_ESCAPE: return SDLK_ESCAPE;
    case SDL_SCANCODE_BACKSPACE: return SDLK_BACKSPACE;
    case SDL_SCANCODE_TAB: return SDLK_TAB;
    case SDL_SCANCODE_SPACE: return SDLK_SPACE;
    case SDL_SCANCODE_MINUS: return '-';
    case SDL_SCANCODE_EQUALS: return '=';
    case SDL_SCANCODE_LEFTBRACKET: return '[';
    case SDL_SCANCODE_RIGHTBRACKET: return ']';
    case SDL_SCANCODE_BACKSLASH: return '\\';
    case SDL_SCANCODE_SEMICOLON: return ';';
    case SDL_SCANCODE_APOSTROPHE: return '\'';
    case SDL_SCANCODE_GRAVE: return '`';
    case SDL_SCANCODE_COMMA: return ',';
    case SDL_SCANCODE_PERIOD: return '.';
    case SDL_SCANCODE_SLASH: return '/';
    case SDL_SCANCODE_DELETE: return SDLK_DELETE;
    // Keys without a character, such as the function and arrow keys, have their scancode with
    // SDL's marker bit as keycode. Numbers outside SDL's range give 0, the unknown key.
    default: return sc > 0 && sc < SDL_NUM_SCANCODES ? int32_t(SDL_SCANCODE_TO_KEYCODE(sc)) : 0;
    }
}

} // namespace

// The text stored in *error is SDL's own error buffer, which a later SDL failure can overwrite;
// copy it to keep it. The hint has to be set before the subsystems start, because SDL reads it
// while starting them.
bool platform_input_init(const char** error)
{
    // The program's own handlers answer SIGINT and SIGTERM (an orderly exit at the next
    // frame); SDL must not turn them into quit events.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER) != 0) {
        if (error) *error = SDL_GetError();
        return false;
    }
    return true;
}

void platform_input_quit()
{
    // SDL counts the starts of each subsystem, so this undoes one platform_input_init and leaves
    // them running while another user, such as the video code, still holds them.
    SDL_QuitSubSystem(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER);
}

void platform_joysticks(std::vector<int32_t>* ids)
{
    ids->clear();
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) ids->push_back(SDL_JoystickGetDeviceInstanceID(i));
}

bool platform_is_gamepad(int32_t instance)
{
    // An id that is no longer connected has no index and reads as not a gamepad.
    const int index = device_index_of(instance);
    return index >= 0 && SDL_IsGameController(index);
}

void platform_joystick_guid(int32_t instance, char out[40])
{
    // Terminated first, so the caller gets an empty string when the device is gone.
    out[0] = '\0';
    const int index = device_index_of(instance);
    if (index >= 0) guid_text(SDL_JoystickGetDeviceGUID(index), out);
}

// The handle is SDL's controller pointer under another type, not a wrapper. SDL counts opens:
// opening the same instance twice returns the same controller, and each open needs its own
// platform_gamepad_close.
PlatformGamepad* platform_gamepad_open(int32_t instance)
{
    const int index = device_index_of(instance);
    if (index < 0) return nullptr;
    return reinterpret_cast<PlatformGamepad*>(SDL_GameControllerOpen(index));
}

// Takes no extra reference, so a handle obtained here must not be closed on its own account; it
// lasts as long as the open that created it.
PlatformGamepad* platform_gamepad_from_id(int32_t instance)
{
    return reinterpret_cast<PlatformGamepad*>(SDL_GameControllerFromInstanceID(instance));
}

// Undoes the cast made in platform_gamepad_open. It does not check for null, so the callers do
// that first.
static SDL_GameController* gc(PlatformGamepad* pad)
{
    return reinterpret_cast<SDL_GameController*>(pad);
}

void platform_gamepad_close(PlatformGamepad* pad)
{
    if (pad) SDL_GameControllerClose(gc(pad));
}

bool platform_gamepad_connected(PlatformGamepad* pad)
{
    return pad && SDL_GameControllerGetAttached(gc(pad)) == SDL_TRUE;
}

int32_t platform_gamepad_id(PlatformGamepad* pad)
{
    if (!pad) return -1;
    SDL_Joystick* joy = SDL_GameControllerGetJoystick(gc(pad));
    return joy ? SDL_JoystickInstanceID(joy) : -1;
}

void platform_gamepad_guid(PlatformGamepad* pad, char out[40])
{
    out[0] = '\0';
    if (!pad) return;
    SDL_Joystick* joy = SDL_GameControllerGetJoystick(gc(pad));
    if (joy) guid_text(SDL_JoystickGetGUID(joy), out);
}

const char* platform_gamepad_name(PlatformGamepad* pad)
{
    return pad ? SDL_GameControllerName(gc(pad)) : nullptr;
}

bool platform_gamepad_button(PlatformGamepad* pad, int button)
{
    // The range is checked before the cast because callers pass plain numbers, and a name lookup
    // that failed gives -1. Such a button reads as released.
    if (!pad || button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return false;
    return SDL_GameControllerGetButton(gc(pad), SDL_GameControllerButton(button)) != 0;
}

int16_t platform_gamepad_axis(PlatformGamepad* pad, int axis)
{
    // An unknown axis or a null handle reads as 0, the centre of a stick.
    if (!pad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return 0;
    return SDL_GameControllerGetAxis(gc(pad), SDL_GameControllerAxis(axis));
}

bool platform_gamepad_has_axis(PlatformGamepad* pad, int axis)
{
    if (!pad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return false;
    return SDL_GameControllerHasAxis(gc(pad), SDL_GameControllerAxis(axis)) == SDL_TRUE;
}

int platform_gamepad_rumble(PlatformGamepad* pad, uint16_t low, uint16_t high, uint32_t ms)
{
    if (!pad) return -1;
    return SDL_GameControllerRumble(gc(pad), low, high, ms) == 0 ? 0 : -1;
}

const char* platform_input_last_error()
{
    const char* e = SDL_GetError();
    return e ? e : "";
}

int platform_gamepad_button_from_name(const char* name)
{
    if (!name || !*name) return -1;
    const int b = SDL_GameControllerGetButtonFromString(name);
    return b == SDL_CONTROLLER_BUTTON_INVALID ? -1 : b;
}

int platform_gamepad_axis_from_name(const char* name)
{
    if (!name || !*name) return -1;
    const int a = SDL_GameControllerGetAxisFromString(name);
    return a == SDL_CONTROLLER_AXIS_INVALID ? -1 : a;
}

const char* platform_gamepad_button_name(int button)
{
    if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return "";
    const char* n = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(button));
    return n ? n : "";
}

const char* platform_gamepad_axis_name(int axis)
{
    if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return "";
    const char* n = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(axis));
    return n ? n : "";
}

// Merges three sources: the keys SDL tracks, the scripted ones and the taps. It does not fetch
// events itself, so the queue must be polled first for the result to be current.
const uint8_t* platform_keyboard_state()
{
    int n = 0;
    const uint8_t* sdl = SDL_GetKeyboardState(&n);
    // SDL reports the length of its own array in n; the test against it keeps the loop inside that
    // array whatever its size.
    for (int i = 0; i < 512; ++i)
        s_merged_keys[i] = uint8_t((i < n && sdl[i]) || s_scripted_keys[i] || s_tapped_keys[i]);
    // From here on the taps count as delivered, and the next platform_poll_event drops them.
    s_taps_seen = true;
    return s_merged_keys;
}

uint16_t platform_key_modifiers()
{
    // SDL's modifier state knows nothing of pushed key events, so their modifiers are merged in
    // here.
    return uint16_t(SDL_GetModState() | s_scripted_mods);
}

uint32_t platform_mouse_buttons()
{
    return SDL_GetMouseState(nullptr, nullptr);
}

int platform_scancode_from_name(const char* name)
{
    if (!name || !*name) return 0;
    return SDL_GetScancodeFromName(name);
}

const char* platform_scancode_name(int scancode)
{
    if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return "";
    const char* n = SDL_GetScancodeName(SDL_Scancode(scancode));
    return n ? n : "";
}

// Asks SDL first, whose answer follows the user's layout. Before a video driver has filled the
// keymap that can be 0 for a named key; then the name is resolved to a scancode and
// default_keycode supplies the US meaning.
int32_t platform_key_from_name(const char* name)
{
    if (!name || !*name) return 0;
    int32_t key = SDL_GetKeyFromName(name);
    if (key != 0) return key;
    const int sc = SDL_GetScancodeFromName(name);
    return sc > 0 ? default_keycode(sc) : 0;
}

const char* platform_key_name(int32_t keycode)
{
    const char* n = SDL_GetKeyName(keycode);
    return n ? n : "";
}

uint64_t platform_ticks_ms()
{
    return SDL_GetTicks64();
}

// Besides translating the event, this is where the tapped and scripted key tables change. A caller
// should therefore drain the queue until it returns false and then read the keyboard. A key
// pressed and released within one drain reads as held in that read, and as released after the next
// poll.
bool platform_poll_event(PlatformEvent* out)
{
    SDL_Event ev;
    if (s_taps_seen) {
        // The taps of the previous read have been seen once: a new batch of events starts.
        std::memset(s_tapped_keys, 0, sizeof s_tapped_keys);
        s_taps_seen = false;
    }
    if (!SDL_PollEvent(&ev)) return false;
    std::memset(out, 0, sizeof *out);
    // The numbers in PlatformEventType for keys, mouse, gamepads and quit equal SDL2's, so the
    // type passes through unchanged; the window cases below replace it.
    out->type = ev.type;
    switch (ev.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        out->keycode = ev.key.keysym.sym;
        out->scancode = ev.key.keysym.scancode;
        out->modifiers = ev.key.keysym.mod;
        out->repeat = ev.key.repeat;
        // Auto-repeats are left out: a repeat and the release arriving in one batch would
        // otherwise make a released key read as held once more. Scancode 0 means unknown, and the
        // upper bound is the size of the table.
        if (ev.type == SDL_KEYDOWN && !ev.key.repeat && ev.key.keysym.scancode > 0 && ev.key.keysym.scancode < 512)
            s_tapped_keys[ev.key.keysym.scancode] = 1;
        // Keys from the real keyboard skip this step, since SDL keeps their held state itself.
        if (ev.key.windowID == k_scripted_window) {
            const int sc = ev.key.keysym.scancode;
            if (sc > 0 && sc < 512) s_scripted_keys[sc] = ev.type == SDL_KEYDOWN;
            s_scripted_mods = ev.type == SDL_KEYDOWN ? ev.key.keysym.mod : 0;
        }
        break;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
        out->which = ev.cdevice.which;
        break;
    case SDL_MOUSEMOTION:
        out->window_id = ev.motion.windowID;
        out->mouse_id = ev.motion.which == SDL_TOUCH_MOUSEID ? k_platform_touch_mouse : ev.motion.which;
        out->dx = ev.motion.xrel;
        out->dy = ev.motion.yrel;
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        out->window_id = ev.button.windowID;
        out->mouse_id = ev.button.which == SDL_TOUCH_MOUSEID ? k_platform_touch_mouse : ev.button.which;
        out->button = ev.button.button;
        break;
    case SDL_WINDOWEVENT:
        out->window_id = ev.window.windowID;
        // SDL2 reports window changes under one event type with a sub-code. These three get types
        // of their own; other changes keep the general window type.
        if (ev.window.event == SDL_WINDOWEVENT_HIDDEN) out->type = PLATFORM_EVENT_WINDOW_HIDDEN;
        else if (ev.window.event == SDL_WINDOWEVENT_MINIMIZED) out->type = PLATFORM_EVENT_WINDOW_MINIMIZED;
        else if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) out->type = PLATFORM_EVENT_WINDOW_FOCUS_LOST;
        break;
    default:
        break;
    }
    // For a scripted key this is k_scripted_window, not the id of a real window.
    if (ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP) out->window_id = ev.key.windowID;
    // Widened before multiplying, because 5000 ms is already 5,000,000,000 ns, more than 32 bits
    // hold. The resolution stays one millisecond.
    out->time_ns = uint64_t(ev.common.timestamp) * 1000000u;
    return true;
}

// Only queues the event: the scripted key state changes when platform_poll_event takes it out
// again. The window_id of a key event is ignored, as that field carries the scripted mark. Types
// without a case, such as quit, take along only their type and time.
bool platform_push_event(const PlatformEvent* in)
{
    SDL_Event ev;
    // SDL_Event is a union; clearing it whole makes the fields that a case does not set read as
    // zero.
    std::memset(&ev, 0, sizeof ev);
    ev.type = in->type;
    switch (in->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        ev.key.windowID = k_scripted_window;
        ev.key.state = in->type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        ev.key.repeat = in->repeat;
        ev.key.keysym.sym = in->keycode;
        ev.key.keysym.scancode = SDL_Scancode(in->scancode);
        ev.key.keysym.mod = in->modifiers;
        break;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
        ev.cdevice.which = in->which;
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        ev.button.windowID = in->window_id;
        ev.button.which = in->mouse_id;
        ev.button.button = in->button;
        ev.button.state = in->type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        break;
    default:
        break;
    }
    ev.common.timestamp = SDL_GetTicks();
    // SDL answers 1 when queued, 0 when an event filter dropped the event and a negative number on
    // error; the last two both count as refused.
    return SDL_PushEvent(&ev) == 1;
}
