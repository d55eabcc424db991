// Textured primitives: the console's texel fetch from raw 16-bit VRAM (texture pages, CLUTs,
// the texture window), the filters, HD replacement, modulation, dithering and the factors of
// dual-source semi-transparency. Outputs `frag` and `blend_factor`. The filters and HD
// replacement are compiled in with TEXTURED_FILTERS only: without them the program is the
// texel fetch alone, which a software OpenGL runs in a fraction of the time.
uniform usampler2D u_vram;       // raw VRAM words (unit 0)
uniform usampler2D u_palette;    // the CLUT source (unit 1)
uniform sampler2D u_hd_texture;  // replacement image (unit 2)
uniform float u_shift;
uniform int u_semipass;          // 1 drops texels with the STP bit, 2 those without
uniform int u_semimode;          // 4: semi-transparency through the dual-source factor
uniform int u_maskset;
uniform int u_aniso;

noperspective in vec2 v_uv;
smooth in vec2 v_puv;
noperspective in vec3 v_col;
smooth in vec3 v_pcol;
noperspective in float v_b3d;
noperspective in vec2 v_npos;
flat in ivec2 v_tpage;
flat in ivec2 v_clut;
flat in int v_depth;
flat in int v_raw;
flat in ivec4 v_limits;
flat in int v_semi;
flat in int v_dith;
flat in int v_persp;
flat in int v_cp;
flat in int v_twin;
flat in vec4 v_hd_source;
flat in int v_hd_mode;
flat in int v_filter;

out vec4 frag;
out vec4 blend_factor;

// A VRAM word; x wraps at 1024 and y at 512, and outside the bound texture it reads 0.
uint vram_word(usampler2D s, ivec2 p)
{
    p = ivec2(p.x & 1023, p.y & 511);
    ivec2 size = textureSize(s, 0);
    if (p.x >= size.x || p.y >= size.y) return 0u;
    return texelFetch(s, p, 0).r;
}

bool has_window()
{
    return (v_twin & 0x3FF) != 0;
}

// Texel coordinates wrapped to the page, then through the texture window, or clamped to the
// primitive's limits when there is none.
ivec2 window_or_clamp(ivec2 t)
{
    t = ivec2(t.x & 255, t.y & 255);
    if (has_window()) {
        int mx = v_twin & 31, my = (v_twin >> 5) & 31;
        int ox = (v_twin >> 10) & 31, oy = (v_twin >> 15) & 31;
        t.x = (t.x & ~(mx * 8)) | ((ox & mx) * 8);
        t.y = (t.y & ~(my * 8)) | ((oy & my) * 8);
        return t;
    }
    return clamp(t, v_limits.xy, v_limits.zw);
}

uint page_texel(ivec2 t)
{
    if (v_depth == 0) {
        uint w = vram_word(u_vram, v_tpage + ivec2(t.x >> 2, t.y));
        uint index = (w >> uint((t.x & 3) * 4)) & 15u;
        return vram_word(u_palette, v_clut + ivec2(int(index), 0));
    }
    if (v_depth == 1) {
        uint w = vram_word(u_vram, v_tpage + ivec2(t.x >> 1, t.y));
        uint index = (w >> uint((t.x & 1) * 8)) & 255u;
        return vram_word(u_palette, v_clut + ivec2(int(index), 0));
    }
    return vram_word(u_vram, v_tpage + t);
}

uint fetch(ivec2 t)
{
    return page_texel(window_or_clamp(t));
}

#ifdef TEXTURED_FILTERS
// The filters' fetch: without a window the position is clamped before it wraps, so that no
// texel from the far side of the page bleeds in.
uint fetch_clamped(ivec2 t)
{
    if (!has_window()) t = clamp(t, v_limits.xy, v_limits.zw);
    return fetch(t);
}

#endif

vec3 texel_rgb(uint w)
{
    return basis5(vec3(float(w & 31u), float((w >> 5) & 31u), float((w >> 10) & 31u)));
}

