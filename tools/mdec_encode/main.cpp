// korv_mdec_encode IN.ppm OUT.bin [--quality N]
//
// Encodes a binary PPM picture (P6, sides multiples of 16) into a file for the motion decoder:
// a header with the quantisation tables and the macroblock stream (see mdec_encode.h for the
// format and for what the guest sends). --quality runs from 1 (smallest) to 100 (finest),
// 80 when not given.
#include "platform/files.h"
#include "platform/text_files.h"
#include "tools/mdec_encode/mdec_encode.h"

#include <cstdio>
#include <cstdlib>
#include <string>

static int usage()
{
    std::fprintf(stderr, "usage: korv_mdec_encode IN.ppm OUT.bin [--quality N]  (N: 1..100, default %d)\n",
                 k_mdec_enc_default_quality);
    return 2;
}

int main(int argc, char** argv)
{
    std::string in, out;
    int quality = k_mdec_enc_default_quality;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--quality") {
            if (i + 1 >= argc) return usage();
            char* end = nullptr;
            const long q = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || q < 1 || q > 100) {
                std::fprintf(stderr, "korv_mdec_encode: --quality takes a whole number from 1 to 100, not '%s'\n",
                             argv[i]);
                return 2;
            }
            quality = int(q);
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else if (in.empty()) {
            in = a;
        } else if (out.empty()) {
            out = a;
        } else {
            return usage();
        }
    }
    if (out.empty()) return usage();

    std::string bytes;
    const PlatformReadResult read = platform_read_file(in.c_str(), &bytes);
    if (read != PLATFORM_READ_OK) {
        std::fprintf(stderr, "korv_mdec_encode: cannot read %s%s\n", in.c_str(),
                     read == PLATFORM_READ_MISSING ? ": no such file" : "");
        return 1;
    }
    MdecEncPicture picture;
    std::string error;
    std::vector<uint8_t> file;
    if (!mdec_enc_parse_ppm(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &picture, &error) ||
        !mdec_enc_file(picture, quality, &file, &error)) {
        std::fprintf(stderr, "korv_mdec_encode: %s: %s\n", in.c_str(), error.c_str());
        return 1;
    }
    if (platform_publish_file(out.c_str(), file.data(), file.size(), &error) != 0) {
        std::fprintf(stderr, "korv_mdec_encode: cannot write %s: %s\n", out.c_str(), error.c_str());
        return 1;
    }
    std::printf("korv_mdec_encode: %s: %ux%u at quality %d, %zu stream words\n", out.c_str(), picture.width,
                picture.height, quality, (file.size() - k_mdec_enc_header_bytes) / 4);
    return 0;
}
