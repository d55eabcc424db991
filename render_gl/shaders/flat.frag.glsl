uniform int u_badd;  // the batch blends additively (bloom mark pass)

noperspective in vec4 v_col;
smooth in vec3 v_pcol;
flat in float v_cp;
flat in float v_dith;
noperspective in float v_b3d;
noperspective in vec2 v_npos;

out vec4 frag;

void main()
{
    if (u_bcls == 1) {
        if (!(v_b3d > 0.999 || u_badd != 0)) discard;
        frag = vec4(0.0);
        return;
    }
    if (u_bcls == 2) {
        frag = vec4(0.0);
        return;
    }
    vec3 c = v_cp > 0.5 ? v_pcol : v_col.rgb;
    frag = vec4(dither_colour(c, v_dith > 0.5, v_npos), v_col.a);
}
