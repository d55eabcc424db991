// The OpenGL renderer's start-up and shutdown: the context, the entry points, the programs, the
// scale decision (GPU size limit, memory budget, high-resolution windows) and the surfaces.
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "platform/gl_context.h"
#include "platform/host_video.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/postfx.h"
#include "render_gl/gl_present_hr.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/gl_present_thread.h"
#include "render_gl/render_gl.h"

// Brings the OpenGL renderer up and takes it down again around one global record, g_gl. gl_init
// creates the context, loads the entry points, then builds programs, scales, textures, surfaces
// and vertex arrays in that order, because later steps read what earlier ones left in g_gl. A
// failure in a required step undoes the work and returns 0, so the caller gets either a ready
// pipeline or a reset record. The scale functions are plain arithmetic over their arguments, and
// decide_scales feeds them the driver's limits and the environment.
GlRenderer g_gl = {};

namespace {

constexpr uint64_t k_mib = 1024ull * 1024ull;
constexpr uint64_t k_default_budget = 0x80000000ull;  // 2 GiB
constexpr int32_t k_scale_ceiling = 32;
// Kept apart from g_gl because forget_state replaces the whole record; the value is copied back
// from here after the reset. gl_store_requested_scale holds it within 1 to 32.
int32_t g_requested_scale = 1;
bool g_avoid_software_driver = false;

const char* version_text()
{
    const GLubyte* v = glGetString ? glGetString(GL_VERSION) : nullptr;
    return v ? reinterpret_cast<const char*>(v) : "?";
}

// Zeroes the name after deletion, so cleanup may run twice, or over objects that were not created,
// without harm. The other delete helpers here follow the same rule.
void delete_texture(GLuint* t)
{
    if (*t) glDeleteTextures(1, t);
    *t = 0;
}
void delete_fbo(GLuint* f)
{
    if (*f) glDeleteFramebuffers(1, f);
    *f = 0;
}
void delete_scratch(GlScratch* s)
{
    delete_texture(&s->texture);
    delete_fbo(&s->fbo);
    *s = GlScratch{};
}
void delete_vertex_arrays()
{
    GLuint* vaos[] = {&g_gl.flat_vao, &g_gl.textured_vao, &g_gl.copy_vao, &g_gl.fullscreen_vao, &g_gl.present_vao};
    for (GLuint* v : vaos) {
        if (*v) glDeleteVertexArrays(1, v);
        *v = 0;
    }
    GLuint* vbos[] = {&g_gl.flat_vbo, &g_gl.textured_vbo, &g_gl.copy_vbo};
    for (GLuint* b : vbos) {
        if (*b) glDeleteBuffers(1, b);
        *b = 0;
    }
}

// Deletes every object gl_init made (the context current); the programs too.
void delete_objects()
{
    gl_present_blend_uninstall();
    // A null pointer here means the entry points are not loaded, as after a failed start, so no
    // delete call can be made.
    if (!glDeleteTextures) return;
    gl_pass_release();
    gl_batches_reset();
    clear_hd_texture_cache();
    gl_queue_release();
    gl_wide_reset();
    gl_windows_release();
    gl_coherence_release();
    gl_banks_release();
    gl_present_blend_reset();
    gl_dynres_release();
    gl_present_release();
    for (GLuint& t : g_gl.present_textures) delete_texture(&t);
    delete_texture(&g_gl.vram_rgba);
    delete_texture(&g_gl.vram_raw);
    delete_fbo(&g_gl.raw_fbo);
    delete_texture(&g_gl.hr_texture);
    delete_fbo(&g_gl.hr_fbo);
    if (g_gl.hr_depth_stencil) glDeleteRenderbuffers(1, &g_gl.hr_depth_stencil);
    g_gl.hr_depth_stencil = 0;
    delete_scratch(&g_gl.copy_scratch);
    delete_scratch(&g_gl.window_scratch);
    delete_scratch(&g_gl.hires_copy_scratch);
    delete_vertex_arrays();
    gl_delete_programs();
}

// Everything back to "not initialised"; the options and the requested scale stay.
void forget_state()
{
    // Staging is heap memory owned by g_gl, so it is freed before the record is overwritten; free
    // accepts null when no buffer was allocated. The vram pointer is carried across and not freed
    // here.
    std::free(g_gl.staging);
    uint16_t* vram = g_gl.vram;
    g_gl = GlRenderer{};
    g_gl.vram = vram;
    g_gl.requested_scale = g_requested_scale;
    g_gl.swap_interval = gl_stored_swap_interval();
}

int32_t fail_before_context()
{
    std::printf("korvinale: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
    std::fflush(stdout);
    forget_state();
    return 0;
}

// Every failure after the context exists: one line, nothing left behind.
int32_t fail_pipeline()
{
    // The objects need the current context to be deleted, and the delete calls need the entry
    // points, which fixes this order.
    delete_objects();
    platform_gl_context_destroy(g_gl.context);
    gl_clear_entry_points();
    return fail_before_context();
}

// A scratch texture with its framebuffer (RGBA8).
bool make_scratch(GlScratch* s, int32_t w, int32_t h)
{
    s->texture = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    if (!s->texture || !gl_make_fbo(&s->fbo, s->texture, 0)) {
        delete_scratch(s);
        return false;
    }
    s->width = w;
    s->height = h;
    return true;
}

// Step 13: the hr surface and the copy/stencil scratch at the surface scale, one scale lower
// after each failure.
bool allocate_surfaces()
{
    for (;;) {
        const int32_t s = g_gl.surface_scale;
        // Errors left over from earlier calls are dropped first, so the check after the scratch
        // does not blame this attempt for them.
        gl_drain_errors();
        bool ok = gl_alloc_hr_surface(s, &g_gl.hr_texture, &g_gl.hr_depth_stencil, &g_gl.hr_fbo);
        if (ok) {
            // The scratch follows the surface but stops at 2048 per side: scale 1 gives 1024x512,
            // scale 2 gives 2048x1024, and scale 4 gives 2048x2048 where the surface is 4096x2048.
            const int32_t sw = 1024 * s < 2048 ? 1024 * s : 2048;
            const int32_t sh = 512 * s < 2048 ? 512 * s : 2048;
            ok = make_scratch(&g_gl.copy_scratch, sw, sh) && !gl_drain_errors();
        }
        if (ok) {
            g_gl.allocated_scale = s;
            return true;
        }
        // Both parts are released before a retry, since a scratch that failed leaves a finished hr
        // surface behind, which would go on holding its memory.
        delete_texture(&g_gl.hr_texture);
        delete_fbo(&g_gl.hr_fbo);
        if (g_gl.hr_depth_stencil) glDeleteRenderbuffers(1, &g_gl.hr_depth_stencil);
        g_gl.hr_depth_stencil = 0;
        delete_scratch(&g_gl.copy_scratch);
        if (s <= 1) return false;
        std::printf("korvinale: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * s, 512 * s, s,
                    s - 1);
        // Window mode does not reach this line, as its surface scale is already 1 and the test
        // above returns; so lowering both scales together cannot spoil a separate window scale. A
        // start at 4 that first fits at 2 ends with two retries counted.
        g_gl.surface_scale = g_gl.internal_scale = s - 1;
        ++g_gl.surface_retries;
    }
}

// A vertex array with its buffer and float attributes {location, count, offset in floats}.
struct Attribute {
    GLuint location;
    GLint count;
    int32_t offset;
};
// Records the layout while both the array and the buffer are bound, because glVertexAttribPointer
// stores the buffer bound at that moment. Offsets and strides come in floats and are multiplied by
// 4 into bytes: {1, 4, 2} becomes four floats at byte 8 for location 1.
void make_vertex_array(GLuint* vao, GLuint* vbo, const Attribute* attributes, int32_t count, int32_t stride_floats)
{
    glGenVertexArrays(1, vao);
    glBindVertexArray(*vao);
    glGenBuffers(1, vbo);
    glBindBuffer(GL_ARRAY_BUFFER, *vbo);
    for (int32_t i = 0; i < count; ++i) {
        const Attribute& a = attributes[i];
        glVertexAttribPointer(a.location, a.count, GL_FLOAT, GL_FALSE, GLsizei(stride_floats * 4),
                              reinterpret_cast<const void*>(uintptr_t(a.offset) * 4));
        glEnableVertexAttribArray(a.location);
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Step 16: the vertex formats of the three programs, and the attribute-less arrays.
void make_vertex_arrays()
{
    // The attributes run without gaps, so a flat vertex is 6 floats. The stride constants and the
    // code that fills the batches must change together with these tables.
    const Attribute flat[] = {{0, 2, 0}, {1, 4, 2}};
    make_vertex_array(&g_gl.flat_vao, &g_gl.flat_vbo, flat, 2, k_gl_flat_floats);
    const Attribute textured[] = {{0, 2, 0},   {1, 2, 2},   {2, 4, 4},   {3, 2, 8},   {4, 2, 10},
                                  {5, 1, 12},  {6, 1, 13},  {7, 4, 14},  {8, 1, 18},  {9, 1, 19},
                                  {10, 1, 20}, {11, 4, 21}, {12, 1, 25}, {13, 1, 26}};
    make_vertex_array(&g_gl.textured_vao, &g_gl.textured_vbo, textured, 14, k_gl_textured_floats);
    const Attribute copy[] = {{0, 2, 0}};
    make_vertex_array(&g_gl.copy_vao, &g_gl.copy_vbo, copy, 1, k_gl_copy_floats);
    // Only a name is generated: a draw that makes its vertices in the shader reads no buffer, but
    // a core profile still needs some vertex array bound.
    glGenVertexArrays(1, &g_gl.fullscreen_vao);
}

// Step 6 (the objects): the presentation textures and the presentation vertex array.
void make_present_objects()
{
    glGenTextures(3, g_gl.present_textures);
    for (GLuint t : g_gl.present_textures) {
        glBindTexture(GL_TEXTURE_2D, t);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenVertexArrays(1, &g_gl.present_vao);
}

// Step 12: the 1x VRAM textures, each given one zero texel.
bool make_vram_textures()
{
    g_gl.vram_rgba = gl_make_texture(GL_RGBA8, k_gl_vram_w, k_gl_vram_h, GL_RGBA, GL_UNSIGNED_BYTE);
    // An integer format, so the 16-bit words reach the shader unscaled; uploads to it need
    // GL_RED_INTEGER instead of GL_RED.
    g_gl.vram_raw = gl_make_texture(GL_R16UI, k_gl_vram_w, k_gl_vram_h, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    if (!g_gl.vram_rgba || !g_gl.vram_raw) return false;
    const uint32_t zero = 0;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, g_gl.vram_rgba);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero);
    glBindTexture(GL_TEXTURE_2D, g_gl.vram_raw);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero);
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glFinish();
    return true;
}

// Steps 7 to 10: the size limit, the budget and the scales, with their messages.
void decide_scales()
{
    GLint tex = 0, rb = 0, vp[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &tex);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &rb);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
    gl_drain_errors();
    g_gl.max_surface_dim = gl_size_limit(tex, rb, vp[0], vp[1], platform_env_get("PSX_GL_MAX_DIM"));
    g_gl.vram_budget_bytes = gl_parse_vram_budget(platform_env_get("PSX_GL_VRAM_BUDGET_MB"));
    const int32_t request = g_gl.requested_scale;
    const GlScalePlan p =
        gl_plan_scale(request, g_gl.max_surface_dim, g_gl.vram_budget_bytes, platform_env_get("PSX_GL_HIRES_WINDOW"));
    // The two scales differ in window mode: the surface stays at 1 while the internal scale is
    // that of the window.
    g_gl.surface_scale = p.surface_scale;
    g_gl.internal_scale = p.internal_scale;
    g_gl.scale_clamp_reasons = p.reasons;
    g_gl.hires_window_mode = p.window_mode;
    const unsigned long long budget_mib = g_gl.vram_budget_bytes / k_mib;
    if (p.window_mode) {
        std::printf("korvinale: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture %d, "
                    "budget %llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution window)\n",
                    request, p.full_scale, g_gl.max_surface_dim, budget_mib, p.window_scale);
    } else if (p.surface_scale != request) {
        std::printf("korvinale: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)\n",
                    request, p.surface_scale, (p.reasons & 1) ? "texture limit " : "",
                    (p.reasons & 2) ? "memory budget " : "", (p.reasons & 4) ? "ceiling " : "", g_gl.max_surface_dim,
                    budget_mib);
    }
}

// Step 17: the hr surface cleared, the coherence state reset, the whole VRAM queued.
void clear_hr_surface() { gl_clear_surface(g_gl.hr_fbo); }

} // namespace

// ---- the scale decision ----

uint64_t gl_parse_vram_budget(const char* text)
{
    // The text is in MiB, the result in bytes. Missing, empty or malformed text such as 512MB
    // gives the default, while a plain 512 gives 536870912 and 0 gives 0, which gl_plan_scale
    // takes as no budget.
    if (!text || !*text) return k_default_budget;
    uint64_t v = 0;
    const char* p = text;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + uint64_t(*p - '0');
        ++p;
        // Leaving the loop just past 2^24 keeps both v * 10 and the later multiplication by one
        // MiB inside 64 bits.
        if (v > 16777216ull) break;
    }
    if (*p || p == text) return k_default_budget;
    return v * k_mib;
}

