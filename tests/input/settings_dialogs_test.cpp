// The settings dialogs: each page's picture against a golden image, key sequences through the
// pages and the port settings file they write, the choices that apply at once, the binding
// capture of gamepad elements (lumivar-port.ini) and of keys (keybinds.ini), the box driven by
// keys and by a gamepad, and the event pump's dialog keys running the real pages.
#include "fake_gamepads.h"
#include "golden_picture.h"

#include "app/paths.h"
#include "gpu/renderer.h"
#include "input/controls.h"
#include "input/event_pump.h"
#include "input/hotkeys.h"
#include "input/keybinds.h"
#include "input/menu_loops.h"
#include "input/osd.h"
#include "input/osd_compose.h"
#include "input/settings_dialogs.h"
#include "input/ui_dialog.h"
#include "platform/env.h"
#include "platform/host_input.h"
#include "platform/host_video.h"
#include "present/present.h"
#include "tests/support/temp_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Thrown out of a dialog loop that runs past its bound.
struct LoopRunaway {};

struct QuitCalled {
    int status;
};

using Step = std::function<void()>;

void release_all(FakePad& pad)
{
    std::fill(std::begin(pad.buttons), std::end(pad.buttons), false);
    std::fill(std::begin(pad.axes), std::end(pad.axes), int16_t(0));
}

constexpr int32_t k_tab = 9, k_return = 13, k_escape = 27;
constexpr int32_t k_right = 0x4000004F, k_left = 0x40000050, k_down = 0x40000051, k_up = 0x40000052;
constexpr const char* k_guid_a = "03000000aaaa0000bbbb000000000000";
constexpr const char* k_guid_b = "03000000cccc0000dddd000000000000";

// Every environment value the port settings export, removed for the test and put back after.
struct PortEnv {
    std::vector<std::unique_ptr<ScopedEnv>> vars;
    PortEnv()
    {
        for (const char* v : {"PS1_LUMIVAR_FILL_SCREEN", "PS1_LUMIVAR_OUTPUT_ASPECT", "PS1_LUMIVAR_WINDOW_WIDTH",
                              "PS1_LUMIVAR_WINDOW_HEIGHT", "PS1_LUMIVAR_REFRESH_HZ", "PSX_INTERNAL_RESOLUTION",
                              "PSX_AA_MODE", "PSX_TEXTURE_FILTER", "PSX_VSYNC", "PSX_BLOOM", "PSX_POST_SHADER",
                              "PS1_LUMIVAR_TEST_ORIGINAL"})
            vars.push_back(std::make_unique<ScopedEnv>(v, nullptr));
    }
};

