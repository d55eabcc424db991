// Disc image selection and the identity check (see disc_select.h).
#include "app/disc_select.h"

#include <cctype>
#include <cstdio>
#include <system_error>
#include <unordered_map>

#include "app/bios_select.h"
#include "app/cli.h"
#include "app/paths.h"
#include "cdrom/disc_inspect.h"
#include "cdrom/disc_path.h"
#include "config/game_config.h"
#include "config/user_settings.h"
#include "mods/mods.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

std::unordered_map<std::string, std::string> g_expected_ids;
std::unordered_map<std::string, std::string> g_netplay_fps;
NetplayTocRequirement g_netplay_rule = {};

bool exists(const std::string& p)
{
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

std::string upper(std::string s)
{
    for (char& ch : s) ch = char(std::toupper((unsigned char)ch));
    return s;
}

// Accepts the image at path when it exists and passes the check.
bool usable(const std::string& path, const std::string& id)
{
    return exists(path) && app_check_disc_image(path, id);
}

// Resolves a chosen path to the image the drive is to open; a sheet that is there but cannot
// be mounted says why on standard error at once (its refusal follows; a missing file has its
// own message).
DiscMountResult resolve(const std::string& chosen)
{
    DiscMountResult r = disc_resolve_image_path(chosen);
    if (!r.message.empty() && !r.data_fallback && !r.cue_substituted && exists(chosen)) {
        std::fprintf(stderr, "korvinale: %s\n", r.message.c_str());
        std::fflush(stderr);
    }
    return r;
}

// An accepted image with what its resolution noted: a sheet mounted in place of the chosen
// data file (standard output), or a data file mounted in place of a sheet that lost its audio
// tracks (a warning, as the user's dump is incomplete).
std::string accepted(const DiscMountResult& r)
{
    if (r.data_fallback && !r.message.empty()) {
        app_show_error("Disc Audio Tracks Unavailable", r.message.c_str());
    } else if (r.cue_substituted && !r.message.empty()) {
        std::printf("korvinale: %s\n", r.message.c_str());
        std::fflush(stdout);
    }
    return r.mount_path;
}

// "Disc Image Not Found" for a configured disc that does not exist: the file that names it, the
// path looked at and, for game.toml, the folder its relative paths are taken from.
void report_missing_configured(const DiscSelectRequest& req, const std::string& looked_at)
{
    std::string text = "The disc image named in " + (req.configured_from.empty() ? std::string("game.toml") : req.configured_from) +
                       " does not exist:\n" + looked_at;
    if (!req.project_root.empty())
        text += "\n\nRelative paths in game.toml are taken from its project root, " + req.project_root +
                " (the nearest folder at or above game.toml that holds .gitignore, .git or CMakeLists.txt, else "
                "game.toml's own folder).";
    text += "\n\nCorrect the path, or give the image with --disc PATH.";
    app_show_error("Disc Image Not Found", text.c_str());
}

} // namespace

std::string app_disc_key(const std::string& path)
{
    return upper(fs::path(path).stem().string());
}

void app_disc_ids_clear()
{
    g_expected_ids.clear();
    g_netplay_fps.clear();
    g_netplay_rule = {};
}

void app_disc_ids_from_config(const GameConfig& g)
{
    app_disc_ids_clear();
    for (size_t i = 0; i < g.discs.size() && i < g.disc_serials.size(); ++i)
        if (!g.disc_serials[i].empty()) g_expected_ids[app_disc_key(g.discs[i].string())] = g.disc_serials[i];
    for (size_t i = 0; i < g.discs.size() && i < g.required_disc_fps.size(); ++i)
        if (!g.required_disc_fps[i].empty()) g_netplay_fps[app_disc_key(g.discs[i].string())] = g.required_disc_fps[i];
    g_netplay_rule.require_full_cue = g.require_cue ? 1 : 0;
    g_netplay_rule.tracks = g.required_tracks;
    g_netplay_rule.check_lead_out = g.has_required_leadout_lba ? 1 : 0;
    g_netplay_rule.lead_out = uint32_t(g.required_leadout_lba);
    g_netplay_rule.toc_fingerprint = g.required_disc_fp;
}

NetplayTocRequirement app_disc_netplay_requirement(const std::string& path)
{
    NetplayTocRequirement r = g_netplay_rule;
    const auto it = g_netplay_fps.find(app_disc_key(path));
    if (it != g_netplay_fps.end()) r.toc_fingerprint = it->second;
    return r;
}

std::string app_disc_expected_id(const std::string& path, const std::string& default_id)
{
    if (g_expected_ids.empty()) return default_id;
    const auto it = g_expected_ids.find(app_disc_key(path));
    return it == g_expected_ids.end() ? std::string() : it->second;
}

std::string app_disc_mount_path(const std::string& path)
{
    return disc_resolve_image_path(path).mount_path;
}

