// Cross-package requirements: a copy of the user's selections with every applicable
// [[requirement]] switched on, pass after pass until nothing changes, and the record of each
// requirement that cannot be met.
#include "mods/mod_package_manager.h"

#include "mods/mod_checks.h"
#include "mods/mod_constraints.h"

#include <set>
#include <tuple>

namespace KorvinaleV4 {

// Either output list may be null and is then skipped. The text and the issue carry the same
// message; the issue also holds the four ids separately. For feature hd of package a needing
// b/core, the message starts "a/hd requires b/core, but " and the issue key is
// "requirement:b/core", so two packages that need the same feature share that key.
void mod_report_requirement_issue(std::vector<ModRequirementIssue>* issues, std::vector<std::string>* texts,
                                  const std::string& package_id, const ModRequirement& requirement,
                                  const std::string& reason)
{
    const std::string message = package_id + "/" + requirement.feature + " requires " + requirement.package + "/" +
                                requirement.requires_feature + ", but " + reason;
    if (texts) texts->push_back(message);
    if (issues) {
        issues->push_back(ModRequirementIssue{message, "requirement:" + requirement.package + "/" + requirement.requires_feature,
                                              package_id, requirement.feature, requirement.package,
                                              requirement.requires_feature});
    }
}

// Works on a copy, so the stored selections stay as the user left them. A requirement that cannot
// be met is reported and passed over, and the requiring feature stays on in the result. All three
// output pointers may be null.
ModSelections ModPackageManager::check_selection(std::vector<ModRequiredFeature>* required,
                                                 std::vector<ModRequirementIssue>* issues,
                                                 std::vector<std::string>* texts) const
{
    ModSelections result = selections;
    // Each key is acted on once per call. This ends the loop, since a pass can only set changed
    // after adding a new key, and it keeps later passes from repeating a report.
    std::set<std::tuple<std::string, std::string, std::string, std::string>> seen;
    bool changed = true;
    // A feature switched on late in a pass may belong to a package already visited. If c needs a/x
    // and a/x needs b/y, pass one visits a while x is off, pass two switches on b/y and pass three
    // changes nothing.
    while (changed) {
        changed = false;
        for (const auto& entry : catalog) {
            const std::string& p = entry.first;
            const ModPackage* v = find_package(p, mod_selection_of(result, p));
            if (!v) continue;
            for (const ModRequirement& r : v->requirements) {
                // Earlier requirements may have changed this package's own entry.
                const ModSelection& sel = mod_selection_of(result, p);
                // Tested before the key is recorded, so a requirement that does not apply yet
                // stays open for a later pass.
                if (!mod_feature_on(*v, sel, r.feature) || !mod_conditions_hold(*v, sel, r.feature, r.conditions)) {
                    continue;
                }
                if (!seen.insert(std::make_tuple(p, r.feature, r.package, r.requires_feature)).second) continue;
                auto report = [&](const std::string& reason) { mod_report_requirement_issue(issues, texts, p, r, reason); };
                const auto known = catalog.find(r.package);
                if (known == catalog.end() || known->second.empty()) {
                    report("package " + r.package + " is not in this build's mod catalog");
                    continue;
                }
                const ModPackage* t = find_package(r.package, mod_selection_of(result, r.package));
                if (!t) {
                    report("the selected version of " + r.package + " is not installed");
                    continue;
                }
                if (!mod_version_matches(t->version, r.version)) {
                    report(r.package + " " + t->version + " does not satisfy " + r.version);
                    continue;
                }
                const ModFeature* target = mod_find_feature(t->features, r.requires_feature);
                // An implicit feature is reported as missing, because a requirement can only
                // switch on a declared one.
                if (!target || target->implicit) {
                    report(r.package + " " + t->version + " has no feature " + r.requires_feature);
                    continue;
                }
                // Already on: nothing to change, and no entry in the required list.
                if (mod_feature_effective(*target, mod_selection_of(result, r.package))) continue;
                // Edited apart from the result, so a failure among the feature's own requirements
                // leaves no half-switched selection behind.
                ModSelection working = mod_selection_of(result, r.package);
                ModFeatureSelection& switched = working.features[r.requires_feature];
                switched.enabled = true;
                switched.is_explicit = true;
                std::set<std::string> visiting;
                std::string reason;
                if (!mod_enable_feature_requirements(*t, working, r.requires_feature, visiting, &reason)) {
                    report(reason);
                    continue;
                }
                result[r.package] = working;
                changed = true;
                if (required) required->push_back(ModRequiredFeature{r.package, r.requires_feature, p, r.feature});
            }
        }
    }
    return result;
}

}  // namespace KorvinaleV4
