// Native-wide 2D scenes: the camera extents that split the extra width between the left and
// right sides by how far the camera may still scroll, and the column refill of scrolling
// background layers (the game streams only the 4:3 columns of each layer into a ring of
// tile cells; the refill clears or fills the columns the wide picture adds). All guest
// addresses come from game.toml; with any of them 0 the matching piece stays off.
#include "core/bus.h"
#include "geometry/widescreen.h"
#include "geometry/ws_gpu_links.h"
#include "geometry/ws_internal.h"

namespace {

constexpr int k_max_layers = 8;
constexpr uint32_t k_ring_rows = 32;
constexpr int32_t k_max_half_width = 384;

struct LayerRecord {
    uint32_t list, kind_bits;
    int64_t frame;
    // The layer's camera record: the guest address range [start, end) of its packets, the
    // frame it was noted in and the layer's camera values then.
    uint32_t record_start, record_end;
    int64_t record_frame;
    CameraRecord camera;
};

struct LayerFix {
    // Camera sources and the held record.
    uint32_t cam_x, cam_min, cam_max, cam_enable;
    bool bounds_use;
    int32_t bounds_min, bounds_max;
    CameraRecord held;
    int64_t held_frame;
    // Column refill.
    LayerFixParams params;
    int32_t column_count;
    bool link;
    bool refill;
    int refill_cols;
    int64_t refill_frame;
    int64_t reveal_frame;  // last frame of the clear-reveal fill
    uint32_t layer_updates;
    LayerRecord layers[k_max_layers];
    int current;
    uint32_t list_addr, list_size;
    uint32_t list_generation;  // raised by every change of the layer list
    bool list_active;
};

LayerFix s_fix;

void host_write16(uint32_t address, uint32_t value) { bus_host_write16(address, uint16_t(value)); }
void (*s_write16)(uint32_t, uint32_t) = host_write16;

constexpr LayerFixParams k_params_off{0, 0, 0, 0, 64, 3, 84, 1000};

void reset_state() {
    const uint32_t generation = s_fix.list_generation;
    s_fix = LayerFix{};
    s_fix.list_generation = generation + 1;  // stamps of the old list never match again
    s_fix.params = k_params_off;
    s_fix.held_frame = -1;
    s_fix.refill_frame = -1;
    s_fix.reveal_frame = -1;
    s_fix.column_count = 21;
    s_fix.link = true;
    s_fix.refill = true;
    for (LayerRecord& l : s_fix.layers) l.frame = l.record_frame = -1;
}

struct LayerFixInit {
    LayerFixInit() { reset_state(); }
} s_init;

int64_t now() { return ws_signals()->frame(); }
int32_t read_s16(uint32_t a) { return int16_t(ws_signals()->read16(a)); }
uint32_t read8(uint32_t a) { return ws_signals()->read8(a); }

bool sources_configured() { return s_fix.cam_x && s_fix.cam_min && s_fix.cam_max && s_fix.cam_enable; }

bool tables_configured() {
    const LayerFixParams& p = s_fix.params;
    return p.layer_base && p.ring_base && p.map_size_addr && p.layer_stride_addr && p.ring_cols && p.layer_count;
}

int32_t default_extra() { return ws_native_wide_now() ? ws_native_margin() : 0; }

// The hooks act only while native-wide is on for the frame, no layer list is active and the
// picture is not wider than the game's layers allow.
bool hooks_apply() { return ws_native_wide_now() && !s_fix.list_active && ws_half_width() <= k_max_half_width; }

bool held_live() {
    const int64_t f = now();
    return sources_configured() && ws_native_wide_now() &&
           ws_half_width() <= k_max_half_width && s_fix.held_frame >= 0 &&
           (s_fix.held_frame == f || s_fix.held_frame == f - 1);
}

uint32_t layer_struct(int i) { return s_fix.params.layer_base + uint32_t(i) * s_fix.params.layer_struct_stride; }

// Columns added on the left and on the right for the current layer.
void extra_columns(int32_t* left, int32_t* right) {
    CameraRecord r{};
    ws_layer_extents(&r, s_fix.current);
    *left = r.left_extra > 0 ? (r.left_extra + 15) / 16 : 0;
    *right = r.right_extra > 0 ? (r.right_extra + 15) / 16 : 0;
}

void once_per_frame() {
    const int64_t f = now();
    if (s_fix.refill_frame == f) return;
    s_fix.refill_frame = f;
    ws_update_camera_extents();
    if (s_fix.refill) ws_gallo_refill();
}

// Walks the columns the wide picture adds to each layer: clear (x left of 0) or fill from the
// tile map. With write set the ring is written; otherwise cells are compared.
struct RefillCount {
    int columns, cells, bad;
};

RefillCount walk_columns(bool write) {
    RefillCount n{0, 0, 0};
    const LayerFixParams& p = s_fix.params;
    if (!tables_configured()) return n;
    int32_t left = 0, right = 0;
    extra_columns(&left, &right);
    const uint32_t map = ws_signals()->read32(0x1F800004);
    const uint32_t tiles = ws_signals()->read32(0x1F800008);
    const uint32_t map_rows = read8(p.map_size_addr);
    const uint32_t map_stride = ws_signals()->read16(p.layer_stride_addr);
    const uint32_t layers = p.layer_count < k_max_layers ? p.layer_count : k_max_layers;
    for (uint32_t i = 0; i < layers; i++) {
        const uint32_t ls = layer_struct(int(i));
        int32_t sx = read_s16(ls + 10), sy = read_s16(ls + 14);
        const uint32_t link = read8(ls + 82) & 0x7F;
        if (s_fix.link && link < layers && link != i) {
            sx += read_s16(layer_struct(int(link)) + 10);
            sy += read_s16(layer_struct(int(link)) + 14);
        }
        const uint32_t ring = p.ring_base + i * p.ring_cols * 64;
        const uint32_t rows = sy < 16 ? 17 : 18;
        const uint32_t first_row = uint32_t(sy >= 0 ? sy / 16 : 0);
        const int32_t tile_min = int32_t(read8(ls + 77)) * 16, tile_max = int32_t(read8(ls + 78)) * 16 + 15;
        for (int32_t j = -left; j <= right + s_fix.column_count - 1; j++) {
            const int32_t x = sx + 16 * j;
            const uint32_t col = uint32_t(x >> 4) & (p.ring_cols - 1);
            const bool clear = x < 0;
            const int32_t tc = x >> 4;
            for (uint32_t r = 0; r < rows; r++) {
                const uint32_t row = (first_row + r) % k_ring_rows;
                const uint32_t cell = ring + (row * p.ring_cols + col) * 2;
                uint32_t value = 0;
                if (!clear && tc >= tile_min && tc <= tile_max && first_row + r < map_rows * 16 && map) {
                    const uint32_t index = ws_signals()->read16(map + ((first_row + r) * map_stride + uint32_t(tc)) * 2);
                    value = tiles ? ws_signals()->read16(tiles + index * 2) : index;
                }
                if (write)
                    s_write16(cell, value);
                else if (ws_signals()->read16(cell) != value)
                    n.bad++;
                n.cells++;
            }
            if (!clear) n.columns++;
        }
    }
    return n;
}

}  // namespace

