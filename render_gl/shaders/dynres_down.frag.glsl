// Level change, 1x copy: the top-left texel of each u_s x u_s block of the hr surface, unfiltered.
uniform sampler2D u_hr;
uniform int u_s;

out vec4 o_colour;

void main() { o_colour = texelFetch(u_hr, ivec2(floor(gl_FragCoord.xy)) * u_s, 0); }