std::string env_text(const char* name)
{
    const char* v = platform_env_get(name);
    return v ? v : "(unset)";
}

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class SettingsDialogs : public ::testing::Test {
public:   // the step helpers are used by free functions below
    TempFolder dir{"korv_dialogs_"};
    PortEnv env;
    uint64_t clock_ms = 1000;
    int passes = 0;
    std::vector<Step> steps;   // one a pass, after the pass's picture is taken
    size_t next_step = 0;
    std::vector<std::string> shown;     // box titles, a new entry whenever the title changes
    std::vector<std::string> messages;  // their messages
    std::map<std::string, std::vector<uint32_t>> pictures;   // each title's first composed picture
    std::vector<std::string> log;
    static SettingsDialogs* s_self;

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
        static const HostPumpHooks pump = [] {
            HostPumpHooks h = {};
            h.exit_process = [](int status) { throw QuitCalled{status}; };
            h.watchdog_suspend = [](bool s) { s_self->log.push_back(s ? "watchdog off" : "watchdog on"); };
            h.window_is_fullscreen = [] { return false; };
            h.set_display_mode = [](int mode) {
                s_self->log.push_back("window mode " + std::to_string(mode));
                return true;
            };
            return h;
        }();
        host_pump_set_hooks(&pump);
        static const MenuLoopHooks loop = {
            [] { return s_self->clock_ms; },
            [](uint32_t ms) { s_self->clock_ms += ms; },
            [] { s_self->on_pass(); },
            nullptr,
            nullptr,
            [] {},
            nullptr,
        };
        menu_loop_set_hooks(&loop);
        settings_set_display_mode_fn([](int mode, const char** error) {
            s_self->log.push_back("display mode " + std::to_string(mode));
            *error = "display mode refused";
            return s_self->display_mode_ok;
        });
        osd_reset();
        drain();
        g_port_ini.path = dir.file("lumivar-port.ini");
        g_port_ini.entries.clear();
        g_present_settings = PresentSettings{};
    }
    void TearDown() override
    {
        settings_set_display_mode_fn(nullptr);
        menu_loop_set_hooks(nullptr);
        host_pump_set_hooks(nullptr);
        fake_gamepads_remove();
        keybinds_reset();
        g_port_ini = PortIni{};
        g_present_settings = PresentSettings{};
        ui_dialog_hide();   // a quit test leaves its box
        drain();
    }
    bool display_mode_ok = true;

    static void drain()
    {
        PlatformEvent ev;
        while (platform_poll_event(&ev)) {
        }
    }

    void on_pass()
    {
        ++passes;
        // A loop that never ends fails the test and is left, instead of running on unseen.
        if (passes >= 5000) {
            ADD_FAILURE() << "a dialog loop does not end";
            throw LoopRunaway{};
        }
        const std::string title = ui_dialog_title();
        if (!title.empty() && (shown.empty() || shown.back() != title)) {
            shown.push_back(title);
            messages.push_back(ui_dialog_message());
        }
        if (!title.empty() && !pictures.count(title)) {
            // Over a colour ramp, as the compositor draws it over a game picture.
            std::vector<uint32_t> px(640 * 480);
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 640; ++x) px[size_t(y) * 640 + size_t(x)] = 0xFF000040u | uint32_t(x * 255 / 639) << 16 | uint32_t(y * 255 / 479) << 8;
            EXPECT_TRUE(osd_compose_argb(px.data(), 640, 480));
            pictures[title] = px;
        }
        if (next_step < steps.size()) steps[next_step++]();
        else press(k_escape)();   // unwinds whatever is still open
    }

    // Runs a page with the steps, one a pass; every step must have been used.
    void run(void (*page)(), std::vector<Step> s)
    {
        steps = std::move(s);
        next_step = 0;
        page();
        EXPECT_EQ(next_step, steps.size()) << "the page ended before its steps";
    }

    static void push_key(uint32_t type, int32_t keycode, int32_t scancode, uint16_t mods, bool repeat)
    {
        PlatformEvent ev = {};
        ev.type = type;
        ev.keycode = keycode;
        ev.scancode = scancode;
        ev.modifiers = mods;
        ev.repeat = repeat;
        ASSERT_TRUE(platform_push_event(&ev));
    }
    // A key's press and release.
    static Step press(int32_t keycode, uint16_t mods = 0, int32_t scancode = 0)
    {
        return [=] {
            push_key(PLATFORM_EVENT_KEY_DOWN, keycode, scancode, mods, false);
            push_key(PLATFORM_EVENT_KEY_UP, keycode, scancode, mods, false);
        };
    }
    static Step wait() { return [] {}; }
    // Steps that press a key n times.
    static std::vector<Step> times(int n, int32_t keycode)
    {
        return std::vector<Step>(size_t(n), press(keycode));
    }
    static std::vector<Step> seq(std::initializer_list<std::vector<Step>> parts)
    {
        std::vector<Step> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }

    std::string file() const { return dir.read("lumivar-port.ini"); }
    std::string entry(const std::string& key) const
    {
        auto it = g_port_ini.entries.find(key);
        return it == g_port_ini.entries.end() ? "(absent)" : it->second;
    }

    FakePad& plug_pad(int32_t id, const char* guid, const char* name)
    {
        FakePad& pad = fake_gamepads().add(id, guid, name);
        return pad;
    }
    // Player 1 on a gamepad port with pad A open.
    FakePad& player1_pad()
    {
        FakePad& pad = plug_pad(7, k_guid_a, "Wired Pad");
        g_input_ports[0].kind = INPUT_KIND_GAMEPAD;
        input_open_controller();
        EXPECT_NE(g_input_ports[0].gamepad, nullptr);
        return pad;
    }
};
SettingsDialogs* SettingsDialogs::s_self = nullptr;

// Player 1 → Map buttons → the control at index `c` of the list's first page → Begin.
std::vector<Step> to_capture(int c)
{
    using S = SettingsDialogs;
    return S::seq({{S::press(k_return), S::press(k_right), S::press(k_return)}, S::times(c, k_right),
                   {S::press(k_return), S::press(k_return)}});
}

// ---- pictures ----

