// The port INI (see port_ini.h).
#include "input/port_ini.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "input/controls.h"
#include "platform/env.h"

namespace fs = std::filesystem;

PortIni g_port_ini;

namespace {

// Port INI keys that become environment values, in the order they are applied. The first
// k_test_mode_rows rows are the only ones applied in test mode.
struct PortIniEnvRow {
    const char* key;
    const char* variable;
};
const PortIniEnvRow k_port_ini_env[] = {
    {"fill", "PS1_LUMIVAR_FILL_SCREEN"},
    {"aspect", "PS1_LUMIVAR_OUTPUT_ASPECT"},
    {"width", "PS1_LUMIVAR_WINDOW_WIDTH"},
    {"height", "PS1_LUMIVAR_WINDOW_HEIGHT"},
    {"refresh", "PS1_LUMIVAR_REFRESH_HZ"},
    {"resolution", "PSX_INTERNAL_RESOLUTION"},
    {"aa", "PSX_AA_MODE"},
    {"filter", "PSX_TEXTURE_FILTER"},
    {"geometry", "PSX_GEOMETRY_CORRECTION"},
    {"perspective", "PSX_PERSPECTIVE_TEXTURING"},
    {"cpu", "PSX_PGXP_CPU_MODE"},
    {"color", "PSX_PGXP_COLOR"},
    {"lod", "PSX_TEXTURE_LOD"},
    {"aniso", "PSX_ANISO"},
    {"fmv", "PSX_FMV_CHROMA"},
    {"vsync", "PSX_VSYNC"},
    {"bloom", "PSX_BLOOM"},
};
constexpr size_t k_test_mode_rows = 5;

// Test mode: only the window rows of the table apply (PS1_LUMIVAR_TEST_ORIGINAL begins
// with "1").
bool port_ini_test_mode()
{
    const char* v = platform_env_get("PS1_LUMIVAR_TEST_ORIGINAL");
    return v && v[0] == '1';
}

const std::string* ini_value(const PortIni& ini, const std::string& key)
{
    auto it = ini.entries.find(key);
    return it == ini.entries.end() ? nullptr : &it->second;
}

} // namespace

void app_read_port_ini(PortIni& ini, const fs::path& path)
{
    ini.path = path;
    ini.entries.clear();
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return;
    std::string line;
    int c;
    auto take_line = [&ini](std::string& l) {
        // Every CR before the line end goes: a file converted to CRLF twice reads like the plain
        // one, and no value ends in a CR that the next save would drop.
        while (!l.empty() && l.back() == '\r') l.pop_back();
        const size_t eq = l.find('=');
        if (eq != std::string::npos && eq != 0 && l[0] != '#') ini.entries[l.substr(0, eq)] = l.substr(eq + 1);
        l.clear();
    };
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n')
            take_line(line);
        else
            line.push_back(char(c));
    }
    if (!line.empty()) take_line(line);
    std::fclose(f);
}

void app_apply_port_ini_env()
{
    size_t row = 0;
    for (const PortIniEnvRow& r : k_port_ini_env) {
        if (row++ >= k_test_mode_rows && port_ini_test_mode()) break;
        const std::string* v = ini_value(g_port_ini, r.key);
        if (v && !v->empty()) platform_env_set(r.variable, v->c_str());
    }
    if (!port_ini_test_mode()) {
        const std::string* style = ini_value(g_port_ini, "style");
        if (style && (*style == "vibrant" || *style == "neutral")) {
            const fs::path shader = g_port_ini.path.parent_path() / "lumivar-postfx" / (*style + ".pfx");
            platform_env_set("PSX_POST_SHADER", shader.c_str());
        }
    }
    if (!platform_env_get("PS1_LUMIVAR_FILL_SCREEN")) platform_env_set("PS1_LUMIVAR_FILL_SCREEN", "1");
}

const char k_port_ini_fullscreen_key[] = "fullscreen";

std::vector<std::string> app_port_ini_unknown_keys(const PortIni& ini)
{
    std::vector<std::string> out;
    for (const auto& kv : ini.entries) {
        bool known = kv.first == "style" || kv.first == k_port_ini_fullscreen_key || input_port_setting_known(kv.first);
        for (const PortIniEnvRow& r : k_port_ini_env) known = known || kv.first == r.key;
        if (!known) out.push_back(kv.first);
    }
    return out;
}

int app_port_ini_int(const PortIni& ini, const std::string& key, int def)
{
    const std::string* v = ini_value(ini, key);
    if (!v || v->empty()) return def;
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(v->c_str(), &end, 10);
    if (errno != 0 || end == v->c_str() || *end != 0) return def;
    if (n < -1 || n > 32767) return def;
    return int(n);
}
