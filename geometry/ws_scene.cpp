// Widescreen scene classification and frame suppression: 3D gameplay is widened, title
// screens, menus, movies and full-screen 2D pictures stay 4:3. A short hold keeps the
// decision from flickering between frames.
#include "geometry/display_area.h"
#include "geometry/widescreen.h"
#include "geometry/ws_internal.h"
#include "platform/env.h"

namespace {
constexpr int k_max_values = 16;
// A stamp this old lies outside every recency window used below, even at frame 0, where its
// distance is already 1000.
constexpr int64_t k_never = -1000;

// Setters supply the queries and state values, ws_note_gte_projections keeps the counters, and the
// suppression functions own the rest. The frame stamps are mostly judged by their distance from
// the current frame.
struct Scene {
    uint32_t state_addr;
    uint32_t state_values[k_max_values];
    int state_count;
    WsQueryFn native_2d, frame_hold, mod_override;
    // GTE projection counter.
    int64_t counter_frame;
    // count covers counter_frame so far; previous_count covers the frame directly before it.
    uint32_t count, previous_count;
    // Last frame with at least 3 projections in GTE game mode, last frame with at least 48, and
    // last frame that followed another such busy frame directly.
    int64_t last_gte_frame, busy_frame, streak_frame;
    int64_t sprite_tag_frame;
    // Suppression state.
    bool hold;
    int64_t hold_start;
    bool seen;
    int64_t last_frame;
    bool movie;
    int64_t movie_frame;
    bool held_valid, held_decision, held_sequence;
    uint32_t held_key;
};
Scene s_scene;
EnvSwitch s_force_2d{"PSX_WS_FORCE_2D", ENV_ON_WHEN_ONE};

void reset_suppression_fields() {
    s_scene.hold = false;
    s_scene.hold_start = 0;
    s_scene.seen = false;
    s_scene.last_frame = 0;
    s_scene.movie = false;
    // No frame has this number, so the first call that gets as far as the movie test runs it.
    s_scene.movie_frame = -1;
    s_scene.held_valid = false;
    s_scene.held_decision = true;
    s_scene.held_sequence = false;
    s_scene.held_key = 0;
}
}  // namespace

// Keeps the registered queries, the gameplay state and the projection counters; only the hold,
// movie and held-decision fields start over.
void ws_reset_suppression() { reset_suppression_fields(); }

void ws_reset_scene() {
    // This also drops the registered queries and the gameplay state, so they must be set again
    // after a full reset.
    s_scene = Scene{};
    s_scene.counter_frame = -1;
    s_scene.last_gte_frame = s_scene.busy_frame = s_scene.streak_frame = k_never;
    s_scene.sprite_tag_frame = k_never;
    reset_suppression_fields();
}

namespace {
struct SceneInit {
    // Without this the stamps would start at 0 and count as recent activity during the first
    // frames.
    SceneInit() { ws_reset_scene(); }
} s_scene_init;

bool force_2d() { return platform_env_switch(s_force_2d); }

int64_t now() { return ws_signals()->frame(); }
// frame - stamp as an unsigned distance: a stamp in the future is far away.
uint64_t since(int64_t frame, int64_t stamp) { return uint64_t(frame - stamp); }

bool word_in(uint32_t address, const uint32_t* values, int count) {
    uint32_t word = ws_signals()->read32(address);
    for (int i = 0; i < count; i++)
        if (values[i] == word) return true;
    return false;
}

// The local viewport with the native-wide renderer while both halves are drawn.
bool split_native_active() {
    if (!ws_local_viewport_on() || !ws_local_viewport_native()) return false;
    // Starting at 255 makes a half count as not drawn unless split_ages reports a recent age for
    // it.
    uint8_t left = 255, right = 255;
    ws_signals()->split_ages(&left, &right);
    return left <= 8 && right <= 8;
}
bool split_state_matches() {
    uint32_t address = 0;
    const uint32_t* values = nullptr;
    int count = 0;
    // With no state configured, the ages of the two halves decide alone.
    if (!ws_local_viewport_state(&address, &values, &count)) return true;
    return word_in(address, values, count);
}
bool native_2d_says_3d() {
    return g_wscfg.mode == k_ws_native_wide && s_scene.native_2d && s_scene.native_2d() != 0;
}
}  // namespace

void ws_reload_force_2d() { platform_env_switch_forget(s_force_2d); }

void ws_set_gameplay_state(int addr, const int32_t* values, int count) {
    s_scene.state_addr = uint32_t(addr);
    // A null array or a negative count stores 0 values, which turns the state test in
    // ws_scene_is_3d off; a count of 20 is cut to 16.
    int n = values ? (count < 0 ? 0 : count > k_max_values ? k_max_values : count) : 0;
    s_scene.state_count = n;
    for (int i = 0; i < n; i++) s_scene.state_values[i] = uint32_t(values[i]);
}
void ws_set_native_2d_query(WsQueryFn fn) { s_scene.native_2d = fn; }
void ws_set_frame_hold_query(WsQueryFn fn) {
    s_scene.frame_hold = fn;
    // A decision held under the previous query must not be replayed for the new one.
    s_scene.held_valid = false;
    s_scene.held_decision = true;
    s_scene.held_sequence = false;
    s_scene.held_key = 0;
}
void ws_set_mod_override(WsQueryFn fn) { s_scene.mod_override = fn; }
void ws_note_sprite_tag() { s_scene.sprite_tag_frame = now(); }

void ws_scene_counters(int64_t* sprite_tag_frame, uint32_t* previous_projections, int64_t* streak_frame) {
    if (sprite_tag_frame) *sprite_tag_frame = s_scene.sprite_tag_frame;
    if (previous_projections) *previous_projections = s_scene.previous_count;
    if (streak_frame) *streak_frame = s_scene.streak_frame;
}

