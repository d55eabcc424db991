/*
 * Exercises the loopback TCP helpers with client and server in one process and one thread. A
 * listener on port 0 gets a free port from the system, and the client connects to the port read
 * back from it. Connecting before accepting works without a second thread because the kernel
 * completes the connection in the listen queue. Waits for an expected event end after 5000 ms, so
 * a lost connection or byte fails a test instead of hanging it.
 */
#include "platform/net.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

TEST(PlatformNet, LoopbackRequestAndReply)
{
    std::string error;
    int server = platform_tcp_listen_loopback(0, &error);
    ASSERT_GE(server, 0) << error;
    const int port = platform_tcp_local_port(server);
    ASSERT_GT(port, 0);
    int client_fd = -1;
    EXPECT_EQ(platform_tcp_accept(server, &client_fd), 0); // nobody waiting: returns at once

    int client = platform_tcp_connect_loopback(port, &error);
    ASSERT_GE(client, 0) << error;
    ASSERT_EQ(platform_socket_wait_readable(server, 5000), 1);
    ASSERT_EQ(platform_tcp_accept(server, &client_fd), 1);

    const std::string request = "ping {\"id\":7}\n";
    EXPECT_EQ(platform_socket_send_all(client, request.data(), request.size()), long(request.size()));
    std::string got;
    char buf[64];
    // TCP is a byte stream, so the 14-byte request may arrive in pieces. The newline marks its
    // end, and each wait guards the receive that follows it.
    while (got.find('\n') == std::string::npos) {
        ASSERT_EQ(platform_socket_wait_readable(client_fd, 5000), 1);
        long n = platform_socket_recv(client_fd, buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, size_t(n));
    }
    EXPECT_EQ(got, request);
    platform_socket_close(client);
    ASSERT_EQ(platform_socket_wait_readable(client_fd, 5000), 1);
    EXPECT_EQ(platform_socket_recv(client_fd, buf, sizeof buf), 0); // peer closed
    platform_socket_close(client_fd);
    platform_socket_close(server);
}

TEST(PlatformNet, SendToAGonePeerFailsWithoutSigpipe)
{
    // With the default SIGPIPE action a plain send would end this process.
    struct sigaction dfl = {}, old = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);
    int server = platform_tcp_listen_loopback(0, nullptr);
    ASSERT_GE(server, 0);
    int client = platform_tcp_connect_loopback(platform_tcp_local_port(server), nullptr);
    ASSERT_GE(client, 0);
    ASSERT_EQ(platform_socket_wait_readable(server, 5000), 1);
    int peer = -1;
    ASSERT_EQ(platform_tcp_accept(server, &peer), 1);
    platform_socket_close(peer);
    std::string block(1 << 16, 'x');
    long result = 0;
    // A send after the peer closed can still succeed, because it only fills the kernel's buffer
    // and the reset arrives later. Up to 64 blocks of 64 KiB are therefore sent until one call
    // returns -1.
    for (int i = 0; i < 64 && result >= 0; ++i) result = platform_socket_send_all(client, block.data(), block.size());
    EXPECT_EQ(result, -1);
    sigaction(SIGPIPE, &old, nullptr);
    platform_socket_close(client);
    platform_socket_close(server);
}

TEST(PlatformNet, FailuresNameThePort)
{
    std::string error;
    int server = platform_tcp_listen_loopback(0, &error);
    ASSERT_GE(server, 0) << error;
    const int port = platform_tcp_local_port(server);
    EXPECT_EQ(platform_tcp_listen_loopback(port, &error), -1); // already taken
    EXPECT_NE(error.find(std::to_string(port)), std::string::npos) << error;
    // Port numbers end at 65535, so no bind to this one can succeed; the message still has to
    // quote the number as given.
    EXPECT_EQ(platform_tcp_listen_loopback(70000, &error), -1);
    EXPECT_NE(error.find("70000"), std::string::npos) << error;
    platform_socket_close(server);
    // Nobody listens there any more.
    EXPECT_EQ(platform_tcp_connect_loopback(port, &error), -1);
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << error;
    EXPECT_EQ(platform_tcp_local_port(-1), -1);
}

TEST(PlatformNet, ReceiveTimeoutAndWaitTimeout)
{
    int server = platform_tcp_listen_loopback(0, nullptr);
    ASSERT_GE(server, 0);
    int client = platform_tcp_connect_loopback(platform_tcp_local_port(server), nullptr);
    ASSERT_GE(client, 0);
    EXPECT_EQ(platform_socket_wait_readable(client, 0), 0); // nothing sent yet
    ASSERT_EQ(platform_socket_set_timeouts(client, 20, 20), 0);
    char c;
    // The -1 matters: 0 would mean that the peer had closed.
    EXPECT_EQ(platform_socket_recv(client, &c, 1), -1); // times out instead of blocking
    platform_socket_close(client);
    platform_socket_close(server);
}

} // namespace
