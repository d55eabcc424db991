// The netplay front in the test process: the settings record from its defaults, the
// environment and the command line; the user texts; seat mapping; pad records; the admission
// wait and the exit of a match against a pretended session; the fixed answers of the engine
// interfaces (generated from their one table); the start-timing diagnostics; a mod's netplay
// input plug-in rewriting the local pad.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/netplay_front.h"
#include "config/title_profile.h"
#include "devices/sio_pad.h"
#include "mods/mod_input.h"
#include "mods/mods.h"
#include "mods/mods_state.h"
#include "state/netplay.h"
#include "state/netplay_iface.h"
#include "tests/support/temp_env.h"

namespace {

// The fixture clears exactly these names, so a variable that a developer has set in the shell
// can't alter an expected value. When the runtime learns a new netplay variable, add it here too,
// or tests that compare a whole config will depend on the machine they run on.
const char* const k_net_vars[] = {"PSX_NETPLAY",        "PSX_NET_SLOT",          "PSX_NET_HOST_SPECTATES",
                                  "PSX_NET_SLOTS",      "PSX_NET_INPUT_PLAYER",  "PSX_NET_DELAY",
                                  "PSX_NET_PREDICTION", "PSX_NET_FORCE_TURN",    "PSX_NET_TRANSPORT",
                                  "PSX_NET_MODE",       "PSX_NET_GUEST_MEMCARD", "PSX_NET_SESSION_ID",
                                  "PSX_NET_BIND",       "PSX_NET_PEER",          "PSX_NET_LOBBY_URL"};

// Tests that read the environment derive from this fixture and add their own values through env,
// on top of the cleared set. Tests that don't touch these variables use plain TEST.
class NetplayEnv : public ::testing::Test {
protected:
    EnvChanges env;
    void SetUp() override
    {
        for (const char* v : k_net_vars) env.set(v, nullptr);
    }
};

NetplayConfig defaults()
{
    // The 0xA5 fill goes in before the defaults are applied, so a field that
    // netplay_config_defaults forgets to write shows up as 0xA5A5... and not as a lucky zero.
    NetplayConfig c;
    std::memset(&c, 0xA5, sizeof c);
    netplay_config_defaults(&c);
    return c;
}

// This compares raw bytes, which includes any padding and whatever lies after a string's
// terminator. Two configs therefore match only if both started from the same defaults and had
// their strings written in the same way. Build the expected side with the same steps as the tested
// side, and not field by field from scratch.
bool same(const NetplayConfig& a, const NetplayConfig& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(NetplayConfig, DefaultsAreThePartsValuesAndEverythingElseZero)
{
    const NetplayConfig c = defaults();
    EXPECT_FALSE(c.enabled);
    EXPECT_EQ(c.slot, 0);
    EXPECT_EQ(c.host_spectates, 0u);
    EXPECT_EQ(c.player_count_mode, 2);
    EXPECT_EQ(c.input_player, -1);
    EXPECT_EQ(c.input_delay, 2);
    EXPECT_EQ(c.prediction, 4);
    EXPECT_EQ(c.force_turn, 0);
    EXPECT_EQ(c.transport, 0);
    EXPECT_EQ(c.mode, 0u);
    EXPECT_EQ(c.guest_memcard, 0u);
    EXPECT_STREQ(c.profile_digest, "");
    EXPECT_EQ(c.session_id, 1u);
    EXPECT_STREQ(c.bind_address, "0.0.0.0:7777");
    EXPECT_STREQ(c.peer_address, "");
    // The words would read 0xA5A5A5A5 here if the defaults left them alone, so this also checks
    // that the whole array is written.
    for (uint32_t w : c.engine_words) EXPECT_EQ(w, 0u);
}

// Each variable alone over the defaults, the invalid values with their messages, and the
// values that change nothing.
TEST_F(NetplayEnv, EachOverrideAndEachRefusal)
{
    using Edit = std::function<void(NetplayConfig&)>;
    // At 100 characters this is longer than bind_address can hold, so the two bind checks that use
    // it exercise the cut.
    const std::string long_bind(100, 'b');
    // Each row sets one variable. A null edit means the config must stay equal to the defaults,
    // and an empty err means stderr must stay silent. A refused number keeps the former value and
    // names it: PSX_NET_DELAY=" " reports "keeping 2" because 2 is the default delay. The session
    // id is unsigned, so "-1" is refused and doesn't wrap round to 4294967295.
    const struct {
        const char* name;
        std::string value;
        Edit edit;
        std::string err;
    } cases[] = {
        {"PSX_NETPLAY", "1", [](NetplayConfig& c) { c.enabled = true; }, ""},
        {"PSX_NETPLAY", "yes", [](NetplayConfig& c) { c.enabled = true; }, ""},
        {"PSX_NETPLAY", "0", nullptr, ""},
        {"PSX_NETPLAY", "", nullptr, ""},
        {"PSX_NET_SLOT", "3", [](NetplayConfig& c) { c.slot = 3; }, ""},
        {"PSX_NET_SLOT", "-2", [](NetplayConfig& c) { c.slot = -2; }, ""},
        {"PSX_NET_SLOT", "two", nullptr,
         "korvinale: PSX_NET_SLOT=\"two\" is not a whole number from -2147483648 to 2147483647; keeping 0\n"},
        {"PSX_NET_SLOT", "3x", nullptr,
         "korvinale: PSX_NET_SLOT=\"3x\" is not a whole number from -2147483648 to 2147483647; keeping 0\n"},
        {"PSX_NET_SLOT", "99999999999", nullptr,
         "korvinale: PSX_NET_SLOT=\"99999999999\" is not a whole number from -2147483648 to 2147483647; keeping 0\n"},
        {"PSX_NET_HOST_SPECTATES", "1", [](NetplayConfig& c) { c.host_spectates = 1; }, ""},
        {"PSX_NET_HOST_SPECTATES", "0", nullptr, ""},
        {"PSX_NET_SLOTS", "4", [](NetplayConfig& c) { c.player_count_mode = 4; }, ""},
        {"PSX_NET_INPUT_PLAYER", "1", [](NetplayConfig& c) { c.input_player = 1; }, ""},
        {"PSX_NET_DELAY", "5", [](NetplayConfig& c) { c.input_delay = 5; }, ""},
        {"PSX_NET_DELAY", " ", nullptr,
         "korvinale: PSX_NET_DELAY=\" \" is not a whole number from -2147483648 to 2147483647; keeping 2\n"},
        {"PSX_NET_PREDICTION", "8", [](NetplayConfig& c) { c.prediction = 8; }, ""},
        {"PSX_NET_FORCE_TURN", "1", [](NetplayConfig& c) { c.force_turn = 1; }, ""},
        {"PSX_NET_FORCE_TURN", "0", nullptr, ""},
        {"PSX_NET_TRANSPORT", "ice", [](NetplayConfig& c) { c.transport = 1; }, ""},
        {"PSX_NET_TRANSPORT", "ICE", [](NetplayConfig& c) { c.transport = 1; }, ""},
        {"PSX_NET_TRANSPORT", "lan", [](NetplayConfig& c) { c.transport = 2; }, ""},
        {"PSX_NET_TRANSPORT", "LAN", [](NetplayConfig& c) { c.transport = 2; }, ""},
        {"PSX_NET_TRANSPORT", "Lan", nullptr, "korvinale: PSX_NET_TRANSPORT=\"Lan\" is not ice or lan; keeping 0\n"},
        {"PSX_NET_MODE", "rollback", [](NetplayConfig& c) { c.mode = 1; }, ""},
        {"PSX_NET_MODE", "rb", [](NetplayConfig& c) { c.mode = 1; }, ""},
        {"PSX_NET_MODE", "delay", nullptr, ""},
        {"PSX_NET_MODE", "delay-sync", nullptr, ""},
        {"PSX_NET_MODE", "fast", nullptr,
         "korvinale: PSX_NET_MODE=\"fast\" is not rollback, rb, delay or delay-sync; keeping delay\n"},
        {"PSX_NET_GUEST_MEMCARD", "1", [](NetplayConfig& c) { c.guest_memcard = 1; }, ""},
        {"PSX_NET_SESSION_ID", "4294967295", [](NetplayConfig& c) { c.session_id = 4294967295u; }, ""},
        {"PSX_NET_SESSION_ID", "-1", nullptr,
         "korvinale: PSX_NET_SESSION_ID=\"-1\" is not a whole number from 0 to 4294967295; keeping 1\n"},
        {"PSX_NET_BIND", "10.0.0.1:9000",
         [](NetplayConfig& c) { std::snprintf(c.bind_address, sizeof c.bind_address, "10.0.0.1:9000"); }, ""},
        {"PSX_NET_BIND", long_bind,
         [&](NetplayConfig& c) { std::snprintf(c.bind_address, sizeof c.bind_address, "%s", long_bind.c_str()); }, ""},
        {"PSX_NET_PEER", "10.0.0.2:9000",
         [](NetplayConfig& c) { std::snprintf(c.peer_address, sizeof c.peer_address, "10.0.0.2:9000"); }, ""},
    };
    for (const auto& k : cases) {
        // Declared inside the loop so that the setting lasts for one row only. The expected config
        // carries a single edit, so a value left over from an earlier row would make the
        // comparison fail.
        ScopedEnv one(k.name, k.value.c_str());
        NetplayConfig want = defaults();
        // The test for null is needed because calling an empty std::function throws
        // std::bad_function_call.
        if (k.edit) k.edit(want);
        NetplayConfig got = defaults();
        // Capture starts after both configs are built, so the text compared comes from
        // netplay_config_from_env alone.
        testing::internal::CaptureStderr();
        netplay_config_from_env(&got);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), k.err) << k.name << "=" << k.value;
        EXPECT_TRUE(same(got, want)) << k.name << "=" << k.value;
    }
    // The table row for the long address cuts its expected value with sizeof bind_address, so it
    // would follow a change of the array size. This check pins the number itself: of 100
    // characters 63 are kept, and the terminator takes the 64th byte.
    NetplayConfig c = defaults();
    ScopedEnv bind("PSX_NET_BIND", long_bind.c_str());
    netplay_config_from_env(&c);
    EXPECT_EQ(std::strlen(c.bind_address), 63u);
}

