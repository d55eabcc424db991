// Textured primitives: 27 floats per vertex (layout in the renderer's vertex table).
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;        // modulation; a = 1, or -(sz + 65536 cp)
layout(location = 3) in vec2 a_tpage;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;     // 0 4-bit, 1 8-bit, 2 15-bit
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_limits;     // inclusive u/v bounds of the primitive
layout(location = 8) in float a_semi;      // mode + 1 (0 opaque), + 8 when dither-eligible
layout(location = 9) in float a_q;         // perspective weight, 0 affine
layout(location = 10) in float a_twin;     // texture window bits 0..19
layout(location = 11) in vec4 a_hd_source; // replacement page origin and native extent
layout(location = 12) in float a_hd_mode;
layout(location = 13) in float a_filter;

noperspective out vec2 v_uv;
smooth out vec2 v_puv;
noperspective out vec3 v_col;
smooth out vec3 v_pcol;
noperspective out float v_b3d;
noperspective out vec2 v_npos;
flat out ivec2 v_tpage;
flat out ivec2 v_clut;
flat out int v_depth;
flat out int v_raw;
flat out ivec4 v_limits;
flat out int v_semi;
flat out int v_dith;
flat out int v_persp;
flat out int v_cp;
flat out int v_twin;
flat out vec4 v_hd_source;
flat out int v_hd_mode;
flat out int v_filter;

int nearest_int(float f)
{
    return int(floor(f + 0.5));
}

void main()
{
    float pz = a_col.a < 0.0 ? -a_col.a : 0.0;
    float cp = pz >= 65536.0 ? 1.0 : 0.0;
    float sz = pz - cp * 65536.0;
    float w = 1.0;
    if (a_q > 0.0) w = 1.0 / a_q;
    else if (cp > 0.5 && sz > 0.5) w = sz / 1024.0;
    v_uv = a_uv;
    v_puv = a_uv;
    v_col = a_col.rgb;
    v_pcol = a_col.rgb;
    v_b3d = sz > 0.5 ? 1.0 : 0.0;
    v_npos = a_pos;
    v_tpage = ivec2(nearest_int(a_tpage.x), nearest_int(a_tpage.y));
    v_clut = ivec2(nearest_int(a_clut.x), nearest_int(a_clut.y));
    v_depth = nearest_int(a_depth);
    v_raw = nearest_int(a_raw);
    v_limits = ivec4(nearest_int(a_limits.x), nearest_int(a_limits.y), nearest_int(a_limits.z), nearest_int(a_limits.w));
    int semi = nearest_int(a_semi);
    v_semi = semi & 7;
    v_dith = semi >> 3;
    v_persp = a_q > 0.0 ? 1 : 0;
    v_cp = cp > 0.5 ? 1 : 0;
    v_twin = nearest_int(a_twin);
    v_hd_source = a_hd_source;
    v_hd_mode = nearest_int(a_hd_mode);
    v_filter = nearest_int(a_filter);
    gl_Position = vec4(native_to_ndc(a_pos) * w, precision_depth(sz) * w, w);
}
