// Scanlines and gamma, shared by the presentation and frame-blend programs.
uniform vec4 u_uv_rect;
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
uniform float u_gamma;

// Scanlines fade in as the output grows from one to two pixels per source line; the phase runs
// over u_scanline_lines lines across the texture's height.
vec3 scanlines_and_gamma(vec3 c, vec2 uv)
{
    if (u_scanline != 0) {
        float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
        if (gate > 0.0) {
            float beam = sin(3.14159265 * fract(uv.y * u_scanline_lines));
            c *= 1.0 - (u_scanline_strength * gate) * (1.0 - beam);
        }
    }
    if (u_gamma > 0.0 && u_gamma != 1.0) c = pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));
    return c;
}
