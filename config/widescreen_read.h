// Private to config/: the readers of game.toml's [widescreen] table and its sub-tables
// ([[widescreen.signed_x_bound]], [widescreen.cull] with its entry tables and
// [widescreen.cull.aspect_cone], [widescreen.bg2d], [widescreen.backdrop], [widescreen.dome]).
// They check the form of every value and which keys belong together, never what the values
// mean to the widescreen engine. Every failure throws std::runtime_error (or the TOML library's
// own error for a missing key or a wrong type).
#pragma once

#include "config/game_config.h"

#include <toml.hpp>

#include <cstdint>
#include <string>
#include <vector>

// Reads [widescreen] and all its sub-tables into `cfg` (whose config_path is set). Nothing
// happens when the root table has no key "widescreen".
void cfg_read_widescreen(GameConfig& cfg, const toml::value& root);

// The sub-tables, in reading order, each given the [widescreen] table; `path` is the loaded
// file's path shown in messages.
void cfg_read_widescreen_cull(GameConfig& cfg, const toml::value& ws, const std::string& path);
void cfg_read_widescreen_bg2d(GameConfig& cfg, const toml::value& ws);
void cfg_read_widescreen_backdrop_dome(GameConfig& cfg, const toml::value& ws);

// Appends the hex texts of `table`'s array `key` to `list`, each read with the field name
// "widescreen.cull.<key>"; leaves `list` unchanged when the key is absent. No other rule.
void cfg_read_cull_site_list(const toml::value& table, const char* key, std::vector<std::uint32_t>& list);

// The hex text at `key` of [widescreen.bg2d] ("widescreen.bg2d.<key>"), or 0 when absent.
std::uint32_t cfg_read_bg2d_site(const toml::value& bg2d, const char* key);

// The integer at `key` of [widescreen.bg2d], or `fallback` when absent. A present value must
// lie in 1..4294967295, else "widescreen.bg2d.<key> must be a positive 32-bit integer".
std::uint32_t cfg_read_bg2d_int(const toml::value& bg2d, const char* key, std::uint32_t fallback);

// Reads [widescreen.cull.aspect_cone] into `cone`; `path` is the loaded file's path shown in
// messages.
void cfg_read_aspect_cone(const toml::value& cone_table, const std::string& path, AspectCone& cone);

// The array of exactly three hex texts at `key` of the aspect cone (required), each read with
// the field name "widescreen.cull.aspect_cone.<key>".
void cfg_read_aspect_cone_triple(const toml::value& cone, const std::string& path, const char* key,
                                 std::uint32_t out[3]);

// A site's register number at `key`, or `fallback` (the cone's value) when absent; must be
// below 32.
std::uint32_t cfg_read_cone_site_register(const toml::value& site, const std::string& path, const char* key,
                                          std::uint32_t fallback);
