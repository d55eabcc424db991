// A frame into the window: plain, sharp bilinear, bicubic or area-resolve sampling, chroma
// smoothing of 24-bit frames, scanlines and gamma. Built twice: with PRESENT_FILTERS for all of
// that, and without for a plain copy, which most frames are. A software OpenGL (llvmpipe) runs
// every branch of a shader for every pixel, uniform condition or not, so a plain frame must not
// carry the filters' taps.
uniform sampler2D u_tex;
uniform vec2 u_tex_size;
uniform vec2 u_sharp_scale;  // output pixels per source texel, per axis
uniform int u_sharp;         // 0 plain, 1 sharp bilinear, 2 bicubic, 3 area resolve
uniform int u_chroma;

in vec2 v_uv;
out vec4 frag;

vec2 rect_lo() { return min(u_uv_rect.xy, u_uv_rect.zw); }
vec2 rect_hi() { return max(u_uv_rect.xy, u_uv_rect.zw); }

// Flat inside a texel; only a band one output pixel wide at each texel edge is interpolated.
vec4 sharp_bilinear(vec2 uv)
{
    vec2 scale = max(u_sharp_scale, vec2(1.0));
    vec2 texel = uv * u_tex_size;
    vec2 tf = floor(texel);
    vec2 cd = (texel - tf) - 0.5;
    vec2 band = 0.5 - 0.5 / scale;
    vec2 f = (cd - clamp(cd, -band, band)) * scale + 0.5;
    return texture(u_tex, clamp((tf + f) / u_tex_size, rect_lo(), rect_hi()));
}

// Catmull-Rom from nine bilinear taps.
vec4 bicubic(vec2 uv)
{
    vec2 sp = uv * u_tex_size;
    vec2 t1 = floor(sp - 0.5) + 0.5;
    vec2 f = sp - t1;
    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    vec2 w3 = f * f * (-0.5 + 0.5 * f);
    vec2 w12 = w1 + w2;
    vec2 t0 = (t1 - 1.0) / u_tex_size;
    vec2 t3 = (t1 + 2.0) / u_tex_size;
    vec2 t12 = (t1 + w2 / w12) / u_tex_size;
    vec4 c = vec4(0.0);
    c += texture(u_tex, vec2(t0.x, t0.y)) * w0.x * w0.y;
    c += texture(u_tex, vec2(t12.x, t0.y)) * w12.x * w0.y;
    c += texture(u_tex, vec2(t3.x, t0.y)) * w3.x * w0.y;
    c += texture(u_tex, vec2(t0.x, t12.y)) * w0.x * w12.y;
    c += texture(u_tex, vec2(t12.x, t12.y)) * w12.x * w12.y;
    c += texture(u_tex, vec2(t3.x, t12.y)) * w3.x * w12.y;
    c += texture(u_tex, vec2(t0.x, t3.y)) * w0.x * w3.y;
    c += texture(u_tex, vec2(t12.x, t3.y)) * w12.x * w3.y;
    c += texture(u_tex, vec2(t3.x, t3.y)) * w3.x * w3.y;
    return c;
}

// The mean of up to 8 x 8 evenly spread taps over the source footprint of one output pixel.
vec4 area_resolve(vec2 uv)
{
    vec2 fp = 1.0 / max(u_sharp_scale, vec2(1e-6));
    ivec2 nf = ivec2(clamp(ceil(fp * 0.5), vec2(1.0), vec2(8.0)));
    vec2 st = fp / vec2(nf);
    vec2 base = uv * u_tex_size - 0.5 * fp + 0.5 * st;
    vec4 c = vec4(0.0);
    for (int j = 0; j < nf.y; ++j)
        for (int i = 0; i < nf.x; ++i)
            c += texture(u_tex, clamp((base + vec2(float(i), float(j)) * st) / u_tex_size, rect_lo(), rect_hi()));
    return c / float(nf.x * nf.y);
}

// BT.601 full-range chroma averaged over the 3 x 3 texels around the pixel's own texel (tent
// weights); the luma stays the pixel's own.
vec3 smooth_chroma(vec3 c)
{
    vec2 ts = 1.0 / u_tex_size;
    vec2 base = (floor(v_uv * u_tex_size) + 0.5) * ts;
    float cb = 0.0, cr = 0.0;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            vec3 s = texture(u_tex, clamp(base + vec2(float(i), float(j)) * ts, rect_lo(), rect_hi())).rgb;
            float w = float((2 - abs(i)) * (2 - abs(j)));
            cb += w * dot(s, vec3(-0.168736, -0.331264, 0.5));
            cr += w * dot(s, vec3(0.5, -0.418688, -0.081312));
        }
    cb /= 16.0;
    cr /= 16.0;
    float y = dot(c, vec3(0.299, 0.587, 0.114));
    return clamp(vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb), 0.0, 1.0);
}

void main()
{
#ifdef PRESENT_FILTERS
    vec4 c;
    if (u_sharp == 1) c = sharp_bilinear(v_uv);
    else if (u_sharp == 2) c = bicubic(v_uv);
    else if (u_sharp == 3) c = area_resolve(v_uv);
    else c = texture(u_tex, v_uv);
    if (u_chroma != 0) c.rgb = smooth_chroma(c.rgb);
    frag = vec4(scanlines_and_gamma(c.rgb, v_uv), c.a);
#else
    frag = texture(u_tex, v_uv);
#endif
}
