// The run of untextured pixels (sw_flat_run, with its one-fill plain mode) against the pixel
// rule it stands for (sw_put_flat on every pixel), over every mask and blending mode.
#include "gpu/sw_internal.h"
#include "sw_fixture.h"

namespace {

// Row contents with both mask-bit states and varied colours: the same every run.
void fill_row(uint16_t* row, int n, uint32_t seed) {
    uint32_t v = seed;
    for (int i = 0; i < n; i++) {
        v = v * 1103515245u + 12345u;
        row[i] = uint16_t(v >> 16);
    }
}

struct Mode {
    int set_mask, check_mask, semi, semi_mode;
};

}  // namespace

TEST_F(SwTest, FlatRunMatchesThePixelRuleInEveryMode) {
    const Mode modes[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}, {0, 0, 1, 0},
                          {0, 0, 1, 1}, {0, 0, 1, 2}, {0, 0, 1, 3}, {1, 1, 1, 1}, {0, 1, 1, 3}};
    // Lengths around the eight-pixel stores and starts that are not aligned to them.
    const int lengths[] = {0, 1, 7, 8, 9, 16, 23, 64, 301};
    const int starts[] = {0, 1, 3, 8};
    const uint16_t colours[] = {0x0000, 0x7FFF, uint16_t(0x8000 | rgb15(3, 17, 30)), rgb15(31, 0, 12)};
    constexpr int k_row = 320;
    for (const Mode& m : modes) {
        sw_set_mask_bits(m.set_mask, m.check_mask);
        sw_set_semi_transparency(m.semi, m.semi_mode);
        const SwFlatMode mode = sw_flat_mode();
        for (int n : lengths)
            for (int start : starts)
                for (uint16_t colour : colours) {
                    uint16_t fast[k_row], slow[k_row];
                    fill_row(fast, k_row, uint32_t(n * 31 + start));
                    std::memcpy(slow, fast, sizeof slow);
                    SwTarget t = {slow, k_row, 1, 1, 0, 0, k_row - 1, 0};
                    bool slow_wrote = false;
                    for (int x = start; x < start + n; x++) slow_wrote |= sw_put_flat(t, x, 0, colour);
                    const bool fast_wrote = sw_flat_run(fast + start, n, colour, mode);
                    EXPECT_EQ(fast_wrote, slow_wrote) << m.check_mask << m.semi << " n " << n << " at " << start;
                    EXPECT_EQ(std::memcmp(fast, slow, sizeof fast), 0)
                        << "set " << m.set_mask << " check " << m.check_mask << " semi " << m.semi << "/"
                        << m.semi_mode << " n " << n << " at " << start << " colour " << colour;
                }
    }
}

TEST_F(SwTest, FillPixelsWritesExactlyTheRun) {
    // Every length through three wide stores, and a whole row.
    std::vector<int> lengths;
    for (int n = -1; n <= 26; n++) lengths.push_back(n);
    lengths.push_back(320);
    for (int n : lengths) {
        uint16_t row[340];
        for (uint16_t& v : row) v = 0x1234;
        sw_fill_pixels(row + 3, n, 0xABCD);
        for (int i = 0; i < 340; i++)
            EXPECT_EQ(row[i], i >= 3 && i < 3 + n ? 0xABCD : 0x1234) << "n " << n << " at " << i;
    }
}
