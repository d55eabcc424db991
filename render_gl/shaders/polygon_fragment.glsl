// Fragment side shared by the flat and textured programs: the colour basis of 5-bit channels
// and the console's 4 x 4 dither.
uniform int u_dither;    // 0 off, 1 by native VRAM position, 2 by output pixel
uniform int u_accurate;  // 5-bit channels as k * 8 / 255 (else k / 31)
uniform int u_bcls;      // bloom class: 0 drawing, 1 mark pass, 2 clear pass

const int k_dither_offsets[16] = int[16](-4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, -1, 2, -2);

vec3 basis5(vec3 k)
{
    return u_accurate != 0 ? k * (8.0 / 255.0) : k / 31.0;
}

// The 5-bit steps of a colour, as the 1x read-back packs it (rounded to 8 bits, then the top
// five): what the console blends with.
vec3 steps5(vec3 c)
{
    return u_accurate != 0 ? floor(floor(c * 255.0 + 0.5) / 8.0) : floor(c * 31.0 + 0.5);
}

vec3 dither_colour(vec3 c, bool eligible, vec2 native_pos)
{
    if (u_dither == 0 || !eligible) return c;
    ivec2 p = u_dither == 1 ? ivec2(floor(native_pos)) : ivec2(floor(gl_FragCoord.xy));
    float m = float(k_dither_offsets[(p.y & 3) * 4 + (p.x & 3)]);
    return basis5(clamp(floor((c * 255.0 + m) / 8.0), 0.0, 31.0));
}
