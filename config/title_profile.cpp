// The title netplay profile registry (see title_profile.h).
#include "platform/checksum.h"
#include "config/title_profile.h"

#include <cctype>
#include <cstring>
#include <string>


namespace {

// Held by pointer, not copied: a registered profile must stay alive until title_profile_reset.
const TitleNetplayProfile* g_profile = nullptr;
int32_t g_aspect_mode = 0;
bool g_active = false;
char g_settings_digest[65] = "";

// The domain tag every peer hashes first (30 characters).
constexpr char k_domain_tag[] = "korvinale-title-netplay-prof-1";
static_assert(sizeof k_domain_tag == 31, "the domain tag is 30 characters and its terminator");

bool nonempty(const char* s) { return s && *s; }

bool valid(const TitleNetplayProfile* p)
{
    if (!p || !nonempty(p->id) || !nonempty(p->name) || std::strlen(p->name) >= 64) return false;
    // Leaves three mode bits, for modes 0 to 2, the range title_profile_select_aspect accepts.
    if (p->aspect_modes > 7) return false;
    if (p->renderer_plugin && !*p->renderer_plugin) return false;
    const bool package = p->settings_package != nullptr, feature = p->settings_feature != nullptr;
    // Package and feature come both or neither, and neither may be empty text. The option pair
    // follows the same rule and also needs a plugin and a package.
    if (package != feature || (package && (!*p->settings_package || !*p->settings_feature))) return false;
    const bool option = p->option_id != nullptr, value = p->option_value != nullptr;
    if (option != value) return false;
    if (option && (!*p->option_id || !*p->option_value || !p->renderer_plugin || !package)) return false;
    return true;
}

// Exactly 64 hex digits, folded to lower case into out.
bool fold_hex64(const char* text, char out[65])
{
    if (!text || std::strlen(text) != 64) return false;
    for (int i = 0; i < 64; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
        out[i] = char(std::tolower(static_cast<unsigned char>(text[i])));
    }
    out[64] = 0;
    return true;
}

void hash_text(Sha256Context* c, const char* s)
{
    const char* t = s ? s : "";
    // The terminator is hashed as well, so "ab", "c" and "a", "bc" give different input. Null
    // counts as empty text.
    sha256_update(c, t, std::strlen(t) + 1);
}

}  // namespace

int title_profile_register(const TitleNetplayProfile* profile)
{
    if (!valid(profile)) return 0;
    // Registering the same object again succeeds; another one is refused, even with equal
    // contents, until the reset.
    if (g_profile) return g_profile == profile ? 1 : 0;
    g_profile = profile;
    const uint32_t mask = profile->aspect_modes;
    // Starts at the lowest permitted mode: mask 0 or 1 gives 0, 6 gives 1, 4 gives 2.
    g_aspect_mode = (mask == 0 || (mask & 1)) ? 0 : (mask & 2) ? 1 : 2;
    return 1;
}

const TitleNetplayProfile* title_profile_get() { return g_profile; }
const char* title_profile_name_or(const char* fallback) { return g_profile ? g_profile->name : fallback; }
bool title_profile_allows_rollback() { return !g_profile || g_profile->allow_rollback != 0; }
// Savestates are withheld only while the profile is active, whereas allow_rollback counts as soon
// as it is registered.
bool title_profile_allows_savestates() { return !(g_active && g_profile && g_profile->allow_savestates == 0); }
void title_profile_set_active(bool active) { g_active = active && g_profile; }
bool title_profile_is_active() { return g_active; }

bool title_profile_select_aspect(int32_t mode)
{
    // The range is tested before the shift, which would be undefined for a negative mode. Mask 5
    // takes modes 0 and 2 and refuses 1.
    if (!g_profile || mode < 0 || mode > 2 || !(g_profile->aspect_modes & (1u << mode))) return false;
    g_aspect_mode = mode;
    return true;
}

int32_t title_profile_aspect_mode() { return g_aspect_mode; }
bool title_profile_needs_gl_textures() { return g_profile && g_profile->needs_gl_textures; }
bool title_profile_renderer_allowed(int32_t renderer)
{
    return !g_profile || renderer == 1 || !g_profile->needs_gl_textures;
}
bool title_profile_has_digest_hook() { return g_active && g_profile && g_profile->digest_hook; }
uint32_t title_profile_call_digest_hook() { return title_profile_has_digest_hook() ? g_profile->digest_hook(1, 1) : 0; }

int title_profile_set_settings_digest(const char* text)
{
    if (text && !*text) {
        g_settings_digest[0] = 0;
        return 1;
    }
    char folded[65];
    // Folded into a local buffer first, so a refused text leaves the stored digest as it was.
    if (!fold_hex64(text, folded) || !g_profile || !g_profile->settings_package) return 0;
    std::memcpy(g_settings_digest, folded, sizeof folded);
    return 1;
}

int title_profile_digest(const char* settings, char out[65])
{
    char folded[65] = "";
    if (settings && *settings && !fold_hex64(settings, folded)) return 0;
    // Without a profile the result is just the settings digest in lower case, or empty text if
    // none was given.
    if (!g_profile) {
        std::memcpy(out, folded, sizeof folded);
        return 1;
    }
    const TitleNetplayProfile& p = *g_profile;
    Sha256Context c;
    sha256_init(&c);
    // Peers agree only if they hash the same bytes in the same order, so moving, adding or
    // dropping a field here changes the result.
    sha256_update(&c, k_domain_tag, sizeof k_domain_tag);
    hash_text(&c, folded);
    hash_text(&c, p.id);
    hash_text(&c, p.name);
    // Single bytes, so the machine's byte order and struct layout play no part.
    const uint8_t rules[6] = {uint8_t(p.aspect_modes & 0xFF), uint8_t(p.aspect_modes ? g_aspect_mode : 0),
                              uint8_t(p.allow_rollback ? 1 : 0),    uint8_t(p.allow_savestates ? 1 : 0),
                              uint8_t(p.netplay_boot_skip ? 1 : 0), uint8_t(p.needs_gl_textures ? 1 : 0)};
    sha256_update(&c, rules, sizeof rules);
    // The plugin counts here only away from mode 0; otherwise null adds a single zero byte.
    hash_text(&c, g_aspect_mode != 0 ? p.renderer_plugin : nullptr);
    if (p.settings_package) {
        hash_text(&c, p.settings_package);
        hash_text(&c, p.settings_feature);
        hash_text(&c, g_settings_digest);
        hash_text(&c, p.renderer_plugin);
        hash_text(&c, p.option_id);
        hash_text(&c, p.option_value);
    }
    uint8_t digest[32];
    sha256_final(&c, digest);
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[64] = 0;
    return 1;
}

uint32_t title_profile_mix_identity(uint32_t value)
{
    if (!g_profile) return value;
    uint32_t h = 0x811C9DC5u;
    for (const char* s = g_profile->name; *s; ++s) h = (h ^ uint8_t(*s)) * 16777619u;
    // Without aspect modes the mode is left out, and only the name shapes the result.
    if (g_profile->aspect_modes) h = (h ^ uint32_t(g_aspect_mode)) * 16777619u;
    return value ^ h;
}

void title_profile_reset()
{
    // All four are cleared together; a settings digest left behind could enter the next profile's
    // hash.
    g_profile = nullptr;
    g_aspect_mode = 0;
    g_active = false;
    g_settings_digest[0] = 0;
}
