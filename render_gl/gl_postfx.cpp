// The post-processing pass runner: applies the preset slots (bloom, the user's preset, fxaa or
// fxaa_hq) to the picture rectangle of the presented framebuffer, pass by pass, and builds the
// mask of 3D and additive primitives from the presented surface's stencil bit 1.
//
// All textures here share GL's bottom-left origin (the window copy, the scaled copies and the
// pass outputs), so a pass samples v_uv = its own fragment's place; only the mask copy flips,
// because the hr surface keeps VRAM row 0 at framebuffer row 0.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host_video.h"
#include "render_gl/gl_internal.h"
#include "render_gl/postfx.h"
#include "render_gl/render_gl.h"

namespace {

// Runs up to four effects in slot order over the picture in a framebuffer, each reading what the
// one before it left there. Earlier in the frame the mask sources are noted; postfx_run_target
// then loads each active slot, prepares the mask once if a preset wants it, and lets run_slot draw
// the passes. Intermediate passes go to textures of their own and the last one goes back into the
// picture. Programs, targets and the mask persist in g_run between frames, while the mask sources
// are forgotten at the end of a run. GL state is saved before the slots and restored after them.
const char k_vertex[] = "#version 330\n"
                        "uniform vec4 u_uv_rect;\n"
                        "out vec2 v_uv;\n"
                        "void main()\n"
                        "{\n"
                        "    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
                        "    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, p.y));\n"
                        "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
                        "}\n";

const char k_prelude[] = "#version 330\nin vec2 v_uv; out vec4 o;\n"
                         "uniform vec2 u_rcp; uniform vec2 u_size; uniform ivec2 u_org;\n";

const char k_constant_frag[] = "#version 330\n"
                               "uniform float u_v;\n"
                               "out vec4 o;\n"
                               "void main() { o = vec4(u_v); }\n";

// Mask copy: target pixels (u_dst = x, width, height, 0) take the red channel of the source
// rectangle u_src (x0, y0, x1, y1), flipped vertically.
const char k_mask_copy_frag[] =
    "#version 330\n"
    "uniform sampler2D u_s;\n"
    "uniform vec4 u_src;\n"
    "uniform vec4 u_dst;\n"
    "out vec4 o;\n"
    "void main()\n"
    "{\n"
    "    vec2 f = gl_FragCoord.xy;\n"
    "    float sx = u_src.x + floor((f.x - u_dst.x) * (u_src.z - u_src.x) / u_dst.y);\n"
    "    float sy = u_src.y + floor((u_dst.z - f.y) * (u_src.w - u_src.y) / u_dst.z);\n"
    "    o = vec4(texelFetch(u_s, ivec2(int(sx), int(sy)), 0).r);\n"
    "}\n";

// What a pass keeps between frames. A program of 0 means not built yet, and w, h, format and
// filter describe the present storage of target.
struct PassRun {
    GLuint program;
    GLuint target, fbo;
    int32_t w, h, format, filter;
    // The picture scaled to this pass's output size; it exists if the pass has asked for that
    // input.
    GLuint down, down_fbo;
    int32_t down_w, down_h;
    // Locations are looked up once after linking; -1 marks a uniform the shader does not use.
    GLint rcp, size, org, uv_rect;
    GLint samplers[k_postfx_max_inputs];
    GLint uniforms[k_postfx_max_uniforms];
};

struct SlotRun {
    PassRun passes[k_postfx_max_passes];
    // Set when a pass fails to compile, so that the build is not tried again each frame;
    // postfx_release_slot clears it.
    bool disabled;
};

// An unscaled mask over a surface's own stencil. The renderbuffer is borrowed from the renderer
// and is not deleted here.
struct MaskTarget {
    GLuint texture, fbo, renderbuffer;
    int32_t w, h;
};

struct MaskSource {
    bool recorded;
    GLuint renderbuffer;
    int32_t w, h;
    int32_t rect[4];
    // The band's edges as fractions of the picture width.
    float left, right;
};

struct Runner {
    SlotRun slots[k_postfx_slots];
    GLuint vao;
    // A copy of the picture, needed because a pass cannot sample the framebuffer it is drawing
    // into.
    GLuint source, source_fbo;
    int32_t source_w, source_h;
    GLuint mask, mask_fbo;
    int32_t mask_w, mask_h;
    // Says that mask holds a finished picture; giving the texture new storage makes it false.
    bool mask_valid;
    MaskTarget mask_targets[2];
    GLuint constant, mask_copy;
    GLint constant_v, copy_s, copy_src, copy_dst;
    bool mask_programs_failed;
    MaskSource sources[2];
    PostfxCounters counters;
};
Runner g_run;

// This helper and the two after it forget the name even when gl is false, which is the case where
// the context is gone and there is nothing left to delete.
void delete_texture(GLuint* t, bool gl)
{
    if (gl && *t) glDeleteTextures(1, t);
    *t = 0;
}
void delete_fbo(GLuint* f, bool gl)
{
    if (gl && *f) glDeleteFramebuffers(1, f);
    *f = 0;
}
void delete_program(GLuint* p, bool gl)
{
    if (gl && *p && glDeleteProgram) glDeleteProgram(*p);
    *p = 0;
}

// A framebuffer over a colour texture, made once.
bool ensure_fbo(GLuint* fbo, GLuint texture)
{
    if (*fbo) return true;
    return gl_make_fbo(fbo, texture, 0);
}

// A texture of exactly w x h in a format and filter, re-made when either changed; true when it
// was (re)specified.
bool ensure_target(GLuint* texture, GLuint* fbo, int32_t* cur_w, int32_t* cur_h, int32_t w, int32_t h,
                   int32_t format, int32_t nearest, int32_t* cur_format = nullptr, int32_t* cur_filter = nullptr)
{
    // Format and filter are compared if the caller keeps track of them; the others pass the same
    // values on each call.
    const bool same = *texture && *cur_w == w && *cur_h == h && (!cur_format || *cur_format == format) &&
                      (!cur_filter || *cur_filter == nearest);
    if (same) return false;
    // The texture keeps its name but gets new storage, so its old contents are lost. Callers that
    // reuse contents must look at the return value.
    postfx_alloc_target(texture, w, h, format, nearest);
    *cur_w = w;
    *cur_h = h;
    if (cur_format) *cur_format = format;
    if (cur_filter) *cur_filter = nearest;
    if (*fbo) {
        glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *texture, 0);
    } else {
        ensure_fbo(fbo, *texture);
    }
    return true;
}

