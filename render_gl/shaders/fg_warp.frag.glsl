#version 330 core
uniform sampler2D u_src;  // source real frame at the internal scale
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
in vec2 v_src;
in float v_bad;
out vec4 frag;
void main()
{
    if (v_bad > 0.0) discard;
    if (u_dbg == 1) {
        frag = vec4(fract(v_src / 32.0), 0.5, 1.0);
        return;
    }
    frag = texelFetch(u_src, ivec2(floor((u_srcorg + v_src) * u_S)), 0);
}
