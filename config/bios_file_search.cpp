// The BIOS file search by name key (see bios_file_search.h).
#include "config/bios_file_search.h"

#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Finds a BIOS image whose configured file name is not there, by comparing name keys.
// cfg_locate_bios_file tries the path itself, then its folder, then the bios sub-folder;
// find_bios_by_key scans one folder, applying cfg_bios_name_key to each candidate. File queries
// use the error_code overloads, so an unreadable folder counts as holding no match.
bool path_exists(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(p, ec);
}

bool has_bios_extension(const fs::path& p)
{
    std::string ext = p.extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".bin" || ext == ".rom";
}

// The first regular file in dir with a BIOS extension whose name key is key; empty when none
// (or when the folder cannot be read).
fs::path find_bios_by_key(const fs::path& dir, const std::string& key)
{
    // A stem ending in '-' yields an empty key, which would match unrelated files with such names.
    if (key.empty()) return {};
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (!it->is_regular_file(ec2) || ec2) continue;
        if (has_bios_extension(it->path()) && cfg_bios_name_key(it->path()) == key) return it->path();
    }
    return {};
}

} // namespace

std::string cfg_bios_name_key(const fs::path& file)
{
    std::string stem = file.stem().string();
    // "us-v2-ab12.bin" gives AB12; a stem without a dash is used whole.
    const size_t dash = stem.rfind('-');
    if (dash != std::string::npos) stem = stem.substr(dash + 1);
    for (char& c : stem) c = char(std::toupper(static_cast<unsigned char>(c)));
    return stem;
}

std::string cfg_locate_bios_file(const std::string& path)
{
    if (path.empty()) return path;
    const fs::path p(path);
    std::error_code ec;
    if (path_exists(p) && !fs::is_directory(p, ec)) return path;
    const std::string key = cfg_bios_name_key(p);
    fs::path dir = p.parent_path();
    fs::path found = find_bios_by_key(dir.empty() ? fs::path(".") : dir, key);
    if (found.empty()) found = find_bios_by_key((dir.empty() ? fs::path(".") : dir) / "bios", key);
    if (found.empty()) return path;
    // A bare file name was searched for under ".", so that prefix is removed again: "./bios/x.bin"
    // is returned as "bios/x.bin".
    return dir.empty() ? found.lexically_relative(".").string() : found.string();
}
