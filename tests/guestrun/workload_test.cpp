// The CPU-bound workload program against the same computation made on the host.
#include "guest_fixture.h"

#include <algorithm>

namespace {

struct WorkloadExpect {
    uint32_t crc = 0, weighted = 0, msum = 0, csum = 0;
};

// The state wraps at 32 bits and the low 8 bits are dropped from the result. Seed 1 becomes
// 0x41C67EA6 and returns 0x41C67E, so the first data byte is 0x7E.
uint32_t lcg(uint32_t* s)
{
    *s = *s * 1103515245u + 12345u;
    return *s >> 8;
}

// The order of the draws is part of the result: bytes, words, then a and b alternately, all from
// one seed that carries on between rounds.
WorkloadExpect host_workload(int rounds)
{
    WorkloadExpect e;
    uint32_t seed = 1;
    std::vector<uint8_t> data(4096);
    std::vector<uint32_t> words(256);
    int a[8][8], b[8][8];
    for (int r = 0; r < rounds; ++r) {
        for (auto& d : data) d = uint8_t(lcg(&seed));
        uint32_t crc = 0xFFFFFFFFu;
        for (uint8_t d : data) {
            crc ^= d;
            // The subtraction yields all ones when the low bit is set and zero otherwise, applying
            // the polynomial without a branch.
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        e.crc ^= ~crc;
        for (auto& w : words) w = lcg(&seed);
        std::sort(words.begin(), words.end());
        // Weights start at 1 and make the sum depend on the sorted order; it wraps modulo 2^32.
        for (size_t i = 0; i < words.size(); ++i) e.weighted += words[i] * uint32_t(i + 1);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                a[i][j] = int(lcg(&seed) & 0xFF) - 128;
                b[i][j] = int(lcg(&seed) & 0xFF) - 128;
            }
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                int s = 0;
                for (int k = 0; k < 8; ++k) s += a[i][k] * b[k][j];
                // Negative sums convert modulo 2^32, so -1 adds 0xFFFFFFFF.
                e.msum = e.msum * 31 + uint32_t(s);
            }
        for (uint8_t d : data) e.csum = e.csum * 33 + d;
    }
    return e;
}

TEST_F(GuestRunTest, WorkloadMatchesTheHostComputation)
{
    const GuestRunStats st = run("workload.exe");
    expect_completed(st);
    ASSERT_EQ(guest_result(6), 1u);
    const WorkloadExpect e = host_workload(1);
    EXPECT_EQ(guest_result(1), e.crc);
    EXPECT_EQ(guest_result(2), 1u);
    EXPECT_EQ(guest_result(3), e.weighted);
    EXPECT_EQ(guest_result(4), e.msum);
    EXPECT_EQ(guest_result(5), e.csum);
    EXPECT_EQ(guest_read32(GUEST_KSTATE_VBLANKS), 0u);  // no line was unmasked
    EXPECT_GT(st.instructions, 400000u);
    RecordProperty("guest_instructions", std::to_string(st.instructions));
    RecordProperty("guest_cycles", std::to_string(st.cycles));
}

}  // namespace
