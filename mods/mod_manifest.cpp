// ModPackageManager::read_manifest: one manifest.toml into a ModPackage, section by section,
// refused at the first fault with one message. This file reads the header, [[target]],
// dependencies, conflicts, [[feature]] and [[option]]; the later sections have files of their
// own (mod_manifest_rules.cpp, mod_manifest_patches.cpp, mod_manifest_media.cpp).
#include "mods/mod_package_manager.h"

#include "config/toml_read.h"
#include "mods/mod_checks.h"
#include "mods/mod_manifest_toml.h"

#include <exception>

namespace KorvinaleV4 {

namespace {

// Author links are optional, and a manifest without the key leaves the list empty. Names are the
// unique key: each new name is compared with the links accepted so far, so the second of two equal
// names is the one refused. The URL may repeat.
void read_author_links(const ManifestValue& root, ModPackage& out)
{
    if (!root.contains("author_link")) return;
    for (const ManifestValue& element : manifest_array(root, "author_link")) {
        ModAuthorLink link;
        link.name = manifest_required_string(element, "name");
        link.url = manifest_required_string(element, "url");
        bool seen = false;
        for (const ModAuthorLink& l : out.author_links) seen = seen || l.name == link.name;
        if (link.name.empty() || seen) manifest_refuse("empty or duplicate author link name");
        if (!mod_is_http_url(link.url)) manifest_refuse("author link URL must use http or https");
        out.author_links.push_back(link);
    }
}

// Fills the package-wide fields that the later sections lean on: format_version for their version
// gates, folder for payload paths, channel, name, author and description for the features. It
// therefore has to run before the other readers.
void read_header(const ManifestValue& root, const std::filesystem::path& manifest_path, ModPackage& out)
{
    // format_version is kept whole until it is checked, so 2^32 + 1 is not taken for 1.
    const int64_t format_version = manifest_required_int(root, "format_version");
    // The narrowed copy may be wrong for a huge number, but the range test further down uses the
    // 64-bit value. Once that test has passed, the copy is exact (1..9) and the other sections can
    // compare against it.
    out.format_version = int32_t(uint32_t(uint64_t(format_version)));
    out.id = manifest_required_string(root, "id");
    out.version = manifest_required_string(root, "version");
    out.name = manifest_required_string(root, "name");
    out.author = manifest_optional_string(root, "author", "");
    read_author_links(root, out);
    out.description = manifest_optional_string(root, "description", "");
    out.license = manifest_optional_string(root, "license", "");
    out.source_name = manifest_optional_string(root, "source_name", "");
    out.source_url = manifest_optional_string(root, "source_url", "");
    if (!out.source_url.empty()) {
        if (!mod_is_http_url(out.source_url)) manifest_refuse("source URL must use http or https");
        // The default label is given only when there is a URL to label. A source_name without a
        // URL is kept as written.
        if (out.source_name.empty()) out.source_name = "Project page";
    }
    out.resolver = manifest_optional_string(root, "resolver", "declarative");
    out.save_compatibility = manifest_optional_string(root, "save_compatibility", "shared");
    // The key is optional. When it is absent the short-circuit leaves out.channel at the value
    // ModPackage starts with; a text that does not parse refuses the manifest.
    if (root.contains("channel") && !mod_parse_channel(manifest_required_string(root, "channel"), &out.channel)) {
        manifest_refuse("channel must be stable, experimental or developer");
    }
    // Overlay and derived disc files are resolved against this folder. During an installation it
    // is the staging folder, and install_archive rewrites folder and the stored paths after its
    // rename.
    out.folder = manifest_path.parent_path();
    if (format_version < 1 || format_version > 9) manifest_refuse("unsupported format_version");
    if (!mod_is_valid_id(out.id)) manifest_refuse("invalid package id");
    if (!mod_parse_semver(out.version).valid) manifest_refuse("invalid semantic version");
    if (out.name.empty()) manifest_refuse("package name is empty");
    // compare looks at no more than the first eight characters and accepts shorter strings, so an
    // empty or short resolver is simply unequal and refused, without an out-of-range exception.
    if (out.resolver != "declarative" && out.resolver.compare(0, 8, "builtin:") != 0) {
        manifest_refuse("resolver must be declarative or builtin:<id>");
    }
    if (out.save_compatibility != "shared" && out.save_compatibility != "isolated") {
        manifest_refuse("save_compatibility must be shared or isolated");
    }
    // A provider id is tied to format_version 9. An absent or empty value means no preparation and
    // passes with every supported version.
    out.prepare = manifest_fallback_string(root, "prepare", "");
    if (!out.prepare.empty() && (!mod_is_valid_id(out.prepare) || out.format_version < 9)) {
        manifest_refuse("media preparation requires format_version 9 and a valid provider id");
    }
}

// A missing section and an empty array both reach the refusal at the end, so an accepted package
// has at least one target. The two hashes are stored as given, with "" when absent;
// manifest_read_overlays later insists on a proper disc_sha256 if the package has overlays.
void read_targets(const ManifestValue& root, ModPackage& out)
{
    if (root.contains("target")) {
        for (const ManifestValue& element : manifest_array(root, "target")) {
            ModTarget target;
            target.game_id = manifest_required_string(element, "game_id");
            target.exe_sha256 = manifest_optional_string(element, "exe_sha256", "");
            target.disc_sha256 = manifest_optional_string(element, "disc_sha256", "");
            if (target.game_id.empty()) manifest_refuse("target game_id is empty");
            out.targets.push_back(target);
        }
    }
    if (out.targets.empty()) manifest_refuse("package has no [[target]] entries");
}

// Both lists are optional and only the form of the ids is checked here, not whether such packages
// are installed. The version text is stored without being parsed, "*" when the entry gives none.
void read_dependencies(const ManifestValue& root, ModPackage& out)
{
    if (root.contains("dependency")) {
        for (const ManifestValue& element : manifest_array(root, "dependency")) {
            ModDependency dependency;
            dependency.id = manifest_required_string(element, "id");
            dependency.version = manifest_optional_string(element, "version", "*");
            if (!mod_is_valid_id(dependency.id)) manifest_refuse("invalid dependency id");
            out.dependencies.push_back(dependency);
        }
    }
    if (root.contains("conflicts")) {
        for (const ManifestValue& element : manifest_array(root, "conflicts")) {
            out.conflicts.push_back(element.as_string().str);
        }
        for (const std::string& id : out.conflicts) {
            if (!mod_is_valid_id(id)) manifest_refuse("invalid conflict id");
        }
    }
}

// The order of the calls matters. The header supplies format_version and folder, features must be
// known before options can name them, and options must be known before patches, overlays, plugins
// and derived discs read conditions that refer to them.
void read_manifest_document(const std::filesystem::path& manifest_path, ModPackage& out)
{
    const ManifestValue root = cfgtoml::parse_file_ordered(manifest_path.string());
    read_header(root, manifest_path, out);
    read_targets(root, out);
    read_dependencies(root, out);
    // A manifest without the feature key is legacy. An empty feature array is not: it goes down
    // the feature-style path and is refused there for having no entries.
    const bool legacy = !root.contains("feature");
    manifest_read_features(root, out, legacy);
    manifest_read_options(root, out, legacy);
    manifest_read_resources(root, out, legacy);
    manifest_read_constraints(root, out);
    manifest_read_requirements(root, out, legacy);
    manifest_read_patches(root, out, legacy);
    manifest_read_overlays(root, out, legacy);
    manifest_read_plugins(root, out, legacy);
    manifest_read_derived_discs(root, out, legacy);
}

}  // namespace

// Gives later sections a feature list they can look owners up in. A legacy manifest gets one
// implicit feature with the fixed id "legacy", described by the package's own header, so it needs
// no separate handling in most lookups. manifest_read_derived_discs uses the same literal id, so
// the two must stay equal.
void manifest_read_features(const ManifestValue& root, ModPackage& out, bool legacy)
{
    if (legacy) {
        ModFeature f;
        f.id = "legacy";
        f.name = out.name;
        f.author = out.author;
        f.description = out.description;
        f.channel = out.channel;
        f.implicit = true;
        out.features.push_back(f);
        return;
    }
    for (const ManifestValue& element : manifest_array(root, "feature")) {
        ModFeature f;
        f.id = manifest_required_string(element, "id");
        f.name = manifest_required_string(element, "name");
        f.author = manifest_optional_string(element, "author", "");
        f.description = manifest_optional_string(element, "description", "");
        f.group = manifest_optional_string(element, "group", "General");
        f.default_enabled = manifest_fallback_bool(element, "default_enabled", false);
        f.hidden = manifest_fallback_bool(element, "hidden", false);
        // A feature starts with the package's channel and may replace it with its own key from
        // format_version 6 on. Reading the header first is what makes this inheritance work.
        f.channel = out.channel;
        if (element.contains("channel")) {
            if (out.format_version < 6) manifest_refuse("per-feature channel requires format_version 6");
            if (!mod_parse_channel(manifest_required_string(element, "channel"), &f.channel)) {
                manifest_refuse("channel must be stable, experimental or developer");
            }
        }
        // The lookup sees only the features already pushed, and f is pushed after it, so a feature
        // never collides with itself.
        if (!mod_is_valid_id(f.id) || mod_find_feature(out.features, f.id)) {
            manifest_refuse("invalid or duplicate feature id");
        }
        if (f.name.empty()) manifest_refuse("feature name is empty");
        out.features.push_back(f);
    }
    if (out.features.empty()) manifest_refuse("package has no [[feature]] entries");
}

namespace {

// The type-specific keys of one [[option]] entry.
void read_option_values(const ManifestValue& element, const std::string& type, ModOption& o)
{
    if (type == "choice") {
        o.type = MOD_OPTION_CHOICE;
        // The default is read before the choices but can be judged only once the whole list is
        // there. The first match returns; falling out of the loop means no choice has that value,
        // which also covers an empty list.
        o.default_value = manifest_required_string(element, "default");
        for (const ManifestValue& c : manifest_array(element, "choice")) {
            ModOptionChoice choice;
            choice.value = manifest_required_string(c, "value");
            choice.label = manifest_required_string(c, "label");
            o.choices.push_back(choice);
        }
        for (const ModOptionChoice& c : o.choices) {
            if (c.value == o.default_value) return;
        }
        manifest_refuse("choice default is not declared");
    } else if (type == "boolean") {
        o.type = MOD_OPTION_BOOLEAN;
        // Defaults of every option type are kept as text, so a boolean is held as exactly "true"
        // or "false".
        o.default_value = manifest_fallback_string(element, "default", "false");
        if (o.default_value != "true" && o.default_value != "false") {
            manifest_refuse("boolean default must be true or false");
        }
    } else if (type == "integer") {
        o.type = MOD_OPTION_INTEGER;
        o.min = manifest_required_int(element, "min");
        o.max = manifest_required_int(element, "max");
        o.step = manifest_fallback_int(element, "step", 1);
        const int64_t def = manifest_required_int(element, "default");
        o.default_value = std::to_string(def);
        // The tests before the remainder protect it: step is at least 1, so there is no division
        // by zero, and def is not below min. Subtracting as unsigned avoids signed overflow when
        // min is far below zero. With min 10, max 50 and step 20, a default of 30 passes (20 % 20
        // = 0) and 40 is refused (30 % 20 = 10). max itself need not lie on a step.
        if (o.max < o.min || o.step < 1 || def < o.min || def > o.max ||
            (uint64_t(def) - uint64_t(o.min)) % uint64_t(o.step) != 0) {
            manifest_refuse("invalid integer bounds/default");
        }
    } else {
        manifest_refuse("unknown option type");
    }
}

}  // namespace

// Works in two passes: the first reads and checks each option alone, the second resolves
// disabled_by once all are known, so an option may name a gate that is declared after it.
void manifest_read_options(const ManifestValue& root, ModPackage& out, bool legacy)
{
    if (root.contains("option")) {
        for (const ManifestValue& element : manifest_array(root, "option")) {
            ModOption o;
            o.feature = manifest_entry_feature(element, legacy);
            o.id = manifest_required_string(element, "id");
            o.label = manifest_required_string(element, "label");
            o.description = manifest_optional_string(element, "description", "");
            o.group = manifest_optional_string(element, "group", "General");
            o.disabled_by = manifest_optional_string(element, "disabled_by", "");
            const std::string type = manifest_required_string(element, "type");
            if (!mod_find_feature(out.features, o.feature)) manifest_refuse("option references unknown feature");
            // Option ids are unique within a feature, not within the package: two features may
            // each have an option of the same id, and lookups therefore pass both ids.
            if (!mod_is_valid_id(o.id) || mod_find_option(out.options, o.feature, o.id)) {
                manifest_refuse("invalid or duplicate option id");
            }
            read_option_values(element, type, o);
            out.options.push_back(o);
        }
    }
    for (const ModOption& o : out.options) {
        if (o.disabled_by.empty()) continue;
        // Tested before the lookup because a boolean option naming itself would otherwise be found
        // and accepted as its own gate.
        if (o.disabled_by == o.id) manifest_refuse("option disabled_by references itself");
        const ModOption* gate = mod_find_option(out.options, o.feature, o.disabled_by);
        if (!gate || gate->type != MOD_OPTION_BOOLEAN) {
            manifest_refuse("option disabled_by must name a boolean option in the same feature");
        }
    }
}

// The boundary where refusals stop being exceptions: whatever the section readers throw as
// std::exception becomes false plus one message prefixed with the manifest's path. On false, out
// may hold the sections read before the fault, so callers must not use it.
bool ModPackageManager::read_manifest(const std::filesystem::path& manifest_path, ModPackage& out, std::string* error)
{
    // The sections append to the package's vectors, so leftovers from an earlier read would mix
    // with this manifest's entries.
    out = ModPackage{};
    try {
        read_manifest_document(manifest_path, out);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = manifest_path.string() + ": " + e.what();
        return false;
    }
}

}  // namespace KorvinaleV4
