// Exact texel copy: the source texel at fragment position / u_src_div + u_src_off (u_src_div is
// the target's scale for a native-resolution source, 1 for one at the target's scale). Alpha
// at least 0.5 is the mask bit.
uniform sampler2D u_src;
uniform int u_stp_pass;   // 1 drops texels with the mask bit, 2 those without
uniform int u_maskset;
uniform int u_src_div;
uniform ivec2 u_src_off;

out vec4 frag;

void main()
{
    ivec2 p = ivec2(floor(gl_FragCoord.xy)) / max(u_src_div, 1) + u_src_off;
    vec4 t = texelFetch(u_src, p, 0);
    bool stp = t.a >= 0.5;
    if (u_stp_pass == 1 && stp) discard;
    if (u_stp_pass == 2 && !stp) discard;
    frag = vec4(t.rgb, (stp || u_maskset != 0) ? 1.0 : 0.0);
}
