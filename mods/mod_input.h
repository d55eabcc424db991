// Mod input hooks: for either of the two players a mod may supply the whole pad state each
// frame (a controller source) or rewrite the pad frame the host sampled (a pad transform).
// Both arrive as small versioned records that begin with their own size; every answer is
// checked each frame and replaced by a neutral pad when it is out of range (counted per
// player, logged on the 1st, 601st, ... occurrence). A removal owes exactly one neutral
// delivery. Everything runs on the thread that samples input; no lock.
#pragma once

#include <cstdint>

#include "mods/pad_record.h"

// The controller source state is ModInputSourceState (input/pad_record.h): 28 bytes of
// struct_size 28, buttons (active low, 0..0xFFFF), lx, ly, rx, ry (0..255), analog (0 or 1).
// A source fills the pre-filled neutral state and answers nonzero when it did.
typedef int (*ModControllerSource)(ModInputSourceState* state);

// What a pad transform reads: 44 bytes.
struct ModPadSourceFrame {
    uint32_t struct_size;    // 44
    uint32_t player;         // 0 or 1
    uint32_t buttons;        // sampled buttons, active low
    uint32_t sticks[4];      // the pad's four axis bytes
    uint32_t type;           // the pad's type
    uint32_t trigger_flags;  // bit 0 gamepad open, bit 1 left trigger, bit 2 right trigger
    uint32_t lt, rt;         // 0..255
};
static_assert(sizeof(ModPadSourceFrame) == 44, "the source frame is 44 bytes");

// What a pad transform writes: 40 bytes.
struct ModPadFrame {
    uint32_t struct_size;  // 40
    uint32_t buttons;      // 0..0xFFFF, active low
    uint32_t type;         // 0..3 and allowed by the registration
    uint32_t sticks[4];    // 0..255
    uint32_t negcon[3];    // 0..255
};
static_assert(sizeof(ModPadFrame) == 40, "the pad frame is 40 bytes");

typedef int (*ModPadTransformCallback)(const ModPadSourceFrame* source, ModPadFrame* frame);

// A pad transform's registration: 24 bytes.
struct ModPadTransformRegistration {
    uint32_t struct_size;    // 24
    uint32_t allowed_types;  // 1..15, bit n allows type n
    uint32_t initial_type;   // 0..3, its bit set in allowed_types
    uint8_t reserved[4];
    ModPadTransformCallback callback;
};
static_assert(sizeof(ModPadTransformRegistration) == 24, "the registration is 24 bytes");

// ---- Controller sources ----
// Sets (fn) or removes (null) player's source; false for a player above 1.
bool mod_input_set_controller_source(uint32_t player, ModControllerSource fn);
// Removes both players' sources (each that had one owes its neutral delivery).
void mod_input_clear_controller_sources();
// Once per frame before sampling: the sources' cached answers are forgotten.
void mod_input_begin_frame();
bool mod_input_has_controller_source(uint32_t player);
// The player's state of this frame (asks the source at most once per frame); *removed (when
// given) tells the one neutral delivery after a removal. False when no source takes part.
bool mod_input_run_controller_source(uint32_t player, ModInputSourceState* state, bool* removed);

// ---- Pad transforms ----
// Registers a copy of the registration, or removes the transform (null); false for a player
// above 1 or a refused registration (the previous one stays).
bool mod_input_set_pad_transform(uint32_t player, const ModPadTransformRegistration* registration);
void mod_input_clear_pad_transforms();
// The registration's initial type, 0xFFFFFFFF when none is registered.
uint32_t mod_input_pad_transform_initial_type(uint32_t player);
// Runs the player's transform on source and current (current optional) into out; false when
// no transform takes part.
bool mod_input_run_pad_transform(uint32_t player, const ModPadSourceFrame* source, const ModPadFrame* current,
                                 ModPadFrame* out);

// The frame pump's ten words of reasons to hold input back: true when given and all zero.
bool mod_input_frame_is_empty(const uint32_t* words);

// The transform stage's frames built from a pad record: the current frame {40, buttons, type,
// the four axis bytes, no twist values} and the source frame {44, player, buttons, the four
// axis bytes, type, no triggers}.
void mod_input_pad_frames(int player, const PadRecord* pad, ModPadSourceFrame* source, ModPadFrame* current);
// Maps a transform's answer into the pad record: buttons and type from the frame; type 0
// centres the axes, type 3 takes twist, L, I and II, other types the four sticks. Blocked
// input keeps only the type (nothing pressed, axes centred).
void mod_input_apply_pad_frame(const ModPadFrame* frame, bool blocked, PadRecord* pad);

// The per-player sampling sequence (host input's stage table, input/pad_record.h): a source,
// the host's sample, a transform, the pointer stage. True when *pad holds a record.
bool input_sample_player(const InputHostCallbacks* stages, int player, PadRecord* pad);
