// Clearing large blocks of memory cheaply.
#pragma once

#include <cstddef>

// Makes the `bytes` bytes at `p` read as zero, as memset(p, 0, bytes) would. The whole
// pages inside the block are handed back to the system and come back zero-filled when next
// touched, so clearing a large block that was never written (or was written only in a few
// places) costs one system call instead of touching every page. Falls back to memset when
// the pages cannot be replaced. Nothing else may use the block during the call.
void platform_zero_memory(void* p, size_t bytes);

// Bytes of the block at `p` that are resident in RAM now (whole pages overlapping the block
// counted in full), or -1 when the system does not say.
long long platform_resident_bytes_in(const void* p, size_t bytes);

// Bytes of this process's memory resident in RAM now (the kernel's VmRSS), or -1 when the
// system does not say.
long long platform_resident_bytes();
