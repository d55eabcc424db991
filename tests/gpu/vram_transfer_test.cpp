// CPU-to-VRAM pixel streams: sizes, wrapping, mask bits, the staging copy and the history.
#include <gtest/gtest.h>

#include "fake_backend.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_state.h"

namespace {
// Builds an expected call with its arguments as 64-bit integers, so that whole calls can be
// compared at once.
FakeCall C(const char* name, std::vector<int64_t> args) { return FakeCall{name, std::move(args)}; }

class TransferTest : public GpuFakeTest {
protected:
    void start_upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        // The header of a CPU-to-VRAM copy is the command word, then y over x, then h over w in
        // 16-bit halves. Nothing is masked here, so x and w must stay below 65536 or they spill
        // into the upper half.
        gp0({0xA0000000, y << 16 | x, h << 16 | w});
    }
};

TEST_F(TransferTest, SizeZeroMeansTheWholeVram) {
    start_upload(0, 0, 0, 0);
    EXPECT_EQ(gpu_regs()->gp0_state, 2u);
    // A zero width counts as 1024 and a zero height as 512: 524288 pixels at two to the word leave
    // 262144 words.
    EXPECT_EQ(gpu_regs()->vram_write_remaining, 262144u);
    EXPECT_EQ(gpu_regs()->vram_write_w, 1024);
    EXPECT_EQ(gpu_regs()->vram_write_h, 512);
}

TEST_F(TransferTest, OddPixelCountDropsTheLastHalfWord) {
    start_upload(10, 20, 3, 1);
    EXPECT_EQ(gpu_regs()->vram_write_remaining, 2u);
    // Two words hold four pixels, low half first. The 4 in the last upper half has no place in a
    // row of three, so it reaches neither column 13 nor the backend's upload.
    gp0({0x00020001, 0x00040003});
    EXPECT_EQ(gpu_regs()->gp0_state, 0u);
    EXPECT_EQ(gpu_vram()->px[20][10], 1);
    EXPECT_EQ(gpu_vram()->px[20][11], 2);
    EXPECT_EQ(gpu_vram()->px[20][12], 3);
    EXPECT_EQ(gpu_vram()->px[20][13], 0);
    EXPECT_EQ(fake_calls_named("upload"), (std::vector<FakeCall>{C("upload", {10, 20, 3, 1, 1, 2, 3})}));
}

TEST_F(TransferTest, UploadWrapsColumnsAndRowsAndStagesInStreamOrder) {
    start_upload(1020, 511, 8, 2);
    // Word i carries pixel 2i + 1 in its low half and 2i + 2 in its high half. Pixels 1 to 4 fill
    // columns 1020 to 1023 and 5 to 8 columns 0 to 3; pixels 9 to 16 do the same in row 0, which
    // follows row 511.
    for (uint32_t i = 0; i < 8; i++) gpu_write_gp0((2 * i + 2) << 16 | (2 * i + 1));
    EXPECT_EQ(gpu_regs()->gp0_state, 0u);
    EXPECT_EQ(gpu_vram()->px[511][1020], 1);
    EXPECT_EQ(gpu_vram()->px[511][1023], 4);
    EXPECT_EQ(gpu_vram()->px[511][0], 5);
    EXPECT_EQ(gpu_vram()->px[511][3], 8);
    EXPECT_EQ(gpu_vram()->px[0][1020], 9);
    EXPECT_EQ(gpu_vram()->px[0][3], 16);
    // The backend gets one call with the rectangle as it was sent, not one call per wrapped part.
    std::vector<int64_t> expected = {1020, 511, 8, 2};
    for (int i = 1; i <= 16; i++) expected.push_back(i);
    EXPECT_EQ(fake_calls_named("upload"), (std::vector<FakeCall>{C("upload", expected)}));
}

TEST_F(TransferTest, MaskBitsOnTheStream) {
    struct Case {
        const char* name;
        uint32_t e6;
        uint16_t existing;
        uint16_t expected;
    } cases[] = {
        {"plain", 0xE6000000, 0x8001, 0x1234},
        {"set mask forces bit 15", 0xE6000001, 0x0001, 0x9234},
        {"check mask keeps masked pixels", 0xE6000002, 0x8001, 0x8001},
        {"check mask writes unmasked pixels", 0xE6000002, 0x0001, 0x1234},
        {"both", 0xE6000003, 0x0001, 0x9234},
    };
    for (const Case& c : cases) {
        SetUp();
        gpu_vram()->px[7][6] = c.existing;
        gpu_vram()->px[7][7] = c.existing;
        gp0({c.e6});
        start_upload(6, 7, 2, 1);
        gp0({0x12341234});
        // The pixels sent have bit 15 clear, so a set bit 15 comes from E6h bit 0: 1234h | 8000h =
        // 9234h. E6h bit 1 protects pixels that already have the bit, so 8001h stays.
        EXPECT_EQ(gpu_vram()->px[7][6], c.expected) << c.name;
        EXPECT_EQ(gpu_vram()->px[7][7], c.expected) << c.name;
        EXPECT_EQ(gpu_regs()->gp0_state, 0u) << c.name;  // skipped pixels still count
    }
}

