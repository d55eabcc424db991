// Typed readers over toml11 values for the game.toml section readers.
#include "config/toml_read.h"

#include "config/config_values.h"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

namespace cfgtoml {

std::string read_string(const toml::value& table, const char* key)
{
    return toml::find<std::string>(table, key);
}

bool read_bool(const toml::value& table, const char* key)
{
    return toml::find<bool>(table, key);
}

std::int64_t read_int(const toml::value& table, const char* key)
{
    return toml::find<std::int64_t>(table, key);
}

std::int32_t read_i32(const toml::value& table, const char* key, const std::string& where)
{
    const std::int64_t v = read_int(table, key);
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        throw std::runtime_error(fmt::format("{} must be a signed 32-bit integer, got {}", where, v));
    }
    return std::int32_t(v);
}

std::uint32_t read_hex(const toml::value& table, const char* key, const std::string& field)
{
    return cfg_read_hex_field(read_string(table, key), field);
}

std::vector<std::uint32_t> read_hex_list(const toml::value& table, const char* key,
                                         const std::string& field)
{
    std::vector<std::uint32_t> out;
    for (const toml::value& element : toml::find(table, key).as_array()) {
        out.push_back(cfg_read_hex_field(element.as_string().str, field));
    }
    return out;
}

std::vector<std::string> read_string_list(const toml::value& table, const char* key)
{
    std::vector<std::string> out;
    for (const toml::value& element : toml::find(table, key).as_array()) {
        out.push_back(element.as_string().str);
    }
    return out;
}

}  // namespace cfgtoml