bool texel_stp(uint w)
{
    return (w & 0x8000u) != 0u;
}

struct Sample {
    vec3 rgb;
    bool stp;
};

#ifdef TEXTURED_FILTERS
Sample bilinear(vec2 uv)
{
    vec2 s = uv + u_shift;
    ivec2 base = ivec2(floor(s));
    uint b = fetch_clamped(base);
    if (b == 0u) discard;
    vec2 f = s - vec2(base) - 0.5;
    ivec2 d = ivec2(sign(f));
    vec2 a = abs(f);
    uint t[4] = uint[4](b, fetch_clamped(base + ivec2(d.x, 0)), fetch_clamped(base + ivec2(0, d.y)), fetch_clamped(base + d));
    float w[4] = float[4]((1.0 - a.x) * (1.0 - a.y), a.x * (1.0 - a.y), (1.0 - a.x) * a.y, a.x * a.y);
    vec3 sum = vec3(0.0);
    float total = 0.0, stp = 0.0;
    for (int i = 0; i < 4; ++i) {
        float wi = t[i] == 0u ? 0.0 : w[i];
        sum += texel_rgb(t[i]) * wi;
        stp += texel_stp(t[i]) ? wi : 0.0;
        total += wi;
    }
    return Sample(sum / total, stp / total >= 0.5);
}

// A bilinear tap of texels whose STP bit matches; accumulates (colour, 1) x weight.
void stable_tap(vec2 p, bool stp, inout vec4 acc)
{
    vec2 q = p - 0.5;
    ivec2 i0 = ivec2(floor(q));
    vec2 f = q - vec2(i0);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            uint t = fetch_clamped(i0 + ivec2(i, j));
            if (t == 0u || texel_stp(t) != stp) continue;
            float w = (i == 0 ? 1.0 - f.x : f.x) * (j == 0 ? 1.0 - f.y : f.y);
            acc += vec4(texel_rgb(t), 1.0) * w;
        }
}

Sample stable(vec2 uv, vec2 dx, vec2 dy)
{
    vec2 s = uv + u_shift;
    uint b = fetch_clamped(ivec2(floor(s)));
    if (b == 0u) discard;
    bool stp = texel_stp(b);
    if (length(dx) > 8.0) dx *= 8.0 / length(dx);
    if (length(dy) > 8.0) dy *= 8.0 / length(dy);
    int nx = int(clamp(ceil(length(dx)), 1.0, 4.0));
    int ny = int(clamp(ceil(length(dy)), 1.0, 4.0));
    vec4 acc = vec4(0.0);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            stable_tap(s + dx * ((float(i) + 0.5) / float(nx) - 0.5) + dy * ((float(j) + 0.5) / float(ny) - 0.5), stp, acc);
    return Sample(acc.w < 1e-5 ? texel_rgb(b) : acc.rgb / acc.w, stp);
}

float luma_chroma_distance(uint a, uint b)
{
    vec3 x = texel_rgb(a) - texel_rgb(b);
    float y = 0.299 * x.r + 0.587 * x.g + 0.114 * x.b;
    float u = -0.169 * x.r - 0.331 * x.g + 0.5 * x.b;
    float v = 0.5 * x.r - 0.419 * x.g - 0.081 * x.b;
    float d = 48.0 * abs(y) + 7.0 * abs(u) + 6.0 * abs(v);
    if ((a == 0u) != (b == 0u)) d += 64.0;
    return d;
}

