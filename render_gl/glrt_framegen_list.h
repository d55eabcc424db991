// Frame generation's display lists (render thread): while frame generation is on, the record
// executor copies each drawing record of the ring into the display list of the display buffer
// it draws into, with one triangle record per triangle (screen position, identity hash, the
// guest's 3D sample when one matched). Presenting the buffer (or drawing into another one)
// closes the list: its triangle records become primitive records that the camera solve and
// vertex placement read, and the next list opens. The generator redraws a closed list.
//
// Plain records and no GL: the recording rules are tested without a context. The GL side
// (state snapshot, slot close values, replay) is in glrt_framegen_slots.cpp and
// glrt_framegen_replay.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "present/framegen_prim.h"

struct RingRecordHeader;

constexpr int32_t k_fg_lists = 4;
constexpr int32_t k_fg_recent_displays = 4;
constexpr int32_t k_fg_state_words = 27;
constexpr uint64_t k_fg_first_record_bytes = 0x100000;
constexpr int32_t k_fg_first_offsets = 8192;
constexpr int32_t k_fg_first_triangles = 4096;
constexpr uint32_t k_fg_first_prims = 1024;
constexpr uint32_t k_fnv1a_basis = 0x811c9dc5u;

// Word i of a recorded command's payload (payloads are copied, so read without alignment).
inline int32_t fg_word(const uint8_t* payload, int32_t i)
{
    int32_t v;
    std::memcpy(&v, payload + 4 * i, 4);
    return v;
}

// Words of the drawing-state snapshot a list keeps from its opening (the replay restores it).
enum FramegenStateWord : int32_t {
    k_fgs_semi_enabled, k_fgs_semi_mode, k_fgs_set_mask, k_fgs_check_mask,
    k_fgs_tw_mask_x, k_fgs_tw_mask_y, k_fgs_tw_offset_x, k_fgs_tw_offset_y,
    k_fgs_mod_r, k_fgs_mod_g, k_fgs_mod_b, k_fgs_mod_flag,
    k_fgs_area_left, k_fgs_area_top, k_fgs_area_right, k_fgs_area_bottom,
    k_fgs_offset_x, k_fgs_offset_y,
    k_fgs_wide_selected, k_fgs_wide_id, k_fgs_wide_enabled, k_fgs_wide_shift, k_fgs_wide_clip_left,
    k_fgs_wide_clip_right,
    k_fgs_flat_backdrop, k_fgs_wide_width, k_fgs_native_wide,
};

// The 84-byte payload of the framegen_sample record: what the geometry coprocessor knew of the
// three vertices of the triangle the guest is about to draw.
struct FramegenSample {
    uint32_t keys[3];     // identity key per vertex (0 = no vertex record)
    int32_t screen[6];    // x0, y0, x1, y1, x2, y2 as the GPU received them
    int32_t camera[9];    // camera-space x, y, z of vertex 0, 1, 2
    int32_t h[3];         // projection-plane distance per vertex
};
static_assert(sizeof(FramegenSample) == 84, "the sample record is 84 bytes");

// One triangle drawn into the open list (108 bytes).
struct FramegenTriangle {
    int32_t record;       // the triangle's entry in the list
    uint32_t hash;        // identity hash (fnv1a_words of its non-positional words)
    uint32_t keys[3];     // the matched sample's keys, 0 when none matched
    float x[3], y[3];     // screen positions (sub-pixel when an override was in force)
    float camera[9];      // the matched sample's camera-space points, 0 when none
    float h[3];           // the matched sample's projection distances, 0 when none
    int32_t area[4];      // draw area left, top, right, bottom at the time
};
static_assert(sizeof(FramegenTriangle) == 108, "the triangle record is 108 bytes");

struct PrimList {
    FramegenPrim* records;
    uint32_t count, capacity;
};

// One display list.
struct DisplayList {
    uint8_t* record_bytes;       // entries back to back: u16 opcode, u16 flags, u32 payload bytes,
    uint64_t used, capacity;     // the payload padded to 4 bytes
    uint32_t* record_offsets;    // byte offset of each entry
    int32_t count, offsets_capacity;
    PrimList prims;              // built at close
    int32_t* record_to_prim;     // per entry: its primitive or -1 (built at close)
    int32_t map_capacity;
    int32_t header[k_fg_state_words];  // drawing state when the list was opened
    int32_t valid;               // closed and complete
    uint32_t serial;             // which closing filled it (counts up from 1; 0 never closed)
    int32_t wide;                // presented with the wide present
    int32_t display[4];          // x, y, width, height of the display it drew
    int32_t wide_width, wide_margin, scale;  // at close
    int32_t present_values[2];   // linear filtering; port aspect (0 for a wide present)
};

