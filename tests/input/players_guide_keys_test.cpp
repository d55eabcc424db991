// The player's guide's key tables against the key maps in the code: each [KeyMap] row names its
// action's default keys as SDL names them and every action has a row; the keyboard table is the
// default map of keybinds.ini; the gamepad table gives the host settings' default codes, with
// the buttons each code holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/host_settings.h"
#include "input/controls.h"
#include "input/hotkeys.h"
#include "input/keybinds.h"
#include "platform/host_input.h"

namespace {

using Row = std::vector<std::string>;

std::string trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::vector<std::string> split(const std::string& s, const std::string& by)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at = s.find(by); at != std::string::npos; at = s.find(by, from)) {
        out.push_back(trim(s.substr(from, at - from)));
        from = at + by.size();
    }
    out.push_back(trim(s.substr(from)));
    return out;
}

// The tables of the guide's "## Keys and buttons" section, in order, without their header and
// rule rows.
std::vector<std::vector<Row>> key_tables()
{
    std::ifstream in(std::string(KORV_SOURCE_DIR) + "/docs/players-guide.md");
    std::vector<std::vector<Row>> tables;
    std::string line;
    bool inside = false, in_table = false;
    int row_in_table = 0;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) inside = line == "## Keys and buttons";
        const bool table_line = inside && line.rfind("|", 0) == 0;
        if (!table_line) {
            in_table = false;
            continue;
        }
        if (!in_table) {
            tables.emplace_back();
            in_table = true;
            row_in_table = 0;
        }
        if (row_in_table++ < 2) continue;  // the header and the rule
        Row cells = split(line.substr(1, line.size() - 2), "|");
        tables.back().push_back(cells);
    }
    return tables;
}

std::string unquote(std::string s)
{
    std::string out;
    for (char c : s)
        if (c != '`') out += c;
    return out;
}

// A key binding as the guide writes it: its modifier groups, then SDL's name of the key.
std::string binding_text(const HotkeyBinding& b)
{
    std::string text;
    if (b.modifiers & HOTKEY_MOD_CTRL) text += "Ctrl+";
    if (b.modifiers & HOTKEY_MOD_ALT) text += "Alt+";
    if (b.modifiers & HOTKEY_MOD_SHIFT) text += "Shift+";
    return text + platform_key_name(b.keycode);
}

// A gamepad hotkey code as the guide writes it: SDL's names of its buttons joined by "+".
std::string pad_code_text(int32_t code)
{
    if (code == 0) return "none";
    if (code < 1000) return "?";
    std::string text;
    for (int b = 0; b < 32; ++b)
        if ((uint32_t(code - 1000) >> b) & 1u) text += (text.empty() ? "" : "+") + std::string(platform_gamepad_button_name(b));
    return text;
}

}  // namespace

TEST(PlayersGuideKeys, HostKeyTableIsTheKeyMapsDefaults)
{
    host_keymap(nullptr);  // no config.ini: the defaults
    const std::vector<std::vector<Row>> tables = key_tables();
    ASSERT_GE(tables.size(), 3u) << "the guide's key tables";
    std::map<int, int> rows_of;
    std::vector<std::string> fixed;
    for (const Row& row : tables[0]) {
        ASSERT_EQ(row.size(), 3u);
        const std::string names = unquote(row[2]);
        if (names.empty()) {
            fixed.push_back(row[0]);
            continue;
        }
        std::vector<std::string> keys;
        for (const std::string& name : split(names, ",")) {
            int action = -1;
            for (int a = 0; a < HOTKEY_ACTION_COUNT; ++a)
                if (name == host_keymap_action_name(a)) action = a;
            ASSERT_GE(action, 0) << "no [KeyMap] action " << name;
            rows_of[action]++;
            const HotkeyActionRecord* rec = host_keymap_action(action);
            for (int i = 0; i < rec->count; ++i) keys.push_back(binding_text(rec->bindings[i]));
        }
        std::string want;
        for (const std::string& k : keys) want += (want.empty() ? "" : ", ") + k;
        EXPECT_EQ(row[0], want.empty() ? "none" : want) << "the row of " << names;
    }
    for (int a = 0; a < HOTKEY_ACTION_COUNT; ++a)
        EXPECT_EQ(rows_of[a], 1) << host_keymap_action_name(a) << " has no row of its own";
    // The event pump's fixed keys: the four settings dialogs, the cheat notice, the disc
    // reinsert and Escape.
    for (const char* key : {"F1", "F2", "F8", "F9", "F5", "Ctrl+C", "Escape"})
        EXPECT_NE(std::find(fixed.begin(), fixed.end(), key), fixed.end()) << key;
}

TEST(PlayersGuideKeys, KeyboardTableIsTheDefaultKeybinds)
{
    keybinds_reset();
    const std::vector<std::vector<Row>> tables = key_tables();
    ASSERT_GE(tables.size(), 3u);
    std::vector<int> seen(k_pad_control_count, 0);
    for (const Row& row : tables[1]) {
        ASSERT_EQ(row.size(), 2u);
        const std::vector<std::string> labels = split(row[0], ","), keys = split(row[1], ",");
        ASSERT_EQ(labels.size(), keys.size()) << row[0];
        for (size_t i = 0; i < labels.size(); ++i) {
            int control = -1;
            for (int c = 0; c < k_pad_control_count; ++c)
                if (labels[i] == k_pad_controls[c].label) control = c;
            ASSERT_GE(control, 0) << "no pad control " << labels[i];
            seen[size_t(control)]++;
            EXPECT_EQ(keys[i], keybinds_code_name(keybinds_get_primary(1, control))) << labels[i];
        }
    }
    for (int c = 0; c < PAD_LS_UP; ++c) EXPECT_EQ(seen[size_t(c)], 1) << k_pad_controls[c].label;
}

TEST(PlayersGuideKeys, GamepadTableIsTheHostSettingsDefaults)
{
    const HostSettings defaults;
    const std::map<std::string, int32_t> codes = {{"save_state_menu_pad", defaults.save_state_menu_pad},
                                                  {"fast_forward_pad", defaults.fast_forward_pad},
                                                  {"fast_forward_toggle_pad", defaults.fast_forward_toggle_pad},
                                                  {"rewind_pad", defaults.rewind_pad}};
    const std::vector<std::vector<Row>> tables = key_tables();
    ASSERT_GE(tables.size(), 3u);
    std::map<std::string, int> seen;
    for (const Row& row : tables[2]) {
        ASSERT_EQ(row.size(), 3u);
        const std::vector<std::string> setting = split(unquote(row[2]), "=");
        ASSERT_EQ(setting.size(), 2u) << row[2];
        const auto it = codes.find(setting[0]);
        ASSERT_NE(it, codes.end()) << setting[0];
        seen[setting[0]]++;
        EXPECT_EQ(setting[1], std::to_string(it->second)) << setting[0];
        EXPECT_EQ(row[0], pad_code_text(it->second)) << setting[0];
    }
    for (const auto& kv : codes) EXPECT_EQ(seen[kv.first], 1) << kv.first;
}
