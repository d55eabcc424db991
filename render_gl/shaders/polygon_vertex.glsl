// Vertex side shared by the flat and textured programs: native VRAM positions (x 0..1023,
// y 0..511, or wider columns) to clip space, the horizontal stretch of native-wide backdrops
// and the precision depth of a vertex.
uniform float u_shift;    // 0.5 / scale - 1/64: GL's pixel centres on the console's integer grid
uniform float u_xoff;     // column offset of wide surfaces and windows; 0 on the hr surface
uniform float u_xhalf;    // half the target's width in native columns; 512 on the hr surface
uniform float u_xscale;   // stretch: below 0 only the outer bands, else the whole width
uniform float u_xcenter;
uniform float u_zbias;

float stretch_x(float x)
{
    if (u_xscale < 0.0) {
        float s = -u_xscale;
        float h = u_xhalf / s;
        float l = u_xcenter - h;
        float r = u_xcenter + h;
        if (x < l) return l + (x - l) * s;
        if (x > r) return r + (x - r) * s;
        return x;
    }
    return (x - u_xcenter) * u_xscale + u_xcenter;
}

vec2 native_to_ndc(vec2 p)
{
    return vec2((stretch_x(p.x) + u_shift + u_xoff) / u_xhalf - 1.0, (p.y + u_shift) / 256.0 - 1.0);
}

// Screen depth sz of the geometry coprocessor to depth 0..1 (0 = nearest, also for no depth).
float precision_depth(float sz)
{
    if (sz <= 0.5) return 0.0;
    float bias = u_zbias > 0.0 ? 48.0 : 0.0;
    return 1.0 - 512.0 / (max(sz * (1.0 - u_zbias) - bias, 1.0) + 256.0);
}
