// The debug server's transport in this process: the server is started on a free port, the
// test acts as the emulation thread (it runs posted requests with dbg_server_poll) and talks
// to the server through the debug client.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "debug/dbg_server.h"
#include "debug/server/dbg_server_internal.h"
#include "platform/net.h"
#include "tests/core/bus_fixture.h"
#include "tests/support/temp_env.h"
#include "tests/support/socket_reply.h"
#include "tools/debug_client/debug_client.h"

namespace {

class DebugTransport : public testing::Test {
protected:
    TempFolder out;
    EnvChanges env;
    int port = 0;
    std::string token;

    void SetUp() override
    {
        env.set("KORVINALE_DEBUG_OUT", out.path.c_str());
        env.set("KORVINALE_DEBUG_BIND", nullptr);
        dbg_server_start(0);
        int open = 0;
        dbg_server_info(&open, &port, nullptr);
        ASSERT_EQ(open, 1);
        std::string error;
        ASSERT_TRUE(debug_client_read_token(token_file(), &token, &error)) << error;
    }
    void TearDown() override
    {
        dbg_server_stop();
        dbg_set_reply_wait_ms(30000);
    }
    std::string token_file() const { return out.file("korvinale_debug_" + std::to_string(port) + ".token"); }

    // Sends a request on a thread of its own while this thread runs posted requests.
    std::string exchange_polling(const std::string& line)
    {
        std::string reply, error;
        std::atomic<bool> finished{false};
        std::thread client([&] {
            debug_client_exchange(port, line, &reply, &error, 10000);
            finished = true;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!finished && std::chrono::steady_clock::now() < until) {
            dbg_server_poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        client.join();
        return reply;
    }
    std::string with_token(const std::string& request) const { return debug_client_with_token(request, token); }
};

TEST_F(DebugTransport, TheTokenFileIsTheUsersAloneAndGoesWithTheServer)
{
    const auto perms = std::filesystem::status(token_file()).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(token.size(), 32u);
    dbg_server_stop();
    EXPECT_FALSE(std::filesystem::exists(token_file()));
    int open = 1;
    dbg_server_info(&open, nullptr, nullptr);
    EXPECT_EQ(open, 0);
}

TEST_F(DebugTransport, RequestsWithoutTheTokenAreRefusedBeforeTheyArePosted)
{
    const std::string refused = "{\"id\":0,\"ok\":false,\"error\":\"missing or wrong token\"}\n";
    for (const std::string& line :
         {std::string("{\"cmd\":\"read_ram\",\"addr\":0}"), std::string("{\"cmd\":\"read_ram\",\"token\":\"") +
                                                                 std::string(32, '0') + "\"}",
          std::string("{\"cmd\":\"x\",\"token\":\"") + token + "0\"}", std::string("{\"ping\":1}"),
          std::string("GET / HTTP/1.1")}) {
        std::string reply, error;
        ASSERT_TRUE(debug_client_exchange(port, line, &reply, &error, 5000)) << error;
        EXPECT_EQ(reply, refused) << line;
        char taken[64];
        EXPECT_EQ(dbg_mailbox_take(taken, sizeof taken), 0u) << line;
    }
}

TEST_F(DebugTransport, PingInQuotesIsAnsweredByTheIoThread)
{
    std::string reply, error;
    ASSERT_TRUE(debug_client_exchange(port, with_token("{\"cmd\":\"read_ram\",\"note\":\"ping\",\"id\":4}"), &reply,
                                      &error, 5000))
        << error;
    EXPECT_EQ(reply, "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
}

TEST_F(DebugTransport, ARequestRunsOnThePollingThread)
{
    EXPECT_EQ(exchange_polling(with_token("{\"cmd\":\"no_such\",\"id\":5}")),
              "{\"id\":5,\"ok\":false,\"error\":\"unknown command\"}\n");
    // A carriage return before the line end is dropped; a second line is not read.
    EXPECT_EQ(exchange_polling(with_token("{\"cmd\":\"other\",\"id\":6}") + "\r\n" + with_token("{\"id\":7}")),
              "{\"id\":6,\"ok\":false,\"error\":\"unknown command\"}\n");
}

TEST_F(DebugTransport, ALateReplyNeverReachesTheNextClient)
{
    dbg_set_reply_wait_ms(1000);
    // Client A waits for a second, nobody runs its request, and it gets the busy reply.
    std::string reply_a, error;
    ASSERT_TRUE(debug_client_exchange(port, with_token("{\"cmd\":\"a_cmd\",\"id\":1}"), &reply_a, &error, 10000));
    EXPECT_EQ(reply_a, "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    // The emulation thread takes A's request late; meanwhile client B posts its own.
    char line_a[8192];
    const uint64_t seq_a = dbg_mailbox_take(line_a, sizeof line_a);
    ASSERT_NE(seq_a, 0u);
    std::string reply_b;
    std::atomic<bool> b_done{false};
    std::thread b([&] {
        std::string e;
        debug_client_exchange(port, with_token("{\"cmd\":\"b_cmd\",\"id\":2}"), &reply_b, &e, 10000);
        b_done = true;
    });
    char line_b[8192];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (dbg_mailbox_take(line_b, sizeof line_b) == seq_a && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A's command finishes now: its reply must not be marked done for B.
    dbg_run_request(line_a);
    dbg_mailbox_finish(seq_a);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(b_done);
    while (!b_done && std::chrono::steady_clock::now() < until) {
        dbg_server_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    b.join();
    EXPECT_EQ(reply_b, "{\"id\":2,\"ok\":false,\"error\":\"unknown command\"}\n");
}

TEST_F(DebugTransport, ASilentClientTimesOutAndTheNextIsServed)
{
    std::string error;
    const int silent = platform_tcp_connect_loopback(port, &error);
    ASSERT_GE(silent, 0) << error;
    const auto start = std::chrono::steady_clock::now();
    std::string reply;
    ASSERT_TRUE(debug_client_exchange(port, with_token("{\"cmd\":\"x\",\"note\":\"ping\"}"), &reply, &error, 15000))
        << error;
    EXPECT_EQ(reply, "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The silent connection was closed without a reply.
    ASSERT_EQ(platform_socket_wait_readable(silent, 1000), 1);
    char c;
    EXPECT_EQ(platform_socket_recv(silent, &c, 1), 0);
    platform_socket_close(silent);
}

TEST_F(DebugTransport, TheEmulationThreadNeverWaitsForASend)
{
    test_bus_reset(test_bios_file().c_str(), true);
    // 16 MiB of reply to a client that does not read yet: the IO thread's send blocks.
    std::string error;
    const int fd = platform_tcp_connect_loopback(port, &error);
    ASSERT_GE(fd, 0) << error;
    const std::string line = with_token("{\"cmd\":\"dump_ram\",\"addr\":\"80000000\",\"len\":8388608,\"id\":1}") + "\n";
    ASSERT_EQ(platform_socket_send_all(fd, line.data(), line.size()), long(line.size()));
    char taken[8192];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (dbg_mailbox_take(taken, sizeof taken) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    dbg_server_poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The send is under way; the safe point returns at once.
    const auto before = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) dbg_server_poll();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
    const std::string reply = socket_read_until_closed(fd, 5000);
    platform_socket_close(fd);
    const std::string head = "{\"id\":1,\"ok\":true,\"addr\":\"0x80000000\",\"len\":8388608,\"hex\":\"";
    EXPECT_EQ(reply.size(), head.size() + 16777216u + 3u);
    EXPECT_EQ(reply.compare(0, head.size(), head), 0);
    EXPECT_EQ(reply.substr(reply.size() - 3), "\"}\n");
}

// The client's verdict on a reply: only a top-level "ok":false is an error.
TEST(DebugClientReply, OnlyATopLevelFalseOkIsAnError)
{
    const struct {
        const char* reply;
        bool error;
    } cases[] = {
        {"{\"id\":1,\"ok\":false,\"error\":\"unknown command\"}\n", true},
        {"{\"ok\" : false}", true},
        {"{\"id\":1,\"ok\":true,\"frame\":3}\n", false},
        {"{\"id\":1,\"ok\":true,\"items\":[{\"ok\":false}]}", false},  // nested: not the reply's
        {"{\"id\":1,\"note\":\"\\\"ok\\\":false\",\"ok\":true}", false},  // inside a string
        {"{\"note\":\"ok\",\"ok\":true}", false},                            // "ok" as a value
        {"[\"ok\",false]", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_client_reply_is_error(c.reply), c.error) << c.reply;
}

TEST(DebugTransportBind, ASettingNamesAnotherAddress)
{
    TempFolder out;
    EnvChanges env;
    env.set("KORVINALE_DEBUG_OUT", out.path.c_str());
    env.set("KORVINALE_DEBUG_BIND", "127.0.0.2");
    dbg_server_start(0);
    int open = 0, port = 0;
    dbg_server_info(&open, &port, nullptr);
    ASSERT_EQ(open, 1);
    std::string error;
    // Not on 127.0.0.1 any more.
    const int fd = platform_tcp_connect_loopback(port, &error);
    EXPECT_LT(fd, 0);
    platform_socket_close(fd);
    dbg_server_stop();
    env.set("KORVINALE_DEBUG_BIND", "not-an-address");
    dbg_server_start(0);
    dbg_server_info(&open, nullptr, nullptr);
    EXPECT_EQ(open, 0);
}

} // namespace
