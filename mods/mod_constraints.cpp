// Effective feature states and option values, constraint checks, and the pull-in and repair
// of requires_feature constraints (mods/mod_constraints.h).
#include "mods/mod_constraints.h"

#include "mods/mod_checks.h"

namespace KorvinaleV4 {

// Hands out one object for the life of the program, so callers may keep the reference without
// owning anything.
const ModSelection& mod_default_selection()
{
    // Built on the first call and const, so every package without an entry shares it and none can
    // change it.
    static const ModSelection none;
    return none;
}

// On a hit the reference points into the caller's own map, so it lasts only as long as that entry
// does.
const ModSelection& mod_selection_of(const ModSelections& selections, const std::string& package_id)
{
    const auto it = selections.find(package_id);
    return it == selections.end() ? mod_default_selection() : it->second;
}

// An entry that is not marked explicit is ignored: with default_enabled true, an entry of
// enabled=false and is_explicit=false still yields true.
bool mod_feature_effective(const ModFeature& feature, const ModSelection& selection)
{
    // The implicit feature follows the package switch, so an entry stored under its id has no
    // effect.
    if (feature.implicit) return selection.enabled;
    const auto it = selection.features.find(feature.id);
    if (it != selection.features.end() && it->second.is_explicit) return it->second.enabled;
    return feature.default_enabled;
}

// A package without features counts as off, even when its selection is enabled.
bool mod_any_feature_on(const ModPackage& package, const ModSelection& selection)
{
    for (const ModFeature& f : package.features) {
        if (mod_feature_effective(f, selection)) return true;
    }
    return false;
}

bool mod_feature_on(const ModPackage& package, const ModSelection& selection, const std::string& feature_id)
{
    const ModFeature* f = mod_find_feature(package.features, feature_id);
    return f && mod_feature_effective(*f, selection);
}

// The result points into the selection. An entry comes back whether or not it is explicit, because
// its stored values count either way.
const ModFeatureSelection* mod_find_feature_selection(const ModPackage& package, const ModSelection& selection,
                                                      const std::string& feature_id)
{
    const ModFeature* f = mod_find_feature(package.features, feature_id);
    if (!f || f->implicit) return nullptr;
    const auto it = selection.features.find(feature_id);
    return it == selection.features.end() ? nullptr : &it->second;
}

// Values live in two places: the implicit feature's in the selection itself, any other feature's
// in its own entry. Neither the feature's on/off state nor the option's accepted values are
// checked here.
std::string mod_effective_option_value(const ModPackage& package, const ModSelection& selection,
                                       const std::string& feature_id, const std::string& option_id)
{
    const ModFeature* f = mod_find_feature(package.features, feature_id);
    if (f && f->implicit) {
        const auto it = selection.values.find(option_id);
        if (it != selection.values.end()) return it->second;
    } else {
        // An unknown feature also takes this branch; the lookup gives null and the option's
        // default is tried next.
        const ModFeatureSelection* fs = mod_find_feature_selection(package, selection, feature_id);
        if (fs) {
            const auto it = fs->values.find(option_id);
            if (it != fs->values.end()) return it->second;
        }
    }
    const ModOption* o = mod_find_option(package.options, feature_id, option_id);
    return o ? o->default_value : std::string();
}

namespace {

void set_message(std::string* out, const std::string& text)
{
    if (out) *out = text;
}

}  // namespace

// The message is written only on failure, so a caller must go by the return value and not by the
// text.
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message)
{
    const ModFeature* owner = mod_find_feature(package.features, constraint.feature);
    if (!owner || !mod_feature_effective(*owner, selection)) return true;
    if (constraint.kind == MOD_CONSTRAINT_ORDERED_INTEGER) {
        // Bound to the constraint's own feature, so the ordered options are compared by their
        // effective values, defaults included.
        const ModOptionLookup value_of = [&](const std::string& option_id) {
            return mod_effective_option_value(package, selection, constraint.feature, option_id);
        };
        return mod_ordered_integer_holds(package, constraint, value_of, message);
    }
    // A kind not handled here fails instead of passing unnoticed.
    if (constraint.kind != MOD_CONSTRAINT_REQUIRES_FEATURE) {
        set_message(message, "unsupported constraint kind");
        return false;
    }
    const ModFeature* required = mod_find_feature(package.features, constraint.requires_feature);
    const std::string label = required && !required->name.empty() ? required->name : constraint.requires_feature;
    if (!required || !mod_feature_effective(*required, selection)) {
        set_message(message, "requires " + label + " to be enabled");
        return false;
    }
    // Without a named option, the required feature being on is enough.
    if (constraint.requires_option.empty()) return true;
    const std::string value =
        mod_effective_option_value(package, selection, constraint.requires_feature, constraint.requires_option);
    // Compared as text, not as numbers: "01" does not satisfy a required "1".
    if (value == constraint.requires_value) return true;
    const ModOption* option = mod_find_option(package.options, constraint.requires_feature, constraint.requires_option);
    const std::string option_label = option && !option->label.empty() ? option->label : constraint.requires_option;
    set_message(message, "requires " + label + " " + option_label + " = " + constraint.requires_value);
    return false;
}

