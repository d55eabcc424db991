// The images of render passes: the three generation slots of the temporal-blending history
// with their textures, the copy of a capture rectangle into a texture, the texture-backed
// framebuffers of the backups, and the bridge through which the planner presents the images
// of the presented generation with the temporal blender's blend.
#include <cstdio>
#include <cstring>

#include "core/frame_count.h"
#include "geometry/pgxp.h"
#include "present/pass_plan.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_pass_internal.h"
#include "render_gl/gl_present.h"
#include "render_gl/render_gl.h"

namespace {

// Keeps a few sets of same-sized textures in g_img beside the records that say what they show. A
// slot is filled by reserving textures, copying a capture rectangle into the next free one and
// inserting that one into the slot's alpha order. The planner reads the result through k_source,
// whose functions ask the installed PassBlendLink which slot is presented and let it blend two of
// that slot's textures. Records and textures are parallel arrays under one slot index, so a record
// can be cleared while its textures stay allocated. Triangle records of the current pass collect
// in a separate fixed buffer.
struct SlotTextures {
    GLuint texture[k_generation_images];
    // The first `allocated` names in texture are live and share the size w x h; the rest are 0.
    uint32_t allocated;
    int32_t w, h;
};

struct Images {
    GenerationSlot slot[k_generation_slots];
    SlotTextures tex[k_generation_slots];
    // Counts the textures made for backups as well as those of the slots, and survives
    // gl_pass_images_release.
    uint64_t textures_created;
    GLuint copy_fbo;  // framebuffer over the texture an image is copied into
    const PassBlendLink* link;
    char dump_dir[401];
    int dump_count;
};
Images g_img = {};

// Returns the first error flag and throws the others away, so that an error read after the next GL
// call belongs to that call.
GLenum pending_error()
{
    const GLenum e = glGetError();
    gl_drain_errors();
    return e;
}

// ---- the planner's source: the blender's values and the presented generation ----

const PassBlendLink* link() { return g_img.link; }

int src_ready() { return pass_ready(); }
int src_pass_open() { return pass_open(); }
PresentSchedule* src_schedule() { return link() && link()->schedule ? link()->schedule() : nullptr; }
double src_origin() { return link() && link()->origin ? link()->origin() : 0.0; }
// The fallback of 1e9 keeps the planner from getting a zero frequency when no blender is linked.
double src_frequency() { return link() && link()->frequency ? link()->frequency() : 1e9; }
double src_guest_rate() { return link() && link()->guest_rate ? link()->guest_rate() : 0.0; }
void src_capture_size(int32_t* w, int32_t* h) { gl_pass_blend_capture_size(w, h); }
uint64_t src_host_frame() { return link() && link()->host_frame ? link()->host_frame() : host_frame_count; }
uint64_t src_textures_created() { return g_img.textures_created; }
int src_blend_mode() { return link() && link()->blend_mode ? link()->blend_mode() : 0; }

// Turns a missing link, a missing callback or an index out of range into -1, so callers test for
// one value before they index g_img.
int presented_index()
{
    const int i = link() && link()->presented_slot ? link()->presented_slot() : -1;
    return i >= 0 && i < k_generation_slots ? i : -1;
}

// Returns 0 and leaves the outputs untouched unless the presented slot is both valid and promoted.
// The alphas pointer leads into the slot itself, so it shows later changes to that slot.
int src_presented(const uint32_t** alphas, uint32_t* count, double* start, double* duration, int* matches)
{
    const int i = presented_index();
    if (i < 0) return 0;
    const GenerationSlot& s = g_img.slot[i];
    if (!s.valid || !s.promoted) return 0;
    *alphas = s.alphas;
    *count = s.image_count;
    *start = s.start;
    *duration = s.duration;
    int32_t cw = 0, ch = 0;
    gl_pass_blend_capture_size(&cw, &ch);
    // The slot still matches if it was captured from the same kind of surface and at the size the
    // blender asks for now. A path value other than 1, or no callback, counts as not wide.
    const int source_wide = link() && link()->source_path ? (link()->source_path() == 1 ? 1 : 0) : 0;
    *matches = s.wide == source_wide && s.requested_w == cw && s.requested_h == ch ? 1 : 0;
    return 1;
}

// Drops just the valid flag; the alphas and textures remain, but src_presented refuses the slot
// from here on.
void src_invalidate_presented()
{
    const int i = presented_index();
    if (i >= 0) g_img.slot[i].valid = 0;
}

// Presents images lo and hi of the presented generation mixed by t.
int src_blend(uint32_t lo, uint32_t hi, double t, int crossfade)
{
    const int i = presented_index();
    if (i < 0 || !link() || !link()->interp_blend) return 0;
    const GenerationSlot& s = g_img.slot[i];
    // Both indices are checked against image_count, not against the allocated textures, because a
    // reserved texture may not hold a picture yet.
    if (lo >= s.image_count || hi >= s.image_count) return 0;
    const GLuint a = g_img.tex[i].texture[lo], b = g_img.tex[i].texture[hi];
    if (!a || !b) return 0;
    // The last argument is the inverse of crossfade: 0 asks for a crossfade, 1 for the other
    // blend.
    return link()->interp_blend(a, b, t, crossfade ? 0 : 1) ? 1 : 0;
}

// The initializer is positional, so the functions must stay in the order of the fields of
// PassPlanSource.
const PassPlanSource k_source = {
    src_ready,        src_pass_open,        src_schedule,  src_origin, src_frequency,
    src_guest_rate,   src_capture_size,     src_host_frame, src_textures_created,
    src_presented,    src_invalidate_presented, src_blend, src_blend_mode,
};

// ---- passes' triangle records ----

constexpr uint32_t k_triangle_records = 4096;
PassTriangleRecord g_records[k_triangle_records];
uint32_t g_record_count = 0;
uint64_t g_records_dropped = 0;

} // namespace

