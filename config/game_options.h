// Persistent game options: selected variables of the game's memory (its option settings) kept
// across runs. game_options.toml, beside game.toml, lists them ([[option]] entries with a name,
// guest address, width and an optional range of restorable values). Start-up registers the list
// in a store of at most 32 fields and loads the values the last run saved from
// "<game id>.options" in the memory-card folder; at exit the current guest values are written
// back to that file. The store is module state of the emulation thread: loaded at start-up,
// saved by the exit handler, read by the debug server's status command.
//
// The persistent file is text, one item per line:
//   # Persistent game options (issue #5). Written by the runtime on exit.
//   format_version=1
//   <name>=<unsigned decimal value>     (one line per registered field)
// A name must read back as itself: 1..31 bytes, no '=', no control character, not starting
// with '#' and not "format_version"; and no two fields may share one. game_options.toml
// refuses other names, and the store refuses to register them (with a message), so no name is
// ever cut or written in a form that a later run reads differently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// One [[option]] entry of game_options.toml.
struct GameOption {
    std::string name;                 // also its key in the persistent file
    std::uint32_t addr = 0;           // guest address of the variable
    std::int32_t size = 0;            // width in bytes, 1 or 2
    std::uint32_t init_store_pc = 0;  // store of the initial value; read and validated only
    bool has_range = false;           // the entry gave max
    std::int64_t min = 0;             // lowest restorable value (with has_range); fits 32 bits
    std::int64_t max = 0;             // highest restorable value (with has_range); fits 32 bits
};

// Reads game_options.toml at `path`: the entries in file order; empty when the path is empty
// or no file exists there. Throws std::runtime_error for a syntax error (naming the file) or a
// rule violation ("game_options [[option]] '<name>' size must be 1 or 2: <size>", a name the
// persistent file cannot hold or a repeated name, ...); the TOML library's errors (wrong type,
// missing name/addr/size) pass through.
std::vector<GameOption> cfg_load_game_options(const std::filesystem::path& path);

constexpr int k_game_options_capacity = 32;
constexpr int k_game_options_format_version = 1;
constexpr std::size_t k_game_options_path_max = 1023;  // bytes of the file path kept
constexpr std::size_t k_game_options_name_max = 31;    // bytes of a field name kept

// Why `name` cannot be a key of the persistent file (null when it can).
const char* game_option_name_problem(const char* name);
// The name as printable text: control characters and bytes above 0x7E as \xNN.
std::string game_option_name_shown(const std::string& name);

// One registered field.
struct GameOptionField {
    std::uint32_t addr;
    std::uint8_t size;                             // 1 or 2
    char name[k_game_options_name_max + 1];        // key in the file
    std::int32_t min;                              // accepted range of a loaded value
    std::int32_t max;
    std::int32_t loaded;                           // the value read from the file
    bool valid;                                    // the file gave an accepted value
};

struct GameOptionStore {
    char path[k_game_options_path_max + 1];        // the persistent file
    std::int32_t count;                            // registered fields, 0..32
    GameOptionField fields[k_game_options_capacity];
    bool have_file;                                // at least one value of the file was accepted
    bool fopen;                                    // the file could be opened
    std::int32_t matched;                          // accepted value lines
    std::int32_t rejected;                         // lines for a registered name with a refused value
    bool version_rejected;                         // the file declared a newer format
};

// Registers min(count, 32) fields and loads the persistent file at `path`. A size of 2
// registers 2, any other 1; a null name registers "f"; without `mins` every minimum is
// INT32_MIN, without `maxs` every maximum INT32_MAX. With no path or count <= 0 it only clears
// the registration. A missing or unreadable file leaves the fields registered with nothing
// loaded (the exit save still runs). A field whose name the file cannot hold
// (game_option_name_problem) or that repeats an earlier field's name is not registered, and a
// path longer than 1023 bytes registers nothing; each refusal is reported on standard error.
void game_options_load(const char* path, const std::uint32_t* addrs, const std::uint8_t* sizes,
                       const char* const* names, const std::int32_t* mins, const std::int32_t* maxs, int count);

// Registers `options` (their ranges, or the whole 32-bit range without one) and loads `path`
// with game_options_load. Returns the number of entries given (which may exceed the capacity).
int game_options_register(const std::vector<GameOption>& options, const std::string& path);

// "<game id>.options", or "game.options" when the id is empty.
std::string game_options_file_name(const std::string& game_id);

// The value a store to `addr` should write instead of `value`: the loaded value of the first
// field whose physical address (low 29 bits) equals addr's, when the file gave one for it;
// otherwise `value`.
std::uint32_t game_options_read_override(std::uint32_t addr, std::uint32_t value);

// Writes the current guest values of all registered fields to the persistent file. Nothing is
// written when no field is registered, or when every value is 0 and the file gave no value (an
// untouched game leaves no file). The file is published atomically: a failed write leaves the
// previous file whole. Returns 0 when written or when nothing was due; -1 when writing failed,
// with a message naming the path in `error` when given.
int game_options_write(std::string* error);

// The exit handler: game_options_write, with a failure reported on standard error.
void game_options_save();

// The store as a JSON object, written into `buffer` cut at `capacity` bytes and always
// terminated (when capacity > 0). Returns the length of the whole text.
int game_options_status_json(char* buffer, std::size_t capacity);

// The store (read only), for diagnostics and tests.
const GameOptionStore& game_options_store();
