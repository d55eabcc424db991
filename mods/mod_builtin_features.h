// The six built-in extensions that come with the program (psx.fast-loading, psx.cd-speed,
// psx.pgxp, psx.bezel, psx.8mb-ram, psx.hd-textures). Each registers an apply callback before
// main runs; when the active plan has a plug-in naming it, the plug-in start runs the callback
// once with that plug-in current, and the callback reads its options and resources through the
// mod services and hands the result to a mod policy check or the subsystem concerned.
#pragma once

#include <cstdint>

// Registers the six apply callbacks (the static initialiser does it once before main; a test
// that emptied the registry calls it again). Registrations already present are kept.
void mod_builtin_features_register();

// Opens the texture pack of the current plug-in's folder resource resource_id with the two
// switches; 1 on success. Without a selected folder, or when the pack cannot be opened, the
// reason goes to standard error and the result is 0.
int mod_hd_textures_apply(const char* resource_id, int replacements, int dump);
