// The presented-image ring: 600 small (120-row) RGB565 copies of presented pictures. The
// 103,680,000-byte pixel block is allocated on the first push, so a run that never pushes
// never pays for it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/diag_rings.h"
#include "platform/env.h"

namespace {

// Keeps shrunken copies of presented pictures in a circle of slots and hands them back as 24-bit
// RGB, looked up by frame number or sequence. Both push functions test the freeze flag, the switch
// and their arguments before they allocate the pixel block and take a slot, so a refused push
// changes no slot. Descriptions and pixels live in separate arrays that share one index. Rows in
// the block are spaced at the maximum width, whatever the width of the picture.
constexpr size_t k_slot_pixels = (size_t)k_present_image_max_width * k_present_image_rows;

// The frame number comes from the caller and may repeat; the sequence is counted here and tells
// such copies apart.
struct PresentImageSlot {
    int frame;
    uint32_t sequence;
    uint16_t width;  // 1..720
    bool valid;
};

PresentImageSlot g_slots[k_present_image_slots];
uint16_t* g_pixels = nullptr;  // k_present_image_slots * k_slot_pixels, zero-filled
int g_cursor = 0;
uint32_t g_sequence = 0;
// While set, pushes are ignored but the stored pictures can still be read.
int g_frozen = 0;
int g_enabled = -1;  // -1 unread; PSX_PRESENT_IMAGE_RING; 0 after a failed allocation

bool ring_enabled()
{
    // The switch is read on the first call and remembered, so later changes to the environment
    // have no effect.
    if (g_enabled < 0) {
        g_enabled = platform_env_switch_now("PSX_PRESENT_IMAGE_RING", ENV_ON_UNLESS_ZERO) ? 1 : 0;
    }
    return g_enabled == 1;
}

bool ensure_pixels()
{
    if (g_pixels) return true;
    if (!ring_enabled()) return false;
    g_pixels = static_cast<uint16_t*>(std::calloc(k_present_image_slots * k_slot_pixels, sizeof(uint16_t)));
    if (!g_pixels) {
        std::fprintf(stderr, "korvinale: presented-image ring: cannot allocate its pixel block; ring off\n");
        // Later pushes now stop at ring_enabled, so the allocation is not tried again and the
        // message appears once.
        g_enabled = 0;
        return false;
    }
    return true;
}

// Slot 2, for example, starts at pixel 2 * 720 * 120 = 172800.
uint16_t* slot_pixels(int slot) { return g_pixels + (size_t)slot * k_slot_pixels; }

// Keeps the top 5, 6 and 5 bits: (255, 128, 8) becomes 0xFC01.
uint16_t to565(uint8_t r, uint8_t g, uint8_t b) { return (uint16_t)(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)); }

// Takes the slot at the cursor, which holds the oldest picture once the ring is full. The slot is
// valid before its pixels are written, so the caller must fill them before anything copies it. The
// width must already be within 1 to the maximum, as it is narrowed to 16 bits.
PresentImageSlot* begin_slot(int frame, int width)
{
    int s = g_cursor;
    g_cursor = (g_cursor + 1) % k_present_image_slots;
    PresentImageSlot& slot = g_slots[s];
    slot.frame = frame;
    slot.sequence = ++g_sequence;
    slot.width = (uint16_t)width;
    slot.valid = true;
    return &slot;
}

// On success the caller owns the buffer and releases it with free. If the allocation fails, the
// outputs are left untouched.
int copy_slot(const PresentImageSlot& s, uint8_t** pixels, int* width, int* height)
{
    int w = s.width, h = k_present_image_rows;
    uint8_t* out = static_cast<uint8_t*>(std::malloc((size_t)w * h * 3));
    if (!out) return 0;
    // The index comes from the address, so s must refer to an element of g_slots and not to a
    // copy.
    const uint16_t* src = slot_pixels((int)(&s - g_slots));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Source rows are a full slot width apart, while output rows are packed at w pixels.
            uint16_t p = src[(size_t)y * k_present_image_max_width + x];
            uint8_t* d = out + ((size_t)y * w + x) * 3;
            // The lost low bits come back as zeros, so white 0xFFFF reads as (248, 252, 248).
            d[0] = (uint8_t)((p >> 8) & 0xF8);
            d[1] = (uint8_t)((p >> 3) & 0xFC);
            d[2] = (uint8_t)((p << 3) & 0xFF);
        }
    *pixels = out;
    if (width) *width = w;
    if (height) *height = h;
    return 1;
}

} // namespace

int present_image_ring_alloc() { return ensure_pixels() ? 1 : 0; }
int present_image_ring_allocated() { return g_pixels ? 1 : 0; }

int present_image_width_for(int w, int h)
{
    if (w <= 0 || h <= 0) return 0;
    // Scales the width to 120 rows and rounds to the nearest: 1024x720 gives (122880 + 360) / 720
    // = 171. The 64-bit product keeps large sizes from overflowing.
    long long v = ((long long)w * k_present_image_rows + h / 2) / h;
    if (v < 1) v = 1;
    if (v > k_present_image_max_width) v = k_present_image_max_width;
    return (int)v;
}

