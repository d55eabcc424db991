// The pieces of the debug server that talk to each other but not to command families: the
// reply buffer's life around one request, the request parser, the dispatcher and the
// access policy that the transport sets up.
#pragma once

#include <cstddef>
#include <cstdint>

struct DebugCommand;

// ---- Reply buffer (emulation thread) ----
constexpr uint64_t k_dbg_reply_initial = 65536;
constexpr uint64_t k_dbg_reply_limit = 64ull << 20;
// Creates the buffer with its initial capacity; false when the allocation fails.
bool dbg_reply_init();
bool dbg_reply_ready();
// The most a reply may hold, clamped to 64 KiB .. 64 MiB (KORVINALE_DEBUG_REPLY_LIMIT).
void dbg_reply_set_limit(uint64_t bytes);
uint64_t dbg_reply_limit();
// Empties the buffer and lets the reply functions append (the command-running flag).
void dbg_reply_begin();
// Closes a reply that was cut at the limit (see dbg_command.h; an empty cut reply becomes the
// error "reply too large" with `id`) and stops appending.
void dbg_reply_end(int id);
// True between dbg_reply_begin and dbg_reply_end.
bool dbg_reply_running();
// The reply text (NUL-terminated) and its length.
const char* dbg_reply_text(uint64_t* length);
// Closes a cut JSON text in place: text holds length bytes in a buffer of `capacity`.
// Returns the new length, or 0 when the text cannot be closed (nothing JSON in it, or too
// deep). Pure; exposed for tests.
uint64_t dbg_json_close_cut(char* text, uint64_t length, uint64_t capacity);

// ---- Request parsing ----
// The command name: the "cmd" field, else the whole line cut to 63 characters without
// trailing blanks and carriage returns.
void dbg_request_command(const char* line, char out[64]);
// The "id" field as a signed 32-bit number with base detection, 0 when absent or not a number.
int dbg_request_id(const char* line);

// ---- Dispatch (emulation thread) ----
// The table entry named `name`, or null.
const DebugCommand* dbg_find_command(const char* name);
// Runs one request line into the reply buffer: the command's handler between the host-work
// brackets, or the error reply for an unknown or refused command. An empty line runs nothing.
void dbg_run_request(const char* line);
// Calls every family's arming function, in table order.
void dbg_arm_families();

// ---- Access policy (set up by the start routine) ----
// Commands of kind k_dbg_controls run only when allowed.
void dbg_set_control_allowed(bool on);
bool dbg_control_allowed();
// The folder that file-writing commands write into (absolute, no trailing '/'); empty before
// the server starts (then the working folder is meant).
void dbg_set_output_dir(const char* dir);
const char* dbg_output_dir();

// ---- Transport ----
// Sends a reply on a connection: blocking, 2 s per send call, 15 s in all, in chunks of at
// most 1 MiB; stops at the first failure. Returns the milliseconds spent (also added to the
// cumulative send time).
uint64_t dbg_send_all(int fd, const void* data, uint64_t length);

// The mailbox steps of dbg_server_poll (emulation thread): take copies the posted request's
// line and returns its number (0 when nothing is posted); finish marks that request done
// unless a newer one was posted meanwhile, whose client must not get this reply.
uint64_t dbg_mailbox_take(char* line, size_t size);
void dbg_mailbox_finish(uint64_t seq);
// How long the IO thread waits for the emulation thread before the busy reply (30 s; whole
// seconds, at least one).
void dbg_set_reply_wait_ms(int total_ms);

// Set by the quit command: once its acknowledgement has been sent the process exits.
void dbg_request_quit();
bool dbg_quit_requested();
