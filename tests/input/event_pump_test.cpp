// The event pump driven by scripted SDL events (dummy video driver): quit, hot-plug of
// unknown instances, dialog keys, hotkeys in order, volume, fullscreen and fast forward.
#include "fake_gamepads.h"

#include "input/controls.h"
#include "input/event_pump.h"
#include "input/hotkeys.h"
#include "platform/env.h"
#include "platform/host_input.h"
#include "state/state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Thrown by the exit hook in place of ending the process. The throw unwinds out of
// host_pump_events(), so a test can catch it and read the status the pump passed.
struct QuitCalled {
    int status;
};

std::vector<std::string> s_log;
// Window state as the hooks report it. The mode hook changes it, and only while s_mode_ok is true,
// so a test can script a failed mode change.
bool s_fullscreen;
bool s_mode_ok;

void record(const std::string& s)
{
    s_log.push_back(s);
}

// Positional initialisation: the entries must stay in the order of the HostPumpHooks fields, with
// nullptr where a hook is left out. The lambdas capture nothing, so what they share with the tests
// lives in the file-level variables above.
const HostPumpHooks k_hooks = {
    [](int status) { throw QuitCalled{status}; },
    []() { record("shutdown"); },
    [](const char* text, int ms) { record(std::string("toast ") + text + " " + std::to_string(ms)); },
    [](const char*, const char* text) { record(std::string("box ") + text); },
    [](int32_t key) {
        record("dialog " + std::to_string(key));
        // False for a key means no page was shown, and the pump then falls back to a message box.
        // That is why F1 logs "dialog" followed by "box" while F2 logs "dialog" alone.
        return key == 0x4000003B;   // only the display page exists here
    },
    [](bool s) { record(s ? "watchdog off" : "watchdog on"); },
    []() { return s_fullscreen; },
    [](int mode) {
        // Recorded before the outcome is decided, so a refused change still shows up in the log
        // while s_fullscreen keeps its old value.
        record("mode " + std::to_string(mode));
        if (s_mode_ok) s_fullscreen = mode != 0;
        return s_mode_ok;
    },
    [](const char* t) { record(std::string("title ") + t); },
    []() { record("status cleared"); },
    nullptr,
    nullptr,
    []() { record("reinsert"); },
    nullptr,
    [](int open, int slot) { record("menu " + std::to_string(open) + " " + std::to_string(slot)); },
};

class EventPump : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Must come before platform_input_init, because SDL picks its video driver from this
        // variable when video starts.
        platform_env_set("SDL_VIDEODRIVER", "dummy");
        const char* err = nullptr;
        ASSERT_TRUE(platform_input_init(&err)) << (err ? err : "");
    }
    static void TearDownTestSuite() { platform_input_quit(); }
    void SetUp() override
    {
        fake_gamepads_install();
        host_pump_reset();
        host_keymap(nullptr);
        host_pump_set_hooks(&k_hooks);
        s_log.clear();
        s_fullscreen = false;
        s_mode_ok = true;
        PlatformEvent ev;
        // Drains events left over from start-up or an earlier test; otherwise this test's first
        // pump would handle them and add entries to s_log.
        while (platform_poll_event(&ev)) {
        }
    }
    void TearDown() override
    {
        host_pump_set_hooks(nullptr);
        fake_gamepads_remove();
    }
    // Queues a press and its release without pumping, so several keys can wait for a single
    // host_pump_events() call. ASSERT_TRUE returns from this helper alone: a failed push marks the
    // test as failed, but the caller carries on.
    static void key(int32_t keycode, int32_t scancode, uint16_t mods = 0, bool repeat = false)
    {
        PlatformEvent ev = {};
        ev.type = PLATFORM_EVENT_KEY_DOWN;
        ev.keycode = keycode;
        ev.scancode = scancode;
        ev.modifiers = mods;
        ev.repeat = repeat;
        ASSERT_TRUE(platform_push_event(&ev));
        // The same struct is sent again, so the release carries the press's modifiers and repeat
        // flag too.
        ev.type = PLATFORM_EVENT_KEY_UP;
        ASSERT_TRUE(platform_push_event(&ev));
    }
    static void push(uint32_t type, int32_t which = 0)
    {
        PlatformEvent ev = {};
        ev.type = type;
        ev.which = which;
        ASSERT_TRUE(platform_push_event(&ev));
    }
};

