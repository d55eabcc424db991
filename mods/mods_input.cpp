// Mod input hooks and the per-player sampling sequence (see mod_input.h).
#include "mods/mod_input.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t k_source_size = 28;
constexpr uint32_t k_source_frame_size = 44;
constexpr uint32_t k_pad_frame_size = 40;
constexpr uint32_t k_registration_size = 24;
// Invalid answers are counted per player and reported when the count before the increment divides
// by 600: the 1st, the 601st, the 1201st. A failing callback thus does not flood stderr.
constexpr uint32_t k_log_every = 600;

// Both stages follow one scheme: a removed hook leaves a flag behind, and the next run delivers
// neutral input once and clears it, so buttons the hook held down do not stay pressed.
struct PlayerHooks {
    ModControllerSource source = nullptr;
    bool source_removed = false;  // one flagged neutral delivery is owed
    ModInputSourceState cached = {};
    bool cached_removed = false;
    bool cache_valid = false;
    uint32_t invalid_sources = 0;
    ModPadTransformRegistration transform = {};
    bool transform_registered = false;
    bool transform_removed = false;  // one neutral frame is owed
    uint32_t invalid_frames = 0;
};
PlayerHooks g_players[2];

// Buttons are active low, so 0xFFFF means nothing pressed; 128 is the stick centre.
ModInputSourceState neutral_source()
{
    return ModInputSourceState{k_source_size, 0xFFFF, {128, 128, 128, 128}, 1};
}

// Keeps the caller's controller type, so going neutral does not look like a change of controller.
// The three negcon values rest at 0, not at 128.
ModPadFrame neutral_frame(uint32_t type)
{
    return ModPadFrame{k_pad_frame_size, 0xFFFF, type, {128, 128, 128, 128}, {0, 0, 0}};
}

bool source_state_valid(const ModInputSourceState& s)
{
    if (s.size != k_source_size || s.buttons > 0xFFFF || s.analog > 1) return false;
    for (uint32_t v : s.sticks)
        if (v > 255) return false;
    return true;
}

// Bit n of the mask permits type n: mask 10 (binary 1010) permits types 1 and 3. Testing type <= 3
// first also keeps the shift count in range for any value a mod returns.
bool type_allowed(uint32_t type, uint32_t allowed_types) { return type <= 3 && (allowed_types >> type) & 1u; }

bool frame_valid(const ModPadFrame& f, uint32_t allowed_types)
{
    if (f.struct_size != k_pad_frame_size || f.buttons > 0xFFFF || !type_allowed(f.type, allowed_types)) return false;
    for (uint32_t v : f.sticks)
        if (v > 255) return false;
    for (uint32_t v : f.negcon)
        if (v > 255) return false;
    return true;
}

}  // namespace

// ---- Controller sources ----

bool mod_input_set_controller_source(uint32_t player, ModControllerSource fn)
{
    if (player > 1) return false;
    PlayerHooks& p = g_players[player];
    // A new source cancels an owed neutral delivery. Removing when no source is set changes
    // nothing here, so a delivery still owed from an earlier removal stays owed.
    if (fn) p.source_removed = false;
    else if (p.source) p.source_removed = true;
    p.source = fn;
    // Without this the rest of the frame would still get the previous source's answer.
    p.cache_valid = false;
    p.invalid_sources = 0;
    return true;
}

void mod_input_clear_controller_sources()
{
    for (PlayerHooks& p : g_players) {
        if (p.source) p.source_removed = true;
        p.source = nullptr;
        p.cache_valid = false;
        p.invalid_sources = 0;
    }
}

// Must run once per sampled frame: until the cache is dropped, a source is not asked again and its
// last answer repeats.
void mod_input_begin_frame()
{
    for (PlayerHooks& p : g_players) p.cache_valid = false;
}

bool mod_input_has_controller_source(uint32_t player) { return player <= 1 && g_players[player].source; }

bool mod_input_run_controller_source(uint32_t player, ModInputSourceState* state, bool* removed)
{
    if (removed) *removed = false;
    if (player > 1 || !state) return false;
    PlayerHooks& p = g_players[player];
    // A valid cache counts even without a source: after a removal was delivered, later reads in
    // the same frame get the same flagged neutral state.
    if (!p.source && !p.source_removed && !p.cache_valid) return false;
    if (p.cache_valid) {
        *state = p.cached;
        if (removed) *removed = p.cached_removed;
        return true;
    }
    *state = neutral_source();
    bool flag = false;
    // An owed removal implies a null source, since setting a callback clears the flag. The
    // branches below therefore have a callback to call.
    if (p.source_removed) {
        p.source_removed = false;
        flag = true;
    } else if (!p.source(state)) {
        *state = neutral_source();
    } else if (!source_state_valid(*state)) {
        const uint32_t before = p.invalid_sources++;
        if (before % k_log_every == 0)
            std::fprintf(stderr,
                         "korvinale: mod controller source (player %u) returned an invalid state (struct_size %u, "
                         "expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so "
                         "far)\n",
                         player, state->size, k_source_size, state->buttons, state->sticks[0], state->sticks[1],
                         state->sticks[2], state->sticks[3], state->analog, p.invalid_sources);
        *state = neutral_source();
    } else if (state->analog == 0) {
        // A digital source has no sticks, so whatever the callback left in them is replaced by the
        // centre.
        for (uint32_t& v : state->sticks) v = 128;
    }
    p.cached = *state;
    p.cached_removed = flag;
    p.cache_valid = true;
    if (removed) *removed = flag;
    return true;
}

