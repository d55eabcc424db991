// Host hotkeys: the [KeyMap] section of config.ini, the built-in defaults, matching and
// display names.
#include "input/hotkeys.h"

#include "platform/host_input.h"
#include "platform/text_files.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Keeps one record of key bindings per host action and answers whether a key event or the current
// keyboard state triggers an action. Parsing the config text clears s_table, fills the actions it
// names and then lets the defaults fill the rest; the match, held and name functions only read the
// result. Modifiers are reduced to Ctrl, Alt and Shift groups before comparison and must agree
// exactly.
const char* const k_action_names[HOTKEY_ACTION_COUNT] = {
    "Fullscreen", "Turbo", "VolumeUp", "VolumeDown", "DisplayPerf",
    "Rewind", "SaveStateMenu", "Scanlines", "TurboToggle", "CaptureMark",
};

struct DefaultBinding {
    int action;
    HotkeyBinding binding;
};

// An action may have several rows, and their order matters: the first is the one
// host_keymap_key_name shows. Each binding is keycode, scancode, modifiers; keys without a
// character use the SDL form, the scancode with bit 0x40000000 set, as in 0x40000057 and 0x57.
const DefaultBinding k_defaults[] = {
    {HOTKEY_FULLSCREEN, {0x0D, 40, HOTKEY_MOD_ALT}},
    {HOTKEY_FULLSCREEN, {0x66, 9, HOTKEY_MOD_CTRL}},
    {HOTKEY_TURBO, {0x09, 43, 0}},
    {HOTKEY_VOLUME_UP, {0x40000057, 0x57, 0}},
    {HOTKEY_VOLUME_DOWN, {0x40000056, 0x56, 0}},
    {HOTKEY_DISPLAY_PERF, {0x66, 9, 0}},
    {HOTKEY_SAVE_STATE_MENU, {0x40000040, 0x40, 0}},
    {HOTKEY_SCANLINES, {0x4000003F, 0x3F, 0}},
    {HOTKEY_TURBO_TOGGLE, {0x40000042, 0x42, 0}},
    {HOTKEY_CAPTURE_MARK, {0x6D, 16, HOTKEY_MOD_CTRL}},
};

// A count of 0 has two meanings: with unbound clear the config did not mention the action and
// defaults may fill it, with unbound set the action stays without a key.
HotkeyActionRecord s_table[HOTKEY_ACTION_COUNT];

bool ieq(const std::string& a, const char* b)
{
    if (a.size() != std::strlen(b)) return false;
    // The casts keep bytes above 127 from reaching tolower as negative values, which is undefined.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool istarts(const std::string& a, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return a.size() >= n && ieq(a.substr(0, n), prefix);
}