// Takes the smallest positive value; zero or negative entries count as unknown, and a result of 0
// means that nothing set a limit. With 16384, 16384, 32768, 32768 and the text 8192 the limit is
// 8192. The text can lower a known limit but not raise it.
int32_t gl_size_limit(int32_t max_texture, int32_t max_renderbuffer, int32_t max_viewport_w, int32_t max_viewport_h,
                      const char* max_dim_text)
{
    int32_t limit = 0;
    for (int32_t v : {max_texture, max_renderbuffer, max_viewport_w, max_viewport_h})
        if (v > 0 && (limit == 0 || v < limit)) limit = v;
    if (max_dim_text) {
        const int32_t forced = std::atoi(max_dim_text);
        if (forced > 0 && (limit == 0 || forced < limit)) limit = forced;
    }
    return limit;
}

// Finds two scales independently: the largest full VRAM surface and the largest high-resolution
// window that fit the size limit and the budget. Request 8 with a limit of 4096 and the default
// budget gives full 4 (4 * 1024 = 4096) and window 8 (8 * 512 = 4096, 80 MiB). Window mode then
// wins, with internal scale 8, surface scale 1 and no reasons left.
GlScalePlan gl_plan_scale(int32_t request, int32_t max_dim, uint64_t budget, const char* hires_window_text)
{
    GlScalePlan p = {};
    const int32_t r = request < 1 ? 1 : request > k_scale_ceiling ? k_scale_ceiling : request;
    // The reason bits are 1 for the size limit, 2 for the budget and 4 for the ceiling, as
    // decide_scales prints them.
    if (request > k_scale_ceiling) p.reasons |= 4;
    p.full_scale = 1;
    for (int32_t n = r; n >= 2; --n) {
        const bool size_ok = max_dim <= 0 || int64_t(n) * 1024 <= max_dim;
        // The estimate is 8 bytes per pixel, so 1024 * 512 * 8 is 4 MiB at scale 1 and grows with
        // the square. The default 2 GiB admits 22 (1936 MiB) but not 23 (2116 MiB).
        const bool budget_ok = budget == 0 || uint64_t(n) * uint64_t(n) * 4 * k_mib <= budget;
        if (size_ok && budget_ok) {
            p.full_scale = n;
            break;
        }
        if (!size_ok) p.reasons |= 1;
        if (!budget_ok) p.reasons |= 2;
    }
    // window_scale stays 0 if no scale from 2 up fits, which rules out window mode below even when
    // it is forced.
    for (int32_t w = r; w >= 2; --w) {
        const bool size_ok = max_dim <= 0 || int64_t(w) * 512 <= max_dim;
        const bool budget_ok = budget == 0 || uint64_t(w) * uint64_t(w) * 1310720ull <= budget;
        if (size_ok && budget_ok) {
            p.window_scale = w;
            break;
        }
    }
    const bool forced = hires_window_text && std::strcmp(hires_window_text, "1") == 0;
    const bool forbidden = hires_window_text && std::strcmp(hires_window_text, "0") == 0;
    p.window_mode = p.window_scale >= 2 && !forbidden && (forced || p.window_scale > p.full_scale);
    if (p.window_mode) {
        p.internal_scale = p.window_scale;
        p.surface_scale = 1;
        // The bits from the full search are dropped; one is set only if the window itself falls
        // short of the request.
        p.reasons = p.window_scale < request ? 1 : 0;
    } else {
        p.internal_scale = p.surface_scale = p.full_scale;
    }
    return p;
}

