// The mod plan: everything the enabled mods do to one game image, resolved from the catalog
// and the selections (ModPackageManager::resolve) and handed to the mod runtime, which reads
// nothing else to patch the game. A plan is a plain value that owns its data, except the
// package pointers, which point into the manager's catalog and stay valid until the catalog
// is reloaded. Lists keep the order in which entries were found: it decides which of two
// colliding entries stays, and it is the order of the plan text and of application.
#pragma once

#include "mods/mod_package.h"
#include "mods/mod_selection.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace KorvinaleV4 {

// One sparse write inside a patch's guard, at `offset` from the patch's address.
struct ModPlanPatchField {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;  // not empty; differs from the guard somewhere
};

// One write guarded by the bytes it expects: either `replace` (as long as `expected`) or a
// sorted, non-overlapping list of `fields` inside `expected`.
struct ModPlanPatch {
    ModPatchTarget target = MOD_TARGET_MAIN_EXE;
    uint64_t address = 0;  // guest address (main_exe) or byte position in the disc stream
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replace;
    std::vector<ModPlanPatchField> fields;
    std::string package;
    std::string feature;
};

// A range of a disc stream replaced by a payload file's content (loaded and verified).
struct ModPlanOverlay {
    ModPatchTarget target = MOD_TARGET_DISC_RAW;
    uint64_t offset = 0;
    std::vector<uint8_t> payload;
    std::string sha256;
    std::string expected_sha256;  // of the stock bytes covered, or empty
    std::string package;
    std::string feature;
};

// A disc image made from the stock one by a delta file inside the package.
struct ModPlanDerivedDisc {
    std::string kind;
    std::filesystem::path patch_path;
    std::string patch_sha256;
    uint64_t output_size = 0;
    std::string output_sha256;
    std::string package;
};

// A built-in extension to run, with its netplay role flags (at most one set).
struct ModPlanPlugin {
    std::string id;
    std::string package;
    std::string feature;
    bool local_view = false;
    bool input = false;
    bool host_output = false;
};

// A file or folder selected for an enabled feature. `media` holds the verified content exactly
// when `sha256` is set; copies of a plan share it.
struct ModPlanResource {
    std::string package;
    std::string feature;
    std::string id;
    std::filesystem::path path;
    std::string format;
    std::string sha256;
    std::shared_ptr<const std::vector<uint8_t>> media;
};

// A feature switched on because another package's [[requirement]] needs it.
struct ModRequiredFeature {
    std::string package;
    std::string feature;
    std::string required_by_package;
    std::string required_by_feature;
};

// An unmet requirement, or a collision found by resolution. For a requirement `key` is
// "requirement:<package>/<feature>", `package`/`feature` the declaring side and
// `required_*` the required one; for a collision `key` is the location, `package`/`feature`
// the refused entry and `required_*` the entry it collides with.
struct ModRequirementIssue {
    std::string message;
    std::string key;
    std::string package;
    std::string feature;
    std::string required_package;
    std::string required_feature;
};

struct ModPlan {
    bool valid = false;       // true exactly when resolution recorded no error
    std::string fingerprint;  // SHA-256 of the plan text (64 lowercase hex); empty when not valid
    std::vector<const ModPackage*> packages;  // dependencies first
    std::vector<ModPlanPatch> patches;
    std::vector<ModPlanOverlay> overlays;
    std::vector<ModPlanDerivedDisc> derived_discs;  // at most one in a valid plan
    std::vector<ModPlanPlugin> plugins;             // no two with one id
    std::vector<ModPlanResource> resources;
    std::vector<ModRequirementIssue> issues;
    std::vector<ModRequiredFeature> implicit_features;
    ModSelections selections;  // the effective selections resolved from (valid plans only)
    std::vector<std::string> errors;
};

// "main_exe", "disc_raw", "disc_user".
const char* mod_target_name(ModPatchTarget target);
// Two lowercase hex digits per byte.
std::string mod_hex_bytes(const std::vector<uint8_t>& bytes);
// "<target>:0x<position>-0x<position + 1>" in lowercase hex without leading zeros.
std::string mod_collision_location(ModPatchTarget target, uint64_t position);

}  // namespace KorvinaleV4
