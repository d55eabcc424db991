// The ADPCM block search, the sound layout with its flags, and the WAV reader.
#include "tools/adpcm_encode/adpcm_encode.h"

#include <cstring>

// The row is the filter number that goes into bits 4..6 of a block's first byte, and the columns
// weigh s1 and s2. Row 0 makes the prediction (0 + 0 + 32) >> 6 = 0, whatever the history holds.
const int16_t k_adpcm_enc_filters[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

namespace {

inline int32_t clamp16(int32_t v)
{
    return v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
}

// One candidate: the block's 28 values under one filter and shift, decoded as the sound
// processor decodes them. Stops early (returning a value above `limit`) once the error
// passes limit.
uint64_t try_candidate(const int16_t* x, uint32_t filter, uint32_t shift, AdpcmHistory h, uint64_t limit,
                       int8_t values[28], AdpcmHistory* after)
{
    const int32_t f0 = k_adpcm_enc_filters[filter][0], f1 = k_adpcm_enc_filters[filter][1];
    // Shift 0 gives steps of 4096 and shift 12 steps of 1. A shift above 12 would wrap this
    // unsigned subtraction, so callers must stay within 0..12.
    const uint32_t step_bits = 12 - shift; // one unit of the value is 1 << step_bits
    const int32_t half = step_bits ? 1 << (step_bits - 1) : 0;
    int32_t s1 = h.s1, s2 = h.s2;
    uint64_t err = 0;
    for (uint32_t i = 0; i < k_adpcm_block_samples; i++) {
        const int32_t pred = (f0 * s1 + f1 * s2 + 32) >> 6;
        // Adding half a step before the right shift rounds to the nearest value instead of down.
        // With shift 8 (step 16, half 8), prediction 0 and input 100, n = 108 >> 4 = 6, which
        // decodes to 96 and adds 16 to the error.
        int32_t n = (int32_t(x[i]) - pred + half) >> step_bits;
        // Too fine a step saturates here and pays for it in error: at shift 12 the same input 100
        // gives n = 7, decodes to 7 and adds 93 * 93 = 8649. That is how the search settles on a
        // coarser step.
        n = n < -8 ? -8 : (n > 7 ? 7 : n);
        // The multiplication avoids left-shifting a negative n. The decoded s, not the input,
        // feeds the next prediction, so rounding errors build up here just as they do in the
        // decoder.
        const int32_t s = clamp16(n * (1 << step_bits) + pred);
        const int64_t d = int64_t(s) - x[i];
        err += uint64_t(d * d);
        // On this exit values is only partly filled and *after is not written, so the caller has
        // to discard both. An error equal to limit still runs to the end.
        if (err > limit) return err;
        values[i] = int8_t(n);
        s2 = s1;
        s1 = s;
    }
    after->s1 = s1;
    after->s2 = s2;
    return err;
}

uint32_t read_le32(const uint8_t* p)
{
    // Each byte is widened before its shift, so a top byte of 0x80 or more cannot overflow a
    // signed int. Reading by bytes also works at any alignment and host byte order.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t read_le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

uint64_t adpcm_enc_block(const int16_t samples[28], uint32_t filter_mask, AdpcmHistory* history, uint8_t out[16])
{
    // A mask with none of bits 0..4 set would try nothing, so it falls back to all filters and the
    // search always has a winner.
    if ((filter_mask & k_adpcm_all_filters) == 0) filter_mask = k_adpcm_all_filters;
    uint64_t best = UINT64_MAX;
    uint32_t best_filter = 0, best_shift = 0;
    int8_t best_values[28] = {};
    AdpcmHistory best_after = *history;
    for (uint32_t filter = 0; filter < 5; filter++) {
        if (!(filter_mask & (1u << filter))) continue;
        for (uint32_t shift = 0; shift <= 12; shift++) {
            int8_t values[28];
            AdpcmHistory after;
            // Every candidate starts from the same *history, which is passed by value and replaced
            // only after the search. Passing best as the limit cuts losing candidates short; the
            // first one runs against UINT64_MAX and always completes.
            const uint64_t err = try_candidate(samples, filter, shift, *history, best, values, &after);
            // Ties keep the earlier candidate, so the lowest filter and then the lowest shift win.
            // Silence after a zero history gives filter 0, shift 0.
            if (err >= best) continue;
            best = err;
            best_filter = filter;
            best_shift = shift;
            std::memcpy(best_values, values, sizeof(values));
            best_after = after;
        }
    }
    out[0] = uint8_t(best_filter << 4 | best_shift);
    out[1] = 0;
    // The mask keeps the low four bits of the two's complement value: the pair 5, -3 becomes 0x5
    // and 0xD, stored as 0xD5.
    for (uint32_t b = 0; b < 14; b++)
        out[2 + b] = uint8_t((best_values[2 * b] & 0x0F) | (best_values[2 * b + 1] & 0x0F) << 4);
    *history = best_after;
    return best;
}

std::vector<uint8_t> adpcm_enc_sound(const int16_t* samples, size_t count, bool loop)
{
    std::vector<uint8_t> out;
    if (count == 0 || samples == nullptr) return out;
    // Rounds up, so 28 samples make one block and 29 make two.
    const size_t blocks = (count + k_adpcm_block_samples - 1) / k_adpcm_block_samples;
    out.resize(blocks * k_adpcm_block_bytes);
    AdpcmHistory history;
    for (size_t b = 0; b < blocks; b++) {
        int16_t x[28];
        for (size_t i = 0; i < k_adpcm_block_samples; i++) {
            const size_t at = b * k_adpcm_block_samples + i;
            // The modulo matters when a looped sound is shorter than its padding: with 10 samples,
            // positions 10..27 take samples 0..9 and then 0..7.
            x[i] = at < count ? samples[at] : (loop ? samples[(at - count) % count] : int16_t(0));
        }
        uint8_t* block = &out[b * k_adpcm_block_bytes];
        // Blocks must be encoded in order, because history carries the decoded end of one into the
        // next.
        adpcm_enc_block(x, loop && b == 0 ? 1u : k_adpcm_all_filters, &history, block);
        // Flags are added after the encoder call, which sets byte 1 to 0. A looped sound of one
        // block collects all three flags, 4 + 1 + 2 = 7.
        if (loop && b == 0) block[1] |= ADPCM_FLAG_LOOP_START;
        if (b + 1 == blocks) block[1] |= loop ? ADPCM_FLAG_END | ADPCM_FLAG_REPEAT : ADPCM_FLAG_END;
    }
    return out;
}

bool adpcm_enc_parse_wav(const uint8_t* data, size_t size, AdpcmWav* out, std::string* error)
{
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
        *error = "not a WAV file (no RIFF WAVE header)";
        return false;
    }
    bool have_fmt = false;
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    size_t pos = 12;
    // A chunk header takes 8 bytes; a shorter tail ends the walk. This condition also keeps left
    // from wrapping below zero.
    while (pos + 8 <= size) {
        const uint8_t* chunk = data + pos;
        const uint32_t declared = read_le32(chunk + 4);
        const size_t body = pos + 8;
        const size_t left = size - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The fields read below reach up to byte 15 of the body, so 16 bytes must be both
            // declared and present.
            if (declared < 16 || declared > left) {
                *error = "the WAV format chunk is damaged";
                return false;
            }
            format = read_le16(data + body);
            channels = read_le16(data + body + 2);
            rate = read_le32(data + body + 4);
            bits = read_le16(data + body + 14);
            // WAVE_FORMAT_EXTENSIBLE names the real format in its sub-format GUID.
            if (format == 0xFFFE && declared >= 40) format = read_le16(data + body + 24);
            have_fmt = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_fmt) {
                *error = "the WAV file has its data before its format chunk";
                return false;
            }
            if (format != 1) {
                *error = "the WAV file holds format " + std::to_string(format) +
                         ", not integer PCM: only 16-bit PCM is accepted";
                return false;
            }
            if (bits != 16) {
                *error = "the WAV file holds " + std::to_string(bits) +
                         "-bit samples: only 16-bit PCM is accepted";
                return false;
            }
            if (channels != 1) {
                *error = "the WAV file has " + std::to_string(channels) +
                         " channels: a sound processor voice plays one, so mix it down to mono first";
                return false;
            }
            if (rate == 0) {
                *error = "the WAV file gives a sample rate of 0";
                return false;
            }
            // 0xFFFFFFFF (or 0) is what streaming writers leave when they cannot seek back.
            size_t bytes = declared;
            if (declared == 0xFFFFFFFFu || (declared == 0 && left > 0)) bytes = left;
            if (bytes > left) {
                *error = "the WAV data is cut short: " + std::to_string(declared) + " bytes declared, " +
                         std::to_string(left) + " present";
                return false;
            }
            // Two bytes make a sample, and an odd last byte is dropped: 5 bytes give 2 samples.
            if (bytes < 2) {
                *error = "the WAV file holds no samples";
                return false;
            }
            // *out is first written here, after every check has passed.
            out->sample_rate = rate;
            out->samples.resize(bytes / 2);
            for (size_t i = 0; i < out->samples.size(); i++)
                out->samples[i] = int16_t(read_le16(data + body + 2 * i));
            return true;
        }
        if (declared > left) break;
        // Chunks are padded to an even length, so a declared 5 advances by 6. If the pad byte is
        // absent at the end of the file, pos lands one past size and the loop stops.
        pos = body + declared + (declared & 1);
    }
    *error = have_fmt ? "the WAV file has no data chunk" : "the WAV file has no format chunk";
    return false;
}
