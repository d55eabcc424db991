// The autocompile's configuration: the backend choice (gcc or tcc), the compile command with
// the checks that tell the user early why every run would fail (an interpreter that is not
// on PATH, a --recompiler or --runtime-include path that does not exist), the degraded
// reason, and the JSON escaping of the status.
#include "overlay/capture.h"
#include "overlay/capture_internal.h"
#include "overlay/overlay.h"

#include <cstdio>
#include <cstring>

#include "platform/env.h"
#include "platform/process.h"
#include "platform/text_files.h"

AutocompileCommand g_autocompile_command;

namespace {

constexpr size_t k_token_max = 259;

char g_degraded[k_autocompile_degraded_cap];
int g_backend = 0;
char g_backend_note[256];

int wanted_id(const char* wanted)
{
    if (!wanted || !*wanted) return 0;
    if (std::strcmp(wanted, "gcc") == 0) return k_backend_id_gcc;
    if (std::strcmp(wanted, "tcc") == 0) return k_backend_id_tcc;
    if (std::strcmp(wanted, "auto-no-gcc") == 0) return k_backend_id_auto_no_gcc;
    return 0;
}

// The token that starts at p: the text inside an opening double quote up to the next one, else
// the text up to the first space; at most 259 characters.
std::string token_at(const char* p)
{
    const char* end;
    if (*p == '"') {
        ++p;
        end = std::strchr(p, '"');
    } else {
        end = std::strchr(p, ' ');
    }
    if (!end) end = p + std::strlen(p);
    size_t n = size_t(end - p);
    if (n > k_token_max) n = k_token_max;
    return std::string(p, n);
}

// The first token of a command (its interpreter).
std::string first_token(const char* command) { return token_at(command); }

// The value of an option in the command: after the option text, spaces and '=' are skipped,
// then the token there.
std::string option_value(const char* command, const char* option)
{
    const char* at = std::strstr(command, option);
    if (!at) return std::string();
    const char* p = at + std::strlen(option);
    while (*p == ' ' || *p == '=') ++p;
    return token_at(p);
}

void check_interpreter(const char* command)
{
    const std::string token = first_token(command);
    std::string found;
    if (!token.empty() && platform_find_program(token.c_str(), nullptr, &found)) {
        std::printf("korvinale: overlay autocompile interpreter: %s\n", found.c_str());
        std::fflush(stdout);
        return;
    }
    char reason[k_autocompile_degraded_cap];
    std::snprintf(reason, sizeof reason,
                  "overlay autocompile interpreter \"%s\" does not resolve on PATH; every compile run will fail and "
                  "overlay execution will stay in the interpreter.",
                  token.c_str());
    autocompile_report_degraded(reason);
    std::printf("korvinale: overlay autocompile interpreter '%s' does not resolve on PATH \xE2\x80\x94 every compile "
                "run will fail.\n",
                token.c_str());
    std::fflush(stdout);
}

void check_option_path(const char* command, const char* option)
{
    const std::string value = option_value(command, option);
    if (value.empty()) return;
    std::string path = value;
    const char* dir = g_autocompile_command.working_dir;
    if (value[0] != '/' && dir[0]) path = std::string(dir) + "/" + value;
    if (platform_path_exists(path.c_str())) return;
    char reason[k_autocompile_degraded_cap];
    std::snprintf(reason, sizeof reason,
                  "overlay autocompile cannot start: %s \"%s\" does not exist (resolved to \"%s\"). Every compile will "
                  "fail and overlay execution will stay in the interpreter. Fix the path in [runtime] "
                  "overlay_autocompile_cmd, or build the recompiler where it points.",
                  option, value.c_str(), path.c_str());
    autocompile_report_degraded(reason);
    std::printf("korvinale: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n"
                "  Every overlay compile will fail and execution will stay in the interpreter.\n"
                "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a console.\n",
                option, value.c_str(), path.c_str());
    std::fflush(stdout);
}

// Stores the command; false when it is over the length limit (nothing is configured then).
bool store_command(const char* command, const char* working_dir)
{
    AutocompileCommand& c = g_autocompile_command;
    const char* text = command ? command : "";
    const size_t n = std::strlen(text);
    std::snprintf(c.working_dir, sizeof c.working_dir, "%s", working_dir ? working_dir : "");
    c.from_argv = false;
    c.argv.clear();
    c.text[0] = '\0';
    if (n > k_autocompile_command_max) {
        std::fprintf(stderr,
                     "korvinale: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile "
                     "DISABLED. Shorten the command (an @file for long --force-interior lists) instead of relying "
                     "on truncation.\n",
                     n, k_autocompile_command_max);
        return false;
    }
    std::memcpy(c.text, text, n + 1);
    autocompile_sync_create();
    return n > 0;
}

} // namespace

