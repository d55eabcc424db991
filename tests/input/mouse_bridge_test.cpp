// The mouse bridge: the release-latch path without a policy, registration, capture with the
// gate, motion and the right stick, holds, stale events and releases outside the window.
#include "input/keybinds.h"
#include "input/mouse.h"
#include "platform/host_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The scripted host: one window (id 7), a clock, the global button mask and the Alt key.
struct FakeHost {
    uint64_t now = 10000000000ull;
    uint32_t buttons = 0;
    bool alt = false, capture_ok = true, active = true;
    int captures_on = 0;
    std::vector<std::string> messages;
};
FakeHost g_host;
PlatformWindow* const k_window = reinterpret_cast<PlatformWindow*>(uintptr_t(0x1000));
const MouseHost k_fake_host = {
    [](PlatformWindow* w, bool on) {
        if (on) ++g_host.captures_on;
        return on ? w && g_host.capture_ok : true;
    },
    [](PlatformWindow*) { return g_host.active; },
    [](PlatformWindow* w) { return w ? 7u : 0u; },
    []() { return g_host.now; },
    []() { return g_host.buttons; },
    []() { return g_host.alt; },
    [](const char* text) { g_host.messages.push_back(text); },
};

// The policy: what it allows, what its sink saw and what its stick answers.
struct FakePolicy {
    int32_t allow = 1;
    std::vector<MouseEvent> events;
    MouseStickQuery answer = {16, 0, 0x80, 0x80};
};
FakePolicy g_policy;
MousePolicy policy(uint32_t hold_mode)
{
    return MousePolicy{32, hold_mode, [](uint32_t) { return g_policy.allow; },
                       [](const MouseEvent* e) { g_policy.events.push_back(*e); },
                       [](uint64_t, MouseStickQuery* q) {
                           q->active = g_policy.answer.active;
                           q->x = g_policy.answer.x;
                           q->y = g_policy.answer.y;
                           q->size = g_policy.answer.size;
                       }};
}

PlatformEvent event(uint32_t type, int button_or_scancode = 0)
{
    PlatformEvent e{};
    e.type = type;
    e.window_id = 7;
    e.time_ns = g_host.now;
    if (type == PLATFORM_EVENT_KEY_DOWN || type == PLATFORM_EVENT_KEY_UP) e.scancode = button_or_scancode;
    else e.button = uint8_t(button_or_scancode);
    return e;
}

bool send(uint32_t type, int button_or_scancode = 0)
{
    const PlatformEvent e = event(type, button_or_scancode);
    return mouse_on_event(&e);
}

// The kinds the sink saw, without the resets that every closed-gate refresh sends.
std::string kinds()
{
    std::string s;
    for (const MouseEvent& e : g_policy.events)
        if (e.kind != MOUSE_EVENT_RESET) s += char('0' + e.kind);
    return s;
}

class MouseBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_host = FakeHost{};
        g_policy = FakePolicy{};
        mouse_shutdown();
        keybinds_reset();
        mouse_set_host(&k_fake_host);
    }
    void TearDown() override
    {
        mouse_shutdown();
        keybinds_reset();
        mouse_set_host(nullptr);
    }
    // Registers a policy and gives it a window and an analog pad at rest.
    void ready(uint32_t hold_mode = 0)
    {
        const MousePolicy p = policy(hold_mode);
        ASSERT_TRUE(mouse_register_policy(&p));
        mouse_poll(k_window, true);
        uint8_t rx = 0x80, ry = 0x80;
        mouse_apply_pad(1, 1, 0xFFFF, &rx, &ry);
        g_host.buttons = 1;  // the left button is down while the tests hold it
    }
};

}  // namespace

TEST_F(MouseBridge, WithoutAPolicyLatchedInputsAreHiddenUntilReleased)
{
    keybinds_latch_set(1, 513);  // the left mouse button
    keybinds_latch_set(1, 41);   // Escape
    const struct {
        uint32_t type;
        int code;
        bool consumed;
    } steps[] = {
        {PLATFORM_EVENT_MOUSE_BUTTON_DOWN, 1, true},  // still latched: the game does not see it
        {PLATFORM_EVENT_MOUSE_BUTTON_UP, 1, true},    // the release clears the latch
        {PLATFORM_EVENT_MOUSE_BUTTON_DOWN, 1, false},
        {PLATFORM_EVENT_MOUSE_BUTTON_DOWN, 3, false},
        {PLATFORM_EVENT_MOUSE_BUTTON_DOWN, 9, false},  // no such button code
        {PLATFORM_EVENT_KEY_DOWN, 41, true},
        {PLATFORM_EVENT_KEY_UP, 41, true},
        {PLATFORM_EVENT_KEY_UP, 41, false},
        {PLATFORM_EVENT_MOUSE_MOTION, 0, false},
    };
    int n = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(n++);
        EXPECT_EQ(send(s.type, s.code), s.consumed);
    }
    EXPECT_FALSE(mouse_policy_active());
    EXPECT_FALSE(mouse_captured());
}

