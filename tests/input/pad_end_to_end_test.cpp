// From scripted host events to the bytes a guest driver reads from the serial port: key
// events pumped through SDL's queue and a scripted gamepad press buttons that come back
// in the controller's poll answer.
#include "fake_gamepads.h"
#include "temp_folder.h"

#include "devices/sio_fixture.h"
#include "input/controls.h"
#include "input/event_pump.h"
#include "input/hotkeys.h"
#include "input/input.h"
#include "input/keybinds.h"
#include "platform/env.h"
#include "platform/host_input.h"

#include <gtest/gtest.h>

namespace {

using siotest::bytes_of;
using siotest::transfer;
using Bytes = std::vector<uint8_t>;

class PadEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform_env_set("SDL_VIDEODRIVER", "dummy");
        const char* err = nullptr;
        ASSERT_TRUE(platform_input_init(&err)) << (err ? err : "");
        fake_gamepads_install();
        host_pump_reset();
        host_keymap(nullptr);
        siotest::fresh_port();
    }
    void TearDown() override
    {
        fake_gamepads_remove();
        platform_input_quit();
    }
    static void key(uint32_t type, int32_t keycode, int32_t scancode)
    {
        PlatformEvent ev = {};
        ev.type = type;
        ev.keycode = keycode;
        ev.scancode = scancode;
        ASSERT_TRUE(platform_push_event(&ev));
    }
};

TEST_F(PadEndToEnd, ScriptedKeysAndGamepadReachTheGuestPoll)
{
    // Player 1 on a gamepad in digital mode, player 2 on the keyboard in analog mode.
    FakePad& pad = fake_gamepads().add(1, "g");
    const std::map<std::string, std::string> settings = {
        {"player0.kind", "2"}, {"player0.mode", "2"}, {"player1.kind", "1"}, {"player1.mode", "1"}};
    input_apply_player_settings(settings);

    pad.buttons[0] = true;   // Cross
    pad.axes[0] = -32768;    // left stick left: d-pad left in digital mode
    key(PLATFORM_EVENT_KEY_DOWN, 0x40000050, 80);   // Left arrow: player 2's d-pad and stick
    key(PLATFORM_EVENT_KEY_DOWN, 0x0D, 40);         // Return: Start for both players
    input_pump_events();
    input_sample_pads();

    // Player 1: digital pad 0x41; Cross, Left and Start (also held on the keyboard).
    const uint16_t p1 = uint16_t(0xFFFF & ~0x4000 & ~0x0080 & ~0x0008);
    EXPECT_EQ(bytes_of(transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00})),
              (Bytes{0xFF, 0x41, 0x5A, uint8_t(p1 & 0xFF), uint8_t(p1 >> 8)}));
    // Player 2: analog 0x73 after the type request lands; Left and Start, LX = 0x00.
    transfer(1, {0x01, 0x42, 0x00, 0x00, 0x00});
    const uint16_t p2 = uint16_t(0xFFFF & ~0x0080 & ~0x0008);
    EXPECT_EQ(bytes_of(transfer(1, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})),
              (Bytes{0xFF, 0x73, 0x5A, uint8_t(p2 & 0xFF), uint8_t(p2 >> 8), 0x80, 0x80, 0x00, 0x80}));

    // Releasing everything releases the buttons at the next frame.
    pad.buttons[0] = false;
    pad.axes[0] = 0;
    key(PLATFORM_EVENT_KEY_UP, 0x40000050, 80);
    key(PLATFORM_EVENT_KEY_UP, 0x0D, 40);
    input_pump_events();
    input_sample_pads();
    EXPECT_EQ(bytes_of(transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00})), (Bytes{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
    EXPECT_EQ(bytes_of(transfer(1, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})),
              (Bytes{0xFF, 0x73, 0x5A, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80}));
}

} // namespace