// Joins the prelude, one sampler declaration for each input and the preset's shader. A preset must
// therefore not declare its inputs itself. Returns 0 if the build fails.
GLuint build_pass_program(const PostfxPass& pass, PassRun* run)
{
    std::string fragment = k_prelude;
    for (int32_t i = 0; i < pass.input_count; ++i) {
        fragment += "uniform sampler2D ";
        fragment += pass.inputs[i].sampler;
        fragment += ";\n";
    }
    // The driver's messages count the lines of the preset's shader file, not of what is put
    // before it here.
    fragment += "#line 1\n";
    fragment += pass.shader ? pass.shader : "";
    const GLuint program = gl_build_program(k_vertex, fragment.c_str(), false);
    if (!program) return 0;
    run->rcp = glGetUniformLocation(program, "u_rcp");
    run->size = glGetUniformLocation(program, "u_size");
    run->org = glGetUniformLocation(program, "u_org");
    run->uv_rect = glGetUniformLocation(program, "u_uv_rect");
    // glUniform1i writes to the program in use, so the program has to be bound before the samplers
    // get their units.
    glUseProgram(program);
    for (int32_t i = 0; i < k_postfx_max_inputs; ++i) {
        run->samplers[i] = i < pass.input_count ? glGetUniformLocation(program, pass.inputs[i].sampler) : -1;
        // Input i is tied to texture unit i for good, and bind_input relies on that.
        if (run->samplers[i] >= 0) glUniform1i(run->samplers[i], i);
    }
    for (int32_t i = 0; i < k_postfx_max_uniforms; ++i)
        run->uniforms[i] = i < pass.uniform_count ? glGetUniformLocation(program, pass.uniforms[i].name) : -1;
    ++g_run.counters.programs_built;
    return program;
}

bool build_mask_programs()
{
    // After one failure the mask is off until postfx_release resets the runner.
    if (g_run.mask_programs_failed) return false;
    if (g_run.constant && g_run.mask_copy) return true;
    if (!g_run.constant) g_run.constant = gl_build_program(k_vertex, k_constant_frag, false);
    if (!g_run.mask_copy) g_run.mask_copy = gl_build_program(k_vertex, k_mask_copy_frag, false);
    if (!g_run.constant || !g_run.mask_copy) {
        g_run.mask_programs_failed = true;
        return false;
    }
    g_run.constant_v = glGetUniformLocation(g_run.constant, "u_v");
    g_run.copy_s = glGetUniformLocation(g_run.mask_copy, "u_s");
    g_run.copy_src = glGetUniformLocation(g_run.mask_copy, "u_src");
    g_run.copy_dst = glGetUniformLocation(g_run.mask_copy, "u_dst");
    return true;
}

