// Paths relative to the base directory (see paths.h).
#include "app/paths.h"

#include <system_error>

namespace fs = std::filesystem;

namespace {

// A path that cannot be examined counts as missing instead of throwing.
bool path_exists(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(p, ec);
}

fs::path absolute_or_empty(const fs::path& p)
{
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? fs::path() : a;
}

} // namespace

fs::path app_resolve_path(const fs::path& base, const fs::path& path)
{
    fs::path candidate = path.is_absolute() ? path : base / path;
    if (candidate.is_absolute()) return candidate;
    return fs::absolute(candidate);
}

fs::path app_resolve_from_base(const char* argv0, const fs::path& path)
{
    // Without this check an empty path would resolve to the base directory itself.
    if (path.empty()) return {};
    return app_resolve_path(app_base_dir(argv0), path);
}

fs::path app_find_ancestor_with(const fs::path& start, const fs::path& rel)
{
    fs::path dir = absolute_or_empty(start);
    if (dir.empty()) {
        std::error_code ec;
        dir = fs::current_path(ec);
        if (ec) return {};
    }
    std::error_code ec;
    // start may name a file, or nothing that exists; the search then begins in the folder above
    // it.
    if (!fs::is_directory(dir, ec)) dir = dir.parent_path();
    for (;;) {
        if (path_exists(dir / rel)) return dir;
        fs::path parent = dir.parent_path();
        // The root is its own parent, which ends the climb.
        if (parent.empty() || parent == dir) return {};
        dir = parent;
    }
}

fs::path app_locate_config_file(const char* name, const char* argv0)
{
    if (!name || !*name) return {};
    const fs::path p(name);
    // The plain name is tried against the current directory first, so a file there wins over one
    // beside the executable.
    if (path_exists(p)) return absolute_or_empty(p);
    // An absolute name has no other place to be looked for: joining it to a base would give the
    // same path again.
    if (p.is_absolute()) return {};
    const fs::path base = app_base_dir(argv0);
    if (path_exists(base / p)) return absolute_or_empty(base / p);
    const fs::path found = app_find_ancestor_with(base, p);
    if (!found.empty()) return absolute_or_empty(found / p);
    return {};
}
