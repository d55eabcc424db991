// The GPU side of the widescreen engine: per-packet records found again by the command's
// guest address, the sprite grouping of the display-list prescan, the backdrop coverage grid
// of native-wide frames, and the adjustments of drawing commands. Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Packet records --------------------------------------------------------------------------------
// Word offset of the current command's packet; 0 when the source is unknown or not RAM.
uint32_t gpu_packet_key();
// Record of the current command in a tag table (see ws_tag_lookup): 1, 0, -1 stale, -2 changed.
int gpu_packet_record_lookup(int32_t table, uint32_t key, int32_t* value);
// Anchor record of the current command (value < 0 left, 0 centre, > 0 right): 1 when found.
int gpu_packet_anchor_lookup(int32_t* value);
struct GpuAnchorStats {
    uint64_t hits, changed, stale;
    uint32_t last_hit_frame;
};
void gpu_anchor_stats(GpuAnchorStats* out);

// 2D-element records of the display-list prescan.
struct Gpu2dRecord {
    uint32_t word_offset;
    int32_t anchor_x, anchor_y;
    uint32_t count;
    uint64_t digest;
    uint8_t doubling;
};
void gpu_2d_records_reset();  // empties the list and raises its generation
bool gpu_2d_records_add(const Gpu2dRecord& record);
uint32_t gpu_2d_records_generation();
uint32_t gpu_2d_records_count();
// The record of the current command (auto UI squash on, squash active): null when none. A
// record whose packet changed empties the list.
const Gpu2dRecord* gpu_packet_2d_record();

// Squash record of the current command's list node (projection mode): null when none.
struct WsPacketTag;
const WsPacketTag* gpu_squash_record_lookup();
// Anchor column of the current command from the squash records; false when none.
bool gpu_squash_anchor_lookup(int32_t* anchor_x);
// The command's packet address minus 4 for a packet of the background layer list, else 0.
uint32_t gpu_tagged_packet_base();
// A 16x16 sprite of a layer packet with the short camera tag: its texture bank (0 = live
// VRAM) and whether it is drawn mirrored. False (and {0, false}) for any other command.
struct GpuLayerSprite {
    int32_t bank;
    bool mirrored;
};
bool gpu_layer_sprite(GpuLayerSprite* out);
// Vertex x of the current command is taken from 16 bits (layer packets and marked packets).
bool gpu_vertex_is_wide();
// Camera record of the current command's packet: the layer packet's own camera, else the
// engine's record.
struct CameraRecord;
void gpu_packet_camera_params(CameraRecord* out);
// The wrapper's camera step before a command: side clearing and the renderer's wide params.
void gpu_ws_camera_step(uint32_t opcode);
void gpu_ws_camera_reset();

// ---- Sprite grouping ---------------------------------------------------------------------------------
struct GpuSpriteGroupRecord {
    int32_t source, x, w, y, h;
    int32_t anchor, group;  // results
};
int gpu_group_sprite_anchors(GpuSpriteGroupRecord* records, int32_t count, int32_t width, bool all_centre,
                             bool centre_of_group);

// ---- Backdrop coverage grid --------------------------------------------------------------------------
struct GpuCoverageSummary {
    int64_t frame;
    uint32_t marks;
    int32_t min_x, max_x, margin;
    int32_t display_pct;
    bool display_full;
    int32_t left_pct, right_pct;
    int32_t verdict;
    uint64_t verdicts;
    int64_t repeated_frame;  // frame of a verdict that followed another within 6 frames
    // Kept across analyses like the two above: the analyses that published a frame, and the
    // frame of the last side verdict (-1000 when none).
    uint64_t analyses;
    int64_t verdict_frame;
};
void gpu_coverage_start(int64_t frame, int32_t width, int32_t height, int32_t margin);
void gpu_coverage_mark(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void gpu_coverage_analyse();
bool gpu_coverage_active();
void gpu_coverage_clear_summary();
const GpuCoverageSummary* gpu_coverage_summary();
// Column j's band mask (for tests and diagnostics); 0 past the grid.
uint32_t gpu_coverage_column(int32_t j);
int32_t gpu_coverage_origin();

// ---- Small routines -----------------------------------------------------------------------------------
int gpu_compare_u32(const void* a, const void* b);
// Orders two entry indices by the 32-bit key at the start of their entries (entries of
// entry_size bytes), ties by index: a total order, so any sort with it is stable.
int gpu_compare_by_key(const void* entries, size_t entry_size, uint16_t a, uint16_t b);
int32_t gpu_anchor_by_thirds(int32_t x, int32_t w, int32_t width);

// The command wrapper's widescreen steps for a drawing command: the backdrop coverage grid, and
// whether the command is executed twice (netplay local viewport).
void gpu_ws_note_draw(uint32_t opcode);
bool gpu_ws_double_execution(uint32_t opcode);
// Adjustments of a primitive's coordinates before the drawing offset. Quads take two steps
// around the full-screen background rule: the first answers whether the quad was zoomed or is
// a recorded backdrop, which the second then leaves in place.
void gpu_ws_adjust_triangle(int32_t* x, int32_t* y);
enum : uint32_t { k_gpu_quad_zoomed = 1, k_gpu_quad_backdrop = 2 };
uint32_t gpu_ws_adjust_quad_before(int32_t* x, int32_t* y, uint32_t opcode);
void gpu_ws_adjust_quad_after(int32_t* x, int32_t* y, uint32_t opcode, uint32_t flags);
void gpu_ws_adjust_line(int32_t* x);
// Returns true when the rectangle's size changed (a sprite must then be resampled).
bool gpu_ws_adjust_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h, bool fixed_size);