Sample edge_directed(vec2 uv, vec2 dx, vec2 dy)
{
    ivec2 base = ivec2(floor(uv));
    uint e = fetch_clamped(base);
    if (e == 0u) discard;
    Sample keep = Sample(texel_rgb(e), texel_stp(e));
    vec2 fw = abs(dx) + abs(dy);
    if (fw.x >= 0.5 || fw.y >= 0.5) return keep;
    vec2 fr = fract(uv);
    ivec2 s = ivec2(fr.x < 0.5 ? -1 : 1, fr.y < 0.5 ? -1 : 1);
    vec2 l = vec2(fr.x < 0.5 ? 1.0 - fr.x : fr.x, fr.y < 0.5 ? 1.0 - fr.y : fr.y);
    uint f = fetch_clamped(base + s * ivec2(1, 0));
    uint h = fetch_clamped(base + s * ivec2(0, 1));
    uint i = fetch_clamped(base + s * ivec2(1, 1));
    if (e == f || e == h) return keep;
    uint b = fetch_clamped(base + s * ivec2(0, -1));
    uint c = fetch_clamped(base + s * ivec2(1, -1));
    uint d = fetch_clamped(base + s * ivec2(-1, 0));
    uint g = fetch_clamped(base + s * ivec2(-1, 1));
    uint f4 = fetch_clamped(base + s * ivec2(2, 0));
    uint i4 = fetch_clamped(base + s * ivec2(2, 1));
    uint h5 = fetch_clamped(base + s * ivec2(0, 2));
    uint i5 = fetch_clamped(base + s * ivec2(1, 2));
    float we = luma_chroma_distance(e, c) + luma_chroma_distance(e, g) + luma_chroma_distance(i, h5) +
               luma_chroma_distance(i, f4) + 4.0 * luma_chroma_distance(h, f);
    float wi = luma_chroma_distance(h, d) + luma_chroma_distance(h, i5) + luma_chroma_distance(f, i4) +
               luma_chroma_distance(f, b) + 4.0 * luma_chroma_distance(e, i);
    if (!(we < wi)) return keep;
    uint partner = luma_chroma_distance(e, f) <= luma_chroma_distance(e, h) ? f : h;
    if (partner == 0u) return keep;
    float k = clamp((l.x + l.y - 1.5) / max(fw.x + fw.y, 0.001) + 0.5, 0.0, 1.0);
    return Sample(mix(keep.rgb, texel_rgb(partner), k), keep.stp);
}

vec2 unit_or(vec2 v, vec2 fallback)
{
    float n = length(v);
    return n > 1e-6 ? v / n : fallback;
}

// Level-of-detail: averages the footprint of a minified texel along its major axis. Returns
// the mean of the texels whose STP bit matches, or keeps the colour when none did.
vec3 level_of_detail(vec2 uv, vec2 dx, vec2 dy, Sample base)
{
    float lx = length(dx), ly = length(dy);
    float major = max(lx, ly);
    if (major <= 1.0) return base.rgb;
    float minor = max(min(lx, ly), 1.0);
    vec2 axis = lx >= ly ? dx : dy;
    int n = int(clamp(ceil(major / minor), 1.0, float(max(u_aniso, 1))));
    float box = max(minor, major / float(n));
    int k = int(clamp(ceil(box), 1.0, 8.0));
    while (k > 1 && n * k * k > 64) --k;
    vec2 a1 = unit_or(dx, vec2(1.0, 0.0));
    vec2 a2 = unit_or(dy, vec2(0.0, 1.0));
    vec3 sum = vec3(0.0);
    float count = 0.0;
    for (int t = 0; t < n; ++t) {
        vec2 centre = uv + axis * ((float(t) + 0.5) / float(n) - 0.5);
        for (int j = 0; j < k; ++j)
            for (int i = 0; i < k; ++i) {
                vec2 p = centre + a1 * box * ((float(i) + 0.5) / float(k) - 0.5) +
                         a2 * box * ((float(j) + 0.5) / float(k) - 0.5);
                uint w = fetch_clamped(ivec2(floor(p)));
                if (w == 0u || texel_stp(w) != base.stp) continue;
                sum += texel_rgb(w);
                count += 1.0;
            }
    }
    return count > 0.0 ? sum / count : base.rgb;
}

