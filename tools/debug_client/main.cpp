// korv_debug_client TOKEN-FILE REQUEST [--port N] [--timeout MS]
//
// Sends one request to a running korvinale's debug server and prints its reply. TOKEN-FILE is
// the file the program named at start-up ("korvinale: debug server token file: ..."); its
// name gives the port unless --port says otherwise. REQUEST is a JSON object such as
// '{"cmd":"read_ram","addr":"80010000","len":16}' or a bare command name such as ping; the
// token is added to it. Exit status 0 when the reply reports success, 1 when it reports an
// error ("ok":false; the reply is printed all the same) or none arrived, 2 for a usage error.
#include "tools/debug_client/debug_client.h"

#include <cstdio>
#include <cstdlib>
#include <string>

static int usage()
{
    std::fprintf(stderr, "usage: korv_debug_client TOKEN-FILE REQUEST [--port N] [--timeout MS]\n");
    return 2;
}

int main(int argc, char** argv)
{
    std::string token_path, request;
    int port = -1, timeout_ms = 60000;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
        else if (a == "--timeout" && i + 1 < argc) timeout_ms = std::atoi(argv[++i]);
        else if (token_path.empty()) token_path = a;
        else if (request.empty()) request = a;
        else return usage();
    }
    if (token_path.empty() || request.empty()) return usage();
    if (port <= 0) port = debug_client_port_of(token_path);
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "korv_debug_client: give --port: the token file's name does not say it\n");
        return 2;
    }
    std::string token, reply, error;
    if (!debug_client_read_token(token_path, &token, &error) ||
        !debug_client_exchange(port, debug_client_with_token(request, token), &reply, &error, timeout_ms)) {
        std::fprintf(stderr, "korv_debug_client: %s\n", error.c_str());
        return 1;
    }
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    return debug_client_reply_is_error(reply) ? 1 : 0;
}
