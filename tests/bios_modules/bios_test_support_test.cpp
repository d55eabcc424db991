// The CRC forging that the BIOS module suites use to stand our test BIOS in for known images:
// the forged bytes must have exactly the asked CRC-32 and keep everything but their last word.
#include <gtest/gtest.h>

#include <string>

#include "platform/checksum.h"
#include "tests/bios_modules/bios_test_support.h"

namespace {

TEST(BiosTestSupport, ForcedCrcHoldsAndKeepsThePrefix)
{
    const std::string text = "the quick brown fox jumps over the lazy dog";
    const struct {
        std::string bytes;
        uint32_t crc;
    } cases[] = {
        {std::string(4, '\0'), 0},
        {std::string(4, 'x'), 0xFFFFFFFFu},
        {"abcde", k_test_crc_scph1001},
        {text, k_test_crc_scph5501},
        {std::string(0x1000, '\x5A'), 0x80000000u},
    };
    for (const auto& c : cases) {
        std::string forged = c.bytes;
        ASSERT_TRUE(bios_test_force_crc(forged, c.crc)) << c.bytes.size();
        EXPECT_EQ(crc32(forged.data(), forged.size()), c.crc) << c.bytes.size();
        EXPECT_EQ(forged.size(), c.bytes.size());
        EXPECT_EQ(forged.substr(0, forged.size() - 4), c.bytes.substr(0, c.bytes.size() - 4));
    }
}

TEST(BiosTestSupport, FewerThanFourBytesAreLeftAlone)
{
    std::string bytes = "abc";
    EXPECT_FALSE(bios_test_force_crc(bytes, 0x12345678));
    EXPECT_EQ(bytes, "abc");
}

TEST(BiosTestSupport, ImageOfSizeWithCrc)
{
    const std::string image = bios_test_image_with_crc(k_test_crc_scph1001, 0x80000);
    EXPECT_EQ(image.size(), 0x80000u);
    EXPECT_EQ(crc32(image.data(), image.size()), k_test_crc_scph1001);
}

}  // namespace