// ---- Camera extents ----------------------------------------------------------------------------

void ws_set_camera_sources(uint32_t x_addr, uint32_t min_addr, uint32_t max_addr, uint32_t enable_addr) {
    s_fix.cam_x = x_addr;
    s_fix.cam_min = min_addr;
    s_fix.cam_max = max_addr;
    s_fix.cam_enable = enable_addr;
    s_fix.held_frame = -1;
}

void ws_set_camera_bounds(bool use, int32_t min, int32_t max) {
    s_fix.bounds_use = use;
    s_fix.bounds_min = min;
    s_fix.bounds_max = max;
}

void ws_update_camera_extents() {
    if (!sources_configured()) return;
    const int32_t b = ws_native_margin();
    const int32_t f = read_s16(s_fix.cam_x);
    int32_t d = read_s16(s_fix.cam_min), e = read_s16(s_fix.cam_max);
    if (s_fix.bounds_use && s_fix.bounds_max >= s_fix.bounds_min) {
        d = s_fix.bounds_min;
        e = s_fix.bounds_max;
    }
    CameraRecord r{b, b, 0, 0, 0};
    if (!(e < f || f < d || b <= 0 || e < d)) {
        const int32_t room = f - d;
        const int32_t rr = 2 * b - (room < b ? room : b);
        r.right_extra = (e - f) < rr ? (e - f) : rr;
        const int32_t t = 2 * b - r.right_extra;
        r.left_extra = room < t ? room : t;
        r.left_pad = (t - r.left_extra) / 2;
        r.right_pad = t - r.left_extra - r.left_pad;
        r.shift = r.left_extra + r.left_pad - b;
    }
    if (read8(s_fix.cam_enable) == 0) r = CameraRecord{b, b, 0, 0, 0};
    s_fix.held = r;
    s_fix.held_frame = now();
}

