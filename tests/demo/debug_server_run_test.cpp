// The debug server of the demo build as a user meets it: the program started headless with
// --debug-port 0 prints its port and token file, and the debug client runs commands against
// the running game until quit ends it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "demo_debug.h"
#include "platform/process.h"
#include "tests/debug/json_check.h"
#include "tools/debug_client/debug_client.h"

#ifdef KORV_DEMO_PROGRAM

namespace {

TEST(DemoDebugServer, ServesTokenHoldersInTurnAndQuitsAfterItsAcknowledgement)
{
    ScratchDir dir;
    DemoWithDebugPort demo(dir, {"KORVINALE_DEBUG_ALLOW_CONTROL=1"});  // quit ends the program
    ASSERT_TRUE(demo.wait_for_server()) << demo.output();
    EXPECT_NE(demo.output().find("korvinale: debug server LISTENING on 127.0.0.1:" + std::to_string(demo.port)),
              std::string::npos);
    EXPECT_EQ(demo.token_path, dir.file("out") + "/korvinale_debug_" + std::to_string(demo.port) + ".token");
    const auto perms = std::filesystem::status(demo.token_path).permissions() & std::filesystem::perms::all;
    EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Without the token (or with another) nothing runs.
    const std::string refused = "{\"id\":0,\"ok\":false,\"error\":\"missing or wrong token\"}\n";
    std::string reply, error;
    ASSERT_TRUE(debug_client_exchange(demo.port, "{\"cmd\":ping,\"id\":1}", &reply, &error, 10000)) << error;
    EXPECT_EQ(reply, refused);
    ASSERT_TRUE(debug_client_exchange(demo.port, debug_client_with_token("{\"cmd\":ping}", std::string(32, 'a')),
                                      &reply, &error, 10000));
    EXPECT_EQ(reply, refused);

    // A round trip through the emulation thread: the frame counter moves on between two.
    const std::string first = demo.ask("{\"cmd\":ping,\"id\":3}");
    EXPECT_TRUE(json_valid(first)) << first;
    EXPECT_EQ(first.compare(0, 18, "{\"id\":3,\"ok\":true,"), 0) << first;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string second = demo.ask("{\"cmd\":ping,\"id\":4}");
    EXPECT_GT(member(second, "frame"), member(first, "frame")) << first << second;
    // The registered widescreen commands answer.
    const std::string groups = demo.ask("{\"cmd\":\"ws_ui_groups\",\"id\":5}");
    EXPECT_TRUE(json_valid(groups)) << groups;
    EXPECT_EQ(groups.compare(0, 18, "{\"id\":5,\"ok\":true,"), 0) << groups;

    // Two clients in turn, each with its own ids: every reply answers its own request.
    std::atomic<int> mismatches{0};
    auto client = [&](int base) {
        for (int i = 0; i < 15; ++i) {
            const int id = base + i;
            const std::string r = demo.ask("{\"cmd\":\"no_such\",\"id\":" + std::to_string(id) + "}");
            if (r != "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"unknown command\"}\n") mismatches++;
        }
    };
    std::thread a(client, 1000), b(client, 2000);
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);

    // quit acknowledges, then the program ends normally.
    EXPECT_EQ(demo.ask("{\"cmd\":\"quit\",\"id\":9}"), "{\"id\":9,\"ok\":true}\n");
    EXPECT_EQ(demo.wait_for_exit(), 0) << demo.output();
    EXPECT_FALSE(std::filesystem::exists(demo.token_path));
    const std::string report = read_text(dir.file("psx_last_run_report.json"));
    EXPECT_NE(report.find("\"exit_origin\": \"tcp_quit\""), std::string::npos) << report.substr(0, 200);
}

