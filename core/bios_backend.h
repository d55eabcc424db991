// The active BIOS backend as the bus and the code-integrity checks see it: the record of the
// image it was built from and its kernel tables.
#pragma once

#include <cstdint>

#include "core/code_tables.h"
#include "core/cpu_context.h"

// Description of the BIOS image a backend was built from (56 bytes).
struct psx_bios_image {
    uint32_t kbless_ram_lo;     // first RAM address of the kernel window compared by blessing
    uint32_t kbless_ram_hi;     // end of that window (exclusive)
    uint32_t kbless_rom_off;    // ROM offset of the code copied into the window
    uint32_t shell_entry_phys;  // physical shell entry; 0 = none
    uint32_t deliver_event_ret; // return address inside event delivery; 0 = none
    uint32_t size;              // image bytes
    uint32_t crc32;             // CRC-32 of the image
    uint32_t image_wordsum;     // 32-bit sum of the image's little-endian words
    const char* sha256;         // lower-case hex digest
    const char* image_id;       // name of the image
    uint32_t bundled;           // 1 = compiled in, 0 = module library
};
static_assert(sizeof(psx_bios_image) == 56, "psx_bios_image is 56 bytes");

// One BIOS backend: its image record, dispatch entries and kernel tables.
struct BiosModule {
    const psx_bios_image* image;
    void (*dispatch)(CpuContext* ctx, uint32_t address);
    void (*dispatch_until)(CpuContext* ctx, uint32_t address, uint32_t return_pc);
    const KernelEntry* kernel_entries;
    uint32_t kernel_entry_count;
    const KernelPatchRange* patch_ranges;
    uint32_t patch_range_count;
};

// Makes a backend the active one (copies its image record and table pointers); null clears it.
void bios_backend_activate(const BiosModule* module);

// Copies of the active backend; null / 0 while none is active.
const psx_bios_image* bios_active_image();
const KernelEntry* bios_active_kernel_entries(uint32_t* count_out);
const KernelPatchRange* bios_active_patch_ranges(uint32_t* count_out);
