// The netplay session engine, the netplay session and the rewind engine as the rest of the
// runtime asks them. None of them is part of this runtime, so every entry point gives a fixed
// answer: no session, nothing enabled, zero, an empty action (netplay_iface.def lists them).
#pragma once

#include <cstddef>
#include <cstdint>

#include "mods/netplay_host_settings.h"
#include "state/netplay.h"

struct CpuContext;

#define NETPLAY_ANSWER(type, name, params, answer) type name params;
#define NETPLAY_NOTHING(name, params) void name params;
#include "state/netplay_iface.def"
#undef NETPLAY_ANSWER
#undef NETPLAY_NOTHING

// A session is running: never in this runtime (unless a test pretends one).
bool netplay_is_active();
// The guest PC the session reports: 0.
uint32_t netplay_current_pc();
// The session's architecture: "off", 0 players of at most 0; 0.
int32_t netplay_architecture(char* text, size_t size, int32_t* max_players, int32_t* players);
// The stall text "off", tick 0 and lead 0.
void netplay_stall_info(char* text, size_t size, uint32_t* tick, int32_t* lead);
// The link status text "off".
void netplay_link_status_text(char* text, size_t size);
// "openbios" into a buffer of at least 9 characters and 0; -1 otherwise.
int32_t netplay_bios_backend_name(char* text, size_t size);

// The host's settings offered through the lobby (mods/netplay_host_settings.h): never null,
// the zero-filled record (not valid) in this runtime unless a test installs one.
const NetplayHostSettings* netplay_host_settings();

// The rewind browser's overlay: clears the outputs; false (no image).
bool rewind_overlay_image(const uint32_t** pixels, int32_t* width, int32_t* height);
// A title (through its mods) may block rewind; start-up clears it.
void rewind_set_title_blocked(int32_t blocked);
bool rewind_title_blocked();

// Tests of callers' session branches: netplay_is_active and netplay_current_pc answer these.
void netplay_test_pretend_session(bool active, uint32_t current_pc);
// Tests of the host-plan path: netplay_host_settings answers this record (null: the empty one).
void netplay_test_set_host_settings(const NetplayHostSettings* host);
