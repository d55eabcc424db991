// Helpers of the texture-pack code (see pack_common.h).
#include "assets/pack_common.h"

#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/clock.h"

namespace fs = std::filesystem;

namespace {

// Next UTF-16 code unit of a UTF-8 text; `pending` carries the low surrogate of a code point
// above U+FFFF. Bytes that do not start a valid sequence become 0xDC00 + byte.
uint32_t next_unit(const std::string& s, size_t* at, uint32_t* pending)
{
    // The stored low surrogate goes out before another byte is read. Callers must therefore go on
    // while a unit is pending, even at the end of the text.
    if (*pending) {
        const uint32_t u = *pending;
        *pending = 0;
        return u;
    }
    const auto byte = [&](size_t i) { return uint32_t(static_cast<unsigned char>(s[i])); };
    const uint32_t b0 = byte(*at);
    size_t len = 0;
    uint32_t cp = 0, min = 0;
    if (b0 < 0x80) {
        *at += 1;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        // `min` rejects overlong forms: C0 80 decodes to 0, below 0x80.
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    }
    bool ok = len != 0 && *at + len <= s.size();
    for (size_t i = 1; ok && i < len; ++i) {
        const uint32_t b = byte(*at + i);
        if ((b & 0xC0) != 0x80) ok = false;
        cp = cp << 6 | (b & 0x3F);
    }
    // Only one byte is consumed on failure, so the following bytes get a fresh start. A stray 0xFF
    // becomes 0xDCFF.
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        *at += 1;
        return 0xDC00 + b0;
    }
    *at += len;
    if (cp < 0x10000) return cp;
    // U+1F600 leaves 0xF600, which gives the pair 0xD83D and 0xDE00.
    cp -= 0x10000;
    *pending = 0xDC00 + (cp & 0x3FF);
    return 0xD800 + (cp >> 10);
}

// Surrogates put code points above U+FFFF before U+E000 to U+FFFF, unlike a plain byte comparison.
int compare_utf16(const std::string& a, const std::string& b)
{
    size_t ia = 0, ib = 0;
    uint32_t pa = 0, pb = 0;
    while ((ia < a.size() || pa) && (ib < b.size() || pb)) {
        const uint32_t ua = next_unit(a, &ia, &pa);
        const uint32_t ub = next_unit(b, &ib, &pb);
        if (ua != ub) return ua < ub ? -1 : 1;
    }
    const bool a_left = ia < a.size() || pa;
    const bool b_left = ib < b.size() || pb;
    return a_left == b_left ? 0 : (a_left ? 1 : -1);
}

} // namespace

bool hd_name_less(const std::string& a, const std::string& b) { return compare_utf16(a, b) < 0; }

bool hd_path_less(const fs::path& a, const fs::path& b)
{
    // Going by elements puts "a/b" before "a-b", although '-' is the smaller character in a plain
    // string comparison.
    auto ia = a.begin(), ib = b.begin();
    for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
        const int c = compare_utf16(ia->native(), ib->native());
        if (c != 0) return c < 0;
    }
    // Equal paths give false, as sorting requires.
    return ia == a.end() && ib != b.end();
}

std::string hd_resolved_path(const fs::path& path)
{
    std::error_code ec;
    // Fails unless every element exists; hd_path_within refuses the empty result.
    const fs::path p = fs::canonical(path, ec);
    return ec ? std::string() : p.string();
}

bool hd_path_within(const std::string& resolved, const std::string& base)
{
    if (resolved.empty() || base.empty()) return false;
    if (resolved == base) return true;
    if (resolved.size() <= base.size() || resolved.compare(0, base.size(), base) != 0) return false;
    // The match must end at a separator: "/p/pack2" starts with "/p/pack" but is not inside it. A
    // base of "/" already ends in one.
    return base.back() == '/' || resolved[base.size()] == '/';
}

fs::path hd_normal_absolute(const fs::path& path)
{
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) return fs::path();
    p = p.lexically_normal();
    // A trailing separator leaves an empty file name, which parent_path removes; the root itself
    // is kept.
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

std::string hd_ascii_lower(std::string text)
{
    // Only ASCII letters change, whatever the locale, so UTF-8 bytes pass through.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

std::string hd_trim(const std::string& text, const char* blanks)
{
    // strchr also matches the terminator, so NUL is tested separately and is not trimmed.
    size_t b = 0, e = text.size();
    while (b < e && std::strchr(blanks, text[b]) && text[b] != '\0') ++b;
    while (e > b && std::strchr(blanks, text[e - 1]) && text[e - 1] != '\0') --e;
    return text.substr(b, e - b);
}

void hd_copy_error(char* error, size_t size, const std::string& text)
{
    if (error && size > 0) std::snprintf(error, size, "%s", text.c_str());
}

int64_t hd_steady_ns()
{
    return int64_t(platform_time_ns());
}