// Stops at the first failure in list order. When all hold, both outputs keep what the caller had
// in them.
bool mod_check_constraints(const ModPackage& package, const ModSelection& selection, std::string* feature_id,
                           std::string* message)
{
    for (const ModConstraint& c : package.constraints) {
        std::string why;
        if (!runtime_constraint_satisfied(package, selection, c, &why)) {
            if (feature_id) *feature_id = c.feature;
            set_message(message, why);
            return false;
        }
    }
    return true;
}

// Changes only the targets of the constraints, so switching on feature_id itself is the caller's
// part, unless a cycle leads back to it. `visiting` holds the current chain: with A requiring B
// and B requiring A, the second visit to A returns at once.
bool mod_enable_feature_requirements(const ModPackage& package, ModSelection& working, const std::string& feature_id,
                                     std::set<std::string>& visiting, std::string* message)
{
    if (!visiting.insert(feature_id).second) return true;  // a cycle: already being switched on
    for (const ModConstraint& c : package.constraints) {
        if (c.kind != MOD_CONSTRAINT_REQUIRES_FEATURE || c.feature != feature_id) continue;
        const ModFeature* target = mod_find_feature(package.features, c.requires_feature);
        // The implicit feature has no explicit entry to set, since its state is the selection's
        // `enabled`.
        if (!target || target->implicit) {
            set_message(message, feature_id + ": has an invalid feature requirement");
            visiting.erase(feature_id);
            return false;
        }
        ModFeatureSelection& entry = working.features[c.requires_feature];
        entry.enabled = true;
        entry.is_explicit = true;
        // When two constraints name the same option, the one handled later wins.
        if (!c.requires_option.empty()) entry.values[c.requires_option] = c.requires_value;
        if (!mod_enable_feature_requirements(package, working, c.requires_feature, visiting, message)) {
            visiting.erase(feature_id);
            return false;
        }
    }
    // Removed on the way out, so a feature reached by two separate paths is walked again and not
    // mistaken for a cycle.
    visiting.erase(feature_id);
    return true;
}

// Repeats because one switch-off can break another feature. If A requires B, B requires C and C is
// off, with A's constraint listed first, pass one switches off B, pass two A, and pass three finds
// nothing. It ends because features only ever go from on to off here.
void mod_disable_unsatisfied_features(const ModPackage& package, ModSelection& working)
{
    if (package.constraints.empty()) return;
    bool changed = true;
    while (changed) {
        changed = false;
        for (const ModConstraint& c : package.constraints) {
            // Failing ordered_integer constraints are left alone; only mod_check_constraints
            // reports them.
            if (c.kind != MOD_CONSTRAINT_REQUIRES_FEATURE) continue;
            const ModFeature* owner = mod_find_feature(package.features, c.feature);
            if (!owner || owner->implicit || !mod_feature_effective(*owner, working)) continue;
            if (runtime_constraint_satisfied(package, working, c, nullptr)) continue;
            ModFeatureSelection& entry = working.features[owner->id];
            // The entry's stored option values stay, so they are still there if the feature is
            // switched on again.
            entry.enabled = false;
            // Without the explicit mark a feature that is on by default would still count as on,
            // and the loop would never end.
            entry.is_explicit = true;
            changed = true;
        }
    }
}

// An empty list holds. Whether the feature is on is not tested, and an unknown option reads as "",
// which matches only an empty text.
bool mod_conditions_hold(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                         const ModConditions& conditions)
{
    for (const auto& c : conditions) {
        if (mod_effective_option_value(package, selection, feature_id, c.first) != c.second) return false;
    }
    return true;
}

}  // namespace KorvinaleV4
