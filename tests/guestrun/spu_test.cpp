// A guest program of our own drives the SPU: it uploads a square-wave sample by DMA channel 4,
// reads it back, plays it on voice 1 and inspects the voice's capture buffer; the mixed output
// that host audio would play holds the tone.
#include <cstdlib>

#include "devices/spu.h"
#include "devices/spu_taps.h"
#include "guest_fixture.h"

namespace {

TEST_F(GuestRunTest, SpuPlaysASampleUploadedByDma)
{
    spu_output_reset();
    audio_reset_taps();
    const GuestRunStats st = run("spu.exe", 40000000);
    expect_completed(st);
    EXPECT_NE(guest_tty_text().find("spu: upload 1, mismatches 0, level 7fff"), std::string::npos)
        << guest_tty_text();
    EXPECT_EQ(guest_result(1), 1u) << "upload finished";
    EXPECT_EQ(guest_result(2), 1u) << "read-back finished";
    EXPECT_EQ(guest_result(3), 0u) << "read-back mismatches";
    EXPECT_EQ(guest_result(4), 0x7FFFu) << "voice 1 envelope level";
    EXPECT_EQ(guest_result(5) & 2, 2u) << "ENDX of voice 1";
    EXPECT_EQ(guest_result(6), 3u) << "capture halves seen";
    // 512 samples of a 28-sample square: two sign changes per period (36.6), give or take the
    // seam where the capture position was.
    EXPECT_NEAR(double(guest_result(7)), 512.0 / 14, 2.0) << "sign changes";
    // The plateau: 28672 x (taps 32640) >> 15 x envelope 0x7FFF >> 15.
    EXPECT_NEAR(double(guest_result(8)), 28672.0 * 32640 / 32768 * 32767 / 32768, 6.0) << "peak";

    // DMA channel 4 recorded its transfers in the audio event ring: 32 words in (kind 8), 32
    // back out and 256 of the capture buffer (kind 11).
    std::vector<AudioEvent> events(4096);
    events.resize(audio_events_read(events.data(), uint32_t(events.size())));
    std::vector<std::pair<uint32_t, uint32_t>> dma;
    for (const AudioEvent& e : events)
        if (e.kind == AUDIO_EVENT_DMA || e.kind == 11) dma.emplace_back(e.kind, e.a);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{8, 32}, {11, 32}, {11, 256}};
    EXPECT_EQ(dma, expected);

    // The output ring: the same tone after both volumes (0x7FFE each), two zero crossings
    // every 28 frames.
    const uint32_t n = spu_output_available();
    ASSERT_GT(n, 600u);
    std::vector<int16_t> out(size_t(n) * 2);
    spu_output_pull(out.data(), n);
    const size_t from = size_t(n) - 560;  // the last 20 periods
    int crossings = 0, peak = 0;
    for (size_t i = from + 1; i < n; ++i) {
        crossings += (out[2 * i] < 0) != (out[2 * (i - 1)] < 0);
        peak = std::max(peak, std::abs(int(out[2 * i])));
        EXPECT_EQ(out[2 * i], out[2 * i + 1]);
    }
    EXPECT_NEAR(crossings, 40, 1);
    EXPECT_NEAR(peak, 28672.0 * 32640 / 32768 * 32767 / 32768 * 32766 / 32768 * 32766 / 32768, 8.0);
}

}  // namespace
