// ISO 9660 file access on DiscImage: listings, lookups, file reads and damaged directories.
#include "cdrom/disc_image.h"

#include "disc_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace fixture;

namespace {

std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 11);
    return v;
}

IsoPlan standard_spec()
{
    IsoPlan plan;
    plan.files.push_back({"", "SYSTEM.CNF", bytes_of(system_cnf("SLUS_123.45;1"))});
    plan.files.push_back({"", "SLUS_123.45", pattern(5000, 3)});
    plan.files.push_back({"DATA", "LEVEL1.DAT", pattern(68, 9)});
    return plan;
}

// Opens the user data as an image of raw Mode 2 Form 1 sectors.
void open_raw(DiscImage& img, const TempDir& dir, const std::vector<uint8_t>& user)
{
    write_file(dir / "disc.bin", to_raw(user, 0, 2));
    ASSERT_TRUE(img.open((dir / "disc.bin").string()));
}

std::vector<std::string> names(const std::vector<IsoDirEntry>& v)
{
    std::vector<std::string> out;
    for (const IsoDirEntry& e : v) out.push_back(e.name);
    return out;
}

} // namespace

TEST(Iso9660, RootAndSubdirectoryListings)
{
    TempDir dir;
    IsoLayout lay;
    const IsoPlan plan = standard_spec();
    DiscImage img;
    open_raw(img, dir, build_iso(plan, &lay));

    std::vector<IsoDirEntry> root = img.list_directory("");
    EXPECT_EQ(names(root), (std::vector<std::string>{"DATA", "SYSTEM.CNF", "SLUS_123.45"}));
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(root[0].is_directory, 1);
    EXPECT_EQ(root[0].lba, lay.subdir_lba);
    EXPECT_EQ(root[1].is_directory, 0);
    EXPECT_EQ(root[1].lba, lay.file_lbas[0]);
    EXPECT_EQ(root[1].size, plan.files[0].data.size());
    EXPECT_EQ(root[2].size, 5000u);

    EXPECT_EQ(names(img.list_directory("data")), (std::vector<std::string>{"LEVEL1.DAT"}));
    EXPECT_TRUE(img.list_directory("SYSTEM.CNF").empty());  // files are not listed as directories
    EXPECT_TRUE(img.list_directory("NOPE").empty());
}

TEST(Iso9660, FindFileIgnoresCaseAndVersionAndAllowsOneLevel)
{
    TempDir dir;
    IsoLayout lay;
    DiscImage img;
    open_raw(img, dir, build_iso(standard_spec(), &lay));
    for (const char* p : {"SYSTEM.CNF", "system.cnf", "System.Cnf"}) {
        IsoDirEntry e;
        ASSERT_TRUE(img.find_file(p, &e)) << p;
        EXPECT_EQ(e.name, "SYSTEM.CNF");
        EXPECT_EQ(e.lba, lay.file_lbas[0]);
    }
    for (const char* p : {"DATA/LEVEL1.DAT", "data\\level1.dat", "Data/Level1.Dat"}) {
        IsoDirEntry e;
        ASSERT_TRUE(img.find_file(p, &e)) << p;
        EXPECT_EQ(e.lba, lay.file_lbas[2]);
        EXPECT_EQ(e.size, 68u);
    }
    IsoDirEntry e;
    EXPECT_TRUE(img.find_file("DATA", &e));
    EXPECT_EQ(e.is_directory, 1);
    EXPECT_FALSE(img.find_file("DATA/SUB/LEVEL1.DAT", &e));
    EXPECT_FALSE(img.find_file("MISSING.TXT", &e));
    EXPECT_FALSE(img.find_file("SYSTEM.CNF", nullptr));
    EXPECT_EQ(img.file_size("DATA/LEVEL1.DAT"), 68u);
    EXPECT_EQ(img.file_size("MISSING.TXT"), 0u);
}

TEST(Iso9660, ReadFileCopiesUpToTheMaximum)
{
    TempDir dir;
    const IsoPlan plan = standard_spec();
    DiscImage img;
    open_raw(img, dir, build_iso(plan));

    std::vector<uint8_t> buf(8192, 0xEE);
    EXPECT_EQ(img.read_file("DATA/LEVEL1.DAT", buf.data(), 4096), 68u);
    EXPECT_TRUE(std::equal(plan.files[2].data.begin(), plan.files[2].data.end(), buf.begin()));
    EXPECT_EQ(buf[68], 0xEE);
    EXPECT_EQ(img.read_file("DATA/LEVEL1.DAT", buf.data(), 0), 0u);

    // Across sector boundaries, and cut at the maximum.
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_EQ(img.read_file("slus_123.45", buf.data(), 8192), 5000u);
    EXPECT_TRUE(std::equal(plan.files[1].data.begin(), plan.files[1].data.end(), buf.begin()));
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_EQ(img.read_file("SLUS_123.45", buf.data(), 3000), 3000u);
    EXPECT_TRUE(std::equal(plan.files[1].data.begin(), plan.files[1].data.begin() + 3000, buf.begin()));
    EXPECT_EQ(buf[3000], 0xEE);

    EXPECT_EQ(img.read_file("MISSING", buf.data(), 100), 0u);
    EXPECT_EQ(img.read_file("SYSTEM.CNF", nullptr, 100), 0u);
}

