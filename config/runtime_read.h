// Private to config/: the reader of game.toml's run-time option block into RuntimeOptions.
// The tables are read in the order [localization], [runtime], [vostran_timing], [timing],
// [video], [audio], [controller]; an absent table or key leaves the record's default. Range
// checks take the 64-bit TOML integer as unsigned, so a negative value fails every range.
// The first invalid value throws std::runtime_error with a message naming the table and key;
// the TOML library's own errors (wrong type, missing required key) pass through unchanged.
#pragma once

#include "config/runtime_options.h"

#include <toml.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

// Sets every field of `options` to its default, then reads the block from game.toml's root
// table. Relative paths resolve against `project_root`.
void cfg_read_runtime_options(RuntimeOptions& options, const toml::value& root,
                              const std::filesystem::path& project_root);

// Validates one warm CD route table and appends it to options.warm_cd_routes. `name` starts
// every message ("[runtime.warm_cd_route]", "[[runtime.warm_cd_routes]] entry 0").
void cfg_read_warm_cd_routes(RuntimeOptions& options, const toml::value& route, const std::string& name);

// The [vostran_timing] key `key` as an integer 0..60.
std::int32_t cfg_read_title_timing(const toml::value& table, const char* key);

// The key `key` of one [timing] guest_cycle_scale_gate predicate as an integer 0..0xFFFFFFFF.
std::uint32_t cfg_read_cycle_scale_gate(const toml::value& predicate, const char* key);

// The key's value as a double: a float unchanged, an integer converted. A missing key or any
// other type fails with the TOML library's error.
double cfg_get_number(const toml::value& table, const char* key);

// The [video], [audio] and [controller] tables (called by cfg_read_runtime_options).
void cfg_read_runtime_video(RuntimeOptions& options, const toml::value& root,
                            const std::filesystem::path& project_root);
void cfg_read_runtime_audio(RuntimeOptions& options, const toml::value& root);
void cfg_read_runtime_controller(RuntimeOptions& options, const toml::value& root);

namespace cfgtoml {

// The key's integer when it lies in lo..hi compared as unsigned 64-bit values (a negative
// integer is therefore out of every range); otherwise throws `message` with "{}" filled by the
// integer as written.
std::int64_t read_unsigned_range(const toml::value& table, const char* key, std::uint64_t lo, std::uint64_t hi,
                                 const char* message);

// A path text of the configuration resolved against the project root: absolute paths stay,
// relative ones are joined to the root; the empty text names the root itself.
std::filesystem::path resolve_option_path(const std::filesystem::path& project_root, const std::string& text);

}  // namespace cfgtoml
