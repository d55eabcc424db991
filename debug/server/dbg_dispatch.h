// Running one debug request line as the server does at a safe point, without the transport:
// for the server itself, its tests and the fuzzing of the protocol. Emulation thread only.
#pragma once

#include <cstdint>

struct DebugCommand;

// The command name: the "cmd" field, else the whole line cut to 63 characters without
// trailing blanks and carriage returns.
void dbg_request_command(const char* line, char out[64]);
// The "id" field as a signed 32-bit number with base detection, 0 when absent or not a number.
int dbg_request_id(const char* line);
// The table entry named `name`, or null.
const DebugCommand* dbg_find_command(const char* name);

// Whether requests of the control and file-writing kinds run (the start routine sets it from
// KORVINALE_DEBUG_ALLOW_CONTROL; off until then).
void dbg_set_control_allowed(bool on);

// Creates the reply buffer with its initial capacity (64 KiB); false when that fails.
bool dbg_reply_init();
// Runs one request line into the reply buffer: the command's handler between the host-work
// brackets, or the error reply for an unknown or refused command. An empty line runs nothing.
void dbg_run_request(const char* line);
// The last reply (NUL-terminated) and its length.
const char* dbg_reply_text(uint64_t* length);
