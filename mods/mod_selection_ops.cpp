// Selection queries and operations: which version a selection picks, feature states and
// option values, switching packages and features, setting options and removing a version.
// Every change is checked on a working copy first; a refused change leaves the selections
// as they were.
#include "mods/mod_package_manager.h"

#include "mods/mod_checks.h"
#include "mods/mod_constraints.h"

#include <system_error>

namespace fs = std::filesystem;

namespace KorvinaleV4 {

namespace {

// Answers queries about the user's selections and applies changes to them. Queries first turn the
// selection into an installed package through selected_package, then ask the mod_* helpers about
// features and values. The setters look up the package, feature or option, validate the request
// and only then store the new state; the two feature setters edit a copy of the ModSelection and
// hand it to commit_if_constraints_hold. remove_version instead judges the selections returned by
// check_selection, deletes the folder on disk and last drops the catalog entry.
bool refuse(std::string* message, const std::string& text)
{
    // Callers that do not want the reason pass null; the false result lets them refuse in a single
    // return statement.
    if (message) *message = text;
    return false;
}

}  // namespace

// Null when the selection matches no installed package, so callers test the result before use.
// Reading goes through mod_selection_of because selections[...] would insert an entry for an
// unknown id.
const ModPackage* ModPackageManager::selected_package(const std::string& package_id) const
{
    return find_package(package_id, mod_selection_of(selections, package_id));
}

bool ModPackageManager::feature_enabled(const std::string& package_id, const std::string& feature_id) const
{
    const ModPackage* v = selected_package(package_id);
    return v && mod_feature_on(*v, mod_selection_of(selections, package_id), feature_id);
}

std::string ModPackageManager::option_value(const std::string& package_id, const std::string& feature_id,
                                            const std::string& option_id) const
{
    const ModPackage* v = selected_package(package_id);
    if (!v) return {};
    return mod_effective_option_value(*v, mod_selection_of(selections, package_id), feature_id, option_id);
}

const ModFeature* ModPackageManager::find_selected_feature(const std::string& package_id,
                                                           const std::string& feature_id) const
{
    const ModPackage* v = selected_package(package_id);
    return v ? mod_find_feature(v->features, feature_id) : nullptr;
}

bool ModPackageManager::feature_required_elsewhere(const std::string& package_id, const std::string& feature_id) const
{
    // A feature that is already on is not reported, whoever else needs it. Otherwise the whole
    // selection check runs on each call just to collect the required list.
    if (feature_enabled(package_id, feature_id)) return false;
    std::vector<ModRequiredFeature> required;
    check_selection(&required, nullptr, nullptr);
    for (const ModRequiredFeature& r : required) {
        if (r.package == package_id && r.feature == feature_id) return true;
    }
    return false;
}

std::vector<std::string> ModPackageManager::orphaned_selections() const
{
    std::vector<std::string> ids;
    for (const auto& s : selections) {
        const auto known = catalog.find(s.first);
        // A selection is orphaned when its id is absent from the catalog or has no versions left
        // there. Such entries are only listed, not deleted.
        if (known == catalog.end() || known->second.empty()) ids.push_back(s.first);
    }
    return ids;
}

std::string mod_plan_option_value(const ModPackageManager& manager, const ModPlan& plan, const std::string& package_id,
                                  const std::string& feature_id, const std::string& option_id)
{
    const ModPackage* v = manager.selected_package(package_id);
    if (!v) return {};
    // The values come from the selections stored in the plan, not from the manager's current ones;
    // the manager supplies only the package.
    return mod_effective_option_value(*v, mod_selection_of(plan.selections, package_id), feature_id, option_id);
}

bool ModPackageManager::enable_package(const std::string& package_id, bool on, std::string* message)
{
    if (!catalog.count(package_id)) return refuse(message, "package is not installed");
    const ModPackage* v = selected_package(package_id);
    if (!v) return refuse(message, "package/version is not installed");
    // A feature-style package is switched feature by feature, so its package-level flag is refused
    // here and set_feature_enabled is the way in.
    if (!mod_package_is_legacy(*v)) return refuse(message, "feature-style packages must be enabled per feature");
    selections[package_id].enabled = on;
    return true;
}

bool ModPackageManager::select_version(const std::string& package_id, const std::string& version,
                                       std::string* message)
{
    const auto known = catalog.find(package_id);
    if (known == catalog.end() || !known->second.count(version)) return refuse(message, "package version is not installed");
    // Only the version text changes: option values and feature states stored for the package stay
    // as they are and are not checked against the newly chosen version.
    selections[package_id].version = version;
    return true;
}

bool ModPackageManager::set_package_option(const std::string& package_id, const std::string& option_id,
                                           const std::string& value, std::string* message)
{
    const ModPackage* v = find_package(package_id, mod_selection_of(selections, package_id));
    if (!v) return refuse(message, "package/version is not installed");
    if (!mod_package_is_legacy(*v)) return refuse(message, "feature-style package options must name a feature");
    // The options of a legacy package are found under the feature id "legacy", yet the value is
    // stored in the package-level values map, not in a feature entry.
    const ModOption* option = mod_find_option(v->options, "legacy", option_id);
    if (!option) return refuse(message, "unknown package option");
    if (!mod_option_accepts(*option, value)) return refuse(message, "invalid option value");
    selections[package_id].values[option_id] = value;
    return true;
}

namespace {

// The constraint check that ends a feature change: the working copy replaces the entry when
// every constraint holds.
bool commit_if_constraints_hold(const ModPackage& v, ModSelection& entry, const ModSelection& working,
                                const std::string& package_id, const std::string& feature_id, std::string* message)
{
    std::string failing_feature, why;
    if (!mod_check_constraints(v, working, &failing_feature, &why)) {
        // The check may name the feature that failed; when it does not, the one being changed is
        // blamed. For package "a" and feature "b" with no name given, the text starts with "a/b:
        // ".
        return refuse(message, package_id + "/" + (failing_feature.empty() ? feature_id : failing_feature) + ": " + why);
    }
    // The single assignment that makes the change visible; `entry` refers into the manager's
    // selections, while everything before it touched only the copy.
    entry = working;
    return true;
}

}  // namespace

bool ModPackageManager::set_feature_enabled(const std::string& package_id, const std::string& feature_id, bool on,
                                            std::string* message)
{
    const ModPackage* v = selected_package(package_id);
    const ModFeature* f = v ? mod_find_feature(v->features, feature_id) : nullptr;
    if (!f || f->implicit) return refuse(message, "unknown package feature");
    ModSelection& entry = selections[package_id];
    ModSelection working = entry;
    if (on) {
        std::set<std::string> visiting;
        // Requirements are handled in the working copy, so returning here discards whatever they
        // had already switched on.
        if (!mod_enable_feature_requirements(*v, working, feature_id, visiting, message)) return false;
    }
    ModFeatureSelection& fs_entry = working.features[feature_id];
    fs_entry.enabled = on;
    // Without this mark the feature's default_enabled would still decide, and switching off a
    // feature that is on by default would have no effect.
    fs_entry.is_explicit = true;
    // Has to follow the write of `enabled`, since features depending on this one are judged by the
    // state in the working copy.
    if (!on) mod_disable_unsatisfied_features(*v, working);
    return commit_if_constraints_hold(*v, entry, working, package_id, feature_id, message);
}

bool ModPackageManager::set_feature_option(const std::string& package_id, const std::string& feature_id,
                                           const std::string& option_id, const std::string& value,
                                           std::string* message)
{
    const ModPackage* v = selected_package(package_id);
    const ModFeature* f = v ? mod_find_feature(v->features, feature_id) : nullptr;
    const ModOption* o = v ? mod_find_option(v->options, feature_id, option_id) : nullptr;
    if (!f || !o || f->implicit) return refuse(message, "unknown feature option");
    if (!mod_option_accepts(*o, value)) return refuse(message, "invalid feature option value");
    ModSelection& entry = selections[package_id];
    ModSelection working = entry;
    working.features[feature_id].values[option_id] = value;
    // Runs after the value is stored so that the new value is what the features are judged by; the
    // constraint check then sees the result of both steps.
    mod_disable_unsatisfied_features(*v, working);
    return commit_if_constraints_hold(*v, entry, working, package_id, feature_id, message);
}

bool ModPackageManager::remove_version(const std::string& package_id, const std::string& version,
                                       std::string* message)
{
    std::vector<ModRequiredFeature> required;
    // Removal is judged by the selections the check returns rather than the raw ones, and
    // `required` tells who asks for what.
    const ModSelections effective = check_selection(&required, nullptr, nullptr);
    const ModPackage* in_use = find_package(package_id, mod_selection_of(effective, package_id));
    if (in_use && in_use->version == version && mod_any_feature_on(*in_use, mod_selection_of(effective, package_id))) {
        // The version is in use either way; a requiring feature, if there is one, only makes the
        // message more precise.
        for (const ModRequiredFeature& r : required) {
            if (r.package == package_id) {
                return refuse(message, "cannot remove a version required by " + r.required_by_package + "/" +
                                           r.required_by_feature);
            }
        }
        return refuse(message, "cannot remove an active package version");
    }
    for (const auto& other : catalog) {
        if (other.first == package_id) continue;
        const ModPackage* v = find_package(other.first, mod_selection_of(effective, other.first));
        if (!v || !mod_any_feature_on(*v, mod_selection_of(effective, other.first))) continue;
        for (const ModDependency& d : v->dependencies) {
            // A package with a feature on blocks removal when its dependency range covers this
            // version, whether or not another installed version would also match.
            if (d.id == package_id && mod_version_matches(version, d.version)) {
                return refuse(message, "cannot remove a version required by " + other.first);
            }
        }
    }
    const auto known = catalog.find(package_id);
    if (known == catalog.end() || !known->second.count(version)) return refuse(message, "package version is not installed");
    const auto stored = known->second.find(version);
    if (stored->second.origin == 0) return refuse(message, "cannot remove a bundled package; it ships with the game");
    std::error_code ec;
    // The disk goes first: if deletion fails, the catalog still lists the version. A folder that
    // is already gone is not an error for remove_all, so the entry can still be dropped.
    fs::remove_all(stored->second.folder, ec);
    if (ec) return refuse(message, "cannot remove package version: " + ec.message());
    known->second.erase(stored);
    // enable_package tests only whether the id is in the catalog, so an id with no versions must
    // not stay behind. The user's selection is kept and then shows up in orphaned_selections.
    if (known->second.empty()) catalog.erase(known);
    return true;
}

}  // namespace KorvinaleV4
