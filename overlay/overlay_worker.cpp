// The overlay set-up worker: before the disc is chosen, start-up runs it on a thread of its
// own (when [runtime] overlay_cache is on) and waits for it. It chooses where the capture
// store lives (the environment, then .korvinale.env/.env files, then the program folder),
// sets up the durable history, initialises the native runtime with its shard cache beside
// the program, finds the overlay toolchain and a compiler, resolves the compile backend and
// configures the compile command, which switches autocapture on.
#include "overlay/capture.h"
#include "overlay/overlay.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/base_dir.h"
#include "core/gen_tables.h"
#include "diag/diag_rings.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/text_files.h"

namespace fs = std::filesystem;

// File names joined under the toolchain folder when a compile command is built: this one directly
// in it, the tcc one in its tcc subfolder.
const char* const k_overlay_recompiler_name = "korvinale-bios";
const char* const k_overlay_tcc_name = "tcc";

namespace {

constexpr uint32_t k_launch_stage_overlay_worker = 11;
// Upper bound on the folders searched, counting the program's own folder and then its parents.
constexpr int k_env_file_folders = 8;

std::string trim(const std::string& s)
{
    // The set includes the carriage return, so files with CRLF line ends parse like those with
    // plain newlines.
    const char* ws = " \t\r\n\v\f";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return std::string();
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// An unset variable and one set to nothing both come back as an empty string, so callers test for
// emptiness alone.
std::string env_value(const char* name)
{
    const char* v = platform_env_get(name);
    return v ? v : "";
}

// Searches the environment files for the capture settings (first hit wins).
void search_env_files(const std::string& project_root, const fs::path& exe_dir, std::string* store,
                      std::string* root, std::string* base)
{
    // Order is priority: the project root's two files first, then the program's folder and its
    // parents. The parents are searched for .korvinale.env alone, not for .env.
    std::vector<fs::path> candidates;
    if (!project_root.empty()) {
        candidates.push_back(fs::path(project_root) / ".korvinale.env");
        candidates.push_back(fs::path(project_root) / ".env");
    }
    fs::path dir = exe_dir;
    for (int i = 0; i < k_env_file_folders; ++i) {
        candidates.push_back(dir / ".korvinale.env");
        // Stops at the filesystem root. For /opt/app/bin the candidates are in /opt/app/bin,
        // /opt/app, /opt and /, four in all.
        if (!dir.has_relative_path() || dir.parent_path() == dir) break;
        dir = dir.parent_path();
    }
    for (const fs::path& file : candidates) {
        if (!overlay_read_env_file(file.string(), store, root, base)) continue;
        // A file that was read but left both settings empty does not end the search; the next
        // candidate may still supply them.
        if (!store->empty() || !root->empty()) return;
    }
}

// The first line of compiler.txt without trailing spaces and line ends, when it names a file.
std::string configured_compiler(const fs::path& toolchain)
{
    // Returns an empty string when compiler.txt cannot be read, its first line is blank, or the
    // path on it does not exist. The caller then treats the compiler as not configured.
    std::string text;
    if (platform_read_file((toolchain / "compiler.txt").c_str(), &text) != PLATFORM_READ_OK) return std::string();
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return !line.empty() && platform_path_exists(line.c_str()) ? line : std::string();
}

// Times the whole set-up. The record starts as failed and is committed by the destructor, so an
// exception leaving the set-up is still recorded, with ok at 0; the set-up's last steps raise it
// to 1.
struct PhaseTimer {
    LaunchTimingScope scope;
    PhaseTimer()
    {
        launch_timing_begin(&scope, k_launch_stage_overlay_worker);
        scope.record.ok = 0;
    }
    ~PhaseTimer() { launch_timing_commit(&scope); }
};

} // namespace

// Returns false just when the file cannot be read; a readable file without either key gives true
// and leaves the outputs untouched. Within one file a later line for the same key replaces the
// earlier one, and base becomes the file's folder so that relative values resolve against it.
bool overlay_read_env_file(const std::string& path, std::string* store, std::string* root, std::string* base)
{
    std::string text;
    const fs::path file(path);
    if (platform_read_file(file.c_str(), &text) != PLATFORM_READ_OK) return false;
    size_t at = 0;
    // The bound includes text.size() because substr accepts that position and yields an empty
    // line, which is skipped. A last line without a newline sets at one past the size and ends the
    // loop.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = trim(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        // Splits at the first equals sign, so the value may contain more of them.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        // Strips one matching pair of quotes after trimming, so "a b " in quotes keeps its inner
        // trailing space. The length test keeps a lone quote character from counting as both ends.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        if (key == "PSX_OVERLAY_CAPTURES") *store = value;
        else if (key == "PSX_OVERLAY_CAPTURE_ROOT") *root = value;
        else continue;
        *base = file.parent_path().string();
    }
    return true;
}

// An absolute value is taken unchanged and base is ignored. The result is not normalised here; the
// set-up does that once the store's folder exists.
void overlay_resolve_path(std::string* out, const std::string& base, const std::string& value)
{
    const fs::path v(value);
    *out = v.is_absolute() ? value : (fs::path(base) / v).string();
}

