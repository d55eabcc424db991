// Sequential sector reads from a raw BIN image (2352-byte Mode 2 sectors), the way the
// CD-ROM controller streams a file: throughput in bytes per second.
#include "cdrom/disc.h"
#include "cdrom/disc_image.h"
#include "platform/files.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const uint32_t k_sectors = 8192;  // 19.3 MB image

// Writes the image once per process into the temporary folder and removes it at exit.
struct BenchImage {
    std::string path;
    bool ok = false;
    BenchImage()
    {
        path = platform_temp_dir() + "/korv_bench_disc_" + std::to_string(std::random_device{}()) + ".bin";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return;
        std::vector<uint8_t> s(2352);
        for (uint32_t lba = 0; lba < k_sectors; ++lba) {
            std::memset(s.data(), 0, s.size());
            std::memset(s.data() + 1, 0xFF, 10);
            const uint32_t a = lba + 150;
            s[12] = uint8_t((a / 4500 / 10) << 4 | (a / 4500 % 10));
            s[13] = uint8_t(((a / 75) % 60 / 10) << 4 | ((a / 75) % 60 % 10));
            s[14] = uint8_t((a % 75 / 10) << 4 | (a % 75 % 10));
            s[15] = 2;
            s[18] = s[22] = 0x08;
            for (size_t i = 24; i < s.size(); ++i) s[i] = uint8_t(lba + i);
            if (std::fwrite(s.data(), 1, s.size(), f) != s.size()) {
                std::fclose(f);
                return;
            }
        }
        ok = std::fclose(f) == 0;
    }
    ~BenchImage() { std::remove(path.c_str()); }
};

BenchImage& image()
{
    static BenchImage img;
    return img;
}

// Reads every sector in turn with `read` into a buffer of `Size` bytes, wrapping at the
// end of the image.
template <int32_t Size, int (*Read)(DiscImage*, uint32_t, uint8_t*, int32_t)>
void bm_read_sequential(benchmark::State& state)
{
    if (!image().ok) {
        state.SkipWithError("cannot write the benchmark image");
        return;
    }
    DiscImage* disc = disc_open(image().path.c_str());
    if (!disc) {
        state.SkipWithError("cannot open the benchmark image");
        return;
    }
    uint8_t buf[Size];
    uint32_t lba = 0;
    for (auto _ : state) {
        if (!Read(disc, lba, buf, Size)) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(buf);
        lba = (lba + 1) % k_sectors;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Size);
    disc_close(disc);
}

void BM_DiscReadRawSequential(benchmark::State& state) { bm_read_sequential<2352, disc_read_raw_sector>(state); }
BENCHMARK(BM_DiscReadRawSequential);

void BM_DiscReadUserDataSequential(benchmark::State& state) { bm_read_sequential<2048, disc_read_data_sector>(state); }
BENCHMARK(BM_DiscReadUserDataSequential);

} // namespace
