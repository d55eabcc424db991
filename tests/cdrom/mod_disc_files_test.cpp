// The mod runtime's disc file access on a small image: path forms, directories, size limits,
// the plan's disc patches in file reads, a failed guard and Form 2 sectors; and a disc image
// verified as donor media by its data track's user bytes, whatever the image format.
#include "disc_fixture.h"
#include "mods/mod_checks.h"
#include "mods/mod_donor_media.h"
#include "mods/mods.h"
#include "mods/mods_state.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace fixture;
using namespace KorvinaleV4;

namespace {

// Each test gets a fresh raw image with one 5000-byte file. `user` holds the image's 2048-byte
// sectors before they are wrapped into raw ones, and `data` the file's bytes to compare reads
// with.
struct DiscFiles : ::testing::Test {
    TempDir dir;
    std::vector<uint8_t> user;
    std::vector<uint8_t> data;  // DATA/BIG.BIN
    IsoLayout layout;

    void SetUp() override
    {
        // 5000 bytes fill two sectors and 904 bytes of a third, so the tests cover a last sector
        // that is only partly used.
        data.resize(5000);
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 7);
        IsoPlan plan;
        plan.files.push_back({"DATA", "BIG.BIN", data});
        user = build_iso(plan, &layout);
        write_file(dir / "d.bin", to_raw(user, 0, 2));
        write_text(dir / "d.cue", "FILE d.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
        std::string error;
        ASSERT_TRUE(mods_load_at_startup((dir / "mods").c_str(), "KORV-TEST", 0x80010000, "", &error)) << error;
        mods_state().disc_path = dir / "d.cue";
    }
    void TearDown() override
    {
        std::string error;
        mods_load_at_startup((dir / "mods").c_str(), "KORV-TEST", 0x80010000, "", &error);  // no plan left behind
    }
    // Puts a plan straight into the global mod state, without a mod folder. Assigning an empty
    // ModPlan first drops what an earlier install left. The index call comes last: it takes no
    // arguments, so the patches must already be in the state.
    void install(std::vector<ModPlanPatch> patches)
    {
        ModsState& s = mods_state();
        s.active_plan = ModPlan{};
        s.active_plan.valid = true;
        s.active_plan.fingerprint = std::string(64, 'c');
        s.active_plan.patches = std::move(patches);
        mod_disc_build_index();
    }
};

// The address counts user bytes from the start of the disc, LBA * 2048 + offset, not raw 2352-byte
// sectors. `expected` is the guard that the disc's bytes must match before `replace` is applied.
ModPlanPatch user_patch(uint64_t address, std::vector<uint8_t> expected, std::vector<uint8_t> replace)
{
    ModPlanPatch p;
    p.target = MOD_TARGET_DISC_USER;
    p.address = address;
    p.expected = std::move(expected);
    p.replace = std::move(replace);
    return p;
}

}  // namespace

TEST_F(DiscFiles, PathFormsAndRefusals)
{
    uint32_t lba = 0, size = 0;
    // A leading slash, lower case, and doubled or trailing separators of either kind all lead to
    // the same directory record.
    for (const char* path : {"/DATA/BIG.BIN", "data/big.bin", "\\DATA\\\\BIG.BIN/"}) {
        EXPECT_TRUE(mod_disc_locate_file(path, &lba, &size)) << path;
        EXPECT_EQ(lba, layout.file_lbas[0]) << path;
        EXPECT_EQ(size, 5000u) << path;
    }
    EXPECT_FALSE(mod_disc_locate_file("DATA/BIG.BIN;1", &lba, &size)) << "the version is part of the name";
    EXPECT_FALSE(mod_disc_locate_file("DATA", &lba, &size)) << "a directory";
    EXPECT_FALSE(mod_disc_locate_file("//", &lba, &size)) << "the root directory";

    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(mod_disc_read_file("data/big.bin", 0, &bytes, &lba, &size, &error)) << error;
    // The vector is filled by whole sectors: 5000 bytes take three, 3 * 2048 = 6144.
    ASSERT_EQ(bytes.size(), 6144u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin()));
    // The second argument is a size limit, and 0 sets none. A refusal also empties the vector,
    // which still held the 6144 bytes of the read before.
    EXPECT_FALSE(mod_disc_read_file("data/big.bin", 4096, &bytes, &lba, &size, &error));
    EXPECT_EQ(error, "data/big.bin: unsupported size 5000");
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(mod_disc_read_file("DATA", 0, &bytes, &lba, &size, &error));
    EXPECT_EQ(error, "DATA: not found on the disc");

    uint64_t got = 0;
    // A null buffer of capacity 0 asks for the size only. With a buffer the capacity is compared
    // with the file's own 5000 bytes, so 4999 is refused and 5000 is enough, with no room for
    // sector padding.
    EXPECT_TRUE(mod_disc_read_file_into("DATA/BIG.BIN", nullptr, 0, &got));
    EXPECT_EQ(got, 5000u);
    std::vector<uint8_t> exact(5000);
    EXPECT_FALSE(mod_disc_read_file_into("DATA/BIG.BIN", exact.data(), 4999, &got));
    EXPECT_TRUE(mod_disc_read_file_into("DATA/BIG.BIN", exact.data(), exact.size(), &got));
    EXPECT_EQ(exact, data);
    EXPECT_FALSE(mod_disc_read_file_into("", exact.data(), exact.size(), &got));

    // The path is looked up at each read, so changing the state takes effect at once. An empty
    // path and one that cannot be opened give different errors.
    mods_state().disc_path.clear();
    EXPECT_FALSE(mod_disc_read_file("DATA/BIG.BIN", 0, &bytes, &lba, &size, &error));
    EXPECT_EQ(error, "DATA/BIG.BIN: no disc mounted");
    mods_state().disc_path = dir / "none.cue";
    EXPECT_FALSE(mod_disc_read_file("DATA/BIG.BIN", 0, &bytes, &lba, &size, &error));
    EXPECT_EQ(error, "DATA/BIG.BIN: cannot open disc");
}

