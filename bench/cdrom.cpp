// The CD-ROM controller streaming a 600 MiB disc image with instant timing: Setloc, ReadN,
// then per sector the INT1, its 512 words through the DMA word service and the acknowledge.
// Reports guest sectors per second. The image (a raw Mode 2 BIN with its CUE sheet) is
// generated in the temporary folder at start and removed at exit.
#include "bench_smoke.h"
#include "cdrom/cdrom.h"
#include "core/timing.h"
#include "platform/files.h"
#include "tests/support/disc_writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace {

// The smoke run (bench_smoke.h) streams a small image: writing 600 MiB took most of its time.
uint64_t image_bytes() { return bench_smoke() ? 16ull << 20 : 600ull << 20; }

struct BenchDisc {
    std::filesystem::path dir;
    std::string cue;
    discw::DiscLayout layout;
    bool ok = false;
    BenchDisc()
    {
        dir = std::filesystem::path(platform_temp_dir()) / ("korv_bench_cdrom_" + std::to_string(std::random_device{}()));
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        discw::DiscPlan plan;
        const std::string cnf = discw::system_cnf("BENCH.EXE;1");
        plan.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end()), 0});
        // One big file fills the image up to 600 MiB of raw sectors.
        const uint64_t sectors = image_bytes() / discw::k_raw;
        plan.files.push_back({"BIG.DAT", {}, (sectors - 32) * discw::k_user});
        cue = (dir / "bench.cue").string();
        std::string err;
        ok = discw::write_cue_bin(cue, plan, &layout, &err);
        if (!ok) std::fprintf(stderr, "bench_cdrom: %s\n", err.c_str());
    }
    ~BenchDisc()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

BenchDisc& disc()
{
    static BenchDisc d;
    return d;
}

void reg(uint32_t port, uint32_t bank, uint8_t v)
{
    cdrom_write_register(0x1F801800, uint8_t(bank));
    cdrom_write_register(0x1F801800 + port, v);
}

uint8_t flag()
{
    cdrom_write_register(0x1F801800, 1);
    return uint8_t(cdrom_read_register(0x1F801803) & 7);
}

void ack() { reg(3, 1, 0x1F); }

// Runs the controller to its next interrupt flag.
void run_to_flag()
{
    while (flag() == 0) {
        uint32_t e = cdrom_cycles_to_next_event(0xFFFFFFFFu);
        if (e == 0 || e == 0xFFFFFFFFu) e = 1;
        g_timing.counter += e;
        cdrom_tick(e);
    }
}

void setloc_read(uint32_t lba)
{
    const uint32_t a = lba + 150;
    auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
    reg(2, 0, bcd(a / 4500));
    reg(2, 0, bcd((a / 75) % 60));
    reg(2, 0, bcd(a % 75));
    reg(1, 0, 0x02);
    run_to_flag();
    ack();
    reg(1, 0, 0x06);
    run_to_flag();
    ack();
}

void BM_CdromStreamInstant(benchmark::State& state)
{
    BenchDisc& d = disc();
    if (!d.ok) {
        state.SkipWithError("disc image could not be written");
        return;
    }
    timing_init();
    g_timing.counter = 1000;
    cdrom_init(d.cue.c_str());
    cdrom_set_instant_max_per_frame(4096);
    cdrom_set_read_speed_divisor(0);
    cdrom_apply_read_speed_divisor();
    reg(2, 0, 0x80);  // Setmode double speed
    reg(1, 0, 0x0E);
    run_to_flag();
    ack();
    const uint32_t first = d.layout.file_lba[1];
    const uint32_t last = d.layout.data_sectors;
    uint32_t lba = first;
    setloc_read(lba);
    uint64_t sum = 0;
    for (auto _ : state) {
        run_to_flag();
        reg(3, 0, 0x80);
        for (int w = 0; w < 512; w++) sum += cdrom_dma_read_word();
        reg(3, 0, 0x00);
        ack();
        if (++lba >= last) {
            lba = first;
            setloc_read(lba);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["guest_sectors_per_second"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    cdrom_init_with_image(nullptr);
    cdrom_set_read_speed_divisor(1);
}
BENCHMARK(BM_CdromStreamInstant)->MinTime(bench_smoke() ? 0.001 : 2.0)->Unit(benchmark::kNanosecond);

} // namespace
