// The rewind front of this configuration: there is no rewind engine, so every entry point
// gives its fixed answer (the browser never opens, takes no input and shows no overlay); only
// the title block that the host hooks set is kept.
#include "state/state.h"

namespace {
bool g_title_blocked = false;
}  // namespace

bool rewind_is_enabled() { return false; }
bool rewind_is_open() { return false; }
void rewind_open() {}
bool rewind_wants_input() { return false; }
bool rewind_overlay_image(const uint32_t** pixels, int32_t* width, int32_t* height)
{
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return false;
}
float rewind_overlay_slide() { return 0.0f; }
void rewind_input(int, int, int, int) {}
void rewind_capture_point(CpuContext*, uint32_t) {}
void rewind_set_title_blocked(int32_t blocked) { g_title_blocked = blocked != 0; }
bool rewind_title_blocked() { return g_title_blocked; }
