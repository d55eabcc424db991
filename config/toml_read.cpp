// Typed readers over toml11 values for the game.toml section readers.
#include "config/toml_read.h"

#include "config/config_values.h"

#include <fmt/format.h>

#include <algorithm>

#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace cfgtoml {

namespace {

// The library's parser over checked text, into one of its value types. Instantiated here only,
// for the value types the functions below return.
template <typename Comment, template <typename...> class Table, template <typename...> class Array>
toml::basic_value<Comment, Table, Array> parse_checked(const std::string& text, const std::string& name)
{
    // Both checks read the raw bytes before the library sees them. The depth scan can run ahead of
    // the UTF-8 check because the brackets, quotes and dots it looks for are ASCII, while every
    // byte of a multi-byte sequence is 0x80 or above.
    require_toml_limits(text);
    require_utf8(text);
    std::istringstream stream(text);
    return toml::parse<Comment, Table, Array>(stream, name);
}

// Limit faults are thrown as the library's syntax_error, so a caller that handles malformed TOML
// handles them too. The source location is empty, so the message itself has to carry the line or
// path.
[[noreturn]] void limit_error(const std::string& what)
{
    throw toml::syntax_error("[error] " + what, toml::source_location());
}

std::string too_large_text()
{
    return "the file is larger than " + std::to_string(k_toml_max_bytes >> 20) + " MiB";
}

} // namespace

// One pass over the text that follows TOML's lexical rules only as far as depth needs: strings
// (basic, literal, and their multi-line forms) and comments are skipped; each '[' and '{' opens a
// level and each ']' and '}' closes one; the dots of a key add a level each (a key starts after
// a line break, '[', '{', ',' or '='; the dots of a value such as 1.5 reset there too).
void require_toml_limits(const std::string& text)
{
    if (text.size() > k_toml_max_bytes) limit_error(too_large_text());
    const std::size_t n = text.size();
    // depth counts open brackets, dots the levels of the key being read, and their sum is what is
    // limited. In [a.b.c] the bracket gives 1 and the dots 2, so the sum reaches 3; the closing
    // bracket brings both back to 0.
    std::size_t depth = 0, dots = 0, line = 1;
    for (std::size_t i = 0; i < n; i++) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            // An empty string "" has no third quote behind it, so it counts as one-line and closes
            // at the very next character.
            const bool multi = i + 2 < n && text[i + 1] == c && text[i + 2] == c;
            const std::size_t open = multi ? 3 : 1;
            std::size_t j = i + open;
            for (; j < n; j++) {
                if (text[j] == '\n') {
                    line++;
                    if (!multi) break;  // an unclosed one-line string: the parser reports it
                }
                // Only basic strings have escapes: the character after a backslash is skipped so
                // that \" does not end the string. In a literal string the backslash is plain, so
                // 'C:\' ends at its second quote.
                if (c == '"' && text[j] == '\\') {
                    j++;
                    if (j < n && text[j] == '\n') line++;
                    continue;
                }
                if (text[j] == c && (!multi || (j + 2 < n && text[j + 1] == c && text[j + 2] == c))) break;
            }
            // Leaves i on the string's last quote character, which the loop's own increment then
            // steps over. A string still open at the end of the text leaves j at n or beyond,
            // which ends the scan.
            i = j + (multi ? 2 : 0);
            continue;
        }
        // Stops one character before the line break, so that the next turn sees the break, counts
        // the line and resets the dots.
        if (c == '#') {
            while (i + 1 < n && text[i + 1] != '\n') i++;
            continue;
        }
        // A stray closing bracket at depth 0 leaves depth at 0; subtracting there would wrap the
        // unsigned count and report nesting that does not exist.
        if (c == '\n') line++, dots = 0;
        else if (c == '[' || c == '{') depth++, dots = 0;
        else if (c == ']' || c == '}') depth -= depth > 0 ? 1 : 0, dots = 0;
        else if (c == ',' || c == '=') dots = 0;
        else if (c == '.') dots++;
        if (depth + dots > k_toml_max_depth)
            limit_error("the file nests tables, arrays or keys deeper than " + std::to_string(k_toml_max_depth) +
                        " levels (line " + std::to_string(line) + ")");
    }
}

// Goes sequence by sequence: the lead byte fixes the length and the range of the second byte. For
// E2 82 AC the length is 3, both followers lie in 80..BF and i moves on by 3. On a fault the
// offset of the lead byte is returned, even when a later byte of the sequence is the bad one.
std::size_t utf8_invalid_offset(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        // C0 and C1 could only begin overlong two-byte forms, so they are left out and end in the
        // last branch with lone continuation bytes and F5..FF.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;       // no overlong three-byte forms
            if (c == 0xED) hi = 0x9F;       // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;       // no overlong four-byte forms
            if (c == 0xF4) hi = 0x8F;       // nothing above U+10FFFF
        } else {
            return i;
        }
        // Has to precede the reads of p[i + 1] and beyond: a sequence cut off by the end of the
        // text is refused here.
        if (i + len > n) return i;
        if (p[i + 1] < lo || p[i + 1] > hi) return i;
        for (std::size_t k = 2; k < len; k++) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return i;
        }
        i += len;
    }
    return n;
}

