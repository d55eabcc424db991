// The pieces of the debug server that talk to each other but not to command families: the
// reply buffer's life around one request, the family arming, the access policy that the
// transport sets up and the mailbox steps.
#pragma once

#include <cstddef>
#include <cstdint>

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
// Commands of kind k_dbg_controls run only when allowed.
void dbg_set_control_allowed(bool on);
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