bool app_check_disc_image(const std::string& path, const std::string& default_id)
{
    const std::string expected = app_disc_expected_id(path, default_id);
    const DiscInspection insp = disc_inspect(path, expected, 0, false, false, nullptr);
    // A sheet that does not describe its files is refused with its lines and their causes; lines
    // it had to pass over are warned about, and the disc runs without what they leave out.
    if (!insp.sheet_refusal.empty()) {
        const std::string refusal = "The cue sheet does not describe its files, so the disc cannot be read:\n" +
                                    insp.sheet_refusal + "\n\nSelected path:\n" + path;
        app_show_error("Disc Image Refused", refusal.c_str());
        return false;
    }
    if (!insp.sheet_warnings.empty()) {
        const std::string warning = "The cue sheet has lines that leave part of the disc out:\n" + insp.sheet_warnings +
                                    "\n\nSelected path:\n" + path + "\n\nThe runtime runs the disc without them.";
        app_show_error("Disc Image Warning", warning.c_str());
    }
    const bool id_ok = expected.empty() || insp.id_matched;
    std::string text = insp.error;
    if (insp.opened && insp.iso_found && !id_ok && text.empty())
        text = "The disc header is readable, but it does not contain the expected game ID " + upper(expected) +
               " in the early disc metadata.";
    // A file without the ISO 9660 volume descriptor at the places a PlayStation disc has it is no
    // disc image at all (a text file, a picture, an archive): nothing on it can boot, so it is
    // refused as a missing disc is, instead of a run that shows a black window forever.
    if (insp.opened && !insp.iso_found) {
        const std::string refusal =
            text + "\n\nThis file is not a PlayStation disc image. Give a CUE sheet with its BIN tracks, or a BIN, IMG, "
                   "ISO, CAR or CHD image of the game's disc.\n\nSelected path:\n" + path;
        app_show_error("Not a Disc Image", refusal.c_str());
        return false;
    }
    if (insp.opened) {
        if (!id_ok) {
            const std::string warning = text + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.";
            app_show_error("Disc Image Warning", warning.c_str());
        }
        return true;
    }
    const std::string refusal = text + "\n\nSelected path:\n" + path;
    app_show_error("Disc Image Not Found", refusal.c_str());
    return false;
}

std::string app_disc_list_choose(const std::vector<fs::path>& list, int n, const std::string& current)
{
    if (list.size() < 2 || n < 1 || size_t(n) > list.size()) return current;
    const std::string entry = list[size_t(n) - 1].string();
    if (!current.empty() && app_disc_key(current) == app_disc_key(entry)) return current;
    return entry;
}

int app_disc_list_index(const std::vector<fs::path>& list, const std::string& path)
{
    if (path.empty()) return -1;
    const std::string key = app_disc_key(path);
    for (size_t i = 0; i < list.size(); ++i)
        if (app_disc_key(list[i].string()) == key) return int(i);
    return -1;
}

bool app_open_file_dialog(const char* title, const char* option_name, const char* explanation)
{
    if (g_app_headless) {
        std::fprintf(stderr,
                     "korvinale: headless \xE2\x80\x94 cannot prompt for '%s'.\n  Supply it on the command line:  %s "
                     "<path>   (or set it in game.toml).\n",
                     title, option_name);
        std::fflush(stderr);
        return false;
    }
    // A windowed user gets the same advice in a box, since no dialog opens.
    std::string text = explanation && *explanation ? std::string(explanation) + "\n\n" : std::string();
    text += std::string("There is no file dialog on this system to choose it with. Give it on the command line:\n  "
                        "korvinale ") +
            option_name +
            " /path/to/file\n(or set it in game.toml or settings.toml). A file given this way that starts is "
            "remembered for the next start.";
    app_show_error(title, text.c_str());
    return false;
}

void app_remember_path(const std::string& base_dir, const char* name, const std::string& path)
{
    std::string text = cfg_path_relative_to(path, base_dir).string();
    for (char& ch : text)
        if (ch == '\\') ch = '/';
    text += '\n';
    const std::string file = (fs::path(base_dir) / name).string();
    platform_publish_file(file.c_str(), text.data(), text.size(), nullptr);
}

std::string app_disc_path_to_mount(const std::string& accepted)
{
    const ModPrivateDisc* own = mods_private_disc();
    if (!own || !own->path || !*own->path) return accepted;
    std::printf("korvinale: stock disc remains %s; mounting private mod cache %s\n", accepted.c_str(), own->path);
    return own->path;
}

std::string app_select_disc(const DiscSelectRequest& req, const std::string& base_dir, const char* argv0)
{
    // 1. --disc, alone.
    if (req.cli_disc && *req.cli_disc) {
        const DiscMountResult r = resolve(req.cli_disc);
        return app_check_disc_image(r.mount_path, req.game_id) ? accepted(r) : std::string();
    }
    // 2. The configured path.
    if (!req.game_config && req.configured.empty()) return {};
    if (!req.configured.empty()) {
        std::string p = req.configured;
        if (!fs::path(p).is_absolute()) {
            const fs::path found = app_locate_config_file(p.c_str(), argv0);
            if (!found.empty()) p = found.string();
        }
        const DiscMountResult m = resolve(p);
        if (usable(m.mount_path, req.game_id)) return accepted(m);
        // A named file that is not there is the user's mistake to see, with where it was looked for.
        if (!exists(m.mount_path) && !exists(p)) report_missing_configured(req, p);
    }
    // 3. The remembered image.
    const std::string r = app_read_remembered_path(base_dir, "disc.cfg");
    if (!r.empty()) {
        const DiscMountResult m = resolve(r);
        if (usable(m.mount_path, req.game_id)) return accepted(m);
    }
    // 4. The dialog this platform does not have.
    const std::string title = "Select " + req.game_title + " disc image (.cue / .bin / .img / .iso / .car / .chd)";
    app_open_file_dialog(title.c_str(), "--disc");
    return {};
}
