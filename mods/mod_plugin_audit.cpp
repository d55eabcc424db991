// The mod plug-in audit: a recursive walk of each folder (directory links not followed) that
// reads every file named exactly manifest.toml and collects the plug-in ids it declares.
#include "mods/mod_plugin_audit.h"

#include "mods/mod_package_manager.h"
#include "mods/mod_registries.h"

#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace KorvinaleV4 {

ModPluginAudit audit_mod_plugins(const std::vector<fs::path>& folders)
{
    ModPluginAudit audit;
    // The set removes ids repeated across manifests and yields them in ascending order for the
    // result.
    std::set<std::string> declared;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            audit.manifest_errors.push_back(folder.string() + ": not a directory");
            continue;
        }
        // If the folder cannot be opened, ec is set, the loop is skipped and the error is reported
        // after it. A failure during the walk ends this folder only, and the ids found so far
        // stay.
        fs::recursive_directory_iterator it(folder, ec);
        const fs::recursive_directory_iterator end;
        for (; !ec && it != end; it.increment(ec)) {
            // A separate error code, because ec controls the loop: an entry whose status cannot be
            // read is skipped without ending the walk.
            std::error_code status_ec;
            if (it->path().filename() != "manifest.toml" || !it->is_regular_file(status_ec)) continue;
            ModPackage package;
            std::string error;
            if (!ModPackageManager::read_manifest(it->path(), package, &error)) {
                audit.manifest_errors.push_back(error);
                continue;
            }
            audit.manifests++;
            for (const ModPlugin& p : package.plugins) declared.insert(p.id);
        }
        if (ec) audit.manifest_errors.push_back(folder.string() + ": " + ec.message());
    }
    audit.declared.assign(declared.begin(), declared.end());
    // Undeclared ids keep the order of the built-in list. This needs the complete set, hence after
    // all folders.
    for (const std::string& id : builtin_ext_list_ids()) {
        if (!declared.count(id)) audit.undeclared.push_back(id);
    }
    return audit;
}

}  // namespace KorvinaleV4
