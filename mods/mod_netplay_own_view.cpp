// Netplay without content negotiation: every machine simulates the vanilla game, but features
// whose whole contribution is plug-ins with a netplay role (this player's own view or input)
// may stay. They run sandboxed (netplay_sandbox) under the hook runtime's rules.
#include "config/title_profile.h"
#include "mods/mod_netplay.h"
#include "mods/mods.h"
#include "mods/mods_state.h"

#include <cstdio>
#include <map>
#include <set>

using namespace KorvinaleV4;

namespace KorvinaleV4 {

std::vector<std::string> mod_netplay_own_view_features(const ModPlan& plan)
{
    std::map<std::string, bool> candidates;
    for (const ModPlanPlugin& p : plan.plugins) {
        const bool role = p.local_view || p.input || p.host_output;
        const std::string key = p.package + "/" + p.feature;
        const auto found = candidates.find(key);
        if (found == candidates.end())
            candidates[key] = role;
        else
            found->second = found->second && role;
    }
    for (const ModPlanPatch& p : plan.patches) candidates[p.package + "/" + p.feature] = false;
    for (const ModPlanOverlay& o : plan.overlays) candidates[o.package + "/" + o.feature] = false;
    for (const ModPlanDerivedDisc& d : plan.derived_discs) candidates[d.package + "/*"] = false;
    std::vector<std::string> list;
    for (const auto& [key, kept] : candidates) {
        if (!kept) continue;
        // Cut at the last '/', so a package id that itself contains one stays whole.
        const std::string package = key.substr(0, key.rfind('/'));
        if (candidates.count(package + "/*")) continue;
        list.push_back(key);
    }
    return list;
}

}  // namespace KorvinaleV4

bool mod_netplay_own_view_mods(const char* disc_path, std::string* error)
{
    if (title_profile_get()) return title_netplay_apply_profile(disc_path, error);
    ModsState& s = mods_state();
    std::string local;
    // Clearing first means that the early returns below leave a vanilla session, which counts as
    // success.
    mod_netplay_clear_mods(&local);
    if (!s.mods_loaded) return true;
    const std::filesystem::path disc = disc_path ? disc_path : "";
    // The image is fingerprinted only when the path differs from the stored one. If that fails,
    // the digest is stored empty rather than left describing the previous disc.
    if (disc != s.disc_path) {
        std::string digest, ignored;
        if (!mod_image_fingerprint(disc, digest, &ignored)) digest.clear();
        s.disc_path = disc;
        s.disc_sha256 = digest;
    }
    // Resolved from the user's full selections, to learn which features qualify before anything is
    // switched off.
    const ModPlan plan = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
    if (!plan.valid) return true;
    const std::vector<std::string> list = mod_netplay_own_view_features(plan);
    if (list.empty()) return true;
    const std::set<std::string> kept(list.begin(), list.end());

    // Every feature off except the own-view ones; legacy packages keep the user's switch.
    ModSelections restricted = s.manager.selections;
    for (const auto& [id, versions] : s.manager.catalog) {
        (void)versions;
        const ModPackage* p = s.manager.selected_package(id);
        if (!p) continue;
        for (const ModFeature& f : p->features) {
            if (f.implicit) continue;
            ModFeatureSelection& chosen = restricted[id].features[f.id];
            if (kept.count(id + "/" + f.id)) continue;
            // Written to the copy only; the user's own switches are untouched.
            chosen.enabled = false;
            chosen.is_explicit = true;
        }
    }
    // The restricted set is in the manager just for this one resolve. The user's selections are
    // moved aside and put back before media preparation, so they outlast the session whichever way
    // it goes.
    ModSelections user = std::move(s.manager.selections);
    s.manager.selections = std::move(restricted);
    ModPlan narrowed = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
    s.manager.selections = std::move(user);

    // The sandbox flag is set only once the narrowed plan is prepared. On failure the runtime is
    // cleared again, the reason goes to stderr and the caller still gets true: the session goes on
    // without mods.
    if (mod_plan_prepare_media(std::move(narrowed), false, false, &local)) {
        s.netplay_sandbox = true;
        for (const std::string& key : list)
            std::printf("korvinale: netplay keeps %s for this player's own view only\n", key.c_str());
        std::fflush(stdout);
        if (error) error->clear();
    } else {
        std::fprintf(stderr, "korvinale: netplay own-view mods unavailable (%s)\n", local.c_str());
        mod_netplay_clear_mods(error);
    }
    return true;
}

bool mod_netplay_own_view_active()
{
    const ModsState& s = mods_state();
    // The flag alone is not enough: the plan in force must also be valid and hold at least one
    // plug-in.
    return s.netplay_sandbox && s.active_plan.valid && !s.active_plan.plugins.empty();
}

bool mod_netplay_has_input_plugin()
{
    const ModsState& s = mods_state();
    // Outside a sandboxed session the answer is false, even if the active plan has an input
    // plug-in.
    if (!s.netplay_sandbox || !s.active_plan.valid) return false;
    for (const ModPlanPlugin& p : s.active_plan.plugins)
        if (p.input) return true;
    return false;
}