// ---- blender link ----

void pass_set_blend_link(const PassBlendLink* l) { g_img.link = l; }
const PassBlendLink* gl_pass_blend_link() { return g_img.link; }

void gl_pass_blend_capture_size(int32_t* w, int32_t* h)
{
    *w = *h = 0;
    if (g_img.link && g_img.link->capture_size) g_img.link->capture_size(w, h);
}

void gl_pass_images_install() { pass_plan_set_source(&k_source); }

// ---- generation slots ----

GenerationSlot* generation_slot(int index)
{
    return index >= 0 && index < k_generation_slots ? &g_img.slot[index] : nullptr;
}

// Checks against the allocated count rather than image_count, so the texture reserved for the next
// image can be fetched before that image joins the slot.
uint32_t generation_texture(int slot, uint32_t image)
{
    if (slot < 0 || slot >= k_generation_slots || image >= k_generation_images) return 0;
    return image < g_img.tex[slot].allocated ? g_img.tex[slot].texture[image] : 0;
}

// Limits a slot to 2^28 bytes at 12 bytes a pixel. For 2560 x 1920 the quotient is 268435456 /
// 58982400, so 4 images; for 1280 x 960 it is 18, which is above 16 and gives k_generation_images.
// The product is taken in 64 bits so that large sizes cannot wrap.
uint32_t generation_image_cap(int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0) return 0;
    const uint64_t q = (uint64_t(1) << 28) / (uint64_t(w) * uint64_t(h) * 12u);
    return q > 16 ? k_generation_images : uint32_t(q);
}

// Grows the slot to at least count textures of w x h and returns 1 when they are there. Surplus
// textures are kept. After a failure the ones already made stay counted in allocated, so a later
// call goes on from there.
int generation_reserve_images(int slot, uint32_t count, int32_t w, int32_t h)
{
    if (slot < 0 || slot >= k_generation_slots) return 0;
    PassBeginDiag* d = gl_pass_diag_record();
    if (count > k_generation_images || count > generation_image_cap(w, h)) {
        d->resource = "generation_slot_cap";
        return 0;
    }
    SlotTextures& t = g_img.tex[slot];
    // The textures of a slot share one size, so a new size discards them all, and image_count
    // falls to 0 because the pictures are gone with them.
    if (t.allocated && (t.w != w || t.h != h)) {
        glDeleteTextures(GLsizei(t.allocated), t.texture);
        std::memset(t.texture, 0, sizeof t.texture);
        t.allocated = 0;
        g_img.slot[slot].image_count = 0;
    }
    t.w = w;
    t.h = h;
    while (t.allocated < count) {
        d->resource = "generation_texture";
        // Older errors are taken off first; otherwise the check after the allocation would blame
        // this texture for them.
        d->gl_error_before = pending_error();
        const GLuint tex = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
        d->gl_error = glGetError();
        if (!tex || d->gl_error != GL_NO_ERROR) {
            if (tex) glDeleteTextures(1, &tex);
            return 0;
        }
        t.texture[t.allocated++] = tex;
        ++g_img.textures_created;
    }
    return 1;
}

