// The manifest's [[overlay]], [[plugin]] and [[derived_disc]] sections. Overlay payloads are
// read and hashed here, so a package with a missing or altered payload never reaches the
// catalog; a derived disc's patch file only has to exist.
#include "mods/mod_checks.h"
#include "mods/mod_manifest_toml.h"

#include <system_error>

namespace KorvinaleV4 {

namespace {

// Ties an overlay to the state of a feature that is named by package and feature id. Only the form
// of the two ids is checked; neither is looked up here, so the named package need not be present
// for the manifest to be accepted.
void read_when_feature(const ManifestValue& entry, const ModPackage& package, ModOverlay& o)
{
    if (package.format_version < 4) manifest_refuse("overlay when_feature requires format_version 4");
    const ManifestValue& table = toml::find(entry, "when_feature");
    // Unknown keys are refused, so a misspelt condition cannot be silently dropped and leave the
    // overlay less restricted than its manifest says.
    manifest_check_keys(table, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
    o.has_when_feature = true;
    o.when_feature.package = manifest_required_string(table, "package");
    o.when_feature.feature = manifest_required_string(table, "feature");
    o.when_feature.enabled = manifest_required_bool(table, "enabled");
    if (!mod_is_valid_id(o.when_feature.package) || !mod_is_valid_id(o.when_feature.feature)) {
        manifest_refuse("overlay when_feature references an invalid id");
    }
}

// Builds one overlay from an entry. The package must already hold its features, options, folder
// and format_version. position is the entry's index and serves as its order when none is given.
ModOverlay read_overlay(const ManifestValue& entry, const ModPackage& package, int64_t position)
{
    ModOverlay o;
    o.feature = manifest_required_string(entry, "feature");
    if (!mod_find_feature(package.features, o.feature)) manifest_refuse("overlay references unknown feature");
    const std::string target = manifest_required_string(entry, "target");
    if (target == "disc_raw") {
        o.target = MOD_TARGET_DISC_RAW;
    } else if (target == "disc_user") {
        o.target = MOD_TARGET_DISC_USER;
    } else {
        manifest_refuse("overlay target must be disc_raw or disc_user");
    }
    o.offset = manifest_required_int(entry, "offset");
    if (o.offset < 0) manifest_refuse("overlay offset is negative");
    const std::string file = manifest_required_string(entry, "file");
    // The text is checked before it is joined to the package folder; the test after the join then
    // covers what the text alone cannot show, where links lead.
    if (!mod_is_safe_relative_path(file)) manifest_refuse("overlay file path is unsafe");
    o.path = mod_package_path(package.folder, file);
    // A symbolic link inside the package may not lead the payload out of it.
    if (!mod_path_stays_inside(package.folder, o.path)) manifest_refuse("overlay file path is unsafe");
    o.sha256 = manifest_required_string(entry, "sha256");
    o.expected_sha256 = manifest_optional_string(entry, "expected_sha256", "");
    // sha256 is mandatory, while expected_sha256 may be absent, in which case the empty text skips
    // its check.
    if (!mod_is_lower_sha256(o.sha256) || (!o.expected_sha256.empty() && !mod_is_lower_sha256(o.expected_sha256))) {
        manifest_refuse("overlay hashes must be lowercase SHA-256");
    }
    {
        // The payload is needed only for its hash and size. The enclosing block frees it before
        // the next overlay is read, so large payloads do not pile up in memory.
        std::vector<uint8_t> payload;
        std::string why;
        if (!mod_read_file_limited(o.path, payload, &why)) manifest_refuse(why);
        if (payload.empty()) manifest_refuse("overlay payload is empty");
        // This is a text comparison, so letter case counts; the lowercase check above keeps a
        // correct hash in capitals from being reported as a checksum failure.
        if (mod_sha256_hex(payload) != o.sha256) manifest_refuse("overlay payload checksum failed");
        o.size = payload.size();
    }
    // Without an order key the third entry gets 2, which keeps the manifest's own sequence as the
    // default.
    o.order = manifest_fallback_int(entry, "order", position);
    mod_read_conditions(entry, package.options, o.feature, o.conditions, "overlay");
    if (entry.contains("when_feature")) read_when_feature(entry, package, o);
    return o;
}

}  // namespace

// Disc overlays belong to named features, so a legacy manifest may not have the key at all, not
// even with an empty array.
void manifest_read_overlays(const ManifestValue& root, ModPackage& out, bool legacy)
{
    if (!root.contains("overlay")) return;
    if (legacy) manifest_refuse("disc overlays require explicit [[feature]] ownership");
    int64_t position = 0;
    // read_overlay only reads from out and returns its result by value, so the vector grows after
    // each entry is complete.
    for (const ManifestValue& entry : manifest_array(root, "overlay")) {
        out.overlays.push_back(read_overlay(entry, out, position++));
    }
    if (out.overlays.empty()) return;
    // Runs only when at least one overlay was read. A single target without disc_sha256, stored as
    // "" by read_targets, refuses the whole package, since an overlay writes at fixed disc
    // offsets.
    for (const ModTarget& t : out.targets) {
        if (!mod_is_lower_sha256(t.disc_sha256)) {
            manifest_refuse("feature disc overlays require an exact disc_sha256 on every [[target]]");
        }
    }
}

void manifest_read_plugins(const ManifestValue& root, ModPackage& out, bool legacy)
{
    if (!root.contains("plugin")) return;
    if (legacy) manifest_refuse("plugins require explicit [[feature]] ownership");
    if (out.format_version < 5) manifest_refuse("plugins require format_version 5");
    int64_t position = 0;
    for (const ManifestValue& entry : manifest_array(root, "plugin")) {
        ModPlugin p;
        p.feature = manifest_required_string(entry, "feature");
        if (!mod_find_feature(out.features, p.feature)) manifest_refuse("plugin references unknown feature");
        p.id = manifest_required_string(entry, "id");
        if (!mod_is_valid_id(p.id)) manifest_refuse("invalid plugin id");
        // position++ is evaluated whether or not the entry has an order, so the default is the
        // entry's index: an entry with order 10 followed by one without gives 10 and 1.
        p.order = manifest_fallback_int(entry, "order", position++);
        // At most one of the three role flags is set. An absent or empty netplay value leaves all
        // of them as ModPlugin initialises them; another text is refused.
        const std::string role = manifest_fallback_string(entry, "netplay", "");
        if (role == "local_view") {
            p.local_view = true;
        } else if (role == "input") {
            p.input = true;
        } else if (role == "host_output") {
            p.host_output = true;
        } else if (!role.empty()) {
            manifest_refuse("plugin netplay must be \"local_view\", \"input\" or \"host_output\"");
        }
        mod_read_conditions(entry, out.options, p.feature, p.conditions, "plugin");
        out.plugins.push_back(p);
    }
}

// The reverse of the overlay and plugin rule: this section is accepted only in manifests without
// features. Its conditions are looked up under "legacy", the id manifest_read_features gives the
// implicit feature.
void manifest_read_derived_discs(const ManifestValue& root, ModPackage& out, bool legacy)
{
    if (!root.contains("derived_disc")) return;
    if (!legacy) {
        manifest_refuse("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    }
    for (const ManifestValue& entry : manifest_array(root, "derived_disc")) {
        ModDerivedDisc d;
        d.kind = manifest_fallback_string(entry, "kind", "vcdiff");
        const std::string patch = manifest_required_string(entry, "patch");
        d.patch_sha256 = manifest_required_string(entry, "patch_sha256");
        d.output_size = manifest_required_int(entry, "output_size");
        d.output_sha256 = manifest_required_string(entry, "output_sha256");
        if (d.kind != "vcdiff") manifest_refuse("derived_disc kind must be vcdiff");
        if (!mod_is_safe_relative_path(patch)) manifest_refuse("derived_disc patch path is unsafe");
        if (!mod_is_lower_sha256(d.patch_sha256) || !mod_is_lower_sha256(d.output_sha256)) {
            manifest_refuse("derived_disc hashes must be lowercase SHA-256");
        }
        if (d.output_size <= 0) manifest_refuse("derived_disc output_size must be positive");
        mod_read_conditions(entry, out.options, "legacy", d.conditions, "derived_disc");
        // conditions keeps the full set; when_option and when_value repeat just its first entry in
        // container order and stay as initialised when there is none.
        if (!d.conditions.empty()) {
            d.when_option = d.conditions.begin()->first;
            d.when_value = d.conditions.begin()->second;
        }
        d.patch = mod_package_path(out.folder, patch);
        std::error_code ec;
        // The error_code overload reports a missing or unreadable path as false instead of
        // throwing. is_regular_file follows symbolic links, so a link to a file passes here and
        // the next check decides whether its destination is acceptable.
        if (!std::filesystem::is_regular_file(d.patch, ec)) {
            manifest_refuse("derived_disc patch asset is missing: " + patch);
        }
        // The patch is followed through its links; it may not lead out of the package.
        if (!mod_path_stays_inside(out.folder, d.patch)) manifest_refuse("derived_disc patch path is unsafe");
        out.derived_discs.push_back(d);
    }
}

}  // namespace KorvinaleV4
