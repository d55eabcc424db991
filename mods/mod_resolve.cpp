// Plan resolution: the catalog and the effective selections turned into one ModPlan for a
// game image. Selection and package problems are all collected first (any of them stops the
// run before contributions are gathered); then every package contributes its entries in
// dependency order, the entries are cross-checked and the plan text is fingerprinted.
#include "mods/mod_package_manager.h"

#include "mods/mod_checks.h"
#include "mods/mod_constraints.h"
#include "mods/mod_donor_media.h"
#include "mods/mod_registries.h"
#include "mods/mod_resolve_steps.h"

#include <algorithm>

namespace KorvinaleV4 {

namespace {

using ActivePackages = std::map<std::string, const ModPackage*>;

// All three parts must hold. An empty hash in the target accepts any image, so a target with game
// id "*", no executable hash and a disc hash accepts every game on that one disc.
bool target_matches(const ModTarget& t, const std::string& game_id, const std::string& exe_sha256,
                    const std::string& disc_sha256)
{
    return (t.game_id == "*" || t.game_id == game_id) && (t.exe_sha256.empty() || t.exe_sha256 == exe_sha256) &&
           (t.disc_sha256.empty() || t.disc_sha256 == disc_sha256);
}

// Step 3: dependencies, conflicts, constraints, option values and the resolver of one package.
void check_package(const std::string& p, const ModPackage& v, const ModSelection& s, bool selected,
                   const ActivePackages& active, std::vector<std::string>& errors)
{
    // Only an active package satisfies a dependency: being installed is not enough, it needs a
    // feature switched on and a target that matches the image.
    for (const ModDependency& d : v.dependencies) {
        const auto dep = active.find(d.id);
        if (dep == active.end()) {
            errors.push_back(p + " requires enabled package " + d.id);
        } else if (!mod_version_matches(dep->second->version, d.version)) {
            errors.push_back(p + " requires " + d.id + " " + d.version);
        }
    }
    // Looks only at this package's own list, but the caller checks every active package, so a
    // conflict declared on either side is found. Declared on both sides, it gives two errors.
    for (const std::string& c : v.conflicts) {
        if (active.count(c)) errors.push_back(p + " conflicts with " + c);
    }
    std::string feature, why;
    if (!mod_check_constraints(v, s, &feature, &why)) errors.push_back(p + "/" + feature + ": " + why);
    // A package can be active through its defaults without an entry in the selections; it then has
    // no chosen values to test.
    if (selected) {
        for (const ModOption& o : v.options) {
            const ModFeature* f = mod_find_feature(v.features, o.feature);
            // Values kept for a feature that is off are not tested, so they cannot block the plan.
            if (!f || !mod_feature_effective(*f, s)) continue;
            const std::map<std::string, std::string>* values = nullptr;
            // An implicit feature keeps its values on the package's selection itself, any other
            // feature in its own feature selection.
            if (f->implicit) {
                values = &s.values;
            } else if (const ModFeatureSelection* fs = mod_find_feature_selection(v, s, o.feature)) {
                values = &fs->values;
            }
            if (!values) continue;
            const auto value = values->find(o.id);
            if (value != values->end() && !mod_option_accepts(o, value->second)) {
                errors.push_back(p + "/" + o.feature + ": invalid value for " + o.id);
            }
        }
    }
    // The prefix "builtin:" is 8 characters long, so "builtin:foo" looks up "foo". Other resolver
    // names pass this test.
    if (v.resolver.compare(0, 8, "builtin:") == 0 && !builtin_resolver_find(v.resolver.substr(8))) {
        errors.push_back(p + ": built-in resolver is unavailable: " + v.resolver.substr(8));
    }
}

// In progress means the package is on the current recursion path, so meeting it again is a cycle;
// done means it is already in the plan, so two packages may share a dependency. VISIT_NONE must
// stay zero, as that is what the map gives a new entry.
enum Visit { VISIT_NONE, VISIT_IN_PROGRESS, VISIT_DONE };

// Step 4: depth-first post-order, roots and children in ascending id order.
void visit_package(const std::string& p, const ActivePackages& active, std::map<std::string, Visit>& marks,
                   ModPlan& plan)
{
    Visit& mark = marks[p];
    if (mark == VISIT_DONE) return;
    // Returning here ends the recursion; the error makes resolve discard the package list.
    if (mark == VISIT_IN_PROGRESS) {
        plan.errors.push_back("dependency cycle includes " + p);
        return;
    }
    mark = VISIT_IN_PROGRESS;
    const ModPackage* v = active.at(p);
    std::vector<std::string> children;
    for (const ModDependency& d : v->dependencies) {
        // An inactive dependency was already reported by check_package, and following it would
        // make the active.at lookup throw.
        if (active.count(d.id)) children.push_back(d.id);
    }
    std::sort(children.begin(), children.end());
    for (const std::string& child : children) visit_package(child, active, marks, plan);
    marks[p] = VISIT_DONE;
    // Appended after its children, so dependencies contribute first: if a depends on c and b, the
    // order is b, c, a.
    plan.packages.push_back(v);
}

bool entry_on(const ModPackage& v, const ModSelection& s, const std::string& feature, const ModConditions& conditions)
{
    return mod_feature_on(v, s, feature) && mod_conditions_hold(v, s, feature, conditions);
}

// Returns pointers into the package's own list, which must stay unchanged while they are used. The
// stable sort keeps the listed order for equal values: orders 2, 1, 1 give the second entry, the
// third, then the first.
template <typename T>
std::vector<const T*> on_entries_in_order(const std::vector<T>& entries, const ModPackage& v, const ModSelection& s)
{
    std::vector<const T*> out;
    for (const T& e : entries) {
        if (entry_on(v, s, e.feature, e.conditions)) out.push_back(&e);
    }
    std::stable_sort(out.begin(), out.end(), [](const T* a, const T* b) { return a->order < b->order; });
    return out;
}

// Derived discs belong to legacy packages only, so their conditions are tested under the fixed
// feature name "legacy".
void add_derived_discs(const ModPackage& v, const ModSelection& s, ModPlan& plan)
{
    if (!mod_package_is_legacy(v) || !s.enabled) return;
    for (const ModDerivedDisc& d : v.derived_discs) {
        if (!mod_conditions_hold(v, s, "legacy", d.conditions)) continue;
        plan.derived_discs.push_back(
            ModPlanDerivedDisc{d.kind, d.patch, d.patch_sha256, uint64_t(d.output_size), d.output_sha256, v.id});
    }
}

void add_overlays(const ModPackage& v, const ModSelection& s, const ActivePackages& active,
                  const ModSelections& effective, ModPlan& plan)
{
    for (const ModOverlay* o : on_entries_in_order(v.overlays, v, s)) {
        if (o->has_when_feature) {
            const auto other = active.find(o->when_feature.package);
            // A package that is not active counts as having the feature off, so an overlay that
            // asks for the feature to be off is also applied when that package is absent.
            const bool state = other != active.end() &&
                               mod_feature_on(*other->second, mod_selection_of(effective, other->first), o->when_feature.feature);
            if (state != o->when_feature.enabled) continue;
        }
        const std::string owner = v.id + "/" + o->feature + ": ";
        std::vector<uint8_t> payload;
        std::string why;
        if (!mod_read_file_limited(o->path, payload, &why)) {
            plan.errors.push_back(owner + why);
            continue;
        }
        // Compares the bytes just read with the recorded size and hash. Those same bytes are then
        // moved into the plan, so a later change to the file does not alter this plan's overlay.
        if (payload.size() != o->size || mod_sha256_hex(payload) != o->sha256) {
            plan.errors.push_back(owner + "overlay payload changed after installation");
            continue;
        }
        plan.overlays.push_back(ModPlanOverlay{o->target, uint64_t(o->offset), std::move(payload), o->sha256,
                                               o->expected_sha256, v.id, o->feature});
    }
}

void add_plugins(const ModPackage& v, const ModSelection& s, ModPlan& plan)
{
    for (const ModPlugin* g : on_entries_in_order(v.plugins, v, s)) {
        // An unknown id is an error here, which makes the whole plan invalid instead of dropping
        // the plug-in silently.
        if (!builtin_ext_registered(g->id)) {
            plan.errors.push_back(v.id + "/" + g->feature + ": trusted plugin is unavailable: " + g->id);
            continue;
        }
        plan.plugins.push_back(ModPlanPlugin{g->id, v.id, g->feature, g->local_view, g->input, g->host_output});
    }
}

void add_resources(const ModPackage& v, const ModSelection& s, bool skip_prepared, ModPlan& plan)
{
    // Leaves out all resources of a package with prepare entries, not just the prepared ones, so a
    // file that has not been built yet raises no error.
    if (skip_prepared && !v.prepare.empty()) return;
    for (const ModResource& r : v.resources) {
        if (r.input_only || !mod_feature_on(v, s, r.feature)) continue;
        const std::filesystem::path path = mod_resource_binding(v, s, r.feature, r.id);
        const std::string owner = v.id + "/" + r.feature + ": ";
        // An optional resource without a path is left out quietly; only a required one is an
        // error.
        if (path.empty()) {
            if (r.required) plan.errors.push_back(owner + "required resource not selected: " + r.id);
            continue;
        }
        ModPlanResource entry{v.id, r.feature, r.id, path, r.format, r.sha256, nullptr};
        // A resource without a recorded hash enters the plan unverified and with null media, so
        // users of the plan must allow for that.
        if (!r.sha256.empty()) {
            std::string why;
            if (!mod_verify_donor_media(path, r.format, uint64_t(r.size), r.sha256, entry.media, &why)) {
                plan.errors.push_back(owner + r.id + ": " + why);
                continue;
            }
        }
        plan.resources.push_back(std::move(entry));
    }
}

}  // namespace

// Returns either a valid plan with a fingerprint, or an invalid one with its errors and empty
// contribution lists. The stages depend on each other: effective selections, active packages,
// checks, dependency order, contributions, cross-check, fingerprint.
ModPlan ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                   const std::string& disc_sha256, bool skip_prepared_resources) const
{
    ModPlan plan;
    // Unmet requirements land in the plan's errors as well as its issues, so a single one makes
    // the plan invalid.
    const ModSelections effective = check_selection(&plan.implicit_features, &plan.issues, &plan.errors);

    ActivePackages active;
    for (const auto& entry : catalog) {
        const std::string& p = entry.first;
        const ModSelection& s = mod_selection_of(effective, p);
        const ModPackage* v = find_package(p, s);
        if (!v) {
            // Without a selection entry, a package that has no usable version is passed over
            // without an error.
            if (effective.count(p)) plan.errors.push_back("selected package/version is not installed: " + p);
            continue;
        }
        // Tested before the targets, so an installed package for another game causes no error
        // while all its features are off.
        if (!mod_any_feature_on(*v, s)) continue;
        bool matched = false;
        for (const ModTarget& t : v->targets) matched = matched || target_matches(t, game_id, exe_sha256, disc_sha256);
        if (matched) {
            active[p] = v;
        } else {
            plan.errors.push_back("package does not target this game/image: " + p);
        }
    }
    // Runs only once the active map is complete, because dependencies and conflicts may name
    // packages that come later in id order.
    for (const auto& a : active) {
        check_package(a.first, *a.second, mod_selection_of(effective, a.first), effective.count(a.first) != 0, active,
                      plan.errors);
    }
    std::map<std::string, Visit> marks;
    for (const auto& a : active) visit_package(a.first, active, marks, plan);

    if (plan.errors.empty()) {
        // Holds pointers to two locals of this call, so a resolver must not keep the context after
        // it returns.
        const BuiltinResolverContext context{&active, &effective};
        for (const ModPackage* v : plan.packages) {
            const ModSelection& s = mod_selection_of(effective, v->id);
            if (v->resolver == "declarative") {
                add_derived_discs(*v, s, plan);
                mod_plan_add_patches(*v, s, plan);
            } else {
                mod_plan_call_resolver(*v, s, context, plan);
            }
            add_overlays(*v, s, active, effective, plan);
            add_plugins(*v, s, plan);
            add_resources(*v, s, skip_prepared_resources, plan);
        }
        // Needs the entries of all packages, and may add errors itself, which is why the error
        // list is tested again below.
        mod_plan_cross_check(plan);
    }

    if (plan.errors.empty()) {
        plan.selections = effective;
        // The disc hash goes into the text, and the selections are stored beforehand so that the
        // plan passed in already holds them.
        const std::string text = mod_plan_text(plan, disc_sha256);
        plan.fingerprint = mod_sha256_hex(text.data(), text.size());
        plan.valid = true;
    } else {
        // Errors, issues and implicit features stay for the caller to show, while the cleared
        // lists keep a partly gathered plan from being applied.
        plan.packages.clear();
        plan.patches.clear();
        plan.overlays.clear();
        plan.derived_discs.clear();
        plan.plugins.clear();
        plan.resources.clear();
    }
    return plan;
}

}  // namespace KorvinaleV4
