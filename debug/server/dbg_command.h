// What a debug command family needs of the server: the table entry, the reply functions and
// the readers of request fields. Handlers run on the emulation thread inside the safe point (diag_safe_point), one
// request at a time, and write their reply through the functions below.
//
// Request fields are found by text search in the request line, not by parsing it as JSON:
// the first occurrence of the quoted key anywhere in the line counts (also inside another
// value); blanks and colons after it are skipped; a quoted value has no escapes; a bare
// token that consists of decimal digits only reaches dbg_json_field rewritten as "0x..."
// hexadecimal. Clients rely on these rules.
//
// A family registers by listing its DebugCommand array (and its arming function, if any)
// in the family table of debug/server/dbg_table.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

// What running a command may change, checked by the server before the handler runs
// (dbg_request_needs_opt_in). The last two are refused unless KORVINALE_DEBUG_ALLOW_CONTROL=1
// was set at start-up.
enum DebugCommandAccess : uint8_t {
    // Reads state, or changes only the diagnostics' own state (rings, recorders, filters,
    // watches that record).
    k_dbg_reads = 0,
    // Changes the guest machine or how it runs (memory, registers, input, save states, run
    // control and stopping, timing, pacing and load shortcuts, emulation and translation
    // switches, the disc), the picture's settings, loads code, or ends the program.
    k_dbg_controls = 1,
    // Writes files (into the output folder only, see dbg_output_path).
    k_dbg_writes_files = 2,
};

// One command of the table. Names are unique over all families.
struct DebugCommand {
    const char* name;
    void (*handler)(int id, const char* line);
    DebugCommandAccess access;
    // For a command that reads unless asked for more: the request fields that ask for the
    // access above, as "key" (the field is present) or "key=value" (it has that value),
    // separated by commas; a request with none of them only reads. Null: every request
    // needs the access.
    const char* when = nullptr;
};

// A family's commands (ending with an entry whose name is null) and the function that arms
// its recorder rings when the server starts (null when it has none).
struct DebugCommandFamily {
    const DebugCommand* commands;
    void (*arm)();
};

// ---- Replies ----
// Every piece appended ends with "\n"; the pieces of one reply concatenate to one JSON value.
// A reply never grows past the reply limit (64 MiB): a piece that would pass it is dropped
// with every later piece, and once the handler returns the cut reply is closed (open
// strings, arrays and objects), so the client still receives one valid JSON value, marked
// "truncated":true in its outermost object. Listing handlers stop adding records when
// dbg_reply_room() says a record no longer fits, so that their own closing parts are kept.

// printf-style; appends the text and "\n". Nothing outside a running command.
void dbg_reply_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends a NUL-terminated text and "\n".
void dbg_reply_append(const char* text);
// Appends "{"id":<id>,"ok":true}".
void dbg_reply_ack(int id);
// Appends the error form "{"id":<id>,"ok":false,"error":"<text>"}" with text escaped.
void dbg_reply_error(int id, const char* text);
// Bytes that later pieces may still take (each piece costs its length plus one).
uint64_t dbg_reply_room();

// Closes a JSON text that was cut between two tokens, in place: open strings, arrays and
// objects are closed, a dangling comma dropped, a key without a value given null, and the
// outermost object gets "truncated":true. text holds length bytes in a buffer of capacity
// bytes (the closing needs at most the nesting depth plus 48). Returns the new length (the
// text then ends with "\n"), the unchanged length when nothing was open, or 0 when the text
// cannot be closed (no JSON value in it, or nested deeper than 1024).
uint64_t dbg_json_close_cut(char* text, uint64_t length, uint64_t capacity);

// Escapes text for use inside a JSON string (a double quote and a backslash get a backslash,
// other characters below 0x20 become \u00XX with upper-case digits) into out (always
// terminated when size > 0; cut at a whole escape). Returns the length written.
size_t dbg_json_escape(const char* text, char* out, size_t size);

// Writes a JSON array of the values as "0x%08X" strings at buf[*pos] and advances *pos.
// Values stop 16 bytes before size, so the closing bracket always fits.
void dbg_format_hex_list(char* buf, uint64_t size, uint64_t* pos, const uint32_t* values, int count);

