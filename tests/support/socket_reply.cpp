/*
 * Gathers a reply chunk by chunk, with idle_ms limiting each silent gap rather than the whole
 * exchange.
 */
#include "tests/support/socket_reply.h"

#include "platform/net.h"

std::string socket_read_until_closed(int fd, int idle_ms)
{
    std::string reply;
    char buf[65536];
    long n;
    while (platform_socket_wait_readable(fd, idle_ms) == 1 && (n = platform_socket_recv(fd, buf, sizeof buf)) > 0)
        reply.append(buf, size_t(n));
    return reply;
}