TEST_F(SettingsDialogs, PagesMatchTheGoldens)
{
    ScopedEnv fill("PS1_LUMIVAR_FILL_SCREEN", "1");
    g_port_ini.path = "/games/korvinale/lumivar-port.ini";
    player1_pad();
    // The chooser, then its Diagnostics button's box.
    run(settings_chooser, {press(k_right), press(k_right), press(k_return), press(k_return)});
    run(display_settings_page, {press(k_escape)});
    // Player 1's page, Map buttons with the focus moved to cross, its capture box and the
    // capture's own box, cancelled with Escape.
    run(controller_settings_page,
        seq({to_capture(4), {wait(), press(k_escape), press(k_return), press(k_escape), press(k_escape)}}));
    const struct {
        const char* title;
        const char* golden;
    } cases[] = {
        {"Game settings", "dialog_chooser.png"},        {"Brambleworks", "dialog_info_box.png"},
        {"Display settings", "dialog_display.png"},     {"Controllers", "dialog_controllers.png"},
        {"Player 1", "dialog_player.png"},              {"Map buttons", "dialog_map_buttons.png"},
        {"Map controller button", "dialog_capture_begin.png"}, {"Bind cross", "dialog_capture.png"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(pictures.count(c.title)) << c.title << " was not shown";
        EXPECT_TRUE(matches_golden(c.golden, pictures[c.title].data(), 640, 480));
    }
    EXPECT_EQ(messages[1], "Settings file:\n/games/korvinale/lumivar-port.ini");
    const std::vector<std::string> controller_flow = {"Controllers", "Player 1", "Map buttons", "Map controller button",
                                                      "Bind cross", "Brambleworks", "Map buttons", "Player 1"};
    EXPECT_EQ(std::vector<std::string>(shown.end() - 8, shown.end()), controller_flow);
    EXPECT_EQ(messages[shown.size() - 3],
              "No binding saved. The capture was cancelled, timed out, or the controller disconnected.");
    EXPECT_FALSE(ui_dialog_is_open());
}

// ---- the display page and the file it writes ----

TEST_F(SettingsDialogs, KeySequenceThroughTheDisplayPageWritesTheSettings)
{
    g_port_ini.entries = {{"player0.kind", "2"}, {"player0.mode", "1"}};
    run(display_settings_page,
        seq({// Resolution preset: 1440p 21:9, then the "Saved." box.
             {press(k_return)}, times(2, k_right), {press(k_return), press(k_return)},
             // Refresh rate (the page keeps its focus): 144 Hz.
             times(3, k_right), {press(k_return)}, times(3, k_right), {press(k_return), press(k_return)},
             // Image fit: Fill Screen (saved quietly).
             {press(k_left), press(k_return), press(k_return)},
             // Picture quality → Antialiasing → FXAA.
             times(2, k_right), {press(k_return), press(k_return), press(k_right), press(k_return), press(k_return)},
             // Picture quality → Bloom (a wrapping Shift+Tab, then one more) → Subtle (Tab).
             {press(k_return), press(k_tab, 0x1), press(k_tab, 0x1), press(k_return), press(k_tab), press(k_return),
              press(k_return)},
             {press(k_escape)}}));
    const std::vector<std::string> want_shown = {
        "Display settings", "Resolution preset", "Brambleworks", "Display settings", "Refresh rate", "Brambleworks",
        "Display settings", "Image fit", "Display settings", "Picture quality", "Antialiasing", "Brambleworks",
        "Display settings", "Picture quality", "Bloom", "Brambleworks", "Display settings"};
    EXPECT_EQ(shown, want_shown);
    EXPECT_EQ(messages[2], "Saved. Resolution, refresh rate and filtering apply next time you launch this game.\n"
                           "Your current game will keep running.");
    EXPECT_EQ(messages[0], "Fill Screen: Off\nFill Screen stretches the active image to the entire window.\n"
                           "Aspect fit can leave bars. Resolution does not change the game camera.");
    EXPECT_EQ(messages[8].substr(0, 16), "Fill Screen: On\n");
    EXPECT_EQ(file(), read_file(std::string(KORV_SOURCE_DIR) + "/tests/input/expected/display_settings.ini"));
    EXPECT_TRUE(dir.exists("lumivar-port.ini.bak")) << "the previous version is kept";
    EXPECT_TRUE(no_publish_temporaries(dir.path));
    // Exported for the next start and, for the image fit, taken by the presentation at once.
    EXPECT_EQ(env_text("PSX_INTERNAL_RESOLUTION"), "1440p");
    EXPECT_EQ(env_text("PS1_LUMIVAR_WINDOW_WIDTH"), "3440");
    EXPECT_TRUE(g_present_settings.fill_screen);
    EXPECT_EQ(g_present_settings.output_aspect_w, 21);
}

// One choice each; the keys it writes and those it leaves.
TEST_F(SettingsDialogs, EachChoiceWritesItsKeys)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string> before;
        std::vector<Step> keys;   // from the display page
        std::map<std::string, std::string> after;
        bool saved_box;
    };
    const auto display_item = [](int item) { return seq({times(item, k_right), {press(k_return)}}); };
    const auto quality = [&](int page, int choice) {
        return seq({display_item(4), times(page, k_right), {press(k_return)}, times(choice, k_right), {press(k_return)}});
    };
    const Case cases[] = {
        {"1080p", {}, seq({display_item(0), {press(k_return)}}),
         {{"resolution", "1080p"}, {"width", "1920"}, {"height", "1080"}, {"aspect", "16:9"}}, true},
        {"4K", {}, seq({display_item(0), times(3, k_right), {press(k_return)}}),
         {{"resolution", "4k"}, {"width", "3840"}, {"height", "2160"}, {"aspect", "16:9"}}, true},
        {"desktop refresh keeps fullscreen", {{"fullscreen", "1"}}, seq({display_item(3), {press(k_return)}}),
         {{"fullscreen", "1"}, {"refresh", "0"}}, true},
        {"240 Hz", {{"fullscreen", "1"}}, seq({display_item(3), times(7, k_right), {press(k_return)}}),
         {{"fullscreen", "2"}, {"refresh", "240"}}, true},
        {"fill keeps the aspect", {{"aspect", "16:9"}}, seq({display_item(2), {press(k_return)}}),
         {{"aspect", "16:9"}, {"fill", "1"}}, false},
        {"original proportions", {{"aspect", "16:9"}}, seq({display_item(2), {press(k_right), press(k_return)}}),
         {{"aspect", "native"}, {"fill", "0"}}, false},
        {"fit 16:9", {}, seq({display_item(2), times(2, k_right), {press(k_return)}}),
         {{"aspect", "16:9"}, {"fill", "0"}}, false},
        {"xBR", {}, quality(1, 2), {{"filter", "3"}}, true},
        {"adaptive vsync", {}, quality(2, 2), {{"vsync", "-1"}}, true},
        {"vibrant", {}, quality(3, 1), {{"style", "vibrant"}}, true},
        {"FXAA high quality", {}, quality(0, 2), {{"aa", "fxaa_hq"}}, true},
        {"medium bloom", {}, quality(4, 2), {{"bloom", "0.25"}}, true},
        {"cancel writes nothing", {{"aa", "off"}}, quality(0, 3), {{"aa", "off"}}, false},
        {"resolution cancelled", {}, seq({display_item(0), times(4, k_right), {press(k_return)}}), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_port_ini.entries = c.before;
        std::remove(g_port_ini.path.c_str());
        shown.clear();
        messages.clear();
        std::vector<Step> keys = c.keys;
        if (c.saved_box) keys.push_back(press(k_return));
        keys.push_back(press(k_escape));
        run(display_settings_page, keys);
        EXPECT_EQ(g_port_ini.entries, c.after);
        const bool wrote = c.after != c.before;
        EXPECT_EQ(dir.exists("lumivar-port.ini"), wrote);
        if (wrote) {
            EXPECT_NE(file().find("# Brambleworks native port settings\n"), std::string::npos);
        }
        EXPECT_EQ(std::count(shown.begin(), shown.end(), "Brambleworks"), c.saved_box ? 1 : 0);
    }
}

