// Inert stand-in for the save-state and netplay subsystem until it is built: no netplay session
// unless a test pretends one.
#include "state/state.h"

namespace {
bool g_netplay_active = false;
uint32_t g_netplay_pc = 0;
}  // namespace

int netplay_is_resimulating() { return 0; }
bool netplay_is_active() { return g_netplay_active; }
uint32_t netplay_current_pc() { return g_netplay_pc; }
bool netplay_pending_resume_pc(CpuContext*, uint32_t*) { return false; }
void state_inert_set_netplay(bool active, uint32_t current_pc) {
    g_netplay_active = active;
    g_netplay_pc = current_pc;
}

// No save state is ever requested; the services only count their calls.
namespace {
uint64_t g_safe_point_calls = 0;
}  // namespace
void savestate_service_requests(CpuContext*, uint32_t) { g_safe_point_calls++; }
void netplay_safe_point_hook(CpuContext*, uint32_t) {}
void selfcheck_snapshot_at_edge(CpuContext*, uint32_t) {}
void rewind_capture_point(CpuContext*, uint32_t) {}
uint64_t state_inert_safe_point_calls() { return g_safe_point_calls; }

namespace {
uint64_t g_boot_captures = 0;
}  // namespace
void boot_state_capture_at_entry(CpuContext*) { g_boot_captures++; }
uint64_t state_inert_boot_captures() { return g_boot_captures; }
bool selfcheck_armed() { return false; }

// ---- Start-up services (inert until save states and netplay exist) ----

#include <cstdio>
#include <cstring>

namespace {
StateInertStartup g_startup_calls;
}

void netplay_config_defaults(NetplayConfig* config)
{
    if (config) std::memset(config, 0, sizeof *config);
}
void netplay_config_from_env(NetplayConfig*) {}
const TitleNetplayProfile* title_profile_get() { return nullptr; }
bool title_profile_needs_gl_textures() { return false; }
bool title_profile_renderer_allowed(int32_t) { return true; }
bool title_profile_select_aspect(int32_t choice) { return choice == 0; }
int32_t title_profile_aspect_mode() { return 0; }
bool title_netplay_apply_profile(const char*, std::string*) { return true; }
const NetplayHostSettings* netplay_host_settings()
{
    static const NetplayHostSettings none = {};
    return &none;
}
int netplay_session_start(const NetplayConfig*) { return -1; }
void netplay_report_start_failure(int result, const NetplayConfig* config)
{
    std::fprintf(stderr,
                 "korvinale: netplay session did not start (%d): this runtime has no netplay transport "
                 "(bind='%s' peer='%s')\n",
                 result, config ? config->bind_address : "", config ? config->peer_address : "");
    std::fflush(stderr);
}
namespace {
bool g_rewind_title_blocked = false;
bool g_savestate_disabled = false;
}  // namespace
void rewind_set_title_blocked(int32_t blocked) { g_rewind_title_blocked = blocked != 0; }
bool rewind_title_blocked() { return g_rewind_title_blocked; }
void savestate_set_disabled(int32_t disabled) { g_savestate_disabled = disabled != 0; }
bool savestate_disabled() { return g_savestate_disabled; }
void savestate_menu_invalidate() {}
void savestate_set_disc_token(int32_t) {}
void savestate_configure(const char*, uint32_t, uint32_t, const char*, uint32_t) { g_startup_calls.configure_calls++; }
bool savestate_request_load(int32_t)
{
    g_startup_calls.load_requests++;
    return false;
}
void selfcheck_configure_from_env(CpuContext*, uint32_t, uint32_t) {}
bool selfcheck_in_window() { return false; }
void runtime_shutdown() { g_startup_calls.shutdown_calls++; }
// No session runs, so there is never a peer to wait for and nothing to tear down.
int32_t netplay_frame_sync(int32_t) { return 0; }
uint32_t netplay_sim_tick() { return 0; }
void runtime_final_teardown() { g_startup_calls.shutdown_calls++; }
const StateInertStartup* state_inert_startup() { return &g_startup_calls; }

// ---- The menu, rewind and selfcheck services of the frame pump ----

namespace {
StateInertMenu g_menu{};
}  // namespace

void savestate_menu_set(int open, int slot)
{
    g_menu.open = open ? 1 : 0;
    g_menu.slot = slot < 0 ? 0 : slot > 11 ? 11 : slot;
    g_menu.menu_set_calls++;
}
bool rewind_is_open() { return false; }
void rewind_open() { g_menu.rewind_open_calls++; }
bool selfcheck_past_snapshot() { return false; }
bool selfcheck_replaying_input() { return false; }
bool selfcheck_mash_input(uint16_t*) { return false; }
void selfcheck_frame(int) { g_menu.selfcheck_frames++; }
void selfcheck_on_present() { g_menu.selfcheck_presents++; }
const StateInertMenu* state_inert_menu() { return &g_menu; }
void state_inert_menu_reset() { g_menu = StateInertMenu{}; }
