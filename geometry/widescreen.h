// The widescreen engine: projection ratios that the GTE applies, and the engine's
// answers that the GTE asks for.
#pragma once

#include <cstdint>

// Squash ratio of projected x for an output aspect W:H (4:3 gives 1:1). Returns den,
// or (W > 0) when the ratio became 1:1 for a non-positive input.
int32_t ws_set_aspect_squash(int32_t w, int32_t h);
// Dome ratio for far vertices: 3W:4H when wider than 4:3, else 1:1.
void ws_set_dome_ratio(bool on, int32_t w, int32_t h);
void ws_set_far_threshold(uint32_t sz);
uint32_t ws_far_threshold();
void ws_set_far_exemption(bool on);
// Returns and resets the depth statistics (minimum is 0 when nothing was counted).
void ws_take_depth_stats(uint32_t* min_sz, uint32_t* max_sz, uint32_t* count, uint32_t* far_count);
// Guest addresses exempt from the squash (at most 32 kept).
void ws_set_unsquash_list(const uint32_t* entries, int32_t count);
// Depth probe: counts vertices at or beyond the minimum depth, keyed by site.
void ws_set_depth_probe(bool on, int32_t min_depth);
uint32_t ws_depth_probe_slots(uint32_t* keys, uint32_t* counts, uint32_t* maxima, uint32_t capacity);

// Widescreen is suppressed for the current frame (2D scenes, menus, movies).
bool ws_frame_suppressed();
// Counts perspective transforms of the frame (3D-activity detection).
void ws_note_gte_projections(uint32_t count);
// The widescreen cull margin is active (widened culling needs precise NCLIP signs).
bool ws_cull_margin_active();

// HUD class of the primitive being drawn: 0 none, 1 HUD, 2 textured edge.
int32_t ws_hud_classify();

// Re-decides whether the shadow engine must be armed (geometry correction, perspective
// texturing, projection correction or the widescreen precise NCLIP need it).
void ws_reevaluate_shadow_engine();
void ws_refresh_shadow_engine();  // the same decision, for the precision settings

#include "geometry/ws_engine.h"

// Diagnostics, camera extents and the column refill.
#include "geometry/ws_diag.h"
#include "geometry/ws_hud.h"