void ws_camera_params(CameraRecord* out) {
    if (!out) return;
    if (held_live()) {
        *out = s_fix.held;
        return;
    }
    const int32_t n = default_extra();
    *out = CameraRecord{n, n, 0, 0, 0};
}

bool ws_camera_record_live() { return held_live(); }

// ---- Layer parameters and records ---------------------------------------------------------------------

void ws_set_layer_fix_params(const LayerFixParams* params) {
    LayerFixParams p = params ? *params : k_params_off;
    // The ring wraps by masking: a column count that is not a power of two switches it off.
    if (p.ring_cols == 0 || (p.ring_cols & (p.ring_cols - 1)) != 0) p.ring_cols = 0;
    s_fix.params = p;
}
void ws_layer_fix_params(LayerFixParams* out) {
    if (out) *out = s_fix.params;
}
void ws_set_layer_link(bool on) { s_fix.link = on; }
void ws_set_layer_list(uint32_t addr, uint32_t size) {
    s_fix.list_addr = addr;
    s_fix.list_size = size;
    s_fix.list_generation++;
    s_fix.list_active = (addr & 31) == 0 && addr != 0 && size >= 32;
}
bool ws_layer_list(uint32_t* addr, uint32_t* size, uint32_t* generation) {
    if (addr) *addr = s_fix.list_active ? s_fix.list_addr : 0;
    if (size) *size = s_fix.list_active ? s_fix.list_size : 0;
    if (generation) *generation = s_fix.list_generation;
    return s_fix.list_active;
}
bool ws_camera_sources_set() { return sources_configured(); }

void ws_note_layer(int index, uint32_t address, uint32_t kind_bits) {
    if (index < 0 || index >= k_max_layers || ws_half_width() > k_max_half_width || !sources_configured()) return;
    s_fix.current = index;
    LayerRecord& l = s_fix.layers[index];
    l.list = address;
    l.kind_bits = kind_bits;
    l.frame = now();
    if (s_fix.list_active) {
        ws_update_camera_extents();
        if (index == 0) s_fix.layer_updates++;
    }
}

void ws_layer_extents(CameraRecord* out, int layer) {
    if (!out) return;
    ws_camera_params(out);
    if (layer < 0 || layer >= k_max_layers || !s_fix.params.layer_base) return;
    const LayerRecord& l = s_fix.layers[layer];
    if (!(l.kind_bits & (1u << layer))) return;
    const uint32_t ls = layer_struct(layer);
    if (!(read8(ls + 82) & 0x80)) return;
    // The layer's map ends limit how far the wide picture can reach on either side.
    const int32_t scroll = read_s16(ls + 10);
    const int32_t map_left = int32_t(read8(ls + 77)) * 256, map_right = (int32_t(read8(ls + 78)) + 1) * 256;
    const int32_t view = ws_display_width();
    const int32_t room_left = scroll - map_left > 0 ? scroll - map_left : 0;
    const int32_t room_right = map_right - (scroll + view) > 0 ? map_right - (scroll + view) : 0;
    if (out->left_extra > room_left) out->left_extra = room_left;
    if (out->right_extra > room_right) out->right_extra = room_right;
}

void ws_note_layer_record_range(int index, uint32_t start, uint32_t end) {
    if (index < 0 || index >= k_max_layers) return;
    LayerRecord& l = s_fix.layers[index];
    l.record_start = start;
    l.record_end = end;
    l.record_frame = now();
    ws_layer_extents(&l.camera, index);
}

void ws_note_layer_record(int index, uint32_t address) { ws_note_layer_record_range(index, address, address); }

