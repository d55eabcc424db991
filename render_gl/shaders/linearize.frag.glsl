// A copy of a window picture for a linear-light target: gamma, then the sRGB decoding curve.
uniform sampler2D u_tex;
uniform float u_gamma;
uniform int u_linear;

in vec2 v_uv;
out vec4 frag;

void main()
{
    vec4 c = texture(u_tex, v_uv);
    if (u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
    if (u_linear != 0) {
        vec3 lo = c.rgb / 12.92;
        vec3 hi = pow((c.rgb + 0.055) / 1.055, vec3(2.4));
        c.rgb = mix(hi, lo, vec3(lessThanEqual(c.rgb, vec3(0.04045))));
    }
    frag = c;
}
