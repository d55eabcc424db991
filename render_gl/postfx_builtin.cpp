// The built-in post-processing presets (fxaa, fxaa_hq, bloom) and their four shaders. The
// shader texts are fragment bodies: the pass runner puts the version line, v_uv, the output o,
// u_rcp, u_size, u_org and one sampler per input before them.
#include <cstdio>
#include <cstring>

#include "render_gl/postfx.h"

namespace {

// Edge-directed anti-aliasing: an edge search along the steeper luma gradient, blended with a
// sub-pixel term (u_quality > 0.5: lower threshold, longer search).
const char k_fxaa[] = R"glsl(uniform float u_quality;
float fx_luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
float fx_at(vec2 uv) { return fx_luma(textureLod(u_tex, uv, 0.0).rgb); }
void main()
{
    vec2 r = u_rcp;
    vec4 centre = textureLod(u_tex, v_uv, 0.0);
    float M = fx_luma(centre.rgb);
    float N = fx_at(v_uv + vec2(0.0, r.y));
    float S = fx_at(v_uv - vec2(0.0, r.y));
    float E = fx_at(v_uv + vec2(r.x, 0.0));
    float W = fx_at(v_uv - vec2(r.x, 0.0));
    float lo = min(M, min(min(N, S), min(E, W)));
    float hi = max(M, max(max(N, S), max(E, W)));
    float range = hi - lo;
    bool hq = u_quality > 0.5;
    if (range < max(hq ? 0.0417 : 0.0625, 0.125 * hi)) {
        o = centre;
        return;
    }
    float NE = fx_at(v_uv + vec2(r.x, r.y));
    float SW = fx_at(v_uv - vec2(r.x, r.y));
    float NW = fx_at(v_uv + vec2(-r.x, r.y));
    float SE = fx_at(v_uv + vec2(r.x, -r.y));
    float eh = abs(NW + NE - 2.0 * N) + 2.0 * abs(W + E - 2.0 * M) + abs(SW + SE - 2.0 * S);
    float ev = abs(NW + SW - 2.0 * W) + 2.0 * abs(N + S - 2.0 * M) + abs(NE + SE - 2.0 * E);
    bool horizontal = eh >= ev;
    float l1 = horizontal ? S : W;
    float l2 = horizontal ? N : E;
    float g1 = abs(l1 - M);
    float g2 = abs(l2 - M);
    float step_len = horizontal ? r.y : r.x;
    float local_luma;
    if (g1 >= g2) {
        step_len = -step_len;
        local_luma = 0.5 * (l1 + M);
    } else {
        local_luma = 0.5 * (l2 + M);
    }
    float gradient = 0.25 * max(g1, g2);
    vec2 across = horizontal ? vec2(0.0, step_len) : vec2(step_len, 0.0);
    vec2 along = horizontal ? vec2(r.x, 0.0) : vec2(0.0, r.y);
    vec2 start = v_uv + 0.5 * across;
    vec2 p1 = start - along;
    vec2 p2 = start + along;
    float e1 = fx_at(p1) - local_luma;
    float e2 = fx_at(p2) - local_luma;
    bool done1 = abs(e1) >= gradient;
    bool done2 = abs(e2) >= gradient;
    int samples = hq ? 12 : 8;
    for (int k = 1; k < 12; ++k) {
        if (k >= samples || (done1 && done2)) break;
        float s = k == 1 ? 1.0 : (k <= 4 ? 1.5 : (k <= 7 ? 2.0 : 4.0));
        if (!done1) {
            p1 -= along * s;
            e1 = fx_at(p1) - local_luma;
            done1 = abs(e1) >= gradient;
        }
        if (!done2) {
            p2 += along * s;
            e2 = fx_at(p2) - local_luma;
            done2 = abs(e2) >= gradient;
        }
    }
    float d1 = horizontal ? v_uv.x - p1.x : v_uv.y - p1.y;
    float d2 = horizontal ? p2.x - v_uv.x : p2.y - v_uv.y;
    float nearer = d1 < d2 ? e1 : e2;
    bool darker = M < local_luma;
    float edge = ((nearer < 0.0) == !darker) ? 0.5 - min(d1, d2) / (d1 + d2) : 0.0;
    float avg = (2.0 * (N + S + E + W) + NE + NW + SE + SW) / 12.0;
    float sub = clamp(abs(avg - M) / range, 0.0, 1.0);
    sub = (3.0 - 2.0 * sub) * sub * sub;
    sub = 0.75 * sub * sub;
    o = vec4(textureLod(u_tex, v_uv + across * max(edge, sub), 0.0).rgb, 1.0);
}
)glsl";

