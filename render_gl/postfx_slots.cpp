// The four post-processing preset slots (bloom, the user's preset file, fxaa, fxaa_hq), their
// lazy loading, the selection of the user's preset and the rule that decides whether draws
// must mark bloom sources for the primitive mask.
#include <cstdio>
#include <cstring>

#include "platform/env.h"
#include "render_gl/gl_internal.h"
#include "render_gl/postfx.h"
#include "render_gl/render_gl.h"

namespace {

// A slot has three states: neither flag set means not tried yet, loaded means its preset can be
// used, and failed means no new attempt until reset_slot clears both flags.
PostfxSlot g_slots[k_postfx_slots];
char g_user_path[1024];
// Once the environment variable has supplied the path, the path argument of post_shader is ignored
// until postfx_slots_reset.
bool g_env_locked = false;
int32_t g_mask_needed = 0;

// Slot 1 has no built-in name and would get "fxaa_hq" here, so postfx_load_slot handles it before
// asking.
const char* builtin_name(int32_t slot) { return slot == 0 ? "bloom" : slot == 2 ? "fxaa" : "fxaa_hq"; }

void reset_slot(int32_t slot)
{
    postfx_release_slot(slot, g_gl.context != nullptr && gl_hold_context());
    postfx_free(&g_slots[slot].preset);
    g_slots[slot].loaded = 0;
    g_slots[slot].failed = 0;
}

bool slot_uses_mask(int32_t slot) { return g_slots[slot].loaded && g_slots[slot].preset.uses_mask; }

} // namespace

PostfxSlot* postfx_slot(int32_t slot) { return slot >= 0 && slot < k_postfx_slots ? &g_slots[slot] : nullptr; }

const char* postfx_user_path() { return g_user_path; }

int32_t postfx_load_slot(int32_t slot)
{
    PostfxSlot* s = postfx_slot(slot);
    if (!s) return 0;
    // A failure is remembered, so repeated calls neither parse again nor repeat the message.
    if (s->failed) return 0;
    if (s->loaded) return 1;
    char error[256] = {};
    int32_t ok;
    if (slot == 1) {
        ok = postfx_load_file(g_user_path, &s->preset, error, int32_t(sizeof error));
        if (ok) {
            s->loaded = 1;
            std::printf("korvinale: post shader '%s' (%d passes%s)\n", g_user_path, s->preset.pass_count,
                        s->preset.uses_mask ? ", mask" : "");
            std::fflush(stdout);
            return 1;
        }
    } else {
        ok = postfx_parse(postfx_builtin_preset_text(builtin_name(slot)), builtin_name(slot),
                          postfx_builtin_shader_loader, nullptr, &s->preset, error, int32_t(sizeof error));
        if (ok) {
            s->loaded = 1;
            return 1;
        }
    }
    std::printf("korvinale: post effect '%s' not loaded: %s\n", slot == 1 ? g_user_path : "built-in", error);
    std::fflush(stdout);
    s->failed = 1;
    return 0;
}

int32_t post_shader(const char* path)
{
    glrt_acquire_direct("post_shader");
    if (!g_env_locked) {
        if (const char* env = platform_env_get("PSX_POST_SHADER")) {
            std::snprintf(g_user_path, sizeof g_user_path, "%s", env);
            g_env_locked = true;
            // The configured preset stays whatever the slot held before: reset it once so that
            // the variable's preset (or none) is what runs.
            reset_slot(1);
        } else {
            // The reset happens even when the path is unchanged, so selecting the same file again
            // reads it afresh.
            reset_slot(1);
            std::snprintf(g_user_path, sizeof g_user_path, "%s", path ? path : "");
        }
    }
    // An empty path leaves the slot untried instead of failed. The result of the load is not
    // needed here, because the mask rule looks at the slot itself.
    if (g_user_path[0]) postfx_load_slot(1);
    return postfx_mask_rule();
}

int32_t post_shader_loaded()
{
    glrt_acquire_direct("post_shader");
    return g_slots[1].loaded && !g_slots[1].failed ? 1 : 0;
}

// Bloom alone forces marking. Otherwise a loaded preset that uses the mask decides: with bloom 0,
// a user preset without a mask and post_aa 1, the result is 1 only if slot 2 is loaded and uses
// it. Nothing is loaded here, so the answer can change once a slot has been loaded.
int32_t postfx_mask_rule()
{
    const GlRendererOptions* o = gl_renderer_options();
    int32_t needed = 0;
    if (o->bloom_strength > 0.0f) {
        needed = 1;
    } else {
        needed = g_user_path[0] && slot_uses_mask(1) ? 1 : 0;
        if (o->post_aa == 1 && g_slots[2].loaded) needed = slot_uses_mask(2) ? 1 : needed;
        if (o->post_aa == 2 && g_slots[3].loaded) needed = slot_uses_mask(3) ? 1 : needed;
    }
    // Both values must agree before the call is skipped: if the option was changed elsewhere, the
    // remembered value alone would hide that and marking would stay wrong.
    if (needed == g_mask_needed && needed == o->bloom_marking) return needed;
    g_mask_needed = needed;
    return gl_set_bloom_marking(needed);
}

void postfx_slots_reset()
{
    for (int32_t i = 0; i < k_postfx_slots; ++i) reset_slot(i);
    g_user_path[0] = '\0';
    g_env_locked = false;
    g_mask_needed = 0;
}
