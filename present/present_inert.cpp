// Stand-in for render passes until they are written: no pass ever runs, so nothing reaches
// these; a stray call is allowed to read and its stores are dropped. With no pass there is
// no pass state to reset: the resets are only counted.
#include "present/render_pass.h"

#include "geometry/gte.h"

bool render_pass_device_read(uint32_t, uint32_t) { return true; }
int render_pass_sandbox_store(const RenderPassStoreTarget*, uint32_t, uint32_t, uint32_t)
{
    return -1;
}

namespace {
uint32_t g_resets = 0;
}  // namespace

void render_pass_reset() { ++g_resets; }
uint32_t render_pass_inert_resets() { return g_resets; }

// No recorder exists, so there are no records; the hook slot is cleared all the same.
void gte_projection_records_clear() { gte_set_projection_hook(nullptr); }