// The masked bright part of the picture with a soft knee around u_thr.
const char k_bloom_bright[] = R"glsl(uniform float u_thr;
void main()
{
    vec2 d = 0.25 / u_size;
    float m = 0.25 * (textureLod(u_mask, v_uv + vec2(d.x, d.y), 0.0).r + textureLod(u_mask, v_uv + vec2(-d.x, d.y), 0.0).r +
                      textureLod(u_mask, v_uv + vec2(d.x, -d.y), 0.0).r + textureLod(u_mask, v_uv - vec2(d.x, d.y), 0.0).r);
    vec3 c = textureLod(u_tex, v_uv, 0.0).rgb * m;
    float l = max(c.r, max(c.g, c.b));
    const float k = 0.15;
    float s = clamp(l - u_thr + k, 0.0, 2.0 * k);
    s = s * s / (4.0 * k + 0.00001);
    float weight = max(s, l - u_thr) / max(l, 0.0001);
    o = vec4(c * weight, 1.0);
}
)glsl";

// A 9-tap Gaussian folded into 5 linear reads along u_dir texels.
const char k_blur[] = R"glsl(uniform vec2 u_dir;
void main()
{
    vec2 d = u_dir * u_rcp;
    vec3 c = 0.2270270 * textureLod(u_tex, v_uv, 0.0).rgb +
             0.3162162 * (textureLod(u_tex, v_uv + 1.3846154 * d, 0.0).rgb + textureLod(u_tex, v_uv - 1.3846154 * d, 0.0).rgb) +
             0.0702703 * (textureLod(u_tex, v_uv + 3.2307692 * d, 0.0).rgb + textureLod(u_tex, v_uv - 3.2307692 * d, 0.0).rgb);
    o = vec4(c, 1.0);
}
)glsl";

// The glow, only where the mask is set, screened onto the window.
const char k_bloom_composite[] = R"glsl(uniform float u_strength;
void main()
{
    ivec2 t = ivec2(gl_FragCoord.xy) - u_org;
    if (texelFetch(u_mask, t, 0).r < 0.5) discard;
    o = vec4(clamp(textureLod(u_bloom, v_uv, 0.0).rgb * u_strength, 0.0, 1.0), 0.0);
}
)glsl";

// With u_quality at 0 the shader leaves a pixel alone when its luma range is below max(0.0625,
// 0.125 * hi), and samples at most 8 points each way along an edge. The sampler word has to be
// u_tex, since the shader body reads that name and gets its samplers from the input lines. The
// lone pass is also the last one, so postfx_parse fixes its scale at 1 and its generated flag at
// 0.
const char k_preset_fxaa[] = "pfx 1\n"
                             "pass fxaa\n"
                             "  shader builtin:fxaa\n"
                             "  input u_tex source\n"
                             "  uniform u_quality 0\n";

const char k_preset_fxaa_hq[] = "pfx 1\n"
                                "pass fxaa\n"
                                "  shader builtin:fxaa\n"
                                "  input u_tex source\n"
                                "  uniform u_quality 1\n";

