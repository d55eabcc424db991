// state.toml: the user's selections and shared source bindings, read with the TOML library
// and written in one fixed layout, published atomically (a crash leaves the old file or the
// new one, whole).
#include "mods/mod_package_manager.h"

#include "config/toml_read.h"
#include "mods/mod_checks.h"
#include "mods/mod_manifest_toml.h"
#include "platform/files.h"

#include <cstdio>
#include <exception>
#include <system_error>

namespace fs = std::filesystem;

namespace KorvinaleV4 {

namespace {

using TextMap = std::map<std::string, std::string>;

// A values table: booleans and integers become their text, strings stay; anything else fails.
void read_scalar_values(const ManifestValue& entry, TextMap& out, const char* refusal)
{
    // An absent table leaves out untouched. Since write_values later writes each value as a quoted
    // string, an integer 5 in the file becomes "5" at the next save and reads back as the same
    // text.
    if (!entry.contains("values")) return;
    for (const auto& item : toml::find(entry, "values").as_table()) {
        const ManifestValue& v = item.second;
        if (v.is_boolean()) {
            out[item.first] = v.as_boolean() ? "true" : "false";
        } else if (v.is_integer()) {
            out[item.first] = std::to_string(v.as_integer());
        } else if (v.is_string()) {
            out[item.first] = v.as_string().str;
        } else {
            manifest_refuse(refusal);
        }
    }
}

// Fills both maps as it goes, so an exception leaves them with the entries read up to that point.
// The code relies on manifest_refuse not returning, because the lines after it use the value it
// has just refused.
void read_state_document(const fs::path& path, ModSelections& selections,
                         std::map<std::string, fs::path>& sources)
{
    const ManifestValue root = cfgtoml::parse_file_ordered(path.string());
    const ManifestValue& format = toml::find(root, "format_version");
    // Both formats are accepted here, but write_state writes only format 2, so a format 1 file
    // changes format at the next save.
    if (!format.is_integer() || (format.as_integer() != 1 && format.as_integer() != 2)) {
        manifest_refuse("unsupported state format_version");
    }
    const int64_t format_version = format.as_integer();
    if (root.contains("sources")) {
        for (const auto& item : toml::find(root, "sources").as_table()) {
            if (!mod_is_valid_id(item.first) || !item.second.is_string()) manifest_refuse("invalid shared source binding");
            sources[item.first] = fs::path(item.second.as_string().str);
        }
    }
    if (root.contains("package")) {
        for (const ManifestValue& element : manifest_array(root, "package")) {
            (void)element.as_table();
            const std::string id = manifest_required_string(element, "id");
            if (!mod_is_valid_id(id)) manifest_refuse("invalid state package id");
            ModSelection selection;
            // Both fields have fallbacks because write_state leaves out an empty version, and
            // leaves out enabled for a package it finds that is not a single-feature legacy one.
            selection.enabled = manifest_fallback_bool(element, "enabled", false);
            selection.version = manifest_fallback_string(element, "version", "");
            read_scalar_values(element, selection.values, "state option values must be scalar");
            // Replaces the whole entry, so for a repeated id the last table wins. It has to run
            // before the features are read: later, it would wipe the features already stored in
            // the entry.
            selections[id] = selection;
        }
    }
    // A format 1 document ends here, even if it holds a feature array.
    if (format_version != 2 || !root.contains("feature")) return;
    for (const ManifestValue& element : manifest_array(root, "feature")) {
        (void)element.as_table();
        const std::string package_id = manifest_required_string(element, "package_id");
        const std::string id = manifest_required_string(element, "id");
        if (!mod_is_valid_id(package_id) || !mod_is_valid_id(id)) manifest_refuse("invalid state feature identity");
        ModFeatureSelection feature;
        feature.enabled = manifest_required_bool(element, "enabled");
        // Being listed in the file makes a feature explicit, so write_state keeps its enabled
        // value instead of taking the default of the package.
        feature.is_explicit = true;
        read_scalar_values(element, feature.values, "state feature option values must be scalar");
        if (element.contains("resources")) {
            for (const auto& item : toml::find(element, "resources").as_table()) {
                if (!mod_is_valid_id(item.first)) manifest_refuse("invalid state feature resource id");
                if (!item.second.is_string()) manifest_refuse("state feature resource paths must be strings");
                feature.resources[item.first] = item.second.as_string().str;
            }
        }
        // Indexing creates the selection if no package table named this id, so the feature is kept
        // even then. A repeated pair of ids keeps the last table.
        selections[package_id].features[id] = feature;
    }
}

// An option or resource id as a key: bare when TOML reads it back as one key, else quoted
// (ids may hold '.', which a bare key would turn into a nested table).
std::string state_key(const std::string& id)
{
    // An empty key cannot stand bare in TOML, so it starts as not bare and comes out as a pair of
    // quotes.
    bool bare = !id.empty();
    for (const char c : id) {
        bare = bare && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
    }
    // Written bare, the id hud.scale would put a table hud inside the values, and
    // read_scalar_values would refuse it at the next read.
    return bare ? id : mod_toml_quote(id);
}

// The header names a sub-table of the latest array element, so this must run after that element's
// own keys and before the next element. A plain key written after it would land in the sub-table.
// An empty map writes nothing, which reads back as empty.
void write_values(std::string& text, const char* header, const TextMap& values)
{
    if (values.empty()) return;
    text += std::string(header) + "\n";
    for (const auto& v : values) text += state_key(v.first) + " = " + mod_toml_quote(v.second) + "\n";
}

}  // namespace

std::string mod_toml_quote(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            // Other control characters cannot stand in a TOML string: escaped, so that any text
            // (a file name may hold them) reads back as it was written.
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += escape;
            } else {
                out += c;
            }
            break;
        }
    }
    return out + "\"";
}

