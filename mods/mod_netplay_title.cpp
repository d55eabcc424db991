// A title's own netplay mode: the game runs with the profile's built-in extensions instead of
// packages, and one settings feature of one installed package carries the options every peer
// must share. The user's package selections are never changed here; the settings are worked
// out on a scratch copy of the package manager.
#include "config/title_profile.h"
#include "mods/mod_hooks.h"
#include "mods/mod_netplay.h"
#include "mods/mod_registries.h"
#include "mods/mods.h"
#include "mods/mods_state.h"
#include "mods/netplay_links.h"
#include "platform/checksum.h"

#include <cstdio>
#include <string>

using namespace KorvinaleV4;

namespace {

// Separates this use of SHA-256 from the others: 24 ASCII characters ending in a newline.
constexpr char k_settings_tag[] = "korvinale-np-settings-1\n";
static_assert(sizeof k_settings_tag - 1 == 24, "the settings tag is 24 characters");

// Always returns false, so a refusal is one return statement; a null error pointer only drops the
// text.
bool title_fail(std::string* error, const std::string& text)
{
    if (error) *error = text;
    return false;
}

// Hashes the tag, then package, version and feature on a line each, then one "id=value" line per
// option, and returns 64 lowercase hex digits. Peers get the same digest only if all of these
// match byte for byte, so a change to the layout changes every fingerprint.
std::string settings_digest(const std::string& package, const std::string& version, const std::string& feature,
                            const std::map<std::string, std::string>& values)
{
    std::string text = k_settings_tag;
    text += package + "\n" + version + "\n" + feature + "\n";
    for (const auto& [id, value] : values) text += id + "=" + value + "\n";  // ascending option ids
    uint8_t digest[32];
    sha256(text.data(), text.size(), digest);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        // High half first: the byte 0x3a becomes "3" and then "a".
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// The offer holds a package plan.
bool offers_mods(const NetplayHostSettings* offer) { return offer && offer->valid && offer->mod_count != 0; }

bool has_text(const char* text) { return text && *text; }

}  // namespace

// Works out the option values of the profile's settings feature, from the offer when it carries
// mods and otherwise from the user's own choices, and hashes them. A profile without a settings
// package succeeds with an empty fingerprint and an untouched plan. The plan is written only after
// the last check, so a refusal leaves it as it was.
bool title_netplay_settings_fingerprint(const TitleNetplayProfile* profile, const NetplayHostSettings* offer,
                                        ModPlan& plan, std::string& fingerprint, std::string* error)
{
    ModsState& s = mods_state();
    if (!s.mods_loaded) return title_fail(error, "Title netplay settings catalog is not initialized");
    fingerprint.clear();
    if (!profile || !has_text(profile->settings_package)) return true;
    const std::string package_id = profile->settings_package;
    const std::string feature_id = has_text(profile->settings_feature) ? profile->settings_feature : "";
    const ModPackage* pkg = s.manager.selected_package(package_id);
    const ModFeature* feature = nullptr;
    // A package that is not selected and a feature that is not in it both leave the pointer null
    // and share the refusal below.
    if (pkg)
        for (const ModFeature& f : pkg->features)
            if (f.id == feature_id) feature = &f;
    if (!feature) return title_fail(error, "Title netplay settings feature is not installed");

    // From here on changes go to the copy, while s.manager is only read; switching the feature on
    // below therefore does not alter the user's selections.
    ModPackageManager scratch = s.manager;
    std::string message;
    if (!scratch.set_feature_enabled(package_id, feature_id, true, &message)) return title_fail(error, message);
    const bool used = offers_mods(offer);
    if (used) {
        const NetplayModEntry& e = offer->mods[0];
        // The version must equal the locally selected one exactly, since it is part of the hashed
        // text.
        if (offer->mod_count != 1 || package_id != e.package || pkg->version != e.version)
            return title_fail(error, "Title netplay profile accepts only its declared settings package");
        std::string name;
        mod_netplay_split_token(e.features, &name, nullptr);
        // The comma test refuses a list such as "a,b" even when the name split from it matches the
        // declared feature.
        if (name != feature_id || std::string(e.features).find(',') != std::string::npos)
            return title_fail(error, "Title netplay profile accepts only its declared settings feature");
    }
    for (const ModOption& o : pkg->options) {
        if (o.feature != feature_id) continue;
        // With an offer every option starts from its manifest default, so a local choice cannot
        // slip into the shared settings. Without one the user's values are copied.
        const std::string value = used ? o.default_value : s.manager.option_value(package_id, feature_id, o.id);
        if (!scratch.set_feature_option(package_id, feature_id, o.id, value, &message)) return title_fail(error, message);
    }
    // Must follow the loop above, which would otherwise overwrite the offered values with
    // defaults.
    if (used && !mod_netplay_parse_options(scratch, package_id, feature_id, offer->mods[0].features, error))
        return false;

    ModSelection selection;
    selection.version = pkg->version;
    ModFeatureSelection& chosen = selection.features[feature_id];
    chosen.enabled = true;
    chosen.is_explicit = true;
    // Values are read back from the copy for every option of the feature, so the digest also
    // covers options still at their default.
    for (const ModOption& o : pkg->options)
        if (o.feature == feature_id) chosen.values[o.id] = scratch.option_value(package_id, feature_id, o.id);
    plan.selections[package_id] = selection;
    fingerprint = settings_digest(package_id, pkg->version, feature_id, chosen.values);
    return true;
}

// Recomputes the fingerprint an offer leads to and hands it back without comparing it to the
// offer's own.
bool title_netplay_check_offer(const NetplayHostSettings* offer, std::string& fingerprint, std::string* error)
{
    mods_state();
    fingerprint.clear();
    const TitleNetplayProfile* profile = title_profile_get();
    // An offer with exactly one mod is required here, because the shared function would otherwise
    // fall back to the user's local settings.
    if (!profile || !has_text(profile->settings_package) || !offer || !offer->valid || offer->mod_count != 1)
        return title_fail(error, "Title netplay settings offer is missing");
    ModPlan discarded;
    return title_netplay_settings_fingerprint(profile, offer, discarded, fingerprint, error);
}

// Builds the title's plan and makes it the active one. Without a profile it succeeds right after
// the clearing step. Every refusal comes before active_plan is replaced.
bool title_netplay_apply_profile(const char* disc_path, std::string* error)
{
    ModsState& s = mods_state();
    mod_netplay_clear_mods(error);  // the session starts vanilla
    const TitleNetplayProfile* profile = title_profile_get();
    if (!profile) return true;
    if (!s.mods_loaded || !builtin_ext_registered(profile->id))
        return title_fail(error, "Title netplay simulation plugin is not registered");
    ModPlan plan;
    const NetplayHostSettings* offer = mod_netplay_host_offer();
    std::string fingerprint;
    if (!title_netplay_settings_fingerprint(profile, offer, plan, fingerprint, error)) return false;
    const bool has_settings = has_text(profile->settings_package);
    // Without offered mods the fingerprint comes from local settings and there is nothing to
    // compare it with.
    if (has_settings && offers_mods(offer) && fingerprint != offer->fingerprint)
        return title_fail(error, "Title netplay settings fingerprint does not match the host offer");
    // Looks the option up through the new plan, so an offered value counts rather than the user's
    // own.
    const bool option_selected =
        has_text(profile->option_id) &&
        mod_plan_option_value(s.manager, plan, profile->settings_package, profile->settings_feature,
                              profile->option_id) == (profile->option_value ? profile->option_value : "");
    bool add_renderer = false;
    // Either the chosen option or a nonzero aspect mode asks for the renderer; a profile that
    // names none simply runs without it.
    if ((option_selected || title_profile_aspect_mode() != 0) && has_text(profile->renderer_plugin)) {
        if (!builtin_ext_registered(profile->renderer_plugin))
            return title_fail(error, "Title netplay renderer plugin is not registered");
        add_renderer = true;
    }
    // Needed because the fingerprint function returns success early, without looking at the offer,
    // when the profile has no settings package.
    if (offers_mods(offer) && !has_settings) return title_fail(error, "Title netplay profile does not accept package mod plans");
    if (!title_profile_set_settings_digest(fingerprint.c_str()))
        return title_fail(error, "Title netplay settings identity is invalid");
    plan.valid = true;
    // The profile's name stays as the plan's identity when there are no settings or
    // title_profile_digest reports failure.
    plan.fingerprint = profile->name;
    if (!fingerprint.empty()) {
        char digest[65] = {};
        if (title_profile_digest("", digest)) plan.fingerprint = digest;
    }
    ModPlanPlugin simulation;
    simulation.id = profile->id;
    simulation.package = has_settings ? profile->settings_package : "";
    simulation.feature = has_settings ? profile->settings_feature : "";
    // The simulation is always the first plugin in the list, with the renderer after it.
    plan.plugins.push_back(simulation);
    if (add_renderer) {
        ModPlanPlugin renderer;
        renderer.id = profile->renderer_plugin;
        plan.plugins.push_back(renderer);
    }
    s.disc_path = disc_path ? disc_path : "";
    mod_hook_tables_clear();  // the tables point into the plan being replaced
    // The local plan is moved from here and must not be read afterwards.
    s.active_plan = std::move(plan);
    mod_netplay_set_content_fingerprint("");
    title_profile_set_active(true);
    std::printf("korvinale: title netplay profile %s (%s)\n", profile->name, profile->id);
    std::fflush(stdout);
    return true;
}