void overlay_quote_arg(std::string* out, const std::string& path) { *out = "\"" + path + "\""; }

// Builds the same command in two forms at once: a single string with the paths quoted, and an
// argument list with the raw values. Both outputs are cleared first, so they can be reused.
void overlay_build_compile_command(std::string* out, std::vector<std::string>* argv, const CompileCommandContext& c,
                                   const char* tier)
{
    const fs::path toolchain(c.toolchain);
    out->clear();
    argv->clear();
    // For the path /a b/python3 the string receives it inside double quotes, while argv receives
    // it bare, since list entries need no quoting to keep their spaces.
    auto add = [&](const std::string& value, bool path) {
        if (!out->empty()) out->push_back(' ');
        std::string quoted;
        overlay_quote_arg(&quoted, value);
        out->append(path ? quoted : value);
        argv->push_back(value);
    };
    add(c.python, true);
    add((toolchain / "compile_overlays.py").string(), true);
    add("--captures", false);
    add(c.captures, true);
    add("--game-toml", false);
    add(c.game_toml_path.empty() ? std::string("game.toml") : c.game_toml_path, true);
    add("--recompiler", false);
    add((toolchain / c.recompiler_name).string(), true);
    add("--runtime-include", false);
    add((toolchain / "include").string(), true);
    // The script's project root is the toolchain folder, not the project root from the worker's
    // arguments.
    add("--project-root", false);
    add(c.toolchain, true);
    add("--out-dir", false);
    // This must stay the same folder as cache_root in overlay_worker_setup, which is the one
    // handed to the runtime as its shard cache.
    add((fs::path(c.exe_dir) / "cache").string(), true);
    if (gen_tree()->game_row_count > 0) add("--cps", false);
    add("--compiler", false);
    add(tier, false);
    // With the gcc tier and no configured compiler, the --gcc option is left out.
    if (std::string(tier) == "gcc" && !c.compiler.empty()) {
        add("--gcc", false);
        add(c.compiler, true);
    } else if (std::string(tier) == "tcc") {
        add("--tcc", false);
        add((toolchain / "tcc" / c.tcc_name).string(), true);
    }
}

