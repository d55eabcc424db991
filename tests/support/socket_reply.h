// Reading a debug server's reply on a connection the test opened itself.
#pragma once

#include <string>

// Everything the peer sends until it closes the connection, or until nothing has arrived for
// idle_ms.
std::string socket_read_until_closed(int fd, int idle_ms);
