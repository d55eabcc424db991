// Audio taps and the audio event ring: counters at fixed points of the audio path (the SPU
// output, the CD-audio input, the host device, the SPU's voice-only mix) and a ring of audio
// events (register writes, pump decisions, underruns, mutes, CD pushes, DMA transfers).
// Events and taps 0, 1 and 3 are written on the emulation thread; tap 2 may be written by the
// host audio thread. Recording is lock-free; the event ring's storage is allocated by the
// first event.
#pragma once

#include <cstdint>

enum AudioEventKind : uint16_t {
    AUDIO_EVENT_REG = 1,
    AUDIO_EVENT_RENDER = 2,
    AUDIO_EVENT_SKIP = 3,
    AUDIO_EVENT_UNDERRUN = 4,
    AUDIO_EVENT_MUTE = 5,
    AUDIO_EVENT_UNMUTE = 6,
    AUDIO_EVENT_CD_PUSH = 7,
    AUDIO_EVENT_DMA = 8,
    AUDIO_EVENT_XA_ZERO = 9,
    AUDIO_EVENT_SINK_DROP = 10,
};

enum AudioTap : uint32_t {
    AUDIO_TAP_SPU_OUT = 0,
    AUDIO_TAP_CD_IN = 1,
    AUDIO_TAP_HOST = 2,
    AUDIO_TAP_VOICES = 3,
};

struct AudioEvent {
    uint64_t seq;
    uint64_t smp;    // tap 0's frame count when recorded
    uint32_t frame;  // the value last given to audio_set_event_frame
    uint16_t kind;
    uint16_t zero;
    uint32_t a;
    uint32_t b;
};
static_assert(sizeof(AudioEvent) == 32, "AudioEvent is a 32-byte record");

struct AudioTapStats {
    uint64_t frames[4];
    uint64_t nonzero[4];
    uint64_t audible[4];
    int32_t peak[4];
    uint64_t render_events;
    uint64_t skip_events;
    uint64_t underrun_events;
    uint32_t queue_hiwater;
    uint32_t queue_lowater;  // 0 while no RENDER event was seen
    uint64_t mute_events;
    uint64_t unmute_events;
    uint64_t events_recorded;
};

constexpr uint32_t k_audio_event_ring_entries = 1u << 19;

// The debug name of an event kind ("REG" ...), "?" for others.
const char* audio_event_kind_name(uint32_t kind);
// The statistics name of a tap ("spu_out", "cd_in", "host"; "" for tap 3 and others).
const char* audio_tap_name(uint32_t tap);

// frames: n interleaved stereo frames. Ignored for null, tap > 3 or n <= 0.
void audio_tap_observe(uint32_t tap, const int16_t* frames, int32_t n);
void audio_set_tap_rate(uint32_t tap, uint32_t rate);
uint32_t audio_tap_rate(uint32_t tap);
uint64_t audio_tap_frames(uint32_t tap);

void audio_event_record(uint32_t kind, uint32_t a, uint32_t b);
void audio_set_event_frame(uint32_t frame);
uint64_t audio_event_count();
// The newest min(n, recorded, 2^19) events, oldest first.
uint32_t audio_events_read(AudioEvent* out, uint32_t n);
void audio_get_tap_stats(AudioTapStats* out);
// Zeroes counters, peaks, sequence and event frame; rates and ring contents stay.
void audio_reset_taps();
// There is no tap history to dump: always -1.
int audio_tap_dump_wav(uint32_t tap, const char* path, uint64_t start);