TEST(Iso9660, ClosedImageAnswersNothing)
{
    DiscImage img;
    IsoDirEntry e;
    uint8_t buf[16];
    EXPECT_TRUE(img.list_directory("").empty());
    EXPECT_TRUE(img.read_directory(18, 2048).empty());
    EXPECT_FALSE(img.find_file("SYSTEM.CNF", &e));
    EXPECT_EQ(img.read_file("SYSTEM.CNF", buf, sizeof buf), 0u);
    EXPECT_EQ(img.file_size("SYSTEM.CNF"), 0u);
}

TEST(Iso9660, DirectoryWalkStopsAtTheRecordedSize)
{
    // A directory extent whose size is not a multiple of 2048 is read in whole sectors but
    // walked only up to its size: a record placed after that size is not listed.
    TempDir dir;
    IsoLayout lay;
    std::vector<uint8_t> user = build_iso(standard_spec(), &lay);
    uint8_t* root = user.data() + size_t(lay.root_lba) * 2048;
    size_t off = 0;
    std::vector<size_t> starts;
    while (root[off] != 0) {
        starts.push_back(off);
        off += root[off];
    }
    const uint32_t cut = uint32_t(starts[3]);  // ".", "..", DATA; SYSTEM.CNF starts here
    DiscImage img;
    open_raw(img, dir, user);
    EXPECT_EQ(names(img.read_directory(lay.root_lba, cut)), (std::vector<std::string>{"DATA"}));
    EXPECT_EQ(names(img.read_directory(lay.root_lba, cut + 1)).size(), 2u);
    EXPECT_TRUE(img.read_directory(0, 2048).empty());
    EXPECT_TRUE(img.read_directory(lay.root_lba, 0).empty());
}

TEST(Iso9660, SubdirectoryWithSizeZeroIsOneSector)
{
    TempDir dir;
    IsoPlan plan = standard_spec();
    plan.subdir_size_zero = true;
    DiscImage img;
    open_raw(img, dir, build_iso(plan));
    EXPECT_EQ(names(img.list_directory("DATA")), (std::vector<std::string>{"LEVEL1.DAT"}));
}

TEST(Iso9660, OversizedDirectoryIsCappedToTheDisc)
{
    // The root claims almost 4 GiB: the walk is capped at the disc's end (and 1 MiB), so the
    // real records are still listed and nothing huge is allocated or read.
    TempDir dir;
    IsoPlan plan = standard_spec();
    plan.root_size_override = 0xFFFFF800u;
    DiscImage img;
    open_raw(img, dir, build_iso(plan));
    EXPECT_EQ(img.root_directory_size, 0xFFFFF800u);
    // The walk goes on through the following sectors (up to the cap), which hold no
    // directory; the real records come first.
    std::vector<std::string> listed = names(img.list_directory(""));
    ASSERT_GE(listed.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 3),
              (std::vector<std::string>{"DATA", "SYSTEM.CNF", "SLUS_123.45"}));
    IsoDirEntry e;
    EXPECT_TRUE(img.find_file("DATA/LEVEL1.DAT", &e));
    EXPECT_EQ(e.size, 68u);
    // A directory that starts at or beyond the end of the disc lists nothing.
    EXPECT_TRUE(img.read_directory(img.leadout(), 2048).empty());
}

TEST(Iso9660, NameLengthMustFitInsideTheRecord)
{
    TempDir dir;
    IsoLayout lay;
    std::vector<uint8_t> user = build_iso(standard_spec(), &lay);
    uint8_t* root = user.data() + size_t(lay.root_lba) * 2048;
    const size_t data_rec = root[0] + root[root[0]];  // the third record: DATA
    root[data_rec + 32] = 200;                         // name length far beyond its record
    DiscImage img;
    open_raw(img, dir, user);
    EXPECT_EQ(names(img.list_directory("")), (std::vector<std::string>{"SYSTEM.CNF", "SLUS_123.45"}));
    IsoDirEntry e;
    EXPECT_FALSE(img.find_file("DATA/LEVEL1.DAT", &e));
}

TEST(Iso9660, ShortAndEmptyNamedRecordsAreSkipped)
{
    TempDir dir;
    IsoLayout lay;
    std::vector<uint8_t> user = build_iso(IsoPlan{}, &lay);
    uint8_t* root = user.data() + size_t(lay.root_lba) * 2048;
    std::memset(root, 0, 2048);
    size_t off = 0;
    root[off] = 32;  // a 32-byte record: too short to hold a name
    off += 32;
    off += dir_record(root + off, 40, 10, false, "");  // name length 0
    off += dir_record(root + off, 41, 11, false, "KEEP.TXT;1");
    // The rest of this sector is padding; the next sector holds one more record.
    uint8_t* next = user.data() + size_t(lay.root_lba + 1) * 2048;
    std::memset(next, 0, 2048);
    dir_record(next, 42, 12, false, "SECOND.TXT;1");
    DiscImage img;
    open_raw(img, dir, user);
    std::vector<IsoDirEntry> v = img.read_directory(lay.root_lba, 4096);
    ASSERT_EQ(names(v), (std::vector<std::string>{"KEEP.TXT", "SECOND.TXT"}));
    EXPECT_EQ(v[0].lba, 41u);
    EXPECT_EQ(v[1].size, 12u);
}
