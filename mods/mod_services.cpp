// The services offered to built-in extension code (see mod_services.h).
#include "mods/mod_services.h"

#include "assets/assets.h"
#include "assets/pack_session.h"
#include "core/bus.h"
#include "core/code_integrity.h"
#include "core/host_window.h"
#include "core/probe.h"
#include "geometry/ws_engine.h"
#include "geometry/ws_hud.h"
#include "gpu/gpu.h"
#include "mods/mod_package_manager.h"
#include "mods/mods.h"
#include "mods/mods_state.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace KorvinaleV4;

// Gives built-in extension code a plain C-style interface to options, resources, guest memory,
// counters, the texture pack and the widescreen engine. Calls are mostly thin forwards, with two
// gates deciding what passes: mod_writes_blocked for sandboxed reads and allocations,
// mod_current_writes_blocked for guest writes. Options and resource paths come from the active
// plan, and the "current" variants take their package and feature from the plugin now running.
// Counters and the widescreen hand-overs live in file-level state without locking; counter stamps
// are taken from mod_vblank_count.
uint64_t mod_vblank_count = 0;

namespace {

// Clears the top three address bits: 0x80012345 becomes 0x00012345.
constexpr uint32_t k_physical = 0x1FFFFFFFu;

// Inside a sandboxed callback reads come from the side-effect-free peek.
bool sandbox_reads() { return mod_writes_blocked() != 0; }

uint32_t peek_word(uint32_t address)
{
    uint32_t word = 0;
    // Peeks work on whole aligned words; the narrower reads shift their part out. An address that
    // cannot be peeked reads as 0.
    if (!bus_peek32(address & ~3u, &word)) return 0;
    return word;
}

void empty_buffer(char* out, size_t size)
{
    // Called before the argument checks, so a failed query leaves an empty string instead of old
    // text, even when another argument is null.
    if (out && size > 0) out[0] = '\0';
}

// Copies text with its NUL when it is not empty and fits; otherwise leaves the buffer empty.
int copy_text(const std::string& text, char* out, size_t size)
{
    // The NUL must fit too: "true" needs 5 bytes, so a size of 4 gives 0 and no truncated text. An
    // empty value also gives 0, just like a missing one.
    if (text.empty() || text.size() + 1 > size) return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

// ---- Counters ----
constexpr uint32_t k_counter_capacity = 128;
// The name is kept as a copy: callers' texts may be temporary.
struct ModCounter {
    std::string name;
    uint64_t total;
    uint64_t stamp;  // mod_vblank_count at the last addition
};
ModCounter g_counters[k_counter_capacity];
uint32_t g_counter_count = 0;
// Amounts, not calls, that found no free slot, summed over all names.
uint64_t g_counters_overflow = 0;

}  // namespace

// ---- Gates ----

int mod_writes_blocked()
{
    const ModsState& s = mods_state();
    // Both conditions are needed: a sandboxed callback outside netplay sandboxing may still write.
    return s.sandbox_depth > 0 && s.netplay_sandbox ? 1 : 0;
}

int mod_current_writes_blocked()
{
    const ModsState& s = mods_state();
    if (s.sandbox_depth > 0) return s.netplay_sandbox ? 1 : 0;
    // Outside a sandboxed callback, this wider gate also stops a plugin marked host_output while
    // netplay sandboxing is on. Inside one, both gates give the same answer.
    return s.netplay_sandbox && s.current_plugin && s.current_plugin->host_output ? 1 : 0;
}

// ---- Options and resources ----

int mod_get_option(const char* package_id, const char* feature_id, const char* option_id, char* out, size_t size)
{
    empty_buffer(out, size);
    if (!package_id || !feature_id || !option_id || !out || size == 0) return 0;
    const ModsState& s = mods_state();
    if (!s.mods_loaded || !s.active_plan.valid) return 0;
    return copy_text(mod_plan_option_value(s.manager, s.active_plan, package_id, feature_id, option_id), out, size);
}

int mod_get_current_option(const char* option_id, char* out, size_t size)
{
    empty_buffer(out, size);
    const ModPlanPlugin* plugin = mods_state().current_plugin;
    // No plugin is running, so there is no package or feature to look the option up in.
    if (!plugin) return 0;
    return mod_get_option(plugin->package.c_str(), plugin->feature.c_str(), option_id, out, size);
}

int mod_get_resource_path(const char* resource_id, char* out, size_t size)
{
    empty_buffer(out, size);
    if (!resource_id || !*resource_id || !out || size == 0) return 0;
    const ModsState& s = mods_state();
    const ModPlanPlugin* plugin = s.current_plugin;
    if (!s.active_plan.valid || !s.mods_loaded || !plugin) return 0;
    for (const ModPlanResource& r : s.active_plan.resources) {
        if (r.package != plugin->package || r.feature != plugin->feature || r.id != resource_id) continue;
        // The first matching entry decides, even when its path is empty.
        return copy_text(r.path.u8string(), out, size);
    }
    return 0;
}

// ---- Guest memory ----

uint8_t mod_guest_read8(uint32_t address)
{
    // The lowest address holds the lowest byte: with the word 0x11223344, offset 1 shifts by 8 and
    // yields 0x33.
    if (sandbox_reads()) return uint8_t(peek_word(address) >> (8 * (address & 3)));
    return bus_read8(address);
}

uint16_t mod_guest_read16(uint32_t address)
{
    // Bit 0 of the address is ignored: offsets 2 and 3 both shift by 16, giving 0x1122 from
    // 0x11223344.
    if (sandbox_reads()) return uint16_t(peek_word(address) >> (8 * (address & 2)));
    return bus_read16(address);
}

uint32_t mod_guest_read32(uint32_t address)
{
    if (sandbox_reads()) return peek_word(address);
    return bus_read32(address);
}

void mod_guest_write8(uint32_t address, uint32_t value)
{
    // A blocked write is dropped silently; the caller gets no result to test.
    if (!mod_current_writes_blocked()) bus_host_write8(address, value);
}

void mod_guest_write16(uint32_t address, uint32_t value)
{
    if (!mod_current_writes_blocked()) bus_host_write16(address, value);
}

void mod_guest_write32(uint32_t address, uint32_t value)
{
    if (!mod_current_writes_blocked()) bus_host_write32(address, value);
}

void mod_guest_write32_code(uint32_t address, uint32_t value)
{
    if (mod_current_writes_blocked()) return;
    bus_host_write32(address, value);
    // Beyond what mod_guest_write32 does, the four changed bytes are reported to the bus, by
    // physical address.
    bus_note_ram_write(address & k_physical, 4);
}

uint32_t mod_alloc_exp1(uint32_t size, uint32_t alignment)
{
    // 0 means nothing was allocated. This is the narrower gate, so a host_output plugin can still
    // allocate outside a sandboxed callback.
    if (mod_writes_blocked()) return 0;
    return bus_alloc_exp1(size, alignment);
}

uint32_t mod_alloc_extra_ram(uint32_t size, uint32_t alignment)
{
    if (mod_writes_blocked()) return 0;
    return bus_alloc_extra_ram(size, alignment);
}

int mod_boot_reached() { return probe_boot_reached() ? 1 : 0; }

// ---- Counters ----

void mod_counter_add(const char* name, uint32_t amount)
{
    if (!name || !*name) return;
    for (uint32_t i = 0; i < g_counter_count; i++) {
        ModCounter& c = g_counters[i];
        // Compares the text, not the pointer, so equal names from different callers share one
        // counter.
        if (c.name == name) {
            c.total += amount;
            c.stamp = mod_vblank_count;
            return;
        }
    }
    // A full table turns away only new names; those already present were handled above and keep
    // counting.
    if (g_counter_count == k_counter_capacity) {
        g_counters_overflow += amount;
        return;
    }
    g_counters[g_counter_count++] = {name, amount, mod_vblank_count};
}

uint32_t mod_counters_read(const char** names, uint64_t* totals, uint64_t* stamps, uint32_t capacity,
                           uint64_t* overflow)
{
    for (uint32_t i = 0; i < g_counter_count && i < capacity; i++) {
        // The pointers stay valid because entries are never removed or renamed and the table does
        // not move.
        if (names) names[i] = g_counters[i].name.c_str();
        if (totals) totals[i] = g_counters[i].total;
        if (stamps) stamps[i] = g_counters[i].stamp;
    }
    if (overflow) *overflow = g_counters_overflow;
    // The number of counters in use, not the number copied: with 20 counters and a capacity of 16,
    // 16 are filled in and 20 is returned. A capacity of 0 just asks for the count.
    return g_counter_count;
}

// ---- Texture pack ----

int mod_hd_set_dump(int on)
{
    HdDiag d{};
    hd_diag(&d);
    // Without a texture root the dump switch is left alone and the caller gets 0.
    if (!d.root || !*d.root) return 0;
    hd_set_dump(on);
    return 1;
}

int mod_hd_reload_pack()
{
    char error[512] = {};
    if (hd_reload_pack(error, sizeof error)) return 1;
    std::fprintf(stderr, "korvinale: HD textures: %s\n", error);
    return 0;
}

// ---- Widescreen engine ----

int32_t mod_ws_cull_margin() { return ws_cull_margin(); }
int32_t mod_ws_native_margin() { return ws_native_margin(); }
uint32_t mod_ws_mark_packet(uint32_t packet_address, int side) { return ws_mark_packet_side(packet_address, side); }
uint32_t mod_ws_mark_packet_flag(uint32_t packet_address, int flag)
{
    return ws_mark_packet_plain(packet_address, flag != 0);
}
int mod_ws_tag_hud_packet(uint32_t packet_address, int kind) { return ws_tag_hud_packet(packet_address, kind); }
int mod_ws_tag_flat_quad_packet(uint32_t packet_address) { return ws_tag_quad_packet(packet_address); }
int mod_ws_tag_packet_scale(uint32_t packet_address, float scale)
{
    return ws_tag_scaled_packet(packet_address, scale);
}
void mod_ws_set_auto_backdrop(int on) { ws_set_auto_backdrop_mode(on != 0); }

int32_t mod_ws_display_width()
{
    // Zeroed first, so the width is 0 if the engine fills nothing in.
    DisplayArea a{};
    ws_display_area(&a);
    return a.width;
}

int32_t mod_ws_display_height()
{
    DisplayArea a{};
    ws_display_area(&a);
    return a.height;
}

// ---- What other subsystems hand the mod runtime ----
namespace {
// Only the pointer is kept, so the installed table must outlive its use; null until something is
// installed.
const ModWidescreenServices* s_widescreen_services = nullptr;
ModEntryHook s_entry_hook{};
int32_t s_widescreen_request = 0;
}  // namespace

void mod_widescreen_services_install(const ModWidescreenServices* services) { s_widescreen_services = services; }
const ModWidescreenServices* mod_widescreen_services() { return s_widescreen_services; }

// The widescreen engine hands over its sprite-tag hook for [widescreen] sprite_tag_funcs. That
// list only takes part in the configuration fingerprint: no function of this title runs the
// hook, so the runtime keeps the hand-over and takes no function (0).
int32_t mod_hook_set_entry_hook(void (*hook)(CpuContext* ctx), const uint32_t* functions, int32_t count)
{
    // Cleared before the checks, so a call with no functions also removes an earlier hook.
    s_entry_hook = ModEntryHook{};
    if (count <= 0 || !functions) return 0;
    s_entry_hook.hook = hook;
    s_entry_hook.count = count;
    for (int32_t i = 0; i < count && i < k_mod_entry_hook_functions; i++) s_entry_hook.functions[i] = functions[i];
    return 0;
}
const ModEntryHook* mod_entry_hook() { return &s_entry_hook; }

// Stored as 0 or 1: a request of 5 reads back as 1.
void mod_widescreen_request_set(int32_t on) { s_widescreen_request = on != 0; }
int32_t mod_widescreen_request() { return s_widescreen_request; }