bool ws_layer_camera_lookup(uint32_t address, CameraRecord* out) {
    const int64_t f = now();
    const uint32_t a = address & 0x1FFFFFFFu;
    for (const LayerRecord& l : s_fix.layers) {
        if (l.record_frame < 0 || (l.record_frame != f && l.record_frame != f - 1)) continue;
        if (a < (l.record_start & 0x1FFFFFFFu) || a >= (l.record_end & 0x1FFFFFFFu)) continue;
        if (out) *out = l.camera;
        return true;
    }
    return false;
}

int32_t ws_layer_camera_record(int layer, uint32_t* out) {
    if (out) *out = (layer >= 0 && layer < k_max_layers) ? s_fix.layers[layer].record_start : 0;
    const int32_t half = ws_half_width();
    return half > 0 ? half : 320;
}

uint32_t ws_layer_updates() { return s_fix.layer_updates; }

// ---- Layer hooks ------------------------------------------------------------------------------------

int32_t ws_layer_count_hook(int32_t count) {
    if (!hooks_apply()) return count;
    s_fix.column_count = count;
    once_per_frame();
    int32_t left = 0, right = 0;
    extra_columns(&left, &right);
    return count + left + right;
}

int32_t ws_layer_startcol_hook(int32_t start, int32_t mask) {
    if (!hooks_apply()) return start;
    once_per_frame();
    int32_t left = 0, right = 0;
    extra_columns(&left, &right);
    return (start - left) & mask;
}

int32_t ws_layer_startcol64_hook(int32_t start) {
    if (!hooks_apply()) return start;
    once_per_frame();
    int32_t left = 0, right = 0;
    extra_columns(&left, &right);
    return ((start - left) % 64 + 64) % 64;
}

int32_t ws_layer_startx_hook(int32_t x) {
    if (!hooks_apply()) return x;
    int32_t left = 0, right = 0;
    extra_columns(&left, &right);
    return x - 16 * left;
}

int32_t ws_layer_stream_hook(int32_t value) {
    if (!hooks_apply()) return value;
    int32_t left = 0, right = 0;
    extra_columns(&left, &right);
    return value + 16 * right;
}

bool ws_layer_cap_hook(int32_t value, int32_t cap) {
    if (!hooks_apply()) return value < cap;
    int32_t left = 0, right = 0;
    extra_columns(&left, &right);
    return (left + right) != 0 ? value < int32_t(s_fix.params.packet_cap) : value < cap;
}

// ---- Column refill ------------------------------------------------------------------------------------

bool ws_gallo_freshfix_set(bool on) {
    s_fix.refill = on;
    return s_fix.refill;
}
bool ws_gallo_freshfix_enabled() { return s_fix.refill; }
int ws_gallo_refill_cols() { return s_fix.refill_cols; }

void ws_gallo_refill() {
    s_fix.refill_cols = 0;
    if (!s_fix.refill || !hooks_apply() || ws_native_margin() <= 0) return;
    s_fix.refill_cols = walk_columns(true).columns;
}

int ws_gallo_freshfix_validate(int* bad) {
    RefillCount n{0, 0, 0};
    if (hooks_apply() && ws_native_margin() > 0) n = walk_columns(false);
    if (bad) *bad = n.bad;
    return n.cells;
}

// ---- Clear-reveal fill --------------------------------------------------------------------------------

bool ws_layer_refill_idle() {
    return !(s_fix.refill && tables_configured() && hooks_apply() && ws_native_margin() > 0);
}

// Without the column refill nothing draws the margins of a frame buffer the game clears for a
// reveal: each displayed buffer's sides are blackened once per frame instead.
int ws_clear_reveal_fill() {
    const int64_t f = now();
    if (s_fix.reveal_frame == f) return 0;
    if (!ws_clear_reveal() || ws_mode() != k_ws_native_wide || !ws_layer_refill_idle()) return 0;
    s_fix.reveal_frame = f;
    uint32_t starts[4];
    const int n = ws_signals()->display_starts(starts);
    for (int i = 0; i < n && i < 4; i++) ws_gpu_links.wide_fill_sides(int32_t(starts[i]), 0, 512, 0, 3);
    return n;
}

void ws_reset_layer_fix() { reset_state(); }
void ws_set_layer_write16(void (*write16)(uint32_t address, uint32_t value)) {
    s_write16 = write16 ? write16 : host_write16;
}
