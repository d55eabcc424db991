// What the OpenGL renderer asks of save states, the netplay front and the title profiles
// (state/, a floor above it). Bring-up fills the table (app/floor_tables_render_gl.cpp). Every
// slot is called on the emulation thread, never per primitive; a null slot means the service
// is absent and the renderer takes the answer named at the slot.
#pragma once

struct GlStateLinks {
    // gl_coherence.cpp (the GL-authoritative VRAM switch) and glrt_mode.cpp (the render
    // thread's refusal): a netplay session runs. Null: none runs.
    bool (*netplay_is_active)();
    // gl_options.cpp: the title's profile needs textures sampled from the GL image even with
    // the dual CPU image on. Null: it does not.
    bool (*title_needs_gl_textures)();
};

// The live table (zero until bring-up fills it).
extern GlStateLinks gl_state_links;

// The answer of netplay_is_active (false while the slot is empty).
inline bool gl_netplay_active() { return gl_state_links.netplay_is_active && gl_state_links.netplay_is_active(); }