// A title profile that forbids rollback keeps delay mode.
TEST_F(NetplayEnv, RollbackOnlyWhenTheTitleAllowsIt)
{
    // The variable stays set for the whole test. The same "rb" is read twice, first giving mode 1
    // and then, with the profile registered, mode 0, so the profile is the only thing that differs
    // between the two reads.
    ScopedEnv rb("PSX_NET_MODE", "rb");
    NetplayConfig c = defaults();
    netplay_config_from_env(&c);
    EXPECT_EQ(c.mode, 1u);
    // Registration takes the address of this record. Static storage keeps that address valid for
    // as long as the process runs.
    static const TitleNetplayProfile strict = {"korv.demo", "Demo", 0, 1, 0, 0, nullptr, nullptr, 0,
                                               nullptr, nullptr, nullptr, nullptr};
    title_profile_reset();
    ASSERT_EQ(title_profile_register(&strict), 1);
    // Start again from the defaults: c already holds mode 1 from the first read, and a refusal
    // that merely leaves the field alone would otherwise look like rollback being allowed.
    c = defaults();
    netplay_config_from_env(&c);
    EXPECT_EQ(c.mode, 0u);
    // The registered profile is shared by the whole process, so it is dropped here to keep later
    // tests from running under its rules.
    title_profile_reset();
}

