// Shared state of the widescreen engine's files (emulation thread only).
#pragma once

#include <cstdint>

#include "geometry/ws_engine.h"

struct WsConfig {
    int32_t w, h;     // output aspect
    int32_t mode;     // WidescreenMode
    int32_t num, den; // reduced projection ratio (1:1 outside projection mode)
    int32_t sprite_anchor_addr, hud_sprt_squash;
    int32_t margin_override, margin_guard, bias_guard;
    bool plugin_gate, render_pass_gate;
    uint32_t camera_x_address;
    bool precise_nclip, full_2d, gte_game_mode, clear_reveal;
    bool auto_ui_squash, auto_ui_anchor, auto_ui_size;
    bool backdrop_engaged;
    int32_t backdrop_margin;  // see ws_backdrop_margin
};
extern WsConfig g_wscfg;

// The current display (width 320 when the display reports 0).
int32_t ws_display_width();
// 3W > 4H: the aspect is wider than 4:3.
inline bool ws_wider_than_43() { return 3LL * g_wscfg.w > 4LL * g_wscfg.h; }
// A guest address reduced to its physical form.
inline uint32_t ws_phys(uint32_t a) { return a & 0x1FFFFFFFu; }

// Resets of the separate files (ws_reset_all runs them all).
void ws_reset_viewport();
void ws_reset_scene();
void ws_reset_sites();
void ws_reset_cull();
void ws_reset_hud();  // the HUD switches and every tag table
// The site index that ws_sites_at searches must be rebuilt.
void ws_sites_changed();

// Site addresses of each list, for the site index (ws_rules.cpp).
int ws_plain_list(int id, const uint32_t** sites);  // -1 past the last list
int ws_backdrop_x_list(const uint32_t** sites);
int ws_signed_x_list(uint32_t* addresses, int cap);
int ws_structured_list(int kind, uint32_t* out, int cap);
int ws_viewport_width_list(const uint32_t** sites);

// ---- Diagnostics, camera extents and the column refill (ws_diag.cpp, ws_layer_fix.cpp) ----
// Scene counters for the status record (ws_scene.cpp).
void ws_scene_counters(int64_t* sprite_tag_frame, uint32_t* previous_projections, int64_t* streak_frame);
// Largest counts seen of the aspect cone's three queues (ws_cull.cpp).
void ws_aspect_cone_queue_max(uint32_t out[3]);
