// input.ini: the gamepad mapping file, the grammar of gamepad input names, and the player
// keys of the port settings.
#include "input/controls.h"

#include "input/input_internal.h"
#include "input/keybinds.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/host_input.h"
#include "platform/text_files.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns configuration text into the gamepad mappings, dead zones and port choices kept in shared
// globals. Loading resets the default mapping to the built-in one and drops the device mappings,
// then edits them line by line from input.ini and passes the same path on to the keyboard
// bindings. The port settings are applied over that result, so they must come after the load,
// which would otherwise wipe their device mappings. The source parser stands apart: it turns one
// value's text into a list and touches no shared state.
const char k_input_ini_default[] =
    "; Korvinale input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n"
    "up = dpup\n"
    "down = dpdown\n"
    "left = dpleft\n"
    "right = dpright\n"
    "cross = a\n"
    "circle = b\n"
    "square = x\n"
    "triangle = y\n"
    "l1 = leftshoulder\n"
    "r1 = rightshoulder\n"
    "l2 = lefttrigger\n"
    "r2 = righttrigger\n"
    "l3 = leftstick\n"
    "r3 = rightstick\n"
    "start = start\n"
    "select = back\n"
    "ls_up = lefty-\n"
    "ls_down = lefty+\n"
    "ls_left = leftx-\n"
    "ls_right = leftx+\n"
    "rs_up = righty-\n"
    "rs_down = righty+\n"
    "rs_left = rightx-\n"
    "rs_right = rightx+\n";