TEST_F(TransferTest, UploadBracketOpensAndCloses) {
    // With a backend that has the bracket slot.
    renderer_use_table(fake_backend_full(), k_renderer_software);
    fake_clear();
    start_upload(0, 0, 2, 1);
    EXPECT_EQ(fake_calls_named("hd_upload"), (std::vector<FakeCall>{C("hd_upload", {1})}));
    gp0({0});
    EXPECT_EQ(fake_calls_named("hd_upload"), (std::vector<FakeCall>{C("hd_upload", {1}), C("hd_upload", {0})}));
    // GP1(01h) during a stream closes it without an upload; written pixels stay.
    fake_clear();
    // Four pixels take two words; with one word sent, the stream is still open when the reset
    // comes.
    start_upload(0, 0, 4, 1);
    gp0({0x00220011});
    gpu_write_gp1(0x01000000);
    EXPECT_EQ(fake_calls_named("hd_upload"), (std::vector<FakeCall>{C("hd_upload", {1}), C("hd_upload", {0})}));
    EXPECT_TRUE(fake_calls_named("upload").empty());
    EXPECT_EQ(gpu_vram()->px[0][1], 0x22);
    EXPECT_EQ(gpu_regs()->gp0_state, 0u);
}

TEST_F(TransferTest, UploadHistoryRecordsTheFirstTransfersOnly) {
    // The history spans the run: fill it up, then check that it stops.
    int before = gpu_upload_history_count();
    start_upload(3, 4, 1, 1);
    gp0({0xCAFE});
    // Transfers of earlier tests count too, so the new record can be checked just when there was
    // still room for it.
    if (before < 128) {
        ASSERT_EQ(gpu_upload_history_count(), before + 1);
        uint16_t x, y, w, h;
        uint32_t fw0, fw1, words;
        ASSERT_TRUE(gpu_upload_history_get(before, &x, &y, &w, &h, &fw0, &fw1, &words));
        EXPECT_EQ((std::vector<uint32_t>{x, y, w, h, fw0, fw1, words}),
                  (std::vector<uint32_t>{3, 4, 1, 1, 0xCAFE, 0, 1}));
    }
    while (gpu_upload_history_count() < 128) {
        start_upload(0, 0, 1, 1);
        gp0({0});
    }
    start_upload(0, 0, 1, 1);
    gp0({0});
    EXPECT_EQ(gpu_upload_history_count(), 128);
    EXPECT_FALSE(gpu_upload_history_get(128, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(TransferTest, ReadHistoryIsARingOfTheLatest256) {
    uint64_t total0 = gpu_read_history_total();
    // C0h starts a VRAM-to-CPU copy, here of one pixel at x = i. The ring keeps the last 256 of
    // the 300, so index 0 holds i = 300 - 256 = 44.
    for (uint32_t i = 0; i < 300; i++) gp0({0xC0000000, i, 0x00010001});
    EXPECT_EQ(gpu_read_history_total(), total0 + 300);
    EXPECT_EQ(gpu_read_history_count(), 256);
    uint16_t x;
    ASSERT_TRUE(gpu_read_history_get(0, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr));
    EXPECT_EQ(x, 44);  // the oldest kept is the 45th of these 300
    ASSERT_TRUE(gpu_read_history_get(255, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr));
    EXPECT_EQ(x, 299);
    EXPECT_FALSE(gpu_read_history_get(256, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr));
}

TEST_F(TransferTest, VramPeekOutsideVramIsZero) {
    gpu_vram()->px[0][0] = 77;
    EXPECT_EQ(gpu_vram_peek(0, 0), 77);
    // Coordinates do not wrap here as they do for uploads: column 1024 taken as column 0 would
    // return 77.
    EXPECT_EQ(gpu_vram_peek(1024, 0), 0);
    EXPECT_EQ(gpu_vram_peek(0, 512), 0);
}
}  // namespace
