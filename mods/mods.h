// Mod runtime: the services other subsystems call. The disc layer, disc file access, start-up
// and plan application are the mod runtime's own (mods_state.h); the hook runtime is
// mod_hooks.cpp, the host services mod_host_services.cpp and mod_texture_banks.cpp, the services
// for extension code mods/mod_services.h and mod input mods/mod_input.h.
#pragma once

#include <cstdint>

#include "core/cpu_gates.h"
#include "core/mod_links.h"

struct CpuContext;

// Sector supply of the active plan: 1 when the LBA lies in a data extent appended by the
// plan and the sector was written (raw 0: 2048 user bytes, raw 1: a 2352-byte Mode 2
// sector); 0 otherwise, also for a short buffer or no plan.
int mod_disc_read_extent_sector(uint32_t lba, int32_t raw, uint8_t* buffer, uint32_t length);
// Applies the plan's disc patches to a sector just read; nothing without a plan.
void mod_disc_post_read(uint32_t lba, int32_t raw, uint8_t* buffer, uint32_t length);
// Start LBA of the extra data track carrying appended mod data; 0 when there is none.
uint32_t mod_disc_extra_track_start();
// The larger of the given lead-out and the end of the last appended extent.
uint32_t mod_disc_lead_out(uint32_t lead_out);
// Track count of the derived disc layout; 0 when the plan keeps the disc's track list.
int mod_disc_track_count();
// Start LBA of a derived-layout track; index 0 gives the layout's lead-out, index 1 and
// indices beyond the layout give 0.
uint32_t mod_disc_track_start(int index);
// 1: the LBA is in an added audio track held in memory (2352 bytes written); 2: it maps to
// *mapped_lba of the source image; 0 otherwise.
int mod_disc_read_added_track(uint32_t lba, uint8_t* buffer, uint32_t length, uint32_t* mapped_lba);

// ---- Disc layout services for the plug-ins' apply callbacks (1 done, 0 refused) ----
// One requested track of mod_disc_add_tracks: a resource's 2352-byte sectors (resource_id set,
// source_track 0) or an audio track of the mounted image (resource_id null, offset and
// sector_count 0).
struct ModTrackSpec {
    const char* resource_id;
    uint64_t offset;
    uint32_t sector_count;
    uint32_t source_track;
};
// Appends sector_count stored 2336-byte sectors of the current plug-in's resource, from byte
// offset on, after the disc's end (the extra data track); *start_lba = its first sector.
int mod_disc_append_extent(const char* resource_id, uint64_t offset, uint32_t sector_count, uint32_t* start_lba);
// Appends one added audio track per request; all or none. The arrays get each track's first
// sector and length (zero on refusal).
int mod_disc_add_tracks(const ModTrackSpec* requests, uint32_t count, uint32_t* starts, uint32_t* counts);
// Appends one added track (data null: read from the mounted image at source_lba).
int mod_disc_allocate_extent(uint32_t sector_count, uint32_t source_lba, const uint8_t* data, uint32_t* start_lba);

// Runs the VBlank callback of every active plug-in.
void mod_run_vblank_callbacks();
// Texture bank carried by a shaded textured triangle packet inside a mod-registered region; 0
// when the packet is not such a packet.
uint32_t mod_polygon_texture_bank(uint32_t packet_addr, const uint32_t* words, int32_t count);
// The pixels of a texture bank the plan supplies (id 1..65535): 16-bit VRAM words, rows of
// *width; false when the plan has no such bank.
bool mod_texture_bank_lookup(uint32_t id, const uint16_t** pixels, int32_t* width, int32_t* height);
// Reads the sub-pixel positions and weights of a mod packet; 1 when all are valid.
int32_t mod_region_read_htp1(uint32_t packet_addr, float* weights3, float* positions6);

// What code that switches or rolls back guest execution saves and restores of the mod
// hook state: ModHookContext (core/mod_links.h).
void mod_hook_context_save(ModHookContext* out);
// Puts a saved hook context back (the scheduler passes a zero-filled one).
void mod_hook_context_restore(const ModHookContext* saved);
// True while a mod hook callback runs (no safe-point action then).
bool mod_hook_active();

// mod_host_gates_present (core/cpu_gates.h): nonzero once the active plan has registered a
// host call gate; run loops call mod_hook_run_host_gate only while it is set.
// Runs the host call gate registered at the guest address: 1 when one ran (the PC field then
// holds ra), 0 when there is none (also above 0xBFFFFFFF or for a null context).
int mod_hook_run_host_gate(CpuContext* ctx, uint32_t address);

// ---- Hooks on the guest path (no plan: none registered) ----
// mod_function_hook_count and mod_instruction_hook_count (core/cpu_gates.h) are non-zero while
// any function hook / instruction hook is registered; callers test them before calling the
// runners.
// Runs the before and replace hooks for a dispatched guest function; true when a replace
// hook took the call (the PC field = r31).
bool mod_hook_run_function_hooks(CpuContext* ctx, uint32_t pc);
// Runs the instruction hooks registered for the guest instruction at pc whose expected word
// equals insn; called before the instruction executes (by the interpreter, and by translated
// code at the instruction sites game.toml lists). A hook must not change the PC.
void mod_hook_run_instruction_hooks(CpuContext* ctx, uint32_t pc, uint32_t insn);
// Applies the mod plan when pc is the main executable's entry (function-entry probe).
void mod_plan_apply_at_boot(uint32_t pc);
// Applies the active plan again after a save-state load replaced RAM (nothing without a plan).
void mod_plan_reapply_after_restore();

