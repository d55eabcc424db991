// ZIP package installation: the archive is read whole and checked, every entry is extracted
// into a private staging folder (names that would leave it are refused before anything is
// written), the manifest is validated and the folder is published as installed/<id>/<version>
// by one rename. Any failure after the staging folder exists removes it again.
#include "mods/mod_package_manager.h"

#include "mods/mod_checks.h"
#include "mods/mod_zip.h"
#include "platform/checksum.h"

#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace KorvinaleV4 {

namespace {

// Writes every entry below `staging`; false with the message of the first failure.
bool extract_entries(const std::vector<uint8_t>& archive, const std::vector<ZipEntry>& entries, const fs::path& staging,
                     std::string& error)
{
    for (const ZipEntry& e : entries) {
        std::error_code ec;
        if (e.directory) {
            fs::create_directories(mod_package_path(staging, e.name.substr(0, e.name.size() - 1)), ec);
            if (ec) {
                error = "cannot create archive directory: " + ec.message();
                return false;
            }
            continue;
        }
        std::vector<uint8_t> bytes;
        if (!mod_zip_entry_data(archive, e, bytes, &error)) return false;
        const fs::path target = mod_package_path(staging, e.name);
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            error = "cannot create archive parent directory: " + ec.message();
            return false;
        }
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        out.close();
        if (!out) {
            error = "cannot extract archive entry: " + e.name;
            return false;
        }
    }
    return true;
}

// A version text that names exactly one folder below the package id.
bool usable_as_folder_name(const std::string& text)
{
    return text.find_first_of("/\\") == std::string::npos && text.find('\0') == std::string::npos && text != "." &&
           text != "..";
}

}  // namespace

bool ModPackageManager::install_archive(const fs::path& archive_path, std::string* package_id, std::string* version,
                                        std::string* error)
{
    auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    std::vector<uint8_t> archive;
    std::string message;
    if (!mod_read_file_limited(archive_path, archive, &message)) return fail(message);
    std::vector<ZipEntry> entries;
    if (!mod_zip_read_directory(archive, entries, &message)) return fail(message);
    bool has_manifest = false;
    for (const ZipEntry& e : entries) has_manifest = has_manifest || (!e.directory && e.name == "manifest.toml");
    if (!has_manifest) return fail("archive root does not contain manifest.toml");

    const fs::path staging_root = root / ".staging";
    std::error_code ec;
    fs::create_directories(staging_root, ec);
    if (ec) return fail("cannot create install staging root: " + ec.message());
    const fs::path staging = staging_root / ("install-" + std::to_string(crc32(archive.data(), archive.size())));
    if (fs::exists(fs::symlink_status(staging, ec))) {
        return fail("install staging path already exists; remove " + staging.string());
    }
    if (!fs::create_directory(staging, ec) || ec) {
        return fail("cannot create staging directory: " + (ec ? ec.message() : std::string("it already exists")));
    }
    // From here on every failure removes the staging folder.
    auto fail_cleaning = [&](const std::string& text) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return fail(text);
    };
    if (!extract_entries(archive, entries, staging, message)) return fail_cleaning(message);
    archive.clear();
    archive.shrink_to_fit();

    ModPackage package;
    if (!read_manifest(staging / "manifest.toml", package, &message)) return fail_cleaning(message);
    if (!include_developer_features && !strip_developer_features(package)) {
        return fail_cleaning("this package contains only developer-channel features, which are not available in this build");
    }
    if (!usable_as_folder_name(package.version)) return fail_cleaning("package version cannot name a folder: " + package.version);
    const fs::path destination = mod_installed_root(*this) / package.id / package.version;
    if (fs::exists(fs::symlink_status(destination, ec))) return fail_cleaning("package version is already installed");
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return fail_cleaning("cannot create package directory: " + ec.message());
    fs::rename(staging, destination, ec);
    if (ec) return fail_cleaning("cannot publish installed package: " + ec.message());

    // The manifest was read in the staging folder: its file paths move with the folder.
    auto moved = [&](const fs::path& p) { return destination / p.lexically_relative(staging); };
    for (ModOverlay& o : package.overlays) o.path = moved(o.path);
    for (ModDerivedDisc& d : package.derived_discs) d.patch = moved(d.patch);
    package.folder = destination;
    package.origin = 1;
    package.shadows_bundled = has_bundled_version(package.id);
    const std::string id = package.id, text = package.version;
    catalog[id][text] = std::move(package);
    if (package_id) *package_id = id;
    if (version) *version = text;
    return true;
}

}  // namespace KorvinaleV4
