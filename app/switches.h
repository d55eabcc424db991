// Start-up marker lines, the information modes and the start-up switches that main reads
// itself. Launchers and tools read the marker lines; the information modes end the process
// before anything is initialised.
#pragma once

#include <cstdio>

// "PS1_LUMIVAR_BUILD:" and the build hash, with a line end.
void app_print_build_marker(FILE* out);
// The identity digest of the translated code (64 lower-case hexadecimal digits): a SHA-256
// over the translated BIOS images and the code tables; zeros in a build without translated code.
const char* app_identity_digest();
// True when an argument after the program name equals name exactly.
bool app_has_arg(int argc, char** argv, const char* name);
// "--lumivar-settings-info": one "key=value" line per port INI entry in key order, then
// "effective_fill=" with PS1_LUMIVAR_FILL_SCREEN.
void app_print_settings_info(FILE* out);
// "--audit-mod-plugins": audits the manifests under the folders that follow the switch (up to
// the next argument beginning with "--") and prints the report; 0 on PASS, 1 on FAIL.
int app_run_mod_plugin_audit(int argc, char** argv, FILE* out);
// PSX_HEADLESS: set, non-empty and not beginning with "0".
bool app_headless_from_env();
