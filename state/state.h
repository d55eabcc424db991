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
// Safe-point services of the event check: a pending save-state save or load (a load may
// long-jump into the scheduler), the netplay and rewind points (empty in this
// configuration) and the selfcheck window's snapshot.
void savestate_service_requests(CpuContext* ctx, uint32_t pc);
void netplay_safe_point_hook(CpuContext* ctx, uint32_t pc);
void selfcheck_snapshot_at_edge(CpuContext* ctx, uint32_t pc);
void rewind_capture_point(CpuContext* ctx, uint32_t pc);
// Safe-point services run so far (the inert stand-in counts them for tests).
uint64_t state_inert_safe_point_calls();

// Writes the boot save state the first time when armed; called when the boot capture point
// fires. The inert stand-in only counts its calls.
void boot_state_capture_at_entry(CpuContext* ctx);
uint64_t state_inert_boot_captures();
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
// Applies the title's netplay mod profile for the disc; false with *error set when it cannot.
bool title_netplay_apply_profile(const char* disc_path, std::string* error);
// The host's netplay settings received from the lobby (never active in this configuration).
struct NetplayHostSettings {
    int32_t aspect_width, aspect_height;
    int32_t mode;
    int32_t active;
};
const NetplayHostSettings* netplay_host_settings();

// The BIOS start decision: how much of the BIOS start-up runs at high level.
struct BiosStartDecision {
    int kernel_calls;          // the kernel-call tier is on
    int boot_skip;             // the BIOS shell is skipped
    int kernel_calls_warning;  // requested, but the image has no DeliverEvent anchor
    int boot_skip_warning;     // wanted, but the image has no shell entry anchor
};
// hle_requested, keep_intro, fast_boot: the configured wishes; has_deliver_event_anchor,
// has_shell_entry_anchor: what the active BIOS image offers; has_entry_pc: the game names
// its entry PC. The kernel-call tier needs the request and the DeliverEvent anchor; a boot
// skip is wanted when (requested and not keeping the intro) or fast boot, only for a game
// with an entry PC, and needs the shell entry anchor.
BiosStartDecision bios_start_decision(int hle_requested, int keep_intro, int fast_boot, int has_deliver_event_anchor,
                                      int has_shell_entry_anchor, int has_entry_pc);

// Save-state configuration at start-up (inert until save states exist: nothing is stored and
// no load can be staged).
void savestate_set_disc_token(int32_t token);
void savestate_configure(const char* state_dir, uint32_t bios_wordsum, uint32_t entry_pc, const char* bios_tag,
                         uint32_t shipped_bios_crc);
// Stages a load of slot (0..11) for the first safe point; false when it cannot be staged.
bool savestate_request_load(int32_t slot);
// The selfcheck's configuration from its environment switches (none are armed inertly).
void selfcheck_configure_from_env(CpuContext* ctx, uint32_t bios_wordsum, uint32_t entry_pc);
// True while the selfcheck runs its comparison window.
bool selfcheck_in_window();
// Shuts the runtime's services down after guest execution ended (flushes, stops threads).
void runtime_shutdown();
// A title (through its mods) may block rewind and disable save states; start-up clears both
// before the mods choose again.
void rewind_set_title_blocked(int32_t blocked);
bool rewind_title_blocked();
void savestate_set_disabled(int32_t disabled);
// Tells the save-state menu that a slot changed (its previews are read again).
void savestate_menu_invalidate();
bool savestate_disabled();
// Calls made to the inert start-up services above (tests).
struct StateInertStartup {
    uint32_t configure_calls;
    uint32_t load_requests;
    uint32_t shutdown_calls;
};
const StateInertStartup* state_inert_startup();

// ---- The save-state menu, the rewind browser and the selfcheck as the frame pump meets them ----

// Opens (open non-zero) or closes the save-state menu's picture on a slot, clamped to 0..11.
void savestate_menu_set(int open, int slot);
// The rewind browser: never open in this configuration, and opening it has no effect.
bool rewind_is_open();
void rewind_open();
// The rollback selfcheck: past its snapshot, replaying recorded input, mashing pad input (true
// with *buttons set to an active-low word), the per-frame step and the present hook. Nothing
// arms the selfcheck in this configuration: false, false, false, and no effect.
bool selfcheck_past_snapshot();
bool selfcheck_replaying_input();
bool selfcheck_mash_input(uint16_t* buttons);
void selfcheck_frame(int flag);
void selfcheck_on_present();
// What the inert front was last told about the menu, and the calls it saw (tests).
struct StateInertMenu {
    int open;
    int slot;
    uint32_t menu_set_calls;
    uint32_t rewind_open_calls;
    uint32_t selfcheck_frames;
    uint32_t selfcheck_presents;
};
const StateInertMenu* state_inert_menu();
void state_inert_menu_reset();