std::string trim_ws(const std::string& s)
{
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t b = 0, e = s.size();
    while (b < e && ws(s[b])) ++b;
    while (e > b && ws(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Replaces the action's record from a comma-separated list, so the last line for an action wins. A
// list with no usable key marks the action unbound, which keeps host_keymap_defaults from
// restoring its default.
void parse_entry(int action, std::string list)
{
    HotkeyActionRecord& rec = s_table[action];
    rec.count = 0;
    rec.unbound = 0;
    if (list.size() > 255) list.resize(255);
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        std::string item = trim_ws(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!item.empty() && !ieq(item, "(unbound)") && !ieq(item, "none")) {
            int32_t mods = 0;
            // Prefixes may come in any order: "Ctrl+Shift+F5" collects both modifiers and leaves
            // "F5". The plus must follow the modifier directly, since "Ctrl +F5" matches no prefix
            // and is looked up whole as a key name.
            for (;;) {
                if (istarts(item, "ctrl+")) {
                    mods |= HOTKEY_MOD_CTRL;
                    item.erase(0, 5);
                } else if (istarts(item, "alt+")) {
                    mods |= HOTKEY_MOD_ALT;
                    item.erase(0, 4);
                } else if (istarts(item, "shift+")) {
                    mods |= HOTKEY_MOD_SHIFT;
                    item.erase(0, 6);
                } else {
                    break;
                }
            }
            const std::string key = trim_ws(item);
            const int32_t keycode = platform_key_from_name(key.c_str());
            // An unknown name drops only this item and the rest of the list still counts. Keys
            // after the fourth valid one are ignored without a message.
            if (keycode == 0) {
                std::fprintf(stderr, "host_keymap: unknown key '%s'\n", item.c_str());
            } else if (rec.count < 4) {
                rec.bindings[rec.count++] = {keycode, platform_scancode_from_name(key.c_str()), mods};
            }
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (rec.count == 0) rec.unbound = 1;
}

// The comparison is exact, not a subset test: this is what lets F show the performance display
// while Ctrl+F switches fullscreen.
bool binding_matches_groups(const HotkeyBinding& b, uint32_t modifiers)
{
    return b.modifiers == host_keymap_mod_groups(modifiers);
}

} // namespace

const char* host_keymap_action_name(int action)
{
    return action >= 0 && action < HOTKEY_ACTION_COUNT ? k_action_names[action] : "";
}

const HotkeyActionRecord* host_keymap_action(int action)
{
    return action >= 0 && action < HOTKEY_ACTION_COUNT ? &s_table[action] : nullptr;
}

// Starts from an empty table on each call, so earlier bindings do not survive a reload. Null or
// empty text leaves just the defaults. The text needs no terminating zero because size bounds the
// scan.
void host_keymap_parse_text(const char* text, size_t size)
{
    std::memset(s_table, 0, sizeof s_table);
    bool in_section = false;
    size_t pos = 0;
    while (text && pos < size) {
        size_t eol = pos;
        while (eol < size && text[eol] != '\n') ++eol;
        std::string line(text + pos, eol - pos);
        pos = eol + 1;
        size_t b = 0;
        while (b < line.size() && (line[b] == ' ' || line[b] == '\t')) ++b;
        line.erase(0, b);
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '\r') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // The name between the brackets is compared without trimming, so "[ KeyMap ]" does not
            // open the section. Another header closes it again.
            in_section = ieq(line.substr(1, close == std::string::npos ? std::string::npos : close - 1), "KeyMap");
            continue;
        }
        if (!in_section) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = trim_ws(line.substr(0, eq));
        for (int a = 0; a < HOTKEY_ACTION_COUNT; ++a) {
            // The index in k_action_names is the action number, so the names must stay in the
            // order of the action constants.
            if (ieq(name, k_action_names[a])) {
                parse_entry(a, trim_ws(line.substr(eq + 1)));
                break;
            }
        }
    }
    // Has to come last: only now is it known which actions the text left out.
    host_keymap_defaults();
}

void host_keymap(const char* path)
{
    std::string text;
    // A failed read falls back to empty text, and so to the defaults, instead of parsing partial
    // content.
    if (path && platform_read_file(path, &text) != PLATFORM_READ_OK) text.clear();
    host_keymap_parse_text(text.data(), text.size());
}

// Calling this twice changes nothing, because an action it has filled no longer has a count of 0.
void host_keymap_defaults()
{
    for (int a = 0; a < HOTKEY_ACTION_COUNT; ++a) {
        HotkeyActionRecord& rec = s_table[a];
        if (rec.count != 0 || rec.unbound) continue;
        for (const DefaultBinding& d : k_defaults)
            if (d.action == a && rec.count < 4) rec.bindings[rec.count++] = d.binding;
    }
}

// Merges the left and right SDL modifier bits into one group each and drops the others, so Caps
// Lock or Num Lock does not block a hotkey. For example, 0x2041 (Caps Lock, left Ctrl, left Shift)
// gives Ctrl and Shift.
int32_t host_keymap_mod_groups(uint32_t m)
{
    int32_t g = 0;
    if (m & 0xC0) g |= HOTKEY_MOD_CTRL;
    if (m & 0x300) g |= HOTKEY_MOD_ALT;
    if (m & 0x3) g |= HOTKEY_MOD_SHIFT;
    return g;
}

bool host_keymap_match(int action, int32_t keycode, int32_t scancode, uint32_t modifiers)
{
    if (action < 0 || action >= HOTKEY_ACTION_COUNT) return false;
    const HotkeyActionRecord& rec = s_table[action];
    for (int i = 0; i < rec.count; ++i) {
        const HotkeyBinding& b = rec.bindings[i];
        // With a scancode present either code may match, so a binding also works by key position
        // when the layout yields another character. Without one, only the keycode decides.
        const bool key = scancode <= 0 ? b.keycode == keycode : (b.keycode == keycode || b.scancode == scancode);
        if (key && binding_matches_groups(b, modifiers)) return true;
    }
    return false;
}

bool host_keymap_match_keycode(int action, int32_t keycode, uint32_t modifiers)
{
    if (action < 0 || action >= HOTKEY_ACTION_COUNT) return false;
    const HotkeyActionRecord& rec = s_table[action];
    for (int i = 0; i < rec.count; ++i)
        if (rec.bindings[i].keycode == keycode && binding_matches_groups(rec.bindings[i], modifiers)) return true;
    return false;
}

// Polls instead of waiting for an event, so only the scancode can be used. A binding whose
// scancode is outside 1 to 511 is never seen as held; the state array must have 512 entries.
bool host_keymap_held(int action, const uint8_t* state, uint32_t modifiers)
{
    if (action < 0 || action >= HOTKEY_ACTION_COUNT || !state) return false;
    const HotkeyActionRecord& rec = s_table[action];
    for (int i = 0; i < rec.count; ++i) {
        const HotkeyBinding& b = rec.bindings[i];
        if (b.scancode >= 1 && b.scancode <= 511 && state[b.scancode] && binding_matches_groups(b, modifiers))
            return true;
    }
    return false;
}

// Shows only the first binding and cuts the text to the buffer. The result is buf, or an empty
// literal when there is no buffer.
const char* host_keymap_key_name(int action, char* buf, size_t size)
{
    if (!buf || size == 0) return "";
    buf[0] = '\0';
    if (action < 0 || action >= HOTKEY_ACTION_COUNT) return buf;
    const HotkeyActionRecord& rec = s_table[action];
    std::string text;
    if (rec.count == 0) {
        // Applies only while the table has not been filled yet; an action unbound in the config
        // shows an empty name.
        if (action == HOTKEY_SAVE_STATE_MENU && !rec.unbound) text = "F7";
    } else {
        const HotkeyBinding& b = rec.bindings[0];
        if (b.modifiers & HOTKEY_MOD_CTRL) text += "Ctrl+";
        if (b.modifiers & HOTKEY_MOD_ALT) text += "Alt+";
        if (b.modifiers & HOTKEY_MOD_SHIFT) text += "Shift+";
        std::string key = platform_key_name(b.keycode);
        if (key.empty()) key = "?";
        // Punctuation is spelled out because the loop below turns characters above 'Z', such as
        // the brackets, into '?'.
        if (key.size() == 1) {
            switch (key[0]) {
            case '\'': case '"': key = "APOS"; break;
            case '+': key = "PLUS"; break;
            case ',': case '<': key = "COMMA"; break;
            case '-': case '_': key = "MINUS"; break;
            case '.': case '>': key = "DOT"; break;
            case '/': case '?': key = "SLASH"; break;
            case ':': case ';': key = "SEMI"; break;
            case '=': key = "EQUAL"; break;
            case '[': case '{': key = "LBRK"; break;
            case '\\': case '|': key = "BSLH"; break;
            case ']': case '}': key = "RBRK"; break;
            case '`': case '~': key = "GRAVE"; break;
            default: break;
            }
        }
        // Only the key part is upper-cased, so Alt with a key named "Return" reads "Alt+RETURN".
        // Each byte of a multi-byte character becomes its own '?'.
        for (char c : key) {
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            text += (c >= 32 && c <= 'Z') ? c : '?';
        }
    }
    std::snprintf(buf, size, "%s", text.c_str());
    return buf;
}