TEST_F(SettingsDialogs, ImageFitReachesThePresentationAtOnce)
{
    struct Case {
        int button;
        bool fill;
        int aspect_w;
    };
    const Case cases[] = {{3, false, 21}, {0, true, 21}, {1, false, 0}, {2, false, 16}};
    for (const Case& c : cases) {
        run(display_settings_page, seq({times(2, k_right), {press(k_return)}, times(c.button, k_right),
                                        {press(k_return), press(k_escape)}}));
        EXPECT_EQ(g_present_settings.fill_screen, c.fill) << c.button;
        EXPECT_EQ(g_present_settings.output_aspect_w, c.aspect_w) << c.button;
    }
    EXPECT_EQ(env_text("PS1_LUMIVAR_OUTPUT_ASPECT"), "16:9");
}

TEST_F(SettingsDialogs, ScreenModeAppliesAndBecomesTheFullscreenHotkeysMode)
{
    run(display_settings_page, seq({{press(k_right), press(k_return)}, times(2, k_right), {press(k_return), press(k_escape)}}));
    EXPECT_EQ(entry("fullscreen"), "2");
    EXPECT_NE(file().find("\nfullscreen=2\n"), std::string::npos);
    // Alt+Return from a window now asks for the exclusive mode.
    drain();   // the page's last key release
    push_key(PLATFORM_EVENT_KEY_DOWN, k_return, 40, 0x100, false);
    host_pump_events();
    EXPECT_EQ(log, (std::vector<std::string>{"display mode 2", "window mode 2"}));

    // A refused change shows the reason and writes nothing.
    log.clear();
    std::remove(g_port_ini.path.c_str());
    g_port_ini.entries.clear();
    shown.clear();
    messages.clear();
    display_mode_ok = false;
    run(display_settings_page, seq({{press(k_right), press(k_return), press(k_right), press(k_return),
                                     press(k_return), press(k_escape)}}));
    EXPECT_EQ(log, (std::vector<std::string>{"display mode 1"}));
    EXPECT_EQ(messages[2], "display mode refused");
    EXPECT_TRUE(g_port_ini.entries.empty());
    EXPECT_FALSE(dir.exists("lumivar-port.ini"));
}

TEST_F(SettingsDialogs, FailedSaveIsReportedAndTheChoiceKept)
{
    g_port_ini.path = dir.file("no-such-folder/lumivar-port.ini");
    run(display_settings_page, seq({times(4, k_right), {press(k_return)}, times(2, k_right),
                                    {press(k_return), press(k_right), press(k_return), press(k_return), press(k_escape)}}));
    EXPECT_EQ(messages.at(3), "Could not save settings. Check that this game folder is writable.");
    EXPECT_EQ(entry("vsync"), "1");
}

