// Encoding of 16-bit PCM into the sound processor's 4-bit ADPCM, for samples that a guest
// program uploads to sound RAM and plays on a voice.
//
// A sound is a run of 16-byte blocks of 28 samples each:
//   byte 0      shift (bits 0..3, 0..12) and filter (bits 4..6, 0..4)
//   byte 1      flags: bit 0 end, bit 1 repeat, bit 2 loop start
//   bytes 2..15 28 signed 4-bit values, the low nibble of each byte first
// The decoder turns value n into (n << 12 >> shift) plus the filter's prediction from the two
// previous decoded samples, (f0 * s1 + f1 * s2 + 32) >> 6, clamped to 16 bits. Every block is
// encoded here with each allowed filter and every shift, through that same arithmetic, and
// the candidate whose decoded samples lie nearest the input (least squared error) is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t k_adpcm_block_bytes = 16;
constexpr uint32_t k_adpcm_block_samples = 28;

enum AdpcmFlag : uint8_t {
    ADPCM_FLAG_END = 1,        // the voice leaves the block for the repeat address
    ADPCM_FLAG_REPEAT = 2,     // with end: keep playing from there (without: stop)
    ADPCM_FLAG_LOOP_START = 4, // this block's address becomes the repeat address
};

// Bit n allows filter n.
constexpr uint32_t k_adpcm_all_filters = 0x1F;

// The prediction filters' coefficients (in 64ths), as the decoder applies them.
extern const int16_t k_adpcm_enc_filters[5][2];

// The decoder's two previous output samples (s1 the newer), carried from block to block.
struct AdpcmHistory {
    int32_t s1 = 0;
    int32_t s2 = 0;
};

// Encodes 28 samples into out[0..15] (flags byte 0) with the best of the filters allowed by
// filter_mask (0 counts as all) and the best shift; *history moves on to the decoded block.
// Returns the squared error of the decoded samples against the input.
uint64_t adpcm_enc_block(const int16_t samples[28], uint32_t filter_mask, AdpcmHistory* history, uint8_t out[16]);

// A whole sound as blocks. The last block is padded with silence, or, for a loop, with the
// sound's first samples (so the waveform runs on across the jump). Without loop the last
// block carries end (the voice stops there); with loop the first block carries loop start
// and the last end and repeat, and the first block uses filter 0, whose output does not
// depend on the samples before it, so that it decodes the same after every jump back.
// count 0 gives no blocks.
std::vector<uint8_t> adpcm_enc_sound(const int16_t* samples, size_t count, bool loop);

struct AdpcmWav {
    uint32_t sample_rate = 0;
    std::vector<int16_t> samples;
};

// Reads a RIFF WAVE file held in memory. Only 16-bit integer PCM with one channel is taken;
// anything else is refused with a message saying what was found (false, *out untouched).
bool adpcm_enc_parse_wav(const uint8_t* data, size_t size, AdpcmWav* out, std::string* error);
