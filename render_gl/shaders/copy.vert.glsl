// Rectangles in native VRAM pixels onto the whole-VRAM surface.
uniform float u_shift;

layout(location = 0) in vec2 a_pos;

void main()
{
    gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