TEST_F(DiscFiles, ReadsPassThePlanEvenBeforeTheLayerIsEnabled)
{
    const uint64_t at = uint64_t(layout.file_lbas[0] + 1) * 2048 + 10;  // byte 2058 of the file
    install({user_patch(at, {data[2058], data[2059]}, {0xAB, 0xCD})});
    std::vector<uint8_t> bytes;
    uint32_t lba = 0, size = 0;
    std::string error;
    ASSERT_TRUE(mod_disc_read_file("DATA/BIG.BIN", 0, &bytes, &lba, &size, &error)) << error;
    EXPECT_EQ(bytes[2058], 0xAB);
    EXPECT_EQ(bytes[2059], 0xCD);
    // The byte just before the patch keeps its disc value, so the patch starts exactly at its
    // address.
    EXPECT_EQ(bytes[2057], data[2057]);

    // A guard that fails: every later file read fails at the file's first sector.
    install({user_patch(at, {uint8_t(data[2058] ^ 1)}, {0})});
    // Keeps whatever the failing guard prints out of the test log; the text itself is not checked.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(mod_disc_read_file("DATA/BIG.BIN", 0, &bytes, &lba, &size, &error));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(mods_state().disc_patches_disabled);
    EXPECT_FALSE(mod_disc_read_file("DATA/BIG.BIN", 0, &bytes, &lba, &size, &error));
    EXPECT_EQ(error, "DATA/BIG.BIN: unreadable sector " + std::to_string(layout.file_lbas[0]));
}

TEST_F(DiscFiles, Form2SectorInsideAFileFailsTheRead)
{
    std::vector<uint8_t> raw = to_raw(user, 0, 2);
    // Byte 18 of a raw sector is the submode: 12 sync bytes, 4 header bytes, then the third
    // subheader byte. Bit 0x20 marks Form 2. Only the file's second sector is changed, so the
    // error must name that LBA and not the first.
    raw[size_t(layout.file_lbas[0] + 1) * 2352 + 18] |= 0x20;
    write_file(dir / "d.bin", raw);
    std::vector<uint8_t> bytes;
    uint32_t lba = 0, size = 0;
    std::string error;
    EXPECT_FALSE(mod_disc_read_file("DATA/BIG.BIN", 0, &bytes, &lba, &size, &error));
    EXPECT_EQ(error, "DATA/BIG.BIN: unreadable sector " + std::to_string(layout.file_lbas[0] + 1));
}

TEST_F(DiscFiles, DonorDiscIsHashedByItsUserData)
{
    // The logical block size, 2048 in both byte orders (the fixture leaves it out).
    const uint8_t block[4] = {0x00, 0x08, 0x08, 0x00};
    // Sector 16 holds the primary volume descriptor, with the block size at offset 128. The edit
    // comes before both images are written and before the hash, so that all three agree.
    std::memcpy(user.data() + 16 * 2048 + 128, block, 4);
    write_file(dir / "d.bin", to_raw(user, 0, 2));
    write_file(dir / "d.iso", user);
    const std::string digest = mod_sha256_hex(user);
    // The cue sheet leads to 2352-byte raw sectors and the .iso holds bare 2048-byte ones; both
    // must give the same user bytes and so the same digest.
    for (const char* image : {"d.cue", "d.iso"}) {
        std::shared_ptr<const std::vector<uint8_t>> media;
        std::string error;
        EXPECT_TRUE(mod_verify_donor_media(dir / image, "psx-disc", user.size(), digest, media, &error))
            << image << ": " << error;
        ASSERT_TRUE(media) << image;
        EXPECT_EQ(*media, user) << image;
    }
    std::shared_ptr<const std::vector<uint8_t>> media;
    std::string error;
    // One sector less than the image has. The size is reported even though the digest is the right
    // one.
    EXPECT_FALSE(mod_verify_donor_media(dir / "d.cue", "psx-disc", user.size() - 2048, digest, media, &error));
    EXPECT_EQ(error, "donor data-track size does not match");
    EXPECT_FALSE(mod_verify_donor_media(dir / "none.cue", "psx-disc", user.size(), digest, media, &error));
    EXPECT_EQ(error, "cannot open donor disc");
}
