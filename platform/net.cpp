// Loopback TCP sockets on the BSD socket calls.
#include "platform/net.h"

#include "platform/files.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Callers that need only the return value may pass a null `error`.
void set_error(std::string* error, const std::string& text)
{
    if (error != nullptr) *error = text;
}

sockaddr_in loopback(int port)
{
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Splits milliseconds into whole seconds and the remaining microseconds, so tv_usec stays below
// one million: 1500 ms becomes 1 s and 500000 us. Expects `ms` not to be negative.
timeval to_timeval(int ms)
{
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

} // namespace

int platform_tcp_listen_loopback(int port, std::string* error) { return platform_tcp_listen(nullptr, port, error); }

int platform_tcp_listen(const char* address, int port, std::string* error)
{
    const bool loop = address == nullptr || address[0] == '\0';
    const std::string shown = loop ? std::string("127.0.0.1") : std::string(address);
    if (port < 0 || port > 65535) {
        set_error(error, "cannot listen on port " + std::to_string(port) + ": not a port number");
        return -1;
    }
    // Large enough for either address family. Its ss_family also decides which kind of socket is
    // created below, so "::1" gets an IPv6 socket and the default an IPv4 one.
    sockaddr_storage addr = {};
    socklen_t addr_len = sizeof(sockaddr_in);
    if (loop) {
        sockaddr_in in4 = loopback(port);
        std::memcpy(&addr, &in4, sizeof in4);
    } else {
        addrinfo hints = {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        if (getaddrinfo(address, service.c_str(), &hints, &found) != 0 || found == nullptr) {
            set_error(error, "cannot listen on " + shown + ": not a numeric IPv4 or IPv6 address");
            return -1;
        }
        // Only the first result is used, and it is copied out because freeaddrinfo releases the
        // memory it lives in.
        addr_len = socklen_t(found->ai_addrlen);
        std::memcpy(&addr, found->ai_addr, found->ai_addrlen);
        freeaddrinfo(found);
    }
    // platform_tcp_accept relies on the non-blocking flag: without it, accept4 would wait for a
    // client instead of failing with EAGAIN.
    int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        set_error(error, "cannot create a socket: " + platform_error_text(errno));
        return -1;
    }
    // A restarted program may reuse its port at once, even with old connections in TIME_WAIT.
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0 || listen(fd, 16) != 0) {
        // Saved first, since close and the string building below may overwrite errno.
        const int err = errno;
        close(fd);
        set_error(error, "cannot listen on " + shown + ":" + std::to_string(port) + ": " + platform_error_text(err));
        errno = err;  // the caller may keep the reason's number
        return -1;
    }
    return fd;
}

// After listening on port 0 this is how the caller learns which port the kernel picked.
int platform_tcp_local_port(int fd)
{
    sockaddr_storage addr = {};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
    return -1;
}

int platform_tcp_accept(int listen_fd, int* client)
{
    for (;;) {
        // On Linux the accepted socket does not inherit the listener's non-blocking mode, so
        // leaving out SOCK_NONBLOCK here is what makes the client socket blocking.
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            *client = fd;
            return 1;
        }
        if (errno == EINTR) continue;
        // A client that gave up between the poll and the accept is not an error either.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return 0;
        return -1;
    }
}

int platform_tcp_connect_loopback(int port, std::string* error)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        set_error(error, "cannot create a socket: " + platform_error_text(errno));
        return -1;
    }
    sockaddr_in addr = loopback(port);
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        close(fd);
        set_error(error, "cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + platform_error_text(err));
        return -1;
    }
    return fd;
}

int platform_socket_wait_readable(int fd, int timeout_ms)
{
    pollfd p = {fd, POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return -1;
    if (rc == 0) return 0;
    // A hang-up or socket error counts as ready too, so that the next recv reports it. POLLNVAL
    // means the descriptor is not open.
    return (p.revents & POLLNVAL) != 0 ? -1 : 1;
}

int platform_socket_set_timeouts(int fd, int recv_ms, int send_ms)
{
    // Negative limits become zero, which the socket options take as no limit.
    timeval r = to_timeval(recv_ms < 0 ? 0 : recv_ms);
    timeval s = to_timeval(send_ms < 0 ? 0 : send_ms);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) != 0) return -1;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &s, sizeof s) != 0) return -1;
    return 0;
}

// When a receive limit set by platform_socket_set_timeouts runs out, recv fails with EAGAIN, which
// comes back as -1 and is not retried.
long platform_socket_recv(int fd, void* buffer, size_t size)
{
    ssize_t n;
    do {
        n = recv(fd, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return long(n);
}

// Each send may take only part of the data: if 6000 of 10000 bytes go out, `p` moves on by 6000
// and 4000 are left. After -1 some bytes may already have been sent, and the caller is not told
// how many.
long platform_socket_send_all(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        left -= size_t(n);
    }
    return long(size);
}

void platform_socket_close(int fd)
{
    if (fd >= 0) close(fd);
}

// Takes over the descriptor: it is closed on every path, so the caller must not use it afterwards.
void platform_socket_finish(int fd, int timeout_ms)
{
    if (fd < 0) return;
    shutdown(fd, SHUT_WR);
    char drop[4096];
    timespec start;
    // The monotonic clock is unaffected by changes to the system time. One start time covers the
    // whole loop, so a peer that keeps sending cannot extend the limit.
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond difference may be negative and still adds up: from 10 s 900 ms to 12 s
        // 100 ms gives 2000 - 800 = 1200 ms.
        const long spent = long(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        // Testing the elapsed time first keeps the remaining time above zero; a negative value
        // would make the wait endless.
        if (spent >= timeout_ms || platform_socket_wait_readable(fd, int(timeout_ms - spent)) != 1) break;
        // The accepted socket is blocking, so MSG_DONTWAIT keeps this read from stalling past the
        // limit if the data is gone after all.
        const ssize_t n = recv(fd, drop, sizeof drop, MSG_DONTWAIT);
        // Zero means the peer closed its side. EINTR and EAGAIN go round again, where the time is
        // checked anew.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
    close(fd);
}
