// Helpers shared by the texture-pack readers and dump code: a machine-independent order of
// paths, the check that a file (links resolved) lies inside the pack it was found in, ASCII case
// folding and trimming, error buffers and the steady clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// Path order: element by element, each element compared as UTF-16 text (bytes that are not
// UTF-8 sort by their value among the lone surrogates); a path that is a prefix of another
// sorts first.
bool hd_path_less(const std::filesystem::path& a, const std::filesystem::path& b);
// Names compared the same way (one element).
bool hd_name_less(const std::string& a, const std::string& b);

// The path with links resolved, or empty when it does not exist or cannot be resolved.
std::string hd_resolved_path(const std::filesystem::path& path);
// Whether `resolved` (a resolved path) is `base` (a resolved folder) or lies below it.
bool hd_path_within(const std::string& resolved, const std::string& base);

// Absolute and lexically normal, without a trailing separator; empty on failure.
std::filesystem::path hd_normal_absolute(const std::filesystem::path& path);

std::string hd_ascii_lower(std::string text);

// The text without the characters of `blanks` at either end.
std::string hd_trim(const std::string& text, const char* blanks);

// Copies a text into a caller's error buffer as "%s" would, cut to size; nothing for a null
// buffer or size 0.
void hd_copy_error(char* error, size_t size, const std::string& text);

// The monotonic clock in nanoseconds.
int64_t hd_steady_ns();
