// Typed readers over toml11 values shared by the game.toml section readers (private to config/),
// and the one TOML parser of the program (also used by the settings writer, the mod manifest
// and state.toml readers and the translation tables). The parser is compiled once, in
// toml_read.cpp: the functions here are plain functions, so a unit that reads TOML includes the
// library's value types without instantiating its parser again.
// Integers are always taken as the 64-bit TOML integer and range-checked by the caller or here;
// nothing is narrowed silently. Wrong TOML types fail with the library's own type_error, a
// missing required key with its out_of_range error.
#pragma once

#include "config/game_config.h"

#include <toml.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cfgtoml {

// A parsed document whose tables keep their keys in ascending byte order (std::map), for
// readers that walk a table's keys in the same order on every run.
using OrderedValue = toml::basic_value<toml::discard_comments, std::map, std::vector>;

// Parses the TOML file at `path`, as toml::parse does, after checking that the text is valid
// UTF-8 (as TOML requires): a file with a malformed sequence fails with toml::syntax_error
// naming the line and column of its first bad byte. The check keeps bytes the TOML library
// mishandles (it reads past its buffer on some of them) away from it. The size and depth
// limits below are checked too, the size before the file is read.
toml::value parse_file(const std::string& path);

// The bytes of the TOML file at `path`, unchecked but for its size (a file larger than
// k_toml_max_bytes fails with toml::syntax_error before it is read); a file that cannot be
// opened fails with the library's own open error.
std::string read_toml_bytes(const std::string& path);

// Throws toml::syntax_error naming the line and column of the first byte of `text` that is not
// UTF-8.
void require_utf8(const std::string& text);

// Parses TOML text held in memory, checked as parse_file checks a file; `name` names the text
// in errors.
toml::value parse_text(const std::string& text, const std::string& name);

// parse_file into a document whose tables are walked in key order.
OrderedValue parse_file_ordered(const std::string& path);

// Limits every TOML text meets before the library parses it: its size in bytes, and how deep
// tables, arrays, inline tables and dotted keys may nest (the library's parser recurses once per
// level, so a deep enough document would end the process).
constexpr std::size_t k_toml_max_bytes = 16u << 20;
constexpr std::size_t k_toml_max_depth = 100;

// Throws toml::syntax_error when `text` is larger than k_toml_max_bytes or nests deeper than
// k_toml_max_depth levels anywhere (the line is named); strings and comments do not count.
void require_toml_limits(const std::string& text);

// Offset of the first byte of `text` that does not begin or continue a well-formed UTF-8
// sequence (no overlong forms, no surrogates, nothing above U+10FFFF); text.size() when
// the whole text is valid.
std::size_t utf8_invalid_offset(const std::string& text);

// The key audit: while one is open on a thread, every key a reader asks a table about (has,
// find and the read_ functions below) is noted, so that afterwards the keys of the document
// that no reader asked about (misspelt keys, keys of another version) can be named. Readers
// that look a key up only under a condition note it only then: such a key, given when the
// condition does not hold, is named as well (it is not used either).
class KeyAudit {
public:
    KeyAudit();   // opens the audit on this thread (one at a time)
    ~KeyAudit();  // closes it
    KeyAudit(const KeyAudit&) = delete;
    KeyAudit& operator=(const KeyAudit&) = delete;
    void note(const toml::value& table, const char* key);
    // The keys of `root` and of the tables below it (also tables in arrays) that nobody asked
    // about, as dotted paths ("video.supersamplng", "recompiler.patch.nte"), sorted; a table
    // no one asked about is named once, not key by key.
    std::vector<std::string> unasked(const toml::value& root) const;

private:
    std::vector<std::pair<const toml::value*, std::string>> asked_;
};
// Notes a key in this thread's open audit; nothing without one.
void audit_note(const toml::value& table, const char* key);

// Whether `table` has `key` (any value). A `table` that is not a TOML table throws the
// library's type_error.
inline bool has(const toml::value& table, const char* key)
{
    audit_note(table, key);
    return table.contains(key);
}

// toml::find of a table's key, noted in the audit.
inline const toml::value& find(const toml::value& table, const char* key)
{
    audit_note(table, key);
    return toml::find(table, key);
}

std::string read_string(const toml::value& table, const char* key);
bool read_bool(const toml::value& table, const char* key);
std::int64_t read_int(const toml::value& table, const char* key);

// The key's integer, which must fit in a signed 32-bit value; otherwise throws
// "<where> must be a signed 32-bit integer, got <value>".
std::int32_t read_i32(const toml::value& table, const char* key, const std::string& where);

// The key's hex text through cfg_read_hex_field with `field` as the dotted key path.
std::uint32_t read_hex(const toml::value& table, const char* key, const std::string& field);

// An array of hex texts, every element read with `field`, in file order.
std::vector<std::uint32_t> read_hex_list(const toml::value& table, const char* key,
                                         const std::string& field);

// An array of texts, in file order.
std::vector<std::string> read_string_list(const toml::value& table, const char* key);

}  // namespace cfgtoml

// Section readers of game.toml, called by cfg_load_game_config in file-format order. Each fills
// its fields of `cfg` (whose config_path and project_root are set) and throws on the first fault.
// `exe_text` is the [game] exe (or rom) text as written.
void cfg_read_game_table(GameConfig& cfg, const toml::value& root, std::string& exe_text);
void cfg_read_netplay(GameConfig& cfg, const toml::value& root);
// [recompiler.guest_addresses] (the table itself), read by cfg_read_recompiler_code_lists.
void cfg_read_guest_addresses(GameConfig& cfg, const toml::value& table);
void cfg_read_recompiler(GameConfig& cfg, const toml::value& root, const std::string& exe_text);
void cfg_read_video_offer(GameConfig& cfg, const toml::value& root);
void cfg_read_data_shards(GameConfig& cfg, const toml::value& root);
void cfg_read_recompiler_code_lists(GameConfig& cfg, const toml::value& root);
void cfg_read_vsync_query(GameConfig& cfg, const toml::value& root);
void cfg_read_draw_distance_clamps(GameConfig& cfg, const toml::value& root);