// ---- the controllers page ----

TEST_F(SettingsDialogs, ControllerChoicesApplyAtOnceAndAreSaved)
{
    player1_pad();
    plug_pad(9, k_guid_b, "Second Pad");
    run(controller_settings_page,
        seq({{press(k_return)},
             // Choose device: the fourth gamepad button, "2: Second Pad".
             {press(k_return)}, times(4, k_right), {press(k_return)},
             // Pad mode: Digital; Deadzone: 5%.
             times(2, k_right), {press(k_return), press(k_right), press(k_return)},
             {press(k_right), press(k_return), press(k_return)},
             {press(k_escape)}}));
    EXPECT_EQ(entry("player0.kind"), "2");
    EXPECT_EQ(entry("player0.guid"), k_guid_b);
    EXPECT_EQ(entry("player0.mode"), "2");
    EXPECT_EQ(entry("player0.deadzone"), "1638");
    EXPECT_EQ(g_input_ports[0].instance, 9);
    EXPECT_EQ(g_input_ports[0].mode, 2);
    EXPECT_EQ(g_input_ports[0].deadzone, 1638);
    EXPECT_EQ(file(), "# Brambleworks native port settings\nplayer0.deadzone=1638\nplayer0.guid=" + std::string(k_guid_b) +
                          "\nplayer0.kind=2\nplayer0.mode=2\n");
    const std::vector<std::string> want = {"Controllers", "Player 1", "Choose controller", "Player 1",
                                           "PS1 pad mode", "Player 1", "Deadzone", "Player 1"};
    EXPECT_EQ(shown, want);
    // The device, its mode and deadzone, then what drives each button.
    const auto starts = [](const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; };
    EXPECT_TRUE(starts(messages[1], "Device: Wired Pad\nMode: Analog\nDeadzone: 10%\n\nButtons: Up: dpup, ")) << messages[1];
    EXPECT_TRUE(starts(messages[3], "Device: Second Pad\nMode: Analog\nDeadzone: 10%\n\nButtons: ")) << messages[3];
    EXPECT_TRUE(starts(messages[7], "Device: Second Pad\nMode: Digital\nDeadzone: 4%\n\nButtons: ")) << messages[7];
    EXPECT_NE(messages[1].find(", Cross (X): a, "), std::string::npos) << messages[1];

    // Player 2 on the keyboard, then with no device.
    shown.clear();
    messages.clear();
    // Player 2 → Choose device → Keyboard, then Choose device → None.
    run(controller_settings_page, {press(k_right), press(k_return), press(k_return), press(k_right), press(k_return),
                                   press(k_return), press(k_right), press(k_right), press(k_return), press(k_escape)});
    EXPECT_EQ(entry("player1.kind"), "0");
    EXPECT_EQ(entry("player1.guid"), "");
    EXPECT_EQ(g_input_ports[1].kind, INPUT_KIND_NONE);
    EXPECT_TRUE(starts(messages.at(3), "Device: Keyboard\nMode: Analog\nDeadzone: 10%\n\nKeys: Up: ")) << messages.at(3);
    EXPECT_EQ(messages.back(), "Device: No controller connected\nMode: Analog\nDeadzone: 10%");
}

// Player 1 on a gamepad port without a gamepad: the keyboard plays the pad, and the page says
// so and lists the keys (before, it said "No controller connected" and listed nothing).
TEST_F(SettingsDialogs, PlayerPageNamesTheKeyboardThatPlaysThePad)
{
    g_input_ports[0].kind = INPUT_KIND_GAMEPAD;
    keybinds_defaults(1);
    run(controller_settings_page, {press(k_return), press(k_escape)});
    ASSERT_GE(messages.size(), 2u);
    const std::string& page = messages[1];
    EXPECT_EQ(page.rfind("Device: Keyboard (no controller connected)\nMode: ", 0), 0u) << page;
    const std::string keys = page.substr(page.find("\n\nKeys: ") + 8);
    // Each button with its key, as keybinds.ini names them.
    for (int c = 0; c < PAD_LS_UP; ++c) {
        const std::string item = std::string(k_pad_controls[c].label) + ": " + keybinds_code_name(keybinds_get_primary(1, c));
        EXPECT_NE(keys.find(item), std::string::npos) << item << " in " << keys;
    }
}

TEST_F(SettingsDialogs, MapButtonsWithoutAController)
{
    g_input_ports[0].kind = INPUT_KIND_NONE;   // no device at all (the keyboard does not play it)
    // Player 1 → Map buttons → up → the box → the list again.
    run(controller_settings_page, {press(k_return), press(k_right), press(k_return), press(k_return), press(k_return),
                                   press(k_escape), press(k_escape)});
    const auto box = std::find(shown.begin(), shown.end(), "Brambleworks");
    ASSERT_NE(box, shown.end());
    EXPECT_EQ(messages[size_t(box - shown.begin())], "Select a connected controller first.");
    EXPECT_EQ(*(box + 1), "Map buttons");
    EXPECT_FALSE(dir.exists("lumivar-port.ini"));
}

