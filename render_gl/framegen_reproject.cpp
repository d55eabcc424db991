// Frame generation by reprojection: the identity buffer, warp and composite passes.
#include "render_gl/framegen_reproject.h"

#include <cstdlib>

#include "platform/clock.h"
#include "platform/env.h"
#include "render_gl/gl_internal.h"

// Builds an in-between picture by moving the surfaces of a kept real frame. framegen_reproject
// derives the view and motion parameters, picks the kept textures, refreshes the identity buffer
// when its key or size differs, and hands a filled pass record to framegen_reproject_draw, which
// copies the source, warps it over a grid and composites on top. Programs, buffers and the cached
// identity picture live in g_rp, so the programs must be built before either drawing step. Each
// drawing step saves the GL state it works over and restores it at the end.
extern const char k_glsl_fg_identity_vert[];
extern const char k_glsl_fg_identity_frag[];
extern const char k_glsl_fg_warp_vert[];
extern const char k_glsl_fg_warp_frag[];
extern const char k_glsl_fg_composite_vert[];
extern const char k_glsl_fg_composite_frag[];

namespace {

// The build step fills this by position, and all fields are GLint, so a changed order here
// compiles silently but sends values to the wrong uniforms. CompositeUniforms has the same rule.
struct WarpUniforms {
    GLint z, zsize, zs, grid, size, ox, view, m, src, srcorg, s, dbg;
};
struct CompositeUniforms {
    GLint src, z, prev, has_prev, zsize, org, srcorg, s, dbg;
};

struct Reproject {
    // Set last in the build, once the programs and vertex objects exist; both drawing steps refuse
    // to run without it.
    bool built;
    GLuint identity, warp, composite;
    GLint identity_size;
    WarpUniforms wu;
    CompositeUniforms cu;
    // identity_vao holds the vertex layout of the identity list. empty_vao has no attributes and
    // serves the warp and composite draws, because core GL wants a vertex array bound even then.
    GLuint identity_vao, identity_vbo, empty_vao;
    GLuint read_fbo;
    GLuint ztex, zfbo;
    int32_t zw, zh;       // native picture size the identity buffer is for
    // Tells which contents the identity buffer holds; it means something only while zvalid is set.
    int64_t zkey;
    bool zvalid;
    int32_t debug;        // PSX_RP_DEBUG
    bool no_prev;         // PSX_RP_NOPREV
    // Refilled at each identity rebuild and freed only by framegen_reproject_release.
    FramegenZList list;
};
Reproject g_rp;

double ms_since(uint64_t start) { return double(platform_time_ns() - start) / 1e6; }

// Copes with a partly built set: only non-zero names are deleted, and zeroing them makes a second
// call harmless.
void delete_programs()
{
    if (g_rp.identity) glDeleteProgram(g_rp.identity);
    if (g_rp.warp) glDeleteProgram(g_rp.warp);
    if (g_rp.composite) glDeleteProgram(g_rp.composite);
    g_rp.identity = g_rp.warp = g_rp.composite = 0;
}

// Clearing the size and zvalid along with the names makes framegen_identity_current fail and the
// next render create a new buffer.
void delete_identity_buffer()
{
    if (g_rp.zfbo) glDeleteFramebuffers(1, &g_rp.zfbo);
    if (g_rp.ztex) glDeleteTextures(1, &g_rp.ztex);
    g_rp.zfbo = g_rp.ztex = 0;
    g_rp.zw = g_rp.zh = 0;
    g_rp.zvalid = false;
}

// The GL state the passes change, saved before and put back after.
struct SavedState {
    GLint viewport[4], scissor[4];
    GLboolean scissor_on, blend_on, stencil_on, depth_on, depth_mask;
    // Only texture units 0 to 2 are kept, the ones the passes bind. Draw and read framebuffers are
    // separate because a bind to GL_FRAMEBUFFER replaces both.
    GLint textures[3], active, program, vao, draw_fbo, read_fbo;
};

void save_state(SavedState* s)
{
    glGetIntegerv(GL_VIEWPORT, s->viewport);
    glGetIntegerv(GL_SCISSOR_BOX, s->scissor);
    s->scissor_on = glIsEnabled(GL_SCISSOR_TEST);
    s->blend_on = glIsEnabled(GL_BLEND);
    s->stencil_on = glIsEnabled(GL_STENCIL_TEST);
    s->depth_on = glIsEnabled(GL_DEPTH_TEST);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &s->depth_mask);
    // The active unit is read before the loop, which changes it.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s->active);
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s->textures[i]);
    }
    glGetIntegerv(GL_CURRENT_PROGRAM, &s->program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s->vao);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s->draw_fbo);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s->read_fbo);
}

