// The widescreen camera of the command being drawn: which packets belong to a background
// layer list, the camera record of a packet, and the wrapper's camera step before each
// command (native-wide side margins cleared once per draw-area row and frame, and the record
// handed to the renderer). Everything here waits for a layer list or camera sources; without
// them no command is touched.
#include "geometry/widescreen.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/renderer.h"
#include "gpu/ws_draw.h"

namespace {

constexpr uint32_t k_layer_tag = 0x515A4247u;
constexpr uint32_t k_layer_tag_short_x = 0x515A4248u;  // camera x in the low 16 bits
constexpr int32_t k_max_camera_width = 384;
constexpr int32_t k_rows = 512;

// Frame and layer-list generation at which each draw-area top row had its sides cleared.
struct SideStamps {
    int64_t frame[k_rows];
    uint32_t generation[k_rows];
};
SideStamps g_sides = [] {
    SideStamps s{};
    for (int64_t& f : s.frame) f = -1;
    return s;
}();

uint32_t guest_word(uint32_t address) { return ws_signals()->read32(address); }
int64_t frame_now() { return ws_signals()->frame(); }
bool source_known() { return g_regs.gp0_cmd_source_addr != 0xFFFFFFFFu; }

// Width of the picture: the local-viewport half width, else the display width (0 when none).
int32_t raw_picture_width() {
    int32_t x0 = 0, half = 0;
    if (ws_native_layout(&x0, &half, nullptr, nullptr) && half > 0) return half;
    DisplayArea a{};
    ws_display_area(&a);
    return a.width;
}

// Camera sources configured, native wide on for the frame and a picture the record fits.
bool camera_applies() {
    const int32_t d = raw_picture_width();
    return ws_camera_sources_set() && ws_native_wide_now() && (d > 0 ? d : 320) <= k_max_camera_width;
}

// Clears the wide surface's side margins beside the draw area once per top row and frame.
void clear_sides(const CameraRecord& c) {
    uint32_t generation = 0;
    const bool list = ws_layer_list(nullptr, nullptr, &generation);
    if (!(ws_camera_sources_set() || list) || !ws_native_wide_now()) return;
    if (raw_picture_width() > k_max_camera_width) return;
    if (!list && c.left_pad == 0 && c.right_pad == 0) return;
    const int32_t top = g_regs.draw_area_top;
    if (top < 0 || top >= k_rows) return;
    const int64_t frame = frame_now();
    if (g_sides.frame[top] == frame && (!list || g_sides.generation[top] == generation)) return;
    if (!gpu_is_recent_display_start(uint32_t(g_regs.draw_area_left))) return;
    g_sides.frame[top] = frame;
    g_sides.generation[top] = generation;
    renderer_wide_fill_sides(g_regs.draw_area_left, top, g_regs.draw_area_bottom - top + 1, 0, 3);
}

// Packets the HUD must keep at their 4:3 place: no shift and no pads.
bool packet_keeps_hud_place() {
    uint32_t lo = 0, hi = 0;
    if (ws_nw_left_hud_packet(&lo, &hi)) {
        const uint32_t a = g_regs.gp0_cmd_source_addr & 0x1FFFFFFFu;
        if (a >= lo && a < hi) return true;
    }
    if (ws_layer_list(nullptr, nullptr, nullptr) && ws_prim_is_marked()) return false;
    return gpu_packet_anchor_lookup(nullptr) == 1;
}

}  // namespace

uint32_t gpu_tagged_packet_base() {
    uint32_t base = 0, size = 0;
    if (!ws_layer_list(&base, &size, nullptr) || !source_known()) return 0;
    const uint32_t src = g_regs.gp0_cmd_source_addr;
    if (src == 4) return 0;
    const uint32_t rel = (src & 0x1FFFFFFFu) - (base & 0x1FFFFFFFu) - 4;
    if ((rel & 31) != 0 || size < 32 || rel > size - 32) return 0;
    const uint32_t tag = guest_word(src + 24) & 0x7FFFFFFFu;
    if (tag != k_layer_tag && tag != k_layer_tag_short_x) return 0;
    return src - 4;
}

bool gpu_layer_sprite(GpuLayerSprite* out) {
    *out = GpuLayerSprite{0, false};
    if ((g_regs.gp0_cmd_buf[0] >> 24 & 0xFC) != 0x7C || gpu_tagged_packet_base() == 0) return false;
    const uint32_t src = g_regs.gp0_cmd_source_addr;
    const uint32_t tag = guest_word(src + 24);
    if ((tag & 0x7FFFFFFFu) != k_layer_tag_short_x) return false;
    out->bank = int32_t(guest_word(src + 12) >> 16);
    out->mirrored = (tag >> 31) != 0;
    return true;
}

bool gpu_vertex_is_wide() {
    if (!ws_layer_list(nullptr, nullptr, nullptr)) return false;
    if (gpu_tagged_packet_base() != 0) return true;
    return ws_native_wide_now() && ws_prim_is_marked();
}

namespace {

// The packet's own camera over the engine's record already in *out.
void packet_camera_over(CameraRecord* out) {
    if (gpu_tagged_packet_base() == 0) {
        // Packets of a background layer take the camera noted for the layer's address range.
        CameraRecord layer{};
        if (camera_applies() && source_known() && ws_layer_camera_lookup(g_regs.gp0_cmd_source_addr, &layer))
            *out = layer;
    } else {
        const uint32_t src = g_regs.gp0_cmd_source_addr;
        const uint32_t tag = guest_word(src + 24) & 0x7FFFFFFFu;
        const uint32_t raw_x = guest_word(src + 12);
        const int32_t cam_x = tag == k_layer_tag_short_x ? int32_t(int16_t(raw_x & 0xFFFF)) : int32_t(raw_x);
        const int32_t left_pad = int32_t(guest_word(src + 16)), right_pad = int32_t(guest_word(src + 20));
        out->shift = cam_x;
        out->left_pad = left_pad;
        out->right_pad = right_pad;
        if (ws_mode() == k_ws_native_wide) {
            const int32_t h = ws_frame_suppressed() ? 0 : ws_native_margin();
            out->left_extra = cam_x + h - left_pad;
            out->right_extra = 2 * h - right_pad - (cam_x + h);
        } else {
            out->left_extra = cam_x - left_pad;
            out->right_extra = -right_pad - cam_x;
        }
    }
}

}  // namespace

void gpu_packet_camera_params(CameraRecord* out) {
    if (!out) return;
    ws_camera_params(out);
    packet_camera_over(out);
}

void gpu_ws_camera_step(uint32_t opcode) {
    if (!ws_layer_list(nullptr, nullptr, nullptr) && !ws_camera_sources_set()) return;
    CameraRecord c{};
    ws_camera_params(&c);
    if (opcode >= 0x20 && opcode <= 0x7F) clear_sides(c);
    packet_camera_over(&c);
    if (ws_native_wide_now() && source_known() && packet_keeps_hud_place()) c.shift = c.left_pad = c.right_pad = 0;
    renderer_wide_set_params(camera_applies() ? 1 : 0, c.shift, c.left_pad, c.right_pad);
}

void gpu_ws_camera_reset() {
    for (int64_t& f : g_sides.frame) f = -1;
}