void overlay_worker_setup(const OverlayWorkerArgs& args)
{
    // 1.
    PhaseTimer timer;
    const fs::path exe_dir = app_base_dir(args.program_path.empty() ? nullptr : args.program_path.c_str());
    const std::string cache_root = (exe_dir / "cache").string();
    const std::string fallback_store = (exe_dir / "overlay_captures.json").string();

    // 2, 3. The store from the environment, else from the environment files.
    std::string store = env_value("PSX_OVERLAY_CAPTURES");
    std::string root = env_value("PSX_OVERLAY_CAPTURE_ROOT");
    std::string base = args.project_root;
    if (store.empty() && root.empty()) search_env_files(args.project_root, exe_dir, &store, &root, &base);

    // 4, 5.
    std::string chosen;
    // An explicit store file wins over a root folder. A root gains the game id and file name:
    // captures set in /work/.env with game id G gives /work/captures/G/overlay_captures.json.
    if (!store.empty()) {
        overlay_resolve_path(&chosen, base, store);
    } else if (!root.empty()) {
        overlay_resolve_path(&chosen, base, root);
        chosen = (fs::path(chosen) / args.game_id / "overlay_captures.json").string();
    } else {
        chosen = fallback_store;
    }
    const std::string folder = fs::path(chosen).parent_path().string();
    std::string error;
    // A bare file name has no parent folder, so nothing is created for it. A folder that cannot be
    // created is reported and the store moves beside the program instead of stopping the set-up.
    if (!folder.empty() && platform_make_dirs(folder.c_str(), 0755, &error) != 0) {
        std::fprintf(stderr, "korvinale: cannot create overlay capture store %s: %s\n", folder.c_str(), error.c_str());
        chosen = fallback_store;
    } else {
        chosen = fs::path(chosen).lexically_normal().string();
    }

    // 6, 7.
    if (!overlay_capture_set_store_path(chosen.c_str())) {
        chosen = fallback_store;
        if (!overlay_capture_set_store_path(chosen.c_str()))
            throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    overlay_capture_set_enabled(1);
    std::printf("korvinale: additive overlay capture store = %s (+ .d history)\n", chosen.c_str());

    // 8. The durable history.
    std::string immutable;
    if (args.capture_history && !args.capture_persist_dir.empty()) {
        immutable = (fs::path(args.project_root) / args.capture_persist_dir).string();
        if (platform_make_dirs(immutable.c_str(), 0755, &error) != 0) {
            std::fprintf(stderr, "korvinale: cannot create overlay capture history %s: %s\n", immutable.c_str(),
                         error.c_str());
            // Losing the history folder is not fatal: the empty string becomes a null folder in
            // the call below, while the history flag itself stays as configured.
            immutable.clear();
        }
    }
    overlay_capture_history_init(args.capture_history ? 1 : 0, immutable.empty() ? nullptr : immutable.c_str(),
                                 args.game_id.c_str());

    // 9, 10. The native runtime and the configured block list.
    overlay_runtime_init(cache_root.c_str(), args.game_id.c_str(), args.config_fingerprint);
    for (uint32_t a : args.native_block) overlay_native_block_add(a);
    if (!args.native_block.empty())
        std::printf("korvinale: overlay native blocklist seeded with %zu entr%s\n", args.native_block.size(),
                    args.native_block.size() == 1 ? "y" : "ies");

    // 11.
    overlay_autocapture_set_enabled(0);

    // 12, 13. The toolchain beside the program and a compiler.
    const fs::path toolchain = exe_dir / "overlay_toolchain";
    const std::string python = (toolchain / "python" / "python3").string();
    const bool python_present = platform_path_exists(python.c_str());
    const std::string compiler = configured_compiler(toolchain);
    // Needs both something to run the compile step (the bundled Python or the user's command) and
    // a compiler. A compiler found without either runner still counts as unavailable.
    const bool gcc_available =
        (python_present || args.has_autocompile_cmd) && (overlay_find_compiler() || !compiler.empty());

    // 14, 15. The backend and the command.
    const char* wanted = args.backend.empty() ? nullptr : args.backend.c_str();
    const int tier = overlay_backend_resolve(wanted, gcc_available ? 1 : 0);
    CompileCommandContext context;
    context.python = python;
    context.toolchain = toolchain.string();
    // Taken after all the fallbacks above, so the compile command reads the same store that
    // capture was given.
    context.captures = chosen;
    context.game_toml_path = args.game_toml_path;
    context.recompiler_name = k_overlay_recompiler_name;
    context.exe_dir = exe_dir.string();
    context.compiler = compiler;
    context.tcc_name = k_overlay_tcc_name;
    // At most one of command and built is filled by the choices below, and which one is filled
    // decides how the command is configured.
    std::string command;               // a command string of the user's: run through the shell
    std::string built;                 // or the runtime's own: run from its arguments
    std::vector<std::string> built_argv;
    // In each tier the user's own command comes before the bundled toolchain. With neither, both
    // strings stay empty and, unless the environment supplies a command, autocompile is not
    // configured.
    if (tier == k_backend_id_tcc) {
        if (args.has_autocompile_cmd_tcc) {
            command = args.autocompile_cmd_tcc;
        } else if (python_present) {
            overlay_build_compile_command(&built, &built_argv, context, "tcc");
            std::printf("korvinale: tcc tier using bundled toolchain (%s)\n", context.toolchain.c_str());
        } else {
            std::printf("korvinale: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                        context.toolchain.c_str());
        }
    } else if (args.has_autocompile_cmd) {
        command = args.autocompile_cmd;
    } else if (python_present) {
        overlay_build_compile_command(&built, &built_argv, context, "gcc");
        std::printf("korvinale: gcc tier using bundled toolchain (%s) with %s\n", context.toolchain.c_str(),
                    compiler.empty() ? "gcc from PATH" : compiler.c_str());
    }

    // 16, 17, 18.
    const std::string env_command = env_value("PSX_OVERLAY_AUTOCOMPILE_CMD");
    if (!env_command.empty()) {
        command = env_command;
        // Cleared because a filled built would take precedence over command below.
        built.clear();
        built_argv.clear();
        std::printf("korvinale: overlay autocompile command overridden by environment\n");
    }
    const std::string off = env_value("PSX_OVERLAY_AUTOCOMPILE_OFF");
    // The first character decides: an empty value or one starting with 0 leaves compiling on,
    // while any other text, even "no", turns it off.
    if (!off.empty() && off[0] != '0') {
        std::printf("korvinale: overlay autocompile disabled by environment\n");
    } else if (!command.empty() || !built.empty()) {
        overlay_autocompile_set_paths(cache_root.c_str(), chosen.c_str());
        std::string cwd = env_value("PSX_OVERLAY_AUTOCOMPILE_CWD");
        if (cwd.empty()) cwd = args.project_root;
        if (!built.empty()) overlay_autocompile_configure_args(built_argv, built.c_str(), cwd.c_str());
        else overlay_autocompile_configure(command.c_str(), cwd.c_str());
        overlay_autocapture_set_enabled(1);
        std::printf("korvinale: overlay autocompile enabled (%s); cache=%s; captures=%s\n", overlay_backend_name(tier),
                    cache_root.c_str(), chosen.c_str());
    }

    // 19.
    overlay_backend_select(wanted, gcc_available ? 1 : 0);
    timer.scope.record.ok = 1;
    std::fflush(stdout);
}

// Returns an empty string on success and the message otherwise. Catching here matters because an
// exception that escapes a std::thread function terminates the program.
std::string overlay_worker_thread(const OverlayWorkerArgs& args)
{
    try {
        overlay_worker_setup(args);
    } catch (const std::exception& e) {
        // An exception with an empty message must not look like success, so it gets a text of its
        // own.
        return e.what()[0] ? e.what() : "unknown error";
    }
    return std::string();
}