// The command line comes after the environment and wins; every --net-* option turns netplay on.
TEST_F(NetplayEnv, CommandLineOverridesTheEnvironment)
{
    // These values differ from the defaults and from every command line value below, so each
    // result shows which source won. The row "--net-slot 0" matters most: its value equals the
    // default, and a parser that took 0 for "not given" would leave the 1 from the environment in
    // place.
    env.set("PSX_NET_SLOT", "1");
    env.set("PSX_NET_DELAY", "7");
    env.set("PSX_NET_BIND", "1.2.3.4:5");
    env.set("PSX_NET_PEER", "5.6.7.8:9");
    env.set("PSX_NET_SESSION_ID", "40");
    const struct {
        std::vector<std::string> args;
        // The edit is applied on top of the environment's values and not on the bare defaults. The
        // row without arguments has no edit, so enabled must stay false there: the environment
        // settings alone don't turn netplay on.
        std::function<void(NetplayConfig&)> edit;
    } cases[] = {
        {{}, nullptr},
        {{"--netplay"}, [](NetplayConfig& c) { c.enabled = true; }},
        {{"--net-slot", "0"},
         [](NetplayConfig& c) {
             c.enabled = true;
             c.slot = 0;
         }},
        {{"--net-delay", "3"},
         [](NetplayConfig& c) {
             c.enabled = true;
             c.input_delay = 3;
         }},
        {{"--net-bind", "0.0.0.0:1"},
         [](NetplayConfig& c) {
             c.enabled = true;
             std::snprintf(c.bind_address, sizeof c.bind_address, "0.0.0.0:1");
         }},
        {{"--net-peer", "h:2"},
         [](NetplayConfig& c) {
             c.enabled = true;
             std::snprintf(c.peer_address, sizeof c.peer_address, "h:2");
         }},
        {{"--net-session-id", "9"},
         [](NetplayConfig& c) {
             c.enabled = true;
             c.session_id = 9;
         }},
        {{"--net-input-player", "1"},
         [](NetplayConfig& c) {
             c.enabled = true;
             c.input_player = 1;
         }},
    };
    for (const auto& k : cases) {
        NetplayConfig want = defaults();
        netplay_config_from_env(&want);
        // These checks make sure that the environment was really read. Without them, both sides
        // could agree on plain defaults and the test would prove nothing about precedence.
        EXPECT_EQ(want.slot, 1);
        EXPECT_EQ(want.input_delay, 7);
        EXPECT_STREQ(want.bind_address, "1.2.3.4:5");
        EXPECT_EQ(want.session_id, 40u);
        if (k.edit) k.edit(want);
        // This is the order a start has to keep: defaults, then environment, then command line.
        // Each step overwrites only what it was given, so applying the environment last would undo
        // the options.
        StartupOptions opts;
        netplay_config_defaults(&opts.netplay);
        netplay_config_from_env(&opts.netplay);
        std::vector<std::string> words = {"korvinale"};
        words.insert(words.end(), k.args.begin(), k.args.end());
        // argv holds pointers into the strings of words, so words must be complete before the
        // first pointer is taken. A later insert could move the strings and leave the pointers
        // dangling.
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(&w[0]);
        // A return of 0 means that the start goes on; the refused value further down returns 1.
        // This is an ASSERT because opts has no meaning to compare after a failed parse.
        ASSERT_EQ(app_parse_command_line(int(argv.size()), argv.data(), &opts), 0);
        EXPECT_TRUE(same(opts.netplay, want)) << (k.args.empty() ? "" : k.args[0]);
    }
    // A refused value ends the start with its message.
    StartupOptions opts;
    // Unlike a bad environment value, which is reported and then replaced by the former one, a bad
    // option stops the start. The accepted range also differs: the option's message starts at 0,
    // while the one for PSX_NET_DELAY starts at -2147483648.
    netplay_config_defaults(&opts.netplay);
    std::vector<std::string> words = {"korvinale", "--net-delay", "soon"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    testing::internal::CaptureStderr();
    EXPECT_EQ(app_parse_command_line(3, argv.data(), &opts), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "korvinale: --net-delay expects a whole number from 0 to 2147483647, not \"soon\"\n");
}

// PSX_NET_* without netplay on is said, never a silent offline run; with netplay on nothing is.
TEST_F(NetplayEnv, NetSettingsWithoutNetplayAreReported)
{
    // One config goes through three states: nothing set and netplay off (silent), a peer set and
    // netplay off (one line naming that variable), and the same peer with netplay on (silent
    // again).
    NetplayConfig c = defaults();
    testing::internal::CaptureStderr();
    netplay_config_check_offline(&c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    env.set("PSX_NET_PEER", "10.0.0.2:7777");
    testing::internal::CaptureStderr();
    netplay_config_check_offline(&c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "korvinale: PSX_NET_PEER is set but netplay is off (PSX_NETPLAY=1 or --netplay turns it on); running "
              "offline\n");
    c.enabled = true;
    testing::internal::CaptureStderr();
    netplay_config_check_offline(&c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(NetplayEnv, LobbyUrl)
{
    // The three calls in one test also show that the address is looked up at each call: an answer
    // remembered from the first call would make the last check fail.
    EXPECT_STREQ(netplay_lobby_url(), "ws://localhost:8765/");
    env.set("PSX_NET_LOBBY_URL", "");
    EXPECT_STREQ(netplay_lobby_url(), "ws://localhost:8765/");
    env.set("PSX_NET_LOBBY_URL", "wss://lobby.example:443/");
    EXPECT_STREQ(netplay_lobby_url(), "wss://lobby.example:443/");
}

TEST(NetplayTexts, FaultsAndSeatCodes)
{
    EXPECT_STREQ(netplay_fault_text("netplay_peer_disconnect"),
                 "The match ended: the other player left or stopped responding.");
    EXPECT_STREQ(netplay_fault_text("netplay_boot_mismatch"),
                 "The match ended: the players' consoles started differently (different BIOS image or boot "
                 "settings).");
    EXPECT_STREQ(netplay_fault_text("netplay_load_failed"),
                 "The match ended: a player could not load the shared save state.");
    EXPECT_STREQ(netplay_fault_text("netplay_load_stall"), "The match ended: loading the shared save state timed out.");
    EXPECT_STREQ(netplay_fault_text("netplay_link_stall"),
                 "The match ended: could not connect to the other player in time.");
    EXPECT_STREQ(netplay_fault_text("netplay_admit_stall"),
                 "The match ended: the players' games stopped running in step.");
    // These reasons have no text for the player, and an unknown code such as "x" is treated alike.
    // The result is a null pointer and not an empty string, so a caller must test it before
    // printing. netplay_exit_with_reason prints nothing for "sdl_window_close", as the exit test
    // below checks.
    for (const char* silent : {"sdl_window_close", "netplay_barrier_escape", "netplay_escape", "x", ""})
        EXPECT_EQ(netplay_fault_text(silent), nullptr) << silent;
    EXPECT_EQ(netplay_fault_text(nullptr), nullptr);
    const char* names[] = {"ok", "bad arguments", "a connected seat holds no session slot",
                           "two connections for one seat", "a session slot has no connection"};
    // The index is the code that netplay_map_seats writes, so the order of these names must stay
    // in step with the codes in the mapping table further down. The two checks after the loop
    // cover the first number past each end.
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(netplay_seat_error_name(i), names[i]);
    EXPECT_STREQ(netplay_seat_error_name(5), "unknown");
    EXPECT_STREQ(netplay_seat_error_name(-1), "unknown");
}

TEST(NetplayTexts, StartErrors)
{
    // This is the tail expected when the system's own message can be shown. Rows whose message
    // holds a control character or is too long expect only the number.
    const std::string sys = "(system error 7: Bad thing)";
    // The long host puts its colon at index 64, where it is no longer found: the port comes out
    // blank and 15 characters of the host are shown. The 81-character system text is left out of
    // the message as a whole.
    const std::string long_host = std::string(64, 'h') + ":80", long_text(81, 'x');
    const struct {
        int32_t code, built;
        const char* bind;
        int32_t stage, err;
        const char* text;
        std::string want;
    } cases[] = {
        {-1, 0, "0.0.0.0:7777", -1, 0, "", "This build has no netplay: it was built without the netplay library."},
        {-3, 0, "0.0.0.0:7777", 1, 98, "", "This build has no netplay: it was built without the netplay library."},
        {-3, 1, "192.168.100.200:7777", 1, 13, "",
         "Netplay could not open UDP port 7777 on 192.168.100.200 (system error 13). The operating system does not "
         "allow this port. Choose another port and start again."},
        {-3, 1, ":123456", 1, 10048, "",
         "Netplay could not open UDP port 12345 on 0.0.0.0 (system error 10048). Another program or the operating "
         "system holds that port. Choose another port and start again."},
        {-3, 1, "10.1.1.1:5", 1, 99, "",
         "Netplay could not listen on 10.1.1.1 (system error 99). That address is not one of this computer's "
         "addresses. Check the listen address and start again."},
        {-3, 1, "nocolon", 1, 7, "Bad thing", "Netplay could not open UDP port  on nocolon " + sys + "."},
        {-3, 1, long_host.c_str(), 1, 7, "Bad\tthing",
         "Netplay could not open UDP port  on hhhhhhhhhhhhhhh (system error 7)."},
        {-3, 1, "h:1", 1, 7, long_text.c_str(), "Netplay could not open UDP port 1 on h (system error 7)."},
        {-3, 1, "h:1", 3, 7, "Bad thing", "Netplay could not open a network socket " + sys + "."},
        {-3, 1, "junk", 2, 0, "", "Netplay could not start: \"junk\" is not an address and a port to listen on."},
        {-3, 1, "h:1", 4, 0, "", "Netplay could not start: the other player's address \"p:2\" could not be used."},
        {-3, 1, "h:1", 9, 0, "", "Netplay could not start its connection on h:1."},
        {-4, 1, "h:1", 0, 0, "", "Netplay could not start the online connection."},
        {-9, 1, "h:1", 0, 0, "", "Netplay could not start (code -9)."},
    };
    for (const auto& k : cases) {
        char out[512];
        netplay_start_error_text(k.code, k.built, k.bind, "p:2", k.stage, k.err, k.text, out, sizeof out);
        EXPECT_EQ(std::string(out), k.want) << k.code << " " << k.stage << " " << k.err;
    }
    // These system error numbers differ from the ones in the table (13, 10048 and 99), so the
    // sorting into kinds has to know more than one numbering. A number outside its lists, such as
    // 5, gives 0.
    EXPECT_EQ(netplay_socket_error_kind(10013), 1);
    EXPECT_EQ(netplay_socket_error_kind(48), 2);
    EXPECT_EQ(netplay_socket_error_kind(10049), 3);
    EXPECT_EQ(netplay_socket_error_kind(5), 0);

    // The report joins the code, the text for that code, and the slot, bind and peer of the
    // config. Bind was not set here and so shows its default. The dash is spelled as UTF-8 bytes,
    // which keeps the check independent of the source encoding.
    NetplayConfig c = defaults();
    c.slot = 1;
    std::snprintf(c.peer_address, sizeof c.peer_address, "10.0.0.2:7000");
    testing::internal::CaptureStderr();
    netplay_report_start_failure(-1, &c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "korvinale: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was built without the "
              "netplay library. (slot=1 bind=0.0.0.0:7777 peer=10.0.0.2:7000)\n");
}

TEST(NetplaySeats, MappingTable)
{
    // The index is the session slot and the value is the id of the player in it: slot 1 holds 70,
    // slot 2 holds 71 and slot 3 holds 72.
    const int32_t ids[4] = {0, 70, 71, 72};
    const struct {
        std::vector<int32_t> seats;
        // With by_id 0 a seat's slot is its number plus offset: seats {1, 0} with offset 1 give
        // slots {2, 1}. With by_id 1 the number is looked up in ids: {72, 70, 71} give {3, 1, 2}.
        // Either way slot 0 is not handed out, and every slot from 1 to slots - 1 must be taken
        // exactly once.
        int32_t by_id, slots, offset;
        int32_t result, code;
        // Left empty for refused rows, where the content of the output array is not checked.
        std::vector<int32_t> slot_of_seat;
    } cases[] = {
        {{0, 1}, 0, 3, 1, 0, 0, {1, 2}},
        {{1, 2}, 0, 3, 0, 0, 0, {1, 2}},
        {{1, 0}, 0, 3, 1, 0, 0, {2, 1}},
        {{0, 0}, 0, 3, 1, -1, 3, {}},     // the same seat twice
        {{0}, 0, 3, 1, -1, 4, {}},        // slot 2 has no connection
        {{-1, 1}, 0, 3, 1, -1, 2, {}},    // a negative seat
        {{0, 5}, 0, 3, 1, -1, 2, {}},     // beyond the slots
        {{0, 1}, 0, 3, 0, -1, 2, {}},     // seat 0 by offset 0 is slot 0, never assigned
        {{72, 70, 71}, 1, 4, 0, 0, 0, {3, 1, 2}},
        {{70, 99, 71}, 1, 4, 0, -1, 2, {}},  // an id no slot has
        {{0, 1}, 0, 1, 1, -1, 1, {}},     // too few slots
        {{0, 1}, 0, 33, 1, -1, 1, {}},    // too many
        {{}, 0, 3, 1, -1, 1, {}},         // no seat
        {{0, 1, 2, 3, 4, 5, 6, 7, 8}, 0, 32, 1, -1, 1, {}},  // nine seats
    };
    for (const auto& k : cases) {
        // The start value -7 is none of the codes, so a success that forgot to write 0 would be
        // noticed.
        int32_t out[9] = {}, code = -7;
        const int32_t r = netplay_map_seats(ids, k.by_id, k.slots, k.offset, k.seats.data(), int32_t(k.seats.size()),
                                            out, &code);
        EXPECT_EQ(r, k.result);
        EXPECT_EQ(code, k.code) << netplay_seat_error_name(code);
        for (size_t i = 0; i < k.slot_of_seat.size(); ++i) EXPECT_EQ(out[i], k.slot_of_seat[i]) << i;
    }
    // Looking up by id needs the id table. A null table counts as bad arguments (code 1) and not
    // as an id that no slot holds (code 2).
    int32_t out[2], code = 0;
    const int32_t seats[2] = {70, 71};
    EXPECT_EQ(netplay_map_seats(nullptr, 1, 3, 0, seats, 2, out, &code), -1);  // by id without ids
    EXPECT_EQ(code, 1);
}

TEST(NetplayRules, ElapsedAndPolicy)
{
    // A start time of 0 stands for "not started", so the answer is false even though 5000 is far
    // past the limit of 10. The limit itself counts as reached: 110 - 100 = 10 is enough and 9 is
    // not.
    EXPECT_FALSE(netplay_elapsed_at_least(0, 5000, 10));
    EXPECT_TRUE(netplay_elapsed_at_least(100, 110, 10));
    EXPECT_FALSE(netplay_elapsed_at_least(100, 109, 10));
    // Unsigned subtraction makes this work: 5 - 0xFFFFFFF0 is 21 modulo 2^32, which is at least
    // 20. Comparing against start + limit would go wrong near the wrap.
    EXPECT_TRUE(netplay_elapsed_at_least(0xFFFFFFF0u, 5, 20));  // across the wrap
    // (type, a, b, c, d, e, f) -> answer
    const int32_t table[][8] = {
        {1, 1, 0, 0, 0, 0, 1, 2}, {2, 1, 0, 0, 0, 0, 1, -1}, {1, 1, 0, 0, 0, 0, 0, -1}, {1, 0, 1, 1, 0, 0, 1, 0},
        {2, 0, 0, 1, 0, 0, 1, 0}, {1, 0, 0, 1, 0, 0, 1, -1}, {1, 0, 0, 0, 1, 1, 1, 0},  {1, 0, 0, 0, 0, 0, 1, 1},
        {0, 0, 0, 0, 0, 0, 1, 0},
    };
    for (const auto& t : table)
        EXPECT_EQ(netplay_policy_decision(t[0], t[1], t[2], t[3], t[4], t[5], t[6]), t[7]) << t[0] << t[1] << t[6];
}

TEST(NetplayPads, NormalizeTable)
{
    // Type 0 centres all four bytes. Types 1 and 2 snap a byte to 128 when it is less than 24
    // away: 105 and 151 are 23 off and move, while 104 and 152 are 24 off and stay. Type 3 does
    // this to the first byte only, so 110 becomes 128 but 140, 130 and 120 are kept. An unknown
    // type such as 7 is turned into type 0. The last field comes out as 1 in each row.
    const struct {
        NetplayPadRecord in, out;
    } cases[] = {
        {{0x1234, {1, 2, 3, 4}, 0, 0}, {0x1234, {0x80, 0x80, 0x80, 0x80}, 0, 1}},
        {{0xFFFF, {104, 105, 151, 152}, 1, 0}, {0xFFFF, {104, 128, 128, 152}, 1, 1}},
        {{0xFFFF, {110, 140, 20, 200}, 2, 1}, {0xFFFF, {128, 128, 20, 200}, 2, 1}},
        {{0xFFFF, {110, 140, 130, 120}, 3, 0}, {0xFFFF, {128, 140, 130, 120}, 3, 1}},
        {{0xFFFF, {1, 2, 3, 4}, 7, 0}, {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1}},
    };
    for (const auto& k : cases) {
        // Normalizing works in place, so the row is copied to leave the table as written.
        NetplayPadRecord r = k.in;
        netplay_pad_normalize(&r);
        EXPECT_EQ(std::memcmp(&r, &k.out, sizeof r), 0) << int(k.in.type);
    }
}

// The pad hand-over writes the emulated pad; the steering type puts its bytes where the pad
// keeps them. Other ports are ignored.
TEST(NetplayPads, ApplyToTheEmulatedPad)
{
    const NetplayPadRecord analog = {0xFFF7, {10, 20, 30, 40}, 1, 1};
    netplay_pad_apply(1, &analog);
    EXPECT_EQ(sio_pad_get_buttons(1), 0xFFF7);
    uint8_t sticks[4];
    sio_pad_get_sticks(1, sticks);
    EXPECT_EQ(std::vector<uint8_t>(sticks, sticks + 4), (std::vector<uint8_t>{10, 20, 30, 40}));
    // Type 3 spreads its four bytes over two places. The first, 50, becomes the first stick byte
    // and the other sticks are centred. The rest go to the negcon bytes in the order third,
    // fourth, second: {50, 60, 70, 80} gives {70, 80, 60}.
    const NetplayPadRecord twist = {0xFFFE, {50, 60, 70, 80}, 3, 1};
    netplay_pad_apply(1, &twist);
    sio_pad_get_sticks(1, sticks);
    EXPECT_EQ(std::vector<uint8_t>(sticks, sticks + 4), (std::vector<uint8_t>{50, 128, 128, 128}));
    uint8_t negcon[3];
    sio_pad_get_negcon(1, negcon);
    EXPECT_EQ(std::vector<uint8_t>(negcon, negcon + 3), (std::vector<uint8_t>{70, 80, 60}));
    // The record for port 2 carries 0xFFF7, so port 1 still reading 0xFFFE from the twist record
    // shows that nothing spilled over.
    netplay_pad_apply(2, &analog);
    EXPECT_EQ(sio_pad_get_buttons(1), 0xFFFE);
    // A null record must be accepted quietly. The check is simply that the call returns.
    netplay_pad_apply(1, nullptr);
}

// ---- the fixed answers, from the same table that makes them ----

namespace {

// The parameter types are deduced from the function pointer, and each argument is a
// value-initialized A: zero, false or a null pointer. The entries must therefore accept null for
// every pointer they take. It also serves functions that return void.
template <class R, class... A>
R call_default(R (*f)(A...))
{
    return f(A{}...);
}

// The expected value is cast to the entry's declared type before it gets here, so both arguments
// deduce the same R.
template <class R>
::testing::AssertionResult answers(R got, R want)
{
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "gave " << got << ", not " << want;
}
::testing::AssertionResult answers(const char* got, const char* want)
{
    return answers(std::string(got ? got : "(null)"), std::string(want));
}

}  // namespace

TEST(NetplayInterface, EveryEntryGivesItsFixedAnswer)
{
    // Counting the entries guards against the table expanding to little or nothing, which would
    // otherwise pass without testing anything.
    int checked = 0;
#define NETPLAY_ANSWER(type, name, params, answer) \
    EXPECT_TRUE(answers(call_default(name), static_cast<type>(answer))) << #name; \
    ++checked;
#define NETPLAY_NOTHING(name, params) \
    call_default(name);                 \
    ++checked;
#include "state/netplay_iface.def"
#undef NETPLAY_ANSWER
#undef NETPLAY_NOTHING
    EXPECT_GE(checked, 70);
    EXPECT_FALSE(netplay_is_active());
    EXPECT_EQ(netplay_current_pc(), 0u);
    // The loop above passed only zeros and nulls. From here on the calls get real buffers, filled
    // beforehand with values other than the answers ("x", 5, 6, 7), so an output that is not
    // written is noticed.
    char text[16] = "x";
    int32_t a = 5, b = 6;
    uint32_t tick = 7;
    EXPECT_EQ(netplay_architecture(text, sizeof text, &a, &b), 0);
    EXPECT_STREQ(text, "off");
    EXPECT_EQ(a + b, 0);
    netplay_stall_info(text, sizeof text, &tick, &a);
    EXPECT_STREQ(text, "off");
    EXPECT_EQ(tick + uint32_t(a), 0u);
    std::strcpy(text, "x");
    netplay_link_status_text(text, sizeof text);
    EXPECT_STREQ(text, "off");
    // "openbios" has 8 characters and needs 9 bytes with its terminator. A buffer of 8 is refused
    // with -1 and not filled with a shortened name.
    EXPECT_EQ(netplay_bios_backend_name(text, 8), -1);
    EXPECT_EQ(netplay_bios_backend_name(text, 9), 0);
    EXPECT_STREQ(text, "openbios");
    const NetplayHostSettings* host = netplay_host_settings();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->valid + host->aspect_width + host->aspect_height + host->mode, 0);
    // Any address other than null would do: the test only checks that the call replaces it with
    // null, and does not read through it.
    const uint32_t* pixels = reinterpret_cast<const uint32_t*>(text);
    int32_t w = 3, h = 4;
    EXPECT_FALSE(rewind_overlay_image(&pixels, &w, &h));
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(w + h, 0);
    // Any value but 0 blocks, so 5 reads back as true. The flag outlives the test, which is why it
    // is put back to 0.
    rewind_set_title_blocked(5);
    EXPECT_TRUE(rewind_title_blocked());
    rewind_set_title_blocked(0);
    EXPECT_FALSE(rewind_title_blocked());
    // No session: the frame sync returns at once and the start is refused.
    EXPECT_EQ(netplay_frame_sync(-1), 0);
    // The code -1 is the one that netplay_start_error_text turns into the message about a build
    // without netplay.
    NetplayConfig c = defaults();
    EXPECT_EQ(netplay_session_start(&c), -1);
}

// ---- the admission wait and the end of a match, against a pretended session ----

namespace {

// Holds the fake calls in the order they happened, so a test can check the sequence as well as the
// presence of a call.
std::vector<std::string> g_front_calls;
// Only the fake sleep moves this clock, so a wait that sleeps between looks reaches its time
// limits without real time passing.
uint32_t g_fake_ms = 1000;
// A real exit does not come back. Throwing keeps the code after the exit call from running, and
// the test catches the int with EXPECT_THROW.
void fake_exit(int status)
{
    g_front_calls.push_back("exit " + std::to_string(status));
    throw status;  // leaves the wait the way the process would end
}
// The members are filled by position: exit, runtime shutdown, clock, sleep. The lambdas must stay
// without captures to convert to plain function pointers, which is why they work on globals.
const NetplayFrontCalls k_fake_front = {
    fake_exit,
    [] { g_front_calls.push_back("runtime_shutdown"); },
    [] { return g_fake_ms; },
    [](uint32_t ms) { g_fake_ms += ms; },
};

}  // namespace

// The session engine of this runtime admits every frame at once: the wait returns without a
// line. An exit with a reason prints the reason's text, shuts the runtime down and exits 0.
TEST(NetplayFront, AdmissionAndExitWithReason)
{
    // The front is reset before the fake calls go in and the session is pretended last, so that
    // nothing a previous test left behind takes part in the wait.
    netplay_front_reset();
    netplay_front_set_calls(&k_fake_front);
    g_app_headless = true;
    netplay_test_pretend_session(true, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(netplay_frame_sync(-1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    g_front_calls.clear();
    testing::internal::CaptureStderr();
    EXPECT_THROW(netplay_exit_with_reason("netplay_link_stall"), int);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "korvinale: The match ended: could not connect to the other player in time.\n");
    // The order matters here: the runtime is shut down first, and the exit comes after it.
    EXPECT_EQ(g_front_calls, (std::vector<std::string>{"runtime_shutdown", "exit 0"}));
    g_front_calls.clear();
    testing::internal::CaptureStderr();
    // This reason has no player text. The exit takes the same path and gives the same status 0,
    // only without a line on stderr.
    EXPECT_THROW(netplay_exit_with_reason("sdl_window_close"), int);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_front_calls, (std::vector<std::string>{"runtime_shutdown", "exit 0"}));
    // All three settings are shared by the process. If the fake calls stayed in place, an exit in
    // a later test would throw and not end the process.
    netplay_test_pretend_session(false, 0);
    netplay_front_set_calls(nullptr);
    g_app_headless = false;
}

// ---- start-timing diagnostics ----

TEST(NetplayDiagnostics, SwitchesOnlyForExactlyOne)
{
    EnvChanges env;
    // "1x" begins with a 1 but must still count as off.
    env.set("PSX_START_BISECT", "1x");
    env.set("PSX_START_CONSUMER", "1");
    env.set("PSX_START_BISECT_SPIN", "1");
    // Comes after the variables are set, here and again further down, so the switches are decided
    // from the new values and not from an earlier answer.
    netplay_diag_reset();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(netplay_start_bisect_enabled());
    // With its switch off the log call must print nothing. The spin switch is read on its own and
    // is on although bisect is off.
    netplay_start_bisect_log("offline", 1, 1, 0, -1, 1, 0, 0, 0);
    EXPECT_TRUE(netplay_bisect_spin());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no announcement, no line
    testing::internal::CaptureStderr();
    EXPECT_TRUE(netplay_start_consumer_enabled());
    EXPECT_TRUE(netplay_start_consumer_enabled());  // announced once
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "korvinale: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit at SIO apply; hold "
              "Start offline + online; compare game-visible timelines)\n");
    EXPECT_EQ(netplay_start_consumer_next_sim(), 1u);
    testing::internal::CaptureStderr();
    // Start is bit 0x0008 and reads 0 while held, so 0xFFFF means released and 0xFFF7 pressed. A
    // line is printed for a new frame or a changed bit: the second call repeats both and is
    // dropped, while the fourth has the same frame 11 but a changed bit and is kept.
    netplay_start_consumer_log(0, 10, 0xFFFF);
    netplay_start_consumer_log(0, 10, 0xFFFF);  // same frame, same bit: no line
    netplay_start_consumer_log(0, 11, 0xFFF7);  // pressed
    netplay_start_consumer_log(0, 11, 0xFFFF);  // released in the same frame
    netplay_start_consumer_log(3, 12, 0xFFF7);  // no port 3
    const std::string out = testing::internal::GetCapturedStderr();
    // Each part stops at "wall_ms=" because the number after it is real time. The first line has
    // no earlier state to compare with, so its edge is "-"; the other two show a down and an up
    // arrow in UTF-8.
    const std::vector<std::string> want_parts = {
        "korvinale: start-consumer n=1 mode=offline sim=10 slot=0 start=0 edge=- buttons=ffff wall_ms=",
        "korvinale: start-consumer n=2 mode=offline sim=11 slot=0 start=1 edge=\xE2\x86\x93 buttons=fff7 wall_ms=",
        "korvinale: start-consumer n=3 mode=offline sim=11 slot=0 start=0 edge=\xE2\x86\x91 buttons=ffff wall_ms=",
    };
    size_t at = 0;
    for (const std::string& part : want_parts) {
        // Searching on from the end of the previous match checks the order of the lines too, and
        // not just that they are there.
        const size_t found = out.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << "\nin\n" << out;
        at = found + part.size();
    }
    EXPECT_EQ(out.find("n=4"), std::string::npos) << out;
    // It gave 1 before the first line and gives 4 after three printed ones; the two calls that
    // printed nothing did not add to it.
    EXPECT_EQ(netplay_start_consumer_next_sim(), 4u);

    env.set("PSX_START_BISECT", "1");
    netplay_diag_reset();
    testing::internal::CaptureStderr();
    // The log call prints the announcement by itself, without the switch having been asked first.
    // The two -1 arguments stand for samples that weren't taken and appear as "cap=-" and "deb=-".
    netplay_start_bisect_log("offline", 5, 1, -1, -1, 0, 0, 0, 0);
    const std::string line = testing::internal::GetCapturedStderr();
    // rfind with position 0 can match only at the start, so this checks that the text begins with
    // the announcement followed at once by line n=1.
    EXPECT_EQ(line.rfind("korvinale: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start "
                         "sample; hold Start 1s offline + online; compare streams)\n"
                         "korvinale: start-bisect n=1 mode=offline path=offline wall_ms=",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find(" sim=5 sdl=1 cap=- deb=- sio=0 latch=0 tip_hold=0 resim=0\n"), std::string::npos) << line;
    // Clears the state again so that later tests don't run with these switches on.
    netplay_diag_reset();
}

// ---- a mod's netplay input plug-in and the local pad ----

namespace {

// The transform is registered as a plain function pointer and cannot carry data, so each case
// leaves its answer here before the pad is read.
ModPadFrame g_transform_answer;
int rewrite_pad(const ModPadSourceFrame* source, ModPadFrame* frame)
{
    *frame = g_transform_answer;
    // The buttons of the prepared answer are replaced. Pressed means 0, so clearing 0x4000 turns
    // the sampled 0xFFF7 into 0xBFF7, with Start and Cross both held.
    frame->buttons = source->buttons & ~0x4000u;  // Cross pressed on top of the sampled pad
    return 1;
}

// The offline sampler with the same pad sampled and the same transform.
PadRecord offline_sample(const PadRecord& sampled)
{
    // The callback is a lambda without captures, so it can reach the sample only through a static.
    // The value is assigned on its own line because a static initializer would run for the first
    // call only.
    static PadRecord s_sampled;
    s_sampled = sampled;
    InputHostCallbacks st = {};
    st.read_pad = [](void*, int, PadRecord* out, int) {
        *out = s_sampled;
        return 1;
    };
    // Runs the same registered transform as the netplay path, so a difference between the two
    // results can come only from how each one maps the answer into a record.
    st.pad_transform = [](void*, int port, const ModPadSourceFrame* source, const ModPadFrame* current,
                          ModPadFrame* out) {
        return mod_input_run_pad_transform(uint32_t(port), source, current, out) ? 1 : 0;
    };
    PadRecord pad = {};
    EXPECT_TRUE(input_sample_player(&st, 0, &pad));
    return pad;
}

// Replaces the whole plan, so calls don't pile up plug-ins. With input_role false the plug-in is
// still there but as a local view, which makes that case a plan with the wrong kind of plug-in and
// not an empty one.
void set_own_view_plan(bool sandbox, bool input_role)
{
    KorvinaleV4::ModsState& s = KorvinaleV4::mods_state();
    s.active_plan = KorvinaleV4::ModPlan{};
    s.active_plan.valid = true;
    KorvinaleV4::ModPlanPlugin plugin;
    plugin.id = "pad";
    plugin.package = "p";
    plugin.feature = "f";
    plugin.input = input_role;
    plugin.local_view = !input_role;
    s.active_plan.plugins.push_back(plugin);
    s.netplay_sandbox = sandbox;
}

}  // namespace

// With an input plug-in in the own-view plan the local record passes through the player's pad
// transform and comes out exactly as the offline sampler would map it; without one (or outside
// the sandbox) the record goes to the engine untouched.
TEST(NetplayPads, InputPluginTransformsTheLocalPad)
{
    const ModPadTransformRegistration reg = {24, 0xB, 0, {}, rewrite_pad};
    // The transform stays registered until the end of the test, also through the cases that expect
    // an untouched record. There only the plan or the sandbox flag can be what holds it back.
    ASSERT_TRUE(mod_input_set_pad_transform(0, &reg));
    // Type 0 drops the answer's sticks and centres them, and type 1 takes them as they are. Type 3
    // keeps the first stick byte, 1, and places the negcon bytes {5, 6, 7} at third, fourth and
    // second place, giving {1, 7, 5, 6}. That is the reverse of what netplay_pad_apply does with
    // such a record.
    const struct {
        ModPadFrame answer;
        NetplayPadRecord want;
    } cases[] = {
        {{40, 0, 0, {1, 2, 3, 4}, {5, 6, 7}}, {0xBFF7, {0x80, 0x80, 0x80, 0x80}, 0, 1}},
        {{40, 0, 1, {1, 2, 3, 4}, {5, 6, 7}}, {0xBFF7, {1, 2, 3, 4}, 1, 1}},
        {{40, 0, 3, {1, 2, 3, 4}, {5, 6, 7}}, {0xBFF7, {1, 7, 5, 6}, 3, 1}},
    };
    set_own_view_plan(true, true);
    EXPECT_TRUE(mod_netplay_has_input_plugin());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.type);
        g_transform_answer = c.answer;
        const NetplayPadRecord got = netplay_local_pad(0xFFF7);
        EXPECT_EQ(std::memcmp(&got, &c.want, sizeof got), 0)
            << std::hex << got.buttons << " " << int(got.sticks[0]) << " " << int(got.sticks[1]) << " "
            << int(got.sticks[2]) << " " << int(got.sticks[3]) << " type " << int(got.type);
        // The sample given here equals the record that netplay_local_pad returns when no transform
        // applies. The comparison reads a PadRecord and a NetplayPadRecord byte for byte, so the
        // two must keep the same layout.
        const PadRecord offline = offline_sample(PadRecord{0xFFF7, {0x80, 0x80, 0x80, 0x80}, 0, 1});
        EXPECT_EQ(std::memcmp(&got, &offline, sizeof got), 0) << "the offline sampler maps it the same way";
    }

    // Each row takes away one of the two conditions and keeps the other, so both are shown to be
    // needed.
    const struct {
        bool sandbox, input_role;
    } without[] = {{false, true}, {true, false}};
    for (const auto& w : without) {
        set_own_view_plan(w.sandbox, w.input_role);
        EXPECT_FALSE(mod_netplay_has_input_plugin());
        const NetplayPadRecord got = netplay_local_pad(0xFFF7);
        const NetplayPadRecord want = {0xFFF7, {0x80, 0x80, 0x80, 0x80}, 0, 1};
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << w.sandbox << w.input_role;
    }

    // The plan, the sandbox flag and the transforms are shared by the process and are put back for
    // the tests that follow.
    KorvinaleV4::mods_state().active_plan = KorvinaleV4::ModPlan{};
    KorvinaleV4::mods_state().netplay_sandbox = false;
    mod_input_clear_pad_transforms();
    ModPadSourceFrame source = {};
    ModPadFrame owed;
    // After the transforms are cleared, the next run on the port still reports a frame once more.
    // Taking it here keeps it from turning up in a later test.
    EXPECT_TRUE(mod_input_run_pad_transform(0, &source, nullptr, &owed)) << "the removal's neutral frame";
}
