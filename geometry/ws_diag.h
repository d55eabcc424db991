// Widescreen diagnostics (the status record and the JSON fragments of the debug commands),
// the 2D camera extents that split the native-wide extra width between the sides, and the
// column refill of scrolling background layers. Emulation thread only.
#pragma once

#include <cstdint>

// ---- Status ----------------------------------------------------------------------------------
struct CameraRecord {
    int32_t left_extra, right_extra, shift, left_pad, right_pad;
};

struct WidescreenStatus {
    // Projection and scene.
    uint32_t projection_active, effective, scene_3d, suppressed;
    int32_t cull_margin, activation_margin;
    int32_t ratio_den, ratio_num, mode, native_extra_width;
    // Camera.
    uint32_t camera_live;
    CameraRecord camera;
    // Frame and draw-path stamps.
    int64_t frame;
    uint32_t layer_updates;
    int64_t sprite_tag_frame, shaded_polygon_frame;
    uint32_t previous_gte_projections;
    int64_t gte_streak_frame;
    uint32_t offscreen_previous;
    int64_t offscreen_stamp;
    // Automatic UI groups of the display-list prescan.
    uint32_t auto_ui_squash, auto_ui_anchor, ui_dense;
    int32_t ui_rank;  // -1 when none
    uint64_t ui_counter_a, ui_counter_b;
    // Aspect cone and angle sites.
    uint64_t cone[8];
    uint32_t queue_max[3];
    uint64_t angle_calls, angle_unchanged;
    uint32_t angle_max_in, angle_max_out;
    // The draw path's coverage tracker.
    uint32_t coverage_enabled, coverage_hold;
    int64_t coverage_stamp_a, coverage_stamp_b;
};
void ws_status(WidescreenStatus* out);

// JSON fragments (no enclosing braces) for the debug server. Each returns the length written
// (buffer always terminated when length > 0); every append is checked against the buffer, and
// a fragment whose fixed parts do not fit is not written at all (0 and an empty text).
int ws_backdrop_ring_json(char* buffer, int length);
int ws_ui_groups_json(char* buffer, int length);

// ---- Debug commands ------------------------------------------------------------------------------
// A widescreen debug command: the handler takes the request id and the whole request line and
// writes its reply, one JSON object, into out (capacity cap, always terminated when cap > 0),
// returning the reply's length. A reply that does not fit becomes the error object
// "reply too large" (nothing when even that does not fit). The debug server's command table
// runs each handler with a buffer of reply_size bytes and appends the text.
struct WsDebugCommand {
    const char* name;
    int (*handler)(int id, const char* line, char* out, int cap);
    int reply_size;
};
// ws_backdrop_ring, ws_ui_groups and gallo_freshfix, in that order, then a null entry.
extern const WsDebugCommand ws_debug_commands[];
int ws_cmd_backdrop_ring(int id, const char* line, char* out, int cap);
int ws_cmd_ui_groups(int id, const char* line, char* out, int cap);
// Request fields "on" (applied when >= 0) and "validate" (runs the check when > 0).
int ws_cmd_gallo_freshfix(int id, const char* line, char* out, int cap);

// ---- Camera extents ----------------------------------------------------------------------------
// The held record while camera sources are configured and it is fresh, else the even split.
void ws_camera_params(CameraRecord* out);
bool ws_camera_record_live();
// All four camera source addresses are configured.
bool ws_camera_sources_set();
void ws_set_camera_sources(uint32_t x_addr, uint32_t min_addr, uint32_t max_addr, uint32_t enable_addr);
void ws_set_camera_bounds(bool use, int32_t min, int32_t max);
void ws_update_camera_extents();

// ---- Column refill of background layers -----------------------------------------------------------
// The game's layer tables (addresses 0 switch the refill off; start-up hands over game.toml's
// [widescreen.bg2d] values).
struct LayerFixParams {
    uint32_t layer_base, ring_base, map_size_addr, layer_stride_addr;
    uint32_t ring_cols, layer_count, layer_struct_stride, packet_cap;
};
void ws_set_layer_fix_params(const LayerFixParams* params);
void ws_layer_fix_params(LayerFixParams* out);
void ws_set_layer_link(bool on);
void ws_set_layer_list(uint32_t addr, uint32_t size);
// The active layer list (false and zeros when none); the generation counts its changes.
bool ws_layer_list(uint32_t* addr, uint32_t* size, uint32_t* generation);
void ws_note_layer(int index, uint32_t address, uint32_t kind_bits);
void ws_layer_extents(CameraRecord* out, int layer);
// A layer's camera record: the guest address range [start, end) of its packets (compared as
// physical addresses), stamped with the current frame and holding the layer's camera values
// (ws_layer_extents) at that moment. The single-address form records the address alone, a
// range no packet falls into.
void ws_note_layer_record_range(int index, uint32_t start, uint32_t end);
void ws_note_layer_record(int index, uint32_t address);
// The first of the eight layer records, in layer order, noted in this frame or the previous one
// whose range holds the address: its camera values. False (out untouched) when none does.
bool ws_layer_camera_lookup(uint32_t address, CameraRecord* out);
// The start address of a layer's record and the half width (320 when unknown).
int32_t ws_layer_camera_record(int layer, uint32_t* out);
uint32_t ws_layer_updates();

int32_t ws_layer_count_hook(int32_t count);
int32_t ws_layer_startcol_hook(int32_t start, int32_t mask);
int32_t ws_layer_startcol64_hook(int32_t start);
int32_t ws_layer_startx_hook(int32_t x);
int32_t ws_layer_stream_hook(int32_t value);
bool ws_layer_cap_hook(int32_t value, int32_t cap);

// Refill switch and results for the debug command gallo_freshfix.
bool ws_gallo_freshfix_set(bool on);
bool ws_gallo_freshfix_enabled();
int ws_gallo_refill_cols();
void ws_gallo_refill();
int ws_gallo_freshfix_validate(int* bad);
// The column refill would not run this frame (switched off, tables unset, or not native wide).
bool ws_layer_refill_idle();
// Once per frame, with clear_reveal on in native-wide mode and the refill idle: blackens both
// side margins of every recent display buffer. Returns the number of buffers filled.
int ws_clear_reveal_fill();
// Back to the start values: no sources, no tables, refill and link switches on.
void ws_reset_layer_fix();
// Where the refill writes ring cells (null: the bus, as host writes).
void ws_set_layer_write16(void (*write16)(uint32_t address, uint32_t value));
