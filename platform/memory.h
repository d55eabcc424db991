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

// A zero-filled block of at least `bytes` bytes for a large ring that is filled in order over
// a long run, or null when the system refuses. Its pages come in as they are first written,
// in large pages where the system allows it, so filling the ring costs a few page faults
// instead of one every 4 KiB. Released with platform_free_large with the same size.
void* platform_alloc_large(size_t bytes);
void platform_free_large(void* p, size_t bytes);
