// Pad sampling: merging of gamepad, keyboard and developer input, the mod controller
// policy, the post-load hold and the hand-over into the emulated controller slots.
#include "fake_gamepads.h"

#include "devices/sio_pad.h"
#include "input/controls.h"
#include "input/keybinds.h"
#include "mods/mod_policy.h"
#include "platform/env.h"

#include <gtest/gtest.h>

namespace {

// Tests how one frame's controller state is built. Tests script a fake gamepad and the key array
// below, then either read a single record with input_read_pad or let input_poll_pads and
// input_update_pad write the emulated slots, which are read back through the sio_pad getters.
// Button words are active low: 0xFFFF means nothing pressed, and a pressed button clears its bit.
// A stick byte rests at 0x80 and runs from 0x00 (left or up) to 0xFF. The scripted keys, hold and
// policy are shared globals, so the fixture clears the keys, the hold, the call count and the mod
// policies before a test runs.
uint8_t s_keys[512];
// Hands out the live array, indexed by scancode, so a test only has to write s_keys[n] for the
// next read to see the key.
const uint8_t* scripted_keys()
{
    return s_keys;
}

int s_hold;
// Consulted when input_poll_pads runs. input_read_pad takes its hold as the third argument
// instead, so s_hold does not have to be set for direct reads.
int scripted_hold(void*)
{
    return s_hold;
}

// SetUp leaves the answer alone, so a test that registers the policy must set it before the
// sampler first asks.
uint32_t s_policy_answer;
InputPadPolicyRequest s_last_request;
int s_policy_calls;
// Stands in for a mod's callback. It copies the request, so the tests can check its fields after
// the sampler has returned, and counts calls to show who asked and how often.
uint32_t policy(const void* request)
{
    const InputPadPolicyRequest* r = static_cast<const InputPadPolicyRequest*>(request);
    s_last_request = *r;
    ++s_policy_calls;
    return s_policy_answer;
}

class PadSampling : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_gamepads_install();
        std::memset(s_keys, 0, sizeof s_keys);
        input_set_keyboard_state_source(scripted_keys);
        input_set_post_load_hold(scripted_hold);
        s_hold = 0;
        s_policy_calls = 0;
        // Registered policies are global. They are dropped here and again in TearDown, otherwise a
        // callback from one test would still decide the mode in the next.
        mod_policy_reset_for_mods();
        sio_pad_reset_link();
    }
    void TearDown() override
    {
        mod_policy_reset_for_mods();
        input_set_keyboard_state_source(nullptr);
        input_set_post_load_hold(nullptr);
        platform_env_set("PSX_DEV_INPUT", nullptr);
        fake_gamepads_remove();
    }
    // Puts a fake gamepad on port 0. Mode 1 is analog and mode 2 digital. Kind and mode are set
    // before input_open_controller because opening already writes the slot's type from them. The
    // returned pad stays live: later changes to its buttons and axes show up in the next read.
    FakePad& gamepad_player1(int mode = 1)
    {
        FakePad& pad = fake_gamepads().add(1, "g");
        g_input_ports[0].kind = INPUT_KIND_GAMEPAD;
        g_input_ports[0].mode = mode;
        input_open_controller();
        return pad;
    }
};

TEST_F(PadSampling, PortWithoutSourceGivesNothing)
{
    PadRecord r;
    // A return of 0 still fills the record, with neutral buttons and valid 0, so a caller never
    // sees leftover values.
    EXPECT_EQ(input_read_pad(0, &r, 0, 0), 0);
    EXPECT_EQ(r.buttons, 0xFFFF);
    EXPECT_EQ(r.valid, 0);
    EXPECT_EQ(input_read_pad(2, &r, 0, 0), 0);
}