void enable(GLenum cap, GLboolean on)
{
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

void restore_state(const SavedState& s)
{
    glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    glScissor(s.scissor[0], s.scissor[1], s.scissor[2], s.scissor[3]);
    enable(GL_SCISSOR_TEST, s.scissor_on);
    enable(GL_BLEND, s.blend_on);
    enable(GL_STENCIL_TEST, s.stencil_on);
    enable(GL_DEPTH_TEST, s.depth_on);
    glDepthMask(s.depth_mask);
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, GLuint(s.textures[i]));
    }
    // Must follow the loop above, which leaves unit 2 active.
    glActiveTexture(GLenum(s.active));
    glUseProgram(GLuint(s.program));
    glBindVertexArray(GLuint(s.vao));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(s.draw_fbo));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(s.read_fbo));
}

// Leaves the given unit active; restore_state puts the caller's unit back.
void bind_unit(int unit, GLuint texture)
{
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
}

// (Re)makes the identity buffer for a w x h picture: RGBA32F at 2w x 2h.
bool make_identity_buffer(int32_t w, int32_t h)
{
    // The old buffer goes first, so a failure below leaves no buffer at all, not one of the wrong
    // size. A 320 x 240 picture gets 640 x 480 texels.
    delete_identity_buffer();
    g_rp.ztex = gl_make_texture(GL_RGBA32F, 2 * w, 2 * h, GL_RGBA, GL_FLOAT);
    if (!g_rp.ztex || !gl_make_fbo(&g_rp.zfbo, g_rp.ztex, 0)) {
        delete_identity_buffer();
        return false;
    }
    // The native size is stored, not the doubled one, since callers compare it with native sizes.
    g_rp.zw = w;
    g_rp.zh = h;
    return true;
}

}  // namespace

namespace {
bool g_refuse_programs = false;  // tests: building the programs fails
} // namespace

// Has an effect only while the programs are not built, as the build returns success for existing
// programs before it looks at this flag.
void framegen_reproject_refuse_programs_for_tests(bool refuse) { g_refuse_programs = refuse; }

