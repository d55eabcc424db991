// Dynamic libraries (.so files): load, look up, unload, and list a loaded library's
// exported names. Libraries that the program loads at run time normally stay loaded for
// the run; platform_lib_close exists for failed validation and for tests.
#pragma once

#include <string>

struct PlatformLibrary;

// Loads a shared library with every symbol bound at once and its names kept private to
// it (RTLD_NOW | RTLD_LOCAL). A path with a '/' names that file; a bare name is searched
// as the system loader does. Null on failure, with the loader's message in *error.
PlatformLibrary* platform_lib_open(const char* path, std::string* error);

// Loads the library held open by a descriptor (platform_file_pin): the pinned file itself,
// whatever its path names now. Otherwise as platform_lib_open.
PlatformLibrary* platform_lib_open_fd(int fd, std::string* error);

// Address of an exported symbol, or null when the library does not export it.
void* platform_lib_symbol(PlatformLibrary* lib, const char* name);

// Unloads the library (null is ignored). 0 on success, -1 on failure.
int platform_lib_close(PlatformLibrary* lib);

// Calls visit(name, address, user) for each symbol that the loaded library itself
// exports: defined in it, global or weak, default or protected visibility, not a
// thread-local variable. Order is the library's symbol table order. Returns the number of
// names visited, or -1 (with *error) when the library's dynamic table cannot be read.
int platform_lib_exports(PlatformLibrary* lib, void (*visit)(const char* name, void* address, void* user),
                         void* user, std::string* error);
