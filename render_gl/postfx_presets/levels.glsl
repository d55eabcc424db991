// Full video levels: 0..248 (5-bit steps times 8) onto 0..255.
void main()
{
    vec3 c = textureLod(u_tex, v_uv, 0.0).rgb;
    o = vec4(min(c * (255.0 / 248.0), vec3(1.0)), 1.0);
}
