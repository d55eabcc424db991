// BIOS image selection and verification (see bios_select.h).
#include "app/bios_select.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/cli.h"
#include "app/disc_select.h"
#include "app/paths.h"
#include "app/statics.h"
#include "config/bios_file_search.h"
#include "core/bios_backend.h"
#include "core/gen_tables.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* k_usual_bios_name = "SCPH1001.BIN";

bool path_exists(const fs::path& p)
{
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

std::string absolute_text(const fs::path& p)
{
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p.string() : a.string();
}

bool real_image_obtainable()
{
    return bios_backend_any_external() ||
           (!g_app_tool_root.empty() && bios_backend_toolchain_ready(g_app_tool_root.c_str()));
}

void prompt_for_bios()
{
    const std::string accepted = app_bios_accepted_list();
    const std::string title = g_app_game_title + " \xE2\x80\x94 PlayStation BIOS needed";
    const std::string text = g_app_game_title +
                             " requires a PlayStation BIOS.\n\nThis build requires the exact image it was compiled "
                             "from: " +
                             accepted + ". Usually named " + k_usual_bios_name +
                             " and exactly 512 KB. Dump from your own console or otherwise legally obtain it.\n\n"
                             "Give its path on the command line: --bios /path/to/" +
                             k_usual_bios_name;
    // Where the file dialog would open: it says which option to give, and counts as cancelled.
    // A windowed run shows both in one box.
    const std::string dialog = g_app_game_title + " \xE2\x80\x94 Step 1 of 2: select PlayStation BIOS (" + accepted + ")";
    if (g_app_headless) {
        app_show_info(title.c_str(), text.c_str());
        app_open_file_dialog(dialog.c_str(), "--bios");
    } else {
        app_open_file_dialog(dialog.c_str(), "--bios", text.c_str());
    }
}

// "ID (524288 bytes, CRC-32 XXXXXXXX, SHA-256 ...)": the image a backend was translated from, as
// the translator recorded it.
std::string image_identity(const psx_bios_image* im)
{
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, " (%u bytes, CRC-32 %08X, SHA-256 ", im->size, im->crc32);
    return std::string(im->image_id && *im->image_id ? im->image_id : "?") + numbers +
           (im->sha256 && *im->sha256 ? im->sha256 : "unknown") + ")";
}

// The image at path, when it is the shipped backend's and that backend is now active.
bool activate_if_shipped(const std::string& path, const BiosModule* shipped)
{
    return !path.empty() && path_exists(path) && app_find_bios_backend(path, nullptr, nullptr) == shipped &&
           bios_backend_activate(shipped);
}

// A release ships its image beside the program: the shipped path, or the "Bundled BIOS Missing"
// report and empty.
std::string use_bundled_image(const BiosModule* shipped, const char* argv0)
{
    const std::string p = app_resolve_bios_path(k_app_shipped_bios_path, argv0);
    if (activate_if_shipped(p, shipped)) return p;
    const std::string text = std::string("This build ships its own BIOS (") +
                             (shipped->image->image_id ? shipped->image->image_id : "?") +
                             "), but the bundled image is missing or does not match.\n\nExpected next to the "
                             "executable:\n" +
                             (k_app_shipped_bios_path[0] ? k_app_shipped_bios_path : "(default path)") +
                             "\n\nReinstall or rebuild.";
    app_show_error("Bundled BIOS Missing", text.c_str());
    return {};
}

// What one place the translated image is looked for holds, for the report.
std::string place_state(const std::string& path)
{
    if (!path_exists(path)) return "missing";
    uint32_t crc = 0, size = 0;
    if (!bios_read_file(path.c_str(), &crc, &size)) return "cannot be read";
    char text[96];
    std::snprintf(text, sizeof text, "another image, %u bytes, CRC-32 %08X", size, crc);
    return text;
}

