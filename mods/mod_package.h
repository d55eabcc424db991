// A mod package version as its manifest.toml describes it, after reading and validation
// (ModPackageManager::read_manifest fills it; mods/mod_package_manager.h), together with the
// rules every id and version text of a manifest follows. Plain records: copies are independent
// values, every vector keeps manifest order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace KorvinaleV4 {

enum ModChannel : int32_t { MOD_CHANNEL_STABLE = 0, MOD_CHANNEL_EXPERIMENTAL = 1, MOD_CHANNEL_DEVELOPER = 2 };
enum ModOptionType : int32_t { MOD_OPTION_BOOLEAN = 0, MOD_OPTION_CHOICE = 1, MOD_OPTION_INTEGER = 2 };
enum ModConstraintKind : int32_t { MOD_CONSTRAINT_ORDERED_INTEGER = 0, MOD_CONSTRAINT_REQUIRES_FEATURE = 1 };
enum ModConstraintDirection : int32_t { MOD_DIRECTION_NONDECREASING = 0, MOD_DIRECTION_NONINCREASING = 1 };

// Where a patch or an overlay writes: the main executable in guest memory (position = guest
// address), or the disc image as raw 2352-byte sectors or as 2048-byte user-data sectors
// (position = byte offset into that stream).
enum ModPatchTarget : int32_t { MOD_TARGET_MAIN_EXE = 0, MOD_TARGET_DISC_RAW = 1, MOD_TARGET_DISC_USER = 2 };

// How an integer option value (plus an addend) becomes bytes inside a patch's guard.
enum ModPatchEncoding : int32_t {
    MOD_ENCODING_U8 = 0,
    MOD_ENCODING_U16LE = 1,
    MOD_ENCODING_U32LE = 2,
    MOD_ENCODING_MIPS_LUI_ORI_U32 = 3,  // bits 31..16 into a LUI immediate, 15..0 into the ORI's
};

// Comparison of a when_integer condition: option value (left) against the entry's value.
enum ModIntegerOp : int32_t {
    MOD_OP_EQ = 0,
    MOD_OP_NE = 1,
    MOD_OP_LT = 2,
    MOD_OP_LE = 3,
    MOD_OP_GT = 4,
    MOD_OP_GE = 5,
};

// Option id -> the value text the option must have; iterated in ascending byte order of the id.
using ModConditions = std::map<std::string, std::string>;

struct ModAuthorLink {
    std::string name;  // non-empty, unique within the package
    std::string url;   // begins with "http://" or "https://"
};

struct ModTarget {
    std::string game_id;      // non-empty
    std::string exe_sha256;   // as written; empty when absent
    std::string disc_sha256;  // as written; empty when absent
};

struct ModDependency {
    std::string id;             // a package id
    std::string version = "*";  // a version range (not validated when read)
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group = "General";
    ModChannel channel = MOD_CHANNEL_STABLE;  // the package's channel unless the feature names one
    bool default_enabled = false;
    bool hidden = false;
    bool implicit = false;  // only the "legacy" feature made for a package without [[feature]]
};

struct ModOptionChoice {
    std::string value;
    std::string label;
};

struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group = "General";
    ModOptionType type = MOD_OPTION_BOOLEAN;
    std::string default_value;  // "true"/"false", a choice value, or the integer in decimal
    int64_t min = 0;
    int64_t max = 0;
    int64_t step = 1;
    std::vector<ModOptionChoice> choices;
    std::string disabled_by;  // a boolean option of the same feature, or empty
};

struct ModResource {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;
    std::string file_description;
    std::string format = "file";  // "file", "folder", "directory", "psx-disc" or "n64-rom"
    bool required = false;
    int64_t size = 0;    // byte size of verified media, else 0
    std::string sha256;  // identity of verified media, else empty
    std::string shared_source;
    bool input_only = false;
    bool hidden = false;
    std::string default_path;  // package-relative default path
};

struct ModConstraint {
    std::string feature;
    ModConstraintKind kind = MOD_CONSTRAINT_ORDERED_INTEGER;
    ModConstraintDirection direction = MOD_DIRECTION_NONDECREASING;
    std::vector<std::string> options;  // ordered_integer: integer options of `feature`, in order
    std::string requires_feature;      // requires_feature: a feature of the same package
    std::string requires_option;
    std::string requires_value;
};

struct ModRequirement {
    std::string feature;
    std::string package;
    std::string version = "*";
    std::string requires_feature;  // feature id in the other package
    ModConditions conditions;
};

// One sparse field of a patch: literal bytes, or an integer option's value through an encoding.
struct ModPatchField {
    int64_t offset = 0;            // inside the patch's expected bytes
    std::vector<uint8_t> replace;  // literal field; empty in a dynamic field
    std::string option;            // dynamic field; empty in a literal field
    ModPatchEncoding encoding = MOD_ENCODING_U8;
    int64_t addend = 0;
};

