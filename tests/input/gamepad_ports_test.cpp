// Gamepad ports: choice of gamepads, slot set-up, button words, stick and trigger tables.
#include "fake_gamepads.h"

#include "devices/sio_pad.h"
#include "input/controls.h"
#include "platform/env.h"

#include <gtest/gtest.h>

namespace {

class GamepadPorts : public ::testing::Test {
protected:
    void SetUp() override { fake_gamepads_install(); }
    void TearDown() override { fake_gamepads_remove(); }
    // Only writes the port's configuration; the test must call input_open_controller() afterwards
    // for it to take effect. An empty GUID expresses no preference, and the port then takes the
    // first free gamepad.
    void gamepad_player(int port, const char* guid = "")
    {
        g_input_ports[port].kind = INPUT_KIND_GAMEPAD;
        std::snprintf(g_input_ports[port].device_key, 40, "%s", guid);
    }
};

// Raw stick position, deadzone and anti-deadzone, followed by the expected bytes, where 0x80 is
// the centre.
struct StickCase {
    int32_t x, y, dz, anti;
    uint8_t bx, by;
};

TEST(StickBytes, ConversionTable)
{
    // The deadzone applies to the stick's length, and the rest is rescaled to the full range. For
    // 16384 with deadzone 3277: (16384 - 3277) * 32767 / (32767 - 3277) = 14563, whose high byte
    // 56 added to 128 gives 0xB8. With anti-deadzone 16384 the output starts there: 4000 becomes
    // 16384 + 723 * 16383 / 29490 = 16786, or 0xC1. On the diagonal the capped length leaves about
    // 23170 for each axis, or 0xDA.
    const StickCase cases[] = {
        {0, 0, 3277, 0, 0x80, 0x80},
        {16384, 0, 3277, 0, 0xB8, 0x80},        // rescaled to 14563
        {3000, 0, 3277, 0, 0x80, 0x80},         // inside the deadzone
        {3277, 0, 3277, 0, 0x80, 0x80},         // at the deadzone edge
        {32767, 0, 3277, 0, 0xFF, 0x80},
        {-32768, 0, 3277, 0, 0x00, 0x80},
        {0, -32768, 3277, 0, 0x80, 0x00},
        {0, 32767, 0, 0, 0x80, 0xFF},
        {32767, 32767, 3277, 0, 0xDA, 0xDA},    // diagonal: length capped, direction kept
        {4000, 0, 3277, 16384, 0xC1, 0x80},     // just outside: lifted to the anti-deadzone (16786)
        {16384, 0, 32767, 0, 0x80, 0x80},       // deadzone covering everything
        {16384, 0, -50, 0, 0xC0, 0x80},         // negative deadzone counts as 0
        {100, 0, 0, 40000, 0xFF, 0x80},         // anti-deadzone clamped to 32767
    };
    for (const StickCase& c : cases) {
        uint8_t x = 0, y = 0;
        input_stick_bytes(c.x, c.y, c.dz, c.anti, &x, &y);
        EXPECT_EQ(x, c.bx) << c.x << "," << c.y << " dz " << c.dz << " anti " << c.anti;
        EXPECT_EQ(y, c.by) << c.x << "," << c.y << " dz " << c.dz << " anti " << c.anti;
    }
}

TEST(TriggerLevels, ConversionTable)
{
    // The results match v * 255 / 32767 rounded to nearest, with negatives as 0: 64 gives 0.498
    // and so 0, 65 gives 0.506 and so 1.
    const struct {
        int32_t v;
        uint8_t level;
    } cases[] = {{-5, 0}, {0, 0}, {1, 0}, {64, 0}, {65, 1}, {16384, 128}, {32766, 255}, {32767, 255}};
    for (const auto& c : cases) EXPECT_EQ(input_trigger_level(c.v), c.level) << c.v;
}

TEST(Steering, Names)
{
    EXPECT_EQ(input_is_steering_wheel("Logitech G29 Driving Force Racing Wheel"), 1);
    EXPECT_EQ(input_is_steering_wheel("logitech g29"), 1);
    EXPECT_EQ(input_is_steering_wheel("Thrustmaster T300RS"), 1);
    EXPECT_EQ(input_is_steering_wheel("MOZA R5"), 1);
    EXPECT_EQ(input_is_steering_wheel("Xbox 360 Controller"), 0);
    EXPECT_EQ(input_is_steering_wheel(""), 0);
    // A null name must be accepted, since the gamepad layer's name function can return null.
    EXPECT_EQ(input_is_steering_wheel(nullptr), 0);
}

TEST_F(GamepadPorts, TwoIdenticalPadsKeepTheirPlayersAcrossReplug)
{
    // Both pads share one GUID, so just the instance number can tell them apart.
    fake_gamepads().add(10, "same");
    fake_gamepads().add(11, "same");
    gamepad_player(0, "same");
    gamepad_player(1, "same");
    input_open_controller();
    EXPECT_EQ(g_input_ports[0].instance, 10);
    EXPECT_EQ(g_input_ports[1].instance, 11);

    // Player 1's pad goes away: player 1 gets nothing while player 2 keeps its own.
    fake_gamepads().unplug(10);
    input_close_controllers();
    input_open_controller();
    // Pad 11 also matches player 1's GUID, and port 0 comes first, but the pad was last held by
    // player 2 and must not be handed over.
    EXPECT_EQ(g_input_ports[1].instance, 11);
    EXPECT_EQ(g_input_ports[0].gamepad, nullptr);

    // It comes back (SDL gives it the same instance here): it returns to player 1.
    fake_gamepads().pads[0].id = 10;
    input_close_controllers();
    input_open_controller();
    EXPECT_EQ(g_input_ports[0].instance, 10);
    EXPECT_EQ(g_input_ports[1].instance, 11);
}

TEST_F(GamepadPorts, MissingGuidTakesTheFirstFreePadAndAdoptsItsGuid)
{
    fake_gamepads().add(3, "other-a");
    fake_gamepads().add(4, "other-b");
    gamepad_player(0, "wanted");
    // The message goes to stdout, so it is captured around the call. It numbers slots from 1: port
    // 0 appears as slot 1.
    testing::internal::CaptureStdout();
    input_open_controller();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_input_ports[0].instance, 3);
    EXPECT_EQ(g_input_ports[0].remembered_instance, 3);
    // The port takes over the GUID of the pad it got, so "wanted" is gone from its configuration
    // afterwards.
    EXPECT_STREQ(g_input_ports[0].device_key, "other-a");
    EXPECT_NE(out.find("korvinale runtime: opened controller for slot 1 (instance 3): Fake Pad\n"), std::string::npos);
}

