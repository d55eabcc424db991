// The manifest's [[resource]], [[constraint]] and [[requirement]] sections.
#include "mods/mod_checks.h"
#include "mods/mod_manifest_toml.h"

namespace KorvinaleV4 {

namespace {

// Compares contents, not pointers, and case counts: "File" does not match "file".
bool is_one_of(const std::string& text, std::initializer_list<const char*> names)
{
    for (const char* n : names) {
        if (text == n) return true;
    }
    return false;
}

// Verified media: a size or sha256 key, or neither with a disc or ROM format.
void read_verified_media(const ManifestValue& element, const ModPackage& out, ModResource& r)
{
    // Either key alone marks the entry as verified, so giving only size makes the missing sha256
    // an error below instead of leaving half an identity.
    const bool has_identity = element.contains("size") || element.contains("sha256");
    // A plain file or folder leaves here with size and sha256 untouched. A psx-disc or n64-rom
    // entry goes on without the two keys too, and meets the version check and the required reads.
    if (!has_identity && !is_one_of(r.format, {"psx-disc", "n64-rom"})) return;
    if (out.format_version < 8) manifest_refuse("verified media requires format_version 8");
    r.size = manifest_required_int(element, "size");
    r.sha256 = manifest_required_string(element, "sha256");
    // The size must lie in 1..536870912 bytes (512 MiB), both ends accepted. A folder with a size
    // key is refused here as well.
    if (r.size < 1 || r.size > 536870912 || !mod_is_lower_sha256(r.sha256) ||
        !is_one_of(r.format, {"psx-disc", "n64-rom", "file"})) {
        manifest_refuse("invalid verified media identity or format");
    }
}

}  // namespace

// Entries are checked against what is already in out, so format_version, prepare and features must
// be filled first. Each entry is appended as soon as it passes: a refusal on the third leaves the
// first two in out.resources while the exception travels up.
void manifest_read_resources(const ManifestValue& root, ModPackage& out, bool legacy)
{
    if (!root.contains("resource")) return;
    if (out.format_version < 5) manifest_refuse("resources require format_version 5");
    for (const ManifestValue& element : manifest_array(root, "resource")) {
        ModResource r;
        r.feature = manifest_entry_feature(element, legacy);
        r.id = manifest_required_string(element, "id");
        r.label = manifest_required_string(element, "label");
        r.description = manifest_fallback_string(element, "description", "");
        r.file_patterns = manifest_fallback_string(element, "file_patterns", "");
        r.file_description = manifest_fallback_string(element, "file_description", "");
        r.format = manifest_fallback_string(element, "format", "file");
        // A value of another kind counts as absent: required = "yes" gives false without a
        // message, while a wrong kind for id or label raises an error.
        r.required = manifest_fallback_bool(element, "required", false);
        // Has to run after format is set, which it tests, and before the default check below,
        // which reads sha256 to tell verified media apart.
        read_verified_media(element, out, r);
        r.shared_source = manifest_fallback_string(element, "shared_source", "");
        r.input_only = manifest_fallback_bool(element, "input_only", false);
        r.hidden = manifest_fallback_bool(element, "hidden", false);
        r.default_path = manifest_fallback_string(element, "default", "");
        // A default names something inside the package, so it cannot be combined with a sha256,
        // input_only or a shared_source, nor with a disc or ROM format.
        if (!r.default_path.empty() &&
            (!mod_is_safe_relative_path(r.default_path) || !r.sha256.empty() || r.input_only ||
             !r.shared_source.empty() || !is_one_of(r.format, {"directory", "folder", "file"}))) {
            manifest_refuse("resource default must be a safe package-relative file or folder");
        }
        if ((r.input_only || r.hidden || !r.shared_source.empty()) && out.format_version < 9) {
            manifest_refuse("source bindings require format_version 9");
        }
        if (!r.shared_source.empty() && (!r.input_only || !mod_is_valid_id(r.shared_source))) {
            manifest_refuse("shared_source requires an input resource and valid id");
        }
        if (r.input_only && out.prepare.empty()) manifest_refuse("source inputs require a trusted preparer");
        if (!mod_find_feature(out.features, r.feature)) manifest_refuse("resource references unknown feature");
        bool duplicate = false;
        // An id has to be unique within its feature only: "disc" may appear under two features,
        // but the second "disc" under one feature is refused.
        for (const ModResource& other : out.resources) {
            duplicate = duplicate || (other.feature == r.feature && other.id == r.id);
        }
        if (!mod_is_valid_id(r.id) || duplicate) manifest_refuse("invalid or duplicate resource id");
        if (r.label.empty()) manifest_refuse("resource label is empty");
        if (!is_one_of(r.format, {"file", "folder", "directory", "psx-disc", "n64-rom"})) {
            manifest_refuse("unsupported resource format");
        }
        out.resources.push_back(r);
    }
}

namespace {

void read_requires_feature(const ManifestValue& element, const ModPackage& out, ModConstraint& c)
{
    // The section itself is accepted from format_version 3, so a version 3 manifest can use
    // ordered_integer but not this kind.
    if (out.format_version < 4) manifest_refuse("requires_feature constraints require format_version 4");
    c.kind = MOD_CONSTRAINT_REQUIRES_FEATURE;
    c.requires_feature = manifest_required_string(element, "requires_feature");
    if (!mod_find_feature(out.features, c.requires_feature)) {
        manifest_refuse("requires_feature references unknown feature");
    }
    c.requires_option = manifest_fallback_string(element, "requires_option", "");
    c.requires_value = manifest_fallback_string(element, "requires_value", "");
    // True when exactly one of the pair is present. Both come through the fallback reader, so
    // requires_value = 3 counts as missing and is refused beside a requires_option.
    if (c.requires_option.empty() != c.requires_value.empty()) {
        manifest_refuse("requires_feature option constraint requires both requires_option and requires_value");
    }
    if (c.requires_option.empty()) return;
    // The option is looked up under the required feature, not under c.feature, which owns the
    // constraint.
    const ModOption* option = mod_find_option(out.options, c.requires_feature, c.requires_option);
    if (!option) manifest_refuse("requires_feature references unknown option");
    if (!mod_option_accepts(*option, c.requires_value)) {
        manifest_refuse("requires_feature references invalid option value");
    }
}

// Relies on the caller having set and checked c.feature. The names must all be proven before the
// defaults are tested at the end, and they stay in manifest order.
void read_ordered_integer(const ManifestValue& element, const ModPackage& out, ModConstraint& c)
{
    c.kind = MOD_CONSTRAINT_ORDERED_INTEGER;
    const std::string direction = manifest_required_string(element, "direction");
    for (const ManifestValue& id : manifest_array(element, "options")) c.options.push_back(id.as_string().str);
    if (direction == "nondecreasing") {
        c.direction = MOD_DIRECTION_NONDECREASING;
    } else if (direction == "nonincreasing") {
        c.direction = MOD_DIRECTION_NONINCREASING;
    } else {
        manifest_refuse("ordered_integer direction must be nondecreasing or nonincreasing");
    }
    if (c.options.size() < 2) manifest_refuse("ordered_integer requires at least two options");
    for (size_t i = 0; i < c.options.size(); i++) {
        const ModOption* option = mod_find_option(out.options, c.feature, c.options[i]);
        if (!option || option->type != MOD_OPTION_INTEGER) {
            manifest_refuse("ordered_integer must reference same-feature integer options");
        }
        // Comparing with the earlier names is enough to find a repeat: in low, high, low the third
        // entry meets the first at i = 2, j = 0.
        for (size_t j = 0; j < i; j++) {
            if (c.options[j] == c.options[i]) manifest_refuse("ordered_integer contains a duplicate option");
        }
    }
    std::string why;
    // The loop above has already found each id of c.options, so the empty string is left for an id
    // outside that list.
    const auto default_of = [&](const std::string& id) {
        const ModOption* option = mod_find_option(out.options, c.feature, id);
        return option ? option->default_value : std::string();
    };
    // Applies the rule to the package's own default values, so a manifest that breaks its
    // constraint before the user changes anything is refused while it is read.
    if (!mod_ordered_integer_holds(out, c, default_of, &why)) manifest_refuse("constraint defaults are invalid: " + why);
}

}  // namespace

// Features and options must be in out before this runs, as both kinds look them up there.
void manifest_read_constraints(const ManifestValue& root, ModPackage& out)
{
    if (!root.contains("constraint")) return;
    if (out.format_version < 3) manifest_refuse("constraints require format_version 3");
    for (const ManifestValue& element : manifest_array(root, "constraint")) {
        ModConstraint c;
        c.feature = manifest_required_string(element, "feature");
        const std::string kind = manifest_required_string(element, "kind");
        if (!mod_find_feature(out.features, c.feature)) manifest_refuse("constraint references unknown feature");
        if (kind == "requires_feature") {
            read_requires_feature(element, out, c);
        } else if (kind == "ordered_integer") {
            read_ordered_integer(element, out, c);
        } else {
            manifest_refuse("unknown constraint kind");
        }
        out.constraints.push_back(c);
    }
}

void manifest_read_requirements(const ManifestValue& root, ModPackage& out, bool legacy)
{
    if (!root.contains("requirement")) return;
    if (legacy) manifest_refuse("requirements require explicit [[feature]] ownership");
    if (out.format_version < 7) manifest_refuse("requirements require format_version 7");
    for (const ManifestValue& element : manifest_array(root, "requirement")) {
        // The resource and constraint readers pass over unknown keys, but this one refuses them. A
        // misspelt version key would otherwise go unseen and leave the requirement at "*".
        manifest_check_keys(element,
                            {"when", "feature", "package", "version", "when_value", "when_option", "requires_feature"},
                            "requirement has unknown field: ");
        ModRequirement r;
        r.feature = manifest_required_string(element, "feature");
        if (!mod_find_feature(out.features, r.feature)) manifest_refuse("requirement references unknown feature");
        r.package = manifest_required_string(element, "package");
        r.requires_feature = manifest_required_string(element, "requires_feature");
        r.version = manifest_fallback_string(element, "version", "*");
        // Only the form of the two ids is tested. They name another package, and out holds the
        // features of this one.
        if (!mod_is_valid_id(r.package) || !mod_is_valid_id(r.requires_feature)) {
            manifest_refuse("requirement references an invalid id");
        }
        if (r.package == out.id) {
            manifest_refuse("requirement names its own package; use a requires_feature [[constraint]] instead");
        }
        // Reached by an explicit version = "" only; an absent key has already become "*".
        if (r.version.empty()) manifest_refuse("requirement version is empty");
        // Conditions are matched against the options of the requiring feature, not those of the
        // package it asks for.
        mod_read_conditions(element, out.options, r.feature, r.conditions, "requirement");
        out.requirements.push_back(r);
    }
}

}  // namespace KorvinaleV4