void require_utf8(const std::string& bytes)
{
    const std::size_t bad = utf8_invalid_offset(bytes);
    if (bad == bytes.size()) return;
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < bad; i++) {
        if (bytes[i] == '\n') {
            line++;
            column = 1;
        } else {
            column++;
        }
    }
    throw toml::syntax_error("[error] the file is not valid UTF-8: byte " + std::to_string(bad) + " (line " +
                                 std::to_string(line) + ", column " + std::to_string(column) + ")",
                             toml::source_location());
}

std::string read_toml_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("toml::parse: file open error -> " + path);  // the library's text
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size > std::streamoff(k_toml_max_bytes)) limit_error(too_large_text() + ": " + path);
    // The size was taken at the end of the file; without this seek the copy below would start
    // there and yield nothing.
    in.seekg(0, std::ios::beg);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

toml::value parse_text(const std::string& text, const std::string& name)
{
    return parse_checked<TOML11_DEFAULT_COMMENT_STRATEGY, std::unordered_map, std::vector>(text, name);
}

toml::value parse_file(const std::string& path)
{
    return parse_text(read_toml_bytes(path), path);
}

OrderedValue parse_file_ordered(const std::string& path)
{
    return parse_checked<toml::discard_comments, std::map, std::vector>(read_toml_bytes(path), path);
}

namespace {
thread_local KeyAudit* t_audit = nullptr;

// One table of the document and the keys asked of it.
void walk_unasked(const toml::value& table, const std::string& path,
                  const std::vector<std::pair<const toml::value*, std::string>>& asked, std::vector<std::string>* out)
{
    // Tables are matched by address, not by path, so the document must stay where it is, neither
    // moved nor copied, between the readers' look-ups and this walk.
    for (const auto& kv : table.as_table()) {
        const std::string key_path = path.empty() ? kv.first : path + "." + kv.first;
        bool noted = false;
        for (const auto& a : asked)
            if (a.first == &table && a.second == kv.first) noted = true;
        if (!noted) {
            out->push_back(key_path);
            continue;
        }
        const toml::value& v = kv.second;
        if (v.is_table()) {
            walk_unasked(v, key_path, asked, out);
        } else if (v.is_array()) {
            // Elements share the path of their array, without an index, so the same unasked key in
            // two elements is listed twice.
            for (const toml::value& e : v.as_array())
                if (e.is_table()) walk_unasked(e, key_path, asked, out);
        }
    }
}
}  // namespace

KeyAudit::KeyAudit() { t_audit = this; }
KeyAudit::~KeyAudit() { t_audit = nullptr; }

// The key text is copied, because callers may pass the c_str() of a temporary, as read_controller
// does with its built names.
void KeyAudit::note(const toml::value& table, const char* key) { asked_.emplace_back(&table, key ? key : ""); }

std::vector<std::string> KeyAudit::unasked(const toml::value& root) const
{
    std::vector<std::string> out;
    if (root.is_table()) walk_unasked(root, "", asked_, &out);
    std::sort(out.begin(), out.end());  // the library's tables keep no order
    return out;
}

void audit_note(const toml::value& table, const char* key)
{
    if (t_audit) t_audit->note(table, key);
}

std::string read_string(const toml::value& table, const char* key)
{
    audit_note(table, key);
    return toml::find<std::string>(table, key);
}

bool read_bool(const toml::value& table, const char* key)
{
    audit_note(table, key);
    return toml::find<bool>(table, key);
}

std::int64_t read_int(const toml::value& table, const char* key)
{
    audit_note(table, key);
    return toml::find<std::int64_t>(table, key);
}

std::int32_t read_i32(const toml::value& table, const char* key, const std::string& where)
{
    // Taken as 64 bits first, so that 3000000000 is refused and reported with its real value
    // instead of wrapping to a negative number.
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
    for (const toml::value& element : find(table, key).as_array()) {
        out.push_back(cfg_read_hex_field(element.as_string().str, field));
    }
    return out;
}

std::vector<std::string> read_string_list(const toml::value& table, const char* key)
{
    std::vector<std::string> out;
    for (const toml::value& element : find(table, key).as_array()) {
        out.push_back(element.as_string().str);
    }
    return out;
}

}  // namespace cfgtoml