TEST_F(PadSampling, KeyboardAndGamepadBothPressCross)
{
    FakePad& pad = gamepad_player1();
    PadRecord r;
    pad.buttons[0] = true;
    ASSERT_EQ(input_read_pad(0, &r, 0, 0), 1);
    // Cross is bit 0x4000, so 0xFFFF & ~0x4000 = 0xBFFF. The X key below must give the same word,
    // since the keyboard also works for a gamepad player.
    EXPECT_EQ(r.buttons, 0xBFFF);
    pad.buttons[0] = false;
    s_keys[27] = 1;   // X on the keyboard
    input_read_pad(0, &r, 0, 0);
    EXPECT_EQ(r.buttons, 0xBFFF);
    s_keys[27] = 0;
    input_read_pad(0, &r, 0, 0);
    EXPECT_EQ(r.buttons, 0xFFFF);
}

TEST_F(PadSampling, AnalogModeSticksFollowTheStick)
{
    FakePad& pad = gamepad_player1(1);
    pad.axes[1] = -32768;
    PadRecord r;
    input_read_pad(0, &r, 0, 0);
    // The record's type is not the mode number: mode 1 (analog) gives type 1, mode 2 (digital)
    // gives type 0.
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.sticks[1], 0x00);
    EXPECT_EQ(r.buttons, 0xFFFF) << "the stick does not press the d-pad in analog mode";
}

TEST_F(PadSampling, DigitalModeStickPressesTheDpad)
{
    FakePad& pad = gamepad_player1(2);
    pad.axes[1] = -32768;
    PadRecord r;
    input_read_pad(0, &r, 0, 0);
    EXPECT_EQ(r.type, 0);
    // Stick up clears the Up bit: 0xFFFF & ~0x0010 = 0xFFEF. The direction moves to the d-pad, so
    // the stick bytes stay centred.
    EXPECT_EQ(r.buttons, 0xFFEF);
    for (uint8_t s : r.sticks) EXPECT_EQ(s, 0x80);
}

TEST_F(PadSampling, KeyboardPlayerSticksAndReservedButtons)
{
    g_input_ports[1].kind = INPUT_KIND_KEYBOARD;
    // A key bound to a stick direction gives full deflection, here right stick X = 0x00.
    keybinds_set_primary(2, PAD_RS_LEFT, 4);
    s_keys[4] = 1;
    PadRecord r;
    ASSERT_EQ(input_read_pad(1, &r, 0, 0), 1);
    EXPECT_EQ(r.sticks[2], 0x00);
    EXPECT_EQ(r.type, 1);

    s_keys[4] = 0;           // A is also player 1's Triangle key
    FakePad& pad = gamepad_player1();
    pad.buttons[6] = true;   // Start, reserved for a host shortcut
    // The mask counts gamepad button indices, so bit 6 matches pad.buttons[6]. It is not the pad
    // word's Start bit, which is 0x0008.
    g_input_reserved_buttons = 1u << 6;
    input_read_pad(0, &r, 0, 0);
    EXPECT_EQ(r.buttons, 0xFFFF);
    // The button is still down. Only the mask changes, so Start now comes through as 0xFFF7.
    g_input_reserved_buttons = 0;
    input_read_pad(0, &r, 0, 0);
    EXPECT_EQ(r.buttons, 0xFFF7);
}

TEST_F(PadSampling, HoldGivesNeutralButKeepsTheType)
{
    FakePad& pad = gamepad_player1(1);
    pad.buttons[0] = true;
    pad.axes[0] = 32767;
    PadRecord r;
    // The third argument is the hold. Cross and a stick at full right (otherwise 0xFF) are both
    // suppressed, yet valid stays 1 because the port still has a source.
    input_read_pad(0, &r, 1, 0);
    EXPECT_EQ(r.buttons, 0xFFFF);
    EXPECT_EQ(r.sticks[0], 0x80);
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.valid, 1);
}

TEST_F(PadSampling, DeveloperInputMergesEveryGamepadIntoPlayerOne)
{
    platform_env_set("PSX_DEV_INPUT", "1");
    dev_input_forget();
    FakePad& a = fake_gamepads().add(1, "a");
    FakePad& b = fake_gamepads().add(2, "b");
    a.buttons[1] = true;        // circle
    b.buttons[2] = true;        // square
    b.axes[2] = 32767;          // right stick right
    PadRecord r;
    ASSERT_EQ(input_read_pad(0, &r, 0, 0), 1) << "port without source, but developer input";
    // Circle from one gamepad and square from the other end up in one word: 0xFFFF & ~0x2000 &
    // ~0x8000 = 0x5FFF.
    EXPECT_EQ(r.buttons, uint16_t(0xFFFF & ~0x2000 & ~0x8000));
    EXPECT_EQ(r.sticks[2], 0xFF);
    EXPECT_EQ(input_read_pad(1, &r, 0, 0), 0) << "only the first player";
}

