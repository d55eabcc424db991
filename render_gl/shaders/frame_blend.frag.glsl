// An interpolated frame: the previous and the current frame mixed by u_alpha, or motion-
// adaptively (u_blend_mode 1: pixels that changed much snap to the nearer frame).
uniform sampler2D u_prev;
uniform sampler2D u_curr;
uniform float u_alpha;
uniform int u_blend_mode;

in vec2 v_uv;
out vec4 frag;

void main()
{
    vec3 a = texture(u_prev, v_uv).rgb;
    vec3 b = texture(u_curr, v_uv).rgb;
    float f = u_alpha;
    if (u_blend_mode == 1) {
        vec3 d = abs(a - b);
        float change = max(max(d.r, d.g), d.b);
        float safe = 1.0 - smoothstep(0.08, 0.20, change);
        f = mix(step(0.5, u_alpha), u_alpha, safe);
    }
    frag = vec4(scanlines_and_gamma(mix(a, b, f), v_uv), 1.0);
}
