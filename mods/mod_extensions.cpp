// The built-in extension registry (mods/mod_extensions.h) and the id queries plan resolution
// and the plug-in audit ask (mods/mod_registries.h).
#include "mods/mod_extensions.h"

#include "mods/mod_registries.h"

#include <algorithm>
#include <iterator>

namespace KorvinaleV4 {

namespace {

// Drops the top three address bits, so the mirrors of one location compare equal: 0x80012340 and
// 0xA0012340 both become 0x00012340.
constexpr uint32_t k_extension_physical = 0x1FFFFFFFu;

std::map<std::string, BuiltinExtension>& registry()
{
    // Built on first use, so code that registers from a static initializer finds it ready whatever
    // the initialization order.
    static std::map<std::string, BuiltinExtension> entries;
    return entries;
}

// The extensions that come with the program, in byte order. Until their code registers itself
// here they count as registered by id, each acting through an apply callback.
const char* const k_builtin_extensions[] = {"psx.8mb-ram", "psx.bezel",         "psx.cd-speed",
                                            "psx.fast-loading", "psx.hd-textures", "psx.pgxp"};

bool shipped(const std::string& id)
{
    return std::find(std::begin(k_builtin_extensions), std::end(k_builtin_extensions), id) !=
           std::end(k_builtin_extensions);
}

const BuiltinExtension* find(const std::string& id)
{
    // Looks up without inserting, unlike builtin_ext_entry, so a query does not leave an empty
    // entry behind. The pointer stays valid until the registry is cleared.
    const auto it = registry().find(id);
    return it == registry().end() ? nullptr : &it->second;
}

bool register_callback(const std::string& id, ModCallback callback, ModCallback BuiltinExtension::*field)
{
    if (!builtin_ext_valid_id(id) || !callback) return false;
    BuiltinExtension& e = builtin_ext_entry(id);
    // The first registration wins: a second callback for the same slot of the same id is refused
    // and the first stays. The member pointer lets one function serve all three slots.
    if (e.*field) return false;
    e.*field = callback;
    return true;
}

bool has_function_hook(const BuiltinExtension& e, uint32_t address)
{
    // Function hooks keep the address as it was passed, so both sides are masked here; otherwise
    // 0x80012340 and 0xA0012340 would count as two places.
    for (const ModFunctionHook& h : e.function_hooks)
        if ((h.address & k_extension_physical) == (address & k_extension_physical)) return true;
    return false;
}

}  // namespace

bool builtin_ext_valid_id(const std::string& id)
{
    // Accepts 1 to 96 characters from a-z, 0-9, '-', '.' and '_', with no dot at either end:
    // "psx.8mb-ram" passes, ".psx" and "PSX" do not.
    if (id.empty() || id.size() > 96) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return id.front() != '.' && id.back() != '.';
}

// Creates an empty entry for an unknown id and does not check its form, so callers validate first.
// An empty entry does not make an id registered.
BuiltinExtension& builtin_ext_entry(const std::string& id) { return registry()[id]; }

bool builtin_ext_register_apply(const std::string& id, ModCallback callback)
{
    return register_callback(id, callback, &BuiltinExtension::apply);
}

bool builtin_ext_register_vblank(const std::string& id, ModCallback callback)
{
    return register_callback(id, callback, &BuiltinExtension::vblank);
}

bool builtin_ext_register_state_restored(const std::string& id, ModCallback callback)
{
    return register_callback(id, callback, &BuiltinExtension::state_restored);
}

bool builtin_ext_add_function_before(const std::string& id, uint32_t address, ModHookCallback callback)
{
    if (!builtin_ext_valid_id(id) || !callback || address == 0) return false;
    BuiltinExtension& e = builtin_ext_entry(id);
    // "Before" and "replace" hooks share one list, so an extension gets one hook of either kind
    // per address. Another extension may still hook the same address.
    if (has_function_hook(e, address)) return false;
    // Exactly one of the two callbacks is set, which tells the kinds apart.
    e.function_hooks.push_back({address, callback, nullptr});
    return true;
}

bool builtin_ext_add_function_replace(const std::string& id, uint32_t address, ModReplaceCallback callback)
{
    if (!builtin_ext_valid_id(id) || !callback || address == 0) return false;
    BuiltinExtension& e = builtin_ext_entry(id);
    if (has_function_hook(e, address)) return false;
    // The "before" slot stays null, the reverse of the function above.
    e.function_hooks.push_back({address, nullptr, callback});
    return true;
}

bool builtin_ext_add_host_gate(const std::string& id, uint32_t address, ModHookCallback callback)
{
    // Without the upper bound, masking would fold 0xCF000010 onto 0x0F000010 and let it pass the
    // range check below.
    if (!builtin_ext_valid_id(id) || !callback || address > 0xBFFFFFFFu || (address & 3) != 0) return false;
    const uint32_t physical = address & k_extension_physical;
    // The gate window is tested on the masked address: 0x8F000010 becomes 0x0F000010 and passes,
    // while 0x9F000010 becomes 0x1F000010 and is refused.
    if (physical < 0x0F000000u || physical > 0x0FFFFFFFu) return false;
    // Gates must be unique across all extensions, not just within one id. The search runs before
    // builtin_ext_entry, so a refused gate creates no entry.
    for (const auto& entry : registry())
        for (const ModHostCallGate& g : entry.second.host_gates)
            if (g.address == physical) return false;
    builtin_ext_entry(id).host_gates.push_back({physical, callback});
    return true;
}

bool builtin_ext_add_instruction_hook(const std::string& id, uint32_t address, uint32_t expected_word,
                                      ModHookCallback callback)
{
    if (!builtin_ext_valid_id(id) || !callback || address > 0xBFFFFFFFu || (address & 3) != 0) return false;
    const uint32_t physical = address & k_extension_physical;
    // Only the first 8 MiB of physical addresses can carry an instruction hook; address 0 is
    // allowed here, unlike for function hooks.
    if (physical >= 0x00800000u) return false;
    BuiltinExtension& e = builtin_ext_entry(id);
    for (const ModInstructionHook& h : e.instruction_hooks)
        if (h.address == physical) return false;
    // The masked address is stored, so the duplicate test above can compare directly. The expected
    // word is only recorded here and not compared with memory.
    e.instruction_hooks.push_back({physical, expected_word, callback});
    return true;
}

bool builtin_ext_registered(const std::string& id)
{
    // A shipped id counts even with no callbacks. Any other needs at least one callback or hook,
    // so an entry that was merely created does not qualify.
    if (shipped(id)) return true;
    const BuiltinExtension* e = find(id);
    return e && (e->state_restored || e->apply || e->vblank || !e->function_hooks.empty() || !e->host_gates.empty() ||
                 !e->instruction_hooks.empty());
}

std::vector<std::string> builtin_ext_list_ids()
{
    std::vector<std::string> ids(std::begin(k_builtin_extensions), std::end(k_builtin_extensions));
    for (const auto& entry : registry()) {
        const BuiltinExtension& e = entry.second;
        const bool listed = e.apply || e.vblank || !e.function_hooks.empty() || !e.host_gates.empty();
        // Shipped ids are already in the list, so one that has also registered code must not be
        // added twice.
        if (listed && !shipped(entry.first)) ids.push_back(entry.first);
    }
    // The shipped ids and the map's keys are each in order, but their concatenation is not.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<ModFunctionHook> builtin_ext_function_hooks(const ModPlanPlugin& plugin)
{
    const BuiltinExtension* e = find(plugin.id);
    // Returns a copy, so later registrations or a clear do not affect a list already handed out.
    // An unknown id gives an empty list.
    return e ? e->function_hooks : std::vector<ModFunctionHook>{};
}

std::vector<ModHostCallGate> builtin_ext_host_gates(const ModPlanPlugin& plugin)
{
    const BuiltinExtension* e = find(plugin.id);
    return e ? e->host_gates : std::vector<ModHostCallGate>{};
}

std::vector<ModInstructionHook> builtin_ext_instruction_hooks(const ModPlanPlugin& plugin)
{
    const BuiltinExtension* e = find(plugin.id);
    return e ? e->instruction_hooks : std::vector<ModInstructionHook>{};
}

void builtin_ext_call_apply(const ModPlanPlugin& plugin)
{
    // A plug-in with no entry or no callback is passed over silently, which covers shipped ids
    // whose code has not registered.
    if (const BuiltinExtension* e = find(plugin.id); e && e->apply) e->apply();
}

void builtin_ext_call_vblank(const ModPlanPlugin& plugin)
{
    if (const BuiltinExtension* e = find(plugin.id); e && e->vblank) e->vblank();
}

void builtin_ext_call_state_restored(const ModPlanPlugin& plugin)
{
    if (const BuiltinExtension* e = find(plugin.id); e && e->state_restored) e->state_restored();
}

// Invalidates every reference obtained from builtin_ext_entry. Shipped ids still count as
// registered afterwards.
void builtin_ext_registry_clear() { registry().clear(); }

}  // namespace KorvinaleV4

using namespace KorvinaleV4;

extern "C" {

// The null test has to come first: the id is converted to std::string for the call, and building
// one from a null pointer is undefined. In all these wrappers the result is 1 on success and 0 on
// refusal.
int mod_register_apply(const char* id, void (*callback)()) { return id && builtin_ext_register_apply(id, callback); }
int mod_register_vblank(const char* id, void (*callback)()) { return id && builtin_ext_register_vblank(id, callback); }
int mod_register_state_restored(const char* id, void (*callback)())
{
    return id && builtin_ext_register_state_restored(id, callback);
}
int mod_register_function_before(const char* id, uint32_t address, void (*callback)(CpuContext*, uint32_t))
{
    // A rejected address or callback returns 0 before the id string is built.
    return id && address != 0 && callback && builtin_ext_add_function_before(id, address, callback);
}
int mod_register_function_replace(const char* id, uint32_t address, int (*callback)(CpuContext*, uint32_t))
{
    return id && address != 0 && callback && builtin_ext_add_function_replace(id, address, callback);
}
int mod_register_host_gate(const char* id, uint32_t address, void (*callback)(CpuContext*, uint32_t))
{
    return id && builtin_ext_add_host_gate(id, address, callback);
}
int mod_register_instruction_hook(const char* id, uint32_t address, uint32_t expected_word,
                                  void (*callback)(CpuContext*, uint32_t))
{
    return id && builtin_ext_add_instruction_hook(id, address, expected_word, callback);
}

}  // extern "C"
