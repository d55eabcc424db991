// Keyboard bindings: names, keybinds.ini reading and writing, queries, rebinding, latches.
#include "fake_gamepads.h"
#include "temp_folder.h"

#include "input/controls.h"
#include "input/keybinds.h"

#include <gtest/gtest.h>

namespace {

class Keybinds : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_gamepads_install();
        std::memset(keys, 0, sizeof keys);
    }
    void TearDown() override { fake_gamepads_remove(); }
    uint8_t keys[512];
    TempFolder dir;
};

TEST(KeybindNames, Table)
{
    const struct {
        const char* name;
        int code;
    } cases[] = {
        {"", 0}, {"Up", 82}, {"x", 27}, {"X", 27}, {"Return", 40}, {"Right Shift", 229}, {"F1", 58},
        {"enter", 40}, {"Return2", 158}, {"TAB", 43}, {"space", 44}, {"lshift", 225}, {"rshift", 229}, {"lctrl", 224},
        {"rctrl", 228}, {"lalt", 226}, {"ralt", 230}, {"backslash", 49}, {"esc", 41}, {"Escape", 41},
        {"backspace", 42}, {"None", 0}, {"Mouse1", 513}, {"mouse5", 517}, {"Mouse6", 0}, {"Mouse12", 0},
        {"LMB", 513}, {"Mouse Left", 513}, {"mmb", 514}, {"mouse middle", 514}, {"RMB", 515},
        {"mouse right", 515}, {"Mouse X1", 516}, {"mouse x2", 517}, {"nonsense", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(keybinds_parse_key(c.name), c.code) << c.name;
}

TEST_F(Keybinds, WrittenFileByteForByte)
{
    keybinds_load((dir.path + "/input.ini").c_str());
    const std::string text = dir.read("keybinds.ini");
    const size_t banner = text.find("[player1]");
    EXPECT_EQ(banner, 934u);
    EXPECT_EQ(text.substr(0, 55), "# Korvinale Keyboard Keybinds (keyboard -> DualShock).\n");
    EXPECT_NE(text.find("# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"),
              std::string::npos);
    const std::string block = "[player1]\n"
                              "up        = Up\n"
                              "down      = Down\n"
                              "left      = Left\n"
                              "right     = Right\n"
                              "cross     = X\n"
                              "circle    = S\n"
                              "square    = Z\n"
                              "triangle  = A\n"
                              "l1        = Q\n"
                              "r1        = W\n"
                              "l2        = E\n"
                              "r2        = R\n"
                              "l3        = T\n"
                              "r3        = Y\n"
                              "start     = Return\n"
                              "select    = Right Shift\n"
                              "ls_up     = Up\n"
                              "ls_down   = Down\n"
                              "ls_left   = Left\n"
                              "ls_right  = Right\n"
                              "rs_up     = None\n"
                              "rs_down   = None\n"
                              "rs_left   = None\n"
                              "rs_right  = None\n"
                              "\n";
    EXPECT_EQ(text.substr(934, block.size()), block);
    std::string all5;
    for (int p = 1; p <= 5; ++p) {
        std::string b = block;
        b[7] = char('0' + p);
        all5 += b;
    }
    EXPECT_EQ(text.substr(934), all5);
    EXPECT_STREQ(keybinds_path(), dir.file("keybinds.ini").c_str());
}

TEST_F(Keybinds, PathDerivation)
{
    const struct {
        std::string arg;
        std::string want;
    } cases[] = {
        {"", "keybinds.ini"},
        {dir.path + "/", dir.path + "/keybinds.ini"},
        {dir.path, dir.path + "/keybinds.ini"},
        {dir.path + "/input.ini", dir.path + "/keybinds.ini"},
    };
    for (const auto& c : cases) {
        keybinds_load(c.arg.empty() ? nullptr : c.arg.c_str());
        EXPECT_EQ(std::string(keybinds_path()), c.want) << c.arg;
        if (c.arg.empty()) std::remove("keybinds.ini");
    }
}

TEST_F(Keybinds, ReadingTheFile)
{
    keybinds_parse_text("up = W\n"   // before any header: ignored
                        "[player1]\r\n"
                        "CROSS = x, Mouse1\r\n"
                        "select = None\n"
                        "bogus = A\n"
                        "no equals sign\n"
                        "[Player2]\n"
                        "cross = A\n"
                        "[player2]\n"
                        "up = W\n"
                        "[player3]\n");
    EXPECT_EQ(keybinds_get_primary(1, PAD_CROSS), 27);
    EXPECT_EQ(keybinds_get_secondary(1, PAD_CROSS), 513);
    EXPECT_EQ(keybinds_get_primary(1, PAD_SELECT), 0);
    EXPECT_EQ(keybinds_get_primary(1, PAD_UP), 82);
    EXPECT_EQ(keybinds_get_primary(2, PAD_UP), 26);
    EXPECT_EQ(keybinds_get_primary(2, PAD_CROSS), 27) << "the Player2 section selects nobody";
    EXPECT_EQ(keybinds_get_primary(2, PAD_DOWN), 81);
}

TEST_F(Keybinds, AllNoneGetsTheDefaultsBackAndOneNameClearsTheSecondary)
{
    std::string text = "[player3]\n";
    for (int c = 0; c < 24; ++c) text += std::string(keybinds_control_key(c)) + " = None\n";
    text += "[player4]\ncross = X, Z\ncross = X\n";
    keybinds_parse_text(text);
    EXPECT_EQ(keybinds_get_primary(3, PAD_CROSS), 27);
    EXPECT_EQ(keybinds_get_primary(3, PAD_START), 40);
    EXPECT_EQ(keybinds_get_secondary(4, PAD_CROSS), 0);
}

TEST_F(Keybinds, LongLinesAreReadWhole)
{
    // A value far longer than any line buffer: its secondary binding after the padding
    // must be read as part of the same line, and nothing of it may turn into a new line.
    std::string text = "[player1]\ncross = X," + std::string(600, ' ') + "Mouse3\n"
                       "circle = " + std::string(300, ' ') + "Q\n";
    text += "# " + std::string(700, 'x') + "up = Z\n";
    keybinds_parse_text(text);
    EXPECT_EQ(keybinds_get_primary(1, PAD_CROSS), 27);
    EXPECT_EQ(keybinds_get_secondary(1, PAD_CROSS), 515);
    EXPECT_EQ(keybinds_get_primary(1, PAD_CIRCLE), 20);
    EXPECT_EQ(keybinds_get_primary(1, PAD_UP), 82) << "a long comment line stays a comment";
}

TEST_F(Keybinds, RoundTrip)
{
    keybinds_set_primary(2, PAD_CROSS, 515);
    keybinds_set_secondary(2, PAD_CROSS, 44);
    keybinds_set_primary(5, PAD_RS_UP, 58);
    keybinds_set_primary(1, PAD_SELECT, 0);
    keybinds_load((dir.path + "/input.ini").c_str());   // writes the file
    int32_t before[5][24], before2[5][24];
    for (int p = 0; p < 5; ++p)
        for (int c = 0; c < 24; ++c) {
            before[p][c] = keybinds_get_primary(p + 1, c);
            before2[p][c] = keybinds_get_secondary(p + 1, c);
        }
    keybinds_reset();
    testing::internal::CaptureStdout();
    keybinds_load((dir.path + "/input.ini").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + dir.file("keybinds.ini") + "\n");
    for (int p = 0; p < 5; ++p)
        for (int c = 0; c < 24; ++c) {
            EXPECT_EQ(keybinds_get_primary(p + 1, c), before[p][c]) << p << " " << c;
            EXPECT_EQ(keybinds_get_secondary(p + 1, c), before2[p][c]) << p << " " << c;
        }
}

// The comma keys are named "," and "Keypad ,": bound as either binding, they survive the file.
TEST_F(Keybinds, CommaKeysSurviveTheFile)
{
    const int32_t comma = keybinds_parse_key(","), keypad_comma = keybinds_parse_key("Keypad ,");
    ASSERT_NE(comma, 0);
    ASSERT_NE(keypad_comma, 0);
    const struct {
        int player, control;
        int32_t primary, secondary;
    } cases[] = {
        {1, PAD_CROSS, comma, 0},         {2, PAD_CIRCLE, 4, comma},       {3, PAD_SQUARE, comma, 513},
        {3, PAD_SELECT, keypad_comma, 0}, {4, PAD_L1, keypad_comma, comma}, {5, PAD_START, 0, keypad_comma},
        // The second Return key has the main Return's name; each must come back as itself.
        {4, PAD_L2, 158, 40},
    };
    for (const auto& c : cases) {
        keybinds_set_primary(c.player, c.control, c.primary);
        keybinds_set_secondary(c.player, c.control, c.secondary);
    }
    const std::string text = keybinds_format();
    keybinds_reset();
    keybinds_parse_text(text);
    for (const auto& c : cases) {
        EXPECT_EQ(keybinds_get_primary(c.player, c.control), c.primary) << c.player << " " << c.control;
        EXPECT_EQ(keybinds_get_secondary(c.player, c.control), c.secondary) << c.player << " " << c.control;
    }
    EXPECT_EQ(keybinds_format(), text);
    // A hand-written list still splits at its first comma when its parts are no keys.
    keybinds_reset();
    keybinds_parse_text("[player1]\ncross = A, NoSuchKey\ncircle = ,\nsquare = Space,\n");
    EXPECT_EQ(keybinds_get_primary(1, PAD_CROSS), keybinds_parse_key("A"));
    EXPECT_EQ(keybinds_get_secondary(1, PAD_CROSS), 0);
    EXPECT_EQ(keybinds_get_primary(1, PAD_CIRCLE), comma);
    EXPECT_EQ(keybinds_get_primary(1, PAD_SQUARE), keybinds_parse_key("Space"));
    EXPECT_EQ(keybinds_get_secondary(1, PAD_SQUARE), 0);
}

TEST_F(Keybinds, SetOperationsClearConflicts)
{
    keybinds_set_secondary(1, PAD_CIRCLE, 27);   // X taken from cross's primary
    EXPECT_EQ(keybinds_get_primary(1, PAD_CROSS), 0);
    EXPECT_EQ(keybinds_get_secondary(1, PAD_CIRCLE), 27);
    keybinds_set_primary(1, PAD_SQUARE, 27);     // and from circle's secondary
    EXPECT_EQ(keybinds_get_secondary(1, PAD_CIRCLE), 0);
    EXPECT_EQ(keybinds_get_primary(1, PAD_SQUARE), 27);
    keybinds_set_primary(1, PAD_UP, 82);         // up and ls_up shared Up: ls_up loses it
    EXPECT_EQ(keybinds_get_primary(1, PAD_LS_UP), 0);
    EXPECT_EQ(keybinds_get_primary(2, PAD_LS_UP), 82) << "other players untouched";
    keybinds_set_primary(7, PAD_UP, 5);
    keybinds_set_primary(1, 24, 5);
    keybinds_set_secondary(0, PAD_UP, 9);       // outside 1..5: player 1's row, no clearing
    EXPECT_EQ(keybinds_get_secondary(1, PAD_UP), 9);
    EXPECT_EQ(keybinds_get_secondary(9, PAD_UP), 9);
    EXPECT_EQ(keybinds_get_primary(0, PAD_UP), 0);
    EXPECT_STREQ(keybinds_control_key(24), "?");
    EXPECT_STREQ(keybinds_control_label(4), "Cross (X)");
    keybinds_defaults(1);
    EXPECT_EQ(keybinds_get_primary(1, PAD_CROSS), 27);
    EXPECT_EQ(keybinds_get_secondary(1, PAD_UP), 0);
}

TEST_F(Keybinds, ButtonWordAndSticks)
{
    keys[82] = 1;   // Up
    EXPECT_EQ(keybinds_pad_buttons(keys, 1), 0xFFEF);
    uint8_t s[4] = {0x80, 0x80, 0x80, 0x80};
    keybinds_stick_bytes(keys, 1, s);
    EXPECT_EQ(s[1], 0);
    keys[81] = 1;   // and Down
    keybinds_stick_bytes(keys, 1, s);
    EXPECT_EQ(s[1], 255);
    EXPECT_TRUE(keybinds_dpad_pressed(keys, 1));
    EXPECT_EQ(keybinds_pad_buttons(keys, 6), -1);
    EXPECT_EQ(keybinds_pad_buttons(nullptr, 1), -1);
    std::memset(keys, 0, sizeof keys);
    EXPECT_FALSE(keybinds_dpad_pressed(keys, 1));
}

TEST_F(Keybinds, SecondaryMouseBindingAndTheLatch)
{
    keybinds_parse_text("[player1]\ncross = X, Mouse1\n");
    EXPECT_FALSE(keybinds_control_pressed(keys, 1, PAD_CROSS));
    fake_gamepads().mouse = 1;
    EXPECT_TRUE(keybinds_control_pressed(keys, 1, PAD_CROSS));
    keybinds_latch_set(1, 513);
    EXPECT_TRUE(keybinds_latch_test(1, 513));
    EXPECT_FALSE(keybinds_control_pressed(keys, 1, PAD_CROSS)) << "latched while held";
    fake_gamepads().mouse = 0;
    EXPECT_FALSE(keybinds_control_pressed(keys, 1, PAD_CROSS));
    EXPECT_FALSE(keybinds_latch_test(1, 513)) << "seen released: latch gone";
    fake_gamepads().mouse = 1;
    EXPECT_TRUE(keybinds_control_pressed(keys, 1, PAD_CROSS));
    keys[27] = 1;
    fake_gamepads().mouse = 0;
    EXPECT_TRUE(keybinds_control_pressed(keys, 1, PAD_CROSS));
    keybinds_latch_set(0, 27);
    keybinds_latch_set(1, 518);
    EXPECT_FALSE(keybinds_latch_test(1, 518));
}

TEST_F(Keybinds, FilteredKeyboardState)
{
    keys[27] = 1;
    keys[4] = 1;
    keybinds_latch_set(1, 27);
    keybinds_latch_set(2, 4);
    uint8_t out[512];
    keybinds_filter_keyboard_state(keys, out);
    EXPECT_EQ(out[27], 0);
    EXPECT_EQ(out[4], 1);
    keybinds_filter_keyboard_state(nullptr, out);
    for (uint8_t b : out) EXPECT_EQ(b, 0);
    keybinds_filter_keyboard_state(keys, nullptr);
}

} // namespace