// A recorded entry as the replay walks it.
struct FramegenEntry {
    uint16_t opcode, flags;
    uint32_t payload_bytes;
    const uint8_t* payload;
};

// Where the recorder reads the GL back end's live drawing state (the 27 words in the order of
// FramegenStateWord). Installed by the GL side; tests install their own.
typedef void (*FramegenStateCapture)(int32_t out[k_fg_state_words]);

// Values stored into a list when it closes.
struct FramegenCloseValues {
    int32_t wide_width, wide_margin, scale;
};

// The whole recording state (render thread).
struct FramegenRecorder {
    DisplayList lists[k_fg_lists];
    int32_t current;             // the list being recorded
    int32_t target;              // index into displays of the buffer it draws into, -1 unknown
    int32_t newer, older;        // last closed and the one closed before (-1 none)
    int32_t discard;             // the current list is not marked valid when it closes
    int32_t pending_generation;  // a generated frame is pending from pending_lists
    int32_t pending_lists[2];
    int32_t subpixel_on;
    int32_t subpixel[6];         // 16.16 x0, y0, x1, y1, x2, y2
    int32_t sample_valid;
    FramegenSample sample;
    uint32_t src_triangles;      // samples received
    uint32_t closes;             // lists closed so far (the serial of the last one)
    FramegenTriangle* triangles;
    int32_t triangle_count, triangle_capacity;
    int32_t displays[k_fg_recent_displays][4];  // recent display rectangles, oldest first
    int32_t display_count;
    int32_t display_state[3];    // flat backdrop, wide width, native wide (sync_display_state)
    FramegenStateCapture capture;
    // The values a closing list stores (the GL side's wide surface and scale); null: zeros.
    void (*close_values)(FramegenCloseValues* out);
    // Reallocation of every buffer here (std::realloc; tests make it fail).
    void* (*grow)(void* block, size_t bytes);
    // Called when the next list must be taken while a pending generated frame still uses its
    // lists: shows that frame (and counts a cut-short sequence). May be null.
    void (*show_pending)();
};
extern FramegenRecorder g_fg;

// ---- small functions ----

// FNV-1a over the four bytes of each word, least significant byte first; count 0: the basis.
uint32_t fnv1a_words(uint32_t basis, const uint32_t* words, int32_t count);
void prim_list_clear(PrimList* list);
// Appends one record; 0 (nothing appended) when the memory cannot grow, else 1. The capacity
// becomes 1024 from 0, else twice as large.
int prim_list_push(PrimList* list, const FramegenPrim* record);
void prim_list_free(PrimList* list);

// ---- recording ----

// Whether an opcode is copied into the display list.
bool framegen_opcode_recorded(uint16_t opcode);
// Back to the state of a fresh start: every list invalid, target -1, the current list opened
// afresh with the drawing state of this moment, triangle records emptied, the recent
// display rectangles forgotten. Keeps the buffers.
void framegen_lists_reset();
// Frees every buffer (tests, shutdown).
void framegen_lists_free();
// Executor step for one record while frame generation is on (before the record is replayed):
// keeps a framegen_sample, records the drawing opcodes, writes triangle records.
void framegen_record(const RingRecordHeader* header, const uint8_t* payload);
// The render thread's copies of the three display-state values (sync_display_state).
void framegen_note_display_state(const int32_t values[3]);
// Closes the current list (it becomes the newer list), builds its primitives and opens the
// next one. Returns the native-wide flag of the display state.
int32_t framegen_close_list();
// A present of the rectangle key {x, y, width, height}: remembers it among the recent
// display rectangles and, when the current list draws into it, closes the list. `wide` and
// `present_values` are noted on the newer list when it shows this buffer.
void framegen_note_present(const int32_t key[4], int32_t wide, const int32_t present_values[2]);
// The history is not to be trusted: every list but the current one becomes invalid, and the
// current one is discarded when it closes.
void framegen_lists_invalidate();
// A generated frame is being made from two lists (or no longer is): the next-list choice
// avoids them.
void framegen_set_pending(int32_t pending, int32_t older, int32_t newer);
// The entry i of a list.
FramegenEntry framegen_list_entry(const DisplayList* list, int32_t i);
