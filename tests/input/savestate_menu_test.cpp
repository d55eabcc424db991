// The save-state menu: its picture against golden images, the text and header rules, the
// overlay compositor over a CPU picture and an SDL renderer, and the menu's modal loop driven
// by keys and by the first player's gamepad.
#include "fake_gamepads.h"
#include "golden_picture.h"

#include "input/controls.h"
#include "input/event_pump.h"
#include "input/hotkeys.h"
#include "input/menu_loops.h"
#include "input/osd.h"
#include "input/osd_compose.h"
#include "input/osd_draw.h"
#include "input/savestate_menu.h"
#include "input/ui_dialog.h"
#include "present/present.h"
#include "platform/env.h"
#include "platform/host_input.h"
#include "platform/host_video.h"
#include "present/png_writer.h"
#include "state/state.h"
#include "tests/support/temp_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// Thrown out of a menu loop that runs past its bound.
struct LoopRunaway {};

struct QuitCalled {
    int status;
};

std::vector<std::string> s_log;

class SavestateMenu : public ::testing::Test {
protected:
    TempFolder dir{"korv_menu_"};
    HostPumpHooks hooks{};
    uint64_t clock_ms = 1000;
    int passes = 0;
    static SavestateMenu* s_self;

    static void SetUpTestSuite()
    {
        platform_env_set("SDL_VIDEODRIVER", "dummy");
        const char* err = nullptr;
        ASSERT_TRUE(platform_input_init(&err)) << (err ? err : "");
    }
    static void TearDownTestSuite() { platform_input_quit(); }

    void SetUp() override
    {
        s_self = this;
        fake_gamepads_install();
        host_pump_reset();
        host_keymap(nullptr);
        hooks = HostPumpHooks{};
        hooks.exit_process = [](int status) { throw QuitCalled{status}; };
        hooks.watchdog_suspend = [](bool s) { s_log.push_back(s ? "watchdog off" : "watchdog on"); };
        host_pump_set_hooks(&hooks);
        static const MenuLoopHooks loop = {
            [] { return s_self->clock_ms; },
            [](uint32_t ms) { s_self->clock_ms += ms; },
            [] { s_self->passes++; s_self->on_pass(); },
            nullptr,
            nullptr,
            [] {},
            nullptr,
        };
        menu_loop_set_hooks(&loop);
        s_log.clear();
        osd_reset();
        savestate_reset();
        drain();
        savestate_configure(dir.file("states").c_str(), 0x1234u, 0x80010000u, "openbios", 0);
    }
    void TearDown() override
    {
        menu_loop_set_hooks(nullptr);
        host_pump_set_hooks(nullptr);
        fake_gamepads_remove();
        savestate_reset();
        drain();
    }
    static void drain()
    {
        PlatformEvent ev;
        while (platform_poll_event(&ev)) {
        }
    }
    // Scripted gamepad changes, by pass.
    std::vector<std::pair<int, std::function<void()>>> script;
    void on_pass()
    {
        for (auto& s : script)
            if (s.first == passes) s.second();
        // A loop that never ends fails the test and is left, instead of running on unseen.
        if (passes >= 2000) {
            ADD_FAILURE() << "the menu loop does not end";
            throw LoopRunaway{};
        }
    }
    static void key_event(uint32_t type, int32_t keycode, uint16_t mods = 0, bool repeat = false)
    {
        PlatformEvent ev = {};
        ev.type = type;
        ev.keycode = keycode;
        ev.modifiers = mods;
        ev.repeat = repeat;
        ASSERT_TRUE(platform_push_event(&ev));
    }
    // A press and its release.
    static void key(int32_t keycode, uint16_t mods = 0)
    {
        key_event(PLATFORM_EVENT_KEY_DOWN, keycode, mods);
        key_event(PLATFORM_EVENT_KEY_UP, keycode, mods);
    }
    static void open_menu(int slot, int32_t opening_key = 0)
    {
        savestate_menu_select(slot);
        savestate_menu_host_set(true, opening_key, false);
        savestate_menu_set(1, slot);
    }
    // A slot file of a given modification time, with a thumbnail of a colour ramp.
    void make_slot(int slot, int64_t mtime, bool thumbnail)
    {
        char path[600];
        ASSERT_EQ(savestate_slot_path(slot, path, sizeof path), 1);
        dir.write(std::string(path).substr(dir.path.size() + 1), "state");
        const auto now = std::filesystem::file_time_type::clock::now();
        const auto sys_now = std::chrono::system_clock::now();
        std::filesystem::last_write_time(path, now + (std::chrono::system_clock::from_time_t(mtime) - sys_now));
        if (!thumbnail) return;
        std::string thumb(12 + 128 * 96 * 4, '\0');
        const uint32_t head[3] = {0x48545350u, 128, 96};
        std::memcpy(&thumb[0], head, 12);
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 128; ++x) {
                const uint32_t px = 0x00000000u | uint32_t(x * 2) << 16 | uint32_t(y * 2) << 8 | uint32_t(slot * 40);
                std::memcpy(&thumb[12 + (size_t(y) * 128 + size_t(x)) * 4], &px, 4);
            }
        std::string p(path);
        dir.write(p.substr(dir.path.size() + 1, p.size() - dir.path.size() - 1 - 4) + ".thumb", thumb);
    }
    // Compares the menu picture with a golden PNG.
    void expect_golden(const char* name)
    {
        const uint32_t* px = nullptr;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(osd_render_savestate_menu(&px, &w, &h));
        ASSERT_EQ(w, 640);
        ASSERT_EQ(h, 480);
        EXPECT_TRUE(matches_golden(name, px, w, h));
    }
};
SavestateMenu* SavestateMenu::s_self = nullptr;

