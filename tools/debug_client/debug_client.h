// A client of the runtime's debug server: reads the run's token file, adds the token to a
// request and exchanges one request line for its reply over 127.0.0.1.
#pragma once

#include <string>

// The token in a token file (its first line). False with a message when it cannot be read or
// does not look like a token.
bool debug_client_read_token(const std::string& path, std::string* token, std::string* error);
// The port named by a token file "korvinale_debug_<port>.token", or -1.
int debug_client_port_of(const std::string& token_path);
// The request with the token added: a JSON object gets "token" as its first field; anything
// else is taken as a command name and becomes {"cmd":<name>,"token":<token>}.
std::string debug_client_with_token(const std::string& request, const std::string& token);
// Sends the line (a line break is added) and reads the reply until the server closes the
// connection. False with a message on a connection failure or after timeout_ms.
bool debug_client_exchange(int port, const std::string& line, std::string* reply, std::string* error,
                           int timeout_ms = 60000);
// Whether a reply reports a failure: a JSON object whose top-level "ok" member is false (the
// server's error replies, a refused token, a busy server).
bool debug_client_reply_is_error(const std::string& reply);