bool framegen_reproject_build_programs()
{
    // framegen_reproject calls this for every picture, so the built case must be cheap. A failure
    // is not remembered, and the next call tries again.
    if (g_rp.built) return true;
    if (g_refuse_programs) return false;
    g_rp.identity = gl_build_program(k_glsl_fg_identity_vert, k_glsl_fg_identity_frag, false);
    g_rp.warp = gl_build_program(k_glsl_fg_warp_vert, k_glsl_fg_warp_frag, false);
    g_rp.composite = gl_build_program(k_glsl_fg_composite_vert, k_glsl_fg_composite_frag, false);
    if (!g_rp.identity || !g_rp.warp || !g_rp.composite) {
        // One missing program makes the set useless, so those that did build are deleted and the
        // next attempt leaks nothing.
        delete_programs();
        return false;
    }
    g_rp.identity_size = glGetUniformLocation(g_rp.identity, "u_size");
    const GLuint w = g_rp.warp;
    g_rp.wu = WarpUniforms{glGetUniformLocation(w, "u_z"),    glGetUniformLocation(w, "u_zsize"),
                           glGetUniformLocation(w, "u_zs"),   glGetUniformLocation(w, "u_grid"),
                           glGetUniformLocation(w, "u_size"), glGetUniformLocation(w, "u_ox"),
                           glGetUniformLocation(w, "u_view"), glGetUniformLocation(w, "u_M"),
                           glGetUniformLocation(w, "u_src"),  glGetUniformLocation(w, "u_srcorg"),
                           glGetUniformLocation(w, "u_S"),    glGetUniformLocation(w, "u_dbg")};
    const GLuint c = g_rp.composite;
    g_rp.cu = CompositeUniforms{glGetUniformLocation(c, "u_src"),    glGetUniformLocation(c, "u_z"),
                                glGetUniformLocation(c, "u_prev"),   glGetUniformLocation(c, "u_has_prev"),
                                glGetUniformLocation(c, "u_zsize"),  glGetUniformLocation(c, "u_org"),
                                glGetUniformLocation(c, "u_srcorg"), glGetUniformLocation(c, "u_S"),
                                glGetUniformLocation(c, "u_dbg")};
    // The switches are read once per build; a change shows only after a release and a new build.
    // Text that is not a number gives 0.
    const char* debug = platform_env_get("PSX_RP_DEBUG");
    g_rp.debug = debug ? std::atoi(debug) : 0;
    g_rp.no_prev = platform_env_switch_now("PSX_RP_NOPREV", ENV_ON_WHEN_SET);

    // The build runs before any save_state, so it keeps the two bindings it changes by itself.
    GLint vao = 0, vbo = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &vbo);
    glGenVertexArrays(1, &g_rp.identity_vao);
    glGenBuffers(1, &g_rp.identity_vbo);
    glBindVertexArray(g_rp.identity_vao);
    glBindBuffer(GL_ARRAY_BUFFER, g_rp.identity_vbo);
    // Attribute 0 is floats 0 to 3 of a vertex and attribute 1 is float 4, at byte 16.
    // glVertexAttribPointer records the buffer bound at that moment, so identity_vbo has to be
    // bound before it.
    const GLsizei stride = GLsizei(k_framegen_zvertex_floats * sizeof(float));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(4 * sizeof(float)));
    glGenVertexArrays(1, &g_rp.empty_vao);
    glGenFramebuffers(1, &g_rp.read_fbo);
    glBindVertexArray(GLuint(vao));
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(vbo));
    g_rp.built = true;
    return true;
}

void framegen_reproject_release()
{
    delete_programs();
    delete_identity_buffer();
    if (g_rp.identity_vao) glDeleteVertexArrays(1, &g_rp.identity_vao);
    if (g_rp.empty_vao) glDeleteVertexArrays(1, &g_rp.empty_vao);
    if (g_rp.identity_vbo) glDeleteBuffers(1, &g_rp.identity_vbo);
    if (g_rp.read_fbo) glDeleteFramebuffers(1, &g_rp.read_fbo);
    // The list must be freed before the reset below, which would drop the only record of its
    // storage.
    framegen_zlist_free(&g_rp.list);
    // Back to the zero state, so built is false and a later build starts afresh.
    g_rp = Reproject{};
}

bool framegen_identity_current(int64_t key, int32_t w, int32_t h)
{
    // The height is compared separately because framegen_reproject makes the key from the flips,
    // the width and the source slot only.
    return g_rp.zvalid && g_rp.zkey == key && g_rp.zw == w && g_rp.zh == h;
}

