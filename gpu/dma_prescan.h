// The display-list prescan: when DMA channel 2 starts a linked list, the whole list is read
// once before its first word reaches GP0. Every packet is recorded (to notice a list that
// changes while DMA walks it) and the flat 2D interface elements of the frame (sprites and
// axis-aligned panels in the last ordering-table slot, with the panels behind them and the
// parts inside them) are collected for the widescreen engine's automatic UI handling.
// Emulation thread only; fixed arrays, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t k_list_node_cap = 8192;
constexpr uint32_t k_ui_element_cap = 2048;
constexpr uint32_t k_list_packet_limit = 0x40001;
constexpr uint16_t k_ui_no_rank = 0xFFFF;

// One packet of the list, in walk order.
struct ListNode {
    uint32_t offset;  // RAM word offset of the packet header
    uint32_t header;  // bits 24-31 word count, bits 0-23 next address
    uint32_t count;
    uint64_t hash;    // of the packet's words
};
static_assert(sizeof(ListNode) == 24, "ListNode is 24 bytes");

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

// ---- Called by DMA channel 2 --------------------------------------------------------------
// A linked-list transfer starts at this address (also when a DMA state load restarts one).
void gpu_list_prescan(uint32_t address);
// The walker read a packet header / is about to feed count words (0 for an empty packet).
void gpu_list_check_header(uint32_t address, uint32_t header);
void gpu_list_check_words(uint32_t address, uint32_t count);
// Count of empty packets met by the walk: 0xFFFF at the start and at the end of a walk.
void gpu_list_walk_begin();
void gpu_list_walk_end();
void gpu_list_walk_packet(uint32_t address, uint32_t count);
void gpu_list_walk_restore(uint32_t value);
uint16_t gpu_list_walk_empty_count();

// ---- Results ---------------------------------------------------------------------------
uint32_t gpu_ui_count();
const UiElement* gpu_ui_elements();
uint32_t gpu_ui_generation();
uint16_t gpu_ui_anchor_rank();
bool gpu_ui_dense();
uint32_t gpu_list_node_count();
const ListNode* gpu_list_nodes();
const ListPrescanStats* gpu_list_stats();
// The draw side found a recorded element whose command changed: drops the frame's analysis.
void gpu_list_note_element_changed(uint32_t address);
// Forgets every result (GPU reset, the automatic UI switch changed).
void gpu_list_prescan_reset();
// Render-pass checkpoint and rollback of the results.
void gpu_list_checkpoint();
void gpu_list_rollback();

// FNV-1a 64 over the words' bytes (lowest first), then the word count.
uint64_t gpu_list_hash_words(const uint32_t* words, uint32_t count);