TEST_F(SettingsDialogs, CapturedButtonRebindsThePad)
{
    FakePad& pad = player1_pad();
    const auto tap = [&pad](int b) {
        return std::vector<Step>{wait(), [&pad, b] { pad.buttons[b] = true; }, [&pad, b] { pad.buttons[b] = false; }};
    };
    run(controller_settings_page,
        seq({// cross ← y; the list comes back at its page with the focus kept.
             to_capture(4), tap(3),
             // Next page, then square (the page's first control) ← x.
             times(2, k_right), {press(k_return)}, times(2, k_right), {press(k_return), press(k_return)}, tap(2),
             // Back to the player page; the list opens at page 1 again: up ← dpup.
             {press(k_escape), press(k_return), press(k_return), press(k_return)}, tap(11),
             {press(k_escape), press(k_escape)}}));
    const std::string device = "map." + std::string(k_guid_a) + ".";
    EXPECT_EQ(entry(device + "square"), "x");
    EXPECT_EQ(entry(device + "up"), "dpup");
    EXPECT_EQ(entry(device + "cross"), "y");
    EXPECT_NE(file().find("map.03000000aaaa0000bbbb000000000000.cross=y\n"), std::string::npos) << file();
    const InputMapping* m = input_mapping_for_device(&g_input_ports[0]);
    ASSERT_EQ(m->entries[PAD_CROSS].sources.size(), 1u);
    EXPECT_EQ(m->entries[PAD_CROSS].sources[0].kind, INPUT_SOURCE_BUTTON);
    EXPECT_EQ(m->entries[PAD_CROSS].sources[0].index, 3);
    const std::vector<std::string> tail = {"Map controller button", "Bind up", "Map buttons", "Player 1"};
    EXPECT_EQ(std::vector<std::string>(shown.end() - 4, shown.end()), tail);
}

