// The mod package layer's entry points.
#pragma once

#include "mods/mod_package.h"

#include <filesystem>
#include <string>

namespace KorvinaleV4 {

class ModPackageManager {
public:
    // Reads and validates one manifest.toml into `out` (reset first). False at the first
    // problem, with *error (when given) set to "<manifest path>: <message>"; `out` then holds
    // what was read so far and is to be discarded. Never throws a standard exception; keeps
    // no state, so manifests may be read on any thread.
    static bool read_manifest(const std::filesystem::path& manifest_path, ModPackage& out, std::string* error);
};

}  // namespace KorvinaleV4
