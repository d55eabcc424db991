// The shared netplay mod steps: feature-list syntax, vanilla reset, this machine's netplay
// resolution and its comparison with the host (see mod_netplay.h).
#include "mods/mod_netplay.h"
#include "mods/mod_hooks.h"

#include "config/title_profile.h"
#include "mods/mods.h"
#include "mods/mods_state.h"

#include <cstdio>
#include <cstring>

namespace KorvinaleV4 {

namespace {

// The tokens of a feature list in order; one ',' at the very end ends the list.
std::vector<std::string> list_tokens(const char* list)
{
    // Empty tokens in the middle are kept: "a,,b," gives "a", "" and "b", and "a,," gives "a" and
    // "". A null or empty list gives no tokens at all.
    std::vector<std::string> tokens;
    if (!list || !*list) return tokens;
    const std::string text(list);
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            tokens.push_back(text.substr(start));
            break;
        }
        tokens.push_back(text.substr(start, comma - start));
        start = comma + 1;
        if (start == text.size()) break;
    }
    return tokens;
}

void set_error(std::string* error, const std::string& text)
{
    if (error) *error = text;
}

}  // namespace

bool mod_netplay_clear_mods(std::string* error)
{
    // The profile is switched off and its digest emptied even when no mods are loaded; the rest
    // applies only to a loaded runtime. The manager's selections and the session fingerprint are
    // not assigned here, so callers that need them changed do it themselves.
    ModsState& s = mods_state();
    title_profile_set_active(false);
    title_profile_set_settings_digest("");
    if (s.mods_loaded) {
        // The plug-ins' hooks go with the plan: a vanilla session runs no plug-in code.
        mod_hook_tables_clear();
        mods_plan_forget(s);
        s.derived_disc_path.clear();
        s.plan_applied = false;
        s.plan_refused = false;
        s.disc_plan_active = false;
        s.disc_patches_disabled = false;
        s.netplay_sandbox = false;
        s.last_error.clear();
        if (error) error->clear();
        std::printf("korvinale: mods cleared for netplay (vanilla session)\n");
        std::fflush(stdout);
        return true;
    }
    if (error) error->clear();
    return true;
}

std::string mod_netplay_resolve_plan()
{
    ModsState& s = mods_state();
    if (!s.mods_loaded) return {};
    // This machine's disc image never enters the netplay resolution.
    const ModPlan plan = s.manager.resolve(s.game_id, s.exe_sha256, "", false);
    if (!plan.valid) return {};
    // One resource without media, or with a digest that is not 64 characters long, voids the whole
    // result, so a fingerprint is returned only for a plan whose resources all have both.
    for (const ModPlanResource& r : plan.resources)
        if (!r.media || r.sha256.size() != 64) return {};
    return plan.fingerprint;
}

bool mod_netplay_compare_with_host(std::string* error)
{
    mods_state();
    const std::string host = mod_netplay_content_fingerprint();
    if (host.empty()) return true;
    const std::string here = mod_netplay_resolve_plan();
    // An empty local result never matches a host fingerprint, so a machine that cannot resolve its
    // mods fails the comparison instead of passing unnoticed.
    if (!here.empty() && here == host) return true;
    std::string text = "this machine resolves the session's mods differently from the host";
    // The first 16 characters of both fingerprints are shown only when there is a local one to
    // show.
    if (!here.empty()) text += " (host " + host.substr(0, 16) + ", here " + here.substr(0, 16) + ")";
    set_error(error, text);
    return false;
}

void mod_netplay_split_token(const std::string& token, std::string* name, std::string* value)
{
    // Only the first '=' splits: "hud=a~b=c" gives "hud" and "a~b=c". "hud=" and "hud" both give
    // an empty value. Either output may be null when the caller does not need it.
    const size_t eq = token.find('=');
    if (name) *name = eq == std::string::npos ? token : token.substr(0, eq);
    if (value) *value = eq == std::string::npos ? std::string() : token.substr(eq + 1);
}

bool mod_netplay_parse_options(ModPackageManager& manager, const std::string& package_id,
                               const std::string& feature_id, const char* list, std::string* error)
{
    mods_state();
    for (const std::string& token : list_tokens(list)) {
        std::string name, value;
        mod_netplay_split_token(token, &name, &value);
        // A bare name does not end the search: in "hud,hud=scale~2" the second token supplies the
        // options.
        if (name != feature_id || value.empty()) continue;
        // The first token with a value decides; one '+' at the very end is ignored.
        if (value.back() == '+') value.pop_back();
        size_t start = 0;
        while (true) {
            const size_t plus = value.find('+', start);
            const std::string item = value.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
            const size_t tilde = item.find('~');
            // The option id must not be empty, so "~2" is refused, as is the empty item in
            // "a~1++b~2". "scale~" passes with an empty value, and "scale~1~2" gives the value
            // "1~2", because only the first '~' splits.
            if (tilde == std::string::npos || tilde == 0) {
                set_error(error, package_id + "/" + feature_id + ": malformed option in netplay mod plan");
                return false;
            }
            const std::string option = item.substr(0, tilde);
            std::string message;
            // Items are applied one at a time, and those before a failing one stay applied.
            // mod_netplay_apply_host_plan undoes them by restoring its snapshot of the selections.
            if (!manager.set_feature_option(package_id, feature_id, option, item.substr(tilde + 1), &message)) {
                set_error(error, !message.empty() ? message
                                                  : package_id + "/" + feature_id + ": unsupported netplay option " +
                                                        option);
                return false;
            }
            if (plus == std::string::npos) break;
            start = plus + 1;
        }
        return true;
    }
    // No token with a value for this feature is not an error; its options stay as they were.
    return true;
}

bool mod_netplay_feature_listed(const char* list, const ModFeature& feature)
{
    mods_state();
    for (const std::string& token : list_tokens(list)) {
        std::string name;
        mod_netplay_split_token(token, &name, nullptr);
        // The whole name must match, and any value after '=' is ignored.
        if (name == feature.id) return true;
    }
    return false;
}

void mod_netplay_restore_user_mods()
{
    ModsState& s = mods_state();
    // This test must come before the clearing, which makes the profile inactive. A title-profile
    // session ends here without touching the restore point.
    if (title_profile_is_active()) {
        mod_netplay_clear_mods(nullptr);
        return;
    }
    std::unique_ptr<ModPackageManager>& point = mod_netplay_restore_point();
    // Without a restore point nothing is changed, so ending a session twice has no further effect.
    if (!point) return;
    mod_netplay_clear_mods(nullptr);
    // Only the selections change during a session; the catalog stays (plans point into it).
    s.manager.selections = std::move(point->selections);
    s.manager.sources = std::move(point->sources);
    // Emptying the point lets the next session store its own, since keep_restore_point never
    // replaces an existing one.
    point.reset();
    mod_netplay_set_content_fingerprint("");
    // Resolved after the selections are back, and with the disc digest that the netplay resolution
    // leaves out, so this is the plan of the user's own setup.
    s.last_resolved_plan = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, true);
}

}  // namespace KorvinaleV4

// The digest netplay peers compare: the session content fingerprint (at most 64 characters).
std::string mod_plan_profile_digest() { return KorvinaleV4::mod_netplay_content_fingerprint().substr(0, 64); }

void mod_netplay_end_session() { KorvinaleV4::mod_netplay_restore_user_mods(); }
