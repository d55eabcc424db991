// Package versions built in memory for the selection, requirement and resolution tests, and
// manifest text for the tests that work on folders.
#pragma once

#include "mods/mod_package_manager.h"

#include <string>
#include <vector>

namespace modtest {

using namespace KorvinaleV4;

// A feature-style package targeting every game, without features yet.
inline ModPackage package(const std::string& id, const std::string& version = "1.0.0")
{
    ModPackage p;
    p.format_version = 9;
    p.id = id;
    p.version = version;
    p.name = id + " name";
    // The "*" game id makes the package apply to any game, so selection and resolution tests need
    // not match a game id; both remaining target fields stay empty.
    p.targets.push_back(ModTarget{"*", "", ""});
    return p;
}

// A legacy package: one implicit feature "legacy".
inline ModPackage legacy_package(const std::string& id, const std::string& version = "1.0.0")
{
    ModPackage p = package(id, version);
    ModFeature f;
    f.id = "legacy";
    f.name = "legacy";
    // Marks the feature as made up for the package and not declared by it, which sets a legacy
    // package apart from one that declares a feature named "legacy".
    f.implicit = true;
    p.features.push_back(f);
    return p;
}

// The result refers into p.features, so adding another feature to the same package can move the
// storage and leave it dangling. Set further fields before the next call.
inline ModFeature& add_feature(ModPackage& p, const std::string& id, bool default_on = false,
                               const std::string& name = "")
{
    ModFeature f;
    f.id = id;
    f.name = name;
    f.default_enabled = default_on;
    p.features.push_back(f);
    return p.features.back();
}

// The default is text and is stored without a check against min and max, so a test can also build
// a package whose default lies outside the range. The reference ends its life with the next option
// added to p.
inline ModOption& add_integer_option(ModPackage& p, const std::string& feature, const std::string& id, int64_t min,
                                     int64_t max, const std::string& default_value, const std::string& label = "")
{
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.label = label.empty() ? id : label;
    o.type = MOD_OPTION_INTEGER;
    o.min = min;
    o.max = max;
    o.default_value = default_value;
    p.options.push_back(o);
    return p.options.back();
}

inline ModOption& add_bool_option(ModPackage& p, const std::string& feature, const std::string& id,
                                  const std::string& default_value = "false")
{
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.label = id;
    o.type = MOD_OPTION_BOOLEAN;
    o.default_value = default_value;
    p.options.push_back(o);
    return p.options.back();
}

// With option and value left empty the constraint names only the required feature; giving both
// ties it to one value of one option as well.
inline void add_requires_feature(ModPackage& p, const std::string& feature, const std::string& required,
                                 const std::string& option = "", const std::string& value = "")
{
    ModConstraint c;
    c.feature = feature;
    c.kind = MOD_CONSTRAINT_REQUIRES_FEATURE;
    c.requires_feature = required;
    c.requires_option = option;
    c.requires_value = value;
    p.constraints.push_back(c);
}

// The order of options is the order the constraint speaks about, so it must be passed as meant:
// {"low", "high"} with nondecreasing describes low <= high.
inline void add_ordered(ModPackage& p, const std::string& feature, std::vector<std::string> options,
                        bool nondecreasing = true)
{
    ModConstraint c;
    c.feature = feature;
    c.kind = MOD_CONSTRAINT_ORDERED_INTEGER;
    c.direction = nondecreasing ? MOD_DIRECTION_NONDECREASING : MOD_DIRECTION_NONINCREASING;
    c.options = std::move(options);
    p.constraints.push_back(c);
}

// The default version "*" accepts any version text of the required package, and the empty
// conditions attach no further terms.
inline void add_requirement(ModPackage& p, const std::string& feature, const std::string& package_id,
                            const std::string& required_feature, const std::string& version = "*",
                            const ModConditions& conditions = {})
{
    ModRequirement r;
    r.feature = feature;
    r.package = package_id;
    r.version = version;
    r.requires_feature = required_feature;
    r.conditions = conditions;
    p.requirements.push_back(r);
}

// A literal main_exe patch.
inline ModPatch& add_patch(ModPackage& p, const std::string& feature, int64_t offset, std::vector<uint8_t> expected,
                           std::vector<uint8_t> replace, ModPatchTarget target = MOD_TARGET_MAIN_EXE)
{
    ModPatch patch;
    patch.feature = feature;
    patch.target = target;
    patch.offset = offset;
    patch.expected = std::move(expected);
    patch.replace = std::move(replace);
    p.patches.push_back(patch);
    return p.patches.back();
}

inline ModPlugin& add_plugin(ModPackage& p, const std::string& feature, const std::string& id)
{
    ModPlugin g;
    g.feature = feature;
    g.id = id;
    p.plugins.push_back(g);
    return p.plugins.back();
}

// Files the package under its own id and version. A second put with the same pair replaces the
// first, and later changes to p do not reach the manager's copy.
inline void put(ModPackageManager& m, const ModPackage& p) { m.catalog[p.id][p.version] = p; }

// The minimal manifest header of a feature-style package (one default-off feature "main").
inline std::string manifest_text(const std::string& id, const std::string& version, const std::string& more = "")
{
    // The extra text follows the feature table, so plain keys at its start belong to feature
    // "main" until it opens a table of its own. Ids and versions go in unescaped and must not hold
    // quotes or backslashes.
    return "format_version = 9\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
           "\"\n[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n" + more;
}

}  // namespace modtest
