// TCP sockets for the local debug server and its clients: loopback (127.0.0.1) unless the
// user names another numeric address to listen on. Every descriptor is close-on-exec, and
// sends never raise SIGPIPE (a peer that went away shows as an error result instead).
#pragma once

#include <cstddef>
#include <string>

// Opens a listening socket on 127.0.0.1:`port` (0 picks a free port), non-blocking so
// that polling for clients never stalls the caller. Returns the descriptor, or -1 with a
// message naming the port and the reason (e.g. the port is in use).
int platform_tcp_listen_loopback(int port, std::string* error);

// The same on a numeric IPv4 or IPv6 address ("0.0.0.0", "192.168.1.5", "::1"); a null or
// empty address means 127.0.0.1. Host names are refused (no name lookup). The error names
// the address and the reason; errno keeps the reason's number.
int platform_tcp_listen(const char* address, int port, std::string* error);

// The local port a socket is bound to, or -1.
int platform_tcp_local_port(int fd);

// Takes one waiting client without blocking: 1 with *client set (a blocking,
// close-on-exec socket), 0 when nobody is waiting, -1 on error.
int platform_tcp_accept(int listen_fd, int* client);

// Connects to 127.0.0.1:`port` (blocking). Returns the descriptor, or -1 with a message.
int platform_tcp_connect_loopback(int port, std::string* error);

// Waits until the socket has data or was closed by the peer: 1 ready, 0 timed out, -1
// error. A negative timeout waits without limit.
int platform_socket_wait_readable(int fd, int timeout_ms);

// Receive and send time limits for blocking calls (0 = none). 0 on success, -1 on error.
int platform_socket_set_timeouts(int fd, int recv_ms, int send_ms);

// Receives up to `size` bytes: bytes received, 0 when the peer closed, -1 on error or
// time-out.
long platform_socket_recv(int fd, void* buffer, size_t size);

// Sends the whole buffer (looping over partial sends): `size` on success, -1 on error.
long platform_socket_send_all(int fd, const void* data, size_t size);

// Closes a socket (negative values are ignored).
void platform_socket_close(int fd);

// Ends a served connection in order, so that the reply already sent reaches the peer: no more
// sends (the peer sees the end of the stream), then whatever the peer still sends is read and
// dropped until it closes its side or timeout_ms pass, then the socket is closed. A plain close
// with unread bytes in the socket would reset the connection and could drop the reply.
void platform_socket_finish(int fd, int timeout_ms);
