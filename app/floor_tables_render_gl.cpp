// Fills the OpenGL renderer's tables of the floors above it (render_gl/gl_texture_links.h,
// render_gl/gl_overlay_links.h, render_gl/gl_state_links.h): the texture packs and the mods'
// texture banks, the overlays the presentation draws, the netplay and title questions.
#include "app/floor_tables.h"
#include "assets/assets.h"
#include "input/osd.h"
#include "input/osd_compose.h"
#include "input/savestate_menu.h"
#include "input/ui_dialog.h"
#include "mods/mod_host_services.h"
#include "mods/mods.h"
#include "render_gl/gl_overlay_links.h"
#include "render_gl/gl_state_links.h"
#include "render_gl/gl_texture_links.h"
#include "state/netplay_iface.h"
#include "config/title_profile.h"

void floor_tables_install_render_gl()
{
    gl_texture_links = GlTextureLinks{
        hd_count_applied_draw,
        hd_count_gl_texture,
        hd_set_replay_active,
        hd_set_vram,
        hd_on_upload_begin,
        hd_on_vram_upload,
        hd_on_vram_copy_begin,
        hd_on_vram_copy_end,
        hd_on_vram_write,
        mod_texture_bank_lookup,
        mod_texture_mode_switch,
    };
    gl_overlay_links = GlOverlayLinks{
        osd_provider_a,
        osd_provider_b,
        rewind_overlay_image,
        osd_render_savestate_menu,
        osd_render_notices,
        osd_render_dialog,
        rewind_overlay_slide,
        osd_menu_wants_input,
        osd_after_present,
    };
    gl_state_links = GlStateLinks{netplay_is_active, title_profile_needs_gl_textures};
}
