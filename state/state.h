// Save states and the netplay front: what other subsystems ask of them.
#pragma once

#include <string>

// 1 while netplay rollback re-simulates frames; never in this configuration.
int netplay_is_resimulating();
// True while a netplay session runs; never in this configuration.
bool netplay_is_active();

#include <cstdint>

// Guest PC reported by the netplay front; 0 in this configuration.
uint32_t netplay_current_pc();

struct CpuContext;
// A PC at which the netplay session wants guest execution to resume: true with *pc set, or
// false without writing (always in this configuration).
bool netplay_pending_resume_pc(CpuContext* ctx, uint32_t* pc);

// Until the netplay front exists no session is ever active; tests may pretend one is.
void state_inert_set_netplay(bool active, uint32_t current_pc);

struct CpuContext;
// Safe-point services of the event check: a pending save-state save or load (a load long-jumps
// into the scheduler), the netplay and rewind points (empty in this configuration) and the
// selfcheck window's snapshot.
void savestate_service_requests(CpuContext* ctx, uint32_t pc);
void netplay_safe_point_hook(CpuContext* ctx, uint32_t pc);
void selfcheck_snapshot_at_edge(CpuContext* ctx, uint32_t pc);
void rewind_capture_point(CpuContext* ctx, uint32_t pc);
// Safe points the netplay hook was called at (the inert stand-in counts them for tests).
uint64_t state_inert_safe_point_calls();

// Writes the boot save state the first time the guest reaches the game's entry, when armed
// (boot_state_arm_capture in state_format.h).
void boot_state_capture_at_entry(CpuContext* ctx);
// Captures made so far (each armed capture fires once, whatever its outcome).
uint32_t boot_state_captures();
// The selfcheck state is not off (disables idle skip, selects same-thread restore mode 3).
bool selfcheck_armed();

// Writes a sampled pad record into controller slot port (0 or 1; others are ignored).
struct PadRecord;
void netplay_apply_pad(int port, const PadRecord* record);

// ---- What start-up asks of save states and the netplay front ----

// The netplay settings that the command line and PSX_NET_* fill. Netplay is not part of this
// configuration: start-up fills the record and refuses nothing on its account.
struct NetplayConfig {
    bool enabled;
    int32_t slot;
    int32_t input_player;
    char bind_address[64];   // at most 63 characters
    char peer_address[64];   // at most 63 characters
    int32_t input_delay;
    uint32_t session_id;
    int32_t player_count_mode;
    int32_t transport;         // 2: the lobby
    int32_t force_turn;
    char profile_digest[65];   // 64 hexadecimal digits of the mods' profile, or ""
};
// Fills the record with the defaults (netplay off, everything else zero or empty).
void netplay_config_defaults(NetplayConfig* config);
// Applies the PSX_NET_* environment overrides (none in this configuration).
void netplay_config_from_env(NetplayConfig* config);
// Starts a netplay session: 0 when one runs. There is no netplay transport in this
// configuration: always -1.
int netplay_session_start(const NetplayConfig* config);
// Explains a failed session start on standard error, naming the bind and peer addresses.
void netplay_report_start_failure(int result, const NetplayConfig* config);
// Waits for the peers' frame (-1: the session's first, START and the tick-0 admission);
// the simulation tick reached; the teardown that ends a session's run before the guest ran.
int32_t netplay_frame_sync(int32_t frame);
uint32_t netplay_sim_tick();
void runtime_final_teardown();

// The running title's netplay profile (none in this configuration: no title carries one).
struct TitleNetplayProfile {
    int32_t fixes_aspect;          // the profile fixes the display aspect (its selected aspect choice)
    int32_t requires_negotiation;  // peers must negotiate their mod content
};
const TitleNetplayProfile* title_profile_get();
// The profile needs OpenGL retained texture banks; the renderer kind (0 software, 1 OpenGL,
// 2 Vulkan) is allowed: always without a profile.
bool title_profile_needs_gl_textures();
bool title_profile_renderer_allowed(int32_t renderer);
// Selects the profile's aspect choice (0 4:3, 1 16:9, 2 21:9) when the profile allows it.
bool title_profile_select_aspect(int32_t choice);
int32_t title_profile_aspect_mode();
// Save states are allowed (no profile forbids them); the profile's extra state digest.
bool title_profile_allows_savestates();
bool title_profile_has_digest_hook();
uint32_t title_profile_call_digest_hook();
// Applies the title's netplay mod profile for the disc; false with *error set when it cannot.
bool title_netplay_apply_profile(const char* disc_path, std::string* error);
// The host's netplay settings received from the lobby (never active in this configuration).
struct NetplayHostSettings {
    int32_t aspect_width, aspect_height;
    int32_t mode;
    int32_t active;
};
const NetplayHostSettings* netplay_host_settings();

#include "state/bios_identity.h"

// The selfcheck's configuration from its environment switches (none are armed inertly).
void selfcheck_configure_from_env(CpuContext* ctx, uint32_t bios_wordsum, uint32_t entry_pc);
// True while the selfcheck runs its comparison window.
bool selfcheck_in_window();
// Shuts the runtime's services down after guest execution ended (flushes, stops threads).
void runtime_shutdown();
// A title (through its mods) may block rewind; start-up clears it before the mods choose again.
void rewind_set_title_blocked(int32_t blocked);
bool rewind_title_blocked();
// Calls made to the inert start-up services above (tests).
struct StateInertStartup {
    uint32_t shutdown_calls;
};
const StateInertStartup* state_inert_startup();

// ---- The rewind browser and the selfcheck as the frame pump meets them ----

// The rewind front of this configuration: no rewind engine, so the browser never opens, takes
// no input and shows no overlay (rewind_front.cpp).
bool rewind_is_enabled();
bool rewind_is_open();
void rewind_open();
bool rewind_wants_input();
bool rewind_overlay_image(const uint32_t** pixels, int32_t* width, int32_t* height);
float rewind_overlay_slide();
void rewind_input(int left, int right, int select, int back);
// The rollback selfcheck: past its snapshot, replaying recorded input, mashing pad input (true
// with *buttons set to an active-low word), the per-frame step and the present hook. Nothing
// arms the selfcheck in this configuration: false, false, false, and no effect.
bool selfcheck_past_snapshot();
bool selfcheck_replaying_input();
bool selfcheck_mash_input(uint16_t* buttons);
void selfcheck_frame(int flag);
void selfcheck_on_present();
// Calls the inert selfcheck saw (tests).
struct StateInertSelfcheck {
    uint32_t frames;
    uint32_t presents;
};
const StateInertSelfcheck* state_inert_selfcheck();

// Netplay session answers this configuration gives (never a session): not the host, synced
// requests refused.
bool netplay_is_host();
int netplay_request_synced_save(int32_t slot);
int netplay_request_synced_load(int32_t slot);

#include "state/savestate.h"
