// Resolution and aspect-ratio texts of the run-time option block.
#include "config/runtime_values.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

// The line counts 1 and -1 lie outside the 2..8640 that digits may name, so "native" and "display"
// can be asked for only by keyword. "720p" has to be a row because the digit loop refuses its "p".
const CfgResolutionKeyword k_cfg_resolution_keywords[k_cfg_resolution_keyword_count] = {
    {"native", "Native", 1},  {"720p", "720p", 720}, {"1080p", "1080p", 1080}, {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},       {"5k", "5K", 2880},    {"8k", "8K", 4320},       {"display", "Match display", -1},
};

namespace {

bool equal_ignoring_case(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        char ca = *a;
        char cb = *b;
        if (ca >= 'A' && ca <= 'Z') ca = char(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = char(cb - 'A' + 'a');
        if (ca != cb) return false;
        if (ca == '\0') return true;
    }
}

// A whole base-10 int: leading white space and a sign as strtol takes them, then digits
// that must reach the end of `text`.
bool parse_whole_int(const std::string& text, long* out)
{
    if (text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    // Refuses a text without digits, one with anything after them ("12x"), and a number beyond
    // long. The int bounds that follow matter where long has 64 bits.
    if (end == begin || *end != '\0' || errno == ERANGE) return false;
    if (v < INT_MIN || v > INT_MAX) return false;
    *out = v;
    return true;
}

}  // namespace

bool cfg_parse_resolution(const char* text, std::int32_t* lines)
{
    if (text == nullptr || text[0] == '\0') return false;
    for (const CfgResolutionKeyword& row : k_cfg_resolution_keywords) {
        if (equal_ignoring_case(text, row.keyword)) {
            *lines = row.lines;
            return true;
        }
    }
    std::int32_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        // Tested after each digit: value is at most 8640 before a multiplication, so it reaches at
        // most 86409 and cannot overflow, however long the text is.
        if (value > k_cfg_resolution_max_lines) return false;
    }
    if (value < k_cfg_resolution_min_lines) return false;
    *lines = value;
    return true;
}

bool cfg_parse_aspect_ratio(const char* text, std::uint32_t* width, std::uint32_t* height)
{
    if (text == nullptr) return false;
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr || colon == text || colon[1] == '\0') return false;
    long w = 0;
    long h = 0;
    if (!parse_whole_int(std::string(text, colon), &w)) return false;
    if (!parse_whole_int(std::string(colon + 1), &h)) return false;
    if (w <= 0 || w >= 100 || h <= 0 || h >= 100) return false;
    // Cross-multiplied to stay in integers. 16:9 gives 48 against 36 here and 288 against 144
    // below, so it passes; 5:4 gives 15 against 16 and is refused. At exactly 4:3 or 32:9 the two
    // sides are equal, which is accepted.
    if (3 * w < 4 * h) return false;   // narrower than 4:3
    if (32 * h < 9 * w) return false;  // wider than 32:9
    *width = std::uint32_t(w);
    *height = std::uint32_t(h);
    return true;
}
