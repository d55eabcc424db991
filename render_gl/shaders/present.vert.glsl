// The full-screen triangle mapped onto the source rectangle u_uv_rect (x0, y0, x1, y1), the
// picture's first row at the top.
uniform vec4 u_uv_rect;

out vec2 v_uv;

void main()
{
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.w, u_uv_rect.y, p.y));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
