// The adaptive display aspect (see window_aspect.h): the window's shape, the mod policy's
// aspect range, the presentation's fit and the renderers meet here, above all of them.
#include "app/window_aspect.h"

#include <cstdint>

#include "mods/mod_policy.h"
#include "platform/host_video.h"
#include "present/present.h"
#include "present/present_geometry.h"
#include "render_gl/render_gl.h"

void host_update_display_aspect()
{
    if (!g_present_host.window || !g_mod_policy.adaptive_aspect) return;
    int w = 0, h = 0;
    platform_window_size(g_present_host.window, &w, &h);
    int n = 0, d = 0;
    if (!present_aspect_for_window(w, h, int(g_mod_policy.adaptive_max[0]), int(g_mod_policy.adaptive_max[1]), &n, &d))
        return;
    int now_n = 0, now_d = 0;
    present_aspect(&now_n, &now_d);
    if (n == now_n && d == now_d) return;
    g_mod_policy.display_aspect[0] = uint32_t(n);
    g_mod_policy.display_aspect[1] = uint32_t(d);
    set_display_aspect(n, d);
    present_window_aspect(n, d);
    apply_widescreen_state();
}
