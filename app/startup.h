// The process entry: the whole start-up in one pass on the main thread, which then becomes the
// emulation thread. Every step runs in a fixed order; a failure between the configuration and
// the guest run prints one "korvinale: " line on standard error and returns 1.
#pragma once

#include <string>

// main's body: returns the process exit status (0 after the guest run and for the
// information modes, 1 for every start-up failure; the plug-in audit 0 on PASS, 1 on FAIL).
int app_main(int argc, char** argv);

// Test builds boot a guest program the way the test BIOS boots one from its expansion window:
// KORVINALE_EXPANSION_EXE names a PS-X EXE that is copied to the expansion 1 window (physical
// 0x1F000000) before the BIOS runs. Without a game.toml that names the executable, that EXE is
// also the reference image of the text image guard, so it must be the program the build was
// translated from (another program's code would be taken for the translated one). Returns
// false with *error set when the file is missing, not a PS-X EXE or larger than the window.
bool app_place_expansion_exe(const char* path, std::string* error);
