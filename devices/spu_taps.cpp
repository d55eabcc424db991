// Audio taps and the audio event ring.
#include "devices/spu_taps.h"

#include <cstdlib>
#include <cstring>

namespace {

// Counts the audio passing four tap points and keeps the newest audio events in a ring. Buffers
// reach audio_tap_observe, which adds to one tap's totals; events reach audio_event_record, which
// updates totals for some kinds and then the ring. The two meet in tap 0, whose frame count stamps
// each stored event, so a buffer must be observed before the events meant to include it.
struct TapCounters {
    uint64_t frames;
    uint64_t nonzero;
    uint64_t audible;
    int32_t peak;
    uint32_t rate;
};

TapCounters s_taps[4] = {{0, 0, 0, 0, 44100}, {0, 0, 0, 0, 44100}, {0, 0, 0, 0, 44100},
                         {0, 0, 0, 0, 44100}};

AudioEvent* s_ring;         // allocated by the first event; 2^19 entries
bool s_ring_failed;         // the allocation failed once: events are counted, not stored
uint64_t s_seq;             // events recorded since the last reset
uint32_t s_event_frame;

struct KindCounters {
    uint64_t render, skip, underrun, mute, unmute;
    uint32_t hiwater;
    uint32_t lowater;
    bool lowater_set;
};
KindCounters s_kinds;

// Masking stands in for a modulo only while the entry count is a power of two: event 524288 lands
// in slot 0 again.
constexpr uint32_t k_ring_mask = k_audio_event_ring_entries - 1;

bool ensure_ring()
{
    if (s_ring) return true;
    if (s_ring_failed) return false;
    s_ring = static_cast<AudioEvent*>(std::calloc(k_audio_event_ring_entries, sizeof(AudioEvent)));
    if (!s_ring) s_ring_failed = true;
    return s_ring != nullptr;
}

} // namespace

const char* audio_event_kind_name(uint32_t kind)
{
    // Indexed by AudioEventKind, so the order must follow the enum; 0 is no kind and shares the
    // fallback text.
    static const char* const names[] = {"?",    "REG",    "RENDER",  "SKIP", "UNDERRUN", "MUTE",
                                        "UNMUTE", "CD_PUSH", "DMA", "XA_ZERO", "SINK_DROP"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "?";
}

const char* audio_tap_name(uint32_t tap)
{
    static const char* const names[] = {"spu_out", "cd_in", "host"};
    return tap < 3 ? names[tap] : "";
}

void audio_tap_observe(uint32_t tap, const int16_t* frames, int32_t n)
{
    if (!frames || tap > 3 || n <= 0) return;
    TapCounters& t = s_taps[tap];
    uint64_t nonzero = 0, audible = 0;
    int32_t peak = t.peak;
    for (int32_t i = 0; i < n; ++i) {
        int32_t l = frames[2 * i], r = frames[2 * i + 1];
        // Widened to 32 bits first, so -32768 becomes 32768, which int16_t could not hold.
        l = l < 0 ? -l : l;
        r = r < 0 ? -r : r;
        // The louder channel stands for the frame: (-300, 10) gives 300, nonzero and audible,
        // while 256 is only nonzero.
        const int32_t m = l > r ? l : r;
        nonzero += m != 0;
        audible += m > 256;
        if (m > peak) peak = m;
    }
    t.nonzero += nonzero;
    t.audible += audible;
    t.peak = peak;
    t.frames += uint64_t(n);
}

void audio_set_tap_rate(uint32_t tap, uint32_t rate)
{
    if (tap <= 3 && rate != 0) s_taps[tap].rate = rate;
}

uint32_t audio_tap_rate(uint32_t tap) { return tap <= 3 ? s_taps[tap].rate : 44100; }

uint64_t audio_tap_frames(uint32_t tap) { return tap <= 3 ? s_taps[tap].frames : 0; }

void audio_event_record(uint32_t kind, uint32_t a, uint32_t b)
{
    switch (kind) {
    case AUDIO_EVENT_RENDER:
        s_kinds.render++;
        if (b > s_kinds.hiwater) s_kinds.hiwater = b;
        // The flag lets the first event set the low mark; no unsigned b is below the zeroed field.
        if (!s_kinds.lowater_set || b < s_kinds.lowater) s_kinds.lowater = b;
        s_kinds.lowater_set = true;
        break;
    case AUDIO_EVENT_SKIP: s_kinds.skip++; break;
    case AUDIO_EVENT_UNDERRUN: s_kinds.underrun++; break;
    case AUDIO_EVENT_MUTE: s_kinds.mute++; break;
    case AUDIO_EVENT_UNMUTE: s_kinds.unmute++; break;
    default: break;
    }
    if (ensure_ring()) {
        AudioEvent& e = s_ring[s_seq & k_ring_mask];
        e.seq = s_seq;
        e.smp = s_taps[AUDIO_TAP_SPU_OUT].frames;
        e.frame = s_event_frame;
        e.kind = uint16_t(kind);
        e.zero = 0;
        e.a = a;
        e.b = b;
    }
    // Advances even when nothing could be stored, so the count does not depend on the ring.
    s_seq++;
}

void audio_set_event_frame(uint32_t frame) { s_event_frame = frame; }

uint64_t audio_event_count() { return s_seq; }

uint32_t audio_events_read(AudioEvent* out, uint32_t n)
{
    if (!out || n == 0 || !s_ring) return 0;
    uint64_t count = n;
    // Keeps the subtraction below from wrapping and hides entries left from before a reset. With
    // s_seq 524298 and n 1000000, count ends at 524288 and first at 10, the oldest event still
    // held.
    if (count > s_seq) count = s_seq;
    if (count > k_audio_event_ring_entries) count = k_audio_event_ring_entries;
    const uint64_t first = s_seq - count;
    for (uint64_t i = 0; i < count; ++i) out[i] = s_ring[(first + i) & k_ring_mask];
    return uint32_t(count);
}

void audio_get_tap_stats(AudioTapStats* out)
{
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    for (int i = 0; i < 4; ++i) {
        out->frames[i] = s_taps[i].frames;
        out->nonzero[i] = s_taps[i].nonzero;
        out->audible[i] = s_taps[i].audible;
        out->peak[i] = s_taps[i].peak;
    }
    out->render_events = s_kinds.render;
    out->skip_events = s_kinds.skip;
    out->underrun_events = s_kinds.underrun;
    out->queue_hiwater = s_kinds.hiwater;
    out->queue_lowater = s_kinds.lowater_set ? s_kinds.lowater : 0;
    out->mute_events = s_kinds.mute;
    out->unmute_events = s_kinds.unmute;
    out->events_recorded = s_seq;
}

void audio_reset_taps()
{
    for (TapCounters& t : s_taps) {
        t.frames = t.nonzero = t.audible = 0;
        t.peak = 0;
    }
    // Clears lowater_set too, so the next RENDER event sets both marks afresh. s_ring_failed
    // stays, so a failed allocation is not retried.
    s_kinds = KindCounters{};
    s_seq = 0;
    s_event_frame = 0;
}

int audio_tap_dump_wav(uint32_t, const char*, uint64_t) { return -1; }
