// Row formats of the read-only lookup tables that come with the translated BIOS and game code.
#pragma once

#include <cstdint>

// One code range of a translated game function: the bytes that must still equal the image.
struct GameCodeRange {
    uint32_t start;   // guest PC of the first byte
    uint32_t length;  // bytes
};

// One kernel function that the BIOS copies from ROM into low RAM; sorted by key.
struct KernelEntry {
    uint32_t key;    // entry address (kernel RAM address)
    uint32_t start;  // first byte of the containing function
    uint32_t end;    // one past its last byte
};

// Kernel RAM bytes the BIOS legitimately changes after copying; sorted, [start, end).
struct KernelPatchRange {
    uint32_t start;
    uint32_t end;
};