TEST_F(PadSampling, PolicyDecidesTheModeAndSeesTheRequest)
{
    FakePad& pad = gamepad_player1(1);
    // The arguments are the port, the callback, the initial mode and the configuration lock.
    ASSERT_TRUE(mod_policy_controller_presentation(0, policy, 2, 0));
    s_policy_answer = 2;
    pad.buttons[11] = true;
    pad.axes[0] = 20000;
    PadRecord r;
    input_read_pad(0, &r, 0, 0);
    EXPECT_EQ(r.type, 0);
    EXPECT_EQ(s_last_request.size, 48u);
    // The player number counts from 1 and the port from 0. The mode fields carry the configured
    // mode 1, not the policy's answer 2.
    EXPECT_EQ(s_last_request.player, 1u);
    EXPECT_EQ(s_last_request.port, 0u);
    EXPECT_EQ(s_last_request.mode, 1u);
    EXPECT_EQ(s_last_request.mode_again, 1u);
    EXPECT_EQ(s_last_request.stick_moved, 1u);
    EXPECT_EQ(s_last_request.dpad_pressed, 1u);
    EXPECT_EQ(s_last_request.buttons, 0xFFEFu);

    // Only 1 and 2 are valid answers. The message is not limited to once, so two reads print two
    // lines.
    s_policy_answer = 3;
    testing::internal::CaptureStderr();
    input_read_pad(0, &r, 0, 0);
    input_read_pad(0, &r, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "korvinale: mod controller policy returned invalid mode 3 (player 1)\n"
              "korvinale: mod controller policy returned invalid mode 3 (player 1)\n");
    EXPECT_EQ(r.type, 1) << "the host's mode stays";
}

TEST_F(PadSampling, SelfcheckWordMirrorsTheDpadOntoTheStick)
{
    g_input_ports[0].kind = INPUT_KIND_GAMEPAD;
    g_input_ports[0].mode = 1;
    // Takes a finished button word and writes it straight to the slot, so no gamepad has to be
    // opened. Up sets LY to 0x00 and leaves LX centred.
    input_update_pad(0xFFEF);
    uint8_t s[4];
    sio_pad_get_sticks(0, s);
    EXPECT_EQ(sio_pad_get_buttons(0), 0xFFEF);
    EXPECT_EQ(s[0], 0x80);
    EXPECT_EQ(s[1], 0x00);
    // Right and Down together: both axes go to 0xFF.
    input_update_pad(uint16_t(0xFFFF & ~0x0020 & ~0x0040));
    sio_pad_get_sticks(0, s);
    EXPECT_EQ(s[0], 0xFF);
    EXPECT_EQ(s[1], 0xFF);
    g_input_ports[0].mode = 2;
    input_update_pad(0xFFEF);
    sio_pad_get_sticks(0, s);
    EXPECT_EQ(s[1], 0x80);
}

