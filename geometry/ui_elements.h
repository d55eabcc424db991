// The flat 2D interface elements of a frame as the GPU's display-list prescan finds them
// (gpu/dma_prescan.h), in the form the widescreen engine's automatic UI handling and its
// diagnostics read them (through WsGpuLinks, ws_gpu_links.h).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t k_ui_no_rank = 0xFFFF;

// One flat 2D element found in the list.
struct UiElement {
    uint32_t key;     // identity of the element's look, never 0
    int32_t x;        // left edge minus the layout's x origin
    int32_t w;
    int32_t y0, h0;   // box as handed to the grouping
    int32_t anchor;   // x anchor given by the grouping (0 until then)
    int32_t root;     // index of the group root
    uint32_t src;     // RAM word offset of the command's first word
    uint16_t rank;    // ordering-table slot of the command
    int32_t y, h;     // box as used by the UI passes and the draw side
    uint8_t op;
    uint8_t wide_area;  // the draw area was at least as wide as the display
    uint8_t doubled;    // straddles the split-screen centre: drawn once per half
    uint8_t not_axis;   // a polygon that is not an axis-aligned rectangle
    int32_t anchor_y;   // vertical anchor edge of its group
    uint32_t reserved;  // keeps words at byte 56 and hash at byte 64
    uint32_t words;
    uint64_t hash;
};
static_assert(sizeof(UiElement) == 72, "UiElement is 72 bytes");
static_assert(offsetof(UiElement, rank) == 32 && offsetof(UiElement, y) == 36 && offsetof(UiElement, op) == 44 &&
                  offsetof(UiElement, anchor_y) == 48 && offsetof(UiElement, words) == 56 &&
                  offsetof(UiElement, hash) == 64,
              "UiElement field offsets");

// An element dropped at the end of a prescan (kept for diagnostics).
struct UiDropSample {
    uint8_t op;
    uint16_t rank;
    int32_t x, w, y, h;
};

// Statistics of the last prescan (reset at its start), for the UI-group diagnostics.
enum ListStaleWhy : uint32_t {
    k_stale_element_changed = 0,  // counted by the draw side
    k_stale_not_found = 1,
    k_stale_header_changed = 2,
    k_stale_count_changed = 3,
    k_stale_words_changed = 4,
};
struct ListPrescanStats {
    uint32_t opcode, not_axis, degenerate, too_big, cap, rank, stale;
    uint32_t stale_why[5];
    uint32_t stale_addr;
    uint32_t backing_panels, enclosed_parts;
    uint32_t dropped_samples;  // entries of rank_dropped in use
    UiDropSample rank_dropped[8];
};

