// Checks that the manifest reader and the later package operations share: finding features
// and options, option value tests, the ordered_integer rule, URL and package-relative path
// tests, bounded file reading, digest text, and the hex and encoding texts of patches. None
// keeps state or throws for bad input.
#pragma once

#include "mods/mod_package.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace KorvinaleV4 {

// The largest file mod_read_file_limited reads (256 MiB).
constexpr uint64_t MOD_FILE_LIMIT = 268435456;

// The first feature / option (matched on feature and id) in vector order, or null.
const ModFeature* mod_find_feature(const std::vector<ModFeature>& features, const std::string& id);
const ModOption* mod_find_option(const std::vector<ModOption>& options, const std::string& feature,
                                 const std::string& id);

// Whether the value text can be selected for the option: "true"/"false" for a boolean, one of
// the choice values, or an integer inside min..max on the step grid (step 0 accepts nothing).
bool mod_option_accepts(const ModOption& option, const std::string& value);

// A signed 64-bit decimal whose text is exactly its canonical form: optional '-', no leading
// zeros, no '+', no white space, no "-0".
bool mod_parse_integer(const std::string& text, int64_t* out);

// Option id -> the value text to test (a default, a selection, a proposal).
using ModOptionLookup = std::function<std::string(const std::string& option_id)>;

// Whether every adjacent pair of an ordered_integer constraint's options holds in its
// direction. False for another kind; on failure *error (when given) says why, naming the
// options by label ("<A> must be less than or equal to <B>").
bool mod_ordered_integer_holds(const ModPackage& package, const ModConstraint& constraint,
                               const ModOptionLookup& value_of, std::string* error);

// Begins with "http://" or "https://" (byte for byte).
bool mod_is_http_url(const std::string& text);

// A package-relative path (1..512 bytes, '/' or '\' separators) that normalises lexically to
// a path of real elements: no root, no drive, no "..", no trailing separator.
bool mod_is_safe_relative_path(const std::string& text);

// The package folder joined with a safe relative path (either separator).
std::filesystem::path mod_package_path(const std::filesystem::path& folder, const std::string& relative);

// Whether the path, with its symbolic links resolved (as far as it exists), lies inside the
// folder with its links resolved: a package file may not lead out of its package.
bool mod_path_stays_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

// Reads a whole regular file of at most MOD_FILE_LIMIT bytes, its size checked before anything
// is read. On failure *error (when given) is "cannot open <path>", "archive is too large" or
// "cannot read <path>".
bool mod_read_file_limited(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* error);

// SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string mod_sha256_hex(const void* data, size_t size);
inline std::string mod_sha256_hex(const std::vector<uint8_t>& bytes)
{
    return mod_sha256_hex(bytes.data(), bytes.size());
}

// Exactly 64 characters of 0-9 and a-f.
bool mod_is_lower_sha256(const std::string& text);

// Hex text to bytes; underscores and white space are dropped wherever they stand. An empty
// result succeeds; an odd digit count or any other character fails (out then undefined).
bool mod_parse_hex_bytes(const std::string& text, std::vector<uint8_t>& out);

// "u8", "u16le", "u32le", "mips_lui_ori_u32" (exact).
bool mod_parse_encoding(const std::string& name, ModPatchEncoding* out);
// Bytes of the guard an encoding covers (8 for the LUI/ORI pair) and its largest value.
size_t mod_encoding_width(ModPatchEncoding encoding);
uint64_t mod_encoding_max(ModPatchEncoding encoding);

}  // namespace KorvinaleV4
