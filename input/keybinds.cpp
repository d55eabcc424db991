// Keyboard bindings: five player slots, a primary and a secondary binding per control,
// keybinds.ini, and the release latch.
#include "input/keybinds.h"

#include "input/controls.h"
#include "input/gamepad_layer.h"
#include "platform/files.h"
#include "platform/host_input.h"
#include "platform/text_files.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps keyboard and mouse bindings in one shared set of tables and answers whether a pad control
// is pressed. Text from keybinds.ini becomes codes in the primary and secondary tables, and a poll
// turns a key state array plus those tables into a pad button word or stick bytes. Codes 1 to 511
// index the key state and 513 to 517 are mouse buttons, while 0 means unbound. A latch set for a
// code hides it from its player until a poll finds it released or the latch is cleared. Players
// are numbered from 1 outside and from 0 in the tables.
constexpr int k_controls = k_pad_control_count;

// Indexed by control: the first 16 are the ones keybinds_pad_buttons turns into button bits, and
// the last four are unbound. Codes 82, 81, 80 and 79 stand at 0 to 3 and again at 16 to 19, so by
// default one key drives two controls.
const int32_t k_default_map[k_controls] = {
    82, 81, 80, 79, 27, 22, 29, 4, 20, 26, 8, 21, 23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0,
};

struct Tables {
    int32_t primary[k_keybind_players][k_controls];
    int32_t secondary[k_keybind_players][k_controls];
    uint8_t latch[k_keybind_players][k_keybind_codes];
    char path[1024];
    Tables() { reset(); }
    void reset()
    {
        for (int p = 0; p < k_keybind_players; ++p)
            for (int c = 0; c < k_controls; ++c) {
                primary[p][c] = k_default_map[c];
                secondary[p][c] = 0;
            }
        std::memset(latch, 0, sizeof latch);
        // An empty path makes keybinds_save refuse to write until keybinds_load or
        // keybinds_save_default sets one again.
        path[0] = '\0';
    }
};

Tables& T()
{
    static Tables t;
    return t;
}

bool valid_player(int player)
{
    return player >= 1 && player <= k_keybind_players;
}

std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// The keybinds.ini path for an input.ini path.
std::string derive_path(const char* input_path)
{
    if (!input_path || !*input_path) return "keybinds.ini";
    std::string p(input_path);
    std::string folder;
    const char last = p.back();
    // The dot is looked for only behind the last separator, so a dotted folder name doesn't pass
    // for an extension. "cfg/input.ini", "cfg" and "cfg/" each give "cfg/keybinds.ini", and
    // "input.ini" gives the bare "keybinds.ini".
    const size_t sep = p.find_last_of("/\\");
    if (last == '/' || last == '\\') {
        folder = p;
    } else if (p.find('.', sep == std::string::npos ? 0 : sep + 1) == std::string::npos) {
        folder = p + "/";
    } else if (sep != std::string::npos) {
        folder = p.substr(0, sep + 1);
        if (folder.size() > 1023) folder.resize(1023);
    }
    std::string out = folder + "keybinds.ini";
    if (out.size() > 1023) out.resize(1023);
    return out;
}

constexpr int32_t k_return2 = 158;  // the second Return key of some keyboards

const char* code_name(int32_t code)
{
    // Mouse names share this one buffer, so a returned mouse name lasts only until the next mouse
    // code is named; a caller that needs two has to copy the first. Code 515 gives "Mouse3".
    static char mouse[8];
    if (code == 0) return "None";
    if (code >= 513 && code <= 517) {
        std::snprintf(mouse, sizeof mouse, "Mouse%d", int(code - 512));
        return mouse;
    }
    // The keypad's second Return key carries the main Return's name; the file tells it apart.
    if (code == k_return2) return "Return2";
    const char* n = platform_scancode_name(code);
    return (n && *n) ? n : "None";
}

bool code_pressed(const uint8_t* state, int32_t code)
{
    // The state array needs 512 entries. Code 512 belongs to neither range and never counts as
    // pressed; 513 maps to bit 0 of the mouse buttons and 517 to bit 4.
    if (code >= 1 && code <= 511) return state[code] != 0;
    if (code >= 513 && code <= 517) return (input_gamepad_layer()->mouse_buttons() >> (code - 513)) & 1u;
    return false;
}

// Whether a key name reads as a binding ("None" reads as unbound).
bool names_binding(const std::string& name)
{
    // keybinds_parse_key returns 0 for "none" as well as for unknown text, so the word is checked
    // separately.
    if (keybinds_parse_key(name.c_str()) != 0) return true;
    std::string low = name;
    for (char& c : low) c = char(std::tolower(static_cast<unsigned char>(c)));
    return low == "none";
}