// A build translated from the user's own image (the tree records where it lay) looks for it
// there, then beside the program as bios/<its file name>, then as the shipped bios/openbios.bin;
// the path it runs with, or empty after a "BIOS Not Found" report that names the image and
// every place looked at.
std::string use_translated_image(const BiosModule* shipped, const char* origin, const char* argv0)
{
    struct Place {
        std::string path;
        const char* what;
    };
    std::vector<Place> places = {{origin, "where this build was translated from"}};
    const std::string own_name = "bios/" + fs::path(origin).filename().string();
    for (const std::string& beside : {own_name, std::string(k_app_shipped_bios_path)}) {
        std::string p = app_resolve_bios_path(beside.c_str(), argv0);
        if (!fs::path(p).is_absolute()) p = (app_base_dir(argv0) / beside).string();
        bool seen = false;
        for (const Place& q : places) seen = seen || q.path == p;
        if (!seen) places.push_back({p, "beside the program"});
    }
    for (const Place& q : places)
        if (activate_if_shipped(q.path, shipped)) return q.path;
    std::string text = "This build was translated from the BIOS image " + image_identity(shipped->image) +
                       ", which is in none of the places it is looked for:\n";
    for (const Place& q : places) text += "  " + q.path + " (" + q.what + ": " + place_state(q.path) + ")\n";
    text += "\nPut that image in one of these places, or name it with --bios PATH.";
    app_show_error("BIOS Not Found", text.c_str());
    return {};
}

// The image the build's own backend was made from: see use_translated_image and
// use_bundled_image.
std::string use_shipped(const BiosModule* shipped, const char* argv0)
{
    const char* origin = gen_builtin_bios_origin;
    return origin && *origin ? use_translated_image(shipped, origin, argv0) : use_bundled_image(shipped, argv0);
}

} // namespace

std::string app_resolve_bios_path(const char* text, const char* argv0)
{
    if (!text || !*text) return {};
    const fs::path p(text);
    if (path_exists(p)) return absolute_text(p);
    const fs::path located(cfg_locate_bios_file(p.string()));
    if (located != p) return absolute_text(located);
    if (p.is_absolute()) return p.string();
    const fs::path base = app_base_dir(argv0);
    const fs::path found = app_find_ancestor_with(base, p);
    if (!found.empty()) return (found / p).string();
    std::error_code ec;
    fs::path dir = fs::absolute(base, ec);
    if (ec) dir = base;
    for (;;) {
        const fs::path candidate = dir / p;
        const fs::path l(cfg_locate_bios_file(candidate.string()));
        if (l != candidate && path_exists(l)) return l.string();
        const fs::path parent = dir.parent_path();
        if (parent.empty() || parent == dir) break;
        dir = parent;
    }
    const fs::path in_tree = app_find_ancestor_with(base, fs::path("korvinale-v4") / p);
    if (!in_tree.empty()) return (in_tree / "korvinale-v4" / p).string();
    return p.string();
}

const BiosModule* app_find_bios_backend(const std::string& path, uint32_t* crc_out, uint32_t* size_out)
{
    uint32_t crc = 0, size = 0;
    if (!bios_read_file(path.c_str(), &crc, &size)) return nullptr;
    if (crc_out) *crc_out = crc;
    if (size_out) *size_out = size;
    return bios_backend_find_image(crc, size);
}

std::string app_bios_accepted_list()
{
    std::string text;
    const int n = bios_backend_count();
    // A build translated from the user's own image names it first, as the translator recorded it.
    const BiosModule* own = bios_backend_first_bundled();
    if (own && gen_builtin_bios_origin && *gen_builtin_bios_origin) text = image_identity(own->image);
    for (int i = 0; i < n; ++i) {
        const psx_bios_image* im = bios_backend_at(i)->image;
        if (im->bundled) continue;
        if (!text.empty()) text += ", ";
        text += std::string(im->image_id ? im->image_id : "?") + " (" + std::to_string(im->size / 1024) + " KB)";
    }
    uint32_t count = 0;
    const BiosModelRecord* models = bios_model_records(&count);
    if (!g_app_tool_root.empty() && bios_backend_toolchain_ready(g_app_tool_root.c_str())) {
        for (uint32_t i = 0; i < count; ++i) {
            if (text.find(models[i].display_name) != std::string::npos) continue;
            if (!text.empty()) text += ", ";
            text += std::string(models[i].display_name) + " (512 KB, built on first use)";
        }
    }
    return text.empty() ? "(this build ships its own BIOS)" : text;
}

