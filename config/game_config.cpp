// game.toml loading: the loading sequence and the [game] (or [program]) table.
#include "config/game_config.h"

#include "config/config_values.h"
#include "config/runtime_read.h"
#include "config/toml_read.h"
#include "config/widescreen_read.h"
#include "core/exe.h"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;
using namespace cfgtoml;

namespace {

// The four words that game.toml may take over from the EXE header.
struct ExeHeaderDefaults {
    // False means that the words below are still 0 and must not be used; cfg_read_game_table tests
    // it before taking any of them.
    bool present = false;
    std::string defect;                 // why the EXE could not be used, when not present
    std::uint32_t initial_pc = 0;
    std::uint32_t load_address = 0;
    std::uint32_t text_size_pages = 0;  // header text size raised to a multiple of 4096
    std::uint32_t stack_word = 0;       // header word at 0x38
};

ExeHeaderDefaults read_exe_header_defaults(const fs::path& exe_path)
{
    ExeHeaderDefaults d;
    PsxExe exe = exe_load_file(exe_path.string(), d.defect);
    // An unusable EXE is no error at this point. The caller decides, since game.toml may supply
    // the values that matter, and `defect` travels back for its message.
    if (!exe.valid) return d;
    d.present = true;
    d.initial_pc = exe_header_word(exe, EXE_OFF_INITIAL_PC);
    d.load_address = exe_header_word(exe, EXE_OFF_LOAD_ADDRESS);
    // Adding 4095 and clearing the low 12 bits rounds up: 0x1800 gives 0x27FF, then 0x2000, while
    // 0x2000 stays 0x2000.
    d.text_size_pages = (exe_header_word(exe, EXE_OFF_TEXT_SIZE) + 4095u) & ~4095u;
    d.stack_word = exe_header_word(exe, EXE_OFF_STACK_WORD);
    return d;
}

toml::value parse_config_file(const fs::path& config_path)
{
    const std::string shown = config_path.string();
    try {
        // Only syntax errors are reworded, to add the file's path; other exceptions of the library
        // pass through unchanged.
        return cfgtoml::parse_file(shown);
    } catch (const toml::syntax_error& e) {
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", shown, e.what()));
    }
}

}  // namespace