// Splits "primary[, secondary]". A key name may itself hold a comma ("," and "Keypad ,"), so
// a value that reads whole as one key is the primary alone, then the first comma whose two
// sides both read as keys splits it; anything else splits at its first comma.
void split_binding(const std::string& value, std::string* first, std::string* second)
{
    second->clear();
    const size_t comma = value.find(',');
    if (comma == std::string::npos || names_binding(value)) {
        *first = value;
        return;
    }
    // For "Keypad ,, X" the first comma gives "Keypad" and ", X", which aren't keys; the second
    // gives "Keypad ," and "X" and is taken. "X," has no split with two keys, so it falls to the
    // first comma and leaves the secondary empty, which later reads as unbound.
    for (size_t at = comma; at != std::string::npos; at = value.find(',', at + 1)) {
        const std::string a = trim(value.substr(0, at)), b = trim(value.substr(at + 1));
        if (names_binding(a) && names_binding(b)) {
            *first = a;
            *second = b;
            return;
        }
    }
    *first = trim(value.substr(0, comma));
    *second = trim(value.substr(comma + 1));
}

} // namespace

const char* keybinds_path()
{
    return T().path;
}

void keybinds_reset()
{
    T().reset();
}

const char* keybinds_code_name(int32_t code) { return code_name(code); }

int keybinds_parse_key(const char* name)
{
    if (!name || !*name) return 0;
    const int sc = platform_scancode_from_name(name);
    if (sc != 0) return sc;
    char low[32];
    size_t n = 0;
    for (; name[n] && n < 31; ++n) low[n] = char(std::tolower(static_cast<unsigned char>(name[n])));
    low[n] = '\0';
    static const struct {
        const char* alias;
        int code;
    } k_aliases[] = {
        {"enter", 40}, {"return", 40}, {"return2", k_return2}, {"tab", 43}, {"space", 44}, {"lshift", 225}, {"rshift", 229},
        {"lctrl", 224}, {"rctrl", 228}, {"lalt", 226}, {"ralt", 230}, {"backslash", 49}, {"esc", 41},
        {"escape", 41}, {"backspace", 42}, {"none", 0}, {"lmb", 513}, {"mouse left", 513}, {"mmb", 514},
        {"mouse middle", 514}, {"rmb", 515}, {"mouse right", 515}, {"mouse x1", 516}, {"mouse x2", 517},
    };
    for (const auto& a : k_aliases)
        if (std::strcmp(low, a.alias) == 0) return a.code;
    // Covers "mouse1" to "mouse5": "Mouse3" gives 512 + 3 = 515, the code that code_name writes
    // under that name, so saved mouse bindings read back.
    if (std::strncmp(low, "mouse", 5) == 0 && low[5] >= '1' && low[5] <= '5' && low[6] == '\0')
        return 512 + (low[5] - '0');
    return 0;
}

void keybinds_parse_text(const std::string& text)
{
    Tables& t = T();
    int player = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = trim(text.substr(pos, eol - pos));
        pos = eol + 1;
        // Comments are recognised only at the start of a line, so a ';' or '#' further on stays
        // part of the value and can name a key.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            player = 0;
            if (name.compare(0, 6, "player") == 0) {
                const int n = std::atoi(name.c_str() + 6);
                if (valid_player(n)) player = n;
            }
            continue;
        }
        if (!player) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq));
        for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
        const int control = input_control_index(key.c_str());
        if (control < 0) continue;
        std::string first, second;
        split_binding(trim(line.substr(eq + 1)), &first, &second);
        t.primary[player - 1][control] = keybinds_parse_key(first.c_str());
        t.secondary[player - 1][control] = keybinds_parse_key(second.c_str());
    }
    // A player without a single primary binding gets the default primaries back, so this text
    // can't leave a slot with all of them unbound. The secondaries stay as read.
    for (int p = 0; p < k_keybind_players; ++p) {
        bool any = false;
        for (int c = 0; c < k_controls; ++c) any = any || t.primary[p][c] != 0;
        if (!any)
            for (int c = 0; c < k_controls; ++c) t.primary[p][c] = k_default_map[c];
    }
}

