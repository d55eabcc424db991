// The ADPCM encoder tool (tools/adpcm_encode) checked against the sound processor's own block
// decoder: what it writes decodes to the input within stated bounds, its block choice is the
// best the decoder can give, the flags lay out one-shot and looped sounds, and bad WAV files
// are refused with a message (by the library and by the program).
#include "devices/spu_internal.h"
#include "tests/support/temp_env.h"
#include "tool_run.h"
#include "tools/adpcm_encode/adpcm_encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Decodes a whole sound through the sound processor's block decoder, the filter history
// carried from block to block as a voice carries it.
std::vector<int16_t> spu_decode(const std::vector<uint8_t>& blocks, SpuVoice* voice)
{
    std::vector<int16_t> out;
    for (size_t at = 0; at + 16 <= blocks.size(); at += 16) {
        spu_adpcm_decode(voice, &blocks[at]);
        out.insert(out.end(), &voice->decoded[3], &voice->decoded[3] + 28);
    }
    return out;
}

std::vector<int16_t> spu_decode(const std::vector<uint8_t>& blocks)
{
    SpuVoice v{};
    return spu_decode(blocks, &v);
}

// Decodes one block on *voice and returns its squared error against the 28 samples x.
uint64_t decoded_error(SpuVoice* voice, const uint8_t block[16], const int16_t* x)
{
    spu_adpcm_decode(voice, block);
    uint64_t e = 0;
    for (int i = 0; i < 28; i++) {
        const int64_t d = int64_t(voice->decoded[3 + i]) - x[i];
        e += uint64_t(d * d);
    }
    return e;
}

std::vector<int16_t> sine(size_t n, double period, double amplitude)
{
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; i++) s[i] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * double(i) / period)));
    return s;
}

std::vector<int16_t> noise(size_t n, uint32_t seed)
{
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1664525u + 1013904223u;
        s[i] = int16_t(seed >> 16);
    }
    return s;
}

struct ErrorStats {
    double snr_db;
    int max_abs;
};

ErrorStats compare(const std::vector<int16_t>& ref, const std::vector<int16_t>& got)
{
    double sig = 0, err = 0;
    int worst = 0;
    for (size_t i = 0; i < ref.size(); i++) {
        const int d = int(got[i]) - ref[i];
        sig += double(ref[i]) * ref[i];
        err += double(d) * d;
        worst = std::max(worst, std::abs(d));
    }
    return {err == 0 ? 200.0 : 10 * std::log10(sig / err), worst};
}

// A RIFF WAVE file: format chunk fields as given, then the sample bytes.
std::string wav_bytes(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, const std::string& data,
                      const std::string& before_data = "")
{
    auto le16 = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    auto le32 = [&](uint32_t v) { return le16(uint16_t(v)) + le16(uint16_t(v >> 16)); };
    const uint16_t align = uint16_t(channels * bits / 8);
    std::string fmt = le16(format) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
    std::string body = "WAVE" + std::string("fmt ") + le32(uint32_t(fmt.size())) + fmt + before_data + "data" +
                       le32(uint32_t(data.size())) + data;
    return "RIFF" + le32(uint32_t(body.size())) + body;
}

std::string pcm_bytes(const std::vector<int16_t>& s)
{
    std::string b;
    for (int16_t v : s) {
        b.push_back(char(uint16_t(v) & 0xFF));
        b.push_back(char(uint16_t(v) >> 8));
    }
    return b;
}

} // namespace

// Bounds (measured: 57.8 dB / 122, 41.7 dB / 63, 23.4 dB / 4091): a loud sine keeps above 50
// dB, a quiet high one above 38 dB; full-scale white noise, the hardest input for a 4-bit
// code, keeps above 20 dB and within half a step of the coarsest shift (4096).
TEST(AdpcmEncoder, RoundTripThroughTheSpuDecoderStaysWithinBounds)
{
    struct Case {
        const char* name;
        std::vector<int16_t> input;
        double min_snr_db;
        int max_abs;
    };
    const Case cases[] = {
        {"sine 440 Hz", sine(44100, 44100.0 / 440.0, 20000), 50.0, 250},
        {"sine 3 kHz quiet", sine(22050, 44100.0 / 3000.0, 1500), 38.0, 100},
        {"noise", noise(28 * 500, 12345), 20.0, 4096},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> blocks = adpcm_enc_sound(c.input.data(), c.input.size(), false);
        ASSERT_EQ(blocks.size(), (c.input.size() + 27) / 28 * 16) << c.name;
        std::vector<int16_t> got = spu_decode(blocks);
        got.resize(c.input.size());
        const ErrorStats e = compare(c.input, got);
        RecordProperty(std::string("snr_") + c.name, std::to_string(e.snr_db));
        EXPECT_GT(e.snr_db, c.min_snr_db) << c.name;
        EXPECT_LE(e.max_abs, c.max_abs) << c.name;
    }
}

