#version 330 core
// Per pixel of a generated frame: camera-moved and independently moving surfaces keep the
// warped result, static ones show the source frame, moved 2D elements the previous frame.
uniform sampler2D u_src;
uniform sampler2D u_z;
uniform sampler2D u_prev;
uniform int u_has_prev;
uniform vec2 u_zsize;
uniform vec2 u_org;     // the picture's origin in target pixels
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
out vec4 frag;
void main()
{
    vec2 f = gl_FragCoord.xy;
    vec2 p = (f - u_org) / u_S;
    ivec2 t = ivec2(floor(f - u_org + u_srcorg * u_S));
    vec3 k = texelFetch(u_z, clamp(ivec2(floor(p * 2.0)), ivec2(0), ivec2(u_zsize) - 1), 0).xyz;
    float id = k.y;
    if (u_dbg == 2) {
        frag = vec4(id != 1.0 ? 1.0 : 0.0, id == 2.0 ? 1.0 : 0.0, id == 3.0 ? 1.0 : (id == 0.0 ? 0.5 : 0.0), 1.0);
        return;
    }
    if (id > 2.5) {
        frag = u_has_prev != 0 ? texelFetch(u_prev, t, 0) : texelFetch(u_src, t, 0);
        return;
    }
    if (id == 1.0 || id == 2.0) discard;
    frag = texelFetch(u_src, t, 0);
}
