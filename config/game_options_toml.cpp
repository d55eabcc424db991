// game_options.toml: the list of option variables that persist across runs.
#include "config/game_options.h"

#include "config/config_values.h"
#include "config/toml_read.h"

#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;
using namespace cfgtoml;

namespace {

// A range bound: the store keeps 32-bit bounds, so a wider value is refused rather than cut.
std::int64_t read_bound(const toml::value& entry, const char* key, const std::string& name)
{
    // Read as 64 bits so that a value such as 2147483648 arrives whole and fails the check below
    // instead of wrapping when the store narrows it.
    const std::int64_t v = read_int(entry, key);
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        fail(fmt::format("game_options '{}' {} out of range (-2147483648..2147483647): {}", name, key, v));
    }
    return v;
}

GameOption read_option(const toml::value& entry)
{
    // Called for its type check alone; the returned table is not used.
    entry.as_table();  // every element must be a table (the library's type error otherwise)
    GameOption o;
    o.name = read_string(entry, "name");
    // The name is the option's key in the persistent file: it must read back as itself.
    const char* problem = o.name.find('\0') != std::string::npos ? "the name holds a control character"
                                                                  : game_option_name_problem(o.name.c_str());
    // c_str() ends at the first NUL, so "ab\0cd" would be judged as "ab"; the separate find
    // catches that. The refused name is escaped for the message, since it may hold control
    // characters.
    if (problem) fail(fmt::format("game_options [[option]] '{}': {}", game_option_name_shown(o.name), problem));
    o.addr = read_hex(entry, "addr", fmt::format("game_options [[option]] '{}' addr", o.name));
    const std::int64_t size = read_int(entry, "size");
    // Checked while still 64 bits wide, so the narrowing below can't turn a large value into 1 or
    // 2.
    if (size != 1 && size != 2) fail(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size));
    o.size = std::int32_t(size);
    if (has(entry, "init_store_pc")) {
        o.init_store_pc = read_hex(entry, "init_store_pc", fmt::format("game_options '{}' init_store_pc", o.name));
    }
    // A range exists only when max is given; min alone is not read. Without min the lower bound is
    // 0, so max = -1 on its own is refused as -1 < 0.
    if (has(entry, "max")) {
        o.max = read_bound(entry, "max", o.name);
        o.min = has(entry, "min") ? read_bound(entry, "min", o.name) : 0;
        if (o.max < o.min) fail(fmt::format("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min));
        o.has_range = true;
    }
    return o;
}

}  // namespace

const char* game_option_name_problem(const char* name)
{
    if (name == nullptr || name[0] == '\0') return "the name is empty";
    // Counts bytes, not characters, so multi-byte UTF-8 letters use up the limit faster. 31 bytes
    // plus the terminator exactly fill GameOptionField::name.
    if (std::strlen(name) > k_game_options_name_max) return "the name is longer than 31 bytes";
    if (name[0] == '#') return "the name starts with '#'";
    if (std::strcmp(name, "format_version") == 0) return "the name \"format_version\" is the file's own";
    for (const char* p = name; *p != '\0'; ++p) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters without this cast.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '=') return "the name holds '='";
        if (c < 0x20 || c == 0x7F) return "the name holds a control character";
    }
    return nullptr;
}

// For messages only: a tab becomes \x09, but a backslash already in the name is not escaped, so
// the result can't be turned back reliably.
std::string game_option_name_shown(const std::string& name)
{
    std::string out;
    for (const char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) out += fmt::format("\\x{:02X}", unsigned(c));
        else out += ch;
    }
    return out;
}

std::vector<GameOption> cfg_load_game_options(const fs::path& path)
{
    std::vector<GameOption> options;
    if (path.empty()) return options;
    std::error_code ec;
    // A file system error while probing counts as a missing file and gives an empty list, not an
    // exception.
    if (!fs::exists(path, ec) || ec) return options;

    toml::value root;
    try {
        root = cfgtoml::parse_file(path.string());
    } catch (const toml::syntax_error& e) {
        fail(fmt::format("TOML syntax error in {}: {}", path.string(), e.what()));
    }
    if (!has(root, "option")) return options;
    for (const toml::value& entry : toml::find(root, "option").as_array()) {
        GameOption o = read_option(entry);
        // Names are compared byte for byte, so "Music" and "music" are two options.
        for (const GameOption& earlier : options)
            if (earlier.name == o.name) fail(fmt::format("game_options [[option]] '{}' is listed twice", o.name));
        options.push_back(std::move(o));
    }
    return options;
}
