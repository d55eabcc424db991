// Shared package checks: lookups, option values, the ordered_integer rule, URLs, package
// paths, bounded file reads, digest text, and the hex and encoding texts of patches.
#include "mods/mod_checks.h"
#include "platform/checksum.h"


#include <charconv>
#include <fstream>
#include <system_error>

namespace KorvinaleV4 {

namespace fs = std::filesystem;

// Small checks and conversions for package data that keep no state between calls and report a miss
// as null, false or 0. Option values and the ordered rule both read numbers through
// mod_parse_integer, so they accept the same spellings. Paths are checked in two ways:
// mod_is_safe_relative_path looks at the text alone, while mod_path_stays_inside resolves links on
// the disk. The encoding lookups all read one table.
const ModFeature* mod_find_feature(const std::vector<ModFeature>& features, const std::string& id)
{
    for (const ModFeature& f : features) {
        if (f.id == id) return &f;
    }
    return nullptr;
}

// An option id is matched together with its feature, so two features may use the same id. The
// pointer leads into the caller's vector and lasts only as long as that is unchanged.
const ModOption* mod_find_option(const std::vector<ModOption>& options, const std::string& feature,
                                 const std::string& id)
{
    for (const ModOption& o : options) {
        if (o.feature == feature && o.id == id) return &o;
    }
    return nullptr;
}

bool mod_parse_integer(const std::string& text, int64_t* out)
{
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const std::from_chars_result r = std::from_chars(text.data(), end, value);
    // Writing the number back and comparing leaves one spelling per value: "7" passes, while "007"
    // and "-0" parse but are refused. "12x" fails because r.ptr stops at the x. *out is not
    // touched on failure.
    if (r.ec != std::errc() || r.ptr != end || std::to_string(value) != text) return false;
    *out = value;
    return true;
}

bool mod_option_accepts(const ModOption& option, const std::string& value)
{
    switch (option.type) {
    case MOD_OPTION_BOOLEAN:
        return value == "true" || value == "false";
    case MOD_OPTION_CHOICE:
        for (const ModOptionChoice& c : option.choices) {
            if (c.value == value) return true;
        }
        return false;
    case MOD_OPTION_INTEGER: {
        int64_t v = 0;
        // Testing the step here also keeps the remainder below from dividing by zero.
        if (!mod_parse_integer(value, &v) || v < option.min || v > option.max || option.step <= 0) return false;
        // v >= min, so the distance fits an unsigned 64-bit value even across the whole range.
        return (uint64_t(v) - uint64_t(option.min)) % uint64_t(option.step) == 0;
    }
    }
    // Reached only for a type that is none of the three.
    return false;
}

// A constraint of another kind gives false without setting a message.
bool mod_ordered_integer_holds(const ModPackage& package, const ModConstraint& constraint,
                               const ModOptionLookup& value_of, std::string* error)
{
    if (constraint.kind != MOD_CONSTRAINT_ORDERED_INTEGER) return false;
    const bool ascending = constraint.direction == MOD_DIRECTION_NONDECREASING;
    // Messages show the option's label, or its id when the package has no such option.
    auto label_of = [&](const std::string& id) {
        const ModOption* o = mod_find_option(package.options, constraint.feature, id);
        return o ? o->label : id;
    };
    // Comparing neighbours is enough, since the order carries along the chain. 2, 4, 4 holds for
    // nondecreasing, and a list of fewer than two options holds without any value being read.
    for (size_t i = 1; i < constraint.options.size(); i++) {
        const std::string& a = constraint.options[i - 1];
        const std::string& b = constraint.options[i];
        int64_t va = 0, vb = 0;
        if (!mod_parse_integer(value_of(a), &va) || !mod_parse_integer(value_of(b), &vb)) {
            if (error) *error = "constraint references a non-integer value";
            return false;
        }
        if (ascending ? va <= vb : va >= vb) continue;
        if (error) {
            *error = label_of(a) + (ascending ? " must be less than or equal to " : " must be greater than or equal to ") +
                     label_of(b);
        }
        return false;
    }
    return true;
}

// Only the lower-case scheme is compared; what follows it is not examined.
bool mod_is_http_url(const std::string& text)
{
    return text.compare(0, 8, "https://") == 0 || text.compare(0, 7, "http://") == 0;
}

bool mod_is_safe_relative_path(const std::string& text)
{
    if (text.empty() || text.size() > 512 || text[0] == '/' || text[0] == '\\') return false;
    const char c0 = text[0];
    // A drive prefix such as "C:" is refused on every platform, even where it would be an ordinary
    // name.
    if (text.size() >= 2 && ((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z')) && text[1] == ':') return false;
    // Lexical normalisation: separator runs count as one, "." is dropped, "x/.." cancels, and
    // a trailing separator leaves an empty last element.
    std::vector<std::string> kept;
    size_t pos = 0;
    // The loop also runs with pos at the end of the text, which is how "a/" yields an empty last
    // element and is refused further down.
    while (pos <= text.size()) {
        size_t end = text.find_first_of("/\\", pos);
        if (end == std::string::npos) end = text.size();
        const std::string element = text.substr(pos, end - pos);
        const bool last = end == text.size();
        if (element == "..") {
            // "a/../b" comes down to "b" and passes. In "a/../../b" the second ".." finds nothing
            // to cancel, is kept, and causes the refusal below.
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else {
                kept.push_back(element);
            }
        } else if (element != "." && (!element.empty() || last)) {
            kept.push_back(element);
        }
        pos = end + 1;
    }
    // Text such as "." or "a/.." names the folder itself and is refused.
    if (kept.empty()) return false;
    for (const std::string& e : kept) {
        if (e.empty() || e == "." || e == "..") return false;
    }
    return true;
}

// Backslashes become slashes because they are ordinary characters outside Windows. The / operator
// drops folder when its right side is absolute, so the text should have passed
// mod_is_safe_relative_path first.
fs::path mod_package_path(const fs::path& folder, const std::string& relative)
{
    std::string portable = relative;
    for (char& c : portable) {
        if (c == '\\') c = '/';
    }
    return folder / fs::path(portable).lexically_normal();
}

bool mod_path_stays_inside(const fs::path& folder, const fs::path& path)
{
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(fs::absolute(folder.empty() ? fs::path(".") : folder, ec), ec);
    if (ec) return false;
    // weakly_canonical resolves the part that exists and normalises the rest, so the path itself
    // need not exist yet.
    const fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return false;
    auto r = resolved.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++r) {
        if (b->empty()) continue;  // a trailing separator of the folder
        // Whole elements are compared, so "mods/ab" does not count as inside "mods/a" as it would
        // by text prefix. The folder itself counts as inside.
        if (r == resolved.end() || *r != *b) return false;
    }
    return true;
}

bool mod_read_file_limited(const fs::path& path, std::vector<uint8_t>& out, std::string* error)
{
    auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    // Only a regular file (links followed) is read: a folder or a device cannot stand for one.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return fail("cannot open " + path.string());
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open " + path.string());
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // The size is checked before the buffer is allocated, so a huge file costs no memory.
    if (!in || size < 0 || uint64_t(size) > MOD_FILE_LIMIT) return fail("archive is too large");
    in.seekg(0, std::ios::beg);
    out.assign(size_t(size), 0);
    // An empty file succeeds without a read and leaves out empty.
    if (size > 0 && !in.read(reinterpret_cast<char*>(out.data()), size)) return fail("cannot read " + path.string());
    return true;
}

std::string mod_sha256_hex(const void* data, size_t size)
{
    uint8_t digest[32];
    sha256(data, size, digest);
    static const char k_hex[] = "0123456789abcdef";
    std::string text(64, '0');
    for (int i = 0; i < 32; i++) {
        // The high half comes first: a byte of 0xA7 becomes "a7".
        text[size_t(2 * i)] = k_hex[digest[i] >> 4];
        text[size_t(2 * i + 1)] = k_hex[digest[i] & 15];
    }
    return text;
}

// Capital letters are refused, so an accepted digest can be compared as plain text with the output
// of mod_sha256_hex.
bool mod_is_lower_sha256(const std::string& text)
{
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

namespace {

// Takes both cases and returns -1 for anything else, which callers must test before shifting.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_hex_filler(char c)
{
    return c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct EncodingRow {
    const char* name;
    ModPatchEncoding encoding;
    size_t width;
    uint64_t max;
};

// The last row is 8 bytes wide but limited to 32 bits, because the value is split between two
// 4-byte MIPS instructions, lui for the upper half and ori for the lower.
const EncodingRow k_encodings[] = {
    {"u8", MOD_ENCODING_U8, 1, 0xFF},
    {"u16le", MOD_ENCODING_U16LE, 2, 0xFFFF},
    {"u32le", MOD_ENCODING_U32LE, 4, 0xFFFFFFFFu},
    {"mips_lui_ori_u32", MOD_ENCODING_MIPS_LUI_ORI_U32, 8, 0xFFFFFFFFu},
};

}  // namespace

// Filler is removed before pairing, so it may even stand inside a byte: "1_2 34" gives 0x12 and
// 0x34. Empty text succeeds with no bytes.
bool mod_parse_hex_bytes(const std::string& text, std::vector<uint8_t>& out)
{
    std::string digits;
    digits.reserve(text.size());
    for (const char c : text) {
        if (!is_hex_filler(c)) digits.push_back(c);
    }
    // An odd count returns before out is touched, while a bad digit found later leaves the bytes
    // before it in out. The contents mean something only after true.
    if (digits.size() % 2 != 0) return false;
    out.clear();
    out.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = hex_digit(digits[i]);
        const int lo = hex_digit(digits[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

bool mod_parse_encoding(const std::string& name, ModPatchEncoding* out)
{
    for (const EncodingRow& row : k_encodings) {
        if (name == row.name) {
            *out = row.encoding;
            return true;
        }
    }
    return false;
}

// 0 marks an encoding that is not in the table; every row has a width of at least 1.
size_t mod_encoding_width(ModPatchEncoding encoding)
{
    for (const EncodingRow& row : k_encodings) {
        if (row.encoding == encoding) return row.width;
    }
    return 0;
}

uint64_t mod_encoding_max(ModPatchEncoding encoding)
{
    for (const EncodingRow& row : k_encodings) {
        if (row.encoding == encoding) return row.max;
    }
    return 0;
}

}  // namespace KorvinaleV4
