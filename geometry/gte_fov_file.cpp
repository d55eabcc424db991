// Reads the field-of-view scale ([video] fov_scale) from the game configuration file.
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "config/toml_read.h"
#include "geometry/gte.h"

namespace {

double fov_ignored(const std::string& why) {
    std::fprintf(stderr, "korvinale: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", why.c_str());
    return 1.0;
}

}  // namespace

double gte_read_fov_scale(const char* path) {
    try {
        // The one reader of TOML files: it refuses text that is not UTF-8 before parsing.
        const toml::value root = cfgtoml::parse_file(std::string(path ? path : ""));
        const toml::table& table = root.as_table();  // throws toml::type_error when not a table
        auto video = table.find("video");
        if (video == table.end() || !video->second.is_table()) return 1.0;
        const toml::table& vt = video->second.as_table();
        auto it = vt.find("fov_scale");
        if (it == vt.end()) return 1.0;
        double scale;
        if (it->second.is_integer()) scale = static_cast<double>(it->second.as_integer());
        else if (it->second.is_floating()) scale = it->second.as_floating();
        else return fov_ignored("must be a number");
        if (!(scale > 0.0) || !std::isfinite(scale) || scale > 8.0) return fov_ignored("must be > 0 and <= 8");
        return scale;
    } catch (const std::exception& e) {
        return fov_ignored(e.what());
    }
}