namespace {

TEST_F(PadEndToEnd, GuestMotorsRumbleThePlayersGamepad)
{
    FakePad& pad = fake_gamepads().add(1, "g");
    input_apply_player_settings({{"player0.kind", "2"}, {"player0.mode", "1"}});
    // The guest maps byte 2 to the small motor and byte 3 to the large one, then polls
    // with both motors running.
    transfer(0, {0x01, 0x43, 0x00, 0x01, 0x00});
    transfer(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    transfer(0, {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    transfer(0, {0x01, 0x42, 0x00, 0x01, 0x80, 0, 0, 0, 0});
    input_update_rumble();
    EXPECT_EQ(pad.rumble_calls, 1);
    EXPECT_EQ(pad.last_rumble[0], 0x80u * 257);
    EXPECT_EQ(pad.last_rumble[1], 0xFFFFu);
    EXPECT_EQ(pad.last_rumble[2], 100u);
    input_update_rumble();
    EXPECT_EQ(pad.rumble_calls, 2) << "sent every frame while running";

    // Motors stop: one more call with zero length, then silence.
    transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00, 0, 0, 0, 0});
    input_update_rumble();
    input_update_rumble();
    EXPECT_EQ(pad.rumble_calls, 3);
    EXPECT_EQ(pad.last_rumble[0], 0u);
    EXPECT_EQ(pad.last_rumble[2], 0u);

    // A gamepad that refuses rumble is reported once.
    pad.refuse_rumble = true;
    transfer(0, {0x01, 0x42, 0x00, 0x01, 0x00, 0, 0, 0, 0});
    testing::internal::CaptureStdout();
    input_update_rumble();
    input_update_rumble();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "korvinale runtime: controller for slot 1 rejected rumble: rumble not supported\n");
}

TEST_F(PadEndToEnd, AnythingHeld)
{
    FakePad& pad = fake_gamepads().add(1, "g");
    input_apply_player_settings({{"player0.kind", "2"}});
    EXPECT_FALSE(input_anything_held());
    pad.axes[0] = 20000;
    EXPECT_TRUE(input_anything_held());
    pad.axes[0] = 0;
    pad.buttons[14] = true;
    EXPECT_TRUE(input_anything_held());
    pad.buttons[14] = false;
    fake_gamepads().mouse = 4;
    EXPECT_TRUE(input_anything_held());
    fake_gamepads().mouse = 0;
    key(PLATFORM_EVENT_KEY_DOWN, 'q', 20);
    input_pump_events();
    EXPECT_TRUE(input_anything_held());
    key(PLATFORM_EVENT_KEY_UP, 'q', 20);
    input_pump_events();
    EXPECT_FALSE(input_anything_held());
}

TEST_F(PadEndToEnd, HoldKeysAreTheConfirmKeysPlayerOnesKeysAndGamepadButtons)
{
    FakePad& pad = fake_gamepads().add(1, "g");
    input_apply_player_settings({{"player0.kind", "2"}});
    keybinds_set_primary(1, PAD_CROSS, 69);  // F12 now presses Cross
    const struct {
        int scancode;  // 0: none
        int button;    // -1: none
        int16_t axis;
        uint32_t mouse;
        bool held;
    } cases[] = {
        {0, -1, 0, 0, false},
        {40, -1, 0, 0, true},       // Return
        {88, -1, 0, 0, true},       // keypad Enter
        {44, -1, 0, 0, true},       // Space
        {15, -1, 0, 0, true},       // L
        {69, -1, 0, 0, true},       // bound to player 1
        {68, -1, 0, 0, false},      // F11: nobody's key
        {0, 14, 0, 0, true},        // a gamepad button
        {0, -1, 30000, 0, false},   // a stick does not hold input back
        {0, -1, 0, 4, false},       // nor a mouse button
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scancode * 100 + c.button);
        if (c.scancode) {
            key(PLATFORM_EVENT_KEY_DOWN, 0, c.scancode);
            input_pump_events();
        }
        if (c.button >= 0) pad.buttons[c.button] = true;
        pad.axes[0] = c.axis;
        fake_gamepads().mouse = c.mouse;
        EXPECT_EQ(input_hold_keys_held(), c.held);
        if (c.scancode) {
            key(PLATFORM_EVENT_KEY_UP, 0, c.scancode);
            input_pump_events();
        }
        if (c.button >= 0) pad.buttons[c.button] = false;
    }
    pad.axes[0] = 0;
    fake_gamepads().mouse = 0;
}

} // namespace

namespace {

TEST(InputInit, ReadsEveryInputFileAndOpensThePads)
{
    fake_gamepads_install();
    fake_gamepads().add(3, "pad-guid");
    TempFolder dir;
    dir.write("input.ini", "[mapping]\ncross = b\n");
    dir.write("keybinds.ini", "[player1]\ncross = Space\n");
    dir.write("config.ini", "[KeyMap]\nTurbo = F3\n");
    platform_env_set("SDL_VIDEODRIVER", "dummy");
    std::string error;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(input_init(dir.file("korvinale").c_str(), dir.file("config.ini").c_str(),
                           {{"player0.kind", "2"}, {"player0.guid", "pad-guid"}}, nullptr, &error))
        << error;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Keybinds] Loaded " + dir.file("keybinds.ini")), std::string::npos);
    EXPECT_EQ(input_default_mapping()->entries[PAD_CROSS].sources.at(0).index, 1);
    EXPECT_EQ(keybinds_get_primary(1, PAD_CROSS), 44);
    EXPECT_EQ(host_keymap_action(HOTKEY_TURBO)->bindings[0].keycode, 0x4000003C);
    EXPECT_EQ(g_input_ports[0].instance, 3);
    input_shutdown();
    EXPECT_EQ(g_input_ports[0].gamepad, nullptr);
    fake_gamepads_remove();
}

// The configured dead zones replace input.ini's shared one; a port's own wins over the shared
// one, and the port settings' player dead zone, read last, over both.
TEST(InputInit, ConfiguredDeadzonesComeAfterInputIniAndBeforeThePortSettings)
{
    fake_gamepads_install();
    TempFolder dir;
    dir.write("input.ini", "[controller]\ndeadzone = 1000\n");
    platform_env_set("SDL_VIDEODRIVER", "dummy");
    const struct {
        InputDeadzones configured;
        std::map<std::string, std::string> port_settings;
        int32_t port1, port2, shared;
    } cases[] = {
        {{5000, {-1, 100}}, {}, 5000, 100, 5000},
        {{-1, {40000, -1}}, {}, 32767, 3277, 32767},
        {{5000, {-1, 100}}, {{"player1.deadzone", "900"}}, 5000, 900, 5000},
    };
    for (const auto& c : cases) {
        std::string error;
        testing::internal::CaptureStdout();
        input_init(dir.file("korvinale").c_str(), nullptr, c.port_settings, &c.configured, &error);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_input_ports[0].deadzone, c.port1);
        EXPECT_EQ(g_input_ports[1].deadzone, c.port2);
        EXPECT_EQ(g_input_global_deadzone, c.shared);
        input_shutdown();
    }
    // Without configured ones input.ini's shared dead zone stays.
    std::string error;
    testing::internal::CaptureStdout();
    input_init(dir.file("korvinale").c_str(), nullptr, {}, nullptr, &error);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_input_global_deadzone, 1000);
    input_shutdown();
    fake_gamepads_remove();
}

} // namespace