bool app_verify_bios(const std::string& path)
{
    uint32_t crc = 0, size = 0;
    const BiosModule* b = app_find_bios_backend(path, &crc, &size);
    if (b) return bios_backend_activate(b) != 0;
    const char* model = bios_image_model_name(crc, size);
    if (!g_app_tool_root.empty() && bios_backend_toolchain_ready(g_app_tool_root.c_str()) && model) {
        if (!bios_module_cached_path(path.c_str(), g_app_tool_root.c_str())) {
            const std::string text = std::string(model) +
                                     " is not part of this build, so it will be compiled from your own image now. "
                                     "This happens once and can take a minute; the game starts when it finishes.";
            app_show_info("Preparing your BIOS", text.c_str());
        }
        char error[256] = {};
        const BiosModule* built = bios_backend_ensure(path.c_str(), g_app_tool_root.c_str(), 1, error, sizeof error);
        if (built) return bios_backend_activate(built) != 0;
        const std::string text = std::string("Could not build a backend for this BIOS: ") + error +
                                 "\n\nSee the log beside the executable. Clear the BIOS field to play on the bundled "
                                 "OpenBIOS.";
        app_show_error("BIOS Not Prepared", text.c_str());
        return false;
    }
    // Not cut to a fixed buffer: the list of accepted images may be long, and its end (the
    // identities) is what the user compares.
    char head[128];
    std::snprintf(head, sizeof head, "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.",
                  (unsigned long long)size, crc);
    const std::string text = std::string(head) + "\n\nThis build accepts: " + app_bios_accepted_list() +
                             "\n\nThe compiled-in code would execute against mismatched data and crash.";
    app_show_error("BIOS Mismatch", text.c_str());
    return false;
}

std::string app_read_remembered_path(const std::string& base_dir, const char* name)
{
    FILE* f = std::fopen((fs::path(base_dir) / name).c_str(), "r");
    if (!f) return {};
    char line[4096];
    std::string value;
    if (std::fgets(line, sizeof line, f)) value = line;
    std::fclose(f);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    if (value.empty()) return {};
    const fs::path p(value);
    return p.is_absolute() ? value : (fs::path(base_dir) / p).string();
}

std::string app_select_bios(const BiosSelectRequest& req, const std::string& base_dir, const char* argv0)
{
    const BiosModule* shipped = bios_backend_first_bundled();
    g_app_tool_root = base_dir;
    if (req.from_command_line && req.path && *req.path) {
        // The user named this image: it is never passed over for the shipped one unseen. When
        // it cannot be used, the refusal says why, and a game that prefers the shipped image
        // goes on with it (saying so).
        const std::string named = app_resolve_bios_path(req.path, argv0);
        if (!path_exists(named)) {
            const std::string text = "The BIOS named on the command line does not exist:\n" + std::string(req.path) +
                                     (named != req.path ? "\n(looked for as " + named + ")" : std::string()) +
                                     "\n\nThis build accepts: " + app_bios_accepted_list();
            app_show_error("BIOS Not Found", text.c_str());
        } else if (app_verify_bios(named)) {
            return named;
        }
        if (!(req.prefer_openbios && shipped)) return {};
        if (gen_builtin_bios_origin && *gen_builtin_bios_origin)
            std::fprintf(stderr, "korvinale: %s is not used; the game runs on the BIOS this build was translated from (%s)\n",
                         req.path, shipped->image->image_id ? shipped->image->image_id : "?");
        else
            std::fprintf(stderr, "korvinale: %s is not used; the game runs on the bundled BIOS (%s)\n", req.path,
                         k_app_shipped_bios_path);
        return use_shipped(shipped, argv0);
    }
    std::string candidate;
    if (!(req.prefer_openbios && shipped && !real_image_obtainable())) {
        if (req.path && *req.path) {
            candidate = app_resolve_bios_path(req.path, argv0);
        } else {
            const std::string r = app_read_remembered_path(base_dir, "bios.cfg");
            if (!r.empty() && path_exists(r)) candidate = r;
        }
    }
    if (candidate.empty() || !path_exists(candidate)) {
        if (req.prefer_openbios && shipped) return use_shipped(shipped, argv0);
        prompt_for_bios();
        return {};
    }
    if (app_verify_bios(candidate)) return candidate;
    if (shipped && req.prefer_openbios) return use_shipped(shipped, argv0);
    return {};
}