TEST_F(EventPump, QuitExitsWithStatusZeroThroughTheHook)
{
    push(PLATFORM_EVENT_QUIT);
    try {
        host_pump_events();
        // Reached if the pump returns, which means the exit hook was not called.
        FAIL() << "the pump returned after a quit";
    } catch (const QuitCalled& q) {
        EXPECT_EQ(q.status, 0);
    }
    // The exit hook throws without logging, so a lone "shutdown" shows that the shutdown hook ran
    // and that no other recording hook did.
    EXPECT_EQ(s_log, std::vector<std::string>{"shutdown"});
}

TEST_F(EventPump, QuitEndsTheProcessWithStatusZero)
{
    host_pump_set_hooks(nullptr);
    push(PLATFORM_EVENT_QUIT);
    EXPECT_EXIT(host_pump_events(), ::testing::ExitedWithCode(0), "");
    PlatformEvent ev;
    // EXPECT_EXIT runs the pump in a child process, so the quit event is still queued in this one
    // and has to be drained here.
    while (platform_poll_event(&ev)) {
    }
}

TEST_F(EventPump, VolumeStepsClampAndRepeat)
{
    master_volume_set(90);
    // One press followed by three repeats. Starting from 90 the volume must stop at 100, just as
    // the step down from 3 below must stop at 0 instead of going negative.
    for (int i = 0; i < 4; ++i) key(0x40000057, 0x57, 0, i > 0);
    EXPECT_TRUE(host_pump_events());
    EXPECT_EQ(master_volume_get(), 100);
    master_volume_set(3);
    key(0x40000056, 0x56);
    host_pump_events();
    EXPECT_EQ(master_volume_get(), 0);
    master_volume_set(150);
    EXPECT_EQ(master_volume_get(), 100);
}

TEST_F(EventPump, FullscreenTogglesOncePerPress)
{
    // One real press and two repeats give a single mode change. If repeats counted, the three
    // events would switch on, off and on again.
    key(0x0D, 40, 0x100);
    key(0x0D, 40, 0x100, true);
    key(0x0D, 40, 0x100, true);
    host_pump_events();
    EXPECT_EQ(s_log, (std::vector<std::string>{"mode 1", "toast Fullscreen 1500"}));
    s_log.clear();
    // The choice applies on the way into fullscreen. The window is fullscreen at this point, so
    // the next toggle still asks for mode 0, and the 2 appears at the toggle after that.
    host_set_fullscreen_choice(2);
    key('f', 9, 0x40);      // Ctrl+F: back to windowed
    host_pump_events();
    EXPECT_EQ(s_log, (std::vector<std::string>{"mode 0", "toast Windowed 1500"}));
    s_log.clear();
    s_mode_ok = false;
    // The window is windowed again, so this toggle asks for mode 2. The hook refuses, and the
    // toast reports the failure instead of the new state.
    key('f', 9, 0x40);
    host_pump_events();
    EXPECT_EQ(s_log, (std::vector<std::string>{"mode 2", "toast Fullscreen change failed 1500"}));
}