Sample replacement(vec2 uv)
{
    ivec2 native = ivec2(floor(uv));
    vec2 t = (vec2(window_or_clamp(native)) + fract(uv) - v_hd_source.xy) / max(v_hd_source.zw, vec2(1.0));
    ivec2 size = textureSize(u_hd_texture, 0);
    vec4 r = texelFetch(u_hd_texture, clamp(ivec2(floor(t * vec2(size))), ivec2(0), size - 1), 0);
    bool stp;
    if (v_hd_mode == 1) {
        if (r.a == 0.0) discard;
        uint n = fetch(native);
        if (n == 0u) discard;
        stp = texel_stp(n);
    } else if (v_hd_mode == 2) {
        if (r.a < 128.0 / 255.0) discard;
        stp = false;
    } else if (v_hd_mode == 4) {
        if (r.a == 0.0) discard;
        stp = r.a < 1.0;
    } else {
        stp = r.a <= 242.0 / 255.0;
        if (r == vec4(0.0)) discard;
        if (!stp && r.rgb == vec3(0.0)) discard;
    }
    return Sample(r.rgb, stp);
}

#endif

void main()
{
    // Derivatives first: they are undefined once a fragment of the quad has been discarded.
    vec2 uv = v_persp != 0 ? v_puv : v_uv;
    Sample s;
#ifdef TEXTURED_FILTERS
    vec2 dx = dFdx(uv), dy = dFdy(uv);
    if (v_hd_mode != 0) {
        s = replacement(uv);
    } else {
        int mode = v_filter & 15;
        if (mode == 1) s = bilinear(uv);
        else if (mode == 2) s = stable(uv, dx, dy);
        else if (mode == 3) s = edge_directed(uv, dx, dy);
        else {
            uint t = fetch(ivec2(floor(uv)));
            if (t == 0u) discard;
            s = Sample(texel_rgb(t), texel_stp(t));
        }
        if ((v_filter & 16) != 0) s.rgb = level_of_detail(uv, dx, dy, s);
    }
#else
    uint t = fetch(ivec2(floor(uv)));
    if (t == 0u) discard;
    s = Sample(texel_rgb(t), texel_stp(t));
#endif
    int blend = v_semi - 1;  // -1 opaque, else the semi-transparency mode
    if (u_bcls == 1) {
        if (!(v_b3d > 0.999 || (s.stp && (blend == 1 || blend == 3)))) discard;
        frag = vec4(0.0);
        blend_factor = vec4(0.0);
        return;
    }
    if (u_bcls == 2) {
        if (blend >= 0 && s.stp) discard;
        frag = vec4(0.0);
        blend_factor = vec4(0.0);
        return;
    }
    if (u_semipass == 1 && s.stp) discard;
    if (u_semipass == 2 && !s.stp) discard;
    vec3 c = s.rgb;
    // Modulation: a vertex colour of 128 (128/255 here) leaves the texel as it is. A console
    // texel modulated brighter stops at the largest 5-bit value (31, 248/255), as it does on
    // the console; a replacement image keeps its 8-bit range.
    if (v_raw == 0) {
        c = clamp(c * (v_cp != 0 ? v_pcol : v_col) * (255.0 / 128.0), 0.0, 1.0);
        if (v_hd_mode == 0) c = min(c, basis5(vec3(31.0)));
    }
    c = dither_colour(c, v_dith != 0, v_npos);
    // A semi-transparent texel is blended as the console blends: in 5-bit steps, so that the
    // fraction a modulation leaves below a step does not reach the background.
    bool blended = blend >= 0 && s.stp;
    if (blended && v_hd_mode == 0) c = basis5(steps5(c));
    float destination = 0.0;
    if (u_semimode == 4 && blended) {
        if (blend == 0) {
            destination = 0.5;
            c *= 0.5;
        } else {
            destination = 1.0;
            if (blend == 3) c *= 0.25;
        }
    }
    frag = vec4(c, (s.stp || u_maskset != 0) ? 1.0 : 0.0);
    blend_factor = vec4(0.0, 0.0, 0.0, destination);
}
