// Scanlines and gamma, shared by the presentation and frame-blend programs.
uniform vec4 u_uv_rect;
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
uniform float u_gamma;

vec3 scanlines_and_gamma(vec3 c, vec2 uv)
{
    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
    if (u_scanline != 0 && gate > 0.0) {
        float span = u_uv_rect.w - u_uv_rect.y;
        float y = span != 0.0 ? (uv.y - u_uv_rect.y) / span : uv.y;
        c *= 1.0 - u_scanline_strength * gate * (1.0 - sin(3.14159265 * fract(y * u_scanline_lines)));
    }
    if (u_gamma > 0.0 && u_gamma != 1.0) c = pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));
    return c;
}
