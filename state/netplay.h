// The netplay front: the part of two-player online play that lives in the runtime itself. The
// settings record and its environment overrides, local pad records, the user texts for start
// failures and match-ending faults, seat mapping and the start-timing diagnostics. The
// per-frame admission wait, the presentation of a session and the two routines that end a run
// are bring-up's (app/netplay_front.h). The session engine (transport, lobby, rollback) is not
// part of this runtime: its entry points give fixed answers (netplay_iface.h), so no session
// ever starts and a request for one is refused with "This build has no netplay". Emulation
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mods/pad_record.h"

// One pad as the front hands it on: buttons active low (0xFFFF none pressed), four stick bytes
// (0x80 centre), the serial port's pad type 0..3 (3 the steering type) and a valid flag.
using NetplayPadRecord = PadRecord;
static_assert(sizeof(NetplayPadRecord) == 8, "netplay pad records are 8 bytes");

// The netplay settings that start-up fills before a session starts.
struct NetplayConfig {
    bool enabled;              // PSX_NETPLAY; --netplay and every --net-* option
    int32_t slot;              // PSX_NET_SLOT; --net-slot
    uint32_t host_spectates;   // PSX_NET_HOST_SPECTATES
    int32_t player_count_mode; // the session's slot count: PSX_NET_SLOTS, 2
    int32_t input_player;      // PSX_NET_INPUT_PLAYER; --net-input-player; -1
    int32_t input_delay;       // PSX_NET_DELAY; --net-delay; 2
    int32_t prediction;        // PSX_NET_PREDICTION; 4
    int32_t force_turn;        // PSX_NET_FORCE_TURN
    int32_t transport;         // PSX_NET_TRANSPORT: 1 "ice", 2 "lan"; 0
    uint32_t mode;             // PSX_NET_MODE: 0 delay, 1 rollback (only when the title allows it)
    uint32_t guest_memcard;    // PSX_NET_GUEST_MEMCARD
    char profile_digest[65];   // the settings digest: 64 hex digits, filled by start-up, or ""
    uint32_t session_id;       // PSX_NET_SESSION_ID; --net-session-id; 1
    char bind_address[64];     // PSX_NET_BIND; --net-bind; "0.0.0.0:7777"
    char peer_address[64];     // PSX_NET_PEER; --net-peer
    uint32_t engine_words[16]; // read only by a session engine
};

// ---- settings ----
// Clears the record and sets the defaults above.
void netplay_config_defaults(NetplayConfig* config);
// Applies the PSX_NETPLAY and PSX_NET_* overrides in the order of the record, then the title
// profile's rollback rule. A number that is not a whole decimal number, or a transport or mode
// word that is not understood, keeps the value and says so on standard error.
void netplay_config_from_env(NetplayConfig* config);
// After the command line: when netplay stayed off although a PSX_NET_* setting is made, says
// so on standard error (the run goes on offline).
void netplay_config_check_offline(const NetplayConfig* config);
// The lobby's address: PSX_NET_LOBBY_URL when set and non-empty, else the built-in one.
const char* netplay_lobby_url();

// ---- texts ----
// The user text of a fault code that ends a match, or null (also for the codes that end it
// without a text: "sdl_window_close", "netplay_barrier_escape", "netplay_escape").
const char* netplay_fault_text(const char* code);
// "ok", "bad arguments", ... for the seat-mapping codes 0..4; "unknown" otherwise.
const char* netplay_seat_error_name(int32_t code);
// Builds the start failure text for a result code (see the .cpp for the cases): built is 0
// in this runtime, which always gives "This build has no netplay: ...". Returns out.
const char* netplay_start_error_text(int32_t code, int32_t built, const char* bind, const char* peer, int32_t stage,
                                     int32_t system_error, const char* system_text, char* out, size_t size);
// The kind of a socket error number: 1 not allowed, 2 port taken, 3 not a local address, 0 other.
int32_t netplay_socket_error_kind(int32_t system_error);
// "korvinale: netplay start failed (%d) — <text> (slot=%d bind=%s peer=%s)" on standard error.
void netplay_report_start_failure(int32_t code, const NetplayConfig* config);

// ---- seats and small rules ----
// Maps seats (connections) to session slots 1..slot_count-1: by id (a seat holds a slot's id)
// or by offset (a seat holds a slot number minus offset). 0 with slot_of_seat filled; -1 with
// *code set (1 bad arguments, 2 a seat holds no slot, 3 two connections for one slot, 4 a slot
// without a connection).
int32_t netplay_map_seats(const int32_t* slot_ids, int32_t by_id, int32_t slot_count, int32_t offset,
                          const int32_t* seats, int32_t seat_count, int32_t* slot_of_seat, int32_t* code);
// start non-zero and now - start >= limit (unsigned 32-bit milliseconds, wrapping).
bool netplay_elapsed_at_least(uint32_t start, uint32_t now, uint32_t limit);
// The session engine's policy table (no caller in this runtime).
int32_t netplay_policy_decision(int32_t type, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f);

// ---- pads ----
// Sets valid; a type above 3 becomes 0; type 0 centres every stick byte, types 1 and 2 snap
// stick bytes of 105..151 to 128, type 3 only the first (the others are steering bytes).
void netplay_pad_normalize(NetplayPadRecord* record);
// Writes the record into the emulated pad of port 0 or 1 (other ports are ignored).
void netplay_pad_apply(int port, const NetplayPadRecord* record);
// The pad sampler's hand-over outside a session: the same as netplay_pad_apply, and the
// selfcheck records what was applied.
void netplay_apply_pad(int port, const PadRecord* record);

// ---- Start-timing diagnostics ----
// The PSX_START_BISECT* and PSX_START_CONSUMER switches (on only for the exact value "1",
// read once, announced once on standard error).
bool netplay_start_bisect_enabled();
bool netplay_bisect_no_gc_update();
bool netplay_bisect_no_tiphold_capture();
bool netplay_bisect_no_catchup();
bool netplay_bisect_no_replay_produce();
bool netplay_bisect_spin();
bool netplay_start_consumer_enabled();
// One start-bisect line: the path name, the frame number and the Start samples of the SDL,
// capture, stage and serial-port paths (below 0 prints "-"), the latch, the tip hold and the
// resimulation flag.
void netplay_start_bisect_log(const char* path, uint32_t frame, int sdl, int cap, int stage, int sio, int latch,
                              int tip_hold, int resim);
// The capture path's sample: the Start bit of the pad word and of the port's device.
void netplay_bisect_cap_sample(uint16_t pad_word, int port);
// The next start-consumer sample number (0 when off), and one sample of a port (0..2).
uint32_t netplay_start_consumer_next_sim();
void netplay_start_consumer_log(int port, uint32_t frame, uint16_t buttons);
// Forgets the switches and the diagnostics state (tests).
void netplay_diag_reset();
