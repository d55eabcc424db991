// Fills the widescreen engine's neighbours above it: its signals (geometry/ws_engine.h) and the
// GPU's wide surface and precision switches (geometry/ws_gpu_links.h); and the geometry floor's
// calls of the overlay, netplay and the mod runtime (geometry/geometry_links.h).
#include "app/floor_tables.h"
#include "core/bus.h"
#include "devices/mdec.h"
#include "geometry/geometry_links.h"
#include "geometry/ws_engine.h"
#include "geometry/ws_gpu_links.h"
#include "geometry/ws_hud.h"
#include "gpu/dma_prescan.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_state.h"
#include "gpu/renderer.h"
#include "gpu/ws_draw.h"
#include "mods/mods.h"
#include "overlay/overlay.h"
#include "state/netplay_iface.h"

namespace {

void real_draw_area(int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
    const GpuRegisters* g = gpu_regs();
    *l = g->draw_area_left;
    *t = g->draw_area_top;
    *r = g->draw_area_right;
    *b = g->draw_area_bottom;
}
int real_display_starts(uint32_t out[4]) { return gpu_recent_display_starts(out); }
void real_split_ages(uint8_t* left, uint8_t* right) { gpu_vertical_split_status(nullptr, left, right); }
uint32_t real_read32(uint32_t a) { return bus_read32(a); }
uint32_t real_read16(uint32_t a) { return bus_read16(a); }
uint32_t real_read8(uint32_t a) { return bus_read8(a); }
bool real_mdec_recent(uint32_t frames) { return mdec_recently_active(frames); }
int64_t real_offscreen_stamp() {
    int64_t reached = 0, consecutive = 0;
    uint32_t previous = 0;
    gpu_offscreen_status(&reached, &consecutive, &previous);
    return consecutive;
}
// The draw path's backdrop coverage grid: the frame of a repeated side verdict and the frame
// of the last published analysis.
bool real_coverage(int64_t* stamp_a, int64_t* stamp_b) {
    if (!gpu_coverage_active()) return false;
    const GpuCoverageSummary* s = gpu_coverage_summary();
    *stamp_a = s->repeated_frame;
    *stamp_b = s->frame;
    return true;
}

constexpr WsSignals k_real_signals = {ws_frame_number, ws_display_area,   real_draw_area,   real_display_starts,
                                      real_split_ages, real_read32,       real_read16,      real_read8,
                                      real_mdec_recent, real_offscreen_stamp, real_coverage};

// The command words and source are the GPU's own cells, set at install.
constexpr WsGpuLinks k_ws_gpu_links = {
    renderer_wide_configure,       renderer_wide_set_params, renderer_wide_select,
    renderer_wide_release,         renderer_wide_fill_sides, gpu_perspective_texturing,
    gpu_set_perspective_texturing, gpu_projection_correction_status, gpu_depth_sources,
    gpu_gp0_command_length,        nullptr,                  nullptr,
    gpu_frame_has_shaded_polygon,  gpu_offscreen_status,     gpu_ui_count,
    gpu_ui_elements,               gpu_ui_anchor_rank,       gpu_ui_dense,
    gpu_list_stats,
};

// What mod code may ask of the widescreen engine, unchanged.
constexpr ModWidescreenServices k_mod_widescreen_services = {
    ws_cull_margin,     ws_mod_native_margin, ws_mark_packet_side,  ws_tag_hud_packet,
    ws_tag_quad_packet, ws_tag_scaled_packet, ws_mark_packet_plain, ws_set_auto_backdrop_mode,
};
void install_mod_widescreen_services() { mod_widescreen_services_install(&k_mod_widescreen_services); }

constexpr GeometryLinks k_geometry_links = {overlay_in_shadow, netplay_is_active, install_mod_widescreen_services,
                                            mod_hook_set_entry_hook};

}  // namespace

void floor_tables_install_geometry()
{
    ws_register_signals(&k_real_signals);
    ws_gpu_links = k_ws_gpu_links;
    // The command being collected, in the GPU's register block (which never moves).
    ws_gpu_links.command_words = gpu_regs()->gp0_cmd_buf;
    ws_gpu_links.command_source = &gpu_regs()->gp0_cmd_source_addr;
    geometry_links = k_geometry_links;
}
