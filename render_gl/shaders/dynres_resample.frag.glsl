// Level change, kept detail: each target texel of a u_new x u_new block (one VRAM pixel at the
// new level) takes the proportional texel of the source block of u_old x u_old, so the block's
// top-left texel stays the top-left texel of the old block.
uniform sampler2D u_src;
uniform int u_old;
uniform int u_new;
uniform ivec2 u_off;
uniform ivec2 u_src_off;

out vec4 o_colour;

void main()
{
    ivec2 d = ivec2(floor(gl_FragCoord.xy)) - u_off;
    ivec2 b = d / u_new;
    ivec2 r = d - b * u_new;
    o_colour = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);
}
