// Marker lines, information modes and start-up switches (see switches.h).
#include "app/switches.h"

#include <cstring>
#include <string>
#include <vector>

#include "app/paths.h"
#include "mods/mods.h"
#include "platform/env.h"

namespace {

// Identity values of this build. They name the runtime's own build and the translated tree;
// this build does not compute them yet, so both read as zeros.
const char k_build_hash[] = "0000000000000000000000000000000000000000000000000000000000000000";
const char k_identity_digest[] = "0000000000000000000000000000000000000000000000000000000000000000";

} // namespace

void app_print_build_marker(FILE* out) { std::fprintf(out, "PS1_LUMIVAR_BUILD:%s\n", k_build_hash); }

const char* app_identity_digest() { return k_identity_digest; }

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
    std::vector<std::string> paths;
    int i = 1;
    while (i < argc && std::strcmp(argv[i], "--audit-mod-plugins") != 0) ++i;
    for (++i; i < argc && std::strncmp(argv[i], "--", 2) != 0; ++i) paths.push_back(argv[i]);
    const ModPluginAudit audit = audit_mod_plugins(paths);
    const std::vector<std::string> registered = builtin_ext_list_ids();
    std::fprintf(out, "mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n",
                 audit.manifests_read, audit.declared_ids.size(), registered.size());
    for (const std::string& e : audit.manifest_errors) std::fprintf(out, "  manifest error: %s\n", e.c_str());
    size_t undeclared = 0;
    for (const std::string& id : audit.declared_ids) {
        bool provided = false;
        for (const std::string& r : registered) provided = provided || r == id;
        if (!provided) {
            std::fprintf(out, "  UNDECLARED (can never run): %s\n", id.c_str());
            ++undeclared;
        }
    }
    const bool pass = !paths.empty() && audit.manifest_errors.empty() && undeclared == 0;
    std::fprintf(out, "mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}

bool app_headless_from_env() { return platform_env_switch_now("PSX_HEADLESS", ENV_ON_WHEN_SET); }
