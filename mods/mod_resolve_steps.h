// Private to plan resolution (mods/mod_resolve.cpp): the package contributions it delegates
// (patch entries, built-in resolver calls) and the final cross-checks with the plan text.
#pragma once

#include "mods/mod_plan.h"
#include "mods/mod_registries.h"

#include <string>

namespace KorvinaleV4 {

// The declarative patches of one package under its selection, appended to plan.patches;
// encoding problems go to plan.errors.
void mod_plan_add_patches(const ModPackage& package, const ModSelection& selection, ModPlan& plan);
// Calls the built-in resolver named by the package's "builtin:<id>" resolver, if registered.
void mod_plan_call_resolver(const ModPackage& package, const ModSelection& selection,
                            const BuiltinResolverContext& context, ModPlan& plan);
// More than one derived disc, plugin claims, patch and overlay collisions: colliding entries
// are dropped and reported in errors and issues, identical duplicates merged silently.
void mod_plan_cross_check(ModPlan& plan);
// The canonical plan text, whose SHA-256 is the plan's fingerprint.
std::string mod_plan_text(const ModPlan& plan, const std::string& disc_sha256);

}  // namespace KorvinaleV4
