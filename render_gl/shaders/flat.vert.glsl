// Untextured primitives. a_col.a carries m + 2 * code: m the mask bit, code = sz + 65536 cp +
// 131072 dither (sz the screen depth, cp perspective-correct colour); negative for a vertex
// that clears the depth buffer.
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;

noperspective out vec4 v_col;   // colour and the mask bit
smooth out vec3 v_pcol;         // the same colour, perspective-correct
flat out float v_cp;
flat out float v_dith;
noperspective out float v_b3d;  // 1 for a vertex with depth (bloom source)
noperspective out vec2 v_npos;  // native position for dithering

void main()
{
    vec2 ndc = native_to_ndc(a_pos);
    v_npos = a_pos;
    v_pcol = a_col.rgb;
    if (a_col.a < 0.0) {
        v_col = vec4(a_col.rgb, 0.0);
        v_cp = 0.0;
        v_dith = 0.0;
        v_b3d = 0.0;
        gl_Position = vec4(ndc, 0.9999, 1.0);
        return;
    }
    float code = floor(a_col.a * 0.5);
    float mask = a_col.a - 2.0 * code;
    float dith = code >= 131072.0 ? 1.0 : 0.0;
    code -= dith * 131072.0;
    float cp = code >= 65536.0 ? 1.0 : 0.0;
    float sz = code - cp * 65536.0;
    float w = (cp > 0.5 && sz > 0.5) ? sz / 1024.0 : 1.0;
    v_col = vec4(a_col.rgb, mask);
    v_cp = cp;
    v_dith = dith;
    v_b3d = sz > 0.5 ? 1.0 : 0.0;
    gl_Position = vec4(ndc * w, precision_depth(sz) * w, w);
}
