// With colour writes off and stencil replace: keeps the fragments whose source texel carries
// the mask bit; u_off is the tile's origin in the target.
uniform sampler2D u_src;
uniform ivec2 u_off;

out vec4 frag;

void main()
{
    if (texelFetch(u_src, ivec2(floor(gl_FragCoord.xy)) - u_off, 0).a < 0.5) discard;
    frag = vec4(0.0);
}
