// What the GTE and the widescreen hand-off call of the floors above the geometry floor: the
// native overlay's shadow state, the netplay session and the mod runtime. Bring-up fills the
// table (app/floor_tables_geometry.cpp); every slot is called on the emulation thread.
#pragma once

#include <cstdint>

#include "core/floor_table.h"

struct CpuContext;

struct GeometryLinks {
    // NCLIP's precision culling (gte_nclip.cpp), on every NCLIP while geometry correction is
    // on: a native overlay runs in its shadow, whose screen vertices the precise winding does
    // not follow. A per-command path: never null once bring-up has run.
    bool (*overlay_in_shadow)();
    // The projection's field of view (gte_effective_h, gte_view.cpp), on every projection
    // while fov_scale is not 1: a netplay session runs (the scale is ignored then, so that the
    // peers project alike). Null: no session.
    bool (*netplay_active)();
    // The widescreen hand-off at start-up (ws_apply_game_config): hands the engine's services
    // for mod code (mark and tag HUD packets, the cull margin) to the mod runtime. Null: mod code
    // has no widescreen services.
    void (*install_mod_services)();
    // The same hand-off: runs hook at the entry of each listed guest function (the sprite-tag
    // functions of game.toml); count 0 removes it. Null: no mod runtime, nothing recorded.
    int32_t (*set_mod_entry_hook)(void (*hook)(CpuContext* ctx), const uint32_t* functions, int32_t count);
};

// The live table (zero until bring-up fills it).
extern GeometryLinks geometry_links KORV_FLOOR_TABLE;
