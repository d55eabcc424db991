// The program's base directory (see base_dir.h).
#include "platform/base_dir.h"

#include <string>
#include <system_error>

#include "platform/env.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

fs::path absolute_or_empty(const fs::path& p)
{
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? fs::path() : a;
}

// The parent folder of an absolute form of text; empty when it cannot be formed.
fs::path parent_of_absolute(const char* text)
{
    if (!text || !*text) return {};
    fs::path p(text);
    if (!p.is_absolute()) p = absolute_or_empty(p);
    return p.parent_path();
}

} // namespace

fs::path app_base_dir(const char* argv0)
{
    std::string exe_dir;
    if (platform_exe_dir(&exe_dir) && !exe_dir.empty()) return fs::path(exe_dir);
    fs::path p = parent_of_absolute(platform_env_get("APPIMAGE"));
    if (!p.empty()) return p;
    p = parent_of_absolute(argv0);
    if (!p.empty()) return p;
    return fs::path(".");
}
