// The display-list prescan: when DMA channel 2 starts a linked list, the whole list is read
// once before its first word reaches GP0. Every packet is recorded (to notice a list that
// changes while DMA walks it) and the flat 2D interface elements of the frame (sprites and
// axis-aligned panels in the last ordering-table slot, with the panels behind them and the
// parts inside them) are collected for the widescreen engine's automatic UI handling.
// Emulation thread only; fixed arrays, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/ui_elements.h"

constexpr uint32_t k_list_node_cap = 8192;
constexpr uint32_t k_ui_element_cap = 2048;
constexpr uint32_t k_list_packet_limit = 0x40001;

// One packet of the list, in walk order.
struct ListNode {
    uint32_t offset;  // RAM word offset of the packet header
    uint32_t header;  // bits 24-31 word count, bits 0-23 next address
    uint32_t count;
    uint64_t hash;    // of the packet's words
};
static_assert(sizeof(ListNode) == 24, "ListNode is 24 bytes");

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