// ---- Services for mod code and hooks that other subsystems hand over ----
// The widescreen services the mod runtime offers to mod code; each entry forwards to the
// widescreen engine unchanged.
struct ModWidescreenServices {
    int32_t (*cull_margin)();
    int32_t (*native_margin)();
    uint32_t (*mark_packet_side)(uint32_t addr, int side);
    int (*tag_hud_packet)(uint32_t addr, int side);
    int (*tag_quad_packet)(uint32_t addr);
    int (*tag_scaled_packet)(uint32_t addr, float scale);
    uint32_t (*mark_packet_plain)(uint32_t addr, bool flag);
    void (*set_auto_backdrop_mode)(bool widen);
};
// The widescreen engine hands its services over at start-up; mod code then calls them through
// the installed table (null until installed; null uninstalls).
void mod_widescreen_services_install(const ModWidescreenServices* services);
const ModWidescreenServices* mod_widescreen_services();
// Runs hook with the context at the entry of each listed guest function, before the function;
// replaces the functions hook had, and count 0 removes it. Returns the number of functions the
// mod runtime took (0 without a mod runtime).
int32_t mod_hook_set_entry_hook(void (*hook)(CpuContext* ctx), const uint32_t* functions, int32_t count);
// The last entry hook handed over and its functions (the first k_mod_entry_hook_functions
// kept; count is the whole list's length, 0 when none is set).
constexpr int32_t k_mod_entry_hook_functions = 16;
struct ModEntryHook {
    void (*hook)(CpuContext* ctx);
    uint32_t functions[k_mod_entry_hook_functions];
    int32_t count;
};
const ModEntryHook* mod_entry_hook();

// ---- Pad sampling: the mod input hooks and the sampling sequence are in mods/mod_input.h ----

// ---- What start-up asks of the mod packages and the mod runtime ----
#include <string>
#include <vector>

// Opens the mod package catalog and the selections under mods_dir for the game and takes the
// main executable's fingerprint (exe_path may be empty); false with *error set when the mod
// runtime cannot be used. entry_pc is the main executable's entry point, where the plan's
// executable patches are applied.
bool mods_load_at_startup(const char* mods_dir, const char* game_id, uint32_t entry_pc, const char* exe_path,
                          std::string* error);
// Resolves which installed mods run for this disc and prepares the plan (persist non-zero:
// the selections are saved); false with *error set when the selection cannot be launched.
bool mods_resolve_startup_plan(const char* disc_path, std::string* error, int persist);
// Starts the plug-ins of the resolved plan.
void mods_start_plugins();
// The plan under netplay: the host's plan applied to the local selection, the LAN content
// fingerprint of the session's mods, or only the mods of this player's own view kept. Each is
// false with *error set when it cannot be done.
bool mod_netplay_apply_host_plan(const char* disc_path, std::string* error);
bool mod_netplay_lan_fingerprint(const char* disc_path, std::string* error);
bool mod_netplay_own_view_mods(const char* disc_path, std::string* error);
// Whether the own-view plan of a netplay session has a plug-in with the input role (false
// outside the netplay sandbox).
bool mod_netplay_has_input_plugin();
// Whether a netplay session runs this player's own-view plug-ins (the netplay sandbox is on and
// the active plan has plug-ins); start-up hands it to the widescreen engine's projection gate.
bool mod_netplay_own_view_active();
// Ends the mod runtime's netplay session: the netplay selection cleared, the sandbox left and
// the profile digest emptied.
void mod_netplay_end_session();
// The digest of the resolved plan's mod profile that netplay peers compare (at most 64
// characters; "" without a plan).
std::string mod_plan_profile_digest();
// The derived disc image the resolved plan mounts in place of the stock one; its path is ""
// when the plan derives none.
struct ModPrivateDisc {
    const char* path;
};
const ModPrivateDisc* mods_private_disc();

// ---- Values a mod may own, which start-up puts back before the mods choose again ----
// The internal resolution a mod selected in lines (0 none, else 120..8192); a value outside
// that range is refused (0) and the stored one stays. Start-up clears it before the plug-ins
// start; start-up and the video set-up read it.
int32_t mod_policy_resolution_lines();
int mod_policy_set_resolution_lines(uint32_t lines);
void mod_policy_clear_resolution_lines();
// A mod's widescreen request.
void mod_widescreen_request_set(int32_t on);
int32_t mod_widescreen_request();
// The mod runtime is on and runs at least one plug-in.
bool mods_plugins_active();
// The mod runtime is on and the resolved plan runs at least one package.
bool mods_plan_has_packages();
// Lets the disc layer consult the plan; start-up calls it once the disc is mounted. True.
bool mod_disc_enable();

// ---- Disc file access for the disc cache and built-in extensions ----
// Reads a whole ISO 9660 file of the mounted image (the derived disc when there is one) through
// the plan's disc patches: *bytes = the file padded to whole 2048-byte sectors, *lba its first
// sector, *byte_size its size. max_bytes 0 means the general limit (737,280,000 bytes). False
// with *error = "<path>: no disc mounted", "cannot open disc", "not found on the disc",
// "unsupported size <n>" or "unreadable sector <lba>".
bool mod_disc_read_file(const std::string& path, uint32_t max_bytes, std::vector<uint8_t>* bytes, uint32_t* lba,
                        uint32_t* byte_size, std::string* error);
// The first sector and byte size of a file (not a directory, 1..737,280,000 bytes) on the
// mounted image; false with both 0 otherwise.
bool mod_disc_file_extent(const std::string& path, uint32_t* lba, uint32_t* byte_size);
// The fingerprint of the mod plan in force for the running game; "" when none.
std::string mod_plan_identity();

// ---- Services for extension code (counters, guest memory, options, ...) ----
#include "mods/mod_services.h"
