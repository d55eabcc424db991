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
