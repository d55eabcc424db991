// Stand-in for the overlay compositor's notices (see osd.h).
#include "input/osd.h"

#include <cstdio>

namespace {
OsdInertToast g_last{};
}  // namespace

void osd_toast(const char* text, uint32_t ms)
{
    std::snprintf(g_last.text, sizeof g_last.text, "%s", text ? text : "");
    g_last.ms = ms;
    g_last.count++;
    std::fprintf(stderr, "korvinale: %s\n", g_last.text);
}

void osd_tick(uint64_t now_ms)
{
    g_last.last_tick_ms = now_ms;
    g_last.ticks++;
}

const OsdInertToast* osd_inert_last_toast() { return &g_last; }
void osd_inert_reset() { g_last = OsdInertToast{}; }
