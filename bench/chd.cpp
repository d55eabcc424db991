// Sequential raw sector reads from a CHD image beside the same disc as a CUE/BIN: throughput
// in bytes per second (shown as MiB/s). The disc (a data track of noise-like files and a
// CD-DA track) is written once with the tests' disc writer and converted with chdman, once
// per CD codec.
#include "cdrom/disc_image.h"
#include "platform/files.h"
#include "tests/support/disc_writer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct BenchDisc {
    fs::path dir;
    std::string cue;
    bool ok = false;
    BenchDisc()
    {
        dir = fs::path(platform_temp_dir()) / ("korv_bench_chd_" + std::to_string(std::random_device{}()));
        std::error_code ec;
        fs::create_directories(dir, ec);
        discw::DiscPlan plan;
        const std::string cnf = discw::system_cnf("SLUS_000.01;1");
        plan.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end()), 0});
        std::mt19937 rng(7);
        for (int f = 0; f < 4; ++f) {
            // Half noise, half repeating records: compresses somewhat, like game data.
            std::vector<uint8_t> data(1536 * 1024);
            for (size_t i = 0; i < data.size(); ++i) data[i] = (i / 4096) & 1 ? uint8_t(rng()) : uint8_t(i * 7 / 13);
            plan.files.push_back({"F" + std::to_string(f) + ".BIN", data, 0});
        }
        discw::AudioTrack a;
        for (int i = 0; i < 588 * 1500; ++i) {
            const double t = i / 44100.0;
            a.pcm.push_back(int16_t(8000 * std::sin(2 * M_PI * 440 * t) + int(rng() % 512) - 256));
            a.pcm.push_back(int16_t(6000 * std::sin(2 * M_PI * 660 * t) + int(rng() % 512) - 256));
        }
        plan.audio.push_back(a);
        cue = (dir / "disc.cue").string();
        discw::DiscLayout layout;
        std::string error;
        ok = discw::write_cue_bin(cue, plan, &layout, &error);
    }
    ~BenchDisc()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The CHD with the given codecs, made on first use; "" when chdman fails.
    std::string chd(const std::string& codecs)
    {
        const std::string out = (dir / ("disc_" + codecs + ".chd")).string();
        if (fs::exists(out)) return out;
        const std::string cmd = "chdman createcd -f -i '" + cue + "' -o '" + out + "' -c " + codecs + " >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0 ? out : std::string();
    }
};

BenchDisc& disc()
{
    static BenchDisc d;
    return d;
}

void read_all(benchmark::State& state, const std::string& path)
{
    DiscImage img;
    if (path.empty() || !img.open(path)) {
        state.SkipWithError("cannot make or open the benchmark image");
        return;
    }
    const uint32_t end = img.leadout();
    uint8_t buf[2352];
    uint32_t lba = 0;
    for (auto _ : state) {
        if (!img.read_raw_sector(lba, buf)) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(buf);
        lba = lba + 1 == end ? 0 : lba + 1;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2352);
}

void bm_bin(benchmark::State& state)
{
    if (!disc().ok) return state.SkipWithError("cannot write the benchmark disc");
    read_all(state, disc().cue);
}

void bm_chd(benchmark::State& state, const char* codecs)
{
    if (!disc().ok) return state.SkipWithError("cannot write the benchmark disc");
    read_all(state, disc().chd(codecs));
}

} // namespace

BENCHMARK(bm_bin)->Name("disc_read_sequential/bin");
BENCHMARK_CAPTURE(bm_chd, cdzl, "cdzl")->Name("disc_read_sequential/chd_cdzl");
BENCHMARK_CAPTURE(bm_chd, cdlz, "cdlz")->Name("disc_read_sequential/chd_cdlz");
BENCHMARK_CAPTURE(bm_chd, cdfl, "cdfl")->Name("disc_read_sequential/chd_cdfl");
BENCHMARK_CAPTURE(bm_chd, default, "cdlz,cdzl,cdfl")->Name("disc_read_sequential/chd_default");
