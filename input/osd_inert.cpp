// Stand-in for the overlay compositor's notices (see osd.h).
#include "input/osd.h"

#include <cstdio>

namespace {
// Keeps the latest toast, the status line and the tick clock in memory and draws nothing; toasts
// still reach standard error.
OsdInertToast g_last{};
char g_status[96];
}  // namespace

void osd_set_status_text(const char* text) { std::snprintf(g_status, sizeof g_status, "%s", text ? text : ""); }
const char* osd_status_text() { return g_status; }

void osd_toast(const char* text, uint32_t ms)
{
    // Null becomes an empty string; longer text is cut to fit and stays terminated.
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
void osd_inert_reset()
{
    g_last = OsdInertToast{};
    g_status[0] = '\0';
}
