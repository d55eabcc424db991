// Reading a request line: the command name, the id and the fields handlers ask for, by the
// text-search rules of the debug protocol (see dbg_command.h).
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_server_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"

namespace {

// The position right after the first occurrence of "key" (with its quotes) and the blanks
// and colons that follow it; null when the key is absent or too long.
const char* after_key(const char* line, const char* key)
{
    if (!line || !key) return nullptr;
    char pattern[130];
    const int n = std::snprintf(pattern, sizeof pattern, "\"%s\"", key);
    if (n < 0 || n >= int(sizeof pattern)) return nullptr;
    const char* at = std::strstr(line, pattern);
    if (!at) return nullptr;
    at += n;
    while (*at == ' ' || *at == ':') at++;
    return at;
}

// The start of a number after the key (one opening quote stepped over), or null.
const char* number_after_key(const char* line, const char* key)
{
    const char* at = after_key(line, key);
    if (!at) return nullptr;
    if (*at == '"') at++;
    if (*at != '-' && (*at < '0' || *at > '9')) return nullptr;
    return at;
}

bool all_decimal(const char* s)
{
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

const char* skip_blanks(const char* s)
{
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') s++;
    return s;
}

// An unsigned 32-bit number with base detection at *s, without sign or overflow; advances *s.
bool range_number(const char** s, uint32_t* out)
{
    const char* p = *s;
    if (*p < '0' || *p > '9') return false;
    uint64_t v = 0;
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    const char* digits = p;
    for (;; ++p) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else break;
        if (d >= base) break;
        v = v * uint64_t(base) + uint64_t(d);
        if (v > 0xFFFFFFFFull) return false;
    }
    if (p == digits && base == 16) return false;
    *out = uint32_t(v);
    *s = p;
    return true;
}

} // namespace

char* dbg_json_field(const char* line, const char* key, char* out, unsigned size)
{
    if (!out || size == 0) return nullptr;
    const char* at = after_key(line, key);
    if (!at) return nullptr;
    unsigned n = 0;
    if (*at == '"') {
        at++;
        while (at[n] && at[n] != '"' && n + 1 < size) {
            out[n] = at[n];
            n++;
        }
        out[n] = '\0';
        return out;
    }
    while (at[n] && at[n] != ' ' && at[n] != ',' && at[n] != '}' && n + 1 < size) {
        out[n] = at[n];
        n++;
    }
    out[n] = '\0';
    // Bare decimal numbers become hexadecimal text, so that hexadecimal readers get the
    // number the client meant.
    if (all_decimal(out)) {
        uint64_t v = 0;
        platform_parse_u64(out, ENV_DECIMAL, &v);
        std::snprintf(out, size, "0x%llX", static_cast<unsigned long long>(v));
    }
    return out;
}

int64_t dbg_json_i64(const char* line, const char* key, int64_t def)
{
    const char* at = number_after_key(line, key);
    int64_t v = def;
    if (at && platform_parse_i64(at, ENV_BASE_DETECT, &v)) return v;
    return def;
}

int32_t dbg_json_i32(const char* line, const char* key, int32_t def)
{
    const char* at = number_after_key(line, key);
    int32_t v = def;
    if (at && platform_parse_i32(at, ENV_BASE_DETECT, &v)) return v;
    return def;
}

uint32_t dbg_json_u32(const char* line, const char* key, uint32_t def)
{
    const char* at = number_after_key(line, key);
    uint32_t v = def;
    if (at && platform_parse_u32(at, ENV_BASE_DETECT, &v)) return v;
    return def;
}

uint64_t dbg_json_hex64(const char* line, const char* key, uint64_t def, unsigned buffer_size)
{
    char buf[128];
    if (buffer_size > sizeof buf) buffer_size = sizeof buf;
    const char* v = dbg_json_field(line, key, buf, buffer_size);
    if (!v) return def;
    if (v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v += 2;
    // Text that is not hexadecimal reads as 0, as strtoull does.
    return std::strtoull(v, nullptr, 16);
}

uint32_t dbg_json_hex(const char* line, const char* key, uint32_t def, unsigned buffer_size)
{
    const uint64_t v = dbg_json_hex64(line, key, def, buffer_size);
    // As strtoul where long is 32 bits: a larger magnitude reads as all ones.
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
}

int dbg_parse_range_query(const char* line, uint64_t* seq_lo, uint64_t* seq_hi, uint32_t* addr_lo,
                          uint32_t* addr_hi, int* count)
{
    char buf[32];
    *seq_lo = 0;
    *seq_hi = 0;
    if (const char* v = dbg_json_field(line, "seq_lo", buf, sizeof buf)) platform_parse_u64(v, ENV_BASE_DETECT, seq_lo);
    if (const char* v = dbg_json_field(line, "seq_hi", buf, sizeof buf)) platform_parse_u64(v, ENV_BASE_DETECT, seq_hi);
    *addr_lo = dbg_json_hex(line, "addr_lo", 0);
    *addr_hi = dbg_json_hex(line, "addr_hi", 0xFFFFFFFFu);
    const int asked = dbg_json_i32(line, "count", 256);
    *count = asked < 2 ? 1 : asked > 2048 ? 2048 : asked;
    return asked;
}

int dbg_parse_range_list(const char* text, AddressRange* ranges, int capacity)
{
    if (!text) return 0;
    const char* s = skip_blanks(text);
    if (!*s) return 0;
    int n = 0;
    for (;;) {
        uint32_t lo = 0, hi = 0;
        if (!range_number(&s, &lo)) return -1;
        s = skip_blanks(s);
        if (*s != ',') return -1;
        s = skip_blanks(s + 1);
        if (!range_number(&s, &hi)) return -1;
        lo &= 0x1FFFFFFFu;
        hi &= 0x1FFFFFFFu;
        if (hi <= lo) return -1;
        if (n >= capacity) return -2;
        ranges[n].lo = lo;
        ranges[n].hi = hi;
        n++;
        s = skip_blanks(s);
        if (!*s) return n;
        if (*s != ';') return -1;
        s = skip_blanks(s + 1);
        if (!*s) return -1;  // an empty range after ';'
    }
}

void dbg_request_command(const char* line, char out[64])
{
    if (dbg_json_field(line, "cmd", out, 64)) return;
    // A plain text request: the whole line is the name.
    size_t n = 0;
    while (line[n] && n < 63) {
        out[n] = line[n];
        n++;
    }
    while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\r')) n--;
    out[n] = '\0';
}

int dbg_request_id(const char* line)
{
    const char* at = std::strstr(line, "\"id\"");
    if (!at) return 0;
    at += 4;
    while (*at == ' ' || *at == ':') at++;
    if (*at == '"') at++;
    int32_t id = 0;
    if ((*at == '-' || (*at >= '0' && *at <= '9')) && platform_parse_i32(at, ENV_BASE_DETECT, &id)) return id;
    return 0;
}