void keybinds_load(const char* input_ini_path)
{
    Tables& t = T();
    const std::string path = derive_path(input_ini_path);
    // Stored before the read, so keybinds_save has its target even when reading fails.
    std::snprintf(t.path, sizeof t.path, "%s", path.c_str());
    std::string text;
    const PlatformReadResult r = platform_read_file(t.path, &text);
    if (r == PLATFORM_READ_MISSING) {
        keybinds_save();
        return;
    }
    if (r != PLATFORM_READ_OK) {
        // Present but unreadable: keep what is there and run with the current tables.
        return;
    }
    keybinds_parse_text(text);
    std::printf("[Keybinds] Loaded %s\n", t.path);
    std::fflush(stdout);
}

std::string keybinds_format()
{
    const Tables& t = T();
    std::string out =
        "# Korvinale Keyboard Keybinds (keyboard -> DualShock).\n"
        "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
        "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
        "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
        "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
        "# Each input accepts an optional SECOND binding after a comma - both\n"
        "# assert the input:  cross = X, Mouse1\n"
        "#\n"
        "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
        "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
        "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
        "#\n"
        "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
        "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
        "\n";
    char line[256];
    for (int p = 0; p < k_keybind_players; ++p) {
        std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
        out += line;
        for (int c = 0; c < k_controls; ++c) {
            // Copied because code_name may return its shared mouse buffer: with Mouse1 and Mouse2
            // bound, the second call would overwrite the first name before it is printed. An
            // unbound primary with a secondary is written as "None, X", which split_binding takes
            // apart again.
            std::string primary = code_name(t.primary[p][c]);
            if (t.secondary[p][c] == 0)
                std::snprintf(line, sizeof line, "%-9s = %s\n", k_pad_controls[c].key, primary.c_str());
            else
                std::snprintf(line, sizeof line, "%-9s = %s, %s\n", k_pad_controls[c].key, primary.c_str(),
                              code_name(t.secondary[p][c]));
            out += line;
        }
        out += "\n";
    }
    return out;
}

bool keybinds_save()
{
    const Tables& t = T();
    if (!t.path[0]) return false;
    const std::string text = keybinds_format();
    if (platform_publish_file(t.path, text.data(), text.size(), nullptr) != 0) return false;
    std::printf("[Keybinds] Wrote %s\n", t.path);
    std::fflush(stdout);
    return true;
}

bool keybinds_save_default()
{
    if (!T().path[0]) std::snprintf(T().path, sizeof T().path, "keybinds.ini");
    return keybinds_save();
}

void keybinds_defaults(int player)
{
    if (!valid_player(player)) return;
    for (int c = 0; c < k_controls; ++c) {
        T().primary[player - 1][c] = k_default_map[c];
        T().secondary[player - 1][c] = 0;
    }
}

const int32_t (*keybinds_primary_table())[24]
{
    // Gives out the live rows, not a copy, so later rebinding shows through the pointer. Row 0 is
    // player 1.
    return T().primary;
}

int keybinds_control_count()
{
    return k_controls;
}

const char* keybinds_control_key(int control)
{
    return control >= 0 && control < k_controls ? k_pad_controls[control].key : "?";
}

const char* keybinds_control_label(int control)
{
    return control >= 0 && control < k_controls ? k_pad_controls[control].label : "?";
}

int32_t keybinds_get_primary(int player, int control)
{
    if (!valid_player(player) || control < 0 || control >= k_controls) return 0;
    return T().primary[player - 1][control];
}

int32_t keybinds_get_secondary(int player, int control)
{
    if (control < 0 || control >= k_controls) return 0;
    // Unlike the primary getter, a player out of range reads player 1's row;
    // keybinds_set_secondary writes to that row in the same case.
    if (!valid_player(player)) player = 1;
    return T().secondary[player - 1][control];
}

void keybinds_set_primary(int player, int control, int32_t code)
{
    if (!valid_player(player) || control < 0 || control >= k_controls) return;
    Tables& t = T();
    // After this the code serves one binding of this player: it is taken from the other primaries
    // and from every secondary, this control's own included. With the defaults, giving control 0
    // code 82 again also unbinds control 16. Code 0 skips the search, as many controls may be
    // unbound at once.
    if (code != 0) {
        for (int c = 0; c < k_controls; ++c) {
            if (c != control && t.primary[player - 1][c] == code) t.primary[player - 1][c] = 0;
            if (t.secondary[player - 1][c] == code) t.secondary[player - 1][c] = 0;
        }
    }
    t.primary[player - 1][control] = code;
}

