// Inert mod runtime: no plan is ever active, so every hook answers "nothing to do". The
// disc hooks also record their calls and take settable answers (mods_inert.h), so the disc
// layer can be built and tested before the mod runtime.
#include "mods/mods.h"
#include "mods/mods_inert.h"
#include "present/gte_projection.h"
#include "state/state.h"

#include <cstring>

ModDiscInertAnswers mod_disc_inert = {};

void mod_disc_inert_reset() { std::memset(&mod_disc_inert, 0, sizeof mod_disc_inert); }

int mod_disc_read_extent_sector(uint32_t lba, int32_t raw, uint8_t* buffer, uint32_t length)
{
    return mod_disc_inert.read_extent_sector ? mod_disc_inert.read_extent_sector(lba, raw, buffer, length) : 0;
}

void mod_disc_post_read(uint32_t lba, int32_t raw, uint8_t* buffer, uint32_t length)
{
    (void)buffer;
    ++mod_disc_inert.post_read_calls;
    mod_disc_inert.last_post_read_lba = lba;
    mod_disc_inert.last_post_read_raw = raw;
    mod_disc_inert.last_post_read_length = length;
}

uint32_t mod_disc_extra_track_start() { return mod_disc_inert.extra_track_start; }

uint32_t mod_disc_lead_out(uint32_t lead_out)
{
    return mod_disc_inert.appended_end > lead_out ? mod_disc_inert.appended_end : lead_out;
}

int mod_disc_track_count() { return mod_disc_inert.track_count; }

uint32_t mod_disc_track_start(int index)
{
    if (index < 0 || index >= 100 || index == 1 || index > mod_disc_inert.track_count) return 0;
    return mod_disc_inert.track_starts[index];
}

int mod_disc_read_added_track(uint32_t lba, uint8_t* buffer, uint32_t length, uint32_t* mapped_lba)
{
    return mod_disc_inert.read_added_track ? mod_disc_inert.read_added_track(lba, buffer, length, mapped_lba) : 0;
}

void mod_run_vblank_callbacks() {}
uint32_t mod_polygon_texture_bank(uint32_t, const uint32_t*, int32_t) { return 0; }
int32_t mod_region_read_htp1(uint32_t, float*, float*) { return 0; }

ModBankInertAnswers mod_bank_inert = {};
bool mod_texture_bank_lookup(uint32_t id, const uint16_t** pixels, int32_t* width, int32_t* height)
{
    ++mod_bank_inert.lookups;
    return mod_bank_inert.lookup ? mod_bank_inert.lookup(id, pixels, width, height) : false;
}

void mod_hook_context_save(ModHookContext* out)
{
    if (out) *out = ModHookContext{};
}
void mod_hook_context_restore(const ModHookContext*) {}
bool mod_hook_active() { return false; }

int mod_host_gates_present = 0;
ModHookInertCalls mod_hook_inert = {};

namespace {
const ModWidescreenServices* s_widescreen_services = nullptr;
}

void mod_hook_inert_reset()
{
    mod_host_gates_present = 0;
    mod_hook_inert = ModHookInertCalls{};
    s_widescreen_services = nullptr;
}

// Without a mod runtime no mod code runs: the services are only kept for whoever asks, and
// entry hooks are recorded but never run.
void mod_widescreen_services_install(const ModWidescreenServices* services) { s_widescreen_services = services; }
const ModWidescreenServices* mod_widescreen_services() { return s_widescreen_services; }

int32_t mod_hook_set_entry_hook(void (*hook)(CpuContext* ctx), const uint32_t* functions, int32_t count)
{
    mod_hook_inert.entry_hook = hook;
    mod_hook_inert.entry_hook_count = count > 0 ? count : 0;
    for (int32_t i = 0; i < count && i < 16; i++) mod_hook_inert.entry_hook_functions[i] = functions[i];
    return 0;
}

int mod_hook_run_host_gate(CpuContext* ctx, uint32_t address)
{
    ++mod_hook_inert.host_gate_calls;
    mod_hook_inert.last_host_gate_address = address;
    return mod_hook_inert.run_host_gate ? mod_hook_inert.run_host_gate(ctx, address) : 0;
}

void mod_hook_run_instruction_hooks(CpuContext* ctx, uint32_t pc, uint32_t insn)
{
    mod_hook_inert.instruction_hook_calls++;
    mod_hook_inert.last_pc = pc;
    mod_hook_inert.last_insn = insn;
    if (mod_hook_inert.on_instruction) mod_hook_inert.on_instruction(ctx, pc, insn);
}

uint32_t mod_function_hook_count = 0;
uint32_t mod_instruction_hook_count = 0;
bool mod_hook_run_function_hooks(CpuContext*, uint32_t) { return false; }
void mod_plan_apply_at_boot(uint32_t) {}
void mod_plan_reapply_after_restore() {}
int mod_writes_blocked() { return 0; }

// ---- Start-up (no mod packages in this build: nothing is read, no plan is made) ----

bool mods_load_at_startup(const char*, const char*, uint32_t, const char*, std::string* error)
{
    if (error) *error = "mod packages are not supported by this build";
    return false;
}

bool mods_resolve_startup_plan(const char*, std::string*, int) { return true; }
// No plug-ins start; the GTE projection records are emptied all the same, as a start does.
void mods_start_plugins() { gte_projection_records_clear(); }
// Without mod packages every netplay plan is the empty one.
bool mod_netplay_apply_host_plan(const char*, std::string*) { return true; }
bool mod_netplay_lan_fingerprint(const char*, std::string*) { return true; }
bool mod_netplay_own_view_mods(const char*, std::string*) { return true; }
std::string mod_plan_profile_digest() { return {}; }
void mod_netplay_end_session() {}

const ModPrivateDisc* mods_private_disc()
{
    static ModPrivateDisc disc;
    disc.path = mod_disc_inert.private_disc ? mod_disc_inert.private_disc : "";
    return &disc;
}

// ---- Mod-owned values: without mod packages no mod ever selects one ----
void mod_controller_source_clear() {}
void mod_pad_transform_clear() {}
int32_t mod_policy_resolution_lines() { return 0; }
void mod_policy_clear_resolution_lines() {}
void mod_widescreen_request_set(int32_t) {}
bool mods_plugins_active() { return false; }
bool mod_disc_enable() { return false; }

// No mod registers a controller source, so a frame has no answers to forget; the frames are
// counted for tests.
namespace {
uint64_t g_input_frames = 0;
}  // namespace
void mod_input_frame_begin() { ++g_input_frames; }
uint64_t mod_input_frames_begun() { return g_input_frames; }

// A title's netplay profile applied to a session: the mod runtime's session side is not built,
// so the registered profile (if any) is only marked active for the session; no mods change.
bool title_netplay_apply_profile(const char*, std::string*)
{
    title_profile_set_active(title_profile_get() != nullptr);
    return true;
}