TEST_F(MouseBridge, RegistrationRefusals)
{
    MousePolicy small = policy(0);
    small.struct_size = 24;
    MousePolicy hold3 = policy(3);
    MousePolicy no_stick = policy(0);
    no_stick.stick = nullptr;
    const MousePolicy good = policy(1);
    const struct {
        const MousePolicy* p;
        bool accepted;
        const char* size_text;
    } cases[] = {
        {nullptr, false, "struct_size 0 expected 32"}, {&small, false, "struct_size 24 expected 32"},
        {&hold3, false, "struct_size 32 expected 32"}, {&no_stick, false, "struct_size 32 expected 32"},
        {&good, true, nullptr},                        {&good, false, "struct_size 32 expected 32"},  // one at a time
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(mouse_register_policy(c.p), c.accepted);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.accepted) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(err, std::string("korvinale: local mouse policy rejected (null/invalid, ") + c.size_text +
                               ", or one is already registered)\n");
        }
    }
    ASSERT_FALSE(g_policy.events.empty());
    EXPECT_EQ(g_policy.events[0].kind, uint32_t(MOUSE_EVENT_RESET));  // registering resets the bridge
    EXPECT_EQ(g_policy.events[0].size, 32u);
}

TEST_F(MouseBridge, ClickCapturesMotionAndStickUntilTheGateCloses)
{
    ready();
    EXPECT_TRUE(send(PLATFORM_EVENT_MOUSE_BUTTON_DOWN, 1));
    EXPECT_TRUE(mouse_captured());
    EXPECT_TRUE(keybinds_latch_test(1, 513));  // the game never sees the capturing click
    PlatformEvent m = event(PLATFORM_EVENT_MOUSE_MOTION);
    m.dx = 3.5;
    m.dy = -2.0;
    EXPECT_FALSE(mouse_on_event(&m));
    m.mouse_id = k_platform_touch_mouse;  // touch motion is ignored
    mouse_on_event(&m);
    EXPECT_EQ(kinds(), "12");
    EXPECT_EQ(g_policy.events.back().dx, 3.5);
    EXPECT_EQ(g_policy.events.back().dy, -2.0);
    EXPECT_EQ(g_policy.events.back().time, g_host.now);
    // The policy drives the right stick while captured; an answer out of range ends it.
    const struct {
        MouseStickQuery answer;
        uint8_t rx, ry;
        bool captured;
    } answers[] = {
        {{16, 0, 10, 10}, 0x80, 0x80, true},   // inactive: untouched
        {{16, 1, 200, 7}, 200, 7, true},
        {{16, 1, 256, 7}, 0x80, 0x80, false},  // x beyond 255
    };
    for (const auto& a : answers) {
        g_policy.answer = a.answer;
        uint8_t rx = 0x80, ry = 0x80;
        mouse_apply_pad(1, 1, 0xFFFF, &rx, &ry);
        EXPECT_EQ(rx, a.rx);
        EXPECT_EQ(ry, a.ry);
        EXPECT_EQ(mouse_captured(), a.captured);
    }
    // Captured again, then the pad's own right stick moves: the gate closes and ends it.
    g_policy.answer = MouseStickQuery{16, 0, 0x80, 0x80};
    send(PLATFORM_EVENT_MOUSE_BUTTON_UP, 1);
    g_host.now += 1000000;
    EXPECT_TRUE(send(PLATFORM_EVENT_MOUSE_BUTTON_DOWN, 1));
    ASSERT_TRUE(mouse_captured());
    uint8_t rx = 0x90, ry = 0x80;
    mouse_apply_pad(1, 1, 0xFFFF, &rx, &ry);
    EXPECT_FALSE(mouse_captured());
    EXPECT_EQ(g_policy.events.back().kind, uint32_t(MOUSE_EVENT_RESET));
}

