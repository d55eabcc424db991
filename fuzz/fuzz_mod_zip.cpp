// The ZIP reader of the mod package installer: the central directory, every file entry's data
// (stored or DEFLATE, checked by size and CRC-32), and the DEFLATE decoder alone on the same
// bytes. A refusal is a false return with a message; a success must deliver exactly the
// declared size. Entries declaring more than 4 MiB are skipped to keep runs fast (the
// directory has already checked their sum).
//
// Then the whole installer on the archive, into a scratch mods folder: whatever it accepts or
// refuses, every file it leaves lies inside that folder (no link, no name that climbs out), the
// files together stay within the archive's expansion limit, a refusal leaves no file behind,
// and a success leaves its package's manifest at installed/<id>/<version>/.
#include "fuzz/fuzz_support.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_zip.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fault(const std::string& what)
{
    std::fprintf(stderr, "mod_zip: %s\n", what.c_str());
    std::abort();
}

// Whether `path` (made absolute, not resolved) lies strictly inside `folder`.
bool inside(const fs::path& folder, const fs::path& path)
{
    const fs::path rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
}

// Archives that expand to more than this are not installed, to keep runs fast (the reader's
// own limit is checked above).
constexpr uint64_t k_install_expanded_max = 16u << 20;

void check_install(const uint8_t* data, size_t size)
{
    using namespace KorvinaleV4;
    // The archive and the mods folder side by side in a folder of their own: a name that climbs
    // out of the mods folder lands beside the archive, where the walk below sees it.
    const fs::path work = fs::path(fuzz_temp_dir()) / "mod_zip";
    const fs::path scratch = work / "mods";
    const fs::path archive = work / "package.zip";
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(scratch, ec);
    if (ec) fault("cannot make the scratch mods folder: " + ec.message());
    if (std::FILE* f = std::fopen(archive.c_str(), "wb")) {
        const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
        std::fclose(f);
        if (!written) fault("cannot write " + archive.string());
    } else {
        fault("cannot write " + archive.string());
    }

    ModPackageManager manager(scratch);
    std::string id, version, error;
    const bool installed = manager.install_archive(archive, &id, &version, &error);
    if (!installed && error.empty()) fault("a refused install without a message");

    for (const auto& e : fs::directory_iterator(work, ec))
        if (e.path() != scratch && e.path() != archive) fault("the install wrote beside its folder: " + e.path().string());
    uint64_t bytes = 0;
    size_t files = 0;
    for (auto it = fs::recursive_directory_iterator(scratch, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path p = it->path();
        if (!inside(scratch, p)) fault("a file outside the mods folder: " + p.string());
        const fs::file_status st = fs::symlink_status(p, ec);
        if (fs::is_symlink(st)) fault("the install made a link: " + p.string());
        if (fs::is_regular_file(st)) {
            bytes += fs::file_size(p, ec);
            ++files;
        }
    }
    if (ec) fault("cannot walk the mods folder: " + ec.message());
    if (bytes > MOD_ZIP_MAX_EXPANDED) fault("the install wrote " + std::to_string(bytes) + " bytes");
    if (!installed && files != 0) fault("a refused install (" + error + ") left " + std::to_string(files) + " file(s)");
    if (installed) {
        const fs::path manifest = mod_installed_root(manager) / id / version / "manifest.toml";
        if (!inside(scratch, manifest) || !fs::is_regular_file(manifest, ec))
            fault("an accepted install without its manifest at " + manifest.string());
    }
    fs::remove_all(work, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace KorvinaleV4;
    const std::vector<uint8_t> archive(data, data + size);
    std::vector<ZipEntry> entries;
    std::string error;
    if (mod_zip_read_directory(archive, entries, &error)) {
        for (const ZipEntry& e : entries) {
            if (e.directory || e.uncompressed_size > (4u << 20)) continue;
            std::vector<uint8_t> out;
            error.clear();
            if (mod_zip_entry_data(archive, e, out, &error)) {
                if (out.size() != e.uncompressed_size) __builtin_trap();
            } else if (error.empty()) {
                __builtin_trap();
            }
        }
        // Only archives whose directory reads can install anything; the rest are refused
        // before the installer touches the disk.
        uint64_t expanded = 0;
        for (const ZipEntry& e : entries) expanded += e.uncompressed_size;
        if (expanded <= k_install_expanded_max) check_install(data, size);
    } else if (error.empty()) {
        __builtin_trap();
    }
    // The decoder alone: the first two bytes give the expected size.
    if (size >= 2) {
        const size_t expected = size_t(data[0]) | (size_t(data[1]) << 8);
        std::vector<uint8_t> out;
        if (mod_inflate(data + 2, size - 2, expected, out) && out.size() != expected) __builtin_trap();
    }
    return 0;
}