// ---- Pad transforms ----

bool mod_input_set_pad_transform(uint32_t player, const ModPadTransformRegistration* registration)
{
    if (player > 1) return false;
    PlayerHooks& p = g_players[player];
    if (!registration) {
        if (p.transform_registered) p.transform_removed = true;
        p.transform_registered = false;
        p.transform = ModPadTransformRegistration{};
        return true;
    }
    const ModPadTransformRegistration& r = *registration;
    // The mask has one bit for each type 0 to 3, hence 1 to 15, and the initial type must be one
    // it permits: mask 2 goes only with initial type 1.
    const bool ok = r.struct_size == k_registration_size && r.callback && r.allowed_types >= 1 &&
                    r.allowed_types <= 15 && type_allowed(r.initial_type, r.allowed_types);
    if (!ok) {
        std::fprintf(stderr,
                     "korvinale: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                     "allowed_types 0x%x, initial_type %u\n",
                     player, r.struct_size, k_registration_size, r.callback ? "set" : "NULL", r.allowed_types,
                     r.initial_type);
        // The registration already in force, or an owed neutral frame, is left as it was.
        return false;
    }
    p.transform = r;
    p.transform_registered = true;
    p.transform_removed = false;
    p.invalid_frames = 0;
    return true;
}

void mod_input_clear_pad_transforms()
{
    for (PlayerHooks& p : g_players) {
        if (p.transform_registered) p.transform_removed = true;
        p.transform_registered = false;
        p.transform = ModPadTransformRegistration{};
        p.invalid_frames = 0;
    }
}

uint32_t mod_input_pad_transform_initial_type(uint32_t player)
{
    if (player > 1 || !g_players[player].transform_registered) return 0xFFFFFFFFu;
    return g_players[player].transform.initial_type;
}

// True means the caller has a frame to apply, even if the callback declined or its answer failed
// validation; false means there is no transform and the pad stays as it is.
bool mod_input_run_pad_transform(uint32_t player, const ModPadSourceFrame* source, const ModPadFrame* current,
                                 ModPadFrame* out)
{
    if (player > 1 || !source || !out) return false;
    PlayerHooks& p = g_players[player];
    if (p.transform_removed && !p.transform_registered) {
        p.transform_removed = false;
        *out = neutral_frame(source->type);
        return true;
    }
    if (!p.transform_registered) return false;
    ModPadFrame working;
    if (current) {
        working = *current;
    } else {
        working = ModPadFrame{k_pad_frame_size, source->buttons, source->type, {}, {0, 0, 0}};
        for (int i = 0; i < 4; ++i) working.sticks[i] = source->sticks[i];
    }
    // The callback edits a copy, so one that returns false after partial writes leaves nothing
    // behind: the untouched working frame goes out.
    ModPadFrame answer = working;
    if (!p.transform.callback(source, &answer)) {
        *out = working;
        return true;
    }
    if (frame_valid(answer, p.transform.allowed_types)) {
        *out = answer;
        return true;
    }
    const uint32_t before = p.invalid_frames++;
    if (before % k_log_every == 0)
        std::fprintf(stderr,
                     "korvinale: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                     "buttons 0x%x); delivering neutral (%u so far)\n",
                     player, answer.struct_size, answer.type, answer.buttons, p.invalid_frames);
    *out = neutral_frame(source->type);
    return true;
}

bool mod_input_frame_is_empty(const uint32_t* words)
{
    if (!words) return false;
    for (int i = 0; i < 10; ++i)
        if (words[i]) return false;
    return true;
}

// ---- The per-player sampling sequence ----

void mod_input_pad_frames(int player, const PadRecord* pad, ModPadSourceFrame* source, ModPadFrame* current)
{
    *current = ModPadFrame{k_pad_frame_size, pad->buttons, pad->type, {}, {0, 0, 0}};
    *source = ModPadSourceFrame{k_source_frame_size, uint32_t(player), pad->buttons, {}, pad->type, 0, 0, 0};
    for (int i = 0; i < 4; ++i) current->sticks[i] = source->sticks[i] = pad->sticks[i];
}

