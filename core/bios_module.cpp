// Loading and checking BIOS module libraries, the host table handed to them, and the module
// log. Runs on the main thread during start-up.
#include "core/bios_module.h"
#include "core/bios_module_internal.h"
#include "core/bios_module_links.h"

#include "core/bios_shortcut.h"
#include "core/bus.h"
#include "core/cache_check.h"
#include "core/code_integrity.h"
#include "core/cpu_gates.h"
#include "core/dispatch.h"
#include "core/frame_count.h"
#include "core/gen_tables.h"
#include "core/irq_delivery.h"
#include "core/mod_links.h"
#include "core/overlay_links.h"
#include "core/probe.h"
#include "core/trap.h"
#include "diag/trace.h"
#include "platform/dynlib.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <filesystem>

namespace {
// A module manifest is one stamp line and comments.
constexpr uint64_t k_manifest_limit = 4096;
// The last message logged, kept for the diagnostics.
char g_last_message[512];
// The libraries of the modules registered so far, closed when the registry forgets them.
PlatformLibrary* g_loaded[k_bios_registry_capacity];
// Slots below this count hold open handles. check_and_register adds them and
// bios_module_unload_all takes them away again.
uint32_t g_loaded_count = 0;
} // namespace

void bios_error(char* error, size_t length, const char* format, ...)
{
    // Callers may pass a null buffer when they don't want the reason, so this test has to come
    // before vsnprintf writes anything.
    if (!error || length == 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error, length, format, args);
    va_end(args);
}

// Uses the error_code overload, so a path that can't be examined gives false instead of throwing
// into the loader.
bool bios_is_regular_file(const char* path)
{
    if (!path || !*path) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Formats into g_last_message first and prints from there, so a message longer than 511 characters
// is cut the same way in both places. No argument may point into that buffer, for instance the
// result of bios_module_last_message, because source and destination would then overlap.
void bios_module_log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_last_message, sizeof g_last_message, format, args);
    va_end(args);
    std::printf("psx_bios_module: %s\n", g_last_message);
    std::fflush(stdout);
}

// Returns the static buffer itself, so the next bios_module_log call changes the text behind a
// pointer the caller has kept.
const char* bios_module_last_message() { return g_last_message; }

void bios_module_fill_host_table(BiosModuleHostTable* t)
{
    // Clearing first sets reserved to 0 and turns a slot that gets no assignment below into a null
    // pointer instead of stack garbage.
    std::memset(t, 0, sizeof *t);
    t->size = sizeof(BiosModuleHostTable);
    t->trap_overflow = trap_overflow;
    t->trap_break = trap_break;
    t->trap_address_error = trap_address_error;
    t->irq_handler_exit_check = irq_handler_exit_check;
    t->dispatch_address = dispatch_address;
    t->bus_must_interpret = bus_must_interpret;
    t->bus_code_pristine = bus_code_pristine;
    t->bus_kernel_bless_check = bus_kernel_bless_check;
    t->gen_game_in_code_region = gen_game_in_code_region;
    t->probe_boot_reached = probe_boot_reached;
    t->probe_function_entry = probe_function_entry;
    t->trace_static_hit_hook = trace_static_hit_hook;
    t->trace_module_hook = trace_module_hook;
    t->probe_segment_miss = probe_segment_miss;
    // This slot and the cells below hold addresses, not values, so a hook installed or a counter
    // changed after loading is still seen by the module.
    t->bios_call_hook = &g_hle_bios_call_hook;
    t->guest_run_depth = &guest_run_depth;
    t->static_hits = &gen_static_hits;
    t->last_static_key = &gen_last_static_key;
    t->unwind_resumed = &gen_unwind_resumed;
    t->ram_mirror_mask = &bus_ram_view.mask;
    t->frame_number = &host_frame_count;
    t->host_gates_present = &mod_host_gates_present;
    // Unlike the cells above, this copies the function pointer as it stands now. core_mod_links
    // must be filled in before a module is loaded, since a later change doesn't reach a table
    // already handed over.
    t->mod_hook_run_host_gate = core_mod_links.run_host_gate;
}

namespace {
// A translated module reaches the rest of the runtime through the links it is handed before
// its init; a module without the export (one that needs only the host table) is linked as
// it is. False when the module refuses the links.
bool link_runtime(PlatformLibrary* lib)
{
    // The lookup is by name and the cast supplies the type, so the signature is an agreement with
    // the module that nothing verifies here. The ABI tag is compared earlier for that reason.
    auto link = reinterpret_cast<BiosModuleLinkFn>(platform_lib_symbol(lib, BIOS_MODULE_EXPORT_LINK));
    if (!link) return true;
    BiosModuleRuntimeLinks links;
    bios_module_fill_runtime_links(&links);
    return link(&links) != 0;
}

// The stamp of the module library at path: the "L" line of its manifest ("<stem>.manifest"
// beside "<stem>.so"), read under root like the library. False with a reason.
bool read_module_stamp(const char* path, const char* root, CacheStamp* stamp, std::string* why)
{
    const std::string lib = path;
    // At least one character must precede the suffix: "a.so" passes and gives "a.manifest", while
    // ".so" alone is refused.
    if (lib.size() < 4 || lib.compare(lib.size() - 3, 3, ".so") != 0) {
        *why = "not a module library name";
        return false;
    }
    const std::string manifest = lib.substr(0, lib.size() - 3) + ".manifest";
    std::string text;
    if (!cache_read_file(manifest.c_str(), root, k_manifest_limit, &text, why)) return false;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // A last line without a newline runs to the end of the text. Setting at to end + 1 then
        // steps past the size and ends the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // Skips blank lines, including one holding only a carriage return, and lines whose first
        // character is '#'. An indented '#' isn't a comment and goes to the parser.
        if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
        // Once a stamp is present, a second line with content refuses the whole manifest, so two
        // stamps can't compete. The caller therefore passes a stamp that isn't marked present yet.
        if (stamp->present || !cache_stamp_parse(line.data(), line.size(), stamp)) {
            *why = manifest + " is not a module manifest";
            return false;
        }
    }
    return true;
}

