// state.toml of the mod packages: the reader, and for every file it accepts a write and a
// second read that must give the same feature selections, versions and shared sources (the
// writer must produce text its own reader takes back unchanged).
#include "fuzz/fuzz_support.h"
#include "mods/mod_package_manager.h"

#include <cstdint>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace KorvinaleV4;
    static const std::string folder = [] {
        const std::string dir = fuzz_temp_dir() + "/mod_state";
        std::filesystem::create_directories(dir);
        return dir;
    }();
    fuzz_write_file("mod_state/state.toml", data, size);
    ModPackageManager first{std::filesystem::path(folder)};
    std::string error;
    if (!first.read_state(&error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    if (!first.write_state(&error)) return 0;  // the file system refused: not the parser's fault
    ModPackageManager second{std::filesystem::path(folder)};
    if (!second.read_state(&error)) __builtin_trap();
    if (second.sources != first.sources || second.selections.size() != first.selections.size()) __builtin_trap();
    for (const auto& s : first.selections) {
        const ModSelection& back = second.selections.at(s.first);
        if (back.version != s.second.version || back.features.size() != s.second.features.size()) __builtin_trap();
        for (const auto& f : s.second.features) {
            const ModFeatureSelection& g = back.features.at(f.first);
            if (g.enabled != f.second.enabled || g.values != f.second.values || g.resources != f.second.resources) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
