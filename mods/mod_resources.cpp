// Resource bindings: a path the user binds to a feature resource (or once to a shared source
// for every package that names it), and the lookup of a resource's path: the user's binding,
// then the shared source's, then the manifest default inside the package folder.
#include "mods/mod_package_manager.h"

#include "mods/mod_checks.h"
#include "mods/mod_constraints.h"

#include <system_error>

namespace fs = std::filesystem;

namespace KorvinaleV4 {

namespace {

// Stores and looks up the paths bound to feature resources. set_feature_resource validates a path,
// then keeps it in the package's selection or, for a resource with a shared source, in the
// manager's `sources` map; resource_path reads back through the same split. The per-package half
// of the lookup is mod_resource_binding, which resource_path also runs over the selected packages
// when a shared source has no path of its own. An empty path means "nothing bound".
bool wants_folder(const ModResource& resource)
{
    // Both spellings ask for a folder; other format text, empty included, asks for a regular file.
    return resource.format == "folder" || resource.format == "directory";
}

// The path (links followed) is exactly the kind the resource asks for.
bool has_wanted_kind(const ModResource& resource, const fs::path& path)
{
    // The error_code overloads do not throw, so a missing or unreadable path simply answers false.
    std::error_code ec;
    return wants_folder(resource) ? fs::is_directory(path, ec) : fs::is_regular_file(path, ec);
}

}  // namespace

// Matches on feature and id together, so two features may reuse one resource id. The pointer leads
// into the caller's vector and must not outlive a change to it.
const ModResource* mod_find_resource(const std::vector<ModResource>& resources, const std::string& feature_id,
                                     const std::string& resource_id)
{
    for (const ModResource& r : resources) {
        if (r.feature == feature_id && r.id == resource_id) return &r;
    }
    return nullptr;
}

fs::path mod_resource_binding(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                              const std::string& resource_id)
{
    const ModFeature* f = mod_find_feature(package.features, feature_id);
    if (!f || f->implicit) return {};
    const ModFeatureSelection* fs_entry = mod_find_feature_selection(package, selection, feature_id);
    if (fs_entry) {
        const auto bound = fs_entry->resources.find(resource_id);
        // An empty stored path counts as unbound and falls through to the default. A bound one is
        // returned without looking at the disk.
        if (bound != fs_entry->resources.end() && !bound->second.empty()) return fs::path(bound->second);
    }
    const ModResource* r = mod_find_resource(package.resources, feature_id, resource_id);
    if (!r || r->default_path.empty() || package.folder.empty()) return {};
    const fs::path joined = mod_package_path(package.folder, r->default_path);
    if (!has_wanted_kind(*r, joined)) return {};
    // The default must stay inside the package once links are resolved.
    std::error_code ec;
    const fs::path canonical_folder = fs::canonical(package.folder, ec);
    if (ec) return {};
    const fs::path canonical_path = fs::canonical(joined, ec);
    if (ec) return {};
    const fs::path relative = canonical_path.lexically_relative(canonical_folder);
    // With the folder at /m/p, a default resolving to /m/p/data/a.bin gives "data/a.bin" and
    // passes; a link to /m/x.bin gives "../x.bin" and is refused, as is the folder itself (".").
    // The empty test must come first, because begin() of an empty path cannot be dereferenced.
    if (relative.empty() || relative.is_absolute() || relative == "." || *relative.begin() == "..") return {};
    return joined;
}

bool ModPackageManager::set_feature_resource(const std::string& package_id, const std::string& feature_id,
                                             const std::string& resource_id, const fs::path& path,
                                             std::string* message)
{
    auto refuse = [&](const char* text) {
        if (message) *message = text;
        return false;
    };
    const ModPackage* v = selected_package(package_id);
    const ModFeature* f = v ? mod_find_feature(v->features, feature_id) : nullptr;
    const ModResource* r = v ? mod_find_resource(v->resources, feature_id, resource_id) : nullptr;
    if (!f || !r || f->implicit) return refuse("unknown feature resource");
    if (path.empty()) return refuse("resource path is empty");
    if (!has_wanted_kind(*r, path)) {
        return refuse(wants_folder(*r) ? "selected resource path is not a directory" : "selected resource path is not a file");
    }
    if (r->shared_source.empty()) {
        // A feature entry created here has is_explicit false, so binding a path does not switch
        // the feature on or off.
        selections[package_id].features[feature_id].resources[resource_id] = path.u8string();
    } else {
        sources[r->shared_source] = path;
    }
    return true;
}

fs::path ModPackageManager::resource_path(const std::string& package_id, const std::string& feature_id,
                                          const std::string& resource_id) const
{
    const ModPackage* v = selected_package(package_id);
    if (!v) return {};
    const ModResource* r = mod_find_resource(v->resources, feature_id, resource_id);
    if (!r || r->shared_source.empty()) {
        return mod_resource_binding(*v, mod_selection_of(selections, package_id), feature_id, resource_id);
    }
    const auto bound = sources.find(r->shared_source);
    if (bound != sources.end()) return bound->second;
    // No direct binding for the shared source: the first package, in catalog order, whose own
    // binding or default for that source is non-empty supplies the path. Packages without a
    // selection entry are skipped.
    for (const auto& entry : catalog) {
        const auto sel = selections.find(entry.first);
        if (sel == selections.end()) continue;
        const ModPackage* w = find_package(entry.first, sel->second);
        if (!w) continue;
        for (const ModResource& q : w->resources) {
            if (q.shared_source != r->shared_source) continue;
            fs::path found = mod_resource_binding(*w, sel->second, q.feature, q.id);
            if (!found.empty()) return found;
        }
    }
    return {};
}

}  // namespace KorvinaleV4
