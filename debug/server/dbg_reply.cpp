// The reply buffer of the running debug command and the reply forms that command families
// share. Emulation thread only: the transport reads the text after the command has finished.
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_server_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Room kept free at the limit for closing a cut reply: its closing brackets and the marker.
constexpr uint64_t k_close_reserve = 4096;
// Nesting deeper than this is not closed; such a cut reply becomes the error form.
constexpr int k_close_max_depth = 1024;
constexpr size_t k_format_stack = 65536;

struct DebugReplyBuffer {
    char* text = nullptr;
    uint64_t capacity = 0;
    uint64_t length = 0;
    uint64_t limit = k_dbg_reply_limit;
    bool running = false;  // a command is running: appends are taken
    bool cut = false;      // a piece was dropped at the limit; later pieces are dropped too
};
DebugReplyBuffer g_reply;
// Formatting space of dbg_reply_printf: static, because handlers may run on a small fiber
// stack.
char g_format[k_format_stack];

// Grows the buffer to hold `needed` bytes, doubling up to the limit. False when it cannot.
bool reserve(uint64_t needed)
{
    if (needed <= g_reply.capacity) return true;
    if (needed > g_reply.limit) return false;
    uint64_t cap = g_reply.capacity ? g_reply.capacity : k_dbg_reply_initial;
    while (cap < needed) cap *= 2;
    if (cap > g_reply.limit) cap = g_reply.limit;
    char* grown = static_cast<char*>(std::realloc(g_reply.text, size_t(cap)));
    if (!grown) return false;
    g_reply.text = grown;
    g_reply.capacity = cap;
    return true;
}

void append_bytes(const char* text, size_t n)
{
    if (!g_reply.running || g_reply.cut) return;
    const uint64_t needed = g_reply.length + n + 2;  // the text, "\n" and the NUL
    if (needed + k_close_reserve > g_reply.limit || !reserve(needed)) {
        g_reply.cut = true;
        return;
    }
    std::memcpy(g_reply.text + g_reply.length, text, n);
    g_reply.length += n;
    g_reply.text[g_reply.length++] = '\n';
    g_reply.text[g_reply.length] = '\0';
}

// ---- Closing a cut JSON text ----
// Per open container: its kind and where the parse stands inside it.
enum CutState : uint8_t {
    k_want_first,  // just opened: a key (object) or value (array), or the close
    k_want_key,    // after a comma in an object
    k_want_colon,  // after a key
    k_want_value,  // after a colon, or after a comma in an array
    k_have_value,  // after a member or element: a comma or the close
};
struct CutLevel {
    char open;  // '{' or '['
    CutState state;
    uint64_t comma;  // position of the last comma at this level
};

void took_value(CutLevel* top)
{
    if (top) top->state = k_have_value;
}

} // namespace