// Stores a picture without scaling, so the source must already have k_present_image_rows rows.
// Alpha is dropped.
void present_image_ring_push_rgba(int frame, const uint8_t* rgba, int width, int pitch_bytes, int bottom_up)
{
    if (g_frozen || !ring_enabled()) return;
    if (!rgba || width < 1 || width > k_present_image_max_width || pitch_bytes < width * 4) return;
    if (!ensure_pixels()) return;
    PresentImageSlot* slot = begin_slot(frame, width);
    uint16_t* dst = slot_pixels((int)(slot - g_slots));
    for (int y = 0; y < k_present_image_rows; ++y) {
        // For a bottom-up source, stored row 0 comes from source row 119.
        int sy = bottom_up ? k_present_image_rows - 1 - y : y;
        const uint8_t* row = rgba + (size_t)sy * (size_t)pitch_bytes;
        // Pixels right of the width keep what an earlier, wider picture left there; copy_slot does
        // not read them.
        for (int x = 0; x < width; ++x)
            dst[(size_t)y * k_present_image_max_width + x] = to565(row[x * 4], row[x * 4 + 1], row[x * 4 + 2]);
    }
}

// Unlike present_image_ring_push_rgba, this takes blue first and a pitch in pixels, and accepts
// any positive height.
void present_image_ring_push_scaled(int frame, const uint8_t* bgra, int width, int height, int pitch_pixels)
{
    if (g_frozen || !ring_enabled()) return;
    if (!bgra || width <= 0 || height <= 0 || pitch_pixels < width) return;
    if (!ensure_pixels()) return;
    int w = present_image_width_for(width, height);
    PresentImageSlot* slot = begin_slot(frame, w);
    uint16_t* dst = slot_pixels((int)(slot - g_slots));
    // Each destination pixel averages the block of source pixels it covers.
    for (int i = 0; i < k_present_image_rows; ++i) {
        int y0 = (int)((long long)height * i / k_present_image_rows);
        int y1 = (int)((long long)height * (i + 1) / k_present_image_rows);
        // A source with fewer than 120 rows would give empty blocks, so each takes at least one
        // row. With a height of 60, rows 0 and 1 both read source row 0.
        if (y1 < y0 + 1) y1 = y0 + 1;
        if (y1 > height) y1 = height;
        for (int j = 0; j < w; ++j) {
            int x0 = (int)((long long)width * j / w);
            int x1 = (int)((long long)width * (j + 1) / w);
            if (x1 < x0 + 1) x1 = x0 + 1;
            if (x1 > width) x1 = width;
            uint64_t sb = 0, sg = 0, sr = 0, n = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const uint8_t* p = bgra + ((size_t)y * (size_t)pitch_pixels + (size_t)x) * 4;
                    sb += p[0];
                    sg += p[1];
                    sr += p[2];
                    ++n;
                }
            uint32_t b = n ? (uint32_t)(sb / n) : 0, g = n ? (uint32_t)(sg / n) : 0, r = n ? (uint32_t)(sr / n) : 0;
            // The masks produce the same bit layout as to565.
            dst[(size_t)i * k_present_image_max_width + j] = (uint16_t)(((r << 8) & 0xF800) | ((g << 3) & 0x07E0) | (b >> 3));
        }
    }
}

void present_image_ring_freeze(int flag) { g_frozen = flag ? 1 : 0; }
int present_image_ring_frozen() { return g_frozen; }

int present_image_ring_frames(int* lowest, int* highest, int* count)
{
    int n = 0, lo = 0, hi = 0;
    for (const PresentImageSlot& s : g_slots) {
        if (!s.valid) continue;
        // The first valid slot sets both bounds, so the starting zeros do not count as a frame
        // number.
        if (n == 0 || s.frame < lo) lo = s.frame;
        if (n == 0 || s.frame > hi) hi = s.frame;
        ++n;
    }
    if (lowest) *lowest = lo;
    if (highest) *highest = hi;
    if (count) *count = n;
    return n;
}

uint32_t present_image_ring_sequences(uint32_t* lowest, uint32_t* highest)
{
    uint32_t lo = 0, hi = 0;
    bool any = false;
    for (const PresentImageSlot& s : g_slots) {
        if (!s.valid) continue;
        if (!any || s.sequence < lo) lo = s.sequence;
        if (!any || s.sequence > hi) hi = s.sequence;
        any = true;
    }
    if (lowest) *lowest = lo;
    if (highest) *highest = hi;
    // Sequences start at 1, so an empty ring returns 0.
    return hi;
}

int present_image_ring_copy_frame(int frame, uint8_t** pixels, int* width, int* height)
{
    if (!pixels || !g_pixels) return 0;
    // The search goes by slot index, not by age; if a frame was pushed twice, the copy in the
    // lower slot is returned.
    for (const PresentImageSlot& s : g_slots)
        if (s.valid && s.frame == frame) return copy_slot(s, pixels, width, height);
    return 0;
}

int present_image_ring_copy_seq(uint32_t sequence, uint8_t** pixels, int* width, int* height, int* frame)
{
    if (!pixels || !g_pixels) return 0;
    for (const PresentImageSlot& s : g_slots)
        if (s.valid && s.sequence == sequence) {
            // Set before the copy, so it is written even when copy_slot fails to allocate.
            if (frame) *frame = s.frame;
            return copy_slot(s, pixels, width, height);
        }
    return 0;
}