// The vertex shader needs no buffers: vertex ids 0, 1 and 2 give p = (0,0), (2,0) and (0,2), hence
// the corners (-1,-1), (3,-1) and (-1,3). This one triangle covers the whole viewport without a
// diagonal seam.
void draw_triangle()
{
    glBindVertexArray(g_run.vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

// Copies a mask build target into the columns [x, x + w) of the picture-sized mask.
void copy_mask_target(int32_t index, const int32_t rect[4], int32_t x, int32_t w, int32_t picture_h)
{
    // The viewport limits the drawing to the wanted columns, so a second copy can replace the
    // middle of the first.
    glViewport(x, 0, w, picture_h);
    glUseProgram(g_run.mask_copy);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g_run.mask_targets[index].texture);
    glUniform1i(g_run.copy_s, 0);
    glUniform4f(g_run.copy_src, float(rect[0]), float(rect[1]), float(rect[2]), float(rect[3]));
    // The shader turns the rows round. With a height of 100 and source rows 0 to 100, the lowest
    // fragment at 0.5 reads floor(99.5) = row 99.
    glUniform4f(g_run.copy_dst, float(x), float(w), float(picture_h), 0.0f);
    draw_triangle();
}

// Step a of a slot that reads the mask: the picture-sized mask, rebuilt from this frame's
// sources when allowed. False when no mask can be had this call.
bool prepare_mask(bool* handled, bool mask_allowed, int32_t w, int32_t h)
{
    // The work is done once a run; later slots get the same answer.
    if (*handled) return g_run.mask_valid && !g_run.mask_programs_failed;
    *handled = true;
    if (!build_mask_programs()) return false;
    // New storage holds no mask yet, so an older one of another size must not be taken for valid.
    if (ensure_target(&g_run.mask, &g_run.mask_fbo, &g_run.mask_w, &g_run.mask_h, w, h, -1, 1))
        g_run.mask_valid = false;
    const MaskSource& s0 = g_run.sources[0];
    // If rebuilding is not allowed or nothing was noted, the mask of an earlier frame is used
    // again as long as it is valid.
    if (mask_allowed && s0.recorded) {
        postfx_build_mask(0, s0.renderbuffer, s0.w, s0.h, s0.rect);
        const MaskSource& s1 = g_run.sources[1];
        if (s1.recorded) postfx_build_mask(1, s1.renderbuffer, s1.w, s1.h, s1.rect);
        glBindFramebuffer(GL_FRAMEBUFFER, g_run.mask_fbo);
        copy_mask_target(0, s0.rect, 0, w, h);
        if (s1.recorded) {
            // Turns the fractions into columns: 0.125 and 0.875 of 1280 give 160 and 1120, so 960
            // columns come from the second source. An empty or reversed band is skipped.
            const int32_t c0 = int32_t(std::lrint(double(s1.left) * w));
            const int32_t c1 = int32_t(std::lrint(double(s1.right) * w));
            if (c1 > c0) copy_mask_target(1, s1.rect, c0, c1 - c0, h);
        }
        g_run.mask_valid = true;
    }
    return g_run.mask_valid;
}

// Bloom and the user's preset also run on generated frames; the two kinds of anti-aliasing are
// limited to real ones.
bool slot_runs(int32_t slot, bool real_frame)
{
    const GlRendererOptions* o = gl_renderer_options();
    switch (slot) {
    case 0: return o->bloom_strength > 0.0f;
    case 1: return postfx_user_path()[0] != '\0';
    case 2: return real_frame && o->post_aa == 1;
    default: return real_frame && o->post_aa == 2;
    }
}

void set_uniform(GLint location, const PostfxUniform& u)
{
    // The compiler may have dropped a uniform the shader does not use, which is no error.
    if (location < 0) return;
    switch (u.count) {
    case 1: glUniform1f(location, u.values[0]); break;
    case 2: glUniform2f(location, u.values[0], u.values[1]); break;
    case 3: glUniform3f(location, u.values[0], u.values[1], u.values[2]); break;
    default: glUniform4f(location, u.values[0], u.values[1], u.values[2], u.values[3]); break;
    }
}

struct Picture {
    GLuint fbo;  // the presented framebuffer (0 = window)
    int32_t x, y, w, h;
};

// Binds one input on a texture unit.
void bind_input(int32_t unit, const PostfxInput& in, PassRun* run, int32_t out_w, int32_t out_h, SlotRun* slot,
                const Picture& pic, bool* source_copied)
{
    GLuint texture = 0;
    if (in.source == k_postfx_source) {
        // One copy is enough for the whole slot, since just the last pass changes the picture. It
        // also carries the output of the slots before.
        if (!*source_copied) {
            ensure_target(&g_run.source, &g_run.source_fbo, &g_run.source_w, &g_run.source_h, pic.w, pic.h, 0, 0);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, pic.fbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_run.source_fbo);
            glBlitFramebuffer(pic.x, pic.y, pic.x + pic.w, pic.y + pic.h, 0, 0, pic.w, pic.h, GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
            *source_copied = true;
        }
        texture = g_run.source;
    } else if (in.source == k_postfx_source_down) {
        // The linear blit shrinks the picture straight to the output size of this pass.
        ensure_target(&run->down, &run->down_fbo, &run->down_w, &run->down_h, out_w, out_h, 0, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, pic.fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, run->down_fbo);
        glBlitFramebuffer(pic.x, pic.y, pic.x + pic.w, pic.y + pic.h, 0, 0, out_w, out_h, GL_COLOR_BUFFER_BIT,
                          GL_LINEAR);
        texture = run->down;
    } else if (in.source == k_postfx_mask) {
        texture = g_run.mask;
    } else if (in.source >= 0 && in.source < k_postfx_max_passes) {
        texture = slot->passes[in.source].target;
    }
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, texture);
}