bool framegen_identity_render(const FramegenZList* list, int64_t key, int32_t w, int32_t h,
                              FramegenReprojectTimes* times)
{
    if (!g_rp.built || w < 1 || h < 1) return false;
    const uint64_t start = platform_time_ns();
    // A buffer of the right size is reused and only its contents are replaced.
    if (g_rp.zw != w || g_rp.zh != h || !g_rp.ztex) {
        if (!make_identity_buffer(w, h)) return false;
        times->recreated = 1;
    }
    SavedState saved;
    save_state(&saved);
    // The array buffer binding belongs neither to SavedState nor to a vertex array, so it is kept
    // by hand.
    GLint vbo = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &vbo);
    glBindFramebuffer(GL_FRAMEBUFFER, g_rp.zfbo);
    glViewport(0, 0, 2 * w, 2 * h);
    // The scissor would limit the clear. Blending would mix the stored values, which are data and
    // not colours. Without a depth test, later triangles in the list overwrite earlier ones.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Whole vertices only: a partial one at the end of the list is dropped by the division.
    const uint32_t vertices = list->floats / k_framegen_zvertex_floats;
    // An empty list still yields a valid buffer, cleared to zero, which is then cached under its
    // key like any other.
    if (vertices) {
        glUseProgram(g_rp.identity);
        glUniform2f(g_rp.identity_size, float(2 * w), float(2 * h));
        glBindVertexArray(g_rp.identity_vao);
        glBindBuffer(GL_ARRAY_BUFFER, g_rp.identity_vbo);
        // Replaces the buffer's whole storage but keeps its name, so the layout recorded in
        // identity_vao still applies.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(list->floats * sizeof(float)), list->v, GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices));
    }
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(vbo));
    restore_state(saved);
    g_rp.zkey = key;
    g_rp.zvalid = true;
    times->zn = vertices;
    // Time spent issuing the calls; the GPU is not waited for.
    times->identity_ms = ms_since(start);
    times->rebuilt = 1;
    return true;
}

bool framegen_reproject_draw(const FramegenReprojectPass* p, FramegenReprojectTimes* times)
{
    // The identity buffer must already hold a picture of exactly this native size. The key is not
    // checked here; that is up to the caller.
    if (!g_rp.built || !g_rp.zvalid || p->w < 1 || p->h < 1 || p->scale < 1 || !p->source_texture ||
        !p->target_fbo || g_rp.zw != p->w || g_rp.zh != p->h)
        return false;
    const uint64_t start = platform_time_ns();
    SavedState saved;
    save_state(&saved);
    const int32_t s = p->scale;
    // Native units become texels: with scale 4, dest_x 320 and w 320 both give 1280.
    const int32_t x = p->dest_x * s, y = p->dest_y * s, w = p->w * s, h = p->h * s;

    // The source frame under everything: what no pass replaces stays the real frame.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_rp.read_fbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p->source_texture, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, p->target_fbo);
    // A blit also obeys the scissor box, so a leftover one would cut the copy.
    glDisable(GL_SCISSOR_TEST);
    // Both rectangles have the same size, so nearest filtering copies texel for texel. The picture
    // is read from the source texture's corner at 0, 0.
    glBlitFramebuffer(0, 0, w, h, x, y, x + w, y + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Detached again because a texture deleted while attached to an unbound framebuffer would keep
    // its storage alive.
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);

    // Warp: the nearest warped surface wins where cells overlap.
    glBindFramebuffer(GL_FRAMEBUFFER, p->target_fbo);
    glViewport(x, y, w, h);
    // Keeps the depth clear and both draws inside the destination rectangle, so other parts of the
    // target are untouched.
    glScissor(x, y, w, h);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    // With the depth mask off, the depth clear and the depth writes would be ignored and old
    // depths would decide which surface wins.
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    bind_unit(0, p->source_texture);
    bind_unit(1, g_rp.ztex);
    const WarpUniforms& u = g_rp.wu;
    glUseProgram(g_rp.warp);
    glUniform1i(u.src, 0);
    glUniform1i(u.z, 1);
    glUniform2f(u.zsize, float(2 * p->w), float(2 * p->h));
    // The identity buffer has two texels per native pixel each way; this has to change together
    // with the size in make_identity_buffer.
    glUniform1f(u.zs, 2.0f);
    glUniform2f(u.grid, float(p->w + 1), float(p->h + 1));
    glUniform2f(u.size, float(p->w), float(p->h));
    glUniform2f(u.ox, float(p->x_offset), 0.0f);
    // Four vec4 values are read here and twelve in the next call, straight through from the first
    // element, so both arrays must be contiguous and at least that long.
    glUniform4fv(u.view, 4, &p->view[0][0]);
    glUniform4fv(u.m, 12, &p->rows[0][0]);
    glUniform2f(u.srcorg, 0.0f, 0.0f);
    glUniform1f(u.s, float(s));
    glUniform1i(u.dbg, g_rp.debug);
    glBindVertexArray(g_rp.empty_vao);
    // Two triangles for each native pixel cell, with no vertex arrays: 320 x 240 gives 460800
    // vertices. The product is formed in 64 bits so that it cannot overflow int32_t.
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(int64_t(p->w) * p->h * 6));

    // Composite: static surfaces from the source, moved 2D elements from the previous frame.
    glDisable(GL_DEPTH_TEST);
    const bool has_prev = p->prev_texture != 0 && !g_rp.no_prev;
    bind_unit(2, p->prev_texture ? p->prev_texture : p->source_texture);
    const CompositeUniforms& c = g_rp.cu;
    glUseProgram(g_rp.composite);
    glUniform1i(c.src, 0);
    glUniform1i(c.z, 1);
    glUniform1i(c.prev, 2);
    glUniform1i(c.has_prev, has_prev ? 1 : 0);
    glUniform2f(c.org, float(x), float(y));
    glUniform2f(c.srcorg, 0.0f, 0.0f);
    glUniform1f(c.s, float(s));
    glUniform2f(c.zsize, float(2 * p->w), float(2 * p->h));
    glUniform1i(c.dbg, g_rp.debug);
    // Uses empty_vao, still bound from the warp, and the same viewport and scissor.
    glDrawArrays(GL_TRIANGLES, 0, 3);

    restore_state(saved);
    times->warp_ms = ms_since(start);
    return true;
}