uint64_t dbg_json_close_cut(char* text, uint64_t length, uint64_t capacity)
{
    static CutLevel levels[k_close_max_depth];
    int depth = 0;
    bool in_string = false, escaped = false, any = false;
    CutLevel* top = nullptr;
    for (uint64_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') {
                in_string = false;
                if (top && top->open == '{' && (top->state == k_want_first || top->state == k_want_key))
                    top->state = k_want_colon;
                else
                    took_value(top);
            }
            continue;
        }
        switch (c) {
        case '{':
        case '[':
            if (depth >= k_close_max_depth) return 0;
            any = true;
            took_value(top);
            levels[depth] = {c, k_want_first, 0};
            top = &levels[depth++];
            break;
        case '}':
        case ']':
            if (depth == 0) return 0;
            depth--;
            top = depth ? &levels[depth - 1] : nullptr;
            break;
        case '"':
            any = true;
            in_string = true;
            break;
        case ',':
            if (top) {
                top->state = top->open == '{' ? k_want_key : k_want_value;
                top->comma = i;
            }
            break;
        case ':':
            if (top) top->state = k_want_value;
            break;
        case ' ':
        case '\t':
        case '\n':
        case '\r':
            break;
        default:  // a number, true, false or null
            any = true;
            took_value(top);
            break;
        }
    }
    if (!any) return 0;
    if (depth == 0 && !in_string) return length;  // nothing open: already whole
    // What the closing adds: a quote, "null", the closers with the marker, "\n" and the NUL.
    if (length + 8 + uint64_t(depth) + 32 > capacity) return 0;
    uint64_t n = length;
    while (!in_string && n > 0 && (text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r'))
        n--;
    if (in_string) {
        if (escaped) n--;  // a lone backslash cannot end a string
        text[n++] = '"';
        if (top && top->open == '{' && (top->state == k_want_first || top->state == k_want_key))
            top->state = k_want_colon;
        else
            took_value(top);
    }
    for (int d = depth - 1; d >= 0; --d) {
        CutLevel& l = levels[d];
        if (l.state == k_want_colon) {
            std::memcpy(text + n, ":null", 5);
            n += 5;
        } else if (l.state == k_want_value && l.open == '{') {
            std::memcpy(text + n, "null", 4);
            n += 4;
        } else if (l.state == k_want_key || (l.state == k_want_value && l.open == '[')) {
            n = l.comma;  // a dangling comma: drop it and what follows
        }
        if (d == 0 && l.open == '{') {
            const char* mark = l.state == k_want_first ? "\"truncated\":true}" : ",\"truncated\":true}";
            const size_t m = std::strlen(mark);
            std::memcpy(text + n, mark, m);
            n += m;
        } else {
            text[n++] = l.open == '{' ? '}' : ']';
        }
        // The closed container is a value of its parent.
        if (d > 0) levels[d - 1].state = k_have_value;
    }
    text[n++] = '\n';
    text[n] = '\0';
    return n;
}

bool dbg_reply_init()
{
    if (g_reply.text) return true;
    g_reply.text = static_cast<char*>(std::malloc(size_t(k_dbg_reply_initial)));
    if (!g_reply.text) return false;
    g_reply.capacity = k_dbg_reply_initial;
    g_reply.length = 0;
    g_reply.text[0] = '\0';
    return true;
}

void dbg_reply_set_limit(uint64_t bytes)
{
    if (bytes < k_dbg_reply_initial) bytes = k_dbg_reply_initial;
    if (bytes > k_dbg_reply_limit) bytes = k_dbg_reply_limit;
    g_reply.limit = bytes;
}

uint64_t dbg_reply_limit() { return g_reply.limit; }

void dbg_reply_begin()
{
    g_reply.length = 0;
    if (g_reply.text) g_reply.text[0] = '\0';
    g_reply.cut = false;
    g_reply.running = g_reply.text != nullptr;
}

void dbg_reply_end(int id)
{
    if (g_reply.running && g_reply.cut) {
        // The limit reserve is there for this: the closing always fits in the buffer.
        const uint64_t room = g_reply.length + k_close_reserve;
        uint64_t n = reserve(room < g_reply.limit ? room : g_reply.limit)
                         ? dbg_json_close_cut(g_reply.text, g_reply.length, g_reply.capacity)
                         : 0;
        if (n == 0) {
            g_reply.length = 0;
            g_reply.cut = false;
            dbg_reply_error(id, "reply too large");
            n = g_reply.length;
        }
        g_reply.length = n;
    }
    g_reply.running = false;
}

bool dbg_reply_running() { return g_reply.running; }

const char* dbg_reply_text(uint64_t* length)
{
    if (length) *length = g_reply.length;
    return g_reply.text ? g_reply.text : "";
}

uint64_t dbg_reply_room()
{
    if (!g_reply.running || g_reply.cut) return 0;
    const uint64_t used = g_reply.length + 2 + k_close_reserve;
    return used >= g_reply.limit ? 0 : g_reply.limit - used;
}

void dbg_reply_printf(const char* format, ...)
{
    if (!g_reply.running) return;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(g_format, sizeof g_format, format, args);
    va_end(args);
    if (n >= 0 && size_t(n) < sizeof g_format) {
        append_bytes(g_format, size_t(n));
    } else if (n >= 0) {
        char* big = static_cast<char*>(std::malloc(size_t(n) + 1));
        if (big) {
            std::vsnprintf(big, size_t(n) + 1, format, again);
            append_bytes(big, size_t(n));
            std::free(big);
        }
    }
    va_end(again);
}

void dbg_reply_append(const char* text)
{
    if (text) append_bytes(text, std::strlen(text));
}

void dbg_reply_ack(int id) { dbg_reply_printf("{\"id\":%d,\"ok\":true}", id); }

size_t dbg_json_escape(const char* text, char* out, size_t size)
{
    if (!out || size == 0) return 0;
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
        char esc[8];
        size_t m;
        if (*p == '"' || *p == '\\') {
            esc[0] = '\\';
            esc[1] = char(*p);
            m = 2;
        } else if (*p < 0x20) {
            std::snprintf(esc, sizeof esc, "\\u00%02X", unsigned(*p));
            m = 6;
        } else {
            esc[0] = char(*p);
            m = 1;
        }
        if (n + m >= size) break;
        std::memcpy(out + n, esc, m);
        n += m;
    }
    out[n] = '\0';
    return n;
}

void dbg_reply_error(int id, const char* text)
{
    char escaped[1024];
    dbg_json_escape(text, escaped, sizeof escaped);
    dbg_reply_printf("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, escaped);
}

void dbg_format_hex_list(char* buf, uint64_t size, uint64_t* pos, const uint32_t* values, int count)
{
    if (!buf || !pos || *pos + 2 > size) return;
    int n = std::snprintf(buf + *pos, size_t(size - *pos), "[");
    if (n > 0) *pos += uint64_t(n);
    for (int i = 0; i < count && *pos + 16 < size; ++i) {
        n = std::snprintf(buf + *pos, size_t(size - *pos), "%s\"0x%08X\"", i ? "," : "", values[i]);
        if (n < 0 || *pos + uint64_t(n) >= size) break;
        *pos += uint64_t(n);
    }
    n = std::snprintf(buf + *pos, size_t(size - *pos), "]");
    if (n > 0 && *pos + uint64_t(n) < size) *pos += uint64_t(n);
}

void dbg_reply_card_txn(const CardTransaction& t, bool live)
{
    static const char* const k_end_reasons[] = {"open",        "success",       "abort_reselect", "abort_reset",
                                                "abort_slot", "abort_bad_cmd", "abort_other"};
    const char* reason = t.end_reason < 7 ? k_end_reasons[t.end_reason] : "unknown";
    dbg_reply_printf("{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
                     "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
                     "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
                     t.txn_seq, unsigned(t.slot), unsigned(t.cmd), unsigned(t.sector), unsigned(t.bytes),
                     unsigned(t.acks), t.start_byte_seq, t.end_byte_seq, t.start_func, t.end_func, reason,
                     unsigned(t.terminal_state), live ? "true" : "false");
    const unsigned n = t.bytes < 256 ? t.bytes : 256;
    for (unsigned i = 0; i < n; ++i) {
        if (i) dbg_reply_append(",");
        dbg_reply_printf("\"0x%02X\"", unsigned(t.tx[i]));
    }
    dbg_reply_append("],\"rx\":[");
    for (unsigned i = 0; i < n; ++i) {
        if (i) dbg_reply_append(",");
        dbg_reply_printf("\"0x%02X\"", unsigned(t.rx[i]));
    }
    dbg_reply_append("]}");
}