// 2024-03-05 14:07:30 UTC and 2023-12-31 23:59:30 UTC.
constexpr int64_t k_time_a = 1709647650;
constexpr int64_t k_time_b = 1704067170;

// The selection at either end of the list; thumbnails, empty slots and modification times.
TEST_F(SavestateMenu, PicturesMatchTheGoldens)
{
    struct Slot {
        int slot;
        int64_t mtime;
        bool thumbnail;
    };
    struct Case {
        int selected;
        std::vector<Slot> slots;
        const char* golden;
    };
    const Case cases[] = {
        {0, {{0, k_time_a, true}, {2, k_time_b, false}}, "savestate_menu_slot01.png"},
        {11, {{10, k_time_b, true}, {11, k_time_a, true}}, "savestate_menu_slot12.png"},
    };
    ScopedEnv tz("TZ", "UTC0");
    for (const Case& c : cases) {
        for (const Slot& s : c.slots) make_slot(s.slot, s.mtime, s.thumbnail);
        open_menu(c.selected);
        expect_golden(c.golden);
    }
}

TEST_F(SavestateMenu, PictureIsRebuiltOnlyWhenStale)
{
    open_menu(4);
    const uint32_t* a = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(osd_render_savestate_menu(&a, &w, &h));
    EXPECT_TRUE(savestate_menu_current());
    savestate_menu_set(0, 4);
    EXPECT_FALSE(osd_render_savestate_menu(&a, &w, &h));
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(w, 0);
}

// The header names the menu's hotkey: rebound, or "F7" when it is explicitly unbound.
TEST_F(SavestateMenu, HeaderNamesTheHotkey)
{
    struct Case {
        const char* keymap;
        const char* text;
    };
    const Case cases[] = {{"[KeyMap]\nSaveStateMenu=Ctrl+F3\n", "Ctrl+F3 MENU"}, {"[KeyMap]\nSaveStateMenu=\n", "F7 MENU"}};
    for (const Case& c : cases) {
        host_keymap_parse_text(c.keymap, std::strlen(c.keymap));
        open_menu(1);
        savestate_menu_invalidate();
        const uint32_t* px = nullptr;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(osd_render_savestate_menu(&px, &w, &h));
        std::vector<uint32_t> want(640 * 480, 0xFF171B25u);
        const OsdCanvas canvas = {want.data(), 640, 480};
        osd_canvas_text(&canvas, 432, 18, c.text, 0xFFB8BDC8u, 1);
        for (int y = 16; y < 28; ++y)
            for (int x = 400; x < 640; ++x) EXPECT_EQ(px[y * 640 + x], want[size_t(y) * 640 + size_t(x)]) << c.text;
    }
    host_keymap(nullptr);
}