#ifdef KORV_DEBUG_CLIENT_PROGRAM
// The client program as the README runs it: it prints every reply, and its exit status says
// whether the reply reports success (an error reply is status 1, not 0).
TEST(DemoDebugServer, TheClientProgramsStatusFollowsTheReply)
{
    ScratchDir dir;
    DemoWithDebugPort demo(dir, {"KORVINALE_DEBUG_ALLOW_CONTROL=1"});  // quit ends the program
    ASSERT_TRUE(demo.wait_for_server()) << demo.output();
    const struct {
        const char* request;
        int status;
        const char* reply_part;
    } cases[] = {
        {"ping", 0, "\"ok\":true"},
        {"{\"cmd\":\"read_ram\",\"addr\":\"80010000\",\"len\":16}", 0, "\"ok\":true"},
        {"no_such_command", 1, "\"ok\":false,\"error\":\"unknown command\""},
        {"{\"cmd\":\"read_ram\",\"addr\":\"1F801070\",\"len\":4}", 1, "\"ok\":false"},
    };
    for (const auto& c : cases) {
        ChildCommand cmd;
        cmd.program = KORV_DEBUG_CLIENT_PROGRAM;
        cmd.args = {demo.token_path, c.request};
        cmd.cwd = dir.path;
        cmd.timeout_ms = 30000;
        const ChildRun r = run_child(cmd);
        EXPECT_EQ(r.status, c.status) << c.request << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.reply_part), std::string::npos) << c.request << "\n" << r.out;
    }
    EXPECT_EQ(demo.ask("{\"cmd\":\"quit\"}"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(demo.wait_for_exit(), 0);
}
#endif  // KORV_DEBUG_CLIENT_PROGRAM

TEST(DemoDebugServer, ReadsPeekAndAReplyAtTheLimitStaysValidJson)
{
    ScratchDir dir;
    DemoWithDebugPort demo(dir, {"KORVINALE_DEBUG_REPLY_LIMIT=1048576"});
    ASSERT_TRUE(demo.wait_for_server()) << demo.output();

    // The whole RAM does not fit in 1 MiB: the count is cut so that the reply stays whole.
    const std::string dump = demo.ask("{\"cmd\":\"dump_ram\",\"addr\":\"80000000\",\"len\":2097152,\"id\":6}");
    EXPECT_LE(dump.size(), 1048576u);
    EXPECT_GT(dump.size(), 1000000u);
    std::string where;
    EXPECT_TRUE(json_valid(dump, &where)) << where;
    const long long len = member(dump, "len");
    EXPECT_GT(len, 0);
    EXPECT_LT(len, 2097152);
    const size_t hex = dump.find("\"hex\":\"");
    ASSERT_NE(hex, std::string::npos);
    const size_t digits = dump.find_first_not_of("0123456789abcdef", hex + 7);
    EXPECT_EQ(digits - (hex + 7), size_t(2 * len));
    EXPECT_EQ(dump.substr(digits), "\"}\n");

    // I/O registers are not read by default (their reads have side effects), and reads with
    // side effects, like writes, need the control opt-in.
    const std::string io = demo.ask("{\"cmd\":\"read_ram\",\"addr\":\"1F801070\",\"len\":4,\"id\":7}");
    EXPECT_NE(io.find("\"ok\":false"), std::string::npos) << io;
    EXPECT_NE(io.find("side_effects"), std::string::npos) << io;
    const std::string refused = demo.ask("{\"cmd\":\"read_ram\",\"addr\":\"1F801070\",\"len\":4,\"side_effects\":1}");
    EXPECT_NE(refused.find("KORVINALE_DEBUG_ALLOW_CONTROL"), std::string::npos) << refused;
    const std::string write = demo.ask("{\"cmd\":\"write_ram\",\"addr\":\"80000100\",\"val\":\"5A\",\"id\":8}");
    EXPECT_NE(write.find("KORVINALE_DEBUG_ALLOW_CONTROL"), std::string::npos) << write;
    // Ending the program is control too; the run ends in order on SIGTERM.
    EXPECT_NE(demo.ask("{\"cmd\":\"quit\"}").find("KORVINALE_DEBUG_ALLOW_CONTROL"), std::string::npos);
    EXPECT_EQ(demo.end_with_signal(SIGTERM), 0);
}

TEST(DemoDebugServer, TheControlOptInAllowsWritesAndBusReads)
{
    ScratchDir dir;
    DemoWithDebugPort demo(dir, {"KORVINALE_DEBUG_ALLOW_CONTROL=1"});
    ASSERT_TRUE(demo.wait_for_server()) << demo.output();
    EXPECT_NE(demo.output().find("(KORVINALE_DEBUG_ALLOW_CONTROL)"), std::string::npos);
    // The top of the kernel's area below the demo's program, which nothing touches.
    EXPECT_EQ(demo.ask("{\"cmd\":\"write_ram\",\"addr\":\"8000FFF0\",\"val\":\"5A\",\"id\":1}"),
              "{\"id\":1,\"ok\":true}\n");
    const std::string back = demo.ask("{\"cmd\":\"read_ram\",\"addr\":\"8000FFF0\",\"len\":1,\"id\":2}");
    EXPECT_EQ(back, "{\"id\":2,\"ok\":true,\"addr\":\"0x8000FFF0\",\"len\":1,\"hex\":\"5a\"}\n");
    const std::string io =
        demo.ask("{\"cmd\":\"read_ram\",\"addr\":\"1F801074\",\"len\":4,\"side_effects\":1,\"id\":3}");
    EXPECT_EQ(io.compare(0, 18, "{\"id\":3,\"ok\":true,"), 0) << io;
    EXPECT_EQ(demo.ask("{\"cmd\":\"quit\"}"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(demo.wait_for_exit(), 0);
}

} // namespace

#endif
