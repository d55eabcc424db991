// The manifest reader's key access (required, optional, fallback) and the conditions of an
// entry.
#include "mods/mod_manifest_toml.h"

#include "mods/mod_checks.h"

#include <cstring>

namespace KorvinaleV4 {

// Never returns, which is why callers can test a pointer, refuse on null and dereference it on the
// next line without an else.
void manifest_refuse(const std::string& message) { throw ManifestError(message); }

std::string manifest_required_string(const ManifestValue& table, const char* key)
{
    return toml::find<std::string>(table, key);
}

int64_t manifest_required_int(const ManifestValue& table, const char* key)
{
    // No range is applied here; a caller with limits checks them itself, as the verified media
    // reader does for size.
    return toml::find(table, key).as_integer();
}

bool manifest_required_bool(const ManifestValue& table, const char* key)
{
    return toml::find(table, key).as_boolean();
}

std::string manifest_optional_string(const ManifestValue& table, const char* key, const std::string& absent)
{
    // A present key goes through the required reader, and that is where a wrong kind raises its
    // error.
    return table.contains(key) ? manifest_required_string(table, key) : absent;
}

std::string manifest_fallback_string(const ManifestValue& table, const char* key, const std::string& absent)
{
    if (!table.contains(key)) return absent;
    const ManifestValue& v = table.at(key);
    // The kind is tested before the access, so as_string cannot throw here. A present but empty
    // string is returned as it is, not replaced by absent.
    return v.is_string() ? v.as_string().str : absent;
}

int64_t manifest_fallback_int(const ManifestValue& table, const char* key, int64_t absent)
{
    if (!table.contains(key)) return absent;
    const ManifestValue& v = table.at(key);
    // A float such as 3.0 is not an integer in TOML and yields absent.
    return v.is_integer() ? v.as_integer() : absent;
}

bool manifest_fallback_bool(const ManifestValue& table, const char* key, bool absent)
{
    if (!table.contains(key)) return absent;
    const ManifestValue& v = table.at(key);
    // Only true and false count; an integer 1 yields absent.
    return v.is_boolean() ? v.as_boolean() : absent;
}

// The result refers into the document, so the table must outlive its use.
const ManifestValue::array_type& manifest_array(const ManifestValue& table, const char* key)
{
    return toml::find(table, key).as_array();
}

void manifest_check_keys(const ManifestValue& table, std::initializer_list<const char*> allowed,
                         const std::string& prefix)
{
    for (const auto& entry : table.as_table()) {
        bool known = false;
        for (const char* name : allowed) known = known || entry.first == name;
        if (!known) manifest_refuse(prefix + entry.first);
    }
}

std::string manifest_entry_feature(const ManifestValue& entry, bool legacy)
{
    return legacy ? std::string("legacy") : manifest_required_string(entry, "feature");
}

// Merges the single pair and the table into one map first and validates the merged result
// afterwards, so both spellings meet the same option checks.
void mod_read_conditions(const ManifestValue& entry, const std::vector<ModOption>& options,
                         const std::string& feature, ModConditions& out, const char* context)
{
    const std::string ctx = context;
    const std::string when_option = manifest_optional_string(entry, "when_option", "");
    const std::string when_value = manifest_optional_string(entry, "when_value", "");
    if (when_option.empty() != when_value.empty()) {
        manifest_refuse(ctx + " condition requires both when_option and when_value");
    }
    // Stored before the table is read, so that a contradiction between the two shows up below.
    if (!when_option.empty()) out[when_option] = when_value;
    if (entry.contains("when")) {
        // The table keeps its keys in ascending byte order.
        for (const auto& item : toml::find(entry, "when").as_table()) {
            // Values must be TOML strings: when = { hd = true } raises the library's type error,
            // "true" in quotes does not.
            const std::string& value = item.second.as_string().str;
            const auto found = out.find(item.first);
            // Repeating a condition is harmless, contradicting it is not: with when_option =
            // "mode" and when_value = "fast", a table entry mode = "fast" passes and mode = "slow"
            // is refused.
            if (found != out.end() && found->second != value) {
                manifest_refuse(ctx + " has conflicting conditions for " + item.first);
            }
            out[item.first] = value;
        }
    }
    // Walks the whole map, so conditions the caller had already placed in out are checked too.
    for (const auto& condition : out) {
        const ModOption* option = mod_find_option(options, feature, condition.first);
        if (!option) manifest_refuse(ctx + " references unknown option");
        if (!mod_option_accepts(*option, condition.second)) {
            manifest_refuse(ctx + " condition has invalid option value");
        }
    }
}

}  // namespace KorvinaleV4
