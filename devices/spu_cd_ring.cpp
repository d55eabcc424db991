// The CD-audio input ring: 44100 Hz stereo frames pushed by the CD-ROM controller (CD-DA and
// decoded XA audio), one popped by the SPU for every output frame. Holds up to 8 seconds.
#include <cstring>

#include "core/timing.h"
#include "devices/spu_internal.h"
#include "devices/spu_taps.h"
#include "platform/memory.h"

namespace {

struct CdRing {
    int16_t frames[k_spu_cd_ring_frames][2];
    uint32_t read, write, count;
    uint64_t pushed;     // frames ever accepted (non-zero: the ring has been fed)
    uint64_t overflow;   // frames dropped because they did not fit
    uint64_t underflow;  // frames wanted while CD audio was on and the fed ring was empty
};
CdRing s_cd;

void put_le16(uint8_t* p, int16_t v)
{
    p[0] = uint8_t(uint16_t(v));
    p[1] = uint8_t(uint16_t(v) >> 8);
}

int16_t get_le16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }

} // namespace

void spu_cd_audio_push(const int16_t* frames, int32_t n)
{
    if (!frames || n <= 0) return;
    spu_run();
    uint32_t count = uint32_t(n);
    if (count > k_spu_cd_ring_frames) {
        s_cd.overflow += count - k_spu_cd_ring_frames;
        frames += size_t(count - k_spu_cd_ring_frames) * 2;
        count = k_spu_cd_ring_frames;
    }
    if (s_cd.count + count > k_spu_cd_ring_frames) {
        const uint32_t e = s_cd.count + count - k_spu_cd_ring_frames;
        s_cd.read = (s_cd.read + e) % k_spu_cd_ring_frames;
        s_cd.count -= e;
        s_cd.overflow += e;
    }
    uint32_t w = s_cd.write;
    for (uint32_t i = 0; i < count;) {
        const uint32_t run = count - i < k_spu_cd_ring_frames - w ? count - i : k_spu_cd_ring_frames - w;
        std::memcpy(s_cd.frames[w], frames + size_t(i) * 2, size_t(run) * 4);
        i += run;
        w = (w + run) % k_spu_cd_ring_frames;
    }
    s_cd.write = w;
    s_cd.count += count;
    s_cd.pushed += count;
    audio_tap_observe(AUDIO_TAP_CD_IN, frames, int32_t(count));
    audio_event_record(AUDIO_EVENT_CD_PUSH, uint32_t(timing_now()), s_cd.count);
}

void spu_cd_audio_pop(int16_t* l, int16_t* r, bool count_underflow)
{
    if (s_cd.count > 0) {
        *l = s_cd.frames[s_cd.read][0];
        *r = s_cd.frames[s_cd.read][1];
        s_cd.read = s_cd.read + 1 == k_spu_cd_ring_frames ? 0 : s_cd.read + 1;
        s_cd.count--;
        return;
    }
    *l = *r = 0;
    if (count_underflow && s_cd.pushed > 0) s_cd.underflow++;
}

// Empties the ring; its frames read as zero again without bringing the 1.4 MiB of storage into
// memory (only the frames written since are resident).
void spu_cd_audio_reset()
{
    platform_zero_memory(s_cd.frames, sizeof s_cd.frames);
    s_cd.read = s_cd.write = s_cd.count = 0;
    s_cd.pushed = s_cd.overflow = s_cd.underflow = 0;
}

const void* spu_cd_audio_storage(size_t* bytes)
{
    if (bytes) *bytes = sizeof s_cd.frames;
    return s_cd.frames;
}

uint32_t spu_cd_audio_frames() { return s_cd.count; }
uint64_t spu_cd_audio_pushed() { return s_cd.pushed; }
uint64_t spu_cd_audio_overflow() { return s_cd.overflow; }
uint64_t spu_cd_audio_underflow() { return s_cd.underflow; }

uint32_t spu_cd_audio_state_size() { return s_cd.count * 4 + 4; }

void spu_cd_audio_save(uint8_t* out)
{
    if (!out) return;
    const uint32_t n = s_cd.count;
    out[0] = uint8_t(n);
    out[1] = uint8_t(n >> 8);
    out[2] = uint8_t(n >> 16);
    out[3] = uint8_t(n >> 24);
    uint8_t* p = out + 4;
    uint32_t r = s_cd.read;
    for (uint32_t i = 0; i < n; ++i) {
        put_le16(p, s_cd.frames[r][0]);
        put_le16(p + 2, s_cd.frames[r][1]);
        p += 4;
        r = r + 1 == k_spu_cd_ring_frames ? 0 : r + 1;
    }
}

int spu_cd_audio_load(const uint8_t* data, uint32_t size)
{
    if (!data || size < 4) return 0;
    const uint32_t n = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                       uint32_t(data[3]) << 24;
    if (n > k_spu_cd_ring_frames || uint64_t(size) != uint64_t(n) * 4 + 4) return 0;
    for (uint32_t i = 0; i < n; ++i) {
        s_cd.frames[i][0] = get_le16(data + 4 + i * 4);
        s_cd.frames[i][1] = get_le16(data + 6 + i * 4);
    }
    s_cd.read = 0;
    s_cd.write = n == k_spu_cd_ring_frames ? 0 : n;
    s_cd.count = n;
    return 1;
}
