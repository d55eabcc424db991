// An interpolated frame: the previous and the current frame mixed by u_alpha, or change-
// adaptively (u_blend_mode 1: a pixel that changed much snaps to the nearer frame).
uniform sampler2D u_prev;
uniform sampler2D u_curr;
uniform float u_alpha;
uniform int u_blend_mode;

in vec2 v_uv;
out vec4 frag;

void main()
{
    vec4 prev = texture(u_prev, v_uv);
    vec4 curr = texture(u_curr, v_uv);
    float alpha = u_alpha;
    if (u_blend_mode == 1) {
        vec3 d = abs(prev.rgb - curr.rgb);
        float change = max(max(d.r, d.g), d.b);
        float safe = 1.0 - smoothstep(0.08, 0.20, change);
        alpha = mix(step(0.5, u_alpha), u_alpha, safe);
    }
    vec4 c = mix(prev, curr, alpha);
    frag = vec4(scanlines_and_gamma(c.rgb, v_uv), c.a);
}