void mod_input_apply_pad_frame(const ModPadFrame* frame, bool blocked, PadRecord* pad)
{
    ModPadFrame out = *frame;
    // Blocking wipes the values but keeps the type, so the guest sees an idle controller of the
    // same kind.
    if (blocked) {
        out.buttons = 0xFFFF;
        for (uint32_t& v : out.sticks) v = 128;
        for (uint32_t& v : out.negcon) v = 0;
    }
    pad->buttons = uint16_t(out.buttons);
    pad->type = uint8_t(out.type);
    if (out.type == 0) {
        for (uint8_t& b : pad->sticks) b = 0x80;
    } else if (out.type == 3) {
        // The twist controller's bytes: twist, L, I, II.
        pad->sticks[0] = uint8_t(out.sticks[0]);
        // For example, twist 200 with negcon {10, 20, 30} gives the bytes 200, 30, 10, 20. A
        // blocked frame gives 128, 0, 0, 0.
        pad->sticks[1] = uint8_t(out.negcon[2]);
        pad->sticks[2] = uint8_t(out.negcon[0]);
        pad->sticks[3] = uint8_t(out.negcon[1]);
    } else {
        for (int i = 0; i < 4; ++i) pad->sticks[i] = uint8_t(out.sticks[i]);
    }
}

namespace {

// Step 4: the transform stage rewrites the pad from the frame it answers.
void run_transform_stage(const InputHostCallbacks* st, int player, PadRecord* pad, bool blocked, bool sourced)
{
    ModPadSourceFrame source;
    ModPadFrame current;
    mod_input_pad_frames(player, pad, &source, &current);
    // Only the source frame receives the raw sticks; the current frame keeps the pad's own. A
    // callback can thus build an analogue answer from a pad that reports type 0.
    if (!sourced && !blocked && pad->type == 0 && st->read_raw_pad) {
        uint16_t buttons = 0xFFFF;
        uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
        if (st->read_raw_pad(st->user, player, &buttons, sticks)) {
            source.buttons = buttons;
            for (int i = 0; i < 4; ++i) source.sticks[i] = sticks[i];
        }
    }
    if (st->trigger_levels) {
        uint8_t flags = 0, lt = 0, rt = 0;
        st->trigger_levels(st->user, player, &flags, &lt, &rt);
        // The flags pass through even while blocked; only the two levels are zeroed.
        source.trigger_flags = flags;
        source.lt = blocked ? 0 : lt;
        source.rt = blocked ? 0 : rt;
    }
    ModPadFrame out{};
    if (!st->pad_transform(st->user, player, &source, &current, &out)) return;
    mod_input_apply_pad_frame(&out, blocked, pad);
}

void finish(const InputHostCallbacks* st)
{
    if (st->mouse_release) st->mouse_release(st->user);
}

}  // namespace

bool input_sample_player(const InputHostCallbacks* st, int player, PadRecord* pad)
{
    if (!st || !pad || player < 0 || player > 1) return false;
    const bool blocked = st->post_load_hold ? st->post_load_hold(st->user) != 0 : false;
    bool sourced = false;
    ModInputSourceState state{};
    int removed = 0;
    if (st->source_state && st->source_state(st->user, player, &state, &removed)) {
        if (removed) {
            if (st->source_neutral) st->source_neutral(st->user, player, pad);
            // The mouse belongs to player 0, so only that player's paths release it. A removal
            // ends the sample here: neither the transform nor the mouse stage runs.
            if (player == 0) finish(st);
            return true;
        }
        PadRecord scratch{};
        // With a source in place a failed pad read is no error; the source's buttons are then used
        // alone.
        const bool sampled = st->read_pad && st->read_pad(st->user, player, &scratch, blocked ? 1 : 0);
        ModInputSourceState merged = state;
        // Active-low buttons merge with AND: 0xFFFE and 0xBFFF give 0xBFFE, both pressed.
        if (sampled) merged.buttons &= scratch.buttons;
        *pad = PadRecord{uint16_t(merged.buttons), {0x80, 0x80, 0x80, 0x80}, 0, 1};
        if (st->apply_source) st->apply_source(st->user, player, &merged, blocked ? 1 : 0, pad);
        sourced = true;
    } else if (!st->read_pad || !st->read_pad(st->user, player, pad, blocked ? 1 : 0)) {
        if (player == 0) finish(st);
        return false;
    }
    if (st->pad_transform) run_transform_stage(st, player, pad, blocked, sourced);
    if (player == 1) return true;
    // Tested after the transform, which may have changed the type. For type 3 the last two stick
    // bytes hold negcon values, which the mouse stage could overwrite through the pointers it
    // gets.
    if (blocked || pad->type == 3) finish(st);
    else if (st->mouse_pad) st->mouse_pad(st->user, pad->valid, pad->type, &pad->buttons, &pad->sticks[2], &pad->sticks[3]);
    return true;
}
