// The save-state service's module state, shared by the slot code and the request service of
// state/. Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct SavestateModule {
    bool configured;
    bool disabled;            // the game-mode switch
    uint32_t bios_id;         // written into every state and required of it
    uint32_t entry_pc;
    char slot_dir[512];
    char base_dir[512];
    char bios_folder[32];
    uint32_t openbios_id;
    char disc_token[16];
    // Requests: -1 none.
    int32_t pending_save;
    int32_t deferral_slot;    // the save whose deferral has started
    double deferral_start_ms;
    int32_t pending_load;
    uint8_t* blob;            // a pending in-memory image (load_blob)
    size_t blob_size;
    // Status.
    uint32_t generation;
    uint8_t pending;
    int last_ok;
    bool last_op_load;
    int last_slot;
    bool save_failed, load_failed, load_completed;
    uint32_t last_save_pc;
    uint32_t saves_written;
    // The menu's picture state.
    bool menu_open;
    int menu_slot;
    bool menu_current;
};

extern SavestateModule g_savestate;

constexpr SavestateModule savestate_module_initial()
{
    SavestateModule m{};
    m.pending_save = -1;
    m.deferral_slot = -1;
    m.pending_load = -1;
    m.last_slot = -1;
    return m;
}

// Companion paths of a slot; 1 when formatted.
int savestate_thumb_path(int32_t slot, char* out, size_t size);
int savestate_hdres_path(int32_t slot, char* out, size_t size);
// Writes the slot's thumbnail from the visible picture (published atomically); 1 or 0.
int savestate_write_thumbnail(int32_t slot);
