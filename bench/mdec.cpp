// Motion decoder throughput: whole 320 x 240 frames (300 macroblocks) fed by DMA channel 0's
// entry point and read back through channel 1's, in 15-bit and 24-bit output. A movie needs 30
// frames a second, so "x_movie" is how many movies one core could decode at once.
// Arguments: quantisation scale (1 = dense, fine detail; 8 = a typical movie), then noise
// (0 = a smooth picture, 1 = every pixel disturbed, the worst case for run-length data).
#include <benchmark/benchmark.h>

#include "devices/mdec.h"
#include "tests/devices/mdec_encoder.h"

#include <vector>

static void feed_all(const std::vector<uint32_t>& words)
{
    mdec_dma_in(words.data(), uint32_t(words.size()));
}

static void BM_MdecFrame320x240(benchmark::State& state, int depth)
{
    const int w = 320, h = 240;
    const int qs = int(state.range(0));
    std::vector<uint8_t> pic = mdec_enc::test_picture(w, h);
    if (state.range(1) != 0) {
        uint32_t seed = 1;
        for (uint8_t& v : pic) {
            seed = seed * 1664525u + 1013904223u;
            const int n = int(v) + int((seed >> 24) % 41) - 20;
            v = uint8_t(n < 0 ? 0 : (n > 255 ? 255 : n));
        }
    }
    mdec_init();
    const std::vector<uint8_t> quant = mdec_enc::quant_table();
    feed_all(mdec_enc::quant_command(quant.data(), quant.data()));
    feed_all(mdec_enc::scale_command(mdec_enc::scale_table()));
    std::vector<uint32_t> stream =
        mdec_enc::pack_words(mdec_enc::encode_picture(pic.data(), w, h, quant.data(), quant.data(), qs));
    stream.insert(stream.begin(), mdec_enc::decode_command(depth, false, false, uint32_t(stream.size())));
    std::vector<uint32_t> out(size_t(w) * h * (depth == 2 ? 3 : 2) / 4);
    for (auto _ : state) {
        mdec_dma_in(stream.data(), uint32_t(stream.size()));
        const uint32_t got = mdec_dma_out_read(out.data(), uint32_t(out.size()));
        if (got != out.size()) {
            state.SkipWithError("short output");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x_movie"] =
        benchmark::Counter(double(state.iterations()) / 30.0, benchmark::Counter::kIsRate);
    state.counters["input_words"] = double(stream.size());
}
BENCHMARK_CAPTURE(BM_MdecFrame320x240, rgb15, 3)->Args({8, 0})->Args({1, 0})->Args({2, 1});
BENCHMARK_CAPTURE(BM_MdecFrame320x240, rgb24, 2)->Args({8, 0})->Args({1, 0})->Args({2, 1});
