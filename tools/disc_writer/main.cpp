// korv_disc_writer [--iso] [--volume ID] [--boot NAME] [--audio PCM]... [--min-sectors N]
//                  --out PATH [DISC_PATH=HOST_FILE]...
//
// Writes PATH as a plain 2048-byte ISO (--iso) or as a CUE sheet with a raw Mode 2 BIN beside
// it. --boot adds a SYSTEM.CNF that boots cdrom:\NAME;1. Each --audio file (raw 16-bit
// little-endian stereo PCM at 44100 Hz) becomes a CD-DA track after the data track.
#include "tests/support/disc_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static bool read_file(const std::string& path, std::vector<uint8_t>* out)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

static int usage()
{
    std::fprintf(stderr,
                 "usage: korv_disc_writer [--iso] [--volume ID] [--boot NAME] [--audio PCM]... "
                 "[--min-sectors N] --out PATH [DISC_PATH=HOST_FILE]...\n");
    return 2;
}

int main(int argc, char** argv)
{
    discw::DiscPlan plan;
    std::string out;
    bool iso = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--iso") {
            iso = true;
        } else if (a == "--volume" && has_value) {
            plan.volume_id = argv[++i];
        } else if (a == "--boot" && has_value) {
            const std::string cnf = discw::system_cnf(std::string(argv[++i]) + ";1");
            plan.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end()), 0});
        } else if (a == "--audio" && has_value) {
            std::vector<uint8_t> bytes;
            if (!read_file(argv[++i], &bytes)) {
                std::fprintf(stderr, "korv_disc_writer: cannot read %s\n", argv[i]);
                return 1;
            }
            discw::AudioTrack t;
            t.pcm.resize(bytes.size() / 2);
            for (size_t k = 0; k < t.pcm.size(); k++) t.pcm[k] = int16_t(bytes[2 * k] | bytes[2 * k + 1] << 8);
            plan.audio.push_back(t);
        } else if (a == "--min-sectors" && has_value) {
            plan.min_sectors = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--out" && has_value) {
            out = argv[++i];
        } else if (a.find('=') != std::string::npos && a[0] != '-') {
            const size_t eq = a.find('=');
            discw::DiscFile f;
            f.path = a.substr(0, eq);
            if (!read_file(a.substr(eq + 1), &f.data)) {
                std::fprintf(stderr, "korv_disc_writer: cannot read %s\n", a.substr(eq + 1).c_str());
                return 1;
            }
            plan.files.push_back(f);
        } else {
            return usage();
        }
    }
    if (out.empty()) return usage();
    std::string err;
    const bool ok = iso ? discw::write_iso(out, plan, nullptr, &err) : discw::write_cue_bin(out, plan, nullptr, &err);
    if (!ok) {
        std::fprintf(stderr, "korv_disc_writer: %s\n", err.c_str());
        return 1;
    }
    return 0;
}
