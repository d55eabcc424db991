// Rectangles in native VRAM pixels onto wide surfaces and high-resolution windows, whose first
// column is -u_xoff and whose width is 2 u_xhalf columns.
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;

layout(location = 0) in vec2 a_pos;

void main()
{
    gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
