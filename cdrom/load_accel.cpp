// The load-acceleration rule and the load-transition ring (see load_accel.h).
#include "cdrom/load_accel.h"

namespace {
// Decides step by step whether a load runs accelerated, and keeps the latest state changes in a
// ring. The sequence number counts the entries written and, modulo the ring size, gives the slot.
// Resetting clears only that number, because reads are checked against it.
LoadTransition g_ring[k_load_ring_size];
uint64_t g_ring_seq = 0;
}  // namespace

bool load_accel_step(LoadAccelState* s, const LoadAccelSettings& settings, bool loading, bool allowed, bool boot_skip)
{
    bool accelerating = false;
    if (!settings.enabled || !allowed) {
        s->loading_frames = 0;
        s->release = 0;
    } else if (loading) {
        if (s->loading_frames >= k_load_frames_cap) {
            accelerating = true;
        } else {
            // With no release pending, the counter passes through 0, 1 and 2 first, so
            // acceleration starts on the fourth loading step unless the cap is reached sooner; a
            // pending release skips that wait.
            accelerating = s->loading_frames > 2 || s->release > 0;
            ++s->loading_frames;
        }
        if (accelerating) s->release = settings.release_frames;
    } else {
        s->loading_frames = 0;
        // With release at 2, two more steps stay accelerated after loading ends.
        if (s->release > 0) {
            --s->release;
            accelerating = true;
        }
    }
    if (boot_skip) accelerating = true;
    return accelerating;
}

void load_transition_note(uint32_t frame, uint32_t ticks_ms, uint32_t loading_frames, bool read_active, bool loading,
                          bool accelerating)
{
    const uint8_t r = read_active, l = loading, a = accelerating;
    if (g_ring_seq != 0) {
        const LoadTransition& last = g_ring[(g_ring_seq - 1) % k_load_ring_size];
        if (last.read_active == r && last.loading == l && last.accelerating == a) return;
    }
    LoadTransition t;
    t.frame = frame;
    t.ticks_ms = ticks_ms;
    t.loading_frames = uint16_t(loading_frames > 0xFFFF ? 0xFFFF : loading_frames);
    t.read_active = r;
    t.loading = l;
    t.accelerating = a;
    g_ring[g_ring_seq % k_load_ring_size] = t;
    ++g_ring_seq;
}

uint64_t load_transition_count() { return g_ring_seq; }

bool load_transition_get(uint64_t seq, LoadTransition* out)
{
    // Readable entries are the last k_load_ring_size written; older slots have been overwritten.
    if (!out || seq >= g_ring_seq || g_ring_seq - seq > k_load_ring_size) return false;
    *out = g_ring[seq % k_load_ring_size];
    return true;
}

void load_transition_reset()
{
    g_ring_seq = 0;
}