bool ModPackageManager::read_state(std::string* error)
{
    selections.clear();
    sources.clear();
    const fs::path path = root / "state.toml";
    std::error_code ec;
    // Only a definite absence counts as an empty state. If the existence test itself fails, ec is
    // set and the parse is still tried, so an unreadable file gives an error instead of passing
    // for no selections.
    if (!fs::exists(path, ec) && !ec) return true;
    try {
        read_state_document(path, selections, sources);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = path.string() + ": " + e.what();
        return false;
    }
}

bool ModPackageManager::write_state(std::string* error) const
{
    auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    std::error_code ec;
    fs::create_directories(root, ec);
    // Only ec tells failure: create_directories also returns false when the directory already
    // exists.
    if (ec) return fail("cannot create mods directory: " + ec.message());

    // Has to come before any table header, since after one the key would belong to that table and
    // read_state_document would not find it at the root.
    std::string text = "format_version = 2\n";
    if (!sources.empty()) {
        text += "\n[sources]\n";
        for (const auto& s : sources) text += mod_toml_quote(s.first) + " = " + mod_toml_quote(s.second.string()) + "\n";
    }
    for (const auto& s : selections) {
        text += "\n[[package]]\nid = " + mod_toml_quote(s.first) + "\n";
        if (!s.second.version.empty()) text += "version = " + mod_toml_quote(s.second.version) + "\n";
        // For a package that is found and is not a single-feature legacy one, only the id and
        // version go here; its choices are in the feature tables below.
        const ModPackage* package = find_package(s.first, s.second);
        // A package that could not be read this run (a broken manifest, a missing folder)
        // keeps its selection as it was read, whole: a later run that can read it again finds
        // the user's choice unchanged.
        if (!package || (package->features.size() == 1 && mod_package_is_legacy(*package))) {
            text += std::string("enabled = ") + (s.second.enabled ? "true" : "false") + "\n";
            write_values(text, "[package.values]", s.second.values);
        }
    }
    for (const auto& s : selections) {
        const ModPackage* package = find_package(s.first, s.second);
        for (const auto& f : s.second.features) {
            bool enabled = f.second.enabled;
            // A feature that is not explicit takes the default of the package as it is now. If the
            // package or the feature is not found, the flag held in memory is written.
            if (!f.second.is_explicit && package) {
                const ModFeature* feature = mod_find_feature(package->features, f.first);
                if (feature) enabled = feature->default_enabled;
            }
            text += "\n[[feature]]\npackage_id = " + mod_toml_quote(s.first) + "\nid = " + mod_toml_quote(f.first) +
                    "\nenabled = " + (enabled ? "true" : "false") + "\n";
            write_values(text, "[feature.values]", f.second.values);
            write_values(text, "[feature.resources]", f.second.resources);
        }
    }

    const std::string target = (root / "state.toml").string();
    PlatformPublish pub;
    std::string reason;
    if (platform_publish_begin(&pub, target.c_str(), &reason) != 0) {
        // The platform's text names the file and its temporary name after "cannot publish ".
        const std::string lead = "cannot publish ";
        // A reason "cannot publish F" becomes "cannot write F"; one with another start is kept
        // whole after "cannot write ".
        return fail("cannot write " + (reason.compare(0, lead.size(), lead) == 0 ? reason.substr(lead.size()) : reason));
    }
    if (platform_publish_write(&pub, text.data(), text.size()) != 0) {
        // Copied before the abort, so the message does not depend on what the abort leaves in pub.
        const std::string tmp = pub.tmp_path;
        platform_publish_abort(&pub);
        return fail("cannot finish " + tmp);
    }
    if (platform_publish_commit(&pub, &reason) != 0) return fail("cannot publish state: " + reason);
    return true;
}

}  // namespace KorvinaleV4
