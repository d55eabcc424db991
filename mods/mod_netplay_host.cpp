// The netplay plans that follow a host or a LAN: the host's mod plan turned into this
// machine's selections (with the content fingerprint this machine must reproduce), and the
// LAN session's own fingerprint. Selections change in memory only; state.toml keeps the
// user's choices, and the first successful call keeps a restore point of them.
#include "config/title_profile.h"
#include "mods/mod_netplay.h"
#include "mods/mods.h"
#include "mods/mods_state.h"
#include "mods/netplay_links.h"

#include <string>

using namespace KorvinaleV4;

namespace {

constexpr int k_convergence_passes = 8;

bool is_legacy(const ModPackage& p) { return p.features.size() == 1 && p.features[0].implicit; }

// The first used entry naming the package, or null.
const NetplayModEntry* entry_for(const NetplayHostSettings& host, int32_t count, const std::string& id)
{
    for (int32_t i = 0; i < count; i++)
        if (host.mods[i].package[0] && id == host.mods[i].package) return &host.mods[i];
    return nullptr;
}

bool fail(std::string* error, const std::string& text)
{
    if (error) *error = text;
    return false;
}

// Steps 7 and 8: the host's versions, then passes that switch every selected package to what
// the host runs until nothing changes (or the passes run out, which is not an error).
bool follow_host(ModPackageManager& m, const NetplayHostSettings& host, int32_t count, std::string* error)
{
    for (int32_t i = 0; i < count; i++) {
        const NetplayModEntry& e = host.mods[i];
        if (!e.package[0] || !e.version[0]) continue;
        std::string message;
        if (!m.select_version(e.package, e.version, &message))
            return fail(error, !message.empty() ? message
                                                : std::string(e.package) + " " + e.version + " is not installed");
    }
    for (int pass = 0; pass < k_convergence_passes; pass++) {
        bool changed = false;
        for (const auto& [id, versions] : m.catalog) {
            (void)versions;
            const ModPackage* p = m.selected_package(id);
            if (!p) continue;
            const NetplayModEntry* entry = entry_for(host, count, id);
            std::string message;
            if (is_legacy(*p)) {
                const bool on = m.feature_enabled(id, p->features[0].id);
                if (entry && !on) {
                    if (!m.enable_package(id, true, &message)) return fail(error, message);
                    changed = true;
                } else if (!entry && on) {
                    m.enable_package(id, false, nullptr);  // disabling failures are not reported
                    changed = true;
                }
                continue;
            }
            for (const ModFeature& f : p->features) {
                const bool wanted = entry && mod_netplay_feature_listed(entry->features, f);
                if (wanted == m.feature_enabled(id, f.id)) continue;
                if (m.set_feature_enabled(id, f.id, wanted, &message))
                    changed = true;
                else if (wanted)
                    return fail(error, message);
            }
        }
        if (!changed) break;
    }
    return true;
}

// Step 9: every entry applied as the host names it, with its option values.
bool apply_entries(ModPackageManager& m, const NetplayHostSettings& host, int32_t count, std::string* error)
{
    for (int32_t i = 0; i < count; i++) {
        const NetplayModEntry& e = host.mods[i];
        if (!e.package[0]) continue;
        const std::string id = e.package;
        const ModPackage* p = m.selected_package(id);
        if (!p) return fail(error, id + " is not installed");
        std::string message;
        if (is_legacy(*p)) {
            if (!m.enable_package(id, true, &message)) return fail(error, message);
            continue;
        }
        // Every token must name a feature of the selected version (an empty name never does).
        std::string list = e.features;
        if (!list.empty() && list.back() == ',') list.pop_back();
        size_t start = 0;
        while (!list.empty()) {
            const size_t comma = list.find(',', start);
            std::string name;
            mod_netplay_split_token(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
                                    &name, nullptr);
            bool known = false;
            for (const ModFeature& f : p->features) known = known || (!name.empty() && f.id == name);
            if (!known) return fail(error, p->id + ": unknown netplay feature " + name);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        // set_feature_enabled may refresh the catalog's view; keep the feature ids apart.
        std::vector<ModFeature> features = p->features;
        for (const ModFeature& f : features) {
            const bool listed = mod_netplay_feature_listed(e.features, f);
            if (!m.set_feature_enabled(id, f.id, listed, &message) && listed) return fail(error, message);
            if (listed && !mod_netplay_parse_options(m, id, f.id, e.features, error)) return false;
        }
    }
    return true;
}

// Puts saved selections back. The catalog is left as it is: the plans in force point into it,
// and nothing here changes it.
void restore_selections(ModsState& s, const ModPackageManager& saved)
{
    s.manager.selections = saved.selections;
    s.manager.sources = saved.sources;
}

void keep_restore_point(std::unique_ptr<ModPackageManager> snapshot)
{
    std::unique_ptr<ModPackageManager>& point = mod_netplay_restore_point();
    if (!point) point = std::move(snapshot);
}

}  // namespace

bool mod_netplay_apply_host_plan(const char* disc_path, std::string* error)
{
    ModsState& s = mods_state();
    if (title_profile_get()) return title_netplay_apply_profile(disc_path, error);
    const NetplayHostSettings* host = mod_netplay_host_offer();
    if (!host || !host->valid) return mod_netplay_lan_fingerprint(disc_path, error);
    if (host->mod_count <= 0) {
        mod_netplay_set_content_fingerprint("");
        return mod_netplay_clear_mods(error);
    }
    if (!host->fingerprint[0]) return fail(error, "Netplay mod plan is missing its fingerprint.");
    const int32_t count = host->mod_count < 12 ? host->mod_count : 12;

    auto snapshot = std::make_unique<ModPackageManager>(s.manager);
    const std::string saved = mod_netplay_content_fingerprint();
    mod_netplay_set_content_fingerprint(host->fingerprint);
    std::string text;
    bool ok = true;
    if (s.mods_loaded)
        ok = follow_host(s.manager, *host, count, &text) && apply_entries(s.manager, *host, count, &text);
    ok = ok && mods_resolve_startup_plan(disc_path, &text, 0);
    if (!ok) {
        restore_selections(s, *snapshot);
        mod_netplay_set_content_fingerprint(saved);
        return fail(error, text);
    }
    keep_restore_point(std::move(snapshot));
    return true;
}

bool mod_netplay_lan_fingerprint(const char* disc_path, std::string* error)
{
    ModsState& s = mods_state();
    if (title_profile_get()) return title_netplay_apply_profile(disc_path, error);
    if (!s.mods_loaded) {
        mod_netplay_set_content_fingerprint("");
        return true;
    }
    auto snapshot = std::make_unique<ModPackageManager>(s.manager);
    const std::string saved = mod_netplay_content_fingerprint();
    // Media preparation compares against nothing: this machine's resolution sets the value.
    mod_netplay_set_content_fingerprint("");
    std::string text;
    if (!mods_resolve_startup_plan(disc_path, &text, 0)) {
        restore_selections(s, *snapshot);
        mod_netplay_set_content_fingerprint(saved);
        return fail(error, text);
    }
    const std::string fingerprint = mod_netplay_resolve_plan();
    if (fingerprint.size() == 64) {
        mod_netplay_set_content_fingerprint(fingerprint);
        keep_restore_point(std::move(snapshot));
        return true;
    }
    restore_selections(s, *snapshot);
    mod_netplay_set_content_fingerprint(saved);
    return fail(error, "LAN mods did not produce a verified content fingerprint.");
}
