// The title netplay profile: for the one game a build carries, what online play allows and
// requires (rollback, save states, aspect modes, the BIOS intro, the OpenGL renderer, the
// settings package and renderer plug-in the peers must agree on, an extra state digest). The
// registry keeps at most one profile; nothing registers one in this runtime, so every query
// gives the answer for no profile. Emulation thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct TitleNetplayProfile {
    const char* id;                // required, non-empty
    const char* name;              // required, non-empty, shorter than 64 characters
    uint32_t allow_rollback;
    uint32_t allow_savestates;
    uint32_t netplay_boot_skip;    // under netplay: no BIOS high-level tier, intro skipped
    uint32_t aspect_modes;         // bit 0 4:3, bit 1 16:9, bit 2 21:9; at most 7
    const char* renderer_plugin;   // optional; non-empty when given
    uint32_t (*digest_hook)(int32_t, int32_t);  // optional extra state digest
    uint32_t needs_gl_textures;    // needs OpenGL retained textures
    const char* settings_package;  // optional, together with the feature; both non-empty
    const char* settings_feature;
    const char* option_id;         // optional, together with the value; both non-empty; needs
    const char* option_value;      // the renderer plug-in and the settings package
};

// 0 when the profile breaks a rule; with one registered, 1 only for the same record (the
// first wins); otherwise registers it, selects its first aspect mode (4:3 for a mask of 0)
// and returns 1. The registrant keeps the record and its texts alive for the run.
int title_profile_register(const TitleNetplayProfile* profile);
const TitleNetplayProfile* title_profile_get();
const char* title_profile_name_or(const char* fallback);
bool title_profile_allows_rollback();
// True unless the profile is active and forbids save states.
bool title_profile_allows_savestates();
// Active = flag and a profile is registered (the mod runtime, when a session applies it).
void title_profile_set_active(bool active);
bool title_profile_is_active();
// Selects mode 0 (4:3), 1 (16:9) or 2 (21:9) when its bit is in the mask: true, else false.
bool title_profile_select_aspect(int32_t mode);
int32_t title_profile_aspect_mode();
bool title_profile_needs_gl_textures();
// Renderer kind 0 software, 1 OpenGL, 2 Vulkan: true without a profile, for OpenGL, or when
// the profile does not need retained textures.
bool title_profile_renderer_allowed(int32_t renderer);
bool title_profile_has_digest_hook();
uint32_t title_profile_call_digest_hook();
// "" clears the stored settings digest (1); otherwise exactly 64 hex digits (folded to lower
// case) with a registered profile that has a settings package: 1, else 0.
int title_profile_set_settings_digest(const char* text);
// The digest peers compare: settings text "" or 64 hex digits (else 0). Without a profile the
// folded settings text, else SHA-256 over the profile's rules, as 64 lower-case hex digits and
// a terminator in out (65 characters). 1 on success.
int title_profile_digest(const char* settings, char out[65]);
// value XOR the profile's identity hash (the value itself without a profile).
uint32_t title_profile_mix_identity(uint32_t value);
// Forgets the profile, the selection and the stored digest (tests).
void title_profile_reset();