struct ModPatchReplaceFrom {
    std::string option;  // in use exactly when non-empty
    ModPatchEncoding encoding = MOD_ENCODING_U8;
    int64_t offset = 0;  // where the encoded value starts inside `expected`
    int64_t addend = 0;
    bool omit_when_default = false;
};

struct ModPatchWhenInteger {
    std::string option;
    ModIntegerOp op = MOD_OP_EQ;
    int64_t value = 0;
};

// One guarded write: `expected` must be found at `offset` of the target, and exactly one of
// `replace`, `replace_from` and `fields` says what takes its place.
struct ModPatch {
    std::string feature;
    ModPatchTarget target = MOD_TARGET_MAIN_EXE;
    int64_t offset = 0;  // main_exe: guest address below 2^32; disc: byte offset
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replace;
    ModPatchReplaceFrom replace_from;
    std::string when_option;  // the first condition, copied; empty without conditions
    std::string when_value;
    ModConditions conditions;
    bool has_when_integer = false;
    ModPatchWhenInteger when_integer;
    std::vector<ModPatchField> fields;
    int64_t order = 0;
};

struct ModWhenFeature {
    std::string package;
    std::string feature;
    bool enabled = true;
};

// A payload file of the package laid over a byte range of the disc image.
struct ModOverlay {
    std::string feature;
    ModPatchTarget target = MOD_TARGET_DISC_RAW;  // disc_raw or disc_user
    int64_t offset = 0;
    std::filesystem::path path;    // package folder joined with the manifest's file text
    std::string sha256;            // of the payload, verified when the manifest was read
    std::string expected_sha256;   // of the stock bytes covered, or empty
    uint64_t size = 0;             // payload byte count (at least 1)
    ModConditions conditions;
    bool has_when_feature = false;
    ModWhenFeature when_feature;
    int64_t order = 0;
};

// A built-in extension a feature switches on, with at most one netplay role.
struct ModPlugin {
    std::string feature;
    std::string id;
    ModConditions conditions;
    int64_t order = 0;
    bool local_view = false;
    bool input = false;
    bool host_output = false;
};

// A VCDIFF patch turning the stock disc image into a new one (legacy packages only; owner
// is always the "legacy" feature).
struct ModDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch;  // package folder joined with the manifest's patch text
    std::string patch_sha256;
    int64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;  // the first condition, copied; empty without conditions
    std::string when_value;
    ModConditions conditions;
};

struct ModPackage {
    int32_t format_version = 0;  // 1..9 once read
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;  // "Project page" when source_url is set and no name is given
    std::string source_url;
    std::string resolver = "declarative";  // or "builtin:<id>"
    std::string prepare;                   // media preparer id, or empty
    std::string save_compatibility = "shared";
    ModChannel channel = MOD_CHANNEL_STABLE;
    int32_t origin = 1;  // 0 bundled, 1 installed (set by the catalog)
    bool shadows_bundled = false;
    std::filesystem::path folder;  // the folder holding manifest.toml
    std::vector<ModTarget> targets;
    std::vector<ModDependency> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModRequirement> requirements;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
};

// A package is legacy (no [[feature]] of its own) exactly when its first feature is implicit.
inline bool mod_package_is_legacy(const ModPackage& package)
{
    return !package.features.empty() && package.features.front().implicit;
}

// The identifier rule of every id in a manifest: 1 to 96 bytes of a-z, 0-9, '-', '.', '_',
// neither first nor last byte a '.'.
bool mod_is_valid_id(const std::string& text);

// A version text parsed: MAJOR.MINOR.PATCH (64-bit, leading zeros allowed, one trailing dot
// tolerated), then optionally '-' and a pre-release (everything after the first '-').
struct SemanticVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::string prerelease;
    bool valid = false;
};

SemanticVersion mod_parse_semver(const std::string& text);
// Negative, zero or positive as a sorts before, with or after b. Two valid versions compare by
// number, then a release after its pre-releases, then pre-releases byte by byte; when either
// text is not a valid version the whole texts compare byte by byte.
int mod_compare_versions(const std::string& a, const std::string& b);
// Whether the version satisfies the range: "" or "*" (any), ">=X", "<=X", ">X", "<X", "^X"
// (same major and not older), else the exact text.
bool mod_version_matches(const std::string& version, const std::string& range);

// "stable", "experimental", "developer".
const char* mod_channel_name(ModChannel channel);
// False for any other text (compared exactly).
bool mod_parse_channel(const std::string& text, ModChannel* out);

}  // namespace KorvinaleV4
