// The OpenGL renderer's GLSL programs: the builder, the six renderer programs and the two
// presentation programs with their uniform locations, and the uniforms that follow options.
// The sources are the files of render_gl/shaders, compiled in as character arrays.
#include <cstdio>
#include <initializer_list>

#include "render_gl/gl_internal.h"
#include "render_gl/render_gl.h"

// Assembles each GLSL program from an ordered list of source pieces, keeps program names and
// uniform locations in g_gl.prog, and writes the uniforms that follow renderer options. The two
// build functions return false if one of their programs fails, and whatever did build stays in
// g_gl.prog until gl_delete_programs. gl_set_initial_uniforms writes through the stored locations,
// so it has to run after the renderer programs are built. Textured drawing starts on a plain
// program; gl_textured_program_for moves it for good to the filtered one when a batch first needs
// that, and textured_filtered is 0 from then on.
extern const char k_glsl_version[];
extern const char k_glsl_polygon_vertex[];
extern const char k_glsl_polygon_fragment[];
extern const char k_glsl_flat_vert[];
extern const char k_glsl_flat_frag[];
extern const char k_glsl_textured_vert[];
extern const char k_glsl_textured_frag[];
extern const char k_glsl_copy_vert[];
extern const char k_glsl_copy_wide_vert[];
extern const char k_glsl_copy_frag[];
extern const char k_glsl_fullscreen_vert[];
extern const char k_glsl_downsample_frag[];
extern const char k_glsl_mask_stencil_frag[];
extern const char k_glsl_present_vert[];
extern const char k_glsl_present_common[];
extern const char k_glsl_present_frag[];
extern const char k_glsl_frame_blend_frag[];

namespace {

constexpr int32_t k_log_bytes = 1024;

// Whether a shader compiled or a program linked; when not, prints `message` with the driver's
// log (up to 1024 bytes).
bool succeeded(GLuint object, bool program, const char* message)
{
    // A failed query leaves this variable untouched, so starting at 0 makes an invalid object
    // count as a failure.
    GLint ok = 0;
    if (program)
        glGetProgramiv(object, GL_LINK_STATUS, &ok);
    else
        glGetShaderiv(object, GL_COMPILE_STATUS, &ok);
    if (ok) return true;
    // Zero-filled so that it is a valid empty string even if the driver writes no log.
    char log[k_log_bytes] = {};
    if (program)
        glGetProgramInfoLog(object, k_log_bytes, nullptr, log);
    else
        glGetShaderInfoLog(object, k_log_bytes, nullptr, log);
    // The message is itself the format string, so it must contain exactly one %s, which receives
    // the log.
    std::printf(message, log);
    return false;
}

GLuint compile(GLenum stage, const char* const* pieces, int32_t count)
{
    // The driver joins the pieces in array order. The lists in this file put k_glsl_version first
    // because GLSL accepts a #version directive only ahead of other code. On failure the shader
    // object is deleted and 0 returned, so the caller has nothing to free.
    GLuint shader = glCreateShader(stage);
    // Null lengths mean that each piece must end in a zero byte.
    glShaderSource(shader, count, pieces, nullptr);
    glCompileShader(shader);
    if (succeeded(shader, false, "korvinale: GL shader compile failed: %s\n")) return shader;
    glDeleteShader(shader);
    return 0;
}

GLint find(GLuint program, const char* name) { return glGetUniformLocation(program, name); }

// Names a program does not use come back -1 (the flat program has no texture uniforms).
void find_polygon(GLuint p, GlPolygonUniforms* u)
{
    // glUniform calls silently ignore location -1, so code can write any field here without asking
    // which program has the uniform.
    u->shift = find(p, "u_shift");
    u->xoff = find(p, "u_xoff");
    u->xhalf = find(p, "u_xhalf");
    u->xscale = find(p, "u_xscale");
    u->xcenter = find(p, "u_xcenter");
    u->zbias = find(p, "u_zbias");
    u->bcls = find(p, "u_bcls");
    u->badd = find(p, "u_badd");
    u->dither = find(p, "u_dither");
    u->accurate = find(p, "u_accurate");
    u->vram = find(p, "u_vram");
    u->palette = find(p, "u_palette");
    u->hd_texture = find(p, "u_hd_texture");
    u->semipass = find(p, "u_semipass");
    u->semimode = find(p, "u_semimode");
    u->maskset = find(p, "u_maskset");
    u->aniso = find(p, "u_aniso");
}

void find_copy(GLuint p, GlCopyUniforms* u)
{
    u->shift = find(p, "u_shift");
    u->src = find(p, "u_src");
    u->stp_pass = find(p, "u_stp_pass");
    u->maskset = find(p, "u_maskset");
    u->src_div = find(p, "u_src_div");
    u->src_off = find(p, "u_src_off");
    u->xoff = find(p, "u_xoff");
    u->xhalf = find(p, "u_xhalf");
}

// Makes `program` current; returns the one that was, for use_program_back.
GLuint use_program_saving(GLuint program)
{
    // Asks the driver rather than a cached value, so the restore is right whoever bound the
    // program last.
    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    glUseProgram(program);
    return GLuint(previous);
}
void use_program_back(GLuint previous) { glUseProgram(previous); }

// One int uniform of a program, the current program kept.
void set_int(GLuint program, GLint location, int32_t value)
{
    // glUniform1i writes to the current program, so the target has to be made current first;
    // restoring afterwards lets options change between draws without disturbing them.
    const GLuint previous = use_program_saving(program);
    glUniform1i(location, value);
    use_program_back(previous);
}

void set_polygon_geometry(GLuint program, const GlPolygonUniforms& u, float shift)
{
    // Sets the neutral horizontal mapping: scale 1, centre 0, offset 0. The 512 is half the target
    // width, for a target 1024 units wide; the queue replay writes other values here and puts
    // these back when it is done.
    const GLuint previous = use_program_saving(program);
    glUniform1f(u.xscale, 1.0f);
    glUniform1f(u.xcenter, 0.0f);
    glUniform1f(u.shift, shift);
    glUniform1f(u.xoff, 0.0f);
    glUniform1f(u.xhalf, 512.0f);
    use_program_back(previous);
}

} // namespace

