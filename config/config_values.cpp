// Shared value parsers of the configuration readers.
#include "config/config_values.h"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// How many folders, starting with the file's own, the project-root search looks at.
constexpr int kRootSearchDepth = 8;

// Writes the digit's value just on success; on any other character the caller's variable is left
// alone.
bool is_hex_digit(char c, unsigned* value)
{
    if (c >= '0' && c <= '9') { *value = unsigned(c - '0'); return true; }
    if (c >= 'a' && c <= 'f') { *value = unsigned(c - 'a' + 10); return true; }
    if (c >= 'A' && c <= 'F') { *value = unsigned(c - 'A' + 10); return true; }
    return false;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// True when something exists at `p`; a status that cannot be determined counts as absent.
bool entry_exists(const fs::path& p)
{
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    if (ec || !fs::status_known(st) || st.type() == fs::file_type::not_found) return false;
    return true;
}

}  // namespace

// Accepts leading white space, a sign, an optional 0x and then hexadecimal digits, so "10" means
// 16. Reading ends at the first character that is no digit. The errors name the field and quote
// the text.
std::uint32_t cfg_read_hex_field(const std::string& text, const std::string& field)
{
    auto fail = [&](const char* fault) -> std::uint32_t {
        throw std::runtime_error(
            fmt::format("config field '{}': expected hex string, got '{}' ({})", field, text, fault));
    };

    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && is_space(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The prefix is skipped without counting as a digit, so "0x" alone fails below with no digits.
    if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;

    std::uint64_t value = 0;
    bool any_digit = false;
    unsigned d = 0;
    while (i < n && is_hex_digit(text[i], &d)) {
        any_digit = true;
        value = (value << 4) | d;
        // Testing after each digit keeps the 64-bit value from overflowing. FFFFFFFF passes,
        // 100000000 fails at its ninth digit, and leading zeros cost nothing.
        if (value > 0xFFFFFFFFull) return fail("value does not fit in 32 bits");
        ++i;
    }
    if (!any_digit) return fail("no hexadecimal digits");
    std::uint32_t v = std::uint32_t(value);
    // Negation wraps modulo 2^32: "-10" gives 0xFFFFFFF0.
    return negative ? std::uint32_t(0u - v) : v;
}

// Climbs from the configuration file's folder to the nearest one holding a project marker, and
// falls back to the file's own folder when there is none.
fs::path cfg_find_project_root(const fs::path& config_file)
{
    std::error_code ec;
    fs::path file = config_file.is_absolute() ? config_file : fs::absolute(config_file, ec);
    if (ec) file = config_file;
    const fs::path start = file.parent_path();

    // This marker is looked for in the starting folder alone and ends the search before any parent
    // is tried.
    if (entry_exists(start / "licenses" / "korvinale-LICENSE")) return start;

    static const char* const kMarkers[] = {".gitignore", ".git", "CMakeLists.txt"};
    fs::path dir = start;
    for (int depth = 0; depth < kRootSearchDepth; ++depth) {
        for (const char* marker : kMarkers) {
            if (entry_exists(dir / marker)) return dir;
        }
        fs::path parent = dir.parent_path();
        // The parent of a file system root is the root itself, so this ends the climb before the
        // depth limit does.
        if (parent == dir) break;
        dir = parent;
    }
    return start;
}

// An absolute text is returned as it is and project_root is ignored. The second step matters when
// project_root is itself relative. Whether the path exists is not checked.
fs::path cfg_resolve_path(const fs::path& project_root, const std::string& text)
{
    fs::path p(text);
    if (!p.is_absolute()) p = project_root / p;
    if (!p.is_absolute()) {
        std::error_code ec;
        fs::path abs = fs::absolute(p, ec);
        if (!ec) p = abs;
    }
    return p;
}

// Changes A to Z and nothing else, whatever the locale, so the bytes of UTF-8 names pass through
// intact.
std::string cfg_ascii_lower(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

std::string cfg_strip_image_suffix(const std::string& text)
{
    // Without this guard, size() - 4 would wrap for shorter texts and substr would throw.
    if (text.size() < 4) return text;
    std::string tail = cfg_ascii_lower(text.substr(text.size() - 4));
    if (tail == ".bin" || tail == ".exe") return text.substr(0, text.size() - 4);
    return text;
}

// Unknown or empty text yields the default without an error; "hybrid" alone throws.
std::int32_t cfg_parse_pad_mode(const std::string& text, std::int32_t default_mode)
{
    std::string t = cfg_ascii_lower(text);
    if (t == "digital") return CFG_PAD_DIGITAL;
    if (t == "analog") return CFG_PAD_ANALOG;
    if (t == "hybrid") {
        throw std::runtime_error(
            "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, "
            "not a game.toml value. Use \"analog\" or \"digital\" here.");
    }
    return default_mode;
}

// Unlike cfg_parse_pad_mode, this maps "hybrid" to analog, so a settings file containing it still
// loads.
std::int32_t cfg_parse_settings_pad_mode(const std::string& text, std::int32_t default_mode)
{
    std::string t = cfg_ascii_lower(text);
    if (t == "digital") return CFG_PAD_DIGITAL;
    if (t == "analog" || t == "hybrid") return CFG_PAD_ANALOG;
    return default_mode;
}

const char* cfg_pad_mode_name(std::int32_t mode)
{
    return mode == CFG_PAD_DIGITAL ? "digital" : "analog";
}

// Decodes a MIPS instruction word and tells whether it reads the given register. 0x00851021 (addu)
// has rs 4 and rt 5, so it answers true for 4 and 5 and false for its destination, 2. Register 0
// is refused because it is constant zero. False also covers forms not decoded here, such as loads,
// stores and branches.
bool cfg_insn_reads_gpr(std::uint32_t insn, int reg)
{
    if (reg < 1 || reg > 31) return false;
    const std::uint32_t r = std::uint32_t(reg);
    const std::uint32_t op = insn >> 26;
    const std::uint32_t rs = (insn >> 21) & 31;
    const std::uint32_t rt = (insn >> 16) & 31;
    // Immediate arithmetic and logic read rs; rt is their destination. The range stops before
    // 0x0F, lui, which reads no register.
    if (op >= 0x08 && op <= 0x0E) return rs == r;
    if (op != 0) return false;
    const std::uint32_t funct = insn & 0x3F;
    switch (funct) {
    // Shifts by a constant take their operand from rt and do not use rs.
    case 0x00: case 0x02: case 0x03:
        return rt == r;
    // Variable shifts and three-register operations read both fields.
    case 0x04: case 0x06: case 0x07:
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
    case 0x2A: case 0x2B:
        return rs == r || rt == r;
    default:
        return false;
    }
}
