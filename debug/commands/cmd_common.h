// What the command families share beyond the server's reply functions: a private text buffer
// for replies built in one piece, the ring-dump form, field presence tests, clamps and
// hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Private text buffers ----
// A reply (or part of one) formatted in a buffer of its own and appended in one piece. A piece
// that does not fit is dropped whole (and so is every later one), and the text is closed as a
// cut reply is, so what reaches the reply is always one JSON value.
struct DbgText {
    char* buf;
    size_t cap;  // bytes the text may take, its NUL excluded
    size_t len;
    bool cut;
};
// Allocates room for cap bytes of text. False (nothing allocated) when memory is short.
bool dbg_text_open(DbgText* t, size_t cap);
void dbg_text_printf(DbgText* t, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends n bytes as they are.
void dbg_text_put(DbgText* t, const char* bytes, size_t n);
// Appends the text to the reply in one piece and frees the buffer.
void dbg_text_reply(DbgText* t);
// Appends the closing part (at most 64 bytes; it always fits, in the room kept behind the
// text) and replies as dbg_text_reply does. Listings that stop at their own margin end so; a
// text that was cut anyway is closed as dbg_text_reply closes it.
void dbg_text_close(DbgText* t, const char* format, ...) __attribute__((format(printf, 2, 3)));
void dbg_text_free(DbgText* t);

// ---- Ring dumps ----
// "{"id":..,"ok":true,"total":..,"oldest":..,"entries":[" ... "],"emitted":N}" in a private
// buffer of `cap` bytes. dbg_dump_open answers "oom" itself when the buffer is not had.
struct DbgDump {
    DbgText t;
    int emitted;
};
bool dbg_dump_open(DbgDump* d, int id, uint64_t total, uint64_t oldest, size_t cap);
// The separator of the next entry: "" before the first, "," after.
inline const char* dbg_dump_sep(const DbgDump* d) { return d->emitted ? "," : ""; }
void dbg_dump_close(DbgDump* d);
// The oldest sequence number a ring of `capacity` records still holds after `total` writes.
inline uint64_t dbg_ring_oldest(uint64_t total, uint64_t capacity) { return total > capacity ? total - capacity : 0; }

// The records of at most per_record bytes each that the reply can still take, its closing
// part kept: listings clamp their counts to it before they print them.
uint64_t dbg_reply_fit(uint64_t per_record);

// ---- Request fields ----
// True with the value when the key is followed by a number (base detection, 64-bit).
bool dbg_json_number(const char* line, const char* key, int64_t* out);
// True when the key is present at all.
bool dbg_json_has(const char* line, const char* key);
// The field read with base detection as an unsigned 64-bit number (the text of dbg_json_field,
// so a bare decimal arrives as hexadecimal text and reads back as the same number).
bool dbg_json_u64_field(const char* line, const char* key, uint64_t* out, unsigned size = 32);
// v below 1 becomes 1, above hi becomes hi.
inline int32_t dbg_clamp_count(int32_t v, int32_t hi) { return v < 1 ? 1 : v > hi ? hi : v; }
// "true" or "false".
inline const char* dbg_bool(bool v) { return v ? "true" : "false"; }

// ---- Bytes as text ----
// Two hexadecimal digits a byte (lower or upper case) into out, which holds 2n + 1 bytes.
void dbg_hex_text(char* out, const uint8_t* bytes, size_t n, bool upper);
