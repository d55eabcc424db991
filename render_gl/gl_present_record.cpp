// Present records with their overlay images (see gl_present_record.h).
#include "render_gl/gl_present_record.h"

#include <cstring>

#include "geometry/ws_hud.h"
#include "render_gl/gl_overlay_links.h"
#include "render_gl/gl_present_hr.h"
#include "render_gl/glrt_internal.h"
#include "render_gl/glrt_ring.h"

namespace {

// The record the render thread presents from (render thread only).
bool g_replaying = false;
// Holds pixel pointers into the record being presented, not copies of the pixels, so it is valid
// just between the begin and end calls.
PresentOverlays g_replay = {};
uint64_t g_presents_recorded = 0;

// The images whose sizes sit in words 2..9, and the two whose sizes follow the header.
constexpr int32_t k_header_images = 4;

// Anything other than a successful provider with non-null pixels and positive sizes leaves the
// cleared image, so later code can treat a missing overlay and a failed one alike.
void take(GlOverlayPicture provider, PresentOverlayImage* out)
{
    *out = PresentOverlayImage{};
    if (!provider) return;
    const uint32_t* px = nullptr;
    int32_t w = 0, h = 0;
    if (provider(&px, &w, &h) && px && w > 0 && h > 0) *out = PresentOverlayImage{px, w, h};
}

// Bit i stands for image i. The size calculation and the writer both derive their flags here, so
// they agree on which images take up space.
uint32_t image_flags(const PresentOverlays& o)
{
    uint32_t flags = 0;
    for (int32_t i = 0; i < k_overlay_kinds; ++i)
        if (present_overlay_shown(o.image[i])) flags |= 1u << i;
    return flags;
}

// Images 4 and 5 have no room in the header. Flags 0x10 (the notices alone) shifted right by 4
// give 1, so the block is present; 0x0F gives 0 and the pixels follow the header directly.
bool has_sizes_block(uint32_t flags) { return (flags >> k_header_images) != 0; }

// Goes through memcpy because the payload is a plain byte pointer, which keeps the read valid for
// any alignment and free of aliasing trouble.
int32_t word_at(const uint8_t* p, int32_t i)
{
    int32_t v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}
void put_word(uint8_t* p, int32_t i, int32_t v) { std::memcpy(p + 4 * i, &v, 4); }

} // namespace

bool present_overlay_shown(const PresentOverlayImage& image)
{
    return image.pixels && image.width > 0 && image.height > 0;
}

// The images still point into the owners' buffers afterwards, so they have to be used or copied
// before an owner changes its picture.
void present_overlays_gather(PresentOverlays* out)
{
    *out = PresentOverlays{};
    const GlOverlayLinks& l = gl_overlay_links;
    out->menu_wants_input = gl_overlay_menu_wants_input() ? 1 : 0;
    out->slide = l.rewind_slide ? l.rewind_slide() : 0.0f;
    take(l.overlay_a, &out->image[k_overlay_a]);
    take(l.overlay_b, &out->image[k_overlay_b]);
    take(l.rewind, &out->image[k_overlay_rewind]);
    take(l.savestate_menu, &out->image[k_overlay_menu]);
    take(l.notices, &out->image[k_overlay_notices]);
    take(l.dialog, &out->image[k_overlay_dialog]);
}

// The thread decides the source: callers on the render thread get the replayed record, which keeps
// them away from buffers another thread may be writing.
void present_overlays_current(PresentOverlays* out)
{
    if (!glrt_on_render_thread()) return present_overlays_gather(out);
    // The render thread never reads the owners: outside a record it draws none.
    *out = g_replaying ? g_replay : PresentOverlays{};
}

// The caller must keep the payload alive until the end call, because just the pointers are stored.
void present_overlays_replay_begin(const PresentOverlays& overlays)
{
    g_replay = overlays;
    g_replaying = true;
}

void present_overlays_replay_end()
{
    g_replaying = false;
    g_replay = PresentOverlays{};
}

// Summed in 64 bits and capped at 0xFFFFFFFF, so a huge image cannot wrap round to a small
// reservation. With just a 100 x 20 notice shown: 80 + 16 + 4 * 100 * 20 = 8096 bytes.
uint32_t present_record_bytes(const PresentOverlays& o)
{
    const uint32_t flags = image_flags(o);
    uint64_t bytes = k_present_header_bytes + (has_sizes_block(flags) ? k_present_sizes_bytes : 0);
    for (int32_t i = 0; i < k_overlay_kinds; ++i)
        if (flags & (1u << i)) bytes += 4 * uint64_t(o.image[i].width) * uint64_t(o.image[i].height);
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(bytes);
}