TEST(OsdText, LowerCaseAndUnknownCharacters)
{
    std::vector<uint32_t> a(64 * 16, 0), b(64 * 16, 0), c0(64 * 16, 0);
    const OsdCanvas ca = {a.data(), 64, 16}, cb = {b.data(), 64, 16}, cc0 = {c0.data(), 64, 16};
    // Lower case has glyphs of its own; control characters and DEL are drawn as '?'.
    osd_canvas_text(&ca, 1, 1, "ab[~", 0xFFFFFFFFu, 1);
    osd_canvas_text(&cb, 1, 1, "AB[~", 0xFFFFFFFFu, 1);
    EXPECT_FALSE(a == b);
    std::fill(a.begin(), a.end(), 0u);
    osd_canvas_text(&ca, 1, 1, "x\x01\x7F", 0xFFFFFFFFu, 1);
    osd_canvas_text(&cc0, 1, 1, "x??", 0xFFFFFFFFu, 1);
    EXPECT_TRUE(a == c0);
    EXPECT_EQ(osd_glyph('\\')[0], 0x03);
    // Scale 2 draws 2 x 2 blocks; pixels beyond the picture are dropped.
    std::vector<uint32_t> c(16 * 16, 0);
    const OsdCanvas cc = {c.data(), 16, 16};
    osd_canvas_text(&cc, 10, 10, "A", 0xFF00FF00u, 2);
    size_t set = 0;
    for (uint32_t v : c) set += v != 0;
    EXPECT_GT(set, 0u);
}

// ---- the compositor ----

TEST_F(SavestateMenu, MenuCoversTheWholeOutputStretched)
{
    open_menu(0);
    const uint32_t* menu = nullptr;
    int32_t mw = 0, mh = 0;
    ASSERT_TRUE(osd_render_savestate_menu(&menu, &mw, &mh));
    std::vector<uint32_t> out(1920 * 1080, 0xFF123456u);
    ASSERT_TRUE(osd_compose_argb(out.data(), 1920, 1080));
    for (int y = 0; y < 1080; y += 7)
        for (int x = 0; x < 1920; x += 5) {
            const uint32_t want = menu[(y * 480 / 1080) * 640 + x * 640 / 1920];
            ASSERT_EQ(out[size_t(y) * 1920 + size_t(x)], want) << x << "," << y;
        }
    // Closed, nothing is drawn; a toast is drawn until its time is up.
    savestate_menu_set(0, 0);
    std::vector<uint32_t> plain(320 * 240, 0xFF000000u);
    EXPECT_FALSE(osd_compose_argb(plain.data(), 320, 240));
    osd_tick(5000);
    osd_toast("Saved slot 1", 2000);
    EXPECT_TRUE(osd_compose_argb(plain.data(), 320, 240));
    size_t lit = 0;
    for (uint32_t v : plain) lit += v != 0xFF000000u;
    EXPECT_GT(lit, 100u);
    osd_tick(7001);
    std::vector<uint32_t> later(320 * 240, 0xFF000000u);
    EXPECT_FALSE(osd_compose_argb(later.data(), 320, 240));
}

// Notices over the open menu keep off its text: a toast shows in the gap above the key bar
// (nowhere else the picture differs from the menu's), and the FPS status line waits.
TEST_F(SavestateMenu, NoticesKeepOffTheMenusText)
{
    open_menu(0);
    const uint32_t* menu = nullptr;
    int32_t mw = 0, mh = 0;
    ASSERT_TRUE(osd_render_savestate_menu(&menu, &mw, &mh));
    const std::vector<uint32_t> alone(menu, menu + size_t(mw) * size_t(mh));
    osd_tick(1000);
    osd_toast("Slot 3 is empty", 2000);
    osd_set_status_text("Game 60 FPS  1.00x");
    std::vector<uint32_t> out(640 * 480, 0xFF000000u);
    ASSERT_TRUE(osd_compose_argb(out.data(), 640, 480));
    long in_gap = 0, elsewhere = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const bool differs = out[size_t(y) * 640 + size_t(x)] != alone[size_t(y) * 640 + size_t(x)];
            (y >= 393 && y < 410 ? in_gap : elsewhere) += differs;
        }
    EXPECT_GT(in_gap, 100) << "the toast is seen";
    EXPECT_EQ(elsewhere, 0) << "a notice covers the menu's text";
    // With the menu closed the status line is back at the top, the toast at the bottom.
    savestate_menu_set(0, 0);
    std::vector<uint32_t> game(640 * 480, 0xFF000000u);
    ASSERT_TRUE(osd_compose_argb(game.data(), 640, 480));
    long top = 0, bottom = 0;
    for (int x = 0; x < 640; ++x) {
        top += game[size_t(12 + 4) * 640 + size_t(x)] != 0xFF000000u;
        bottom += game[size_t(480 - 28 + 4) * 640 + size_t(x)] != 0xFF000000u;
    }
    EXPECT_GT(top, 20);
    EXPECT_GT(bottom, 20);
    osd_set_status_text(nullptr);
}