TEST_F(GamepadPorts, ConfiguredGuidWinsOverOrder)
{
    fake_gamepads().add(3, "a");
    fake_gamepads().add(4, "b");
    fake_gamepads().pads[0].gamepad = true;
    gamepad_player(0, "b");
    gamepad_player(1, "");
    input_open_controller();
    // List order alone would give port 0 instance 3. The GUID match wins, and port 1, without a
    // preference, gets the pad that is left.
    EXPECT_EQ(g_input_ports[0].instance, 4);
    EXPECT_EQ(g_input_ports[1].instance, 3);
}

TEST_F(GamepadPorts, JoysticksThatAreNotGamepadsAreSkipped)
{
    fake_gamepads().add(1, "joy").gamepad = false;
    fake_gamepads().add(2, "pad");
    gamepad_player(0);
    input_open_controller();
    EXPECT_EQ(g_input_ports[0].instance, 2);
}

TEST_F(GamepadPorts, KeptPadStaysOpenAcrossReopen)
{
    fake_gamepads().add(5, "g");
    gamepad_player(0, "g");
    input_open_controller();
    PlatformGamepad* first = g_input_ports[0].gamepad;
    input_open_controller();
    EXPECT_EQ(g_input_ports[0].gamepad, first);
    // `opened` is opens minus closes, so 1 shows that the second call did not take another
    // reference to the same pad.
    EXPECT_EQ(fake_gamepads().pads[0].opened, 1);
}

TEST_F(GamepadPorts, CloseStopsRumbleOnlyWhenRunning)
{
    fake_gamepads().add(5, "g");
    gamepad_player(0, "g");
    input_open_controller();
    // Set by hand to make the port believe its motor is running; closing must then send one rumble
    // call and clear the value.
    g_input_ports[0].rumble_large = 9;
    input_close_controllers();
    EXPECT_EQ(fake_gamepads().pads[0].rumble_calls, 1);
    EXPECT_EQ(fake_gamepads().pads[0].opened, 0);
    EXPECT_EQ(g_input_ports[0].instance, -1);
    // The remembered instance outlives the close, which is what allows a pad to return to its
    // earlier player.
    EXPECT_EQ(g_input_ports[0].remembered_instance, 5);
    EXPECT_EQ(g_input_ports[0].rumble_large, 0);
}

TEST_F(GamepadPorts, SteeringWheelSetsTheRotarySlot)
{
    fake_gamepads().add(6, "w", "Logitech g29 Racing");
    gamepad_player(0);
    testing::internal::CaptureStdout();
    input_open_controller();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_input_ports[0].steering, 1);
    EXPECT_EQ(sio_pad_type(0), k_pad_rotary);
    EXPECT_NE(out.find("steering wheel detected for slot 1; using JogCon SIO input"), std::string::npos);
}

TEST_F(GamepadPorts, SlotSetUpFollowsKindAndMode)
{
    g_input_ports[0].kind = INPUT_KIND_KEYBOARD;
    g_input_ports[0].mode = 2;
    g_input_ports[1].kind = INPUT_KIND_NONE;
    input_open_controller();
    EXPECT_TRUE(sio_pad_is_connected(0));
    EXPECT_EQ(sio_pad_type(0), k_pad_digital);
    EXPECT_FALSE(sio_pad_is_connected(1));
    g_input_ports[0].mode = 1;
    // A changed mode reaches the emulated pad when the ports are opened again, keyboard ports
    // included.
    input_open_controller();
    EXPECT_EQ(sio_pad_type(0), k_pad_analog);
}