namespace {

std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string lower(std::string s)
{
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct NamedButton {
    const char* name;
    int button;
};

// The numbers share one numbering with platform_gamepad_button_from_name, as parse_one stores
// either result in the same field. l1 and r1 are buttons here, while l2 and r2 are absent because
// the triggers are axes 4 and 5.
const NamedButton k_button_names[] = {
    {"a", 0}, {"b", 1}, {"x", 2}, {"y", 3}, {"back", 4}, {"view", 4}, {"select", 4}, {"guide", 5},
    {"start", 6}, {"menu", 6}, {"leftstick", 7}, {"rightstick", 8}, {"leftshoulder", 9}, {"lb", 9},
    {"l1", 9}, {"rightshoulder", 10}, {"rb", 10}, {"r1", 10}, {"dpup", 11}, {"dpadup", 11},
    {"dpdown", 12}, {"dpaddown", 12}, {"dpleft", 13}, {"dpadleft", 13}, {"dpright", 14},
    {"dpadright", 14},
};

struct NamedAxis {
    const char* name;
    int axis;
    bool positive;
};

const NamedAxis k_fixed_axes[] = {
    {"lsright", 0, true}, {"lsleft", 0, false}, {"lsdown", 1, true}, {"lsup", 1, false},
    {"rsright", 2, true}, {"rsleft", 2, false}, {"rsdown", 3, true}, {"rsup", 3, false},
};

// One source name; false when it names nothing.
bool parse_one(std::string name, InputSource* out)
{
    name = lower(trim(name));
    char sign = 0;
    // A trailing sign is split off only behind a letter, digit or underscore. "leftx-" becomes
    // "leftx" with sign '-', while a lone "-" stays a name and matches nothing in the tables. On a
    // button the sign is split off and then ignored, so "a+" is button 0.
    if (name.size() >= 2 && (name.back() == '+' || name.back() == '-')) {
        const unsigned char before = static_cast<unsigned char>(name[name.size() - 2]);
        if (std::isalnum(before) || before == '_') {
            sign = name.back();
            name.pop_back();
        }
    }
    if (name.empty() || name == "none" || name == "disabled") return false;
    for (const NamedButton& b : k_button_names) {
        if (name == b.name) {
            *out = {INPUT_SOURCE_BUTTON, b.button};
            return true;
        }
    }
    if (name == "lefttrigger" || name == "lt" || name == "l2" || name == "righttrigger" || name == "rt" ||
        name == "r2") {
        const int axis = (name == "lefttrigger" || name == "lt" || name == "l2") ? 4 : 5;
        *out = {sign == '-' ? INPUT_SOURCE_AXIS_NEG : INPUT_SOURCE_AXIS_POS, axis};
        return true;
    }
    const char* sticks[4] = {"leftx", "lefty", "rightx", "righty"};
    for (int axis = 0; axis < 4; ++axis) {
        if (name == sticks[axis]) {
            // A stick axis needs a direction: "leftx" alone names two opposite movements and is
            // refused, "leftx-" gives axis 0 negative.
            if (!sign) return false;
            *out = {sign == '-' ? INPUT_SOURCE_AXIS_NEG : INPUT_SOURCE_AXIS_POS, axis};
            return true;
        }
    }
    for (const NamedAxis& a : k_fixed_axes) {
        if (name == a.name) {
            *out = {a.positive ? INPUT_SOURCE_AXIS_POS : INPUT_SOURCE_AXIS_NEG, a.axis};
            return true;
        }
    }
    // Names the tables don't know go to the platform, buttons before axes. The name is already in
    // lower case with its sign removed, and an axis found this way without a sign is taken as
    // positive.
    const int button = platform_gamepad_button_from_name(name.c_str());
    if (button >= 0) {
        *out = {INPUT_SOURCE_BUTTON, button};
        return true;
    }
    const int axis = platform_gamepad_axis_from_name(name.c_str());
    if (axis >= 0) {
        *out = {sign == '-' ? INPUT_SOURCE_AXIS_NEG : INPUT_SOURCE_AXIS_POS, axis};
        return true;
    }
    return false;
}

// Booleans: true/false words change the value, any other text leaves it.
void parse_bool(const std::string& text, bool* value)
{
    const std::string v = lower(text);
    if (v == "1" || v == "on" || v == "yes" || v == "true") *value = true;
    else if (v == "0" || v == "no" || v == "off" || v == "false") *value = false;
}

// The folder part of a path, with its trailing separator ("" for a bare name).
std::string folder_of(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

std::vector<InputSource> input_parse_source(const char* text)
{
    std::vector<InputSource> out;
    if (!text) return out;
    const std::string all(text);
    size_t start = 0;
    // Runs once per comma-separated piece, including the last one that has no comma behind it.
    // Pieces that name nothing are skipped without spoiling the rest: "lt, none, b" yields axis 4
    // positive and button 1, in that order. Empty text gives one empty piece and so an empty list.
    for (;;) {
        const size_t comma = all.find(',', start);
        InputSource src;
        if (parse_one(all.substr(start, comma == std::string::npos ? std::string::npos : comma - start), &src))
            out.push_back(src);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

void input_parse_config_text(const std::string& text)
{
    // Lines before the first section header fall under OTHER and are ignored, as are those of
    // unknown sections. The text is laid over the current state, so keys it leaves out keep their
    // values.
    enum Section { OTHER, CONTROLLER, MAPPING, DEVICE } section = OTHER;
    InputMapping* device = nullptr;
    bool enabled = true;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        const size_t comment = line.find_first_of("#;");
        if (comment != std::string::npos) line.erase(comment);
        line = trim(line);
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            const std::string name = lower(trim(line.substr(1, line.size() - 2)));
            device = nullptr;
            if (name == "controller") section = CONTROLLER;
            else if (name == "mapping") section = MAPPING;
            else if (name.compare(0, 8, "mapping.") == 0 && name.size() > 8) {
                section = DEVICE;
                // substr(8) takes what follows "mapping.", already in lower case because the whole
                // header was folded: "[mapping.03AB]" selects "03ab".
                device = input_device_mapping_get(name.substr(8));
            } else section = OTHER;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string value = trim(line.substr(eq + 1));
        switch (section) {
        case CONTROLLER:
            if (key == "deadzone") {
                long dz = std::atoi(value.c_str());
                if (dz < 0) dz = 0;
                if (dz > 32767) dz = 32767;
                g_input_global_deadzone = int32_t(dz);
            } else if (key == "enabled") {
                parse_bool(value, &enabled);
            }
            break;
        case MAPPING:
            input_mapping_edit(input_default_mapping(), key.c_str(), value.c_str());
            break;
        case DEVICE:
            input_mapping_edit(device, key.c_str(), value.c_str());
            break;
        case OTHER:
            break;
        }
    }
    // Disabling is applied after the last line, so it wins wherever "enabled" stands in the text
    // and also clears mappings read further down. The entries stay in place and only their source
    // lists are emptied; the dead zone is kept.
    if (!enabled) {
        for (InputMappingEntry& e : input_default_mapping()->entries) e.sources.clear();
        for (auto& kv : input_device_mappings())
            for (InputMappingEntry& e : kv.second.entries) e.sources.clear();
    }
}

void input_load_config(const char* program_path)
{
    input_mapping_builtin(input_default_mapping());
    input_device_mappings().clear();
    std::string folder;
    if (program_path && *program_path) folder = folder_of(program_path);
    else if (platform_exe_dir(&folder)) folder += '/';
    const std::string path = folder + "input.ini";
    std::string text;
    const PlatformReadResult r = platform_read_file(path.c_str(), &text);
    if (r == PLATFORM_READ_MISSING) {
        // The default text is written but not parsed, so this run uses the built-in mapping set
        // above. A file that exists but can't be read is neither overwritten nor parsed, and the
        // keyboard bindings load whatever the result was.
        platform_publish_file(path.c_str(), k_input_ini_default, std::strlen(k_input_ini_default), nullptr);
    } else if (r == PLATFORM_READ_OK) {
        input_parse_config_text(text);
    }
    keybinds_load(path.c_str());
}

namespace {

// Whole-string decimal in -1..32767 (the port settings' integer accessor); def otherwise.
int settings_int(const std::map<std::string, std::string>& s, const std::string& key, int def)
{
    auto it = s.find(key);
    if (it == s.end() || it->second.empty()) return def;
    const std::string& v = it->second;
    size_t i = 0;
    bool neg = false;
    if (v[0] == '-' || v[0] == '+') {
        neg = v[0] == '-';
        i = 1;
    }
    if (i >= v.size()) return def;
    long n = 0;
    for (; i < v.size(); ++i) {
        if (v[i] < '0' || v[i] > '9') return def;
        n = n * 10 + (v[i] - '0');
        // Stops before the number can overflow, however many digits follow. The real range is
        // checked after the sign is applied: "+5" gives 5 and "-1" passes, while "-2", "32768",
        // "-" and "12a" give def.
        if (n > 100000) return def;
    }
    if (neg) n = -n;
    if (n < -1 || n > 32767) return def;
    return int(n);
}

std::string settings_str(const std::map<std::string, std::string>& s, const std::string& key)
{
    auto it = s.find(key);
    return it == s.end() ? std::string() : it->second;
}

// The keys of each player ("player<n>." before them) that the port settings hold.
const char* const k_player_keys[] = {"guid", "kind", "deadzone", "mode"};
constexpr int k_port_players = 2;

} // namespace

bool input_port_setting_known(const std::string& key)
{
    for (int n = 0; n < k_port_players; ++n) {
        const std::string prefix = "player" + std::to_string(n) + ".";
        if (key.compare(0, prefix.size(), prefix) != 0) continue;
        for (const char* k : k_player_keys)
            if (key.compare(prefix.size(), std::string::npos, k) == 0) return true;
    }
    if (key.compare(0, 4, "map.") != 0) return false;
    // For "map.abc.cross" the last dot is at 7 and "cross" is looked up. A dot at 4 means an empty
    // device part and one at 3 means there is no second dot; both are refused.
    const size_t dot = key.rfind('.');
    return dot > 4 && input_control_index(key.substr(dot + 1).c_str()) >= 0;
}

int input_apply_player_settings(const std::map<std::string, std::string>& s)
{
    for (int n = 0; n < k_port_players; ++n) {
        InputPort& p = g_input_ports[n];
        const std::string prefix = "player" + std::to_string(n) + ".";
        const std::string guid = settings_str(s, prefix + k_player_keys[0]);
        const std::string kind_text = settings_str(s, prefix + k_player_keys[1]);
        if (!kind_text.empty()) {
            // The port is released before its kind and device change, while its fields still
            // describe the open gamepad. A guid is used only together with a kind: without one,
            // the port keeps its device. Resetting the remembered instance below drops the tie to
            // the earlier gamepad.
            input_port_stop_and_close(&p);
            int kind = settings_int(s, prefix + k_player_keys[1], p.kind);
            if (kind < 0) kind = 0;
            if (kind > 2) kind = 2;
            p.kind = kind;
            std::snprintf(p.device_key, sizeof p.device_key, "%s", guid.c_str());
            p.remembered_instance = -1;
        }
        // A missing or malformed value falls back to the port's current dead zone, which is why
        // the configured ones have to be set before this runs. The reader accepts -1, which
        // becomes 0 here.
        int dz = settings_int(s, prefix + k_player_keys[2], p.deadzone);
        if (dz < 0) dz = 0;
        if (dz > 32767) dz = 32767;
        p.deadzone = dz;
        p.mode = settings_int(s, prefix + k_player_keys[3], p.mode) == 2 ? 2 : 1;
    }
    for (const auto& kv : s) {
        const std::string& key = kv.first;
        if (key.compare(0, 4, "map.") != 0) continue;
        const size_t dot = key.find('.', 4);
        if (dot == std::string::npos || dot == 4) continue;
        const std::string guid = key.substr(4, dot - 4);
        const std::string control = key.substr(dot + 1);
        input_mapping_edit(input_device_mapping_get(guid), control.c_str(), kv.second.c_str());
    }
    // Opening comes last, so that the new kinds, device keys and mappings are in place for both
    // ports.
    input_open_controller();
    return 1;
}
