// The hotkey map: the [KeyMap] section of config.ini (section headers, comments, action names
// in any case, comma lists of keys with Ctrl+/Alt+/Shift+ prefixes). Every action ends with at
// most four bindings, each of a real key with modifier groups only; a binding matches the key
// and modifiers it names, so no binding read from the file is dead; and the display name of an
// action fits any buffer it is asked into.
#include "input/hotkeys.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fault(int action, const char* what)
{
    std::fprintf(stderr, "keymap: %s: %s\n", host_keymap_action_name(action), what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    host_keymap_parse_text(reinterpret_cast<const char*>(data), size);
    const int32_t groups = HOTKEY_MOD_SHIFT | HOTKEY_MOD_CTRL | HOTKEY_MOD_ALT;
    for (int a = 0; a < HOTKEY_ACTION_COUNT; ++a) {
        const HotkeyActionRecord* rec = host_keymap_action(a);
        if (!rec || rec->count < 0 || rec->count > 4) fault(a, "binding count out of range");
        if (rec->count > 0 && rec->unbound) fault(a, "bound and unbound at once");
        for (int i = 0; i < rec->count; ++i) {
            const HotkeyBinding& b = rec->bindings[i];
            if (b.keycode == 0) fault(a, "a binding without a key");
            if ((b.modifiers & ~groups) != 0) fault(a, "a binding with modifiers outside the groups");
            // Each group's mask is also the modifier state that holds it.
            const uint32_t held = uint32_t(b.modifiers);
            if (!host_keymap_match(a, b.keycode, b.scancode, held)) fault(a, "a binding that never matches");
            if (!host_keymap_match_keycode(a, b.keycode, held)) fault(a, "a binding whose key never matches");
        }
        char name[64];
        for (size_t room = 1; room <= sizeof name; room += 7) {
            std::memset(name, 0x7F, sizeof name);
            const char* text = host_keymap_key_name(a, name, room);
            if (!text || std::memchr(name, 0, room) == nullptr) fault(a, "a display name without its end");
            if (rec->count > 0 && room == sizeof name && !*text) fault(a, "a bound action without a display name");
        }
    }
    host_keymap_parse_text(nullptr, 0);
    return 0;
}
