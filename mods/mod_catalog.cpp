// The package catalog: the manager's construction, the move of the old single-folder layout
// into installed/, the scan of bundled/ and installed/, developer-channel stripping and the
// lookup of the version a selection designates.
#include "mods/mod_package_manager.h"

#include "mods/mod_checks.h"

#include <algorithm>
#include <functional>
#include <set>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace KorvinaleV4 {

namespace {

// The names of the sub-folders of `folder` (links followed), sorted so that problems are
// reported in the same order on every run. False when listing failed part way (`ec` set);
// the names read before the failure are kept.
bool list_folders(const fs::path& folder, std::vector<std::string>& names, std::error_code& ec)
{
    names.clear();
    fs::directory_iterator it(folder, ec);
    const fs::directory_iterator end;
    while (!ec && it != end) {
        // A separate error code, so an entry whose type cannot be read is skipped without ending
        // the whole listing.
        std::error_code status_ec;
        if (it->is_directory(status_ec)) names.push_back(it->path().filename().string());
        // The form with an error code is used because ++ would throw on a failing folder.
        it.increment(ec);
    }
    std::sort(names.begin(), names.end());
    return !ec;
}

// Calls `visit` for every <folder>/<id>/<version> sub-folder, ids and versions in byte order.
// False (with `ec`) when a listing failed; that ends both levels at once.
bool for_each_version_folder(const fs::path& folder,
                             const std::function<void(const std::string& id, const std::string& version)>& visit,
                             std::error_code& ec)
{
    // Names are collected before any visit, so the callback may move or delete the folder it is
    // given without disturbing an open iterator. The migration depends on this.
    std::vector<std::string> ids;
    if (!list_folders(folder, ids, ec)) return false;
    for (const std::string& id : ids) {
        std::vector<std::string> versions;
        if (!list_folders(folder / id, versions, ec)) return false;
        for (const std::string& version : versions) visit(id, version);
    }
    return true;
}

// A path that cannot be examined counts as absent.
bool exists_quietly(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

// Failures are ignored, so callers must not count on the tree being gone.
void remove_tree_quietly(const fs::path& path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

}  // namespace

ModPackageManager::ModPackageManager(fs::path mods_folder) : root(std::move(mods_folder)) {}

void ModPackageManager::reset(fs::path mods_folder)
{
    root = std::move(mods_folder);
    catalog.clear();
    selections.clear();
    sources.clear();
}

fs::path mod_installed_root(const ModPackageManager& manager) { return manager.root / "installed"; }
fs::path mod_bundled_root(const ModPackageManager& manager) { return manager.root / "bundled"; }

// The order matters. Migration comes first so that moved packages are found by the scan, and
// bundled comes before installed because shadows_bundled looks up what is already in the catalog.
// Calling it again starts from an empty catalog.
bool ModPackageManager::load_catalog(std::string* error)
{
    catalog.clear();
    catalog_problems.clear();
    migrate_catalog_layout();
    if (!scan_packages(mod_bundled_root(*this), 0, error)) return false;
    return scan_packages(mod_installed_root(*this), 1, error);
}

// Each version is handled on its own: one that cannot be moved is counted and stays where it was,
// and the others still move.
void ModPackageManager::migrate_catalog_layout()
{
    const fs::path old = root / "packages";
    std::error_code ec;
    if (!fs::exists(old, ec) || ec) return;
    uint64_t failures = 0;
    const bool listed = for_each_version_folder(old, [&](const std::string& id, const std::string& version) {
        const fs::path from = old / id / version;
        // A version already present in either new folder wins, and the old copy is deleted rather
        // than merged.
        if (exists_quietly(mod_bundled_root(*this) / id / version) ||
            exists_quietly(mod_installed_root(*this) / id / version)) {
            remove_tree_quietly(from);
            return;
        }
        std::error_code step;
        // rename does not create parent folders, so the id folder has to exist first.
        fs::create_directories(mod_installed_root(*this) / id, step);
        if (step) {
            failures++;
            return;
        }
        const fs::path to = mod_installed_root(*this) / id / version;
        fs::rename(from, to, step);
        if (!step) return;
        // rename cannot move between file systems, so a copy is tried next. The source is removed
        // only after the copy has succeeded.
        step.clear();
        fs::copy(from, to, fs::copy_options::recursive, step);
        if (step) {
            failures++;
        } else {
            remove_tree_quietly(from);
        }
    }, ec);
    // A listing that broke off also counts, because versions it never reached would be lost by the
    // removal below.
    if (failures != 0 || !listed) {
        catalog_problems.push_back(old.string() + ": could not migrate " + std::to_string(failures) +
                                   " package version(s) to " + mod_installed_root(*this).string() +
                                   "; the old catalog was left in place");
        return;
    }
    // Every version has been moved or dropped as a duplicate by now, so only emptied id folders
    // and loose files go.
    remove_tree_quietly(old);
}

// origin is 0 for bundled and 1 for installed. A bad manifest costs only its own package and is
// noted in catalog_problems; only a failed listing returns false, and packages read before it stay
// in the catalog.
bool ModPackageManager::scan_packages(const fs::path& folder, int32_t origin, std::string* error)
{
    std::error_code ec;
    // A missing folder is an empty one, not an error.
    if (!fs::exists(folder, ec) || ec) return true;
    const bool listed = for_each_version_folder(folder, [&](const std::string& id, const std::string& version) {
        const fs::path manifest = folder / id / version / "manifest.toml";
        if (!exists_quietly(manifest)) return;
        ModPackage package;
        std::string problem;
        if (!read_manifest(manifest, package, &problem)) {
            catalog_problems.push_back(problem);
            return;
        }
        // The folder names become the catalog keys, so a package whose manifest says otherwise
        // would be found under the wrong id or version.
        if (package.id != id || package.version != version) {
            catalog_problems.push_back(manifest.string() + ": package path does not match manifest id/version");
            return;
        }
        // A package made up only of developer features is left out without being reported as a
        // problem.
        if (!include_developer_features && !strip_developer_features(package)) return;
        package.origin = origin;
        package.shadows_bundled = origin == 1 && has_bundled_version(id);
        // An installed package replaces a bundled one of the same id and version, since it is
        // scanned later.
        catalog[id][version] = std::move(package);
    }, ec);
    if (!listed) {
        if (error) *error = "cannot scan packages: " + ec.message();
        return false;
    }
    return true;
}

// Returns whether any feature is left; a package that had none to begin with gives false too.
bool ModPackageManager::strip_developer_features(ModPackage& package)
{
    std::set<std::string> dropped;
    for (const ModFeature& f : package.features) {
        if (f.channel == MOD_CHANNEL_DEVELOPER) dropped.insert(f.id);
    }
    if (dropped.empty()) return !package.features.empty();
    // owner_of tells which feature an element belongs to, so one routine serves every list. The
    // ids in dropped are copies and stay valid while the features themselves are erased.
    auto strip = [&](auto& list, auto owner_of) {
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return dropped.count(owner_of(e)); }),
                   list.end());
    };
    const auto by_feature = [](const auto& e) -> const std::string& { return e.feature; };
    strip(package.features, [](const ModFeature& f) -> const std::string& { return f.id; });
    strip(package.options, by_feature);
    strip(package.constraints, by_feature);
    strip(package.requirements, by_feature);
    strip(package.patches, by_feature);
    strip(package.overlays, by_feature);
    strip(package.plugins, by_feature);
    strip(package.resources, by_feature);
    return !package.features.empty();
}

bool ModPackageManager::has_bundled_version(const std::string& id) const
{
    const auto known = catalog.find(id);
    if (known == catalog.end()) return false;
    for (const auto& v : known->second) {
        if (v.second.origin == 0) return true;
    }
    return false;
}

// The pointer leads into the catalog and is valid only until that entry is replaced or the catalog
// is cleared. A selection naming a version gets exactly that one or null, never a newer one.
const ModPackage* ModPackageManager::find_package(const std::string& id, const ModSelection& selection) const
{
    const auto entry = catalog.find(id);
    if (entry == catalog.end() || entry->second.empty()) return nullptr;
    if (!selection.version.empty()) {
        const auto exact = entry->second.find(selection.version);
        return exact == entry->second.end() ? nullptr : &exact->second;
    }
    const std::pair<const std::string, ModPackage>* best = nullptr;
    for (const auto& v : entry->second) {
        // Versions are compared by mod_compare_versions and not as text, which would put "1.10.0"
        // before "1.9.0".
        if (!best || mod_compare_versions(v.first, best->first) > 0) best = &v;
    }
    // best is set here, because an id without versions has already returned null.
    return &best->second;
}

}  // namespace KorvinaleV4