TEST_F(EventPump, DialogKeys)
{
    key(0x4000003A, 58, 0x1);    // F1 with Shift: still the dialog step
    key(0x4000003B, 59);         // F2: the display page exists
    key(0x4000003E, 62);         // F5: cheats
    key(0x4000003A, 58, 0x40);   // F1 with Ctrl: hotkeys only (none bound)
    host_pump_events();
    // F1 gives four entries (off, dialog, box, on), F2 three because its page exists, and F5 three
    // because it goes straight to a box without asking the dialog hook. Ctrl+F1 adds none.
    const std::vector<std::string> want = {
        "watchdog off", "dialog 1073741882", "box The game settings chooser is not available in this build yet.",
        "watchdog on",  "watchdog off",      "dialog 1073741883",
        "watchdog on",  "watchdog off",
        "box Cheats are not implemented in this build.\nThis menu does not apply cheat codes.", "watchdog on",
    };
    EXPECT_EQ(s_log, want);
    uint64_t a, b;
    host_post_menu_hold_deadlines(&a, &b);
    EXPECT_GT(a, 0u);
    // The absolute deadlines depend on the clock, so the test fixes just their distance.
    EXPECT_EQ(b - a, 610u);
}

TEST_F(EventPump, HotkeysInOrderFirstMatchWins)
{
    // One key bound to SaveStateMenu, TurboToggle and DisplayPerf: only the menu fires.
    const std::string keymap = "[KeyMap]\nSaveStateMenu = G\nTurboToggle = G\nDisplayPerf = G, H\n"
                               "Scanlines = H\nCaptureMark = J\nRewind = K\nTurbo = None\n";
    host_keymap_parse_text(keymap.data(), keymap.size());
    key('g', 10);
    host_pump_events();
    EXPECT_EQ(s_log, (std::vector<std::string>{"menu 1 0"}));
    EXPECT_TRUE(savestate_menu_host_open());
    // The menu remembers the key that opened it; the second press of G below closes it again.
    EXPECT_EQ(savestate_menu_opening_key(), 'g');
    s_log.clear();
    key('g', 10);       // closes it
    key('h', 11);       // DisplayPerf before Scanlines
    key('j', 13);
    key('k', 14);
    key('c', 6, 0x80);  // disc reinsert with right Ctrl
    // Five presses are handled in one call and in queue order: G closes the menu first, and the
    // later keys then act as hotkeys.
    host_pump_events();
    const std::vector<std::string> want = {
        "menu 0 0", "toast Save states closed 800", "toast FPS readout on 1500",
        "toast Capture mark needs a debug-tools build 2000", "toast Rewind is not available in this build 1500",
        "reinsert", "toast CD reinsert 1500",
    };
    EXPECT_EQ(s_log, want);
    EXPECT_FALSE(savestate_menu_host_open());
}

TEST_F(EventPump, PlainF9IsTheDiagnosticsBoxAndScanlinesFlip)
{
    key(0x40000042, 0x42);
    key(0x4000003F, 0x3F);
    key(0x4000003F, 0x3F);
    key(0x4000003F, 0x3F, 0, true);   // repeats do not toggle
    host_pump_events();
    const std::vector<std::string> want = {
        "watchdog off", "dialog 1073741890", "box The diagnostics box is not available in this build yet.",
        "watchdog on", "toast Scanlines on 1200", "toast Scanlines off 1200",
    };
    EXPECT_EQ(s_log, want);
    // Plain F9 opens the diagnostics box and must leave the fast-forward lock alone.
    EXPECT_FALSE(fast_forward_locked());
}

TEST_F(EventPump, FastForwardSpeeds)
{
    // Unset, "1" and "17" fall back to 4x, "8" is taken as given, and both "max" and "0" mean no
    // fixed multiple.
    const struct {
        const char* value;
        const char* toast;
    } cases[] = {
        {nullptr, "toast Fast forward: 4x (locked) 900"}, {"1", "toast Fast forward: 4x (locked) 900"},
        {"17", "toast Fast forward: 4x (locked) 900"},   {"8", "toast Fast forward: 8x (locked) 900"},
        {"max", "toast Fast forward: max (locked) 900"}, {"0", "toast Fast forward: max (locked) 900"},
    };
    for (const auto& c : cases) {
        // Fast forward has to be off at the start of a case, so that the first toggle locks it and
        // the second releases it.
        host_pump_reset();
        platform_env_set("PSX_FAST_FORWARD_SPEED", c.value);
        s_log.clear();
        fast_forward_toggle();
        EXPECT_TRUE(fast_forward_locked());
        fast_forward_toggle();
        EXPECT_EQ(s_log, (std::vector<std::string>{c.toast, "toast Fast forward: off 900"})) << (c.value ? c.value : "unset");
    }
    // The environment belongs to the whole process, so the last case's value would otherwise reach
    // later tests.
    platform_env_set("PSX_FAST_FORWARD_SPEED", nullptr);
}

