// Disc image selection and the identity check: which image the CD-ROM drive holds. The
// sources are tried in order: --disc (alone: no fall-back), the configured path (settings.toml
// [disc] path, else the game's listed disc), the image remembered in disc.cfg. There is no
// file dialog on this platform: where one would open, start-up says what to give on the
// command line and goes on as if it was cancelled. Main thread, start-up.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct GameConfig;

// The disc key of an image path: the file name's stem, upper-cased.
std::string app_disc_key(const std::string& path);
// The per-disc expected game IDs and netplay fingerprints and the netplay content rule of the
// game configuration (cleared first; empty for a game that lists none).
void app_disc_ids_from_config(const GameConfig& g);
void app_disc_ids_clear();
// The netplay content rule for an image: the game's rule, with the listed disc's own TOC
// fingerprint when the game lists per-disc fingerprints.
struct NetplayTocRequirement;
NetplayTocRequirement app_disc_netplay_requirement(const std::string& path);
// The expected ID of an image: the default when the game lists no per-disc IDs; else the ID
// of the listed disc with the same key, or "" (no check) for an image that is not listed.
std::string app_disc_expected_id(const std::string& path, const std::string& default_id);
// The image the drive is to open for a chosen path (a complete .cue sheet for a .bin, ...).
std::string app_disc_mount_path(const std::string& path);
// Inspects the image: a readable image is accepted (with the "Disc Image Warning" when it
// names another game); a file without an ISO 9660 volume where a disc has it is refused with
// "Not a Disc Image", an unreadable one with "Disc Image Not Found".
bool app_check_disc_image(const std::string& path, const std::string& default_id);
// For a multi-disc game: disc n (1-based) of the list, unless the current path has that
// disc's key (the user's own copy wins); the current path when n is out of range or the list
// holds fewer than two discs.
std::string app_disc_list_choose(const std::vector<std::filesystem::path>& list, int n, const std::string& current);
// The 0-based index of the listed disc with the path's key; -1 when none (or for "").
int app_disc_list_index(const std::vector<std::filesystem::path>& list, const std::string& path);
// Where a file dialog would open: this platform has none, so what to give instead (the option,
// after the explanation when one is given) goes to standard error and, in a windowed run, into
// a message box titled as the dialog would be. Always false (as a cancelled dialog).
bool app_open_file_dialog(const char* title, const char* option_name, const char* explanation = nullptr);
// Remembers path in name (disc.cfg, bios.cfg) in the base directory: relative to it when the
// file lies below it, with '/' separators, one line. Published atomically; a failure leaves
// the previous file and is otherwise ignored.
void app_remember_path(const std::string& base_dir, const char* name, const std::string& path);

// The path the drive opens for the accepted image: the mods' private disc when the plan built
// one (said on standard output, the stock disc staying the accepted one), else the image.
std::string app_disc_path_to_mount(const std::string& accepted);

struct DiscSelectRequest {
    const char* cli_disc = nullptr;  // --disc
    bool game_config = false;        // a game configuration was loaded
    std::string configured;          // the configured disc path ("" none)
    std::string configured_from;     // the file that names it (game.toml's path, settings.toml)
    std::string project_root;        // the folder game.toml's relative paths are taken from
    std::string game_id;             // the game's own ID
    std::string game_title = "Korvinale";
};
// Runs the selection; the accepted image's mount path, or "" when none.
std::string app_select_disc(const DiscSelectRequest& req, const std::string& base_dir, const char* argv0);
