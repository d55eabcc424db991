// Private to the manifest reader (mods/mod_manifest*.cpp) and the state.toml reader
// (mods/mod_state.cpp): the parsed document type, the three
// ways of reading a key, the refusal exception and the section readers. Keys of a table are
// walked in ascending byte order (the document keeps its tables in std::map), so the first
// unknown key reported is the same on every run.
#pragma once

#include "mods/mod_package.h"

#include <toml.hpp>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace KorvinaleV4 {

using ManifestValue = toml::basic_value<toml::discard_comments, std::map, std::vector>;

// A refusal with its message; read_manifest reports it after the manifest path.
struct ManifestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void manifest_refuse(const std::string& message);

// Required: absent -> the library's key-not-found error; another kind -> its type error.
std::string manifest_required_string(const ManifestValue& table, const char* key);
int64_t manifest_required_int(const ManifestValue& table, const char* key);
bool manifest_required_bool(const ManifestValue& table, const char* key);
// Optional: absent -> the default; another kind -> the library's type error.
std::string manifest_optional_string(const ManifestValue& table, const char* key, const std::string& absent);
// Fallback: absent or another kind -> the default, silently.
std::string manifest_fallback_string(const ManifestValue& table, const char* key, const std::string& absent);
int64_t manifest_fallback_int(const ManifestValue& table, const char* key, int64_t absent);
bool manifest_fallback_bool(const ManifestValue& table, const char* key, bool absent);
// The array at an existing key (the library's type error for another kind).
const ManifestValue::array_type& manifest_array(const ManifestValue& table, const char* key);
// Refuses with `prefix` and the first key (in walking order) that is not in `allowed`; the
// library's type error when `table` is not a table.
void manifest_check_keys(const ManifestValue& table, std::initializer_list<const char*> allowed,
                         const std::string& prefix);

// Reads when_option/when_value and the `when` table of an entry into `out`: every condition
// must name an option of `feature` and a value that option accepts. Refusals begin with
// `context` ("patch", "overlay", "plugin", "derived_disc", "requirement").
void mod_read_conditions(const ManifestValue& entry, const std::vector<ModOption>& options,
                         const std::string& feature, ModConditions& out, const char* context);

// The feature an entry of a section belongs to: "legacy" in a legacy package (the entry's own
// key unread), otherwise its required `feature` key.
std::string manifest_entry_feature(const ManifestValue& entry, bool legacy);

// Section readers, called by read_manifest in this order; `legacy` is true when the manifest
// has no top-level `feature` key.
void manifest_read_features(const ManifestValue& root, ModPackage& out, bool legacy);
void manifest_read_options(const ManifestValue& root, ModPackage& out, bool legacy);
void manifest_read_resources(const ManifestValue& root, ModPackage& out, bool legacy);
void manifest_read_constraints(const ManifestValue& root, ModPackage& out);
void manifest_read_requirements(const ManifestValue& root, ModPackage& out, bool legacy);
void manifest_read_patches(const ManifestValue& root, ModPackage& out, bool legacy);
void manifest_read_overlays(const ManifestValue& root, ModPackage& out, bool legacy);
void manifest_read_plugins(const ManifestValue& root, ModPackage& out, bool legacy);
void manifest_read_derived_discs(const ManifestValue& root, ModPackage& out, bool legacy);

}  // namespace KorvinaleV4
