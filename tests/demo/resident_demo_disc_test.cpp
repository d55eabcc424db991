// A resident pack prepared from the demo's disc (demo.cue beside the demo program): published
// in a cache folder, read back whole, serving the files' sectors by LBA as the disc holds them,
// and found again by the next preparation without a read of the disc.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cdrom/disc_image.h"
#include "cdrom/resident_cache.h"
#include "platform/checksum.h"
#include "tests/support/mod_disc_setup.h"
#include "tests/support/temp_env.h"

#ifdef KORV_DEMO_PROGRAM

namespace {

std::string hex_of(const uint8_t* d)
{
    static const char k[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; i++) out += std::string{k[d[i] >> 4], k[d[i] & 15]};
    return out;
}

} // namespace

TEST(ResidentDemoDisc, APackOfTheDemoDiscRoundTripsAndServesItsSectors)
{
    const std::string disc = (std::filesystem::path(KORV_DEMO_PROGRAM).parent_path() / "demo.cue").string();
    DiscImage image;
    ASSERT_TRUE(image.open(disc)) << disc;
    const char* paths[2] = {"SYSTEM.CNF", "DEMO.EXE"};
    IsoDirEntry found[2];
    std::string digests[2];
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(image.find_file(paths[i], &found[i])) << paths[i];
        std::vector<uint8_t> sectors((found[i].size + 2047) / 2048 * 2048);
        for (uint32_t s = 0; s < sectors.size() / 2048; s++)
            ASSERT_TRUE(image.read_user_data(found[i].lba + s, sectors.data() + s * 2048));
        uint8_t d[32];
        sha256(sectors.data(), sectors.size(), d);
        digests[i] = hex_of(d);
    }

    TempFolder cache("korv_resident_");
    ScopedEnv env("PSX_RESIDENT_CACHE", cache.path.c_str());
    mod_test_reset();
    resident_status_reset();
    mod_test_use_disc(disc.c_str());
    mod_test_use_plan("demo-plan");
    const ResidentSpecEntry entries[2] = {{"SYSTEM.CNF", found[0].size, digests[0].c_str()},
                                          {"DEMO.EXE", found[1].size, digests[1].c_str()}};
    ResidentSpec spec = {};
    spec.size = sizeof spec;
    spec.title = "KORV_DEMO";
    spec.format = "files";
    spec.entries = entries;
    spec.count = 2;
    spec.strict = 1;
    ResidentPack* pack = resident_prepare_pack(&spec);
    ASSERT_NE(pack, nullptr) << resident_status_at(0)->error;
    EXPECT_EQ(resident_status_at(0)->state, "prepared");
    EXPECT_EQ(resident_pack_modified_count(pack), 0u);

    // The published file validates on its own and holds the same pack.
    uint8_t key[32];
    resident_spec_key(spec, "demo-plan", key);
    ResidentPack stored;
    std::string reason;
    ASSERT_TRUE(resident_pack_read_file(resident_status_at(0)->path.c_str(), 2, key, &stored, &reason)) << reason;
    EXPECT_EQ(stored.data, pack->data);

    // Every sector of both files is served by LBA with the disc's bytes.
    for (uint32_t i = 0; i < 2; i++) {
        for (uint32_t s = 0; s < (found[i].size + 2047) / 2048; s++) {
            uint8_t sector[2048];
            ASSERT_TRUE(image.read_user_data(found[i].lba + s, sector));
            uint32_t file = 99;
            const uint8_t* served = resident_pack_lba_data(&stored, found[i].lba + s, 2048, &file);
            ASSERT_NE(served, nullptr) << paths[i] << " sector " << s;
            EXPECT_EQ(file, i);
            EXPECT_EQ(std::memcmp(served, sector, 2048), 0) << paths[i] << " sector " << s;
        }
    }

    const uint32_t reads = mod_test_disc_file_reads();
    ASSERT_NE(resident_prepare_pack(&spec), nullptr);
    EXPECT_EQ(resident_status_at(0)->state, "verified");
    EXPECT_EQ(mod_test_disc_file_reads(), reads);
    mod_test_reset();
    resident_status_reset();
}

#endif
