// Debug server client (see debug_client.h).
#include "tools/debug_client/debug_client.h"

#include <cctype>
#include <fstream>

#include "platform/clock.h"
#include "platform/net.h"

// Only the first line counts, less any trailing spaces and carriage returns, and *token is written
// only on success. A zero-byte file already fails at getline and is reported as unreadable.
bool debug_client_read_token(const std::string& path, std::string* token, std::string* error)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        *error = "cannot read the token file " + path;
        return false;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Allowing hex digits only means debug_client_with_token can put the token into JSON without
    // escaping it. The cast matters because isxdigit is undefined for negative char values.
    for (char c : line) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            *error = "the token file " + path + " holds no token";
            return false;
        }
    }
    // A blank first line passes the loop above without a single check, so it is caught here.
    if (line.empty()) {
        *error = "the token file " + path + " is empty";
        return false;
    }
    *token = line;
    return true;
}

int debug_client_port_of(const std::string& token_path)
{
    const std::string prefix = "korvinale_debug_", suffix = ".token";
    const size_t slash = token_path.find_last_of('/');
    const std::string name = slash == std::string::npos ? token_path : token_path.substr(slash + 1);
    // Requiring more than prefix plus suffix guarantees at least one character between them and
    // keeps the length computed for digits from wrapping.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    int port = 0;
    for (char c : digits) {
        // Testing port before it grows bounds it at 65535 * 10 + 9 = 655359, so a long run of
        // digits cannot overflow the int. Five-digit values such as 99999 are refused by the final
        // range check.
        if (c < '0' || c > '9' || port > 65535) return -1;
        port = port * 10 + (c - '0');
    }
    return port > 0 && port <= 65535 ? port : -1;
}

std::string debug_client_with_token(const std::string& request, const std::string& token)
{
    const size_t first = request.find_first_not_of(" \t");
    if (first != std::string::npos && request[first] == '{') {
        const size_t rest = request.find_first_not_of(" \t\r\n", first + 1);
        // An empty object must not get a comma: {} becomes {"token":"ab12"}, while {"cmd":"ping"}
        // becomes {"token":"ab12","cmd":"ping"}.
        const bool empty = rest == std::string::npos || request[rest] == '}';
        return request.substr(0, first + 1) + "\"token\":\"" + token + "\"" + (empty ? "" : ",") +
               request.substr(first + 1);
    }
    std::string name;
    // Quotes and backslashes are escaped and control characters dropped, so a bare name stays one
    // valid JSON string on one line. The cast keeps bytes from 0x80 up, which a signed char would
    // make negative.
    for (char c : request)
        if (c == '"' || c == '\\') name += '\\', name += c;
        else if (static_cast<unsigned char>(c) >= 0x20) name += c;
    return "{\"cmd\":\"" + name + "\",\"token\":\"" + token + "\"}";
}

bool debug_client_exchange(int port, const std::string& line, std::string* reply, std::string* error,
                           int timeout_ms)
{
    reply->clear();
    const int fd = platform_tcp_connect_loopback(port, error);
    if (fd < 0) return false;
    const std::string sent = line + "\n";
    bool ok = platform_socket_send_all(fd, sent.data(), sent.size()) == long(sent.size());
    if (!ok) *error = "cannot send the request";
    // The clock starts after connecting and sending, so timeout_ms covers the whole wait for the
    // reply, not each read: after 45000 of 60000 ms, the next wait lasts at most 15000.
    const uint64_t start = platform_time_ms();
    char buf[65536];
    while (ok) {
        const uint64_t spent = platform_time_ms() - start;
        if (spent >= uint64_t(timeout_ms) || platform_socket_wait_readable(fd, int(uint64_t(timeout_ms) - spent)) != 1) {
            *error = "no reply within " + std::to_string(timeout_ms) + " ms";
            ok = false;
            break;
        }
        const long n = platform_socket_recv(fd, buf, sizeof buf);
        // The server closing the connection marks the end of the reply, so an empty reply also
        // counts as success. After a failure, *reply may hold the part that arrived.
        if (n == 0) break;
        if (n < 0) {
            *error = "the connection failed";
            ok = false;
            break;
        }
        reply->append(buf, size_t(n));
    }
    // Every path after a successful connect leaves through here, so the socket is closed exactly
    // once.
    platform_socket_close(fd);
    return ok;
}

bool debug_client_reply_is_error(const std::string& reply)
{
    // A shallow walk of the top-level object: strings are skipped whole, nesting is counted,
    // and only a member named "ok" at depth 1 is looked at.
    int depth = 0;
    // True only where a member name of the top-level object may stand, so the value in
    // {"cmd":"ok"} is not taken for the key.
    bool key_next = false;
    for (size_t i = 0; i < reply.size(); ++i) {
        const char c = reply[i];
        if (c == '"') {
            // A backslash skips two characters, so an escaped quote does not end the string. That
            // step can pass the end of the reply, hence the >= test for an unterminated string.
            size_t end = i + 1;
            while (end < reply.size() && reply[end] != '"') end += reply[end] == '\\' ? 2 : 1;
            if (end >= reply.size()) return false;
            const std::string text = reply.substr(i + 1, end - i - 1);
            i = end;
            if (depth == 1 && key_next && text == "ok") {
                size_t v = reply.find_first_not_of(" \t\r\n", i + 1);
                if (v == std::string::npos || reply[v] != ':') return false;
                v = reply.find_first_not_of(" \t\r\n", v + 1);
                return v != std::string::npos && reply.compare(v, 5, "false") == 0;
            }
            key_next = false;
        } else if (c == '{' || c == '[') {
            ++depth;
            // Only an object's brace opens a name position; an "ok" inside [{"ok":false}] sits at
            // depth 2 and is ignored.
            key_next = c == '{' && depth == 1;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            key_next = true;
        } else if (depth == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            return false;  // not an object
        }
    }
    return false;
}