void present_record_write(uint8_t* dst, const PresentOverlays& o, const int32_t* args, int32_t count)
{
    const uint32_t flags = image_flags(o);
    // Clearing the header first leaves the unused argument words zero.
    std::memset(dst, 0, k_present_header_bytes);
    put_word(dst, 0, o.menu_wants_input ? 1 : 0);
    put_word(dst, 1, int32_t(flags));
    for (int32_t i = 0; i < k_header_images; ++i) {
        const bool on = flags & (1u << i);
        put_word(dst, 2 + i, on ? o.image[i].width : 0);
        put_word(dst, 6 + i, on ? o.image[i].height : 0);
    }
    // Byte 40 is word 10, the slide; the arguments start at byte 44 (word 11), and eight of them
    // end at byte 76, where the count in word 19 begins.
    std::memcpy(dst + 40, &o.slide, 4);
    count = count < 0 ? 0 : count > k_present_max_args ? k_present_max_args : count;
    if (count) std::memcpy(dst + 44, args, size_t(count) * 4);
    put_word(dst, 19, count);
    uint8_t* at = dst + k_present_header_bytes;
    if (has_sizes_block(flags)) {
        for (int32_t i = k_header_images; i < k_overlay_kinds; ++i) {
            const bool on = flags & (1u << i);
            put_word(at, 2 * (i - k_header_images), on ? o.image[i].width : 0);
            put_word(at, 2 * (i - k_header_images) + 1, on ? o.image[i].height : 0);
        }
        at += k_present_sizes_bytes;
    }
    // Pixels are packed without padding in ascending image order. The reader walks the same order,
    // since no offsets are stored.
    for (int32_t i = 0; i < k_overlay_kinds; ++i) {
        if (!(flags & (1u << i))) continue;
        const size_t n = size_t(o.image[i].width) * size_t(o.image[i].height) * 4;
        std::memcpy(at, o.image[i].pixels, n);
        at += n;
    }
}

// The pixels are not copied: the view points into the payload and lives no longer than it does.
// After a false answer the view may be partly filled and must not be used.
bool present_record_read(const uint8_t* p, uint32_t bytes, PresentRecordView* out)
{
    *out = PresentRecordView{};
    if (!p || bytes < k_present_header_bytes) return false;
    const uint32_t flags = uint32_t(word_at(p, 1));
    const int32_t count = word_at(p, 19);
    // The count is checked before it sizes the memcpy below, and a flag bit above image 5 is
    // refused because its sizes and pixels would have no known place.
    if ((flags >> k_overlay_kinds) != 0 || count < 0 || count > k_present_max_args) return false;
    out->count = count;
    std::memcpy(out->args, p + 44, size_t(count) * 4);
    PresentOverlays& o = out->overlays;
    o.menu_wants_input = word_at(p, 0) != 0 ? 1 : 0;
    std::memcpy(&o.slide, p + 40, 4);
    uint64_t at = k_present_header_bytes;
    int32_t sizes[k_overlay_kinds][2] = {};
    for (int32_t i = 0; i < k_header_images; ++i) {
        sizes[i][0] = word_at(p, 2 + i);
        sizes[i][1] = word_at(p, 6 + i);
    }
    if (has_sizes_block(flags)) {
        if (bytes < at + k_present_sizes_bytes) return false;
        for (int32_t i = k_header_images; i < k_overlay_kinds; ++i) {
            sizes[i][0] = word_at(p + at, 2 * (i - k_header_images));
            sizes[i][1] = word_at(p + at, 2 * (i - k_header_images) + 1);
        }
        at += k_present_sizes_bytes;
    }
    for (int32_t i = 0; i < k_overlay_kinds; ++i) {
        if (!(flags & (1u << i))) continue;
        const int32_t w = sizes[i][0], h = sizes[i][1];
        if (w <= 0 || h <= 0) return false;
        const uint64_t n = 4 * uint64_t(w) * uint64_t(h);
        // Testing n alone first means the sum at + n cannot wrap in 64 bits. A 10 x 10 image needs
        // 400 bytes, so with at = 80 a payload below 480 bytes is refused.
        if (n > bytes || at + n > bytes) return false;
        o.image[i] = PresentOverlayImage{reinterpret_cast<const uint32_t*>(p + at), w, h};
        at += n;
    }
    return true;
}

// A false answer leaves nothing committed and the count unchanged. The overlays are gathered once,
// so the reserved size and the written pixels come from the same pictures.
bool gl_record_present(int32_t opcode, int32_t count, const int32_t* args)
{
    if (!gl_should_record()) return false;
    PresentOverlays o;
    present_overlays_gather(&o);
    const uint32_t bytes = present_record_bytes(o);
    uint8_t* p = glrt_ring_reserve(uint16_t(opcode), 0, bytes);
    if (!p) return false;
    present_record_write(p, o, args, count);
    glrt_ring_commit();
    // Comes after the write, when the record already has its own copy of the overlay pixels.
    gl_overlay_after_present();
    ws_take_hud_counters();
    ++g_presents_recorded;
    return true;
}

uint64_t glrt_presents_recorded() { return g_presents_recorded; }

bool glrt_replay_present_oversize(int32_t opcode, const uint8_t* payload, uint32_t bytes)
{
    PresentRecordView v;
    if (!present_record_read(payload, bytes, &v)) return false;
    const int32_t* a = v.args;
    bool result = false;
    // From here to the end call, present_overlays_current on the render thread answers with this
    // record's overlays.
    present_overlays_replay_begin(v.overlays);
    // Too few arguments for the opcode, or another opcode, draws nothing and gives false; the end
    // call still runs.
    if (opcode == k_op_present_oversize && v.count >= 6) {
        present_oversize_replay(a[0], a[1], a[2], a[3], a[4], a[5], v.overlays.menu_wants_input != 0);
        result = true;
    } else if (opcode == k_op_present_oversize_wide && v.count >= 4) {
        result = present_oversize_wide_replay(a[0], a[1], a[2], a[3], v.overlays.menu_wants_input != 0);
    }
    present_overlays_replay_end();
    return result;
}
