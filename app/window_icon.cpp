// The window icon (see host_bringup.h).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/host_bringup.h"
#include "assets/texture_image.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/host_video.h"

namespace fs = std::filesystem;

namespace {

// Finds an icon PNG near the program and hands its pixels to the window. The search settles on one
// folder first, then tries fixed places in and beside it; app_icon_path keeps that answer for the
// rest of the run. A step that fails returns an empty string or leaves early, so without a usable
// icon the window is simply not given one.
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
    // The error code overload keeps a lookup failure from throwing; such a path counts as not
    // regular.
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

// The first call decides: a later call returns the same path whatever argv0 it passes. The string
// is never freed, so the reference stays valid until the process ends.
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
    // Stays below 1 when seeking or telling fails or the file is empty; bytes then stays empty and
    // the decode is skipped.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size >= 1 && std::fseek(f, 0, SEEK_SET) == 0) {
        bytes.resize(size_t(size));
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    }
    std::fclose(f);
    // The same decoders and limits as texture images (a 1024 x 1024 icon at most).
    TextureImage image;
    std::string error;
    if (bytes.empty() || !hd_decode_image(bytes.data(), bytes.size(), 4ull << 20, &image, &error)) return;
    platform_window_set_icon_rgba(window, image.rgba.data(), int(image.width), int(image.height));
}