TEST_F(PadSampling, PollPadsWritesTheSlots)
{
    FakePad& pad = gamepad_player1(1);
    g_input_ports[1].kind = INPUT_KIND_KEYBOARD;
    pad.buttons[3] = true;     // triangle
    pad.axes[0] = -32768;
    s_keys[40] = 1;            // Return: Start for both keyboard-bound players
    input_poll_pads();
    // Triangle comes from the gamepad and Start from the Return key: 0xFFFF & ~0x1000 & ~0x0008 =
    // 0xEFF7.
    EXPECT_EQ(sio_pad_get_buttons(0), uint16_t(0xFFFF & ~0x1000 & ~0x0008));
    EXPECT_EQ(sio_pad_get_buttons(1), 0xFFF7);
    uint8_t s[4];
    sio_pad_get_sticks(0, s);
    EXPECT_EQ(s[0], 0x00);

    // During the post-load hold the slots see nothing pressed.
    s_hold = 1;
    input_poll_pads();
    EXPECT_EQ(sio_pad_get_buttons(0), 0xFFFF);
    sio_pad_get_sticks(0, s);
    EXPECT_EQ(s[0], 0x80);

    // One player only: the second slot keeps its last state.
    s_hold = 0;
    g_input_players = 1;
    s_keys[40] = 0;
    s_keys[27] = 1;
    input_poll_pads();
    // The state kept is the neutral word that the poll under hold wrote, not the Start press from
    // the first poll.
    EXPECT_EQ(sio_pad_get_buttons(1), 0xFFFF);
}

TEST_F(PadSampling, RawReadAndSourceNeutral)
{
    FakePad& pad = gamepad_player1(2);
    pad.axes[2] = 32767;
    InputHostCallbacks cb;
    input_host_callbacks(&cb);
    uint16_t buttons = 0;
    uint8_t sticks[4] = {};
    ASSERT_EQ(cb.read_raw_pad(nullptr, 0, &buttons, sticks), 1);
    EXPECT_EQ(sticks[2], 0xFF) << "raw reads keep the sticks in digital mode";
    // Port 1 has no source and port 5 does not exist; both are refused with 0.
    EXPECT_EQ(cb.read_raw_pad(nullptr, 1, &buttons, sticks), 0);
    EXPECT_EQ(cb.read_raw_pad(nullptr, 5, &buttons, sticks), 0);
    PadRecord r;
    input_source_neutral(0, &r);
    EXPECT_EQ(r.buttons, 0xFFFF);
    EXPECT_EQ(r.type, 0);
    EXPECT_EQ(r.valid, 1);

    // The source's sticks are wider than a byte, so 300 is representable and has to be clamped to
    // 255 on the way into the record.
    ModInputSourceState st = {28, 0xBFFF, {300, 0, 0x80, 0x80}, 1};
    g_input_ports[0].mode = 1;
    input_apply_source(0, &st, 0, &r);
    EXPECT_EQ(r.buttons, 0xBFFF);
    EXPECT_EQ(r.sticks[0], 255);
    EXPECT_EQ(r.type, 1);
    // The same source under hold: its Cross press and its stick are both replaced by neutral
    // values.
    input_apply_source(0, &st, 1, &r);
    EXPECT_EQ(r.buttons, 0xFFFF);
    EXPECT_EQ(r.sticks[0], 0x80);
}

} // namespace

