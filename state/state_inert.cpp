// Inert stand-in for the netplay front, the title netplay profile and the rollback selfcheck
// until they are built: no netplay session unless a test pretends one, no profile, and a
// selfcheck that is never armed.
#include "state/state.h"

#include <cstdio>
#include <cstring>

namespace {
bool g_netplay_active = false;
uint32_t g_netplay_pc = 0;
}  // namespace

int netplay_is_resimulating() { return 0; }
bool netplay_is_active() { return g_netplay_active; }
uint32_t netplay_current_pc() { return g_netplay_pc; }
bool netplay_pending_resume_pc(CpuContext*, uint32_t*) { return false; }
void state_inert_set_netplay(bool active, uint32_t current_pc)
{
    g_netplay_active = active;
    g_netplay_pc = current_pc;
}
bool netplay_is_host() { return false; }
int netplay_request_synced_save(int32_t) { return 0; }
int netplay_request_synced_load(int32_t) { return 0; }

namespace {
uint64_t g_safe_point_calls = 0;
}  // namespace
void netplay_safe_point_hook(CpuContext*, uint32_t) { g_safe_point_calls++; }
uint64_t state_inert_safe_point_calls() { return g_safe_point_calls; }
void selfcheck_snapshot_at_edge(CpuContext*, uint32_t) {}
bool selfcheck_armed() { return false; }

// ---- Start-up services ----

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
bool title_profile_allows_savestates() { return true; }
bool title_profile_has_digest_hook() { return false; }
uint32_t title_profile_call_digest_hook() { return 0; }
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
void selfcheck_configure_from_env(CpuContext*, uint32_t, uint32_t) {}
bool selfcheck_in_window() { return false; }
void runtime_shutdown() { g_startup_calls.shutdown_calls++; }
// No session runs, so there is never a peer to wait for and nothing to tear down.
int32_t netplay_frame_sync(int32_t) { return 0; }
uint32_t netplay_sim_tick() { return 0; }
void runtime_final_teardown() { g_startup_calls.shutdown_calls++; }
const StateInertStartup* state_inert_startup() { return &g_startup_calls; }

// ---- The selfcheck as the frame pump meets it ----

namespace {
StateInertSelfcheck g_selfcheck{};
}  // namespace

bool selfcheck_past_snapshot() { return false; }
bool selfcheck_replaying_input() { return false; }
bool selfcheck_mash_input(uint16_t*) { return false; }
void selfcheck_frame(int) { g_selfcheck.frames++; }
void selfcheck_on_present() { g_selfcheck.presents++; }
const StateInertSelfcheck* state_inert_selfcheck() { return &g_selfcheck; }
