// Code integrity tracking: whether translated code may run for a guest address (the RAM bytes
// still equal the reference image of the game executable, or the ROM bytes of a kernel
// function), fed by every RAM store of the bus and by host and DMA writes.
// Unless noted, functions take physical RAM offsets, never guest addresses.
#pragma once

#include <cstdint>

#include "core/code_tables.h"

// Registers the reference image (kept by pointer, not copied); clears the written and mismatch
// bitmaps and counters. Ignored for null data, size 0 or a start at or above the RAM size.
void bus_set_code_image(uint32_t start, uint8_t* data, uint32_t size);
bool bus_has_code_image();
// Forgets the registered code image (nothing is pristine afterwards).
void bus_clear_code_image();
// Copies new bytes into the reference image (the part inside it) and clears the mismatch bits
// of the pages they cover.
void bus_update_code_image(uint32_t addr, const uint8_t* src, uint32_t len);

bool bus_code_pristine(uint32_t offset);
// Every {start, length} range equals the image (range starts are guest addresses).
bool bus_code_ranges_pristine(const GameCodeRange* ranges, uint32_t count);
bool bus_code_ranges_pristine_alt(const GameCodeRange* ranges, uint32_t count);
// Takes a guest address: whether the code there must run in the interpreter. RAM outside the
// translated game code of the installed tree (gen_tree: image_bottom, code_top) always must.
bool bus_must_interpret(uint32_t addr);

// Whether the kernel function entered at addr may run translated (blessed).
bool bus_kernel_bless_check(uint32_t addr);
void bus_kernel_unbless_range(uint32_t addr, uint32_t len);
// Compares RAM [start, end) with its ROM source, skipping patch ranges; true when different.
bool bus_kernel_range_differs(uint32_t start, uint32_t end);

// A host or DMA write into RAM.
void bus_note_ram_write(uint32_t addr, uint32_t len);
// The three notes of the bus's RAM store path.
void bus_note_kernel_store(uint32_t offset);
void bus_note_image_store(uint32_t offset, uint32_t value, uint32_t width);
void bus_note_page_store(uint32_t offset, uint32_t width);

void bus_clear_image_dirty_pages();
void bus_code_tracking_rebase();

void bus_mark_overlay_pages(uint32_t addr, uint32_t len);
void bus_unmark_overlay_pages(uint32_t addr, uint32_t len);
uint32_t bus_page_write_count(uint32_t addr, uint32_t len);

void bus_load_dirty_pages(const uint32_t* words, uint32_t n);
uint32_t bus_dirty_page_word(uint32_t i);
uint32_t bus_dirty_page_first_word();
uint32_t bus_dirty_page_word_count();
// Generation of the dirty bitmap; cached per-address answers are stale when it differs.
uint32_t bus_dirty_generation();

struct CodeRangeMismatch {
    uint32_t range_start;
    uint32_t range_length;
    uint32_t first_diff;
    uint32_t live_byte;
    uint32_t reference_byte;
};
void bus_code_mismatch_info(uint64_t* count_out, CodeRangeMismatch* record_out);
uint64_t bus_code_check_failures();
uint32_t bus_code_mismatch_pages();
uint32_t bus_code_written_word(uint32_t i);
uint32_t bus_code_mismatch_word(uint32_t i);

struct KernelBlessStats {
    uint64_t entry_count;
    uint64_t entries_blessed;
    uint64_t entries_mismatched;
    uint64_t blessed_hits;
    uint64_t verifications;
    uint64_t invalidations;
    uint64_t patch_range_count;
    uint64_t patch_skips;
};
void bus_kernel_bless_stats(KernelBlessStats* out);
bool bus_kernel_patch_range_ends_at(uint32_t value);

void bus_kernel_bless_reset();
void bus_kernel_bless_clear_states();
void bus_code_tracking_clear();
void bus_code_rescan_written_pages();