TEST_F(GamepadPorts, LeftStickPressesTheDpadOnlyInDigitalMode)
{
    FakePad& pad = fake_gamepads().add(1, "g");
    gamepad_player(0, "g");
    input_open_controller();
    pad.axes[1] = -32768;   // full up
    const InputMapping* m = input_default_mapping();
    // Button words are active low: 0xFFFF is nothing pressed, and up clears bit 4, giving 0xFFEF.
    // In analog mode the stick leaves the word alone, and a null pad reads as nothing pressed.
    EXPECT_EQ(input_gamepad_buttons(m, g_input_ports[0].gamepad, false, 0, 0), 0xFFEF);
    EXPECT_EQ(input_gamepad_buttons(m, g_input_ports[0].gamepad, true, 0, 0), 0xFFFF);
    EXPECT_EQ(input_gamepad_buttons(m, nullptr, false, 0, 0), 0xFFFF);
}

TEST_F(GamepadPorts, TriggersCountInAnalogModeAndButtonsHonourTheMask)
{
    FakePad& pad = fake_gamepads().add(1, "g");
    gamepad_player(0, "g");
    input_open_controller();
    pad.axes[4] = 20000;
    pad.buttons[0] = true;
    const InputMapping* m = input_default_mapping();
    // Axis 4 clears 0x0100 and button 0 clears 0x4000, so the word is 0xBEFF. The last argument is
    // a mask of pad buttons to ignore; with bit 0 set, 0x4000 stays released and the word is
    // 0xFEFF.
    EXPECT_EQ(input_gamepad_buttons(m, g_input_ports[0].gamepad, true, 0, 0), uint16_t(0xFFFF & ~0x0100 & ~0x4000));
    EXPECT_EQ(input_gamepad_buttons(m, g_input_ports[0].gamepad, true, 0, 1u << 0), uint16_t(0xFFFF & ~0x0100));
    // The threshold is the port's deadzone when above 0.
    EXPECT_EQ(input_gamepad_buttons(m, g_input_ports[0].gamepad, true, 25000, 1u << 0), 0xFFFF);
}

TEST_F(GamepadPorts, AnalogSticksAndTheDigitalFallback)
{
    FakePad& pad = fake_gamepads().add(1, "g");
    gamepad_player(0, "g");
    input_open_controller();
    pad.axes[0] = 16384;
    uint8_t s[4];
    input_read_sticks(0, 1, s);
    EXPECT_EQ(s[0], 0xB8);
    EXPECT_EQ(s[1], 0x80);

    // Adding a button to the direction makes the vertical axis digital: full deflection or button
    // 11 gives 0x00, and releasing both returns it to 0x80.
    input_mapping_edit(input_default_mapping(), "ls_up", "lefty-, dpup");
    pad.axes[0] = 0;
    pad.axes[1] = -32768;
    input_read_sticks(0, 1, s);
    EXPECT_EQ(s[1], 0x00);
    pad.axes[1] = 0;
    input_read_sticks(0, 1, s);
    EXPECT_EQ(s[1], 0x80);
    pad.buttons[11] = true;   // dpup also drives the now digital stick
    input_read_sticks(0, 1, s);
    EXPECT_EQ(s[1], 0x00);
}

TEST_F(GamepadPorts, TriggerLevelsReport)
{
    FakePad& pad = fake_gamepads().add(1, "g");
    gamepad_player(0, "g");
    input_open_controller();
    pad.axes[4] = 16384;
    pad.axes[5] = 32767;
    uint8_t f, l, r;
    input_trigger_levels(nullptr, 0, &f, &l, &r);
    EXPECT_EQ(f, 7);
    EXPECT_EQ(l, 128);
    EXPECT_EQ(r, 255);
    // Port 1 has no gamepad, so its first output is 0. For port 2 the three outputs must still be
    // written, as zeros.
    input_trigger_levels(nullptr, 1, &f, &l, &r);
    EXPECT_EQ(f, 0);
    input_trigger_levels(nullptr, 2, &f, &l, &r);
    EXPECT_EQ(f | l | r, 0);
}

TEST(DevInput, SwitchWords)
{
    // Case and surrounding blanks do not matter, but the word must be a known one: "2" counts as
    // off although it is a nonzero number.
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"Yes", true}, {" TRUE ", true}, {"1", true}, {"on", true}, {"2", false}, {"", false},
                 {"no", false}};
    for (const auto& c : cases) {
        platform_env_set("PSX_DEV_INPUT", c.value);
        // Makes the next query read the variable again, which is needed after changing it.
        dev_input_forget();
        EXPECT_EQ(dev_input_enabled(), c.on) << c.value;
    }
    platform_env_set("PSX_DEV_INPUT", nullptr);
    dev_input_forget();
    EXPECT_FALSE(dev_input_enabled());
}

} // namespace