TEST_F(MouseBridge, ClicksAreNotTakenWhileTheGateIsClosedOrTheEventIsStale)
{
    const struct {
        int32_t allow;
        bool gate, start_pressed;
        uint64_t age_ns;
        bool captured;
    } cases[] = {
        {1, true, false, 0, true},
        {0, true, false, 0, false},           // the policy does not allow it
        {1, false, false, 0, false},          // the game-side gate is closed (a menu, a hold)
        {1, true, true, 0, false},            // Start is pressed
        {1, true, false, 300000000, false},   // older than 250 ms
    };
    for (const auto& c : cases) {
        SetUp();
        ready();
        g_policy.allow = c.allow;
        uint8_t rx = 0x80, ry = 0x80;
        mouse_apply_pad(1, 1, c.start_pressed ? 0xFFF7 : 0xFFFF, &rx, &ry);
        mouse_poll(k_window, c.gate);
        PlatformEvent e = event(PLATFORM_EVENT_MOUSE_BUTTON_DOWN, 1);
        e.time_ns = g_host.now - c.age_ns;
        EXPECT_EQ(mouse_on_event(&e), c.captured);
        EXPECT_EQ(mouse_captured(), c.captured);
    }
}

TEST_F(MouseBridge, EndsOnReleaseOutsideTheWindowEscapeAndFocusLoss)
{
    const struct {
        const char* how;
        void (*end)();
        bool consumed;  // the ending event is hidden from the game
    } ways[] = {
        {"released outside", [] { g_host.buttons = 0; mouse_poll(k_window, true); }, false},
        {"escape", [] { EXPECT_TRUE(send(PLATFORM_EVENT_KEY_DOWN, 41)); }, true},
        {"focus lost", [] { send(PLATFORM_EVENT_WINDOW_FOCUS_LOST); }, false},
        {"released", [] { EXPECT_TRUE(send(PLATFORM_EVENT_MOUSE_BUTTON_UP, 1)); }, true},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.how);
        SetUp();
        ready();
        ASSERT_TRUE(send(PLATFORM_EVENT_MOUSE_BUTTON_DOWN, 1));
        w.end();
        EXPECT_FALSE(mouse_captured());
        EXPECT_EQ(keybinds_latch_test(1, 41), w.consumed && std::string(w.how) == "escape");
    }
}

TEST_F(MouseBridge, HoldControlAndItsConflictWithPlayerOneBindings)
{
    // The right button as hold control.
    ready(1);
    g_host.buttons = 1 | 4;
    ASSERT_TRUE(send(PLATFORM_EVENT_MOUSE_BUTTON_DOWN, 1));
    send(PLATFORM_EVENT_MOUSE_BUTTON_DOWN, 3);
    send(PLATFORM_EVENT_MOUSE_BUTTON_UP, 3);
    EXPECT_EQ(kinds(), "134");
    EXPECT_TRUE(g_host.messages.empty());
    // Left Alt bound to a player-1 control: one notice, never a hold event.
    SetUp();
    keybinds_set_primary(1, 0, 226);
    ready(2);
    g_host.alt = true;
    ASSERT_TRUE(send(PLATFORM_EVENT_MOUSE_BUTTON_DOWN, 1));
    send(PLATFORM_EVENT_KEY_DOWN, 226);
    mouse_poll(k_window, true);
    send(PLATFORM_EVENT_KEY_UP, 226);
    EXPECT_EQ(kinds(), "1");
    EXPECT_EQ(g_host.messages, std::vector<std::string>{"Mouse hold disabled: control is bound to P1"});
}

TEST_F(MouseBridge, RefusedCaptureIsReportedOnce)
{
    ready();
    g_host.capture_ok = false;
    for (int i = 0; i < 2; ++i) {
        g_host.now += 1000000;
        EXPECT_TRUE(send(PLATFORM_EVENT_MOUSE_BUTTON_DOWN, 1));  // the click is still not the game's
        send(PLATFORM_EVENT_MOUSE_BUTTON_UP, 1);
        EXPECT_FALSE(mouse_captured());
    }
    EXPECT_EQ(g_host.captures_on, 2);
    EXPECT_EQ(g_host.messages, std::vector<std::string>{"Mouse capture failed; native controls remain active"});
    // Release and shutdown leave the mouse free and forget the policy.
    mouse_release();
    mouse_shutdown();
    EXPECT_FALSE(mouse_policy_active());
}