// ---- Backend ----

int overlay_backend_resolve(const char* wanted, int gcc_available)
{
    const int want = wanted_id(wanted);
    int effective = -1;
    const char* env = platform_env_get("PSX_OVERLAY_BACKEND");
    if (env && *env) {
        if (std::strcmp(env, "gcc") == 0) effective = k_backend_id_gcc;
        else if (std::strcmp(env, "tcc") == 0 || std::strcmp(env, "auto-no-gcc") == 0) effective = k_backend_id_tcc;
        else if (std::strcmp(env, "auto") == 0) effective = gcc_available ? k_backend_id_gcc : k_backend_id_tcc;
    }
    if (effective < 0) {
        if (want == k_backend_id_auto_no_gcc) effective = k_backend_id_tcc;
        else if (want == k_backend_id_gcc || want == k_backend_id_tcc) effective = want;
        else effective = gcc_available ? k_backend_id_gcc : k_backend_id_tcc;
    }
    g_backend = effective;
    std::snprintf(g_backend_note, sizeof g_backend_note, "backend resolved: want=%s effective=%s (gcc_toolchain=%d)",
                  want == 0 ? "auto" : overlay_backend_name(want), overlay_backend_name(effective),
                  gcc_available ? 1 : 0);
    return effective;
}

int overlay_backend_select(const char* wanted, int gcc_available) { return overlay_backend_resolve(wanted, gcc_available); }

const char* overlay_backend_name(int id)
{
    switch (id) {
    case k_backend_id_gcc: return "gcc";
    case k_backend_id_tcc: return "tcc";
    case k_backend_id_auto_no_gcc: return "auto-no-gcc";
    default: return "auto";
    }
}

int overlay_backend_effective() { return g_backend; }
const char* overlay_backend_note() { return g_backend_note; }

// ---- The command ----

void overlay_autocompile_configure(const char* command, const char* working_dir)
{
    if (!store_command(command, working_dir)) return;
    check_interpreter(g_autocompile_command.text);
    check_option_path(g_autocompile_command.text, "--recompiler");
    check_option_path(g_autocompile_command.text, "--runtime-include");
}

void overlay_autocompile_configure_args(const std::vector<std::string>& argv, const char* text,
                                        const char* working_dir)
{
    if (argv.empty() || !store_command(text, working_dir)) return;
    g_autocompile_command.from_argv = true;
    g_autocompile_command.argv = argv;
    check_interpreter(g_autocompile_command.text);
    check_option_path(g_autocompile_command.text, "--recompiler");
    check_option_path(g_autocompile_command.text, "--runtime-include");
}

void overlay_autocompile_set_paths(const char* cache_root, const char* captures)
{
    AutocompileCommand& c = g_autocompile_command;
    std::snprintf(c.cache_root, sizeof c.cache_root, "%s", cache_root ? cache_root : "");
    std::snprintf(c.captures, sizeof c.captures, "%s", captures ? captures : "");
}

int overlay_autocompile_configured() { return g_autocompile_command.text[0] ? 1 : 0; }
const char* overlay_autocompile_command() { return g_autocompile_command.text; }

// ---- Degraded reason ----

void autocompile_report_degraded(const char* text)
{
    if (g_degraded[0] || !text) return;
    std::snprintf(g_degraded, sizeof g_degraded, "%s", text);
}

const char* overlay_autocompile_degraded_reason() { return g_degraded[0] ? g_degraded : nullptr; }

void autocompile_config_reset()
{
    g_degraded[0] = '\0';
    g_backend = 0;
    g_backend_note[0] = '\0';
    AutocompileCommand& c = g_autocompile_command;
    c.text[0] = '\0';
    c.from_argv = false;
    c.argv.clear();
    c.working_dir[0] = c.cache_root[0] = c.captures[0] = '\0';
}

// ---- JSON ----

void json_escape_into(char* out, size_t out_size, const char* text, size_t length)
{
    if (!out || out_size == 0) return;
    size_t n = 0;
    for (size_t i = 0; text && i < length; ++i) {
        if (out_size - n < 8) break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\t') {
            out[n++] = '\\';
            out[n++] = 't';
        } else if (c == '\n') {
            out[n++] = '\\';
            out[n++] = 'n';
        } else if (c == '\r') {
            continue;
        } else if (c == '"' || c == '\\') {
            out[n++] = '\\';
            out[n++] = char(c);
        } else if (c < 0x20 || c >= 0x80) {
            n += size_t(std::snprintf(out + n, out_size - n, "\\u%04x", c));
        } else {
            out[n++] = char(c);
        }
    }
    out[n] = '\0';
}
