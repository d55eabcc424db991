// Present screenshots and the VR desktop mirror switch (see present_shots.h).
#include "present/present_shots.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "present/openxr.h"
#include "present/png_writer.h"
#include "present/present.h"

namespace {

constexpr int k_burst_max = 240;

// Settings, unread (-1) until the first present.
int g_generated_only = -1;
// Once read, 0 selects single shots and a positive value is both the frames per burst and the
// length of g_burst.
int g_burst_capacity = -1;
int g_mirror_mode = -1;

bool g_generated_frame = false;

// The running burst: frames kept top row first as read (bottom_up remembered per frame).
struct BurstFrame {
    // Owned malloc block of w * h * 3 bytes. Null marks an empty slot, which the writing and
    // dropping loops rely on.
    uint8_t* rgb;
    bool bottom_up;
    char kind;
    uint64_t frame;
};
// Allocated once at full capacity and reused by every burst; only present_shots_reset frees the
// array itself.
BurstFrame* g_burst = nullptr;
int g_burst_count = 0;
int g_burst_w = 0, g_burst_h = 0;
char g_burst_base[512];

void read_settings()
{
    if (g_generated_only < 0)
        g_generated_only = present_shot_generated_parse(platform_env_get("PSX_PRESENT_SHOT_GENERATED")) ? 1 : 0;
    if (g_burst_capacity >= 0) return;
    g_burst_capacity = present_shot_burst_parse(platform_env_get("PSX_PRESENT_SHOT_BURST"));
    if (g_burst_capacity > 0) {
        // Zeroed memory makes every slot start with a null rgb. If the allocation fails, the
        // capacity drops to 0 and requests are served as single shots.
        g_burst = static_cast<BurstFrame*>(std::calloc(size_t(g_burst_capacity), sizeof(BurstFrame)));
        if (!g_burst) g_burst_capacity = 0;
    }
}

// Copies rows into top-first order.
void top_first(uint8_t* dst, const uint8_t* src, int w, int h, bool bottom_up)
{
    const size_t row = size_t(w) * 3;
    // With bottom_up and three rows, destination row 0 takes source row 2, row 1 takes row 1 and
    // row 2 takes row 0.
    for (int y = 0; y < h; ++y) std::memcpy(dst + row * size_t(y), src + row * size_t(bottom_up ? h - 1 - y : y), row);
}

// Reads one frame into a new buffer (null when it cannot).
uint8_t* read_frame(int w, int h, PresentShotReader read, void* user)
{
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(size_t(w) * size_t(h) * 3));
    if (!buffer) return nullptr;
    if (!read || !read(user, buffer, w, h)) {
        std::free(buffer);
        return nullptr;
    }
    return buffer;
}

void drop_burst()
{
    // Walks the capacity rather than the count, so leftovers are found wherever they sit; the
    // g_burst test covers a reset before any burst array exists.
    for (int i = 0; g_burst && i < g_burst_capacity; ++i) {
        std::free(g_burst[i].rgb);
        g_burst[i].rgb = nullptr;
    }
    g_burst_count = 0;
}

void single_shot(int w, int h, bool bottom_up, PresentShotReader read, void* user)
{
    // Returning before the mailbox is read leaves the path staged for a later frame.
    if (g_generated_only == 1 && !g_generated_frame) return;  // the request waits for a generated frame
    char path[512];
    // Taking the path consumes the request, so every way out below this point reports through
    // host_present_shot_done, with ok still 0 after a bad size, a failed read or a failed
    // allocation.
    if (!host_present_shot_take(path, sizeof path)) return;
    int ok = 0;
    if (w > 0 && h > 0) {
        uint8_t* raw = read_frame(w, h, read, user);
        uint8_t* rows = raw ? static_cast<uint8_t*>(std::malloc(size_t(w) * size_t(h) * 3)) : nullptr;
        if (rows) {
            top_first(rows, raw, w, h, bottom_up);
            ok = host_publish_png(path, rows, uint32_t(w), uint32_t(h));
        }
        std::free(rows);
        std::free(raw);
    }
    host_present_shot_done(ok);
}

// Writes every held frame and ends the burst; the result covers every entry of the capacity.
void write_burst()
{
    const int w = g_burst_w, h = g_burst_h;
    uint8_t* rows = static_cast<uint8_t*>(std::malloc(size_t(w) * size_t(h) * 3));
    bool ok = rows != nullptr;
    // Runs to the capacity, so slots left empty by an early end turn the result to failure: 3
    // frames captured of 8 still give three files, but 0 is reported.
    for (int i = 0; rows && i < g_burst_capacity; ++i) {
        BurstFrame& f = g_burst[i];
        if (!f.rgb) {
            ok = false;
            continue;
        }
        top_first(rows, f.rgb, w, h, f.bottom_up);
        char name[600];
        const int n = present_shot_burst_name(name, sizeof name, g_burst_base, i, f.kind, f.frame);
        // snprintf returns the length it needed, so a value at or above the buffer size means a
        // cut name, and nothing is written under it.
        if (n < 0 || size_t(n) >= sizeof name || !host_publish_png(name, rows, uint32_t(w), uint32_t(h))) ok = false;
        std::free(f.rgb);
        f.rgb = nullptr;
    }
    std::free(rows);
    drop_burst();
    host_present_shot_done(ok ? 1 : 0);
}

