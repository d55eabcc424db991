// The hr surface packed down to raw 15-bit VRAM words: the top-left sample of each scale x
// scale block.
uniform sampler2D u_hr;
uniform int u_scale;

out uint o_pix;

void main()
{
    vec4 c = texelFetch(u_hr, ivec2(floor(gl_FragCoord.xy)) * u_scale, 0);
    uvec3 k = uvec3(floor(c.rgb * 255.0 + 0.5)) >> 3u;
    o_pix = k.r | (k.g << 5u) | (k.b << 10u) | (c.a >= 0.5 ? 0x8000u : 0u);
}