// Runs one slot's passes; false when a pass did not build (the slot is off from now on).
bool run_slot(int32_t slot_index, const PostfxPreset& preset, const Picture& pic, bool real_frame)
{
    SlotRun* slot = &g_run.slots[slot_index];
    // Starts as false for each slot, because the slot before has changed the picture.
    bool source_copied = false;
    for (int32_t i = 0; i < preset.pass_count; ++i) {
        const PostfxPass& pass = preset.passes[i];
        PassRun* run = &slot->passes[i];
        const bool last = i + 1 == preset.pass_count;
        // Programs are built on first use. A failure turns off the whole slot, as later passes may
        // depend on this one.
        if (!run->program) {
            run->program = build_pass_program(pass, run);
            if (!run->program) {
                std::printf("korvinale: post effect '%s' pass '%s' did not compile; effect off\n", preset.name,
                            pass.name);
                std::fflush(stdout);
                slot->disabled = true;
                return false;
            }
        }
        int32_t out_w = pic.w, out_h = pic.h;
        if (!last) {
            // Scales with the fraction cut off: 0.25 of 1283 is 320. The lower limit of 1 keeps a
            // small picture from giving an empty texture.
            out_w = int32_t(pass.scale * float(pic.w));
            out_h = int32_t(pass.scale * float(pic.h));
            if (out_w < 1) out_w = 1;
            if (out_h < 1) out_h = 1;
            // On a generated frame a pass marked for it keeps the result of an earlier frame,
            // provided the target still has the right size, format and filter. Later passes then
            // sample that older picture.
            if (!real_frame && pass.generated && run->target && run->w == out_w && run->h == out_h &&
                run->format == pass.format && run->filter == pass.filter) {
                ++g_run.counters.reused;
                continue;
            }
            ensure_target(&run->target, &run->fbo, &run->w, &run->h, out_w, out_h, pass.format, pass.filter,
                          &run->format, &run->filter);
        }
        for (int32_t k = 0; k < pass.input_count; ++k)
            bind_input(k, pass.inputs[k], run, out_w, out_h, slot, pic, &source_copied);
        // The output is bound after the inputs, because bind_input changes the framebuffer
        // bindings for its blits.
        if (last) {
            glBindFramebuffer(GL_FRAMEBUFFER, pic.fbo);
            glViewport(pic.x, pic.y, pic.w, pic.h);
        } else {
            glBindFramebuffer(GL_FRAMEBUFFER, run->fbo);
            glViewport(0, 0, out_w, out_h);
        }
        glUseProgram(run->program);
        glUniform2f(run->rcp, 1.0f / float(out_w), 1.0f / float(out_h));
        glUniform2f(run->size, float(out_w), float(out_h));
        // gl_FragCoord counts from the framebuffer's corner, so a pass drawing into the picture is
        // told where the picture starts.
        if (last)
            glUniform2i(run->org, pic.x, pic.y);
        else
            glUniform2i(run->org, 0, 0);
        glUniform4f(run->uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
        for (int32_t u = 0; u < pass.uniform_count; ++u) set_uniform(run->uniforms[u], pass.uniforms[u]);
        // Blending applies to the last pass alone, the one that draws over the picture.
        const bool screen = last && pass.blend == 1;
        GLint blend_saved[6] = {};
        const GLenum blend_names[6] = {GL_BLEND_EQUATION_RGB, GL_BLEND_EQUATION_ALPHA, GL_BLEND_SRC_RGB,
                                       GL_BLEND_DST_RGB,      GL_BLEND_SRC_ALPHA,      GL_BLEND_DST_ALPHA};
        if (screen) {
            for (int b = 0; b < 6; ++b) glGetIntegerv(blend_names[b], &blend_saved[b]);
            glEnable(GL_BLEND);
            glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            // Screen blending: result = source + picture * (1 - source), so 0.5 over 0.5 gives
            // 0.75 and does not exceed 1 for inputs up to 1. The picture's alpha is kept.
            glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
        }
        draw_triangle();
        if (screen) {
            glDisable(GL_BLEND);
            // Equation and factors go back to the renderer's values here; whether blending is on
            // is restored by postfx_run_target.
            glBlendEquationSeparate(GLenum(blend_saved[0]), GLenum(blend_saved[1]));
            glBlendFuncSeparate(GLenum(blend_saved[2]), GLenum(blend_saved[3]), GLenum(blend_saved[4]),
                                GLenum(blend_saved[5]));
        }
        // A reused pass is left out of this count, as it jumps to the next one above.
        ++g_run.counters.passes;
    }
    return true;
}

void release_pass(PassRun* run, bool gl)
{
    delete_program(&run->program, gl);
    delete_fbo(&run->fbo, gl);
    delete_texture(&run->target, gl);
    delete_fbo(&run->down_fbo, gl);
    delete_texture(&run->down, gl);
    // Zeroing the record also clears the sizes, so the next run builds the program and targets
    // anew.
    std::memset(run, 0, sizeof *run);
}

} // namespace