// A mod's presentation policy decides the mode of both the sampler and the selfcheck's
// injection; an answer other than 1 or 2 is reported each time and the configured mode stays.
TEST_F(PadSampling, PresentationPolicyAnswerOrConfiguredMode)
{
    const struct {
        int configured;
        uint32_t answer;
        uint8_t type;      // of the sampled record
        uint8_t up_stick;  // LY after the injected word with Up pressed
        const char* err;
    } cases[] = {
        {2, 1, 1, 0x00, ""},
        {1, 2, 0, 0x80, ""},
        {1, 3, 1, 0x00, "korvinale: mod controller policy returned invalid mode 3 (player 1)\n"},
        {2, 0, 0, 0x80, "korvinale: mod controller policy returned invalid mode 0 (player 1)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "configured " << c.configured << " answer " << c.answer);
        mod_policy_reset_for_mods();
        ASSERT_TRUE(mod_policy_controller_presentation(0, policy, 1, 1));
        gamepad_player1(c.configured);
        s_policy_answer = c.answer;
        s_policy_calls = 0;
        PadRecord r;
        testing::internal::CaptureStderr();
        ASSERT_EQ(input_read_pad(0, &r, 0, 0), 1);
        input_update_pad(0xFFEF);
        const std::string err = testing::internal::GetCapturedStderr();
        // One call comes from input_read_pad and one from input_update_pad, which is why a
        // rejected answer is also expected to print its message twice.
        EXPECT_EQ(s_policy_calls, 2);
        EXPECT_EQ(err, std::string(c.err) + c.err);
        EXPECT_EQ(r.type, c.type);
        uint8_t s[4];
        sio_pad_get_sticks(0, s);
        EXPECT_EQ(s[1], c.up_stick);
        EXPECT_EQ(s_last_request.mode, uint32_t(c.configured));
        // gamepad_player1 adds instance 1 again on the next pass, so the fake gamepads are set up
        // afresh after each case.
        fake_gamepads_remove();
        fake_gamepads_install();
    }
}

// Before the policy is first asked the pad shows the policy's initial mode, and its lock goes
// to the pad in place of the configured one, whatever the port's own mode says.
TEST_F(PadSampling, PresentationInitialModeAndLockReachThePad)
{
    const struct {
        int configured;
        uint32_t initial;
        int32_t lock;
        int open_type, open_config;  // the slot after the controller opens
    } cases[] = {
        {2, 2, 1, 0, 1},
        {1, 2, 0, 0, 0},
        {2, 1, 0, 1, 1},  // an analog slot always answers configuration commands when opened
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "configured " << c.configured << " initial " << c.initial << " lock "
                                        << c.lock);
        mod_policy_reset_for_mods();
        // Registered before the controller opens, because the opened slot must already show the
        // initial mode. In the first row, initial 2 with lock 1 opens as type 0 with configuration
        // enabled.
        ASSERT_TRUE(mod_policy_controller_presentation(0, policy, c.initial, c.lock));
        s_policy_calls = 0;
        sio_pad_reset_link();
        gamepad_player1(c.configured);
        EXPECT_EQ(sio_pad_type(0), c.open_type);
        EXPECT_EQ(sio_pad_config_enabled(0), c.open_config);
        PadRecord r;
        input_source_neutral(0, &r);
        EXPECT_EQ(r.type, c.initial == 1 ? 1 : 0);
        // Building a neutral record applies the lock. In the last row the slot opened with 1 and
        // drops to the lock's 0 here.
        EXPECT_EQ(sio_pad_config_enabled(0), c.lock);
        EXPECT_EQ(s_policy_calls, 0) << "nothing asked the policy yet";
        s_policy_answer = 1;
        const ModInputSourceState st = {28, 0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1};
        // Sets the opposite of the lock first, so the check below passes only if
        // input_apply_source writes the lock itself.
        sio_pad_set_config_enabled(0, !c.lock);
        input_apply_source(0, &st, 0, &r);
        EXPECT_EQ(s_policy_calls, 1);
        EXPECT_EQ(r.type, 1);
        EXPECT_EQ(sio_pad_config_enabled(0), c.lock);
        fake_gamepads_remove();
        fake_gamepads_install();
    }
}

// The mods' controller-mode override replaces the port's configured mode for the sampler, the
// selfcheck's injection and the opened slot; -1 leaves it alone.
TEST_F(PadSampling, ControllerModeOverrideReplacesTheConfiguredMode)
{
    const struct {
        int configured;
        int32_t forced;
        uint8_t type;
    } cases[] = {{1, 2, 0}, {2, 1, 1}, {2, -1, 0}, {1, -1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "configured " << c.configured << " forced " << c.forced);
        mod_policy_reset_for_mods();
        // Must be set before the controller opens, since the slot's type is checked right after
        // opening. In the first row configured 1 is forced to 2, so the slot and the record are
        // type 0 and an injected Up leaves LY at 0x80.
        g_mod_policy.controller_mode[0] = c.forced;
        sio_pad_reset_link();
        gamepad_player1(c.configured);
        EXPECT_EQ(sio_pad_type(0), c.type);
        PadRecord r;
        ASSERT_EQ(input_read_pad(0, &r, 0, 0), 1);
        EXPECT_EQ(r.type, c.type);
        input_update_pad(0xFFEF);
        uint8_t s[4];
        sio_pad_get_sticks(0, s);
        EXPECT_EQ(s[1], c.type == 1 ? 0x00 : 0x80);
        fake_gamepads_remove();
        fake_gamepads_install();
    }
}
