// Stand-ins for the overlay compositor's notices (see osd.h) and the mouse bridge (mouse.h).
#include "input/mouse.h"
#include "input/osd.h"

#include <cstdio>

namespace {
OsdInertToast g_last{};
uint32_t g_mouse_shutdowns = 0;
}  // namespace

void osd_toast(const char* text, uint32_t ms)
{
    std::snprintf(g_last.text, sizeof g_last.text, "%s", text ? text : "");
    g_last.ms = ms;
    g_last.count++;
    std::fprintf(stderr, "korvinale: %s\n", g_last.text);
}

const OsdInertToast* osd_inert_last_toast() { return &g_last; }

void mouse_shutdown() { ++g_mouse_shutdowns; }
uint32_t mouse_inert_shutdowns() { return g_mouse_shutdowns; }
