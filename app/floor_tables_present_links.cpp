// Fills the presentation's tables of the OpenGL renderer, the mod policy and the render pass's
// neighbours (present/present_gl_links.h, present/present_mod_links.h,
// present/render_pass_links.h).
#include "app/floor_tables.h"
#include "mods/mod_policy.h"
#include "overlay/overlay.h"
#include "present/present_gl_links.h"
#include "present/present_mod_links.h"
#include "present/render_pass_links.h"
#include "render_gl/gl_present.h"
#include "render_gl/glrt_ring.h"
#include "render_gl/render_gl.h"
#include "state/netplay_iface.h"
#include "state/selfcheck.h"

// Replaces three global tables of function pointers as a whole and calls none of the functions
// itself. A call made through a table before this runs finds whatever the table held earlier.
void floor_tables_install_present_links()
{
    // Entries are matched to fields by position, so their order must follow the struct's
    // declaration; two swapped entries of the same signature would still compile. The lambda fixes
    // the ring operation and its second argument, leaving the caller to supply just the payload
    // size.
    present_gl_links = PresentGlLinks{
        glrt_enabled,
        glrt_on_render_thread,
        glrt_context_held,
        glrt_acquire_direct,
        gl_pipeline_active,
        gl_dynres_scalable_scale,
        gl_dynres_build_step_resources,
        gl_dynres_ready,
        gl_dynres_level,
        gl_dynres_pass_open,
        gl_dynres_change,
        gl_dynres_frame_timing,
        gl_dynres_gpu_counters,
        [](uint32_t payload_bytes) { return glrt_ring_reserve(k_op_dynres_set_level, 0, payload_bytes); },
        glrt_ring_commit,
        glrt_mirror_note_scale,
        sync_cpu,
        gl_reset_present_stats,
        set_present_hold,
        present_oversize_wide,
        present_oversize,
        set_fmv_filter,
        present_d24,
        present,
        present_blank,
        present_hold_last,
    };
    // The lambdas capture nothing, so they convert to plain function pointers, and they read
    // g_mod_policy at each call, so later policy changes are seen. The int conversions drop any
    // fraction.
    present_mod_links = PresentModLinks{
        [](int* num, int* den) {
            *num = int(g_mod_policy.display_aspect[0]);
            *den = int(g_mod_policy.display_aspect[1]);
        },
        [] { return g_mod_policy.preboot_4_3; },
        mod_policy_native_wide_applied,
        mod_policy_interpolation_source,
        mod_policy_interpolation_blend,
        mod_policy_interpolated_rate,
    };
    // Also positional, read row by row.
    render_pass_guest_links = RenderPassGuestLinks{
        overlay_native_summary,       overlay_native_restore_summary, overlay_shard_cycle_flush,
        overlay_shard_cycle_hook_get, overlay_shard_cycle_hook_set,   netplay_is_resimulating,
        selfcheck_in_window,          rewind_is_open,                 netplay_note_render_pass,
    };
}
