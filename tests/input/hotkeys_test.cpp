// Host hotkeys: [KeyMap] grammar, defaults, matching and display names.
#include "input/hotkeys.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void load(const std::string& text)
{
    host_keymap_parse_text(text.data(), text.size());
}

std::string name_of(int action)
{
    char buf[64];
    return host_keymap_key_name(action, buf, sizeof buf);
}

struct Binding {
    int32_t keycode, scancode, mods;
};

void expect_bindings(int action, std::initializer_list<Binding> want)
{
    const HotkeyActionRecord* rec = host_keymap_action(action);
    ASSERT_EQ(rec->count, int(want.size())) << host_keymap_action_name(action);
    int i = 0;
    for (const Binding& b : want) {
        EXPECT_EQ(rec->bindings[i].keycode, b.keycode) << action << " " << i;
        EXPECT_EQ(rec->bindings[i].scancode, b.scancode) << action << " " << i;
        EXPECT_EQ(rec->bindings[i].modifiers, b.mods) << action << " " << i;
        ++i;
    }
}

void expect_default_table()
{
    expect_bindings(HOTKEY_FULLSCREEN, {{0x0D, 40, 0x300}, {0x66, 9, 0xC0}});
    expect_bindings(HOTKEY_TURBO, {{0x09, 43, 0}});
    expect_bindings(HOTKEY_VOLUME_UP, {{0x40000057, 0x57, 0}});
    expect_bindings(HOTKEY_VOLUME_DOWN, {{0x40000056, 0x56, 0}});
    expect_bindings(HOTKEY_DISPLAY_PERF, {{0x66, 9, 0}});
    expect_bindings(HOTKEY_REWIND, {});
    expect_bindings(HOTKEY_SAVE_STATE_MENU, {{0x40000040, 0x40, 0}});
    expect_bindings(HOTKEY_SCANLINES, {{0x4000003F, 0x3F, 0}});
    expect_bindings(HOTKEY_TURBO_TOGGLE, {{0x40000042, 0x42, 0}});
    expect_bindings(HOTKEY_CAPTURE_MARK, {{0x6D, 16, 0xC0}});
}

TEST(Hotkeys, DefaultsWithoutFileOrSection)
{
    host_keymap(nullptr);
    expect_default_table();
    host_keymap("/nonexistent/config.ini");
    expect_default_table();
    load("[Video]\nFullscreen = F\n");
    expect_default_table();
}

TEST(Hotkeys, EntriesReplaceAndDisable)
{
    load("; comment\n[keymap]\r\n  fullscreen = ctrl+SHIFT+return\r\n"
         "Turbo = NoSuchKey\nRewind = None\nSaveStateMenu = (unbound)\n"
         "VolumeUp = A, B, C, D, E\nno equals\nUnknownAction = F\n[Other]\nScanlines = F1\n");
    expect_bindings(HOTKEY_FULLSCREEN, {{0x0D, 40, 0xC3}});
    expect_bindings(HOTKEY_TURBO, {});
    EXPECT_EQ(host_keymap_action(HOTKEY_TURBO)->unbound, 1);
    expect_bindings(HOTKEY_VOLUME_UP, {{'a', 4, 0}, {'b', 5, 0}, {'c', 6, 0}, {'d', 7, 0}});
    expect_bindings(HOTKEY_SCANLINES, {{0x4000003F, 0x3F, 0}});
    EXPECT_EQ(host_keymap_action(HOTKEY_SAVE_STATE_MENU)->count, 0);
    EXPECT_EQ(name_of(HOTKEY_SAVE_STATE_MENU), "");
    EXPECT_TRUE(host_keymap_match(HOTKEY_FULLSCREEN, 0x0D, 40, 0x40 | 0x2));
    EXPECT_FALSE(host_keymap_match(HOTKEY_FULLSCREEN, 0x0D, 40, 0x40));
    load("[KeyMap]\nFullscreen =\n");
    expect_bindings(HOTKEY_FULLSCREEN, {});
}

TEST(Hotkeys, UnknownKeyMessage)
{
    testing::internal::CaptureStderr();
    load("[KeyMap]\nTurbo = Ctrl+NoSuchKey\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "host_keymap: unknown key 'NoSuchKey'\n");
}

TEST(Hotkeys, MatchingRules)
{
    host_keymap(nullptr);
    // Modifier groups must be equal: F7 with Shift does not fire; either Alt side fires.
    EXPECT_TRUE(host_keymap_match(HOTKEY_SAVE_STATE_MENU, 0x40000040, 0x40, 0));
    EXPECT_TRUE(host_keymap_match(HOTKEY_SAVE_STATE_MENU, 0x40000040, 0x40, 0x1000 | 0x2000));
    EXPECT_FALSE(host_keymap_match(HOTKEY_SAVE_STATE_MENU, 0x40000040, 0x40, 0x1));
    EXPECT_TRUE(host_keymap_match(HOTKEY_FULLSCREEN, 0x0D, 40, 0x200));
    EXPECT_FALSE(host_keymap_match(HOTKEY_CAPTURE_MARK, 0x6D, 16, 0x40 | 0x100));
    // Keypad + by keycode alone or by scancode alone.
    EXPECT_TRUE(host_keymap_match(HOTKEY_VOLUME_UP, 0x40000057, 0, 0));
    EXPECT_TRUE(host_keymap_match(HOTKEY_VOLUME_UP, 0, 0x57, 0));
    EXPECT_FALSE(host_keymap_match(HOTKEY_VOLUME_UP, 0, 0, 0));
    EXPECT_TRUE(host_keymap_match_keycode(HOTKEY_TURBO, 0x09, 0));
    EXPECT_FALSE(host_keymap_match_keycode(HOTKEY_TURBO, 0x09, 0x40));
    EXPECT_FALSE(host_keymap_match(10, 0x09, 43, 0));
    uint8_t state[512] = {};
    state[43] = 1;
    EXPECT_TRUE(host_keymap_held(HOTKEY_TURBO, state, 0));
    EXPECT_FALSE(host_keymap_held(HOTKEY_TURBO, state, 0x1));
    EXPECT_FALSE(host_keymap_held(HOTKEY_TURBO, nullptr, 0));
    EXPECT_FALSE(host_keymap_held(HOTKEY_REWIND, state, 0));
}

TEST(Hotkeys, DisplayNames)
{
    host_keymap(nullptr);
    EXPECT_EQ(name_of(HOTKEY_SAVE_STATE_MENU), "F7");
    EXPECT_EQ(name_of(HOTKEY_FULLSCREEN), "Alt+RETURN");
    EXPECT_EQ(name_of(HOTKEY_CAPTURE_MARK), "Ctrl+M");
    EXPECT_EQ(name_of(HOTKEY_VOLUME_UP), "KEYPAD +");
    EXPECT_EQ(name_of(HOTKEY_REWIND), "");
    // Only whole lines are comments: ';' after '=' is the semicolon key.
    load("[KeyMap]\nRewind = ;\nTurbo = Shift+=\nScanlines = [\n");
    EXPECT_EQ(name_of(HOTKEY_REWIND), "SEMI");
    EXPECT_EQ(name_of(HOTKEY_TURBO), "Shift+EQUAL");
    EXPECT_EQ(name_of(HOTKEY_SCANLINES), "LBRK");
    char small[4];
    EXPECT_STREQ(host_keymap_key_name(HOTKEY_SCANLINES, small, sizeof small), "LBR");
    EXPECT_STREQ(host_keymap_key_name(HOTKEY_SCANLINES, nullptr, 0), "");
}

} // namespace
