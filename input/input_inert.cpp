// Inert host input: the key map path is remembered, no bindings are read.
#include "input/input.h"

#include <string>

namespace {
std::string g_keymap_path;
}

void host_keymap(const char* path) { g_keymap_path = path ? path : ""; }
const char* host_keymap_inert_path() { return g_keymap_path.c_str(); }
