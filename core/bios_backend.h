// BIOS backends: the translated code of one BIOS image with its kernel tables and a record of
// the image it was built from. The registry holds up to 8 backends (the built-in ones of this
// build first, then module libraries loaded at run time); one of them is active, and the
// dispatch entries run guest code through it. bios_backend_ensure finds, loads or builds the
// module library for a known BIOS image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/code_tables.h"
#include "core/cpu_context.h"

// Description of the BIOS image a backend was built from (56 bytes). The field names are the
// keys under which the diagnostics print it.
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
    // Runs guest code from address until the call chain ends.
    void (*dispatch)(CpuContext* ctx, uint32_t address);
    // Runs guest code from address until it returns to return_pc.
    void (*dispatch_until)(CpuContext* ctx, uint32_t address, uint32_t return_pc);
    const KernelEntry* kernel_entries;
    uint32_t kernel_entry_count;
    const KernelPatchRange* patch_ranges;
    uint32_t patch_range_count;
};

constexpr uint32_t k_bios_registry_capacity = 8;
constexpr uint32_t k_bios_image_size = 0x80000;

// ---- Registry ----
// The first registry call of a run registers the built-in backends of this build (the list
// that comes with the translated code), so a built-in backend is always the first entry.

// Appends a backend. 1 when it is registered (now or already); 0 for a null descriptor, one
// without an image record, or a full registry.
int bios_backend_register(const BiosModule* module);
// Bring-up hands over the built-in backends of the generated tree, in registration order (the
// core never names the generated unit's symbols itself); they join the registry ahead of any
// other at its first use.
void bios_backend_register_builtins(const BiosModule* const* modules, uint32_t count);
// The first registered backend that is compiled in; null only in a build without translated
// code (the setup host).
const BiosModule* bios_backend_first_bundled();
// 1 when a registered backend came from a module library.
int bios_backend_any_external();
// The first backend whose image_id equals the text, or null.
const BiosModule* bios_backend_find(const char* image_id);
// The first backend whose image record has this CRC-32 and size, or null.
const BiosModule* bios_backend_find_image(uint32_t crc, uint32_t size);
// Registers the built-in backends if that has not happened yet.
void bios_backend_init();
// Number of registered backends (after registering the built-in ones).
int bios_backend_count();
// The backend at a registration index (0 = the first built-in one), or null past the end.
const BiosModule* bios_backend_at(int index);
// Forgets every registered backend and the active one (tests; a run never shrinks the
// registry), and closes the module libraries loaded for them: descriptors taken from them
// before are invalid afterwards.
void bios_backend_reset();

// ---- Activation ----
// Makes a backend the active one: copies its image record and kernel table pointers, then
// removes the BIOS-call shortcut hook (hle_configure(false, false)) until start-up configures
// it again. Returns 1; 0 for a descriptor without an image record (nothing changes). A null
// descriptor returns 0 and leaves no backend active.
int bios_backend_activate(const BiosModule* module);
// The active backend, or null.
const BiosModule* bios_active_module();
// Copies of the active backend; null / 0 while none is active.
const psx_bios_image* bios_active_image();
const KernelEntry* bios_active_kernel_entries(uint32_t* count_out);
const KernelPatchRange* bios_active_patch_ranges(uint32_t* count_out);

// ---- Dispatch ----
// Run guest code from an address through the active backend; nothing happens while no
// backend is active.
void bios_dispatch(CpuContext* ctx, uint32_t address);
void bios_dispatch_until(CpuContext* ctx, uint32_t address, uint32_t return_pc);

// ---- Known images and module libraries ----

// One BIOS image for which a module library can be built.
struct BiosModelRecord {
    const char* key;           // used in file names ("SCPH1001")
    const char* display_name;  // shown to the user ("SCPH-1001")
    uint32_t crc32;
    uint32_t size;
};
// The known images (four records).
const BiosModelRecord* bios_model_records(uint32_t* count_out);
// The known image with this CRC and size, or null.
const BiosModelRecord* bios_model_find(uint32_t crc, uint32_t size);
// The model's display name when size is 0x80000 and the CRC is a known one; else null.
const char* bios_image_model_name(uint32_t crc, uint32_t size);

// Reads a whole file of 1 byte to 8 MiB: 1 with its CRC-32 and size; 0 when it cannot be
// opened or read, or is empty or larger.
int bios_read_file(const char* path, uint32_t* crc_out, uint32_t* size_out);

// Formats the cache path of the module library of one model (see bios_module.h). 1 when it
// fits in the buffer.
int bios_module_cache_path(const char* base_dir, const char* model_key, uint32_t crc, char* out, size_t length);
// 1 when the image file is a known model and its cached module library exists as a file.
int bios_module_cached_path(const char* image_path, const char* base_dir);

// The backend for the BIOS image at image_path: a registered backend with the image's CRC
// and size, else the cached module library, else (may_build nonzero) one built now with the
// toolchain beside the program. A module is used only when its image record matches the
// image; a cached library that fails any check is deleted and rebuilt. Null on failure, with
// a one-line reason in the error buffer (cut to length - 1 characters).
const BiosModule* bios_backend_ensure(const char* image_path, const char* base_dir, int may_build, char* error,
                                      size_t length);
// 1 when a built-in backend exists and the builder toolchain is complete.
int bios_backend_toolchain_ready(const char* base_dir);
