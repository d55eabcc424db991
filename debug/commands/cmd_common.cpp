// Shared pieces of the command families (see cmd_common.h).
#include "debug/commands/cmd_common.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/server/dbg_command.h"

namespace {

// Room behind the text for closing a cut one (its brackets, "truncated" and the line break).
constexpr size_t k_close_room = 1200;

} // namespace

// The block is k_close_room bytes larger than cap, which counts text only. When the allocation
// fails, buf stays null and that turns later put, printf, reply and close calls into no-ops.
bool dbg_text_open(DbgText* t, size_t cap)
{
    t->cap = cap;
    t->len = 0;
    t->cut = false;
    t->buf = static_cast<char*>(std::malloc(cap + k_close_room));
    if (!t->buf) return false;
    t->buf[0] = '\0';
    return true;
}

void dbg_text_put(DbgText* t, const char* bytes, size_t n)
{
    if (!t->buf || t->cut) return;
    // Keeps len <= cap. A text that fills cap exactly still has its NUL in the room behind it.
    if (t->len + n > t->cap) {
        t->cut = true;
        return;
    }
    std::memcpy(t->buf + t->len, bytes, n);
    t->len += n;
    t->buf[t->len] = '\0';
}

void dbg_text_printf(DbgText* t, const char* format, ...)
{
    if (!t->buf || t->cut) return;
    va_list args;
    va_start(args, format);
    // The extra byte is for the NUL, so a piece of exactly cap - len characters still fits.
    const size_t room = t->cap - t->len + 1;
    const int n = std::vsnprintf(t->buf + t->len, room, format, args);
    va_end(args);
    if (n < 0 || size_t(n) >= room) {
        // vsnprintf has already written the start of the piece that did not fit; ending the text
        // at the old length drops it whole.
        t->buf[t->len] = '\0';
        t->cut = true;
        return;
    }
    t->len += size_t(n);
}

void dbg_text_reply(DbgText* t)
{
    if (!t->buf) return;
    if (t->cut) {
        const uint64_t n = dbg_json_close_cut(t->buf, t->len, t->cap + k_close_room);
        // The closing ends in a line break, which the append adds again.
        if (n > 0) {
            t->len = size_t(n);
            if (t->buf[t->len - 1] == '\n') t->buf[--t->len] = '\0';
        }
    }
    dbg_reply_append(t->buf);
    dbg_text_free(t);
}

void dbg_text_close(DbgText* t, const char* format, ...)
{
    if (!t->buf) return;
    // A text already cut is closed as a cut reply is; the closing part would not match it.
    if (t->cut) return dbg_text_reply(t);
    char closing[64];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(closing, sizeof closing, format, args);
    va_end(args);
    // Borrows 64 bytes of the closing room, so the closing fits even when len equals cap. This
    // must come after the cut test: dbg_text_reply passes cap + k_close_room as the buffer size
    // for a cut text, which is true only while cap is unchanged.
    t->cap += sizeof closing;
    if (n > 0) dbg_text_put(t, closing, size_t(n) < sizeof closing ? size_t(n) : sizeof closing - 1);
    dbg_text_reply(t);
}

void dbg_text_free(DbgText* t)
{
    std::free(t->buf);
    t->buf = nullptr;
}

bool dbg_dump_open(DbgDump* d, int id, uint64_t total, uint64_t oldest, size_t cap)
{
    d->emitted = 0;
    if (!dbg_text_open(&d->t, cap)) {
        dbg_reply_error(id, "oom");
        return false;
    }
    dbg_text_printf(&d->t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                    static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest));
    return true;
}

void dbg_dump_close(DbgDump* d)
{
    dbg_text_close(&d->t, "],\"emitted\":%d}", d->emitted);
}

uint64_t dbg_reply_fit(uint64_t per_record)
{
    constexpr uint64_t k_closing = 1024;
    const uint64_t room = dbg_reply_room();
    // With 5024 bytes of room and 400 a record the answer is (5024 - 1024) / 400 = 10. Too little
    // room or a zero record size gives 0.
    return room > k_closing && per_record ? (room - k_closing) / per_record : 0;
}

bool dbg_json_number(const char* line, const char* key, int64_t* out)
{
    // The smallest 64-bit value stands for a missing field, so a request that really sends it
    // reads as absent.
    constexpr int64_t k_absent = INT64_MIN;
    const int64_t v = dbg_json_i64(line, key, k_absent);
    if (v == k_absent) return false;
    *out = v;
    return true;
}

bool dbg_json_has(const char* line, const char* key)
{
    char buf[8];
    return dbg_json_field(line, key, buf, sizeof buf) != nullptr;
}

bool dbg_json_u64_field(const char* line, const char* key, uint64_t* out, unsigned size)
{
    char buf[128];
    if (size > sizeof buf) size = sizeof buf;
    // False leaves *out untouched, so callers set their default first. Text that is no number
    // still gives true, with the value 0 from strtoull.
    if (!dbg_json_field(line, key, buf, size)) return false;
    *out = std::strtoull(buf, nullptr, 0);
    return true;
}

void dbg_hex_text(char* out, const uint8_t* bytes, size_t n, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        // The high half comes first: 0x3F becomes "3f", or "3F" in upper case.
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * n] = '\0';
}
