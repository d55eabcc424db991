// The window icon (see host_bringup.h).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/host_bringup.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/host_video.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#if !defined(__clang__)  // a GCC-only warning: clang warns about an unknown group
#pragma GCC diagnostic ignored "-Wuseless-cast"
#endif
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace fs = std::filesystem;

namespace {

std::string absolute_parent(const char* path)
{
    if (!path || !*path) return {};
    std::error_code ec;
    const fs::path p = fs::absolute(path, ec);
    if (ec) return {};
    return p.parent_path().string();
}

// The executable's folder, else APPIMAGE's, else the first command-line word's, else ".".
std::string icon_folder(const char* argv0)
{
    std::string exe;
    if (platform_exe_path(&exe) && !exe.empty() && exe.size() < 260) return fs::path(exe).parent_path().string();
    std::string dir = absolute_parent(platform_env_get("APPIMAGE"));
    if (!dir.empty()) return dir;
    dir = absolute_parent(argv0);
    if (!dir.empty()) return dir;
    return ".";
}

bool is_regular(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

} // namespace

std::string app_icon_path_in(const std::string& folder)
{
    const fs::path f(folder);
    for (const fs::path& p : {f / "assets" / "korvinale.png", f / "korvinale.png", f / ".." / "assets" / "korvinale.png"})
        if (is_regular(p)) return p.string();
    return {};
}

const std::string& app_icon_path(const char* argv0)
{
    static const std::string* path = new std::string(app_icon_path_in(icon_folder(argv0)));
    return *path;
}

void app_set_window_icon(PlatformWindow* window, const char* argv0)
{
    if (!window) return;
    const std::string& path = app_icon_path(argv0);
    if (path.empty()) return;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    std::vector<uint8_t> bytes;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size >= 1 && std::fseek(f, 0, SEEK_SET) == 0) {
        bytes.resize(size_t(size));
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    }
    std::fclose(f);
    if (bytes.empty() || bytes.size() > 0x7FFFFFFF) return;
    int w = 0, h = 0, n = 0;
    stbi_uc* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4);
    if (!px) return;
    if (w > 0 && h > 0) platform_window_set_icon_rgba(window, px, w, h);
    stbi_image_free(px);
}