// One memory-card transaction as card_txn_dump lists it.
struct CardTransaction {
    uint32_t txn_seq, start_byte_seq, end_byte_seq;
    uint32_t start_func, end_func;  // guest addresses
    uint8_t slot, cmd;
    uint16_t sector, acks;
    uint8_t terminal_state;
    uint8_t end_reason;  // 0 open, 1 success, 2..6 abort kinds
    uint16_t bytes;      // bytes exchanged
    uint8_t tx[256], rx[256];
};
// Appends the transaction as one JSON object over several pieces.
void dbg_reply_card_txn(const CardTransaction& txn, bool live);

// ---- Request fields ----
// The field's value into out (cut to size - 1 characters); null when the key is absent.
char* dbg_json_field(const char* line, const char* key, char* out, unsigned size);
// A number with base detection (decimal, 0x hexadecimal, leading-0 octal) after the key,
// one opening quote stepped over; def when the key is absent or no number follows. The
// 32-bit forms convert as the C library does where long is 32 bits (saturating signed;
// unsigned modulo 2^32, all ones beyond the range).
int64_t dbg_json_i64(const char* line, const char* key, int64_t def);
int32_t dbg_json_i32(const char* line, const char* key, int32_t def);
uint32_t dbg_json_u32(const char* line, const char* key, uint32_t def);
// A hexadecimal number read through dbg_json_field (into buffer_size bytes): "0x" optional,
// a bare decimal arrives rewritten as hexadecimal, a quoted decimal is read as hexadecimal.
// def when the field is absent.
uint32_t dbg_json_hex(const char* line, const char* key, uint32_t def, unsigned buffer_size = 32);
uint64_t dbg_json_hex64(const char* line, const char* key, uint64_t def, unsigned buffer_size = 32);

// The common ring-query fields: seq_lo, seq_hi (text fields, unsigned 64-bit with base
// detection, default 0), addr_lo, addr_hi (hexadecimal, defaults 0 and 0xFFFFFFFF) and count
// (default 256, clamped to 1..2048). Returns count before its upper clamp.
int dbg_parse_range_query(const char* line, uint64_t* seq_lo, uint64_t* seq_hi, uint32_t* addr_lo,
                          uint32_t* addr_hi, int* count);

struct AddressRange {
    uint32_t lo, hi;
};
// Parses "lo,hi;lo,hi..." (physical addresses, hi > lo): the number of ranges, 0 for an
// empty text, -1 for a malformed one, -2 when there are more than capacity.
int dbg_parse_range_list(const char* text, AddressRange* ranges, int capacity);

// ---- Files and guest memory ----
// The path to write a file a command writes. Files go into the run's output folder only:
// `name` must be a relative path below it without empty, "." or ".." parts and without parts
// that begin with '.' (sub-folders must exist and are never reached through a link); the
// file must be new or one the server wrote (in this run or an earlier one). Returns null with
// the path to write in out (through the held folder: "/proc/self/fd/<n>/<file>"; for the
// reply, show the name), or the error text to reply with.
const char* dbg_output_path(const char* name, char* out, size_t size);
// The same for a folder a command writes files of its own naming into: created when missing;
// out receives the folder's path to append "/<file>" to.
const char* dbg_output_folder_path(const char* name, char* out, size_t size);

// The error texts of a command (or a request option) that needs KORVINALE_DEBUG_ALLOW_CONTROL:
// one that changes the machine, and one that writes files.
extern const char* const k_dbg_control_refused;
extern const char* const k_dbg_files_refused;
// True when running this request needs the opt-in: the command is of the control or
// file-writing kind and the request carries one of its `when` fields (or it has none). The
// fields are found as handlers find them (dbg_json_field), so a request a handler would act on
// is never taken for a reading one.
bool dbg_request_needs_opt_in(const DebugCommand* command, const char* line);
// True with the control opt-in: a command of kind k_dbg_reads whose request may ask for a
// change checks it before changing anything (and answers k_dbg_control_refused without it).
bool dbg_control_allowed();
// True when the request asks for reads through the guest bus ("side_effects":1).
bool dbg_side_effects_requested(const char* line);
// Reads len guest bytes at addr into out. By default a side-effect-free peek of RAM,
// scratchpad and ROM; with side_effects the guest bus read path (I/O registers answer as the
// CPU's reads would, with their side effects), which needs the control opt-in. Returns null,
// or the error text to reply with.
const char* dbg_read_guest(uint32_t addr, uint8_t* out, uint32_t len, bool side_effects);
