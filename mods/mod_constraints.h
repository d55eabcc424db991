// The rules by which one package version and one selection are judged: whether a feature is
// on, what an option's value is, whether the package's [[constraint]] entries hold, how
// switching a feature on pulls in what its requires_feature constraints name, and how features
// whose requires_feature constraints fail are switched off. Every selection operation, the
// requirement pass, the media preparers and plan resolution judge selections through these.
#pragma once

#include "mods/mod_package.h"
#include "mods/mod_selection.h"

#include <set>
#include <string>

namespace KorvinaleV4 {

// The selection that stands in for a package without an entry (nothing chosen).
const ModSelection& mod_default_selection();
// The entry of `selections` for the package, or the default selection (not added).
const ModSelection& mod_selection_of(const ModSelections& selections, const std::string& package_id);

// The feature's effective state: the selection's `enabled` for the implicit feature, else an
// explicit feature entry's `enabled`, else the feature's default_enabled.
bool mod_feature_effective(const ModFeature& feature, const ModSelection& selection);
// Whether some feature of the package is on under the selection.
bool mod_any_feature_on(const ModPackage& package, const ModSelection& selection);
// The package feature of that id exists and is on.
bool mod_feature_on(const ModPackage& package, const ModSelection& selection, const std::string& feature_id);

// The selection's entry for a declared, non-implicit feature, or null.
const ModFeatureSelection* mod_find_feature_selection(const ModPackage& package, const ModSelection& selection,
                                                      const std::string& feature_id);
// The stored value (also when empty), else the option's default, else "".
std::string mod_effective_option_value(const ModPackage& package, const ModSelection& selection,
                                       const std::string& feature_id, const std::string& option_id);
// Whether one constraint holds; a constraint whose owning feature is off or unknown holds.
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message);
// All constraints in manifest order; at the first that fails, its feature and message.
bool mod_check_constraints(const ModPackage& package, const ModSelection& selection, std::string* feature_id,
                           std::string* message);
// Switches on (explicitly) what the feature's requires_feature constraints name, recursively;
// a requires_option value overwrites the stored one. False with "<feature>: has an invalid
// feature requirement" when one names a missing or implicit feature; `working` then holds
// partial changes and is to be dropped. `visiting` is empty before and after.
bool mod_enable_feature_requirements(const ModPackage& package, ModSelection& working, const std::string& feature_id,
                                     std::set<std::string>& visiting, std::string* message);
// Switches off (explicitly), pass after pass, every enabled feature whose requires_feature
// constraint fails.
void mod_disable_unsatisfied_features(const ModPackage& package, ModSelection& working);
// Every condition's option (of that feature) holds exactly its text.
bool mod_conditions_hold(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                         const ModConditions& conditions);

}  // namespace KorvinaleV4
