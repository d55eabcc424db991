// The mod runtime's process-wide state: one ModsState built on first use and destroyed at
// process exit, the records the disc layer keeps in it, and the runtime's own operations that
// other mod runtime files share (start-up, media preparation, derived discs, plan application,
// the disc layer and disc file access). Everything runs on the start-up thread, which becomes
// the emulation thread; only the state's first construction is synchronised.
#pragma once

#include "mods/mod_package_manager.h"
#include "mods/mod_plan.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct CpuContext;
struct DiscImage;

namespace KorvinaleV4 {

// One data extent appended after the disc's lead-out: sector_count stored sectors of 2336
// bytes (the Mode 2 part of a raw sector) inside a resource's media of the active plan.
struct ModDiscExtent {
    uint32_t start_lba = 0;
    uint32_t sector_count = 0;
    const uint8_t* data = nullptr;
};

// One track of the replacement audio track list: 2352-byte sectors from memory, or (data
// null) from the mounted image starting at source_lba.
struct ModAddedTrack {
    uint32_t start_lba = 0;
    uint32_t sector_count = 0;
    uint32_t source_lba = 0;
    const uint8_t* data = nullptr;
};

// Sector number -> indices into the active plan's patches or overlays.
using ModSectorIndex = std::map<uint32_t, std::vector<uint64_t>>;

struct ModsState {
    int32_t sandbox_depth = 0;
    int32_t hook_depth = 0;
    std::vector<ModDiscExtent> disc_extents;
    std::vector<ModAddedTrack> added_tracks;
    uint32_t extra_track_start = 0;
    bool disc_layout_open = false;
    ModPackageManager manager;
    ModPlan active_plan;
    ModPlan last_resolved_plan;
    ModSectorIndex disc_raw_patch_index;
    ModSectorIndex disc_user_patch_index;
    ModSectorIndex disc_raw_overlay_index;
    ModSectorIndex disc_user_overlay_index;
    std::string game_id;
    std::string last_error;
    std::string exe_sha256;
    std::string disc_sha256;
    std::filesystem::path disc_path;
    std::filesystem::path derived_disc_path;
    uint32_t game_entry = 0;  // physical address of the main executable's entry point
    bool mods_loaded = false;
    bool plan_applied = false;
    // The main_exe guard refused the active plan at the entry point: no later entry or state
    // load writes its executable patches in this run.
    bool plan_refused = false;
    bool disc_plan_active = false;
    bool disc_patches_disabled = false;
    bool netplay_sandbox = false;
    const ModPlanPlugin* current_plugin = nullptr;
    CpuContext* current_cpu = nullptr;
    bool hook_return_requested = false;
    uint64_t disc_file_reads = 0;  // whole-file reads served by mod_disc_read_file
};

// The one state; the first call builds it and arranges its destruction at exit.
ModsState& mods_state();

// The content fingerprint this machine's netplay resolution must reproduce ("" at start).
void mod_netplay_set_content_fingerprint(const std::string& text);
const std::string& mod_netplay_content_fingerprint();
// A saved copy of the whole package manager for the netplay plans (null when empty).
std::unique_ptr<ModPackageManager>& mod_netplay_restore_point();

// Forgets the active and the last resolved plan, the disc layout and the sector indexes (a new
// run's start, a vanilla netplay session).
void mods_plan_forget(ModsState& s);
std::string mods_active_plan_fingerprint();
ModPackageManager& mods_package_manager();
std::filesystem::path mods_derived_disc_path();

// ---- Start-up ----
// Lowercase hex SHA-256 of a file, or of the decoded raw sectors of a CHD image (the data
// file of a CUE sheet). An empty path succeeds with an empty digest.
bool mod_image_fingerprint(const std::filesystem::path& path, std::string& digest, std::string* error);
// The texture-pack folder name of a game id: bytes other than letters, digits, '-' and '_'
// become '_'; "game" for an empty id.
std::string mod_texture_pack_folder_name(const std::string& game_id);

// ---- Media preparation (start-up, after the disc image is chosen) ----
// The imports folder: $XDG_DATA_HOME (or ~/.local/share) / "korvinale/imports"; the
// temporary folder when no data folder can be formed.
std::filesystem::path mod_imports_folder();
bool mod_imports_scan(const std::filesystem::path& disc_image, std::string* error);
bool mods_resolve_plan(const std::filesystem::path& disc_image, std::string* error, bool persist);
bool mods_resolve_relaunch(const std::filesystem::path& disc_image, std::string* error);
// Checks the plan, verifies stock overlay ranges, builds the derived disc, saves the
// selections (persist) and installs the plan as the active one with its sector indexes.
bool mod_plan_prepare_media(ModPlan plan, bool persist, bool netplay_checks, std::string* error);
// The stock-range check of one overlay against the image at disc_path; false with last_error.
bool mod_overlay_stock_range_ok(const ModPlanOverlay& overlay);

// ---- Derived discs ----
// The derived disc of the plan, built or found in the cache: *out is empty when the plan has
// none. False with last_error set.
bool mod_prepare_derived_disc(const ModPlan& plan, std::filesystem::path* out);
// The data file of the stock image at disc_path (the first FILE of a CUE sheet); empty with
// last_error set on failure.
std::filesystem::path mod_disc_cue_source_file();
// The decoder: $KORVINALE_XDELTA3 when set and not empty, else "xdelta3" found on PATH
// (empty when it is nowhere).
std::filesystem::path mod_xdelta3_decoder();
// Runs "<decoder> -f -n -d -s <source> <patch> <output>" as a child process (an argument
// array, no shell); false with last_error set unless it exits with status 0.
bool mod_run_xdelta3(const std::filesystem::path& decoder, const std::filesystem::path& source,
                     const std::filesystem::path& patch, const std::filesystem::path& output);
bool mod_derived_disc_size_ok(const std::filesystem::path& path, const ModPlanDerivedDisc& disc);
// One argument quoted for the Windows command-line parser (kept for command lines shown to
// the user and for Windows builds).
std::string mod_quote_command_arg(const std::string& text);

// ---- Plan application ----
void mod_plan_write_patch(const ModPlanPatch& patch);

// ---- Disc layer ----
// Applies the active plan's disc patches and overlays to one sector (raw: 2352-byte raw
// address space, then the user-data pass of a Mode 2 Form 1 sector; else 2048-byte user data).
void mod_disc_apply_patches(uint32_t lba, bool raw, uint8_t* buffer, size_t size);
// Empties the disc extents and added tracks.
void mod_disc_layout_clear();
// Fills the four sector indexes from the active plan.
void mod_disc_build_index();
// The image disc reads go to: the derived disc when there is one, else the stock image.
std::filesystem::path mod_mounted_image_path();
// The media of the current plug-in's resource `id` in the active plan; null and 0 when none.
bool mod_resource_content(const char* id, const uint8_t** data, uint64_t* size);

// ---- Disc file access (a private DiscImage per request, never the drive's) ----
bool mod_disc_read_user_sector(DiscImage& image, uint32_t lba, uint8_t* out2048);
bool mod_disc_find_file(DiscImage& image, const std::string& path, uint32_t* lba, uint32_t* size, bool* directory);
bool mod_disc_locate_file(const std::string& path, uint32_t* lba, uint32_t* size);
bool mod_disc_read_file_into(const std::string& path, uint8_t* buffer, uint64_t buffer_size, uint64_t* size);

}  // namespace KorvinaleV4
