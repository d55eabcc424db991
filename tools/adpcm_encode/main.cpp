// korv_adpcm_encode IN.wav OUT.bin [--loop]
//
// Encodes a mono 16-bit PCM WAV file into the sound processor's 4-bit ADPCM blocks (see
// adpcm_encode.h), ready to upload to sound RAM. Without --loop the last block ends the
// sound; with --loop the sound repeats from its first block. Prints the block count and the
// pitch register value that plays the sound at its own rate.
#include "platform/files.h"
#include "platform/text_files.h"
#include "tools/adpcm_encode/adpcm_encode.h"

#include <cstdio>
#include <string>

static int usage()
{
    std::fprintf(stderr, "usage: korv_adpcm_encode IN.wav OUT.bin [--loop]\n");
    return 2;
}

int main(int argc, char** argv)
{
    std::string in, out;
    bool loop = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--loop") loop = true;
        else if (!a.empty() && a[0] == '-') return usage();
        else if (in.empty()) in = a;
        else if (out.empty()) out = a;
        else return usage();
    }
    if (out.empty()) return usage();

    std::string bytes;
    const PlatformReadResult read = platform_read_file(in.c_str(), &bytes);
    if (read != PLATFORM_READ_OK) {
        std::fprintf(stderr, "korv_adpcm_encode: cannot read %s%s\n", in.c_str(),
                     read == PLATFORM_READ_MISSING ? ": no such file" : "");
        return 1;
    }
    AdpcmWav wav;
    std::string error;
    if (!adpcm_enc_parse_wav(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &wav, &error)) {
        std::fprintf(stderr, "korv_adpcm_encode: %s: %s\n", in.c_str(), error.c_str());
        return 1;
    }
    const std::vector<uint8_t> blocks = adpcm_enc_sound(wav.samples.data(), wav.samples.size(), loop);
    if (platform_publish_file(out.c_str(), blocks.data(), blocks.size(), &error) != 0) {
        std::fprintf(stderr, "korv_adpcm_encode: cannot write %s: %s\n", out.c_str(), error.c_str());
        return 1;
    }
    const uint64_t pitch = (uint64_t(wav.sample_rate) * 4096 + 22050) / 44100;
    std::printf("korv_adpcm_encode: %s: %zu samples at %u Hz, %zu blocks%s; pitch 0x%04X\n", out.c_str(),
                wav.samples.size(), wav.sample_rate, blocks.size() / k_adpcm_block_bytes, loop ? ", looped" : "",
                unsigned(pitch > 0x3FFF ? 0x3FFF : pitch));
    return 0;
}
