// The full-screen triangle mapped onto the source rectangle u_uv_rect (x, y at the top edge,
// z, w at the bottom edge): u runs from x to z across the viewport, v from w at the bottom
// edge to y at the top.
uniform vec4 u_uv_rect;

out vec2 v_uv;

void main()
{
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