GLuint gl_build_program_pieces(const char* const* vertex, int32_t vertex_count, const char* const* fragment,
                               int32_t fragment_count, bool dual_source)
{
    // Both stages are compiled before either is checked, so one run prints the errors of both.
    GLuint vs = compile(GL_VERTEX_SHADER, vertex, vertex_count);
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment, fragment_count);
    if (!vs || !fs) {
        // Only one of the two may have compiled; it is freed here because no program will own it.
        if (vs) glDeleteShader(vs);
        if (fs) glDeleteShader(fs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // Dual-source blending needs two outputs on colour number 0: index 0 is the colour, index 1
    // the factor the blend unit reads. The bindings take effect at link time, so they must come
    // before glLinkProgram.
    if (dual_source) {
        glBindFragDataLocationIndexed(program, 0, 0, "frag");
        glBindFragDataLocationIndexed(program, 0, 1, "blend_factor");
    }
    glLinkProgram(program);
    // An attached shader is only marked for deletion and goes away with its program, so deleting
    // here leaves no shader names to track.
    glDeleteShader(vs);
    glDeleteShader(fs);
    if (succeeded(program, true, "korvinale: GL program link failed: %s\n")) return program;
    // The entry point is tested as a pointer, so it is not called when it was not loaded.
    if (glDeleteProgram) glDeleteProgram(program);
    return 0;
}

GLuint gl_build_program(const char* vertex, const char* fragment, bool dual_source)
{
    // The address of each parameter serves as a one-element piece array, which is valid because
    // the call finishes before the parameters go out of scope.
    return gl_build_program_pieces(&vertex, 1, &fragment, 1, dual_source);
}

namespace {

GlPresentUniforms find_present(GLuint a)
{
    // The values are positional: their order has to match the field order of GlPresentUniforms,
    // and a new field needs its lookup at the same place.
    return {find(a, "u_tex"), find(a, "u_uv_rect"), find(a, "u_tex_size"), find(a, "u_sharp_scale"), find(a, "u_sharp"),
            find(a, "u_gamma"), find(a, "u_chroma"), find(a, "u_scanline"), find(a, "u_scanline_strength"),
            find(a, "u_scanline_lines"), find(a, "u_scanline_scale")};
}

} // namespace

bool gl_build_present_programs()
{
    GlPrograms& p = g_gl.prog;
    // This piece goes after the version and ahead of the common code, so the preprocessor sees the
    // define in everything that follows. The same two sources thus give both present programs.
    static const char k_filters[] = "#define PRESENT_FILTERS 1\n";
    const char* vs[] = {k_glsl_version, k_glsl_present_vert};
    const char* present_fs[] = {k_glsl_version, k_glsl_present_common, k_glsl_present_frag};
    const char* filtered_fs[] = {k_glsl_version, k_filters, k_glsl_present_common, k_glsl_present_frag};
    const char* blend_fs[] = {k_glsl_version, k_glsl_present_common, k_glsl_frame_blend_frag};
    p.present = gl_build_program_pieces(vs, 2, present_fs, 3, false);
    p.present_filtered = gl_build_program_pieces(vs, 2, filtered_fs, 4, false);
    p.frame_blend = gl_build_program_pieces(vs, 2, blend_fs, 3, false);
    // Locations are looked up only once all three programs exist; on failure the location structs
    // are left as they were.
    if (!p.present || !p.present_filtered || !p.frame_blend) return false;
    p.present_u = find_present(p.present);
    p.present_filtered_u = find_present(p.present_filtered);
    GlFrameBlendUniforms& b = p.blend_u;
    const GLuint f = p.frame_blend;
    // Positional again, in the field order of GlFrameBlendUniforms, which differs from the order
    // in find_present.
    b = {find(f, "u_scanline"), find(f, "u_scanline_strength"), find(f, "u_scanline_lines"),
         find(f, "u_scanline_scale"), find(f, "u_prev"), find(f, "u_curr"), find(f, "u_alpha"), find(f, "u_uv_rect"),
         find(f, "u_blend_mode"), find(f, "u_gamma")};
    return true;
}

bool gl_build_renderer_programs()
{
    GlPrograms& p = g_gl.prog;
    // A software OpenGL (llvmpipe) runs every branch of a shader for every pixel: the texture
    // filters and replacement images cost it five times the plain texel fetch even where no
    // primitive uses them. The textured program starts without them.
    static const char k_filters[] = "#define TEXTURED_FILTERS 1\n";
    // Each list is version, shared polygon code, then the program's own code. The counts passed
    // below must equal the list lengths: the filtered fragment list has 4 pieces because of the
    // extra define, the other polygon lists 3.
    const char* flat_vs[] = {k_glsl_version, k_glsl_polygon_vertex, k_glsl_flat_vert};
    const char* flat_fs[] = {k_glsl_version, k_glsl_polygon_fragment, k_glsl_flat_frag};
    const char* textured_vs[] = {k_glsl_version, k_glsl_polygon_vertex, k_glsl_textured_vert};
    const char* textured_fs[] = {k_glsl_version, k_glsl_polygon_fragment, k_glsl_textured_frag};
    const char* filtered_fs[] = {k_glsl_version, k_filters, k_glsl_polygon_fragment, k_glsl_textured_frag};
    const char* copy_vs[] = {k_glsl_version, k_glsl_copy_vert};
    const char* copy_wide_vs[] = {k_glsl_version, k_glsl_copy_wide_vert};
    const char* copy_fs[] = {k_glsl_version, k_glsl_copy_frag};
    const char* full_vs[] = {k_glsl_version, k_glsl_fullscreen_vert};
    const char* downsample_fs[] = {k_glsl_version, k_glsl_downsample_frag};
    const char* mask_fs[] = {k_glsl_version, k_glsl_mask_stencil_frag};
    p.flat = gl_build_program_pieces(flat_vs, 3, flat_fs, 3, false);
    // Of the programs built here, only the two textured ones bind the second blend output.
    p.textured = gl_build_program_pieces(textured_vs, 3, textured_fs, 3, true);
    p.textured_filtered = gl_build_program_pieces(textured_vs, 3, filtered_fs, 4, true);
    p.copy = gl_build_program_pieces(copy_vs, 2, copy_fs, 2, false);
    // Differs from the copy program in its vertex stage only; both use the same fragment list.
    p.copy_wide = gl_build_program_pieces(copy_wide_vs, 2, copy_fs, 2, false);
    p.downsample = gl_build_program_pieces(full_vs, 2, downsample_fs, 2, false);
    p.mask_stencil = gl_build_program_pieces(full_vs, 2, mask_fs, 2, false);
    // A single failure rejects the whole set, before any location is read.
    if (!p.flat || !p.textured || !p.textured_filtered || !p.copy || !p.copy_wide || !p.downsample ||
        !p.mask_stencil)
        return false;
    find_polygon(p.flat, &p.flat_u);
    find_polygon(p.textured, &p.textured_u);
    find_polygon(p.textured_filtered, &p.textured_filtered_u);
    find_copy(p.copy, &p.copy_u);
    find_copy(p.copy_wide, &p.copy_wide_u);
    p.downsample_hr = find(p.downsample, "u_hr");
    p.downsample_scale = find(p.downsample, "u_scale");
    p.mask_src = find(p.mask_stencil, "u_src");
    p.mask_off = find(p.mask_stencil, "u_off");
    return true;
}

void gl_delete_programs()
{
    GlPrograms& p = g_gl.prog;
    if (glDeleteProgram) {
        // Zero names are skipped, so this also works after a partly failed build and after the
        // filtered program has taken the plain one's place.
        for (GLuint program : {p.flat, p.textured, p.textured_filtered, p.copy, p.copy_wide, p.downsample,
                               p.mask_stencil, p.present, p.present_filtered, p.frame_blend})
            if (program) glDeleteProgram(program);
    }
    // With the names cleared, the option functions below return early and a second delete finds
    // nothing to do.
    p = GlPrograms{};
}

void gl_apply_accurate_blending()
{
    const GlPrograms& p = g_gl.prog;
    // No textured program means nothing has been built yet, so the option is left for
    // gl_set_initial_uniforms to apply later.
    if (!p.textured) return;
    const int32_t on = gl_renderer_options()->accurate_blending ? 1 : 0;
    set_int(p.textured, p.textured_u.accurate, on);
    // While both textured programs exist each gets the value, since uniforms belong to a program
    // and are not shared. After the switch this name is 0.
    if (p.textured_filtered) set_int(p.textured_filtered, p.textured_filtered_u.accurate, on);
    if (p.flat) set_int(p.flat, p.flat_u.accurate, on);
}

void gl_apply_dithering()
{
    const GlPrograms& p = g_gl.prog;
    // Unlike accurate blending, dithering is written only when both the textured and the flat
    // program exist.
    if (!p.textured || !p.flat) return;
    const int32_t mode = gl_renderer_options()->dithering;
    set_int(p.textured, p.textured_u.dither, mode);
    if (p.textured_filtered) set_int(p.textured_filtered, p.textured_filtered_u.dither, mode);
    set_int(p.flat, p.flat_u.dither, mode);
}

void gl_apply_aniso()
{
    const GlPrograms& p = g_gl.prog;
    if (!p.textured) return;
    const int32_t aniso = gl_renderer_options()->anisotropy;
    set_int(p.textured, p.textured_u.aniso, aniso);
    // Anisotropy is missing from k_polygon_uniforms, so the filtered program gets its value here
    // and not at the switch.
    if (p.textured_filtered) set_int(p.textured_filtered, p.textured_filtered_u.aniso, aniso);
}

void gl_set_initial_uniforms()
{
    const GlPrograms& p = g_gl.prog;
    gl_apply_aniso();
    gl_apply_accurate_blending();
    gl_apply_dithering();
    set_polygon_geometry(p.flat, p.flat_u, g_gl.draw_shift);
    // The filtered program is given the same starting values although nothing draws with it yet;
    // the constants that the switch does not copy, such as the u_hd_texture unit, must already be
    // in place.
    for (const GLuint program : {p.textured, p.textured_filtered}) {
        if (!program) continue;
        const GlPolygonUniforms& u = program == p.textured ? p.textured_u : p.textured_filtered_u;
        set_polygon_geometry(program, u, g_gl.draw_shift);
        // Sampler uniforms hold texture unit numbers: VRAM on unit 0, palette on 1, replacement
        // image on 2. The queue's draw_entry binds its textures to these same units.
        set_int(program, u.vram, 0);
        set_int(program, u.palette, 1);
        set_int(program, u.hd_texture, 2);
    }
    const GLuint previous = use_program_saving(p.copy);
    glUniform1f(p.copy_u.shift, g_gl.draw_shift);
    use_program_back(previous);
}

namespace {

// The polygon uniforms that draws change after start-up (targets, offsets, the passes' state):
// what the filtered program takes over from the plain one.
struct PolygonUniform {
    // A pointer to member lets one table row pick the same uniform out of both programs' location
    // structs.
    GLint GlPolygonUniforms::*location;
    // Selects the float or int calls; writing an int or sampler uniform with glUniform1f is an
    // OpenGL error and would leave it unchanged.
    bool is_float;
};
// A polygon uniform that draws start to change has to be added here, or its value is lost at the
// switch to the filtered program.
constexpr PolygonUniform k_polygon_uniforms[] = {
    {&GlPolygonUniforms::shift, true},     {&GlPolygonUniforms::xoff, true},      {&GlPolygonUniforms::xhalf, true},
    {&GlPolygonUniforms::xscale, true},    {&GlPolygonUniforms::xcenter, true},   {&GlPolygonUniforms::zbias, true},
    {&GlPolygonUniforms::bcls, false},     {&GlPolygonUniforms::dither, false},   {&GlPolygonUniforms::accurate, false},
    {&GlPolygonUniforms::vram, false},     {&GlPolygonUniforms::palette, false},  {&GlPolygonUniforms::semipass, false},
    {&GlPolygonUniforms::semimode, false}, {&GlPolygonUniforms::maskset, false},
};

bool uses_filters(const float* v, int32_t count)
{
    // One vertex with a nonzero value in float 25 or 26 is enough. The vertices must be
    // k_gl_textured_floats apart; a count of 0 gives false.
    for (int32_t i = 0; i < count; ++i) {
        const float* p = v + size_t(i) * k_gl_textured_floats;
        if (p[25] != 0.0f || p[26] != 0.0f) return true;  // replacement mode, filter
    }
    return false;
}

} // namespace

void gl_textured_program_for(const float* vertices, int32_t count)
{
    GlPrograms& p = g_gl.prog;
    // After the switch the name is 0, so later calls return here without scanning vertices.
    if (!p.textured_filtered || !uses_filters(vertices, count)) return;
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    // Values are read from the plain program by name but written to the current one, so the
    // filtered program must be current throughout the loop.
    glUseProgram(p.textured_filtered);
    for (const PolygonUniform& f : k_polygon_uniforms) {
        const GLint from = p.textured_u.*f.location, to = p.textured_filtered_u.*f.location;
        // Skips uniforms that either program lacks; reading location -1 would raise an error.
        if (from < 0 || to < 0) continue;
        if (f.is_float) {
            GLfloat value = 0.0f;
            glGetUniformfv(p.textured, from, &value);
            glUniform1f(to, value);
        } else {
            GLint value = 0;
            glGetUniformiv(p.textured, from, &value);
            glUniform1i(to, value);
        }
    }
    // If the plain program was current, the filtered one takes over; otherwise the caller's
    // program comes back. This precedes the delete so that the plain program is no longer in use
    // and can really be freed.
    glUseProgram(GLuint(current) == p.textured ? p.textured_filtered : GLuint(current));
    if (glDeleteProgram) glDeleteProgram(p.textured);
    // Callers must read g_gl.prog.textured and its locations after this call, since a copy taken
    // earlier names the deleted program.
    p.textured = p.textured_filtered;
    p.textured_u = p.textured_filtered_u;
    // Left set, the same name would stand in two fields and gl_delete_programs would delete it
    // twice.
    p.textured_filtered = 0;
    p.textured_filtered_u = GlPolygonUniforms{};
}
