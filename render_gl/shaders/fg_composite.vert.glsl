#version 330 core
// One triangle over the viewport: vertex 1 at x = 3, vertex 2 at y = 3, the others at -1.
void main()
{
    gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0);
}