// The module checks and the registration, on a loaded library (released on a refusal).
const BiosModule* check_and_register(PlatformLibrary* lib, const char* path, bool expect, uint32_t crc,
                                     uint32_t size, char* error, size_t length)
{
    // All four exports are looked up before one is called, so a library that is no BIOS module is
    // turned down without running any of them.
    auto abi = reinterpret_cast<BiosModuleAbiFn>(platform_lib_symbol(lib, BIOS_MODULE_EXPORT_ABI));
    auto hash = reinterpret_cast<BiosModuleCodegenHashFn>(platform_lib_symbol(lib, BIOS_MODULE_EXPORT_CODEGEN_HASH));
    auto init = reinterpret_cast<BiosModuleInitFn>(platform_lib_symbol(lib, BIOS_MODULE_EXPORT_INIT));
    auto backend = reinterpret_cast<BiosModuleBackendFn>(platform_lib_symbol(lib, BIOS_MODULE_EXPORT_BACKEND));
    const BiosModule* module = nullptr;
    if (!abi || !hash || !init || !backend) {
        bios_error(error, length, "not a BIOS module (exports missing)");
    } else if (uint32_t v = abi(); v != k_bios_module_abi) {
        bios_error(error, length, "ABI tag %08x != host %08x", v, k_bios_module_abi);
    } else if (uint32_t h = hash(); h != k_bios_codegen_hash) {
        bios_error(error, length, "codegen hash %08x != host %08x", h, k_bios_codegen_hash);
    } else if (!link_runtime(lib)) {
        bios_error(error, length, "module init refused the callback tables");
    } else {
        // Lives on the stack for the init call only.
        BiosModuleHostTable table;
        bios_module_fill_host_table(&table);
        if (!init(core_overlay_links.services_table(), &table)) {
            bios_error(error, length, "module init refused the callback tables");
        } else if (const BiosModule* m = backend(); !m || !m->image || !m->dispatch || !m->dispatch_until) {
            // The image is compared only when the caller named one. The module's init has already
            // run by then, so a mismatch ends in closing the library, not in skipping its
            // start-up.
            bios_error(error, length, "module descriptor incomplete");
        } else if (expect && (m->image->crc32 != crc || m->image->size != size)) {
            // Registration also succeeds for a descriptor that is already in the registry, which
            // isn't added twice.
            bios_error(error, length, "module built for another image (CRC %08X, %u bytes; wanted CRC %08X, %u bytes)",
                       m->image->crc32, m->image->size, crc, size);
        } else if (!bios_backend_register(m)) {
            bios_error(error, length, "backend registry full");
        } else {
            module = m;
        }
    }
    if (module && g_loaded_count >= k_bios_registry_capacity) {
        bios_error(error, length, "backend registry full");
        module = nullptr;
    }
    // This function takes over lib: a refusal closes it here, and callers must not close it again
    // after a null result. The reason is already formatted into the caller's buffer, so nothing
    // needs the library any more.
    if (!module) {
        platform_lib_close(lib);
        return nullptr;
    }
    g_loaded[g_loaded_count++] = lib;
    bios_module_log("loaded %s (%s, CRC %08X)", path, module->image->image_id ? module->image->image_id : "?",
                    module->image->crc32);
    return module;
}
} // namespace

// Closes in reverse order of loading and leaves the count at 0, so a second call does nothing.
// Descriptors live inside these libraries, which is why bios_backend_reset empties the registry
// and deactivates the backend first.
void bios_module_unload_all()
{
    while (g_loaded_count > 0) platform_lib_close(g_loaded[--g_loaded_count]);
}

namespace {
// Shared path of the two uncached loaders. It checks for the file first so that a missing module
// gets its own message and not the one from dlopen.
const BiosModule* load(const char* path, bool expect, uint32_t crc, uint32_t size, char* error, size_t length)
{
    if (!bios_is_regular_file(path)) {
        bios_error(error, length, "module file missing");
        return nullptr;
    }
    std::string why;
    PlatformLibrary* lib = platform_lib_open(path, &why);
    if (!lib) {
        bios_error(error, length, "dlopen failed (%s)", why.c_str());
        return nullptr;
    }
    return check_and_register(lib, path, expect, crc, size, error, length);
}
} // namespace

const BiosModule* bios_module_load(const char* path, char* error, size_t length)
{
    // With expect false, the two zeros are never compared.
    return load(path, false, 0, 0, error, length);
}

const BiosModule* bios_module_load_expecting(const char* path, uint32_t crc, uint32_t size, char* error,
                                             size_t length)
{
    return load(path, true, crc, size, error, length);
}

const BiosModule* bios_module_load_cached(const char* path, const char* root, uint32_t crc, uint32_t size,
                                          char* error, size_t length)
{
    if (!bios_is_regular_file(path)) {
        bios_error(error, length, "module file missing");
        return nullptr;
    }
    CacheStamp stamp;
    std::string why;
    // A failed stamp read skips cache_open_library altogether, and why then holds the reason of
    // whichever step failed.
    PlatformLibrary* lib = read_module_stamp(path, root, &stamp, &why)
                               ? cache_open_library(path, root, stamp, k_bios_module_abi, &why)
                               : nullptr;
    if (!lib) {
        bios_error(error, length, "refused before loading: %s", why.c_str());
        return nullptr;
    }
    return check_and_register(lib, path, true, crc, size, error, length);
}