// Gives the texture new storage, making the name first if it is 0. Format -1 is one 8-bit channel,
// 1 is half-float RGBA and other values are RGBA8. The texture stays bound to the active unit.
void postfx_alloc_target(uint32_t* texture, int32_t width, int32_t height, int32_t format, int32_t nearest)
{
    if (!*texture) glGenTextures(1, texture);
    glBindTexture(GL_TEXTURE_2D, *texture);
    if (format == -1)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    else if (format == 1)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    const GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    // Clamping keeps filters that reach past the border from fetching the opposite edge.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Draws 1 where stencil bit 1 is set and 0 elsewhere, at the surface's own size. The stencil test
// must be off on entry and build_mask_programs must have succeeded.
void postfx_build_mask(int32_t index, uint32_t renderbuffer, int32_t width, int32_t height, const int32_t rect[4])
{
    MaskTarget* t = &g_run.mask_targets[index];
    // The framebuffer is tied to one renderbuffer, so a new surface or a new size needs new
    // storage and new attachments.
    if (t->renderbuffer != renderbuffer || t->w != width || t->h != height || !t->texture) {
        postfx_alloc_target(&t->texture, width, height, -1, 1);
        t->renderbuffer = renderbuffer;
        t->w = width;
        t->h = height;
        if (!t->fbo) glGenFramebuffers(1, &t->fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, t->fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->texture, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, t->fbo);
    glViewport(rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1]);
    glUseProgram(g_run.constant);
    // The first draw sets the rectangle to 0 while the stencil test is still off.
    glUniform1f(g_run.constant_v, 0.0f);
    draw_triangle();
    // The renderer's stencil state is kept: it sets its own per batch, but not every piece of it.
    GLint saved[7] = {};
    const GLenum names[7] = {GL_STENCIL_WRITEMASK, GL_STENCIL_FUNC, GL_STENCIL_REF, GL_STENCIL_VALUE_MASK,
                             GL_STENCIL_FAIL, GL_STENCIL_PASS_DEPTH_FAIL, GL_STENCIL_PASS_DEPTH_PASS};
    for (int i = 0; i < 7; ++i) glGetIntegerv(names[i], &saved[i]);
    glEnable(GL_STENCIL_TEST);
    // Compares just bit 1: a stencil value of 3 gives 3 & 2 = 2 and passes, a value of 1 gives 0
    // and fails.
    glStencilFunc(GL_EQUAL, 2, 2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    // With writes masked and all operations on keep, the renderer's stencil contents stay as they
    // are.
    glStencilMask(0);
    glUniform1f(g_run.constant_v, 1.0f);
    draw_triangle();
    glStencilMask(GLuint(saved[0]));
    glStencilFunc(GLenum(saved[1]), saved[2], GLuint(saved[3]));
    glStencilOp(GLenum(saved[4]), GLenum(saved[5]), GLenum(saved[6]));
    glDisable(GL_STENCIL_TEST);
}

// Runs on the window. Without a context or window the size stays 0 x 0.
void postfx_run(int32_t mask_allowed, int32_t real_frame, int32_t x, int32_t y, int32_t width, int32_t height)
{
    int32_t dw = 0, dh = 0;
    if (g_gl.context && g_gl.window) platform_window_size_in_pixels(g_gl.window, &dw, &dh);
    postfx_run_target(0, dw, dh, mask_allowed, real_frame, x, y, width, height);
}

void postfx_run_target(uint32_t target_fbo, int32_t target_w, int32_t target_h, int32_t mask_allowed,
                       int32_t real_frame, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!g_gl.context || !gl_hold_context() || !gl_clip_rect(&x, &y, &width, &height, target_w, target_h) ||
        width <= 7 || height <= 7) {
        postfx_clear_mask_source(0);
        return;
    }
    // The passes assume these four tests are off: a leftover scissor or depth test would cut their
    // output, and the scissor would clip the blits too.
    const bool was_blend = glIsEnabled(GL_BLEND), was_depth = glIsEnabled(GL_DEPTH_TEST);
    const bool was_scissor = glIsEnabled(GL_SCISSOR_TEST), was_stencil = glIsEnabled(GL_STENCIL_TEST);
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    if (!g_run.vao) glGenVertexArrays(1, &g_run.vao);

    const Picture pic{GLuint(target_fbo), x, y, width, height};
    bool mask_handled = false;
    for (int32_t slot = 0; slot < k_postfx_slots; ++slot) {
        // A slot that failed to compile is passed over while the others go on.
        if (!slot_runs(slot, real_frame != 0) || g_run.slots[slot].disabled) continue;
        if (!postfx_load_slot(slot)) continue;
        PostfxSlot* s = postfx_slot(slot);
        if (slot == 0) {
            // Strength and threshold are written into the preset on each run, so a changed option
            // takes effect without a new build.
            const GlRendererOptions* o = gl_renderer_options();
            postfx_set_uniform(&s->preset, "u_strength", 1, &o->bloom_strength);
            postfx_set_uniform(&s->preset, "u_thr", 1, &o->bloom_threshold);
        }
        // A preset that needs the mask is skipped for this run if there is none; it is not marked
        // as failed and can run next time.
        if (s->preset.uses_mask && !prepare_mask(&mask_handled, mask_allowed != 0, width, height)) continue;
        if (!run_slot(slot, s->preset, pic, real_frame != 0)) s->failed = 1;
        // Counting down leaves unit 0 active, and unbinding keeps these textures from staying
        // bound where the renderer draws next.
        for (int32_t unit = k_postfx_max_inputs - 1; unit >= 0; --unit) {
            glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glBindVertexArray(0);
        glUseProgram(0);
        if (g_run.slots[slot].disabled) continue;
        if (slot == 0) ++g_run.counters.bloom_runs;
        if (slot >= 2) ++g_run.counters.aa_runs;
    }

    // The sources hold for one frame, so a renderbuffer noted earlier is not read in a later one.
    postfx_clear_mask_source(0);
    postfx_clear_mask_source(1);
    if (was_blend) glEnable(GL_BLEND);
    if (was_depth) glEnable(GL_DEPTH_TEST);
    if (was_scissor) glEnable(GL_SCISSOR_TEST);
    if (was_stencil) glEnable(GL_STENCIL_TEST);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    // The caller gets its target bound again, because the passes and blits have moved both
    // framebuffer bindings.
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(target_fbo));
    glActiveTexture(GL_TEXTURE0);
}

// Looks at options and load state without loading anything; a user preset counts once it is loaded
// and has not failed.
int32_t postfx_has_work()
{
    const GlRendererOptions* o = gl_renderer_options();
    if (o->bloom_strength > 0.0f || o->post_aa == 1 || o->post_aa == 2) return 1;
    const PostfxSlot* user = postfx_slot(1);
    return postfx_user_path()[0] && user->loaded && !user->failed ? 1 : 0;
}

// Bloom is taken to need the mask whenever it is on. The other slots are asked through their
// loaded preset, with real_frame taken as true.
int32_t postfx_uses_mask()
{
    const GlRendererOptions* o = gl_renderer_options();
    if (o->bloom_strength > 0.0f) return 1;
    for (int32_t slot = 1; slot < k_postfx_slots; ++slot) {
        if (!slot_runs(slot, true)) continue;
        const PostfxSlot* s = postfx_slot(slot);
        if (s->loaded && !s->failed && s->preset.uses_mask) return 1;
    }
    return 0;
}

// Index 0 describes the surface behind the whole picture and index 1 the one behind a band of
// columns laid over it. rect holds x0, y0, x1, y1, not a width and height.
void postfx_note_mask_source(int32_t index, uint32_t renderbuffer, int32_t width, int32_t height,
                             const int32_t rect[4], float band_left, float band_right)
{
    if (index < 0 || index > 1 || !rect) return;
    MaskSource* s = &g_run.sources[index];
    // An empty size or a renderbuffer of 0 leaves the source unrecorded, and prepare_mask then
    // does not use it.
    s->recorded = renderbuffer != 0 && width > 0 && height > 0;
    s->renderbuffer = renderbuffer;
    s->w = width;
    s->h = height;
    std::memcpy(s->rect, rect, sizeof s->rect);
    s->left = band_left;
    s->right = band_right;
}

void postfx_clear_mask_source(int32_t index)
{
    if (index < 0 || index > 1) return;
    g_run.sources[index] = MaskSource{};
}

// Returns false with the outputs untouched if nothing is recorded; a null output is skipped.
bool postfx_mask_source(int32_t index, uint32_t* renderbuffer, int32_t* width, int32_t* height, int32_t rect[4])
{
    if (index < 0 || index > 1 || !g_run.sources[index].recorded) return false;
    const MaskSource& s = g_run.sources[index];
    if (renderbuffer) *renderbuffer = s.renderbuffer;
    if (width) *width = s.w;
    if (height) *height = s.h;
    if (rect) std::memcpy(rect, s.rect, sizeof s.rect);
    return true;
}

void postfx_counters(PostfxCounters* out)
{
    if (out) *out = g_run.counters;
}

// Despite its name this counts the drawn passes of all slots, bloom and the user's preset
// included.
uint64_t post_aa_stats()
{
    glrt_acquire_direct("post_aa_stats");
    return g_run.counters.passes;
}

// Frees what the slot has built and lets a disabled slot try again. Pass false for have_context
// when the context is gone.
void postfx_release_slot(int32_t slot, bool have_context)
{
    if (slot < 0 || slot >= k_postfx_slots) return;
    for (PassRun& run : g_run.slots[slot].passes) release_pass(&run, have_context);
    g_run.slots[slot].disabled = false;
}

void postfx_release(bool have_context)
{
    for (int32_t slot = 0; slot < k_postfx_slots; ++slot) postfx_release_slot(slot, have_context);
    if (have_context && g_run.vao) glDeleteVertexArrays(1, &g_run.vao);
    g_run.vao = 0;
    delete_fbo(&g_run.source_fbo, have_context);
    delete_texture(&g_run.source, have_context);
    delete_fbo(&g_run.mask_fbo, have_context);
    delete_texture(&g_run.mask, have_context);
    for (MaskTarget& t : g_run.mask_targets) {
        delete_fbo(&t.fbo, have_context);
        delete_texture(&t.texture, have_context);
        // Clears the borrowed renderbuffer name as well, so that a later surface with the same
        // name is attached afresh.
        t = MaskTarget{};
    }
    delete_program(&g_run.constant, have_context);
    delete_program(&g_run.mask_copy, have_context);
    // The counters outlive the reset, while the flag for failed mask programs does not, so these
    // are tried again.
    const PostfxCounters counters = g_run.counters;
    g_run = Runner{};
    g_run.counters = counters;
}
