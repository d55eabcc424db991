// Native code from a cache runs only after the file that will be loaded has been checked.
// The publisher of a library (the overlay compile command, the BIOS module builder) writes
// its stamp into the manifest beside it: one line "L <ABI tag> <SHA-256>" (hexadecimal, the
// tag of 1 to 8 digits, the digest of 64). The loader pins the library file (a final link
// refused), makes sure that it lies under the cache root, belongs to this user and is closed
// to writes by others, compares the stamp's ABI tag with its own and the SHA-256 of the bytes
// read through the pinned descriptor with the stamp's, and only then loads that very file
// (through the descriptor, not its name): no constructor of an unchecked library ever runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PlatformLibrary;

struct CacheStamp {
    bool present = false;
    uint32_t abi = 0;
    uint8_t sha256[32] = {};
};

// Parses a stamp line: "L", the ABI tag and the digest, separated by blanks (tabs, spaces,
// a final carriage return); nothing else on the line. False for any other text.
bool cache_stamp_parse(const char* line, size_t length, CacheStamp* out);
// Both present, with the same tag and digest.
bool cache_stamp_equal(const CacheStamp& a, const CacheStamp& b);
// The stamp line (without a line break) of the file at path for the ABI tag: what a
// publisher writes. False with a message when the file cannot be read.
bool cache_stamp_line(const char* path, uint32_t abi, std::string* line, std::string* error);

// Loads the library at path after the checks above, with root the cache folder it must lie
// in and abi the tag this runtime accepts. Null with a one-line reason in *why.
PlatformLibrary* cache_open_library(const char* path, const char* root, const CacheStamp& stamp, uint32_t abi,
                                      std::string* why);

// Reads a cache file that the program applies (data, not code) through a pinned descriptor
// after the same placement checks: under root, a regular file of this user closed to writes
// by others. At most limit bytes. False with a one-line reason.
bool cache_read_file(const char* path, const char* root, uint64_t limit, std::string* data,
                             std::string* why);
