// A frame into the window: plain, sharp bilinear, bicubic or area-resolve sampling, chroma
// smoothing of 24-bit frames, scanlines and gamma.
uniform sampler2D u_tex;
uniform vec2 u_tex_size;
uniform float u_sharp_scale;
uniform int u_sharp;   // 0 plain, 1 sharp bilinear, 2 bicubic, 3 area resolve
uniform int u_chroma;

in vec2 v_uv;
out vec4 frag;

vec2 clamp_to_rect(vec2 uv)
{
    return clamp(uv, min(u_uv_rect.xy, u_uv_rect.zw), max(u_uv_rect.xy, u_uv_rect.zw));
}

vec3 sharp_bilinear(vec2 uv)
{
    float scale = max(u_sharp_scale, 1.0);
    vec2 texel = uv * u_tex_size;
    vec2 centre = floor(texel) + 0.5;
    vec2 off = texel - centre;
    float band = 0.5 - 0.5 / scale;
    off = sign(off) * max(abs(off) - band, 0.0) * scale;
    return texture(u_tex, clamp_to_rect((centre + off) / u_tex_size)).rgb;
}

vec3 bicubic(vec2 uv)
{
    vec2 pos = uv * u_tex_size;
    vec2 t1 = floor(pos - 0.5) + 0.5;
    vec2 f = pos - t1;
    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    vec2 w3 = f * f * (-0.5 + 0.5 * f);
    vec2 w12 = w1 + w2;
    vec2 t0 = (t1 - 1.0) / u_tex_size;
    vec2 t3 = (t1 + 2.0) / u_tex_size;
    vec2 t12 = (t1 + w2 / w12) / u_tex_size;
    vec3 c = vec3(0.0);
    c += texture(u_tex, vec2(t0.x, t0.y)).rgb * w0.x * w0.y;
    c += texture(u_tex, vec2(t12.x, t0.y)).rgb * w12.x * w0.y;
    c += texture(u_tex, vec2(t3.x, t0.y)).rgb * w3.x * w0.y;
    c += texture(u_tex, vec2(t0.x, t12.y)).rgb * w0.x * w12.y;
    c += texture(u_tex, vec2(t12.x, t12.y)).rgb * w12.x * w12.y;
    c += texture(u_tex, vec2(t3.x, t12.y)).rgb * w3.x * w12.y;
    c += texture(u_tex, vec2(t0.x, t3.y)).rgb * w0.x * w3.y;
    c += texture(u_tex, vec2(t12.x, t3.y)).rgb * w12.x * w3.y;
    c += texture(u_tex, vec2(t3.x, t3.y)).rgb * w3.x * w3.y;
    return c;
}

vec3 area_resolve(vec2 uv)
{
    float footprint = 1.0 / max(u_sharp_scale, 1e-3);
    int n = int(clamp(ceil(1.0 / (2.0 * max(u_sharp_scale, 1e-3))), 1.0, 8.0));
    vec3 c = vec3(0.0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            vec2 o = (vec2(float(i), float(j)) + 0.5) / float(n) - 0.5;
            c += texture(u_tex, clamp_to_rect(uv + o * footprint / u_tex_size)).rgb;
        }
    return c / float(n * n);
}

// BT.601 chroma averaged over 3 x 3 texels, weights (2 - |i|)(2 - |j|), the pixel's own luma.
vec3 smooth_chroma(vec2 uv, vec3 c)
{
    float y = dot(c, vec3(0.299, 0.587, 0.114));
    vec2 cbcr = vec2(0.0);
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            vec3 s = texture(u_tex, clamp_to_rect(uv + vec2(float(i), float(j)) / u_tex_size)).rgb;
            float w = float((2 - abs(i)) * (2 - abs(j)));
            cbcr += w * vec2(dot(s, vec3(-0.168736, -0.331264, 0.5)), dot(s, vec3(0.5, -0.418688, -0.081312)));
        }
    cbcr /= 16.0;
    return vec3(y + 1.402 * cbcr.y, y - 0.344136 * cbcr.x - 0.714136 * cbcr.y, y + 1.772 * cbcr.x);
}

void main()
{
    vec3 c;
    if (u_sharp == 1) c = sharp_bilinear(v_uv);
    else if (u_sharp == 2) c = bicubic(v_uv);
    else if (u_sharp == 3) c = area_resolve(v_uv);
    else c = texture(u_tex, v_uv).rgb;
    if (u_chroma != 0) c = smooth_chroma(v_uv, c);
    frag = vec4(scanlines_and_gamma(c, v_uv), 1.0);
}
