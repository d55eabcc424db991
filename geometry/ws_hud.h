// Native-wide HUD and backdrop handling: the per-packet tag tables that mod code, native code
// and the sprite-tag hook fill, the bounds-checked guest packet read, and the classifiers the
// draw path and the renderers ask for the primitive being drawn. Emulation thread only.
#pragma once

#include <cstdint>

struct CpuContext;

// ---- Packets ----------------------------------------------------------------------------------
constexpr uint32_t k_ws_packet_max_words = 12;
// FNV-1a 64 over the words (low byte first), folded with the word count.
uint64_t ws_packet_digest(const uint32_t* words, uint32_t count);
// The word-aligned RAM offset that keys a packet at this guest address (main RAM with its
// mirrors, or the extra RAM window); 0 when the address is none of them or misaligned.
uint32_t ws_packet_key(uint32_t address);
// Reads the drawing packet at a guest address: word-aligned, wholly in RAM or the extra RAM
// window, first word a drawing opcode (20h-7Fh) of known length. False reads nothing usable.
bool ws_read_guest_packet(uint32_t address, uint32_t words[k_ws_packet_max_words], uint32_t* count);

// ---- Switches of the [widescreen] table ------------------------------------------------------------
void ws_set_nw_hud_corners(bool on);
void ws_set_nw_left_hud_packet(uint32_t lo, uint32_t hi);
void ws_set_nw_backdrop(bool on);
void ws_set_nw_flat_backdrop(bool on);
void ws_set_nw_phase_backdrop(bool on);
void ws_set_nw_textured_edges(bool on, int scale);
bool ws_set_tag_rects(bool on);
bool ws_nw_hud_corners();
bool ws_nw_backdrop();
bool ws_nw_flat_backdrop();
// The textured edges' stretch percentage (0 = the wide stretch).
int ws_nw_textured_edge_scale();
bool ws_tag_rects();
// The left-HUD packet range (physical addresses); false when none is set (hi <= lo).
bool ws_nw_left_hud_packet(uint32_t* lo, uint32_t* hi);
// Debug HUD mode (0 off, 1..8) with its address range and CLUT value.
void ws_set_hud_debug_mode(int mode, uint32_t lo, uint32_t hi, uint32_t clut);

// ---- Tag writers (addr = guest address of the list node; the packet is at addr + 4) -------------
int ws_tag_hud_packet(uint32_t addr, int side);
int ws_tag_backdrop_packet(uint32_t addr);
int ws_tag_tile_packet(uint32_t addr);
int ws_tag_sized_packet(uint32_t addr, int size);
int ws_tag_quad_packet(uint32_t addr);
int ws_tag_scaled_packet(uint32_t addr, float scale);
void ws_record_sprite_tag(CpuContext* ctx);
// The packet-tag family: returns the entry's slot + 1, 0 when refused.
int ws_mark_packet(uint32_t addr, int32_t value, int32_t p1, int32_t p2);
int ws_mark_packet_simple(uint32_t addr, int32_t value);
int ws_mark_packet_span(uint32_t addr, int32_t lo, int32_t hi, int32_t value, int32_t extra);
int ws_mark_packet_bounded(uint32_t addr, int32_t value, int32_t p1, int32_t p2);
uint32_t ws_mark_packet_side(uint32_t addr, int side);
uint32_t ws_mark_packet_plain(uint32_t addr, bool flag);

// ---- Lookups by the draw path -----------------------------------------------------------------------
enum WsTagTable : int32_t { k_ws_tags_hud, k_ws_tags_backdrop, k_ws_tags_tile, k_ws_tags_quad, k_ws_tags_sized };
// Looks a packet up by key with the words it has now: 1 hit (value stored), 0 none, -1 stale
// (more than 2 frames old or from a later frame), -2 changed (count or digest differ).
int ws_tag_lookup(WsTagTable table, uint32_t key, const uint32_t* words, uint32_t count, int32_t* value);
int ws_scaled_lookup(uint32_t key, const uint32_t* words, uint32_t count, float* scale);
struct WsPacketTag {
    uint32_t key, frame;
    int32_t value, p1, p2;
    int32_t hashed;  // 1 when the words were recorded
    uint32_t count;
    uint64_t digest;
    int32_t span[4];  // lo, hi, value, extra (lo >= hi: none)
};
// The packet-tag entry with this key (any age), null when none.
const WsPacketTag* ws_packet_tag_find(uint32_t key);
// Side byte of the marked-packet entry with this key written within the last `frames` frames.
bool ws_marked_side(uint32_t key, int64_t frames, int8_t* side);

// ---- Readers -------------------------------------------------------------------------------------
int32_t ws_hud_classify_packet();  // body of ws_hud_classify
bool ws_prim_is_marked();
bool ws_prim_is_tagged_hud();
bool ws_backdrop_recent();
int ws_take_hud_counters();
struct WsTagStats {
    uint64_t tag_calls, tag_rejected, hit, stale, guard_mismatch;
    uint32_t last_tag_frame, last_hit_frame;
};
void ws_tag_stats(WsTagStats* out_hud, WsTagStats* out_backdrop);
// Empties every tag table and statistic (GPU reset, save-state load).
void ws_hud_reset();
// A render pass saves the tables before it re-runs guest drawing code and puts them back
// afterwards; a rollback without a checkpoint changes nothing.
bool ws_hud_checkpoint();
void ws_hud_rollback();
