// Package ids, semantic versions with their order, version ranges and release channels.
#include "mods/mod_package.h"

#include <cstring>

namespace KorvinaleV4 {

bool mod_is_valid_id(const std::string& text)
{
    // The empty test comes first because front() and back() need at least one character.
    // Upper-case letters fail below, so ids that differ only in case cannot both be valid.
    if (text.empty() || text.size() > 96 || text.front() == '.' || text.back() == '.') return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

namespace {

// Reads a non-empty run of digits at text[pos] into *out; false when there is none or the
// value does not fit a signed 64-bit integer.
bool read_version_number(const std::string& text, size_t& pos, int64_t* out)
{
    const size_t start = pos;
    uint64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        const uint64_t digit = uint64_t(text[pos] - '0');
        // Tested before the multiplication, so value never passes INT64_MAX. With value
        // 922337203685477580, digit 7 still fits and digit 8 is refused.
        if (value > (uint64_t(INT64_MAX) - digit) / 10) return false;
        value = value * 10 + digit;
        pos++;
    }
    if (pos == start) return false;
    *out = int64_t(value);
    return true;
}

// Byte-wise order of two texts as unsigned bytes, a proper prefix first.
int compare_bytes(const std::string& a, const std::string& b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

int compare_numbers(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

bool starts_with(const std::string& text, const char* prefix)
{
    // compare() clamps the length to the text, so a text shorter than the prefix is simply
    // unequal.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

// Splits at the first dash, so 1.2.3-beta-2 has the prerelease beta-2. Each early return leaves
// valid as constructed and the later numbers unread, so callers must test valid before they use
// the fields.
SemanticVersion mod_parse_semver(const std::string& text)
{
    SemanticVersion v;
    const size_t dash = text.find('-');
    const std::string core = dash == std::string::npos ? text : text.substr(0, dash);
    if (dash != std::string::npos) v.prerelease = text.substr(dash + 1);
    size_t pos = 0;
    if (!read_version_number(core, pos, &v.major)) return v;
    // The increment runs only when a character is there, and steps over the dot to the next
    // number.
    if (pos >= core.size() || core[pos++] != '.') return v;
    if (!read_version_number(core, pos, &v.minor)) return v;
    if (pos >= core.size() || core[pos++] != '.') return v;
    if (!read_version_number(core, pos, &v.patch)) return v;
    if (pos < core.size() && core[pos] == '.') pos++;  // one trailing dot is tolerated
    v.valid = pos == core.size();
    return v;
}

int mod_compare_versions(const std::string& a, const std::string& b)
{
    const SemanticVersion va = mod_parse_semver(a);
    const SemanticVersion vb = mod_parse_semver(b);
    // If either text is not a full version, both are compared as plain text: 1.10 then sorts
    // before 1.9, while 1.10.0 sorts after 1.9.0.
    if (!va.valid || !vb.valid) return compare_bytes(a, b);
    if (int c = compare_numbers(va.major, vb.major)) return c;
    if (int c = compare_numbers(va.minor, vb.minor)) return c;
    if (int c = compare_numbers(va.patch, vb.patch)) return c;
    // With equal numbers, a prerelease comes before its release: 1.0.0-rc is lower than 1.0.0.
    if (va.prerelease.empty() != vb.prerelease.empty()) return va.prerelease.empty() ? 1 : -1;
    return compare_bytes(va.prerelease, vb.prerelease);
}

bool mod_version_matches(const std::string& version, const std::string& range)
{
    if (range.empty() || range == "*") return true;
    // The two-character operators must be tested before the single ones, or ">=1.0.0" would be
    // taken as ">" with the unparsable version "=1.0.0".
    if (starts_with(range, ">=")) return mod_compare_versions(version, range.substr(2)) >= 0;
    if (starts_with(range, "<=")) return mod_compare_versions(version, range.substr(2)) <= 0;
    if (starts_with(range, ">")) return mod_compare_versions(version, range.substr(1)) > 0;
    if (starts_with(range, "<")) return mod_compare_versions(version, range.substr(1)) < 0;
    // Same major number and not below the base: ^1.2.0 accepts 1.9.3 but neither 1.1.0 nor 2.0.0.
    // If either version is invalid, nothing matches.
    if (starts_with(range, "^")) {
        const std::string base = range.substr(1);
        const SemanticVersion vb = mod_parse_semver(base);
        const SemanticVersion vv = mod_parse_semver(version);
        return vb.valid && vv.valid && vb.major == vv.major && mod_compare_versions(version, base) >= 0;
    }
    return version == range;
}

namespace {
// Indexed by the numeric value of ModChannel in both directions, so the order must follow the
// enumeration, and the bound 3 in the functions below must follow the length.
const char* const k_channel_names[] = {"stable", "experimental", "developer"};
}

const char* mod_channel_name(ModChannel channel)
{
    const int i = int(channel);
    return i >= 0 && i < 3 ? k_channel_names[i] : "stable";
}

// The match is exact, case included; on false, out keeps its old value.
bool mod_parse_channel(const std::string& text, ModChannel* out)
{
    for (int i = 0; i < 3; i++) {
        if (text == k_channel_names[i]) {
            *out = ModChannel(i);
            return true;
        }
    }
    return false;
}

}  // namespace KorvinaleV4