// The encoder's error is the decoder's error (it models the arithmetic exactly), and no single
// filter gives a decoded block nearer the input than the one chosen.
TEST(AdpcmEncoder, ChosenBlockIsTheBestOfEveryFilterAsDecoded)
{
    const std::vector<int16_t> tone = sine(28 * 40, 37.3, 12000);
    std::vector<int16_t> input = noise(28 * 40, 99);
    for (size_t i = 0; i < input.size(); i++) input[i] = int16_t(tone[i] + input[i] / 16);
    AdpcmHistory history;
    SpuVoice voice{};
    int filters_used = 0;
    for (size_t b = 0; b < input.size() / 28; b++) {
        const int16_t* x = &input[b * 28];
        uint8_t block[16];
        const AdpcmHistory before = history;
        const uint64_t err = adpcm_enc_block(x, k_adpcm_all_filters, &history, block);
        filters_used |= 1 << (block[0] >> 4);
        SpuVoice probe = voice;
        ASSERT_EQ(err, decoded_error(&probe, block, x)) << "block " << b;
        ASSERT_EQ(history.s1, probe.s1);
        ASSERT_EQ(history.s2, probe.s2);
        for (uint32_t f = 0; f < 5; f++) {
            AdpcmHistory h = before;
            uint8_t forced[16];
            adpcm_enc_block(x, 1u << f, &h, forced);
            EXPECT_EQ(forced[0] >> 4, f);
            SpuVoice other = voice;
            EXPECT_LE(err, decoded_error(&other, forced, x)) << "block " << b << " filter " << f;
        }
        voice = probe;
    }
    EXPECT_GT(__builtin_popcount(filters_used), 1); // the choice is really made per block
}

TEST(AdpcmEncoder, FlagsOfOneShotAndLoopedSounds)
{
    struct Case {
        size_t samples;
        bool loop;
        size_t blocks;
        uint8_t first, middle, last;
    };
    const Case cases[] = {
        {28 * 3, false, 3, 0, 0, ADPCM_FLAG_END},
        {28 * 3 + 1, false, 4, 0, 0, ADPCM_FLAG_END},
        {28 * 3, true, 3, ADPCM_FLAG_LOOP_START, 0, ADPCM_FLAG_END | ADPCM_FLAG_REPEAT},
        {5, false, 1, ADPCM_FLAG_END, 0, ADPCM_FLAG_END},
        {5, true, 1, ADPCM_FLAG_LOOP_START | ADPCM_FLAG_END | ADPCM_FLAG_REPEAT, 0,
         ADPCM_FLAG_LOOP_START | ADPCM_FLAG_END | ADPCM_FLAG_REPEAT},
    };
    for (const Case& c : cases) {
        const std::vector<int16_t> input = sine(c.samples, 50, 9000);
        const std::vector<uint8_t> out = adpcm_enc_sound(input.data(), input.size(), c.loop);
        ASSERT_EQ(out.size(), c.blocks * 16);
        EXPECT_EQ(out[1], c.first) << c.samples << (c.loop ? " loop" : "");
        EXPECT_EQ(out[out.size() - 16 + 1], c.last) << c.samples << (c.loop ? " loop" : "");
        for (size_t b = 1; b + 1 < c.blocks; b++) EXPECT_EQ(out[b * 16 + 1], c.middle) << "block " << b;
        for (size_t b = 0; b < c.blocks; b++) {
            EXPECT_LE(out[b * 16] & 0x0F, 12) << "shift of block " << b;
            EXPECT_LE(out[b * 16] >> 4, 4) << "filter of block " << b;
        }
        if (c.loop) {
            EXPECT_EQ(out[0] >> 4, 0) << "a loop's first block does not depend on what came before";
        }
    }
    EXPECT_TRUE(adpcm_enc_sound(nullptr, 0, false).empty());
}

// A looped sound decodes the same after the jump back: the first block ignores the history
// left by the last one, and the last block's padding continues with the sound's start.
TEST(AdpcmEncoder, LoopDecodesTheSameAfterTheJumpBack)
{
    const std::vector<int16_t> input = sine(28 * 10 - 9, 29.0, 15000);
    const std::vector<uint8_t> blocks = adpcm_enc_sound(input.data(), input.size(), true);
    SpuVoice voice{};
    const std::vector<int16_t> first = spu_decode(blocks, &voice);
    ASSERT_NE(voice.s1, 0);
    const std::vector<int16_t> second = spu_decode(blocks, &voice);
    EXPECT_EQ(first, second);
    // The padding holds the start of the sound (within the coding error), not silence.
    for (size_t i = input.size(); i < first.size(); i++)
        EXPECT_NEAR(first[i], input[i - input.size()], 1500) << "padding sample " << i;
}

