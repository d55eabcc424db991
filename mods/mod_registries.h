// The process-wide registries that plan resolution and the media preparers consult: built-in
// resolvers (code that turns a "builtin:<id>" package into patches), media preparers (code that
// builds a package's media from the user's own), and the ids of the built-in extensions that a
// package's [[plugin]] may name. Ids follow the package id rule. The registries are built on
// first use and read for the rest of the run; nothing in the program itself registers a
// resolver or a preparer.
#pragma once

#include "mods/mod_plan.h"
#include "mods/mod_selection.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace KorvinaleV4 {

// Read access for a built-in resolver: the packages that take part (id -> version) and the
// effective selections.
struct BuiltinResolverContext {
    const std::map<std::string, const ModPackage*>* packages = nullptr;
    const ModSelections* selections = nullptr;
};

// Appends the package's patches (and texts to the errors) itself; false when it failed.
using BuiltinResolver = std::function<bool(const ModPackage& package, const ModSelection& selection,
                                           const BuiltinResolverContext& context,
                                           std::vector<ModPlanPatch>& patches, std::vector<std::string>& errors)>;

// False for an invalid id, an empty callable or an id that already has a resolver.
bool builtin_resolver_register(const std::string& id, BuiltinResolver resolver);
// The resolver registered under the id, or null.
const BuiltinResolver* builtin_resolver_find(const std::string& id);
void builtin_resolver_clear();

// What one preparer call is for: one switched-on feature of one package.
struct MediaPreparationRequest {
    const ModPackage* package = nullptr;
    std::string feature;
    std::filesystem::path image;           // the game image given by the caller
    std::filesystem::path imports_folder;  // where preparers normally write
    std::filesystem::path game_folder;     // the folder above the mods folder
    std::map<std::string, std::filesystem::path> inputs;  // input resource id -> path (may be empty)
};

// Fills the outputs (resource id -> path) and returns true, or returns false with the error.
using MediaPreparer = std::function<bool(const MediaPreparationRequest& request,
                                         std::map<std::string, std::filesystem::path>& outputs, std::string& error)>;

struct MediaPreparerEntry {
    MediaPreparer first;
    MediaPreparer second;  // optional
};

// False for an invalid id, an empty first callable or an id that already has a preparer.
// Entries are never removed.
bool media_preparer_register(const std::string& id, MediaPreparer first, MediaPreparer second);
const MediaPreparerEntry* media_preparer_find(const std::string& id);

// The built-in extensions of this program that act at run time (an apply or VBlank callback,
// a function hook or a host call gate), in id order, and whether an id names one with anything
// registered; the extensions that ship with the program count until they register themselves
// (mods/mod_extensions.h).
std::vector<std::string> builtin_ext_list_ids();
bool builtin_ext_registered(const std::string& id);

}  // namespace KorvinaleV4
