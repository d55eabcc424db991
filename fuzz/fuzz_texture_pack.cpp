// Texture packs: a pack folder made from the input, scanned as a texture-pack root and imported
// as an HD asset root (the images themselves are the texture image target's). The input is a config.yaml (also used as Hashes.ini), a line "---", then
// one file name per line (a '/' makes sub-folders; at most 64 files, 8 levels); each file holds
// the bytes after its name's tab, if any. Every name also goes through the key parser.
#include "assets/asset_root.h"
#include "assets/texture_pack.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A relative path of at most 8 plain elements, or "" when the name is no such path.
std::string safe_relative(const std::string& name)
{
    if (name.empty() || name.size() > 200 || name[0] == '/') return "";
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] == '\0') return "";
        if (i == name.size() || name[i] == '/') {
            const std::string part = name.substr(start, i - start);
            if (part.empty() || part == "." || part == ".." || ++depth > 8) return "";
            start = i + 1;
        }
    }
    return name;
}

void write_file(const fs::path& path, const std::string& bytes)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t split = text.find("\n---\n");
    const std::string config = text.substr(0, split);
    const std::string files = split == std::string::npos ? "" : text.substr(split + 5);

    const fs::path root = fs::path(fuzz_temp_dir()) / "pack";
    std::error_code ec;
    fs::remove_all(root, ec);
    write_file(root / "config.yaml", config);
    write_file(root / "Hashes.ini", config);
    size_t at = 0;
    for (int n = 0; n < 64 && at < files.size(); ++n) {
        size_t end = files.find('\n', at);
        if (end == std::string::npos) end = files.size();
        const std::string line = files.substr(at, end - at);
        at = end + 1;
        const size_t tab = line.find('\t');
        const std::string name = line.substr(0, tab);
        ReplacementKey key;
        const std::string base = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
        if (hd_parse_texture_name(base.c_str(), &key) &&
            hd_texture_key_string(key).empty())
            std::abort();  // a parsed key always has its text
        const std::string rel = safe_relative(name);
        if (rel.empty()) continue;
        const std::string bytes = tab == std::string::npos ? "" : line.substr(tab + 1);
        write_file(root / "replacements" / rel, bytes);
    }
    // The same files as the replacement folder of an HD asset root.
    fs::create_directories(root / "replacements", ec);
    fs::create_directory_symlink("replacements", root / "x-texture-replacements", ec);

    PackRootPtr pack;
    char error[256];
    if (hd_scan_pack_root(root.string().c_str(), &pack, error, sizeof error)) {
        if (pack->entries.size() != pack->key_index.size()) std::abort();
        for (const ReplacementEntry& e : pack->entries)
            if (!hd_validate_texture_key(&e.key)) std::abort();
    }
    std::unique_ptr<AssetRoot> assets;
    hd_import_asset_root(root.string().c_str(), &assets, error, sizeof error);
    hd_import_asset_root((root / "x-texture-replacements").string().c_str(), &assets, error, sizeof error);
    return 0;
}