// The capture's rules: a button counts once all were seen released, sticks and triggers at
// once; Escape, a lost gamepad and the 15 s limit save nothing.
TEST_F(SettingsDialogs, CaptureCases)
{
    struct Case {
        const char* what;
        std::function<void(FakePad&)> before_begin;   // the pad when Begin is chosen
        std::function<std::vector<Step>(FakePad&)> during;
        const char* element;   // null: nothing captured
    };
    const Case cases[] = {
        {"button held from the start, never let go", [](FakePad& p) { p.buttons[3] = true; },
         [](FakePad&) { return std::vector<Step>(1600, wait()); }, nullptr},
        {"held at the start, released, pressed again", [](FakePad& p) { p.buttons[2] = true; },
         [](FakePad& p) {
             return std::vector<Step>{wait(), [&p] { p.buttons[2] = false; }, wait(), [&p] { p.buttons[2] = true; }};
         },
         "x"},
        {"left stick pushed left", [](FakePad&) {},
         [](FakePad& p) { return std::vector<Step>{[&p] { p.axes[0] = -20000; }}; }, "leftx-"},
        {"right trigger", [](FakePad&) {}, [](FakePad& p) { return std::vector<Step>{[&p] { p.axes[5] = 30000; }}; },
         "righttrigger+"},
        // (the right stick: the left one would move the box's focus before Begin)
        {"stick at the threshold is not enough", [](FakePad& p) { p.axes[3] = 18000; },
         [](FakePad& p) { return std::vector<Step>{wait(), [&p] { p.axes[3] = 18001; }}; }, "righty+"},
        {"d-pad up", [](FakePad&) {}, [](FakePad& p) { return std::vector<Step>{[&p] { p.buttons[11] = true; }}; },
         "dpup"},
        {"Escape", [](FakePad&) {}, [](FakePad&) { return std::vector<Step>{press(k_escape)}; }, nullptr},
        {"unplugged", [](FakePad&) {},
         [](FakePad&) { return std::vector<Step>{wait(), [] { fake_gamepads().unplug(7); }}; }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_gamepads_install();
        g_port_ini.entries.clear();
        std::remove(g_port_ini.path.c_str());
        shown.clear();
        messages.clear();
        FakePad& pad = player1_pad();
        uint64_t begun = 0;
        std::vector<Step> s = seq({{press(k_return), press(k_right), press(k_return)}, times(4, k_right),
                                   {press(k_return), [&] { c.before_begin(pad); }, [&] {
                                        begun = clock_ms;
                                        press(k_return)();
                                    }}});
        const std::vector<Step> d = c.during(pad);
        s.insert(s.end(), d.begin(), d.end());
        if (!c.element) {
            // Without a binding the capture ends (Escape, a lost pad) or runs out of time.
            run(controller_settings_page, s);
            ASSERT_GE(messages.size(), 2u);
            EXPECT_EQ(shown.at(shown.size() - 3), "Brambleworks");
            EXPECT_EQ(messages.at(messages.size() - 3),
                      "No binding saved. The capture was cancelled, timed out, or the controller disconnected.");
            EXPECT_FALSE(dir.exists("lumivar-port.ini"));
            if (std::string(c.what).find("never") != std::string::npos) {
                EXPECT_GE(clock_ms - begun, 15000u);
                EXPECT_LT(clock_ms - begun, 17000u);
            }
        } else {
            s.push_back([&] { release_all(pad); });
            run(controller_settings_page, s);
            EXPECT_EQ(entry("map." + std::string(k_guid_a) + ".cross"), c.element);
        }
    }
}

TEST_F(SettingsDialogs, WindowCloseDuringACaptureEndsTheProgram)
{
    player1_pad();
    steps = seq({to_capture(0), {wait(), [] {
                                     PlatformEvent ev = {};
                                     ev.type = PLATFORM_EVENT_QUIT;
                                     platform_push_event(&ev);
                                 }}});
    try {
        controller_settings_page();
        FAIL() << "the page returned after a quit";
    } catch (const QuitCalled& q) {
        EXPECT_EQ(q.status, 0);
    }
    EXPECT_FALSE(dir.exists("lumivar-port.ini"));
}

TEST_F(SettingsDialogs, CapturedKeysRebindTheKeyboardPlayerAndRewriteKeybinds)
{
    keybinds_load(dir.file("input.ini").c_str());   // writes keybinds.ini with the defaults
    ASSERT_TRUE(dir.exists("keybinds.ini"));
    g_port_ini.entries = {{"player0.kind", "1"}};
    input_apply_player_settings(g_port_ini.entries);
    ASSERT_EQ(g_input_ports[0].kind, INPUT_KIND_KEYBOARD);
    // cross ← Z (square's default, which loses it); circle ← the right mouse button; an
    // Escape during the third capture keeps right.
    run(controller_settings_page,
        seq({to_capture(4), {wait(), press('z', 0, 29), press(k_right), press(k_return), press(k_return), wait()},
             {[] {
                 PlatformEvent ev = {};
                 ev.type = PLATFORM_EVENT_MOUSE_BUTTON_DOWN;
                 ev.button = 3;
                 platform_push_event(&ev);
             }},
             // right (two to the left of circle): Escape during its capture.
             times(2, k_left), {press(k_return), press(k_return), wait(), press(k_escape), press(k_return)},
             {press(k_escape), press(k_escape)}}));
    EXPECT_EQ(keybinds_get_primary(1, PAD_CROSS), 29);
    EXPECT_EQ(keybinds_get_primary(1, PAD_SQUARE), 0);
    EXPECT_EQ(keybinds_get_primary(1, PAD_CIRCLE), 515);
    EXPECT_EQ(keybinds_get_primary(1, PAD_RIGHT), 79);
    const std::string text = dir.read("keybinds.ini");
    EXPECT_NE(text.find("[player1]\nup        = Up\n"), std::string::npos);
    EXPECT_NE(text.find("cross     = Z\ncircle    = Mouse3\nsquare    = None\ntriangle  = A\n"), std::string::npos) << text;
    EXPECT_TRUE(no_publish_temporaries(dir.path));
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Map keyboard key"), 3);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "No binding saved. The capture was cancelled or timed out."), 1);
    EXPECT_FALSE(dir.exists("lumivar-port.ini")) << "keys go to keybinds.ini only";
}

// ---- the box ----

TEST_F(SettingsDialogs, BoxKeys)
{
    static const char* const labels[] = {"One", "Two", "Three"};
    struct Case {
        std::vector<Step> keys;
        int32_t result;
    };
    const Case cases[] = {
        {{press(k_return)}, 0},
        {{press(k_left), press(k_return)}, 2},
        {{press(k_tab), press(k_down), press(k_tab), press(k_return)}, 0},
        {{press(k_right), press(' ')}, 1},
        {{press(k_escape)}, -1},
        // A repeated Return (held from an earlier box) does not choose.
        {{[] { push_key(PLATFORM_EVENT_KEY_DOWN, k_return, 40, 0, true); }, press(k_right), press(k_return)}, 1},
    };
    for (const Case& c : cases) {
        steps = c.keys;
        next_step = 0;
        EXPECT_EQ(ui_choose("Box", "Message", labels, 3), c.result);
        EXPECT_EQ(next_step, steps.size());
        EXPECT_FALSE(ui_dialog_is_open());
    }
}

// Six buttons of one width make two rows (four, then two, each centred): Up and Down go to the
// nearest button of the row above or below (around at the ends), Left and Right along the list.
TEST_F(SettingsDialogs, BoxKeysOnTwoRows)
{
    static const char* const labels[] = {"Button 1", "Button 2", "Button 3", "Button 4", "Button 5", "Button 6"};
    struct Case {
        std::vector<Step> keys;
        int32_t result;
    };
    const Case cases[] = {
        {{press(k_down), press(k_return)}, 4},                 // below Button 1: Button 5
        {seq({times(3, k_right), {press(k_down), press(k_return)}}), 5},
        {{press(k_down), press(k_down), press(k_return)}, 1},  // from the last row to the first
        {{press(k_up), press(k_return)}, 4},
        {{press(k_right), press(k_return)}, 1},                // along the row
        {seq({times(4, k_right), {press(k_return)}}), 4},      // from a row's end to the next row
    };
    for (const Case& c : cases) {
        steps = c.keys;
        next_step = 0;
        EXPECT_EQ(ui_choose("Box", "Message", labels, 6), c.result);
        EXPECT_EQ(next_step, steps.size());
    }
    // The d-pad the same way.
    FakePad& pad = player1_pad();
    steps = {[&] { pad.buttons[12] = true; }, [&] { pad.buttons[12] = false; }, [&] { pad.buttons[0] = true; }};
    next_step = 0;
    EXPECT_EQ(ui_choose("Box", "Message", labels, 6), 4);
}

TEST_F(SettingsDialogs, BoxGamepad)
{
    static const char* const labels[] = {"One", "Two", "Three"};
    FakePad& pad = player1_pad();
    // South held when the box opens does not choose; the d-pad moves one step at once, then
    // after 300 ms every 160 ms; South pressed again chooses.
    pad.buttons[0] = true;
    steps = {[&] { pad.buttons[0] = false; }, [&] { pad.buttons[14] = true; }};
    for (int i = 0; i < 44; ++i) steps.push_back(wait());   // about 360 ms held: steps at 0 and 300 ms
    steps.push_back([&] { pad.buttons[14] = false; });
    steps.push_back([&] { pad.buttons[0] = true; });
    next_step = 0;
    EXPECT_EQ(ui_choose("Box", "Message", labels, 3), 2);
    EXPECT_EQ(next_step, steps.size());
    // The left stick up moves back (wrapping); East closes.
    release_all(pad);
    steps = {[&] { pad.axes[1] = -30000; }, [&] { pad.axes[1] = 0; }, [&] { pad.buttons[0] = true; }};
    next_step = 0;
    EXPECT_EQ(ui_choose("Box", "Message", labels, 3), 2);
    release_all(pad);
    steps = {[&] { pad.buttons[1] = true; }};
    next_step = 0;
    EXPECT_EQ(ui_choose("Box", "Message", labels, 3), -1);
}

TEST_F(SettingsDialogs, WithoutAWindowNoBoxIsShown)
{
    menu_loop_set_hooks(nullptr);   // no present hook and no renderer in this process
    ASSERT_FALSE(ui_can_show());
    static const char* const labels[] = {"OK"};
    EXPECT_EQ(ui_choose("Box", "Message", labels, 1), -1);
    testing::internal::CaptureStdout();
    ui_info_box("Nothing to show on");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "korvinale: Nothing to show on\n");
    settings_chooser();   // returns at once
    EXPECT_FALSE(ui_dialog_is_open());
}

