// Unpredictable bytes from the operating system, for secrets such as the debug server's
// per-run token.
#pragma once

#include <cstddef>

// Fills `size` bytes from the kernel's random source. False when the source cannot be read
// (the buffer is then not usable as a secret).
bool platform_random_bytes(void* out, size_t size);