// A hidden 1280 x 720 window with SDL's 2D renderer, gone with the record; `why` says what
// could not be made (the test is skipped then).
struct HiddenRenderer {
    PlatformWindow* window = nullptr;
    PlatformRenderer* r = nullptr;
    std::string why;
    HiddenRenderer()
    {
        if (!platform_video_init()) why = std::string("no SDL video: ") + platform_video_error();
        else if (!(window = platform_window_create("menu", 1280, 720, k_platform_window_hidden)))
            why = std::string("no window: ") + platform_video_error();
        else if (!(r = platform_renderer_create(window, false)))
            why = std::string("no renderer: ") + platform_video_error();
    }
    ~HiddenRenderer()
    {
        platform_renderer_destroy(r);
        platform_window_destroy(window);
    }
};

TEST_F(SavestateMenu, SdlRendererGetsTheMenuAtItsLogicalSize)
{
    HiddenRenderer hidden;
    if (!hidden.r) GTEST_SKIP() << hidden.why;
    PlatformRenderer* r = hidden.r;
    open_menu(0);
    ASSERT_TRUE(platform_renderer_set_logical(r, 1280, 720));
    platform_render_clear(r);
    osd_compose_sdl(r);
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    ASSERT_TRUE(platform_render_read_rgb(r, &rgb, &w, &h));
    // The header bar spans the whole width and the bottom bar the last rows: no letterbox.
    const auto px = [&](int x, int y) { const uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]; return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; };
    EXPECT_EQ(px(0, 0), 0x171B25u);
    EXPECT_EQ(px(w - 1, 0), 0x171B25u);
    EXPECT_EQ(px(0, h - 1), 0x171B25u);
    EXPECT_EQ(px(w - 1, h - 1), 0x171B25u);
    EXPECT_EQ(px(10, h / 2), 0x0F1118u) << "the menu's background left of the rows";
    EXPECT_EQ(px(w / 2, h / 2 - 40), 0x191D27u) << "the second row's box";
}