// ---- helpers shared by the renderer's files ----

bool gl_hold_context()
{
    if (!g_gl.context) return false;
    // Skips the switch when the context is already current, since a make-current call may flush
    // the pipeline.
    if (platform_gl_current_context() == g_gl.context) return true;
    return platform_gl_make_current(g_gl.window, g_gl.context);
}

float gl_shift_for_scale(int32_t scale)
{
    // Half of 1/scale, less 1/64: scale 1 gives 0.484375 and scale 4 gives 0.109375. Scales below
    // 1 count as 1, so there is no division by zero.
    return 0.5f / float(scale < 1 ? 1 : scale) - 1.0f / 64.0f;
}

void gl_bind_hr_surface()
{
    glBindFramebuffer(GL_FRAMEBUFFER, g_gl.hr_fbo);
    glViewport(0, 0, k_gl_vram_w * g_gl.surface_scale, k_gl_vram_h * g_gl.surface_scale);
}

// ---- start-up and shutdown ----

void gl_store_requested_scale(int32_t scale)
{
    g_requested_scale = scale < 1 ? 1 : scale > k_scale_ceiling ? k_scale_ceiling : scale;
    // Nothing is reallocated here; decide_scales reads the value at the next gl_init.
    g_gl.requested_scale = g_requested_scale;
}

