// The mod package manager: which package versions exist under the mods folder (the catalog),
// what the user selected (state.toml), the operations that change selections, media
// preparation, plan resolution and ZIP installation. Not synchronised: one thread owns it.
//
// Folder layout under `root`:
//   bundled/<id>/<version>/manifest.toml    shipped with the game (origin 0), scanned first
//   installed/<id>/<version>/manifest.toml  installed by the user (origin 1), scanned second
//   packages/<id>/<version>/                old layout, moved into installed/ when loading
//   state.toml                              selections and shared sources
//   .staging/                               work area of the ZIP installer
//
// Operations that can be refused return false and write their reason into the optional
// message/error out-text (only on refusal). None of the selection operations writes
// state.toml; callers that want a change kept call write_state.
#pragma once

#include "mods/mod_package.h"
#include "mods/mod_plan.h"
#include "mods/mod_selection.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace KorvinaleV4 {

class ModPackageManager {
public:
    std::filesystem::path root;              // the mods folder
    bool include_developer_features = true;  // false: developer-channel features are stripped
    std::vector<std::string> catalog_problems;  // one line per rejected manifest or failed migration
    // Package id -> version text -> package; both in byte order (NOT version order).
    std::map<std::string, std::map<std::string, ModPackage>> catalog;
    ModSelections selections;
    std::map<std::string, std::filesystem::path> sources;  // shared source id -> path

    explicit ModPackageManager(std::filesystem::path mods_folder = {});
    // New mods folder; empties the catalog, selections and sources.
    void reset(std::filesystem::path mods_folder);

    // ---- Catalog ----
    // Migrates the old layout, then scans bundled/ and installed/. False with "cannot scan
    // packages: <reason>" when a folder cannot be listed.
    bool load_catalog(std::string* error);
    void migrate_catalog_layout();
    bool scan_packages(const std::filesystem::path& folder, int32_t origin, std::string* error);
    // Drops developer-channel features and everything they own; false when no feature is left.
    static bool strip_developer_features(ModPackage& package);
    // Some version of the id in the catalog ships with the game.
    bool has_bundled_version(const std::string& id) const;
    // The version the selection names (exactly), or the greatest one when it names none.
    const ModPackage* find_package(const std::string& id, const ModSelection& selection) const;

    // Reads and validates one manifest.toml; false with "<manifest path>: <message>".
    static bool read_manifest(const std::filesystem::path& manifest_path, ModPackage& out, std::string* error);

    // ---- state.toml ----
    // Replaces selections and sources with the file's content (a missing file selects nothing).
    bool read_state(std::string* error);
    // Publishes selections and sources as <root>/state.toml (atomically).
    bool write_state(std::string* error) const;

    // ---- Selection queries and operations ----
    const ModPackage* selected_package(const std::string& package_id) const;
    bool feature_enabled(const std::string& package_id, const std::string& feature_id) const;
    std::string option_value(const std::string& package_id, const std::string& feature_id,
                             const std::string& option_id) const;
    const ModFeature* find_selected_feature(const std::string& package_id, const std::string& feature_id) const;
    // The feature is on only because another package requires it.
    bool feature_required_elsewhere(const std::string& package_id, const std::string& feature_id) const;
    // Selected ids without any version in the catalog, ascending.
    std::vector<std::string> orphaned_selections() const;
    bool enable_package(const std::string& package_id, bool on, std::string* message);
    bool select_version(const std::string& package_id, const std::string& version, std::string* message);
    bool set_package_option(const std::string& package_id, const std::string& option_id, const std::string& value,
                            std::string* message);
    bool set_feature_enabled(const std::string& package_id, const std::string& feature_id, bool on,
                             std::string* message);
    bool set_feature_option(const std::string& package_id, const std::string& feature_id,
                            const std::string& option_id, const std::string& value, std::string* message);
    // Deletes an installed version that nothing in use needs.
    bool remove_version(const std::string& package_id, const std::string& version, std::string* message);

    // ---- Cross-package requirements ----
    // The user's selections with every applicable [[requirement]] switched on. Each list is
    // appended to only when given.
    ModSelections check_selection(std::vector<ModRequiredFeature>* required, std::vector<ModRequirementIssue>* issues,
                                  std::vector<std::string>* texts) const;

    // ---- Resources ----
    bool set_feature_resource(const std::string& package_id, const std::string& feature_id,
                              const std::string& resource_id, const std::filesystem::path& path, std::string* message);
    // The user's binding, else the shared source's, else the package default; empty when none.
    std::filesystem::path resource_path(const std::string& package_id, const std::string& feature_id,
                                        const std::string& resource_id) const;

    // ---- Media preparation ----
    // Runs the registered preparer for every switched-on feature of every applicable package
    // and binds what they produce; the selections change only when every preparer succeeded.
    bool run_media_preparer(const std::string& game_id, const std::filesystem::path& image,
                            const std::filesystem::path& imports_folder, std::string* message, bool use_second);

    // ---- Plan resolution ----
    // The plan for one game image; every problem becomes a text in the plan's errors. The plan
    // points into the catalog, which must stay loaded while it is used.
    ModPlan resolve(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256,
                    bool skip_prepared_resources) const;

    // ---- ZIP installation ----
    // Installs one package version from a ZIP archive as installed/<id>/<version> and adds it
    // to the catalog; selections and state.toml are not touched.
    bool install_archive(const std::filesystem::path& archive, std::string* package_id, std::string* version,
                         std::string* error);
};

std::filesystem::path mod_installed_root(const ModPackageManager& manager);
std::filesystem::path mod_bundled_root(const ModPackageManager& manager);

// The quoting of every quoted state.toml value: "...", with \n, \r, \" and \\ escaped and
// every other control character but the tab as \uXXXX.
std::string mod_toml_quote(const std::string& text);

// An option's value while a plan is in force: the version the manager's selection picks, the
// value from the plan's selections, else the manifest default.
std::string mod_plan_option_value(const ModPackageManager& manager, const ModPlan& plan, const std::string& package_id,
                                  const std::string& feature_id, const std::string& option_id);

// Appends one unmet requirement (message "<P>/<F> requires <Q>/<G>, but <reason>") to the
// lists that are given.
void mod_report_requirement_issue(std::vector<ModRequirementIssue>* issues, std::vector<std::string>* texts,
                                  const std::string& package_id, const ModRequirement& requirement,
                                  const std::string& reason);

// The first resource of that feature and id, or null.
const ModResource* mod_find_resource(const std::vector<ModResource>& resources, const std::string& feature_id,
                                     const std::string& resource_id);
// The selection's binding, else the package default when it exists with the right kind and
// stays inside the package folder; empty otherwise. Shared sources are not looked at.
std::filesystem::path mod_resource_binding(const ModPackage& package, const ModSelection& selection,
                                           const std::string& feature_id, const std::string& resource_id);

}  // namespace KorvinaleV4
