// A small printf-style formatter for crash-time writing: no allocation, no locks, no locale,
// so it may run in a signal handler. It knows the conversions the reports use:
// %s %c %d %i %u %x %X %p %% with the flags '0' and '-', a width, and the length
// modifiers l and ll. %p prints 16 upper-case hexadecimal digits without a prefix.
#pragma once

#include <cstdarg>
#include <cstddef>

// Formats into out (capacity cap, always terminated when cap > 0). Returns the length the
// full text has, like vsnprintf; -1 for an unknown conversion.
int safe_vformat(char* out, size_t cap, const char* fmt, va_list ap);
int safe_format(char* out, size_t cap, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