void burst_step(int w, int h, bool bottom_up, PresentShotReader read, void* user, uint64_t frame_number)
{
    const char kind = g_generated_frame ? 'g' : 'r';
    // A count of 0 means no burst is running, and only then is the mailbox polled. A path staged
    // during a burst waits until that burst has been written.
    if (g_burst_count == 0) {
        char path[512];
        if (!host_present_shot_take(path, sizeof path)) return;
        g_burst_w = w;
        g_burst_h = h;
        std::snprintf(g_burst_base, sizeof g_burst_base, "%s", path);
        uint8_t* frame = w > 0 && h > 0 ? read_frame(w, h, read, user) : nullptr;
        if (!frame) {
            host_present_shot_done(0);
            return;
        }
        g_burst[0] = BurstFrame{frame, bottom_up, kind, frame_number};
        g_burst_count = 1;
        // A capacity of 1 is already full here; without this check the next frame would be stored
        // past the end of the array.
        if (g_burst_count >= g_burst_capacity) write_burst();
        return;
    }
    // All frames of a burst share g_burst_w and g_burst_h when written, so a frame of another size
    // is not read and ends the burst.
    uint8_t* frame = w == g_burst_w && h == g_burst_h ? read_frame(w, h, read, user) : nullptr;
    if (frame) {
        g_burst[g_burst_count++] = BurstFrame{frame, bottom_up, kind, frame_number};
        if (g_burst_count < g_burst_capacity) return;
    }
    // Full, or ended early by a resize or a failed read: what was captured is written.
    write_burst();
}

} // namespace

int present_shot_burst_parse(const char* text)
{
    if (!text) return 0;
    const int n = std::atoi(text);
    // Text without a leading number gives 0, as does -3; 500 is cut to 240.
    return n < 0 ? 0 : n > k_burst_max ? k_burst_max : n;
}

// Only the first character counts, so "01" is off just like "0".
bool present_shot_generated_parse(const char* text) { return text && text[0] && text[0] != '0'; }

int present_vr_mirror_parse(const char* text)
{
    if (!text || !text[0]) return 1;
    if (text[0] == '0') return 0;
    if (!std::strcmp(text, "sbs") || !std::strcmp(text, "both") || !std::strcmp(text, "2")) return 2;
    if (!std::strcmp(text, "right") || !std::strcmp(text, "3") || !std::strcmp(text, "r")) return 3;
    // Any other text, such as "1" or "left", falls back to mode 1, the same as an unset variable.
    return 1;
}

int present_vr_mirror_mode()
{
    if (g_mirror_mode < 0) g_mirror_mode = present_vr_mirror_parse(platform_env_get("PSX_VR_DESKTOP_MIRROR"));
    return g_mirror_mode;
}

bool present_vr_mirror_ready()
{
    // With the mirror off, the OpenXR state is not queried at all.
    if (present_vr_mirror_mode() == 0) return false;
    OpenXrState s;
    std::memset(&s, 0, sizeof s);
    openxr_state_copy(&s);
    return s.running != 0;
}

int present_shot_burst_name(char* out, size_t size, const char* base, int index, char kind, uint64_t frame)
{
    // Base "shot", index 3, kind 'g' and frame 120 give "shot_03_g_f120.png". The return value is
    // snprintf's, which callers need to detect a cut name.
    return std::snprintf(out, size, "%s_%02d_%c_f%llu.png", base ? base : "", index, kind, (unsigned long long)frame);
}

// The flag holds until the next call, so it has to be set before the present_shot_step of the
// frame it describes.
void present_shot_set_generated(bool generated) { g_generated_frame = generated; }

void present_shot_step(int width, int height, bool bottom_up, PresentShotReader read, void* user,
                       uint64_t frame_number)
{
    read_settings();
    if (g_burst_capacity <= 0) single_shot(width, height, bottom_up, read, user);
    else burst_step(width, height, bottom_up, read, user, frame_number);
}

int present_shot_burst_count() { return g_burst_count; }

void present_shots_reset()
{
    // Must come before the array is freed and the capacity returns to -1, because it uses both to
    // find the frame buffers. The -1 values make the next step read the environment again.
    drop_burst();
    std::free(g_burst);
    g_burst = nullptr;
    g_burst_capacity = -1;
    g_generated_only = -1;
    g_mirror_mode = -1;
    g_generated_frame = false;
}