bool gl_software_driver_name(const char* renderer)
{
    // A case-sensitive substring match, because drivers add details around the name; null does not
    // count as a software driver.
    if (!renderer) return false;
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (std::strstr(renderer, name)) return true;
    return false;
}

void gl_avoid_software_driver(bool on) { g_avoid_software_driver = on; }

int32_t gl_init(PlatformWindow* window)
{
    if (g_gl.context) gl_shutdown();
    forget_state();
    // 1-2. The context, current on this thread.
    g_gl.window = window;
    platform_gl_set_attribute(k_platform_gl_doublebuffer, 1);
    platform_gl_set_attribute(k_platform_gl_stencil_size, 8);
    g_gl.context = platform_gl_context_create(window);
    if (!g_gl.context) {
        std::printf("korvinale: GL context creation failed (%s)\n", platform_video_error());
        return fail_before_context();
    }
    if (!platform_gl_make_current(window, g_gl.context)) {
        std::printf("korvinale: MakeCurrent failed (%s)\n", platform_video_error());
        platform_gl_context_destroy(g_gl.context);
        return fail_before_context();
    }
    // 3. The swap interval; adaptive falls back to plain vertical sync.
    if (!platform_gl_set_swap_interval(g_gl.swap_interval) && g_gl.swap_interval < 0) {
        // A negative interval is the adaptive one; a refusal of 0 or a positive value is ignored,
        // and start-up goes on.
        platform_gl_set_swap_interval(1);
        set_swap_interval(1);
    }
    // 5 (before 4, whose calls need them). The entry points.
    if (const char* missing = gl_load_entry_points()) {
        std::printf("korvinale: GL entry point %s missing\n", missing);
        return fail_pipeline();
    }
    gl_install_bind_hook();
    // A software OpenGL draws the window picture on the CPU, slower than the software renderer
    // does: the run draws with that one unless the user chose OpenGL.
    const GLubyte* name = glGetString(GL_RENDERER);
    const char* driver = name ? reinterpret_cast<const char*>(name) : "";
    if (g_avoid_software_driver && gl_software_driver_name(driver)) {
        std::printf("korvinale: OpenGL here is a software rasteriser (%s): drawing with the software renderer "
                    "(--renderer opengl keeps OpenGL)\n",
                    driver);
        std::fflush(stdout);
        // The same teardown as fail_pipeline but without its failure message, because nothing went
        // wrong.
        delete_objects();
        platform_gl_context_destroy(g_gl.context);
        gl_clear_entry_points();
        forget_state();
        return 0;
    }
    // 4.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    std::printf("korvinale: OpenGL context created (%s)\n", version_text());
    // 6. Presentation programs and objects.
    if (!gl_build_present_programs()) return fail_pipeline();
    make_present_objects();
    // 7-10. Scales.
    decide_scales();
    // 11. The renderer's programs.
    if (!gl_build_renderer_programs()) return fail_pipeline();
    // 12. Staging buffer and the 1x VRAM textures.
    g_gl.staging = static_cast<uint8_t*>(std::malloc(size_t(k_gl_vram_w) * k_gl_vram_h * 4));
    if (!g_gl.staging || !make_vram_textures()) return fail_pipeline();
    // 13. The hr surface.
    if (!allocate_surfaces()) return fail_pipeline();
    // 14. The raw VRAM framebuffer; the window scratch in window mode.
    if (!gl_make_fbo(&g_gl.raw_fbo, g_gl.vram_raw, 0)) return fail_pipeline();
    // A failure here is tolerated: the record is left empty and start-up continues.
    if (g_gl.hires_window_mode && !make_scratch(&g_gl.window_scratch, 64, 64)) g_gl.window_scratch = GlScratch{};
    // 15. Uniforms.
    g_gl.draw_shift = gl_shift_for_scale(g_gl.surface_scale);
    // Both shifts are worked out only now, because allocate_surfaces may have lowered the scales.
    g_gl.window_shift = gl_shift_for_scale(g_gl.internal_scale);
    gl_set_initial_uniforms();
    // 16. Vertex arrays.
    make_vertex_arrays();
    // 17. A clean surface, and the whole VRAM queued for the first upload.
    clear_hr_surface();
    g_gl.stencil_valid = true;
    g_gl.stencil_dirty = GlRect{};
    gl_coherence_reset();
    if (gl_drain_errors()) {
        std::printf("korvinale: GL error while creating the surfaces\n");
        return fail_pipeline();
    }
    gl_batches_reset();
    gl_queue_release();
    g_drawn = GlDrawnState{};
    // 18.
    g_gl.ready = true;
    gl_pass_install();
    gl_present_blend_install();
    // 20.
    const char* windowed = g_gl.hires_window_mode ? " windowed" : "";
    if (gl_cpu_auth_dual())
        std::printf("korvinale: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, no FBO "
                    "readback)\n",
                    g_gl.internal_scale, windowed);
    else
        std::printf("korvinale: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU "
                    "copy/upload)\n",
                    g_gl.internal_scale, windowed);
    std::printf("korvinale: GL textured batching = %s\n", "LLE");
    std::fflush(stdout);
    return 1;
}

void gl_shutdown()
{
    // The render thread first: the context comes back to this thread with its work done.
    glrt_disable();
    if (g_gl.context && gl_hold_context()) {
        // GL objects can be deleted only with the context current, so this branch is skipped when
        // it cannot be held; the call with false below runs either way.
        postfx_release(true);
        delete_objects();
        platform_gl_context_destroy(g_gl.context);
    }
    postfx_release(false);
    gl_clear_entry_points();
    forget_state();
    gl_present_forget();
    gl_coherence_reset_counters();
}

bool gl_pipeline_active() { return g_gl.ready; }
