// Fills the presentation's and the OpenGL renderer's tables of start-up, the frame pump and its
// notices (present/present_host_links.h, render_gl/gl_host_links.h).
#include "app/cli.h"
#include "app/fast_forward.h"
#include "app/floor_tables.h"
#include "app/host_bringup.h"
#include "input/osd.h"
#include "input/osd_compose.h"
#include "present/present_host_links.h"
#include "render_gl/gl_host_links.h"

void floor_tables_install_present()
{
    present_host_links = PresentHostLinks{
        [] { return g_app_headless; },
        host_fast_forward_active,
        osd_compose_sdl,
        osd_toast,
    };
    gl_host_links = GlHostLinks{host_vsync_eligible};
}