TEST(AdpcmEncoder, WavReaderTakesMono16BitPcmAndSkipsOtherChunks)
{
    const std::vector<int16_t> s = {0, 1, -1, 32767, -32768, 1234};
    // An odd-sized chunk before the data (with its pad byte), and the extensible format.
    const std::string list = std::string("LIST") + std::string("\x03\0\0\0", 4) + "abc" + std::string(1, '\0');
    const std::string files[] = {wav_bytes(1, 1, 22050, 16, pcm_bytes(s)),
                                 wav_bytes(1, 1, 22050, 16, pcm_bytes(s), list)};
    for (const std::string& f : files) {
        AdpcmWav wav;
        std::string err;
        ASSERT_TRUE(adpcm_enc_parse_wav(reinterpret_cast<const uint8_t*>(f.data()), f.size(), &wav, &err)) << err;
        EXPECT_EQ(wav.sample_rate, 22050u);
        EXPECT_EQ(wav.samples, s);
    }
}

TEST(AdpcmEncoder, WavReaderRefusesOtherFilesWithAMessage)
{
    const std::string pcm = pcm_bytes({1, 2, 3, 4});
    std::string truncated = wav_bytes(1, 1, 44100, 16, pcm);
    truncated.resize(truncated.size() - 3);
    std::string no_data = wav_bytes(1, 1, 44100, 16, pcm);
    no_data.replace(no_data.find("data"), 4, "junk");
    struct Case {
        const char* name;
        std::string file;
        const char* message;
    };
    const Case cases[] = {
        {"empty", "", "not a WAV file"},
        {"text", "hello, this is not a sound file", "not a WAV file"},
        {"stereo", wav_bytes(1, 2, 44100, 16, pcm), "2 channels"},
        {"8-bit", wav_bytes(1, 1, 44100, 8, pcm), "8-bit samples"},
        {"24-bit", wav_bytes(1, 1, 44100, 24, pcm), "24-bit samples"},
        {"float", wav_bytes(3, 1, 44100, 32, pcm), "not integer PCM"},
        {"no samples", wav_bytes(1, 1, 44100, 16, ""), "no samples"},
        {"truncated", truncated, "cut short"},
        {"no data chunk", no_data, "no data chunk"},
        {"rate 0", wav_bytes(1, 1, 0, 16, pcm), "sample rate of 0"},
    };
    for (const Case& c : cases) {
        AdpcmWav wav;
        wav.sample_rate = 7;
        std::string err;
        EXPECT_FALSE(adpcm_enc_parse_wav(reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size(), &wav, &err))
            << c.name;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(wav.sample_rate, 7u) << c.name;
        EXPECT_TRUE(wav.samples.empty()) << c.name;
    }
}

TEST(AdpcmEncoderProgram, WritesTheLibrarysBlocksAndRefusesBadInput)
{
    TempFolder dir("korv_adpcm_");
    const std::vector<int16_t> s = sine(1000, 100.0, 10000);
    const std::string good = dir.write("tone.wav", wav_bytes(1, 1, 22050, 16, pcm_bytes(s)));
    const std::string stereo = dir.write("stereo.wav", wav_bytes(1, 2, 22050, 16, pcm_bytes(s)));

    ToolRun r = run_tool(KORV_ADPCM_ENCODE, {good, dir / "tone.bin", "--loop"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("pitch 0x0800"), std::string::npos) << r.output;
    const std::vector<uint8_t> expect = adpcm_enc_sound(s.data(), s.size(), true);
    EXPECT_EQ(dir.read("tone.bin"), std::string(expect.begin(), expect.end()));

    r = run_tool(KORV_ADPCM_ENCODE, {stereo, dir / "stereo.bin"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("2 channels"), std::string::npos) << r.output;
    EXPECT_FALSE(dir.exists("stereo.bin"));

    r = run_tool(KORV_ADPCM_ENCODE, {dir / "missing.wav", dir / "missing.bin"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("no such file"), std::string::npos) << r.output;
    EXPECT_FALSE(dir.exists("missing.bin"));

    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{good}, {good, dir / "x.bin", "--loud"}, {good, dir / "x.bin", "extra"}}) {
        r = run_tool(KORV_ADPCM_ENCODE, bad);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.output.find("usage: korv_adpcm_encode IN.wav OUT.bin [--loop]"), std::string::npos);
    }
    EXPECT_TRUE(no_publish_temporaries(dir.path));
}
