// Level change, re-seed: every texel of a u_s x u_s block repeats the 1x texel it stands for.
uniform sampler2D u_src;
uniform int u_s;

out vec4 o_colour;

void main() { o_colour = texelFetch(u_src, ivec2(floor(gl_FragCoord.xy)) / u_s, 0); }