void keybinds_set_secondary(int player, int control, int32_t code)
{
    if (control < 0 || control >= k_controls) return;
    Tables& t = T();
    if (!valid_player(player)) {
        t.secondary[0][control] = code;
        return;
    }
    if (code != 0) {
        for (int c = 0; c < k_controls; ++c) {
            if (t.primary[player - 1][c] == code) t.primary[player - 1][c] = 0;
            if (c != control && t.secondary[player - 1][c] == code) t.secondary[player - 1][c] = 0;
        }
    }
    t.secondary[player - 1][control] = code;
}

bool keybinds_control_pressed(const uint8_t* state, int player, int control)
{
    if (!state || !valid_player(player) || control < 0 || control >= k_controls) return false;
    Tables& t = T();
    uint8_t* latch = t.latch[player - 1];
    const int32_t P = t.primary[player - 1][control];
    const bool p_pressed = code_pressed(state, P);
    // A latched key is ignored while held; the first poll that finds it up clears the latch, and
    // only the next press counts. Control then goes on to the secondary, so a latched primary
    // doesn't block it. A pressed, unlatched primary returns at once, leaving the secondary's
    // latch unexamined in that call. Polling therefore changes state, and a release that falls
    // between two polls goes unnoticed.
    if (P >= 1 && P <= 517 && latch[P]) {
        if (!p_pressed) latch[P] = 0;
    } else if (p_pressed) {
        return true;
    }
    const int32_t S = t.secondary[player - 1][control];
    const bool s_pressed = code_pressed(state, S);
    if (S >= 1 && S <= 517 && latch[S]) {
        if (!s_pressed) latch[S] = 0;
        return false;
    }
    return s_pressed;
}

int32_t keybinds_pad_buttons(const uint8_t* state, int player)
{
    if (!state || !valid_player(player)) return -1;
    // The word is active low: 0xFFFF means nothing is pressed and a pressed control clears its
    // bit, so bit 0x0001 alone gives 0xFFFE. The -1 above can't be mistaken for a word, which is
    // at most 65535.
    uint16_t word = 0xFFFF;
    for (int c = 0; c < 16; ++c)
        if (keybinds_control_pressed(state, player, c)) word = uint16_t(word & ~k_pad_controls[c].bit);
    return word;
}

void keybinds_stick_bytes(const uint8_t* state, int player, uint8_t sticks[4])
{
    if (!state || !sticks || !valid_player(player)) return;
    // Only pressed directions write a byte, so the caller has to fill in the resting values first.
    // The later test wins when opposite directions are held: left and right together give 255.
    if (keybinds_control_pressed(state, player, PAD_LS_LEFT)) sticks[0] = 0;
    if (keybinds_control_pressed(state, player, PAD_LS_RIGHT)) sticks[0] = 255;
    if (keybinds_control_pressed(state, player, PAD_LS_UP)) sticks[1] = 0;
    if (keybinds_control_pressed(state, player, PAD_LS_DOWN)) sticks[1] = 255;
    if (keybinds_control_pressed(state, player, PAD_RS_LEFT)) sticks[2] = 0;
    if (keybinds_control_pressed(state, player, PAD_RS_RIGHT)) sticks[2] = 255;
    if (keybinds_control_pressed(state, player, PAD_RS_UP)) sticks[3] = 0;
    if (keybinds_control_pressed(state, player, PAD_RS_DOWN)) sticks[3] = 255;
}

bool keybinds_dpad_pressed(const uint8_t* state, int player)
{
    if (!valid_player(player)) return false;
    for (int c = PAD_UP; c <= PAD_RIGHT; ++c)
        if (keybinds_control_pressed(state, player, c)) return true;
    return false;
}

void keybinds_latch_set(int player, int code)
{
    if (valid_player(player) && code >= 1 && code <= 517) T().latch[player - 1][code] = 1;
}

void keybinds_latch_clear(int player, int code)
{
    if (valid_player(player) && code >= 1 && code <= 517) T().latch[player - 1][code] = 0;
}

bool keybinds_latch_test(int player, int code)
{
    return valid_player(player) && code >= 1 && code <= 517 && T().latch[player - 1][code] != 0;
}

void keybinds_filter_keyboard_state(const uint8_t* source, uint8_t* dest)
{
    if (!dest) return;
    if (!source) {
        std::memset(dest, 0, 512);
        return;
    }
    std::memcpy(dest, source, 512);
    // Applies player 1's latches alone, and mouse codes have no place in the 512-byte array. The
    // latches are only read here, so a key stays hidden until something else clears its latch.
    for (int code = 1; code < 512; ++code)
        if (T().latch[0][code]) dest[code] = 0;
}