// May be called several times per frame; the counts add up. Calls of 30 and 20 in frame 100 make
// it busy, and if frame 99 was busy too, the streak stamp becomes 100.
void ws_note_gte_projections(uint32_t n) {
    int64_t frame = now();
    if (frame != s_scene.counter_frame) {
        // After skipped frames, or a frame number that went back, the old count does not belong to
        // the frame before, so 0 is stored.
        s_scene.previous_count = frame == s_scene.counter_frame + 1 ? s_scene.count : 0;
        s_scene.counter_frame = frame;
        s_scene.count = 0;
    }
    s_scene.count += n;
    if (g_wscfg.gte_game_mode && s_scene.count >= 3) s_scene.last_gte_frame = frame;
    if (s_scene.count >= 48 && s_scene.busy_frame != frame) {
        // Must run before busy_frame is overwritten, since it needs the stamp of the preceding
        // frame.
        if (s_scene.busy_frame == frame - 1) s_scene.streak_frame = frame;
        s_scene.busy_frame = frame;
    }
}

bool ws_scene_is_3d() {
    if (native_2d_says_3d()) return true;
    if (split_native_active() && split_state_matches()) return true;
    // A configured state word decides alone from here: a mismatch means 2D even if projections or
    // sprite tags are recent.
    if (s_scene.state_addr != 0 && s_scene.state_count > 0)
        return word_in(s_scene.state_addr, s_scene.state_values, s_scene.state_count);
    if (g_wscfg.full_2d || force_2d()) return true;
    int64_t frame = now();
    if (g_wscfg.gte_game_mode && since(frame, s_scene.last_gte_frame) < 46) return true;
    return since(frame, s_scene.sprite_tag_frame) < 3;
}

// The candidate decision before the movie test and the held frames.
static bool candidate() {
    // True asks for 4:3. The function also moves the hold along, so its result depends on earlier
    // calls.
    int64_t frame = now();
    if (!ws_scene_is_3d()) {
        s_scene.hold = false;
        return true;
    }
    if (native_2d_says_3d()) return false;
    if (split_native_active() && split_state_matches()) return false;
    // These settings are final: neither the coverage test nor the hold can bring back 4:3.
    if (g_wscfg.full_2d || force_2d() || g_wscfg.gte_game_mode) return false;
    int64_t a = 0, b = 0;
    if (ws_signals()->coverage(&a, &b) && a == b && since(frame, a) < 7) {
        s_scene.hold = false;
        return true;
    }
    uint64_t t1 = since(frame, ws_signals()->offscreen_stamp());
    uint64_t t2 = since(frame, s_scene.busy_frame);
    // If the frame number has gone back, hold_start no longer measures anything, so the hold is
    // dropped.
    if (s_scene.seen && frame < s_scene.last_frame) s_scene.hold = false;
    s_scene.seen = true;
    s_scene.last_frame = frame;
    // Only a recent offscreen stamp can start a hold; it also renews a running one.
    if (t1 <= 6) {
        s_scene.hold = true;
        s_scene.hold_start = frame;
        return false;
    }
    // Busy projection frames prolong an existing hold but never start one.
    if (s_scene.hold && t2 < 3) {
        s_scene.hold_start = frame;
        return false;
    }
    if (!s_scene.hold) return true;
    // With hold_start at 100 and no renewal, frames 101 to 106 stay wide and frame 107 returns to
    // 4:3.
    if (since(frame, s_scene.hold_start) < 7) return false;
    s_scene.hold = false;
    return true;
}

bool ws_frame_suppressed() {
    if (g_wscfg.mode == k_ws_off) return false;
    if (s_scene.mod_override && s_scene.mod_override() != 0) return true;
    // Called before the movie and held-frame tests so that the hold keeps advancing even when one
    // of those settles the result.
    bool s = candidate();
    bool plain = g_wscfg.mode != k_ws_native_wide || !s_scene.frame_hold;
    if (plain && s) return true;
    int64_t frame = now();
    DisplayArea a{};
    ws_signals()->display(&a);
    // The movie test runs at most once per frame; further calls in that frame reuse its result.
    if (s_scene.movie_frame != frame) {
        s_scene.movie_frame = frame;
        s_scene.movie = a.depth24 != 0 || ws_signals()->mdec_recent(30);
    }
    if (plain) return s_scene.movie;
    int q = s_scene.frame_hold();
    if (s_scene.movie) {
        // A movie becomes the held decision too, so held frames right after it stay 4:3.
        s_scene.held_valid = true;
        s_scene.held_decision = true;
        s_scene.held_sequence = false;
        return true;
    }
    // Packs the display position: x = 320 and y = 240 give 240 * 1024 + 320 = 246080.
    uint32_t key = (uint32_t(a.display_y) << 10) | uint32_t(a.display_x);
    bool use_held = false;
    // Answer 1 holds and remembers the display position. Answer 2 continues that sequence only at
    // the same position. Anything else ends it.
    if (q == 1) {
        s_scene.held_key = key;
        s_scene.held_sequence = true;
        use_held = true;
    } else if (q == 2 && s_scene.held_sequence && s_scene.held_key == key) {
        use_held = true;
    }
    // If nothing valid is held yet, the current decision is stored below and the following held
    // frames repeat it.
    if (use_held && s_scene.held_valid) return s_scene.held_decision;
    if (!use_held) s_scene.held_sequence = false;
    s_scene.held_valid = true;
    s_scene.held_decision = s;
    return s;
}
