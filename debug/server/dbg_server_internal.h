// The pieces of the debug server that talk to each other but not to command families: the
// reply buffer's life around one request, the family arming, the access policy that the
// transport sets up and the mailbox steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "debug/server/dbg_dispatch.h"

// ---- Reply buffer (emulation thread) ----
constexpr uint64_t k_dbg_reply_initial = 65536;
constexpr uint64_t k_dbg_reply_limit = 64ull << 20;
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

// ---- Dispatch (emulation thread) ----
// Calls every family's arming function, in table order.
void dbg_arm_families();

// ---- Access policy (set up by the start routine) ----
// The folder that file-writing commands write into (dbg_output.cpp): made when missing (mode
// 0700) and held open for the run; false with a message when it cannot be had. Close lets it
// go (commands then write nothing).
bool dbg_output_open(const char* dir, std::string* error);
void dbg_output_close();
// Its absolute path without a trailing '/'; empty while none is open.
const char* dbg_output_dir();

// ---- Transport ----
// The longest request line (bytes before its line feed); a longer one is refused.
constexpr int k_dbg_line_max = 8191;
// Sends a reply on a connection: blocking, 2 s per send call, 15 s in all, in chunks of at
// most 1 MiB; stops at the first failure. Returns the milliseconds spent (also added to the
// cumulative send time).
uint64_t dbg_send_all(int fd, const void* data, uint64_t length);
// True when the line carries the run's token (compared in constant time).
bool dbg_token_matches(const char* line);
// Starts the acceptor and the worker threads on the listening socket; false (nothing left
// running) when they cannot be started. Stopping joins them and closes waiting connections.
bool dbg_connections_start(int listen_fd);
void dbg_connections_stop();

// ---- Mailbox (dbg_mailbox.cpp) ----
// Open while the server serves; closing it wakes every worker that waits for a reply.
void dbg_mailbox_open(bool open);
bool dbg_mailbox_is_open();
// Workers post one at a time: the turn is taken (waiting as long as for a reply; false when
// it could not be had) before posting and given back once the reply buffer is released.
bool dbg_mailbox_turn_take();
void dbg_mailbox_turn_give();
// Posts the line and waits for its reply; true when it is in the reply buffer (state 2), with
// the request's number in *seq either way.
bool dbg_mailbox_post_and_wait(const char* line, uint64_t* seq);
// The worker is done with the reply buffer of request seq (state back to 0).
void dbg_mailbox_release(uint64_t seq);
// The worker has sent (or given up on) the reply of request seq; the waiting safe point may
// go on (quit waits for its acknowledgement to be sent, at most timeout_ms).
void dbg_mailbox_mark_sent(uint64_t seq);
void dbg_mailbox_wait_sent(uint64_t seq, int timeout_ms);
// The mailbox steps of dbg_server_poll (emulation thread): take copies the posted request's
// line and returns its number (0 when nothing is posted); finish marks that request done
// unless a newer one was posted meanwhile, whose client must not get this reply.
uint64_t dbg_mailbox_take(char* line, size_t size);
void dbg_mailbox_finish(uint64_t seq);
// How long a worker waits for the emulation thread before the busy reply (30 s; whole
// seconds, at least one).
void dbg_set_reply_wait_ms(int total_ms);

// Set by the quit command: once its acknowledgement has been sent the run ends in order
// (dbg_server_poll); served clears it.
void dbg_request_quit();
bool dbg_quit_requested();
void dbg_quit_served();
