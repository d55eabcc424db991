// Small parsers shared by every configuration reader: address-like hex texts, the project
// root of a configuration file and path resolution against it, image suffixes, pad modes,
// and the register-use test for MIPS ALU instructions. Pure functions; no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// A guest address's physical part (its segment bits cut), and that of its aligned word.
constexpr std::uint32_t kPhysMask = 0x1FFFFFFF;
constexpr std::uint32_t kPhysWordMask = 0x1FFFFFFC;

// Pad mode values.
enum : std::int32_t { CFG_PAD_ANALOG = 1, CFG_PAD_DIGITAL = 2 };

// Parses an address-like hex text ("0x80010000", "80010000", "-10"): leading white space,
// an optional sign ("-" negates modulo 2^32), an optional 0x/0X prefix, then hex digits up to
// the first other character; the rest is ignored. Throws std::runtime_error
// "config field '<field>': expected hex string, got '<text>' (<fault>)" when there is no digit
// or the value does not fit in 32 bits. `field` is the dotted key path, e.g. "game.load_address".
std::uint32_t cfg_read_hex_field(const std::string& text, const std::string& field);

// The directory against which relative paths of the configuration file `config_file` resolve:
// the file's folder when it holds licenses/korvinale-LICENSE; otherwise the first of that folder
// and its parents (8 folders at most) holding .gitignore, .git or CMakeLists.txt; otherwise the
// file's folder. The result is absolute.
std::filesystem::path cfg_find_project_root(const std::filesystem::path& config_file);

// `text` as a host path: as written when absolute, else joined to `project_root`; made absolute
// against the current directory when the result is still relative.
std::filesystem::path cfg_resolve_path(const std::filesystem::path& project_root,
                                       const std::string& text);

// `text` without a final ".bin" or ".exe" (ASCII case-insensitive); unchanged otherwise.
std::string cfg_strip_image_suffix(const std::string& text);

// "digital" -> 2, "analog" -> 1 (ASCII case-insensitive), anything else -> `default_mode`.
// "hybrid" throws std::runtime_error (game.toml refuses it).
std::int32_t cfg_parse_pad_mode(const std::string& text, std::int32_t default_mode);

// As cfg_parse_pad_mode, but "hybrid" reads as analog and nothing throws (settings.toml).
std::int32_t cfg_parse_settings_pad_mode(const std::string& text, std::int32_t default_mode);

// "digital" for 2, "analog" for every other value.
const char* cfg_pad_mode_name(std::int32_t mode);

// Whether the ALU instruction `insn` reads general register `reg` (1..31) as a source:
// immediate ALU ops (ADDI..XORI) through rs; SLL/SRL/SRA through rt; variable shifts and
// register ALU ops (ADD..NOR, SLT, SLTU) through rs or rt. Everything else gives false.
bool cfg_insn_reads_gpr(std::uint32_t insn, int reg);

// ASCII lower-casing of a byte string (other bytes unchanged).
std::string cfg_ascii_lower(const std::string& text);