// Needs config_path and project_root already set in `cfg`, for messages and for path resolution.
// `exe_text` receives the executable's path as written in the file, which the loader hands on to
// cfg_read_recompiler.
void cfg_read_game_table(GameConfig& cfg, const toml::value& root, std::string& exe_text)
{
    const std::string shown = cfg.config_path.string();
    // When both tables exist, [game] is read and [program] is not.
    const char* table_name = has(root, "game") ? "game" : has(root, "program") ? "program" : nullptr;
    if (table_name == nullptr) {
        throw std::runtime_error(fmt::format("{}: missing [game] (or [program]) block", shown));
    }
    const toml::value& game = cfgtoml::find(root, table_name);

    cfg.name = read_string(game, "name");
    if (has(game, "id")) cfg.id = read_string(game, "id");
    if (has(game, "region")) cfg.region = read_string(game, "region");
    if (has(game, "players")) {
        cfg.players = read_i32(game, "players", fmt::format("{}: [game] players", shown));
    }

    if (has(game, "exe")) {
        exe_text = read_string(game, "exe");
        // The result is dropped on purpose: asking for the key keeps it out of unused_keys when
        // both are given.
        has(game, "rom");  // known, and given way to exe
    } else if (has(game, "rom")) {
        exe_text = read_string(game, "rom");
    } else {
        throw std::runtime_error(fmt::format("{}: [game] missing 'exe' or 'rom' field", shown));
    }
    cfg.exe = cfg_resolve_path(cfg.project_root, exe_text);

    const bool has_load = has(game, "load_address");
    const bool has_entry = has(game, "entry_pc");
    const bool has_size = has(game, "text_size");
    const bool has_stack = has(game, "stack_base");
    ExeHeaderDefaults header;
    // The EXE is opened here only if at least one of the four keys is missing; with all four
    // present this function never touches it.
    if (!(has_load && has_entry && has_size && has_stack)) header = read_exe_header_defaults(cfg.exe);

    // Which file the header was looked for in, and why it could not be used: the path game.toml
    // gives may resolve against a project root found by walking up from it.
    auto no_header = [&](const char* key) {
        // Builds the exception without throwing it, so that the throw stands visibly in the
        // branches below.
        return std::runtime_error(fmt::format(
            "game.toml: missing '{}' in [game] and could not auto-detect from EXE header: cannot use the "
            "executable {} ('{}' in {}, resolved against the project root {}): {}",
            key, cfg.exe.string(), exe_text, shown, cfg.project_root.string(), header.defect));
    };
    if (has_load) {
        cfg.load_address = read_hex(game, "load_address", "game.load_address");
    } else if (header.present) {
        cfg.load_address = header.load_address;
    } else {
        throw no_header("load_address");
    }

    if (has_entry) {
        cfg.entry_pc = read_hex(game, "entry_pc", "game.entry_pc");
    } else {
        // Unlike the load address and text size, this has a last resort and cannot fail for want
        // of a header. It relies on load_address being settled above: with load_address 0x80010000
        // given and no usable EXE, entry_pc is 0x80010000 too.
        cfg.entry_pc = header.present ? header.initial_pc : cfg.load_address;
    }

    if (has_size) {
        cfg.text_size = read_hex(game, "text_size", "game.text_size");
    } else if (header.present) {
        cfg.text_size = header.text_size_pages;
    } else {
        throw no_header("text_size");
    }

    if (has_stack) {
        cfg.stack_base = read_hex(game, "stack_base", "game.stack_base");
    } else {
        // A zero stack word in the header counts as not given, and the fixed address is used, as
        // it is without a header.
        cfg.stack_base = (header.present && header.stack_word != 0) ? header.stack_word : 0x801FFFF0u;
    }

    if (has(game, "discs")) {
        for (const std::string& disc : read_string_list(game, "discs")) {
            // The file's order is kept, because disc_serials and required_disc_fps are matched to
            // the discs by position.
            cfg.discs.push_back(cfg_resolve_path(cfg.project_root, disc));
        }
        has(game, "disc");  // known, and given way to the list
    } else if (has(game, "disc")) {
        cfg.discs.push_back(cfg_resolve_path(cfg.project_root, read_string(game, "disc")));
    }
    if (has(game, "disc_serials")) cfg.disc_serials = read_string_list(game, "disc_serials");
    if (has(game, "disc_crc")) {
        cfg.disc_crc = read_hex(game, "disc_crc", "game.disc_crc");
        // A separate flag, since 0 is itself a possible CRC and cannot stand for "not set".
        cfg.has_disc_crc = true;
    }
    if (has(game, "disc_sha1")) cfg.disc_sha1 = cfg_ascii_lower(read_string(game, "disc_sha1"));
}

GameConfig cfg_load_game_config(const fs::path& path)
{
    GameConfig cfg;
    std::error_code ec;
    // Made absolute before anything else, so that the project root search and the messages work
    // from the full path. If that fails, the path is kept as given.
    cfg.config_path = path.is_absolute() ? path : fs::absolute(path, ec);
    if (ec) cfg.config_path = path;
    const std::string shown = cfg.config_path.string();
    const bool exists = fs::exists(cfg.config_path, ec);
    if (ec || !exists) throw std::runtime_error(fmt::format("game config not found: {}", shown));
    // A folder passes the existence test, so it is refused here with its own message before the
    // parser tries to read it.
    if (fs::is_directory(cfg.config_path, ec)) {
        throw std::runtime_error(fmt::format("game config not found: {} (it is a folder)", shown));
    }
    // Must precede the table readers, which resolve relative paths against this root.
    cfg.project_root = cfg_find_project_root(cfg.config_path);

    const toml::value root = parse_config_file(cfg.config_path);

    // Must be alive before the first reader runs and be queried after the last one; a reader
    // placed after the unasked() call would have its keys reported as unused.
    cfgtoml::KeyAudit audit;
    std::string exe_text;
    // Runs before cfg_read_recompiler, which takes the exe_text filled here.
    cfg_read_game_table(cfg, root, exe_text);
    cfg_read_netplay(cfg, root);
    cfg_read_recompiler(cfg, root, exe_text);
    cfg_read_video_offer(cfg, root);
    cfg_read_data_shards(cfg, root);
    cfg_read_recompiler_code_lists(cfg, root);
    cfg_read_vsync_query(cfg, root);
    cfg_read_widescreen(cfg, root);
    cfg_read_runtime_options(cfg.runtime_options, root, cfg.project_root);
    cfg_read_draw_distance_clamps(cfg, root);
    cfg.unused_keys = audit.unasked(root);
    return cfg;
}

void game_config_destroy(GameConfig& config)
{
    // Assigning a fresh record drops the old lists, strings and paths and leaves a valid one with
    // its defaults, for example players 1 and stack_base 0x801FFFF0, so a second call does no
    // harm.
    config = GameConfig{};
}