TEST_F(EventPump, FpsReadoutRestoresTheTitle)
{
    platform_env_set("PSX_FPS_TELEMETRY", "1");
    fps_readout_toggle();   // starts on: turns off
    EXPECT_FALSE(fps_readout_on());
    fps_readout_toggle();
    EXPECT_TRUE(fps_readout_on());
    fps_readout_save_title("Game");
    fps_readout_toggle();
    // The first toggle off logs no title because none was saved yet. After fps_readout_save_title,
    // toggling off puts "Game" back before clearing the status.
    const std::vector<std::string> want = {"status cleared", "toast FPS readout off 1500", "toast FPS readout on 1500",
                                           "title Game", "status cleared", "toast FPS readout off 1500"};
    EXPECT_EQ(s_log, want);
    platform_env_set("PSX_FPS_TELEMETRY", nullptr);
}

TEST_F(EventPump, HotPlugReopensOnlyForOwnPads)
{
    FakePad& pad = fake_gamepads().add(4, "g");
    g_input_ports[0].kind = INPUT_KIND_GAMEPAD;
    // The event carries 0 while the pad's instance is 4, yet the port must end up with 4: the pad
    // is found by looking through the list, not by the number in the event.
    push(PLATFORM_EVENT_GAMEPAD_ADDED, 0);
    host_pump_events();
    EXPECT_EQ(g_input_ports[0].instance, 4);
    EXPECT_EQ(pad.opened, 1);
    push(PLATFORM_EVENT_GAMEPAD_REMOVED, 99);   // not ours: ignored
    host_pump_events();
    EXPECT_EQ(pad.opened, 1);
    // The record stays in the list with a negative id, so the reference `pad` remains valid and
    // its open count can still show that the dead handle was closed.
    fake_gamepads().unplug(4);
    push(PLATFORM_EVENT_GAMEPAD_REMOVED, 4);
    host_pump_events();
    EXPECT_EQ(g_input_ports[0].gamepad, nullptr);
    EXPECT_EQ(pad.opened, 0);
}

TEST_F(EventPump, NetplayRefusesDialogsAndEscapeEnds)
{
    state_inert_set_netplay(true, 0);
    key(0x4000003A, 58);
    host_pump_events();
    // During netplay the refusal comes before the usual sequence: no watchdog entries and no call
    // to the dialog hook.
    EXPECT_EQ(s_log, (std::vector<std::string>{"box Settings cannot be changed during netplay."}));
    key(27, 41);
    EXPECT_THROW(host_pump_events(), QuitCalled);
    state_inert_set_netplay(false, 0);
    PlatformEvent ev;
    // The throw left the pump early, so events behind the Escape press, such as its release, may
    // still be queued.
    while (platform_poll_event(&ev)) {
    }
    key(27, 41);
    EXPECT_NO_THROW(host_pump_events()) << "Escape alone does nothing outside netplay";
}

TEST_F(EventPump, ScriptedKeysReachTheKeyboardState)
{
    // Built by hand because key() queues the release along with the press, and a single pump would
    // then leave the key up. The state array is indexed by scancode (27), not by keycode.
    PlatformEvent ev = {};
    ev.type = PLATFORM_EVENT_KEY_DOWN;
    ev.keycode = 'x';
    ev.scancode = 27;
    ASSERT_TRUE(platform_push_event(&ev));
    host_pump_events();
    EXPECT_NE(platform_keyboard_state()[27], 0);
    ev.type = PLATFORM_EVENT_KEY_UP;
    ASSERT_TRUE(platform_push_event(&ev));
    host_pump_events();
    EXPECT_EQ(platform_keyboard_state()[27], 0);
}

} // namespace
