// Marker lines, information modes and start-up switches (see switches.h).
#include "app/switches.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/paths.h"
#include "core/bios_backend.h"
#include "core/gen_tables.h"
#include "mods/mod_plugin_audit.h"
#include "mods/mod_registries.h"
#include "platform/checksum.h"
#include "platform/env.h"

namespace {

// The build hash identifies the runtime's own build; the build system works it out when it is
// configured (cmake/build_hash.cmake). A compile without it reads as zeros: unidentified.
#ifdef KORV_BUILD_HASH_TEXT
const char k_build_hash[] = KORV_BUILD_HASH_TEXT;
#else
const char k_build_hash[] = "0000000000000000000000000000000000000000000000000000000000000000";
#endif
static_assert(sizeof k_build_hash == 65, "the build hash is 64 hexadecimal digits");
// The identity digest of a build without translated code.
const char k_no_identity[] = "0000000000000000000000000000000000000000000000000000000000000000";
char g_identity[65];

void hash_u32(Sha256Context* c, uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    sha256_update(c, b, 4);
}

} // namespace

void app_print_build_marker(FILE* out) { std::fprintf(out, "PS1_LUMIVAR_BUILD:%s\n", k_build_hash); }

const char* app_identity_digest()
{
    if (g_identity[0]) return g_identity;
    const GenCodeTree& t = gen_builtin_tree;
    if (gen_builtin_bios_module_count == 0 && t.game_row_count == 0) return k_no_identity;
    // SHA-256 over what the translated code was made from and where it lies: each built-in
    // BIOS image's CRC-32 and digest, then the BIOS entry keys, the game rows and the game
    // code ranges in table order.
    Sha256Context c;
    sha256_init(&c);
    for (uint32_t i = 0; i < gen_builtin_bios_module_count; ++i) {
        const psx_bios_image* im = gen_builtin_bios_modules[i] ? gen_builtin_bios_modules[i]->image : nullptr;
        if (!im) continue;
        hash_u32(&c, im->crc32);
        if (im->sha256) sha256_update(&c, im->sha256, std::strlen(im->sha256));
    }
    for (uint32_t i = 0; i < t.bios_entry_count; ++i) hash_u32(&c, uint32_t(t.bios_entries[i].key));
    for (uint32_t i = 0; i < t.game_row_count; ++i) {
        const GameCodeRow& r = t.game_rows[i];
        hash_u32(&c, r.pc);
        hash_u32(&c, r.resume_key);
        hash_u32(&c, r.function_number);
        hash_u32(&c, r.range_count);
    }
    for (uint32_t i = 0; i < t.game_range_count; ++i) {
        hash_u32(&c, t.game_ranges[i].start);
        hash_u32(&c, t.game_ranges[i].length);
    }
    uint8_t d[32];
    sha256_final(&c, d);
    for (int i = 0; i < 32; ++i) std::snprintf(g_identity + 2 * i, 3, "%02x", d[i]);
    return g_identity;
}

bool app_has_arg(int argc, char** argv, const char* name)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

void app_print_settings_info(FILE* out)
{
    for (const auto& kv : g_port_ini.entries) std::fprintf(out, "%s=%s\n", kv.first.c_str(), kv.second.c_str());
    const char* fill = platform_env_get("PS1_LUMIVAR_FILL_SCREEN");
    std::fprintf(out, "effective_fill=%s\n", fill ? fill : "");
}

int app_run_mod_plugin_audit(int argc, char** argv, FILE* out)
{
    std::vector<std::filesystem::path> folders;
    int i = 1;
    while (i < argc && std::strcmp(argv[i], "--audit-mod-plugins") != 0) ++i;
    for (++i; i < argc && std::strncmp(argv[i], "--", 2) != 0; ++i) folders.push_back(argv[i]);
    const KorvinaleV4::ModPluginAudit audit = KorvinaleV4::audit_mod_plugins(folders);
    std::fprintf(out, "mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n",
                 size_t(audit.manifests), audit.declared.size(), KorvinaleV4::builtin_ext_list_ids().size());
    for (const std::string& e : audit.manifest_errors) std::fprintf(out, "  manifest error: %s\n", e.c_str());
    for (const std::string& id : audit.undeclared) std::fprintf(out, "  UNDECLARED (can never run): %s\n", id.c_str());
    const bool pass = !folders.empty() && audit.manifest_errors.empty() && audit.undeclared.empty();
    std::fprintf(out, "mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}

bool app_headless_from_env() { return platform_env_switch_now("PSX_HEADLESS", ENV_ON_WHEN_SET); }