// Joins adjacent string literals into one pass block, so name and dir must be literals themselves,
// and each line needs its line feed or two directives would run together. Since the input is
// "previous", a use reads the pass written just before it: the order of the uses is the order of
// the chain. The float format keeps faint glow from being rounded to 8 bits after every blur.
#define KORV_BLUR_PASS(name, dir)                                                                                  \
    "pass " name "\n"                                                                                              \
    "  shader builtin:blur\n"                                                                                      \
    "  input u_tex previous\n"                                                                                     \
    "  scale 0.25\n"                                                                                               \
    "  format rgba16f\n"                                                                                           \
    "  generated reuse\n"                                                                                          \
    "  uniform u_dir " dir "\n"

const char k_preset_bloom[] =
    "pfx 1\n"
    "# [video] bloom: glow from 3D and additive primitives only (the mask).\n"
    "# Smooth motion's generated frames reuse the real frame's glow (bright and\n"
    "# blur) and run only the masked composite over their own picture. Nothing\n"
    "# copies the full-size image: the bright pass reads it already scaled\n"
    "# down and the composite blends onto the window.\n"
    "pass bright\n"
    "  shader builtin:bloom_bright\n"
    "  input u_tex source_down\n"
    "  input u_mask mask\n"
    "  scale 0.25\n"
    "  format rgba16f\n"
    "  uniform u_thr 0.55\n"
    "  generated reuse\n" KORV_BLUR_PASS("h1", "1 0") KORV_BLUR_PASS("v1", "0 1") KORV_BLUR_PASS("h2", "2 0")
        KORV_BLUR_PASS("v2", "0 2") KORV_BLUR_PASS("h3", "3 0") KORV_BLUR_PASS("v3", "0 3")
    "pass composite\n"
    "  shader builtin:bloom_composite\n"
    "  input u_bloom previous\n"
    "  input u_mask mask\n"
    "  blend screen\n"
    "  uniform u_strength 1.0\n";

#undef KORV_BLUR_PASS

} // namespace

// The result points into static storage: it lives for the whole run and must not be freed.
// postfx_builtin_shader_loader makes the heap copy that a pass can own. The name arrives without
// its "builtin:" prefix and has to match exactly, so "blur" is found and "Blur" is not.
const char* postfx_builtin_shader_text(const char* name)
{
    if (!name) return nullptr;
    if (std::strcmp(name, "fxaa") == 0) return k_fxaa;
    if (std::strcmp(name, "bloom_bright") == 0) return k_bloom_bright;
    if (std::strcmp(name, "blur") == 0) return k_blur;
    if (std::strcmp(name, "bloom_composite") == 0) return k_bloom_composite;
    return nullptr;
}

// Static storage again, not to be freed. Shader names inside a preset are resolved only when
// postfx_parse runs its loader, so a misspelt one goes unnoticed here.
const char* postfx_builtin_preset_text(const char* name)
{
    if (!name) return nullptr;
    if (std::strcmp(name, "bloom") == 0) return k_preset_bloom;
    if (std::strcmp(name, "fxaa") == 0) return k_preset_fxaa;
    if (std::strcmp(name, "fxaa_hq") == 0) return k_preset_fxaa_hq;
    return nullptr;
}

int32_t postfx_parse_builtin_preset(const char* name, PostfxPreset* preset, char* error, int32_t capacity)
{
    const char* text = postfx_builtin_preset_text(name);
    if (!text) {
        // Cleared as raw memory, not freed, so the preset may be uninitialised on entry; one that
        // still owns shader texts must go through postfx_free first.
        if (preset) std::memset(preset, 0, sizeof *preset);
        // A null name is looked up like any unknown one and is shown as ''.
        if (error && capacity > 0) std::snprintf(error, size_t(capacity), "unknown preset '%s'", name ? name : "");
        return 0;
    }
    return postfx_parse(text, name, postfx_builtin_shader_loader, nullptr, preset, error, capacity);
}