// Widescreen state of the draw path, cleared by a GPU reset and a state load.
void gpu_ws_reset();

// ---- Adjustment of drawing commands ------------------------------------------------------------------
// Divides p by q rounding half away from zero.
int32_t gpu_round_div(int64_t p, int64_t q);
// The squash ratio num/den (1/1 outside projection mode); true when the squash is active.
bool gpu_squash_ratio(int32_t* num, int32_t* den);
int32_t gpu_squash_x(int32_t x, int32_t anchor, int32_t num, int32_t den);
int32_t gpu_squash_w(int32_t w, int32_t num, int32_t den);
// Width of the picture being drawn (D), its x origin (S) and its height (H).
int32_t gpu_ws_picture_width();
int32_t gpu_ws_origin_x();
int32_t gpu_ws_picture_height();
// Native-wide horizontal shift of a 2D element spanning [x, x + w).
int32_t gpu_wide_anchor_shift(int32_t x, int32_t w);
void gpu_wide_shift_primitive(int32_t* x, int n);
void gpu_squash_triangle_2d(int32_t* x, int32_t* y, int n);
void gpu_squash_quad_2d(int32_t* x, int32_t* y);
// Quads with a squash record of their list node: true when squashed by it.
bool gpu_squash_quad_record(int32_t* x, int n);
uint64_t gpu_squashed_count();  // elements squashed by a 2D-element record
// Rectangles: may change x, y, w, h.
void gpu_squash_rect_2d(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
// Fixed-size rectangles of size n: the new width, 0 when unchanged.
int32_t gpu_wide_rect_adjust(int32_t* x, int32_t* y, int32_t n, int32_t h);
// Native-wide quad zoom: true when the packet has a zoom record.
bool gpu_zoom_quad(int32_t* x, int32_t* y);
// Native-wide edge-reaching quads stretched into the margins: true when stretched.
bool gpu_widen_edge_quad(int32_t* x, int32_t* y);
// Native-wide full-display rectangles widened over both margins: true when widened.
bool gpu_widen_fullscreen_rect(int32_t* x, int32_t y, int32_t* w, int32_t h);
// Widening of the draw-area test.
int32_t gpu_wide_draw_margin();
// Pass offset of a doubled command (0 outside one); the pass is -1, 0 or 1.
int32_t gpu_double_pass_offset();
void gpu_set_double_pass(int32_t pass);
// Projection-mode tiled sprite (64h with a squash record that gives a tile step): true when the
// tiles were drawn in place of the sprite.
bool gpu_draw_tiled_sprite(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t clut_x,
                           int32_t clut_y, int32_t mode_bits, uint32_t cmd);
// The black band or line between the two halves of a split-screen layout: drawn outside the
// wide surface, then the geometry is published again. True when the command was drawn.
bool gpu_ws_draw_separator(uint32_t opcode);
// Native-wide backdrop sprite (64h with a tile record): blackens the wide surface's side
// margins over the sprite's rows.
void gpu_backdrop_sprite_sides(int32_t y, int32_t h);
// Native-wide edge sprite (64h with a sized record): after the sprite is drawn, copies at its
// repeat step fill the side margins beside the draw area (coordinates after the offset).
void gpu_edge_sprite_copies(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t clut_x,
                            int32_t clut_y, int32_t mode_bits);
// Native-wide backdrop stretch of a 28h quad with a backdrop record (fills beside it).
void gpu_backdrop_quad_sides(const int32_t* x, const int32_t* y, uint32_t cmd);
