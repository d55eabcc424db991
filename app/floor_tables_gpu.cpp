// Fills the GPU core's tables of the floors above it: the guest context, the mod runtime and
// netplay (gpu/gpu_links.h), the OpenGL renderer (gpu/gpu_gl_links.h) and the texture packs
// with the text translation (gpu/gpu_pack_links.h).
#include "app/floor_tables.h"
#include "app/guest_run.h"
#include "assets/assets.h"
#include "gpu/gpu_gl_links.h"
#include "gpu/gpu_links.h"
#include "gpu/gpu_pack_links.h"
#include "mods/mods.h"
#include "render_gl/gl_pass.h"
#include "render_gl/glrt_framegen.h"
#include "render_gl/render_gl.h"
#include "state/netplay_iface.h"

namespace {

bool gl_bloom_marking() { return gl_renderer_options()->bloom_marking != 0; }

constexpr GpuLinks k_gpu_links = {
    app_guest_context,
    mod_polygon_texture_bank, mod_region_read_htp1, mod_run_vblank_callbacks,
    netplay_is_active,        netplay_current_pc,
};

constexpr GpuGlLinks k_gpu_gl_links = {
    gl_backend_table,    gl_pipeline_active,
    select_texture_bank, select_texture_bank_live_clut,
    gl_precision_active, gl_bloom_marking, gl_count_wide_triangle, pass_current_view, pass_submit_triangle_records,
    glrt_framegen_on,    framegen_emit_sample, gl_projected_path_available, projected_oversize,
};

constexpr GpuPackLinks k_gpu_pack_links = {
    hd_hooks_active,       hd_dump_active,      hd_on_renderer_init, hd_on_textured_draw,
    hd_on_vram_copy_begin, hd_on_vram_copy_end, hd_on_upload_begin,  hd_on_vram_upload,
    hd_on_vram_write,      xlate_patch_vram,
};

}  // namespace

void floor_tables_install_gpu()
{
    gpu_links = k_gpu_links;
    gpu_gl_links = k_gpu_gl_links;
    gpu_pack_links = k_gpu_pack_links;
}