bool framegen_reproject(const FramegenReprojectInputs* in, float phase, uint32_t target_fbo, int32_t x_offset,
                        int32_t dest_x, int32_t dest_y, int32_t w, int32_t h, int32_t scale,
                        FramegenReprojectTimes* times)
{
    *times = FramegenReprojectTimes{};
    // The times are zeroed before this test, so a refused call reports zeros and not the values of
    // an earlier one.
    if (!framegen_reproject_build_programs() || w < 1 || h < 1) return false;
    FramegenReprojectPass pass{};
    framegen_reproject_view_params(in->source.prims, in->source.prim_count, in->placements, pass.view);
    // In this function the phase goes into the motion rows alone. The identity buffer does not
    // depend on it, so several phases between the same two frames can share one buffer.
    framegen_reproject_motion_rows(in->result, phase, pass.rows);
    if (!framegen_pick_kept_frames(in->kept, in->source_slot, in->other_slot, w, h, scale, &pass.source_texture,
                                   &pass.prev_texture))
        return false;
    // Made from the flips, the width and the source slot: a new flip count or the other source
    // frame is meant to lead to a rebuild.
    const int64_t key = framegen_identity_cache_key(in->flips, w, in->source_slot);
    if (!framegen_identity_current(key, w, h)) {
        // A list that could not grow ends where it stopped; what it holds is still drawn.
        framegen_reproject_build_zlist(&in->source, &in->other, in->result, in->placements, in->moves, in->mask, pass.view,
                                       &g_rp.list);
        // On failure nothing has been drawn to the target yet, as the source copy happens only in
        // framegen_reproject_draw.
        if (!framegen_identity_render(&g_rp.list, key, w, h, times)) return false;
    }
    pass.target_fbo = target_fbo;
    pass.x_offset = x_offset;
    pass.dest_x = dest_x;
    pass.dest_y = dest_y;
    pass.w = w;
    pass.h = h;
    pass.scale = scale;
    return framegen_reproject_draw(&pass, times);
}
