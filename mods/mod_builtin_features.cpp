// The built-in extensions and the mod-selected internal resolution (see mod_builtin_features.h).
#include "mods/mod_builtin_features.h"

#include "assets/assets.h"
#include "core/bus.h"
#include "geometry/pgxp.h"
#include "mods/mod_extensions.h"
#include "mods/mod_policy.h"
#include "mods/mods.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A switch option is on only when its text is exactly "true".
bool option_switch(const char* package, const char* feature, const char* option)
{
    // The text is compared only after a successful read, so a missing option counts as off.
    char text[64];
    return mod_get_option(package, feature, option, text, sizeof text) && std::strcmp(text, "true") == 0;
}

// A number option: a decimal integer that consumes the whole text and is above 0; otherwise
// the fallback.
uint32_t parse_number(const char* text, uint32_t fallback)
{
    if (!*text) return fallback;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would turn
    // a good number into the fallback.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    // "32" passes. "12x" leaves end on the x, "0" and "-5" are not above 0, and 4294967296 no
    // longer fits 32 bits.
    if (errno != 0 || *end != '\0' || value <= 0 || value > 0xFFFFFFFFll) return fallback;
    return uint32_t(value);
}

uint32_t option_number(const char* package, const char* feature, const char* option, uint32_t fallback)
{
    char text[64];
    if (!mod_get_option(package, feature, option, text, sizeof text)) return fallback;
    return parse_number(text, fallback);
}

// When uncapped is on, the multiplier is not read and 0 is passed in its place. A multiplier
// option cannot produce that 0, since parse_number rejects it and the fallback is 4.
void apply_fast_loading()
{
    const char* pkg = "psx.enhancement.fast-loading";
    const char* feat = "fast-loading";
    if (option_switch(pkg, feat, "uncapped")) mod_policy_load_acceleration(0, 0);
    else mod_policy_load_acceleration(option_number(pkg, feat, "multiplier", 4), 0);
}

// One of the two arguments is always 0: instant passes only the budget, otherwise only the
// multiplier is passed.
void apply_cd_speed()
{
    const char* pkg = "psx.enhancement.cd-speed";
    const char* feat = "cd-speed";
    if (option_switch(pkg, feat, "instant")) mod_policy_disc_speed(0, option_number(pkg, feat, "instant_budget", 32));
    else mod_policy_disc_speed(option_number(pkg, feat, "multiplier", 4), 0);
}

void apply_pgxp()
{
    const char* pkg = "psx.enhancement.pgxp";
    const char* feat = "pgxp";
    // Both switches are off when their options cannot be read.
    pgxp_request_from_mod(1, option_switch(pkg, feat, "cpu_mode") ? 1 : 0, option_switch(pkg, feat, "culling") ? 1 : 0);
}

void apply_bezel()
{
    char path[1024];
    // Having no image selected is not treated as a failure; it is only reported and the policy is
    // left alone.
    if (mod_get_resource_path("artwork", path, sizeof path)) {
        mod_policy_bezel_artwork(path);
        return;
    }
    std::printf("korvinale: bezel artwork enabled with no image selected\n");
    std::fflush(stdout);
}

void apply_8mb_ram() { bus_set_8mb_ram(true); }

void apply_hd_textures()
{
    // One buffer serves both reads, because each result is worked out before the next read
    // overwrites it.
    char text[64];
    // Replacements stay on when the option cannot be read.
    const bool replacements = !mod_get_current_option("replacements", text, sizeof text) || std::strcmp(text, "true") == 0;
    const bool dump = mod_get_current_option("dump", text, sizeof text) && std::strcmp(text, "true") == 0;
    // The result can be dropped, as the function has already printed the reason for a failure.
    mod_hd_textures_apply("pack", replacements ? 1 : 0, dump ? 1 : 0);
}

struct BuiltinFeature {
    const char* id;
    void (*apply)();
};
// Holds only literals and function addresses, so it is ready before g_registered's initialiser
// below walks it through mod_builtin_features_register.
const BuiltinFeature k_features[] = {
    {"psx.fast-loading", apply_fast_loading}, {"psx.cd-speed", apply_cd_speed},   {"psx.pgxp", apply_pgxp},
    {"psx.bezel", apply_bezel},               {"psx.8mb-ram", apply_8mb_ram},     {"psx.hd-textures", apply_hd_textures},
};

// Registered before main runs.
const bool g_registered = (mod_builtin_features_register(), true);

// The internal resolution a mod selected; 0 none.
uint32_t g_resolution_lines = 0;

}  // namespace

void mod_builtin_features_register()
{
    for (const BuiltinFeature& f : k_features) {
        const KorvinaleV4::BuiltinExtension& e = KorvinaleV4::builtin_ext_entry(f.id);
        // An entry that already has a callback is skipped, which makes a second call harmless to
        // existing registrations.
        if (!e.apply) mod_register_apply(f.id, f.apply);
    }
}

int mod_hd_textures_apply(const char* resource_id, int replacements, int dump)
{
    char path[4096];
    if (!mod_get_resource_path(resource_id, path, sizeof path)) {
        std::fprintf(stderr, "korvinale: HD textures require a selected pack folder\n");
        return 0;
    }
    // Zeroed so that the message below prints an empty text if no reason was written.
    char error[512] = {};
    if (!hd_open_pack(path, replacements != 0, dump != 0, error, sizeof error)) {
        std::fprintf(stderr, "korvinale: HD textures: %s\n", error);
        return 0;
    }
    std::printf("korvinale: HD textures: %s (replacements %s, dumping %s)\n", path, replacements ? "on" : "off",
                dump ? "on" : "off");
    std::fflush(stdout);
    return 1;
}

// ---- The mod-selected internal resolution ----

int mod_policy_set_resolution_lines(uint32_t lines)
{
    // 0 clears the selection and 120 to 8192 are accepted, both ends included. 119 or 8193 returns
    // 0 and leaves the earlier selection in force.
    if (lines != 0 && (lines < 120 || lines > 8192)) return 0;
    g_resolution_lines = lines;
    return 1;
}

int32_t mod_policy_resolution_lines()
{
    (void)g_registered;
    // The setter admits nothing above 8192, so the conversion to a signed number loses nothing.
    return int32_t(g_resolution_lines);
}

void mod_policy_clear_resolution_lines() { g_resolution_lines = 0; }
