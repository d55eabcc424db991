#version 330 core
// Warp grid: one cell per native pixel, six vertices per cell from the vertex index. A cell
// whose four corners are not all camera-moved surface of one view at about one depth is bad:
// it stays put at depth 1 and is discarded. Good grid points move through their view's
// interpolated camera.
uniform sampler2D u_z;   // identity buffer: inverse depth, identity, view
uniform vec2 u_zsize;
uniform float u_zs;      // identity texels per native pixel
uniform vec2 u_grid;     // grid points per row and column
uniform vec2 u_size;     // native picture size
uniform vec2 u_ox;       // x offset of a wide picture
uniform vec4 u_view[4];  // cx, cy, h, valid
uniform vec4 u_M[12];    // rows of (M | t) per view
out vec2 v_src;
out float v_bad;

vec3 zfetch(vec2 corner)
{
    ivec2 t = clamp(ivec2(corner * u_zs), ivec2(0), ivec2(u_zsize) - 1);
    return texelFetch(u_z, t, 0).xyz;
}

void main()
{
    int cell = gl_VertexID / 6;
    int c = gl_VertexID - cell * 6;
    int columns = int(u_grid.x) - 1;
    vec2 origin = vec2(float(cell % columns), float(cell / columns));
    vec2 offset = vec2(0.0);
    if (c == 1 || c == 3) offset = vec2(1.0, 0.0);
    else if (c == 2 || c == 5) offset = vec2(0.0, 1.0);
    else if (c == 4) offset = vec2(1.0, 1.0);
    vec2 g = origin + offset;
    v_src = g;

    vec3 k0 = zfetch(origin);
    vec3 k1 = zfetch(origin + vec2(1.0, 0.0));
    vec3 k2 = zfetch(origin + vec2(0.0, 1.0));
    vec3 k3 = zfetch(origin + vec2(1.0, 1.0));
    bool bad = k0.y != 1.0 || k1.y != 1.0 || k2.y != 1.0 || k3.y != 1.0;
    bad = bad || k0.x <= 0.0 || k1.x <= 0.0 || k2.x <= 0.0 || k3.x <= 0.0;
    bad = bad || k1.z != k0.z || k2.z != k0.z || k3.z != k0.z;
    if (!bad) {
        float z0 = 1.0 / k0.x, z1 = 1.0 / k1.x, z2 = 1.0 / k2.x, z3 = 1.0 / k3.x;
        float zmin = min(min(z0, z1), min(z2, z3));
        float zmax = max(max(z0, z1), max(z2, z3));
        bad = zmax > zmin * 1.06 + 4.0;
    }
    vec2 pos = g;
    float depth = 1.0;
    if (!bad) {
        vec3 k = zfetch(g);
        int v = clamp(int(k.z + 0.5), 0, 3);
        float Z = 1.0 / k.x;
        vec4 V = u_view[v];
        vec2 rel = g - u_ox;
        vec3 P = vec3((rel.x - V.x) * Z / V.z, (rel.y - V.y) * Z / V.z, Z);
        vec3 Q = vec3(dot(u_M[v * 3].xyz, P) + u_M[v * 3].w, dot(u_M[v * 3 + 1].xyz, P) + u_M[v * 3 + 1].w,
                      dot(u_M[v * 3 + 2].xyz, P) + u_M[v * 3 + 2].w);
        Q.z = max(Q.z, max(16.0, 0.25 * Z));
        pos = vec2(V.z * Q.x / Q.z + V.x, V.z * Q.y / Q.z + V.y) + u_ox;
        depth = clamp(Q.z / 262144.0, 0.0, 1.0);
    }
    v_bad = bad ? 1.0 : 0.0;
    gl_Position = vec4(pos.x / u_size.x * 2.0 - 1.0, pos.y / u_size.y * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
}
