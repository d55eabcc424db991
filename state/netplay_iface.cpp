// The fixed answers of the netplay session engine, the netplay session and the rewind engine
// (netplay_iface.def), and the few entry points that write outputs or keep a value.
#include "state/netplay_iface.h"

#include <cstdio>

// Generates function bodies from the same list that the header turns into declarations, so both
// stay in step. The functions written out below it fill output parameters or hand back values kept
// in file-level variables, which the test hooks and the rewind setter change.
#define NETPLAY_ANSWER(type, name, params, answer) \
    type name params { return answer; }
#define NETPLAY_NOTHING(name, params) \
    void name params {}
#include "state/netplay_iface.def"
#undef NETPLAY_ANSWER
#undef NETPLAY_NOTHING

namespace {
bool g_pretend_active = false;
uint32_t g_pretend_pc = 0;
bool g_rewind_title_blocked = false;
// The record is not copied: it must outlive its use here, or be cleared with null first.
const NetplayHostSettings* g_test_host = nullptr;

void put_text(char* text, size_t size, const char* value)
{
    // A null or zero-sized buffer is skipped; longer text is cut and still terminated.
    if (text && size > 0) std::snprintf(text, size, "%s", value);
}
}  // namespace

bool netplay_is_active() { return g_pretend_active; }
uint32_t netplay_current_pc() { return g_pretend_pc; }
void netplay_test_pretend_session(bool active, uint32_t current_pc)
{
    g_pretend_active = active;
    g_pretend_pc = current_pc;
}

void netplay_test_set_host_settings(const NetplayHostSettings* host) { g_test_host = host; }

int32_t netplay_architecture(char* text, size_t size, int32_t* max_players, int32_t* players)
{
    put_text(text, size, "off");
    if (max_players) *max_players = 0;
    if (players) *players = 0;
    return 0;
}

void netplay_stall_info(char* text, size_t size, uint32_t* tick, int32_t* lead)
{
    put_text(text, size, "off");
    if (tick) *tick = 0;
    if (lead) *lead = 0;
}

void netplay_link_status_text(char* text, size_t size) { put_text(text, size, "off"); }

int32_t netplay_bios_backend_name(char* text, size_t size)
{
    // "openbios" needs eight characters and a terminator; a smaller buffer is left untouched.
    if (!text || size < 9) return -1;
    put_text(text, size, "openbios");
    return 0;
}

const NetplayHostSettings* netplay_host_settings()
{
    // Static storage keeps the returned pointer valid after the call.
    static const NetplayHostSettings none = {};
    return g_test_host ? g_test_host : &none;
}

bool rewind_overlay_image(const uint32_t** pixels, int32_t* width, int32_t* height)
{
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return false;
}

void rewind_set_title_blocked(int32_t blocked) { g_rewind_title_blocked = blocked != 0; }
bool rewind_title_blocked() { return g_rewind_title_blocked; }