// Copies the capture rectangle described by r to the texture's origin without scaling. The texture
// must already have the scaled size: 320 x 240 at scale 4 needs 1280 x 960. The result 1 does not
// cover GL errors, which a caller has to read itself.
int pass_copy_image(uint32_t texture, const GenerationSlot* r)
{
    if (!texture || !r || !g_gl.ready || r->capture_w <= 0 || r->capture_h <= 0) return 0;
    // Queued drawing has to reach the surface before it is read.
    gl_flush_window_queue();
    GLuint source = g_gl.hr_fbo;
    int32_t x0, y0, w, h;
    if (r->wide) {
        // The native-wide surface of the capture column, rows of the band over its whole width;
        // without a wide frame drawn this frame its centre first gets the 4:3 picture.
        source = gl_wide_surface_fbo(r->capture_x);
        if (!source) return 0;
        gl_wide_refresh_center(source, r->capture_x);
        const int32_t s = g_gl.internal_scale;
        x0 = 0;
        y0 = r->capture_y * s;
        w = g_wide.width * s;
        h = r->capture_h * s;
    } else {
        // The normal surface is addressed with surface_scale, while the wide branch uses
        // internal_scale.
        const int32_t s = g_gl.surface_scale;
        x0 = r->capture_x * s;
        y0 = r->capture_y * s;
        w = r->capture_w * s;
        h = r->capture_h * s;
    }
    // One framebuffer serves all copies; its attachment is swapped on each call.
    if (!g_img.copy_fbo) glGenFramebuffers(1, &g_img.copy_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_img.copy_fbo);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    // A blit is clipped by the scissor of the draw framebuffer, so a leftover scissor would cut
    // the picture. The test is left off on return.
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(x0, y0, x0 + w, y0 + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    return 1;
}

// Makes the texture, an optional depth-stencil buffer (null pointer for none) and the framebuffer
// over them, or keeps them if the size is unchanged. The formats are not compared, so one set of
// names must be used with one format. On failure all names and sizes end at 0, which makes the
// next call try again.
int pass_backup_target(uint32_t* texture, uint32_t* depth_stencil, uint32_t* fbo, int32_t* cur_w, int32_t* cur_h,
                       int32_t w, int32_t h, uint32_t internal_format, uint32_t format, uint32_t type)
{
    if (*fbo && *cur_w == w && *cur_h == h) return 1;
    PassBeginDiag* d = gl_pass_diag_record();
    d->gl_error_before = pending_error();
    if (*fbo) glDeleteFramebuffers(1, fbo);
    if (*texture) glDeleteTextures(1, texture);
    if (depth_stencil && *depth_stencil) glDeleteRenderbuffers(1, depth_stencil);
    *fbo = *texture = 0;
    if (depth_stencil) *depth_stencil = 0;
    *cur_w = *cur_h = 0;
    // A call with an empty size therefore just releases what was there.
    if (w <= 0 || h <= 0) return 0;
    *texture = gl_make_texture(internal_format, w, h, format, type);
    ++g_img.textures_created;
    if (depth_stencil) {
        glGenRenderbuffers(1, depth_stencil);
        glBindRenderbuffer(GL_RENDERBUFFER, *depth_stencil);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    GLuint f = 0;
    const bool made = gl_make_fbo(&f, *texture, depth_stencil ? *depth_stencil : 0);
    d->fbo_status = g_gl.last_fbo_status;
    d->gl_error = glGetError();
    if (!made || d->gl_error != GL_NO_ERROR) {
        if (f) glDeleteFramebuffers(1, &f);
        glDeleteTextures(1, texture);
        *texture = 0;
        if (depth_stencil && *depth_stencil) glDeleteRenderbuffers(1, depth_stencil);
        if (depth_stencil) *depth_stencil = 0;
        return 0;
    }
    *fbo = f;
    *cur_w = w;
    *cur_h = h;
    return 1;
}

// One step of an insertion sort over two parallel arrays. With alphas 100, 300 and textures A, B,
// C, inserting 200 gives 100, 200, 300 and A, C, B. An alpha equal to one already present goes
// after it.
void gl_pass_slot_insert_image(int slot, uint32_t alpha_q16)
{
    if (slot < 0 || slot >= k_generation_slots) return;
    GenerationSlot& g = g_img.slot[slot];
    SlotTextures& t = g_img.tex[slot];
    const uint32_t n = g.image_count;
    // The new picture must sit in texture n, so the slot needs a reserved texture beyond its last
    // image.
    if (n >= k_generation_images || n >= t.allocated) return;
    const GLuint added = t.texture[n];
    uint32_t at = n;
    while (at > 0 && g.alphas[at - 1] > alpha_q16) {
        g.alphas[at] = g.alphas[at - 1];
        t.texture[at] = t.texture[at - 1];
        --at;
    }
    g.alphas[at] = alpha_q16;
    t.texture[at] = added;
    g.image_count = n + 1;
}

// Counts the slots' textures at 4 bytes a pixel (RGBA8); the backup textures are not part of the
// sum.
uint32_t pass_image_textures(uint64_t* bytes_out)
{
    glrt_acquire_direct("pass_image_textures");
    uint32_t n = 0;
    uint64_t bytes = 0;
    for (const SlotTextures& t : g_img.tex) {
        n += t.allocated;
        bytes += uint64_t(t.allocated) * uint64_t(t.w) * uint64_t(t.h) * 4u;
    }
    if (bytes_out) *bytes_out = bytes;
    return n;
}

uint64_t pass_textures_created() { return g_img.textures_created; }

// Clears a slot's record (its textures stay for reuse).
void gl_pass_slot_clear(int slot)
{
    if (slot >= 0 && slot < k_generation_slots) g_img.slot[slot] = GenerationSlot{};
}

// Deletes the GL objects and empties the slots. The link, the creation counter and the dump
// settings are carried over the reset, since they do not depend on the GL context.
void gl_pass_images_release()
{
    for (SlotTextures& t : g_img.tex)
        if (t.allocated) glDeleteTextures(GLsizei(t.allocated), t.texture);
    if (g_img.copy_fbo) glDeleteFramebuffers(1, &g_img.copy_fbo);
    const PassBlendLink* keep = g_img.link;
    const uint64_t created = g_img.textures_created;
    char dir[sizeof g_img.dump_dir];
    std::memcpy(dir, g_img.dump_dir, sizeof dir);
    const int dumps = g_img.dump_count;
    g_img = Images{};
    g_img.link = keep;
    g_img.textures_created = created;
    std::memcpy(g_img.dump_dir, dir, sizeof dir);
    g_img.dump_count = dumps;
}

// ---- dumps ----

int pass_dump_arm(const char* dir, int count)
{
    glrt_acquire_direct("pass_dump_arm");
    if (!dir || !dir[0] || count <= 0) {
        g_img.dump_dir[0] = 0;
        g_img.dump_count = 0;
        return 0;
    }
    std::snprintf(g_img.dump_dir, sizeof g_img.dump_dir, "%s", dir);
    g_img.dump_count = count;
    return 1;
}

// The directory pointer leads into g_img, so its text changes with the next arm or the last
// consume.
int pass_dump_armed(const char** dir)
{
    if (dir) *dir = g_img.dump_dir;
    return g_img.dump_count;
}

void pass_dump_consume()
{
    // The count stops at 0, and the directory is emptied together with the last dump.
    if (g_img.dump_count > 0 && --g_img.dump_count == 0) g_img.dump_dir[0] = 0;
}

// ---- the GPU side's view ----

int pass_current_view() { return gl_pass_view(); }

// Takes the three corners of one triangle and ignores calls made while no pass is open.
void pass_submit_triangle_records(const GteVertexIdentity* records, const int32_t* x, const int32_t* y)
{
    if (!records || !x || !y || pass_current_view() == 0) return;
    // A full buffer keeps the first 4096 triangles and counts the later ones as dropped.
    if (g_record_count >= k_triangle_records) {
        ++g_records_dropped;
        return;
    }
    PassTriangleRecord& r = g_records[g_record_count++];
    for (int k = 0; k < 3; ++k) {
        r.hash[k] = records[k].hash;
        r.site[k] = records[k].site;
        r.cx[k] = records[k].cx;
        r.cy[k] = records[k].cy;
        r.cz[k] = records[k].cz;
        r.x[k] = x[k];
        r.y[k] = y[k];
    }
}

// Hands out the buffer itself, not a copy; its contents count as current until
// gl_pass_records_reset.
uint32_t pass_triangle_records(const PassTriangleRecord** records, uint64_t* dropped)
{
    if (records) *records = g_records;
    if (dropped) *dropped = g_records_dropped;
    return g_record_count;
}

void gl_pass_records_reset()
{
    g_record_count = 0;
    g_records_dropped = 0;
}