// A dialog drawn while the game stands still (the menus' own present), on a window whose
// renderer kept the logical size of another output (a full-screen switch): the box and its
// backdrop cover the whole output, as over a running frame, not a part of it.
TEST_F(SavestateMenu, PausedPresentCoversTheWholeOutput)
{
    HiddenRenderer hidden;
    if (!hidden.r) GTEST_SKIP() << hidden.why;
    PlatformRenderer* r = hidden.r;
    const PresentHost before = g_present_host;
    g_present_host = PresentHost{};
    g_present_host.window = hidden.window;
    g_present_host.renderer = r;
    ASSERT_TRUE(platform_renderer_set_logical(r, 640, 480));  // left from a 640 x 480 output
    ui_dialog_show("Title", "Message");
    menu_present_frame();
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    ASSERT_TRUE(platform_render_read_rgb(r, &rgb, &w, &h));
    ui_dialog_hide();
    g_present_host = before;
    ASSERT_EQ(w, 1280);
    // The box (480 of the box image's 640 columns) is as wide on the output as it is in the
    // image, scaled to the output's width: its title bar runs from x 160 to 1119.
    const auto px = [&](int x, int y) {
        const uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    int row = -1;
    for (int y = 0; y < h && row < 0; ++y)
        if (px(w / 2, y) == 0x171B25u) row = y;
    ASSERT_GE(row, 0) << "no title bar";
    int left = w / 2, right = w / 2;
    while (left > 0 && px(left - 1, row + 2) == 0x171B25u) --left;
    while (right + 1 < w && px(right + 1, row + 2) == 0x171B25u) ++right;
    EXPECT_NEAR(left, 162, 4);
    EXPECT_NEAR(right, 1117, 4);
}

// ---- the modal loop ----

constexpr int32_t k_f7 = 0x40000040;
constexpr int32_t k_right = 0x4000004F, k_left = 0x40000050, k_down = 0x40000051;

TEST_F(SavestateMenu, KeysMoveTheSelectionAndClose)
{
    open_menu(0, k_f7);
    key_event(PLATFORM_EVENT_KEY_DOWN, k_f7, 0, true);  // the opening key, still held: its repeat
    key_event(PLATFORM_EVENT_KEY_DOWN, k_f7);           // and its presses are ignored until released
    key_event(PLATFORM_EVENT_KEY_UP, k_f7);
    key(k_right);
    key(k_right);
    key(k_left);           // 1
    key('=');              // 11
    key(k_right);          // wraps to 0
    key(k_left);           // wraps to 11
    key('5');              // 4
    key(k_down);           // 5
    key(27);               // Escape
    savestate_menu_loop();
    EXPECT_FALSE(savestate_menu_host_open());
    EXPECT_FALSE(savestate_menu_is_open());
    EXPECT_EQ(savestate_menu_slot(), 5);
    EXPECT_STREQ(osd_last_toast()->text, "Save states closed");
    EXPECT_EQ(s_log, (std::vector<std::string>{"watchdog off", "watchdog on"}));
    uint64_t first = 0, second = 0;
    host_post_menu_hold_deadlines(&first, &second);
    EXPECT_GT(second, first) << "input is held back after the menu";
}

TEST_F(SavestateMenu, ReleasedOpeningKeyClosesTheMenu)
{
    open_menu(3, k_f7);
    key(k_f7);  // down and up: the up releases it, the next press closes
    key(k_f7);
    savestate_menu_loop();
    EXPECT_FALSE(savestate_menu_host_open());
}

TEST_F(SavestateMenu, LoadOfAnEmptySlotStaysOpenAndSaveCloses)
{
    open_menu(3);
    key(13);                // Return: load slot 4, which is empty
    key(13, 0x1);           // Shift+Return: save
    savestate_menu_loop();
    EXPECT_FALSE(savestate_menu_host_open()) << "an accepted save closes the menu";
    EXPECT_TRUE(savestate_request_pending());
    char status[128];
    savestate_status_json(status, sizeof status);
    EXPECT_NE(std::string(status).find("\"last_op\":\"save\",\"last_slot\":3"), std::string::npos) << status;
    EXPECT_EQ(osd_last_toast()->count, 1u);
    EXPECT_STREQ(osd_last_toast()->text, "Slot 4 is empty");
}

TEST_F(SavestateMenu, LoadOfASavedSlotIsRequested)
{
    make_slot(7, k_time_a, false);
    open_menu(7);
    key('l');
    savestate_menu_loop();
    EXPECT_FALSE(savestate_menu_host_open());
    char status[128];
    savestate_status_json(status, sizeof status);
    EXPECT_NE(std::string(status).find("\"last_op\":\"load\",\"last_slot\":7"), std::string::npos) << status;
}

TEST_F(SavestateMenu, WindowCloseEndsTheProgram)
{
    open_menu(0);
    PlatformEvent ev = {};
    ev.type = PLATFORM_EVENT_QUIT;
    ASSERT_TRUE(platform_push_event(&ev));
    try {
        savestate_menu_loop();
        FAIL() << "the loop returned after a quit";
    } catch (const QuitCalled& q) {
        EXPECT_EQ(q.status, 0);
    }
}

TEST_F(SavestateMenu, GamepadMovesRepeatsAndCloses)
{
    FakePad& pad = fake_gamepads().add(7, "03000000aaaa0000bbbb000000000000");
    g_input_ports[0].kind = INPUT_KIND_GAMEPAD;
    input_open_controller();
    ASSERT_NE(g_input_ports[0].gamepad, nullptr);
    open_menu(0);
    // D-pad down held from pass 2 to pass 43 (8 ms a pass: 328 ms): one step at once, then one
    // every 160 ms; the east button then closes.
    script = {{2, [&] { pad.buttons[12] = true; }}, {43, [&] { pad.buttons[12] = false; }},
              {50, [&] { pad.buttons[1] = true; }}};
    savestate_menu_loop();
    EXPECT_FALSE(savestate_menu_host_open());
    EXPECT_EQ(savestate_menu_slot(), 3);
    EXPECT_STREQ(osd_last_toast()->text, "Save states closed");
}

TEST_F(SavestateMenu, GamepadSavesOnAPressNotWhileHeld)
{
    FakePad& pad = fake_gamepads().add(7, "03000000aaaa0000bbbb000000000000");
    g_input_ports[0].kind = INPUT_KIND_GAMEPAD;
    input_open_controller();
    ASSERT_NE(g_input_ports[0].gamepad, nullptr);
    pad.buttons[2] = true;  // west (save) already held when the menu opens
    open_menu(9);
    script = {{5, [&] { pad.buttons[2] = false; }}, {8, [&] { pad.buttons[2] = true; }}};
    savestate_menu_loop();
    EXPECT_GE(passes, 8);
    char status[128];
    savestate_status_json(status, sizeof status);
    EXPECT_NE(std::string(status).find("\"last_op\":\"save\",\"last_slot\":9"), std::string::npos) << status;
}

}  // namespace
