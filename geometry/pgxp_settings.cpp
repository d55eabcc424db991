// Start-up decision of the precision features: the user's settings, a mod package's request
// and four environment switches, an environment switch that is set always winning.
#include "geometry/pgxp_internal.h"
#include "geometry/ws_gpu_links.h"
#include "platform/env.h"

namespace {

// -1 unset; 0 off when empty or starting with "0"; 1 on otherwise.
int32_t tri_state(const char* name) {
    // Only the first character counts, so "0x1" reads as 0 while "off" and "false" read as 1.
    const char* v = platform_env_get(name);
    if (!v) return -1;
    return (v[0] == '\0' || v[0] == '0') ? 0 : 1;
}

}  // namespace

void pgxp_request_from_mod(int request, int cpu_mode, int culling) {
    g_pgxp.mod_request = request != 0;
    // The sub-requests hold only together with the main one: (0, 1, 1) stores three falses. Each
    // call replaces the previous request entirely.
    g_pgxp.mod_cpu = g_pgxp.mod_request && cpu_mode != 0;
    g_pgxp.mod_culling = g_pgxp.mod_request && culling != 0;
}

void pgxp_clear_mod_request() { pgxp_request_from_mod(0, 0, 0); }

void pgxp_peek_mod_request(bool* request, bool* cpu_mode, bool* culling) {
    if (request) *request = g_pgxp.mod_request;
    if (cpu_mode) *cpu_mode = g_pgxp.mod_cpu;
    if (culling) *culling = g_pgxp.mod_culling;
}

void pgxp_take_mod_request(bool* request, bool* cpu_mode, bool* culling) {
    // Copy before clearing, or the caller would get only falses. A null pointer skips that output,
    // but its flag is still cleared.
    pgxp_peek_mod_request(request, cpu_mode, culling);
    pgxp_clear_mod_request();
}

void pgxp_apply_settings(const PgxpSettings* s, PgxpDecision* decision, int32_t* trace) {
    const PgxpSettings none{};
    if (!s) s = &none;
    const int32_t env_geometry = tri_state("PSX_GEOMETRY_CORRECTION");
    const int32_t env_perspective = tri_state("PSX_PERSPECTIVE_TEXTURING");
    const int32_t env_cpu = tri_state("PSX_PGXP_CPU_MODE");
    const int32_t env_culling = tri_state("PSX_PGXP_CULLING");
    bool R, R_cpu, R_cull;
    // This consumes the request, so a second call sees R false unless the mod asks again in
    // between.
    pgxp_take_mod_request(&R, &R_cpu, &R_cull);
    const bool mod_only = s->pgxp_mod_only != 0;

    // mod_only masks the user's setting, not the mod or the environment: with geometry_correction
    // 1, mod_only 1 and no request the result is off, yet an environment value of 1 turns it on.
    const bool geometry = env_geometry >= 0 ? env_geometry == 1 : (R || (s->geometry_correction && !mod_only));
    const bool perspective = env_perspective >= 0 ? env_perspective == 1
                             : mod_only          ? R
                                                 : (s->perspective_texturing != 0 || R);
    // Unlike culling, CPU mode does not depend on the geometry result.
    const bool cpu = env_cpu >= 0 ? env_cpu == 1 : ((R && R_cpu) || (s->pgxp_cpu_mode && !mod_only));
    bool culling;
    // Netplay or disabled geometry overrides even an environment value of 1. Otherwise culling
    // comes from the environment or the mod, as no user setting feeds it.
    if (s->netplay_requested || !geometry) culling = false;
    else culling = env_culling >= 0 ? env_culling == 1 : (R && R_cull);

    pgxp_set_tolerance(s->tolerance_given ? s->pgxp_tolerance : -1.0f);
    pgxp_set_position_fallback(s->position_fallback_given && s->pgxp_position_fallback);
    pgxp_set_preserve_projection(s->pgxp_preserve_projection != 0);
    pgxp_set_culling(culling);
    pgxp_set_geometry_correction(geometry);
    ws_gpu_links.set_perspective_texturing(perspective);
    pgxp_set_cpu_mode(cpu);

    if (decision) *decision = {geometry ? 1 : 0, perspective ? 1 : 0, cpu ? 1 : 0, culling ? 1 : 0};
    if (trace) {
        // The caller must provide room for 12 entries. The environment entries can be -1; the
        // others are 0 or 1.
        const int32_t t[12] = {s->geometry_correction != 0, s->perspective_texturing != 0, s->pgxp_cpu_mode != 0,
                               env_geometry, env_perspective, env_cpu, env_culling, R, R_cpu, R_cull,
                               mod_only, s->netplay_requested != 0};
        for (int i = 0; i < 12; ++i) trace[i] = t[i];
    }
}
