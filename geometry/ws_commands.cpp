// The widescreen engine's debug commands: each builds its one-object JSON reply from the
// engine's diagnostics into the buffer the debug server hands it. Request fields are read the
// way every debug handler reads them: the first occurrence of the quoted key anywhere in the
// line, then blanks and colons, one opening quote stepped over, and a number with base
// detection (decimal, 0x hexadecimal, leading-0 octal).
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "geometry/widescreen.h"

namespace {

constexpr int k_backdrop_ring_reply = 64 * 1024;
constexpr int k_ui_groups_reply = 512 * 1024;
constexpr int k_short_reply = 512;

// A number field of the request; def when the key is absent or no number follows it.
int32_t request_int(const char* line, const char* key, int32_t def) {
    if (!line) return def;
    char pattern[130];
    const int n = std::snprintf(pattern, sizeof pattern, "\"%s\"", key);
    if (n < 0 || n >= int(sizeof pattern)) return def;
    const char* at = std::strstr(line, pattern);
    if (!at) return def;
    at += n;
    while (*at == ' ' || *at == ':') at++;
    if (*at == '"') at++;
    if (*at != '-' && !std::isdigit(static_cast<unsigned char>(*at))) return def;
    const long long v = std::strtoll(at, nullptr, 0);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// The error object in place of a reply that does not fit its buffer.
int too_large(int id, char* out, int cap) {
    const int n = std::snprintf(out, size_t(cap), "{\"id\":%d,\"ok\":false,\"error\":\"reply too large\"}", id);
    if (n < 0 || n >= cap) {
        out[0] = '\0';
        return 0;
    }
    return n;
}

// "{"id":..,"ok":true," + a fragment of the diagnostics + "}". The fragment gets the buffer
// minus the prefix and 4 bytes, enough for the closing brace and the terminator.
int wrap_fragment(int id, char* out, int cap, int (*fragment)(char*, int)) {
    if (!out || cap <= 0) return 0;
    const int prefix = std::snprintf(out, size_t(cap), "{\"id\":%d,\"ok\":true,", id);
    if (prefix < 0 || prefix + 4 >= cap) return too_large(id, out, cap);
    const int len = fragment(out + prefix, cap - prefix - 4);
    if (len <= 0) return too_large(id, out, cap);
    out[prefix + len] = '}';
    out[prefix + len + 1] = '\0';
    return prefix + len + 1;
}

}  // namespace

int ws_cmd_backdrop_ring(int id, const char*, char* out, int cap) {
    return wrap_fragment(id, out, cap, ws_backdrop_ring_json);
}

int ws_cmd_ui_groups(int id, const char*, char* out, int cap) {
    return wrap_fragment(id, out, cap, ws_ui_groups_json);
}

int ws_cmd_gallo_freshfix(int id, const char* line, char* out, int cap) {
    if (!out || cap <= 0) return 0;
    const int32_t on = request_int(line, "on", -1);
    const int32_t validate = request_int(line, "validate", 0);
    if (on >= 0) ws_gallo_freshfix_set(on != 0);
    int total = 0, bad = -1;
    if (validate > 0) total = ws_gallo_freshfix_validate(&bad);
    const int n = std::snprintf(out, size_t(cap),
                                "{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":%d,"
                                "\"validate_bad\":%d}",
                                id, ws_gallo_freshfix_enabled() ? 1 : 0, long(ws_gallo_refill_cols()), total, bad);
    if (n < 0 || n >= cap) return too_large(id, out, cap);
    return n;
}

const WsDebugCommand ws_debug_commands[] = {
    {"ws_backdrop_ring", ws_cmd_backdrop_ring, k_backdrop_ring_reply},
    {"ws_ui_groups", ws_cmd_ui_groups, k_ui_groups_reply},
    {"gallo_freshfix", ws_cmd_gallo_freshfix, k_short_reply},
    {nullptr, nullptr, 0},
};