// ---- the event pump's dialog keys ----

TEST_F(SettingsDialogs, PumpRunsThePagesOfTheDialogKeys)
{
    g_port_ini.path = "/games/korvinale/lumivar-port.ini";
    // Each box is closed together with the next dialog key's press, which the pump then takes.
    const auto close_then = [](int32_t key) -> Step {
        return [key] {
            press(k_escape)();
            push_key(PLATFORM_EVENT_KEY_DOWN, key, 0, 0, false);
        };
    };
    steps = {close_then(0x4000003B), close_then(0x40000041), close_then(0x40000042), press(k_return)};
    push_key(PLATFORM_EVENT_KEY_DOWN, 0x4000003A, 0, 0, false);
    host_pump_events();
    EXPECT_EQ(next_step, steps.size());
    EXPECT_EQ(shown, (std::vector<std::string>{"Game settings", "Display settings", "Controllers", "Brambleworks"}));
    const char* sdl = platform_video_error();
    EXPECT_EQ(messages.back(), std::string("Native port diagnostics\nWindow: 0 x 0\nRenderer: ") +
                                   (renderer_kind() == k_renderer_opengl ? "OpenGL" : "Software fallback") +
                                   "\nInternal scale: " + std::to_string(renderer_get_scale()) +
                                   "x\nSettings: /games/korvinale/lumivar-port.ini\nSDL: " + (sdl ? sdl : ""));
    EXPECT_EQ(std::count(log.begin(), log.end(), "watchdog off"), 4);
    uint64_t first = 0, second = 0;
    host_post_menu_hold_deadlines(&first, &second);
    EXPECT_GT(second, first) << "input is held back after a dialog";
}

}  // namespace
