// Sharpening against the four neighbours, full video levels and a saturation gain around each
// pixel's own luma.
uniform float u_sharpen;
uniform float u_saturation;

vec3 at(vec2 d)
{
    return textureLod(u_tex, v_uv + d * u_rcp, 0.0).rgb;
}

void main()
{
    vec3 c = at(vec2(0.0));
    vec3 around = 0.25 * (at(vec2(1.0, 0.0)) + at(vec2(-1.0, 0.0)) + at(vec2(0.0, 1.0)) + at(vec2(0.0, -1.0)));
    c = clamp(c + u_sharpen * (c - around), 0.0, 1.0) * (255.0 / 248.0);
    float luma = dot(c, vec3(0.299, 0.587, 0.114));
    o = vec4(clamp(mix(vec3(luma), c, u_saturation), 0.0, 1.0), 1.0);
}
