// ZIP package installation: archives built in the test (zlib only makes the deflated entries
// and serves as an oracle for the decoder), hostile entries refused with their messages and
// without a staging folder left behind, hand-made DEFLATE blocks for the Huffman edge cases,
// and a package installed, selected and resolved end to end.
#include "mods/mod_checks.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_zip.h"
#include "platform/checksum.h"
#include "tests/mods/mod_test_packages.h"
#include "tests/support/temp_env.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace KorvinaleV4;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Raw DEFLATE (no zlib header) at a level and strategy.
std::string zlib_deflate(const std::string& data, int level = Z_DEFAULT_COMPRESSION, int strategy = Z_DEFAULT_STRATEGY)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void put16(std::string& s, uint32_t v)
{
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// One archive entry as the test wants it written; the fields after `data` default to what a
// well-formed archive holds and can be bent one at a time.
struct TestEntry {
    TestEntry(std::string n, std::string d, bool z = false) : name(std::move(n)), data(std::move(d)), deflate(z) {}
    std::string name;
    std::string data;
    bool deflate = false;
    std::string payload;          // what is stored (computed when empty)
    uint16_t method = 0xFFFF;     // 0 or 8 from `deflate` unless set
    uint16_t flags = 0;
    uint16_t made_by = 20;        // host 0 (MS-DOS)
    uint32_t external = 0;
    int64_t crc = -1;             // the data's CRC-32 unless set
    int64_t uncompressed = -1;    // the data's size unless set
    int64_t local_offset = -1;    // where its local header was written unless set
};

std::string build_zip(std::vector<TestEntry> entries, const std::string& comment = "", int64_t count = -1,
                      int64_t cd_offset = -1)
{
    std::string out, directory;
    for (TestEntry& e : entries) {
        if (e.payload.empty()) e.payload = e.deflate ? zlib_deflate(e.data) : e.data;
        if (e.method == 0xFFFF) e.method = e.deflate ? 8 : 0;
        const uint32_t crc = e.crc >= 0 ? uint32_t(e.crc) : crc32(e.data.data(), e.data.size());
        const uint32_t size = e.uncompressed >= 0 ? uint32_t(e.uncompressed) : uint32_t(e.data.size());
        const uint32_t local = e.local_offset >= 0 ? uint32_t(e.local_offset) : uint32_t(out.size());
        // The fields the local header and the directory entry share, from the version needed on.
        auto common = [&](std::string& b) {
            put16(b, 20);
            put16(b, e.flags);
            put16(b, e.method);
            put32(b, 0);
            put32(b, crc);
            put32(b, uint32_t(e.payload.size()));
            put32(b, size);
            put16(b, uint32_t(e.name.size()));
            put16(b, 0);
        };
        put32(out, 0x04034b50);
        common(out);
        out += e.name;
        out += e.payload;
        put32(directory, 0x02014b50);
        put16(directory, e.made_by);
        common(directory);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, e.external);
        put32(directory, local);
        directory += e.name;
    }
    const uint32_t offset = cd_offset >= 0 ? uint32_t(cd_offset) : uint32_t(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    const uint32_t n = count >= 0 ? uint32_t(count) : uint32_t(entries.size());
    put16(out, n);
    put16(out, n);
    put32(out, uint32_t(directory.size()));
    put32(out, offset);
    put16(out, uint32_t(comment.size() > 0xFFFF ? 0 : comment.size()));
    out += comment;
    return out;
}

const char k_manifest[] =
    "format_version = 9\nid = \"zipped\"\nversion = \"1.2.0\"\nname = \"Zipped\"\n"
    "[[target]]\ngame_id = \"SLUS-00001\"\n"
    "disc_sha256 = \"3333333333333333333333333333333333333333333333333333333333333333\"\n"
    "[[feature]]\nid = \"main\"\nname = \"Main\"\n"
    "[[option]]\nfeature = \"main\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 1\nmax = 8\ndefault = 2\n"
    "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"00 00 02 24\"\n"
    "replace_from = { option = \"speed\", encoding = \"u8\" }\n"
    "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0x8000\nfile = \"media/title.bin\"\n"
    "sha256 = \"SHA\"\n";
const char k_title[] = "TITLE SCREEN DATA";

std::string manifest_with_sha()
{
    std::string m = k_manifest;
    const std::string sha = mod_sha256_hex(k_title, sizeof k_title - 1);
    m.replace(m.find("SHA"), 3, sha);
    return m;
}

struct Installer {
    TempFolder dir{"korv_zip_"};
    ModPackageManager manager{fs::path(dir.file("mods"))};

    std::string install(const std::string& archive, bool expect_ok, std::string* id = nullptr)
    {
        const std::string path = dir.write("in.zip", archive);
        std::string error, version;
        const bool ok = manager.install_archive(path, id, &version, &error);
        EXPECT_EQ(ok, expect_ok) << error;
        return error;
    }
    // Nothing but an empty staging root (or none) may remain after a failure.
    bool staging_clean() const
    {
        const fs::path staging = fs::path(dir.file("mods/.staging"));
        return !fs::exists(staging) || fs::is_empty(staging);
    }
};

TestEntry manifest_entry(bool deflate = true) { return TestEntry{"manifest.toml", manifest_with_sha(), deflate}; }
TestEntry title_entry() { return TestEntry{"media\\title.bin", k_title, false}; }

// DEFLATE bits, packed from the least significant bit of each byte.
struct BitWriter {
    std::string out;
    int used = 8;
    void bits(uint32_t value, int count)
    {
        for (int i = 0; i < count; i++) {
            if (used == 8) {
                out += '\0';
                used = 0;
            }
            if ((value >> i) & 1) out.back() = char(out.back() | (1 << used));
            used++;
        }
    }
    // A Huffman code goes most significant bit first.
    void code(uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; i--) bits((code >> i) & 1, 1);
    }
};

// One dynamic block encoding "AAA" with an incomplete literal/length code ('A' length 1, end
// length 2) and a distance code of one code of length `distance_length` (0: all zero).
// Code-length code: symbols 0, 1, 2, 18 with length 2 each (codes 00, 01, 10, 11).
std::string dynamic_block(int distance_length, bool unused_code = false)
{
    BitWriter w;
    w.bits(1, 1);  // final
    w.bits(2, 2);  // dynamic
    w.bits(0, 5);  // 257 literal/length codes
    w.bits(0, 5);  // 1 distance code
    w.bits(14, 4);  // 18 code-length code lengths, in the RFC order
    const int order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    for (int symbol : order) w.bits((symbol == 0 || symbol == 1 || symbol == 2 || symbol == 18) ? 2 : 0, 3);
    auto zeros = [&](int n) {
        w.code(3, 2);
        w.bits(uint32_t(n - 11), 7);
    };
    zeros(65);      // 0..64
    w.code(1, 2);   // 'A' (65): length 1
    zeros(138);     // 66..203
    zeros(52);      // 204..255
    w.code(2, 2);   // end of block (256): length 2
    w.code(distance_length == 0 ? 0 : 1, 2);
    for (int i = 0; i < 3; i++) w.code(0, 1);  // 'A' is code 0
    if (unused_code) w.code(3, 2);               // 11: no symbol has it
    w.code(2, 2);                                // end of block is code 10
    return w.out;
}

}  // namespace

TEST(ModZip, HuffmanTables)
{
    HuffmanTable t;
    const uint8_t incomplete[] = {0, 2, 1, 0};
    ASSERT_TRUE(mod_zip_build_huffman(incomplete, 4, t));
    EXPECT_EQ(t.counts[1], 1);
    EXPECT_EQ(t.counts[2], 1);
    EXPECT_EQ(t.symbols, (std::vector<uint16_t>{2, 1}));  // by length, then symbol
    const uint8_t over[] = {1, 1, 1};
    EXPECT_FALSE(mod_zip_build_huffman(over, 3, t));
    const uint8_t zeros[] = {0, 0, 0};
    EXPECT_FALSE(mod_zip_build_huffman(zeros, 3, t));
    const uint8_t too_long[] = {16, 1};
    EXPECT_FALSE(mod_zip_build_huffman(too_long, 2, t));
    const uint8_t complete[] = {2, 2, 2, 2};
    EXPECT_TRUE(mod_zip_build_huffman(complete, 4, t));
}

TEST(ModZip, InflateAgreesWithZlib)
{
    std::mt19937 rng(1234);
    std::string text;
    for (int i = 0; i < 20000; i++) text += "the quick brown fox " + std::to_string(rng() % 97) + "\n";
    std::string noise(70000, '\0');
    for (char& c : noise) c = char(rng());
    const std::string inputs[] = {"", "x", text, noise, std::string(100000, 'z')};
    const int modes[][2] = {{Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY}, {0, Z_DEFAULT_STRATEGY},
                            {9, Z_FIXED},                              {6, Z_HUFFMAN_ONLY},
                            {1, Z_RLE},                                {9, Z_FILTERED}};
    for (const std::string& input : inputs) {
        for (const auto& mode : modes) {
            const std::string packed = zlib_deflate(input, mode[0], mode[1]);
            std::vector<uint8_t> out;
            ASSERT_TRUE(mod_inflate(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), input.size(), out))
                << input.size() << " " << mode[0] << " " << mode[1];
            EXPECT_TRUE(out == bytes_of(input));
            // Too short a declared size, a truncated stream and a longer declared size all fail.
            if (!input.empty()) {
                EXPECT_FALSE(mod_inflate(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), input.size() - 1, out));
                EXPECT_FALSE(mod_inflate(reinterpret_cast<const uint8_t*>(packed.data()), packed.size() - 1, input.size(), out));
            }
            EXPECT_FALSE(mod_inflate(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), input.size() + 1, out));
        }
    }
    // Input after the final block is ignored.
    const std::string trailing = zlib_deflate(text) + "trailing bytes";
    std::vector<uint8_t> out;
    EXPECT_TRUE(mod_inflate(reinterpret_cast<const uint8_t*>(trailing.data()), trailing.size(), text.size(), out));
}

TEST(ModZip, HuffmanEdgeCasesOfDynamicBlocks)
{
    std::vector<uint8_t> out;
    const std::string incomplete = dynamic_block(1);
    ASSERT_TRUE(mod_inflate(reinterpret_cast<const uint8_t*>(incomplete.data()), incomplete.size(), 3, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "AAA");
    const std::string unused = dynamic_block(1, true);
    EXPECT_FALSE(mod_inflate(reinterpret_cast<const uint8_t*>(unused.data()), unused.size(), 3, out));
    // All distance lengths zero: refused although the block holds only literals.
    const std::string no_distances = dynamic_block(0);
    EXPECT_FALSE(mod_inflate(reinterpret_cast<const uint8_t*>(no_distances.data()), no_distances.size(), 3, out));

    // A copy reaching before the start of the output, and the reserved block type 3.
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);          // fixed
    w.code(0x30 + 'a', 8);  // literal 'a'
    w.code(1, 7);          // length symbol 257: length 3
    w.code(1, 5);          // distance code 1: distance 2 > 1 byte written
    w.code(0, 7);
    EXPECT_FALSE(mod_inflate(reinterpret_cast<const uint8_t*>(w.out.data()), w.out.size(), 4, out));
    const std::string reserved = std::string(1, char(0x07));
    EXPECT_FALSE(mod_inflate(reinterpret_cast<const uint8_t*>(reserved.data()), reserved.size(), 0, out));
    // A stored block whose length check does not match.
    const std::string stored = std::string("\x01\x03\x00\xFF\xFF" "abc", 8);
    EXPECT_FALSE(mod_inflate(reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), 3, out));
}

TEST(ModZip, InstallsAPackageVersion)
{
    Installer t;
    std::vector<TestEntry> entries = {
        TestEntry{"media/", ""},
        TestEntry{"docs/readme.txt", "first", true},
        manifest_entry(),
        title_entry(),
        TestEntry{"docs/../notes/a.txt", "normalised", false},
        TestEntry{"docs/readme.txt", "second", false},  // a later entry replaces an earlier one
    };
    std::string id;
    EXPECT_EQ(t.install(build_zip(entries), true, &id), "");
    EXPECT_EQ(id, "zipped");
    const std::string dest = "mods/installed/zipped/1.2.0/";
    EXPECT_EQ(t.dir.read(dest + "manifest.toml"), manifest_with_sha());
    EXPECT_EQ(t.dir.read(dest + "media/title.bin"), k_title);
    EXPECT_EQ(t.dir.read(dest + "notes/a.txt"), "normalised");
    EXPECT_EQ(t.dir.read(dest + "docs/readme.txt"), "second");
    EXPECT_TRUE(t.staging_clean());
    const ModPackage& p = t.manager.catalog.at("zipped").at("1.2.0");
    EXPECT_EQ(p.folder, fs::path(t.dir.file(dest)).parent_path());
    EXPECT_EQ(p.origin, 1);
    EXPECT_EQ(p.overlays.at(0).path, fs::path(t.dir.file(dest + "media/title.bin")));
    EXPECT_TRUE(t.manager.selections.empty());
    EXPECT_FALSE(t.dir.exists("mods/state.toml"));

    // The same version again: refused, the staging folder removed, the installed copy kept.
    entries.push_back(TestEntry{"extra.txt", "x"});
    EXPECT_EQ(t.install(build_zip(entries), false), "package version is already installed");
    EXPECT_TRUE(t.staging_clean());
    EXPECT_FALSE(t.dir.exists(dest + "extra.txt"));

    // A 65535-byte archive comment is still found.
    Installer u;
    EXPECT_EQ(u.install(build_zip({manifest_entry(false), title_entry()}, std::string(65535, 'c')), true), "");
}

TEST(ModZip, HostileArchivesAreRefused)
{
    const std::string ok_zip = build_zip({manifest_entry(), title_entry()});
    std::string wrong_cd = ok_zip;
    wrong_cd[wrong_cd.find(std::string("PK\x01\x02", 4))] = 'X';
    // The directory entry's name length runs past the end of the archive.
    std::string cut_names = ok_zip;
    const size_t cd_at = cut_names.find(std::string("PK\x01\x02", 4));
    cut_names[cd_at + 28] = char(0xFF);
    cut_names[cd_at + 29] = char(0xFF);
    TestEntry encrypted = manifest_entry();
    encrypted.flags = 1;
    TestEntry method12 = manifest_entry();
    method12.method = 12;
    TestEntry link{"link", "/etc/passwd"};
    link.made_by = 0x031E;
    link.external = 0120777u << 16;
    TestEntry huge1{"a.bin", "x"}, huge2{"b.bin", "y"};
    huge1.uncompressed = 134217728;
    huge2.uncompressed = 134217729;
    TestEntry bad_local = title_entry();
    bad_local.local_offset = 3;
    TestEntry far_local = title_entry();
    far_local.local_offset = 0x7FFFFFF0;
    TestEntry garbage = manifest_entry();
    garbage.payload = std::string("\xFF\xFF\xFF\xFF", 4);
    TestEntry short_output = manifest_entry();
    short_output.uncompressed = int64_t(manifest_with_sha().size()) + 5;
    TestEntry stored_sizes = title_entry();
    stored_sizes.uncompressed = 3;
    stored_sizes.crc = crc32(k_title, sizeof k_title - 1);
    TestEntry bad_crc = manifest_entry();
    bad_crc.crc = 1234;
    TestEntry dir_clash{"media/title.bin/", ""};

    struct Row {
        const char* name;
        std::string archive;
        std::string message;  // a prefix when it ends in "..."
    };
    const std::vector<Row> rows = {
        {"too short", "PK\x05\x06", "not a ZIP archive"},
        {"empty archive", build_zip({}), "archive root does not contain manifest.toml"},
        {"no end record", std::string(100, 'x'), "ZIP end record is missing"},
        {"comment too long", build_zip({manifest_entry()}) + std::string(65536, 'c'), "ZIP end record is missing"},
        {"too many entries", build_zip({manifest_entry()}, "", 4097), "ZIP central directory is invalid"},
        {"directory beyond the end", build_zip({manifest_entry()}, "", -1, 0x7FFFFFFF), "ZIP central directory is invalid"},
        {"wrong entry signature", wrong_cd, "ZIP entry record is invalid"},
        {"more entries than records", build_zip({manifest_entry()}, "", 2), "ZIP entry record is invalid"},
        {"name past the end", cut_names, "ZIP entry name is truncated"},
        {"encrypted", build_zip({encrypted}), "encrypted ZIP entries are not supported"},
        {"method 12", build_zip({method12}), "ZIP compression method is not supported"},
        {"parent escape", build_zip({manifest_entry(), TestEntry{"../evil.txt", "x"}}), "unsafe ZIP path: ../evil.txt"},
        {"nested escape", build_zip({TestEntry{"a/../../evil", "x"}, manifest_entry()}), "unsafe ZIP path: a/../../evil"},
        {"backslash escape", build_zip({TestEntry{"..\\evil", "x"}}), "unsafe ZIP path: ../evil"},
        {"absolute", build_zip({TestEntry{"/etc/evil", "x"}}), "unsafe ZIP path: /etc/evil"},
        {"backslash absolute", build_zip({TestEntry{"\\evil", "x"}}), "unsafe ZIP path: /evil"},
        {"drive", build_zip({TestEntry{"C:evil", "x"}}), "unsafe ZIP path: C:evil"},
        {"empty name", build_zip({TestEntry{"", "x"}}), "unsafe ZIP path: "},
        {"root directory", build_zip({TestEntry{"/", ""}}), "unsafe ZIP path: /"},
        {"embedded NUL", build_zip({TestEntry{std::string("a\0/../../b", 10), "x"}}),
         "unsafe ZIP path: " + std::string("a\0/../../b", 10)},
        {"symbolic link", build_zip({manifest_entry(), link}), "ZIP entry is a symbolic link: link"},
        {"expanded size", build_zip({huge1, huge2, manifest_entry()}), "expanded archive exceeds the size limit"},
        {"manifest in a folder", build_zip({TestEntry{"pkg/manifest.toml", manifest_with_sha()}}),
         "archive root does not contain manifest.toml"},
        {"manifest as a folder", build_zip({TestEntry{"manifest.toml/", ""}}), "archive root does not contain manifest.toml"},
        {"local header", build_zip({manifest_entry(), bad_local}), "ZIP local entry is invalid"},
        {"local header far away", build_zip({manifest_entry(), far_local}), "ZIP local entry is invalid"},
        {"deflate garbage", build_zip({garbage}), "cannot inflate ZIP entry: manifest.toml"},
        {"deflate too short", build_zip({short_output}), "cannot inflate ZIP entry: manifest.toml"},
        {"stored sizes", build_zip({manifest_entry(), stored_sizes}), "stored ZIP entry has inconsistent size"},
        {"checksum", build_zip({bad_crc}), "ZIP entry checksum failed: manifest.toml"},
        {"file then folder", build_zip({manifest_entry(), title_entry(), dir_clash}), "cannot create archive directory: ..."},
        {"bad manifest", build_zip({TestEntry{"manifest.toml", "format_version = 1\n"}}), "..."},
        {"manifest names a missing file", build_zip({manifest_entry()}), "..."},
        {"version leaves the folder",
         build_zip({TestEntry{"manifest.toml", modtest::manifest_text("zipped", "1.0.0-x/../../../escape")}}),
         "package version cannot name a folder: 1.0.0-x/../../../escape"},
    };
    for (const Row& row : rows) {
        Installer t;
        const std::string error = t.install(row.archive, false);
        const bool prefix = row.message.size() >= 3 && row.message.compare(row.message.size() - 3, 3, "...") == 0;
        if (prefix) {
            EXPECT_EQ(error.rfind(row.message.substr(0, row.message.size() - 3), 0), 0u) << row.name << ": " << error;
            EXPECT_GT(error.size(), row.message.size()) << row.name;
        } else {
            EXPECT_EQ(error, row.message) << row.name;
        }
        EXPECT_TRUE(t.staging_clean()) << row.name;
        EXPECT_FALSE(t.dir.exists("mods/installed/zipped")) << row.name;
        EXPECT_FALSE(t.dir.exists("evil.txt") || t.dir.exists("mods/evil.txt") || t.dir.exists("escape")) << row.name;
        EXPECT_TRUE(t.manager.catalog.empty()) << row.name;
    }
    // A payload that runs past the end of the archive.
    std::string cut = build_zip({manifest_entry(false)});
    const size_t data_at = 30 + std::string("manifest.toml").size();
    ASSERT_EQ(cut.substr(data_at, 10), manifest_with_sha().substr(0, 10));
    std::vector<uint8_t> archive = bytes_of(cut);
    std::vector<ZipEntry> entries;
    ASSERT_TRUE(mod_zip_read_directory(archive, entries, nullptr));
    entries[0].compressed_size = uint32_t(archive.size());
    std::string error;
    std::vector<uint8_t> data;
    EXPECT_FALSE(mod_zip_entry_data(archive, entries[0], data, &error));
    EXPECT_EQ(error, "ZIP entry payload is invalid");
}

TEST(ModZip, SizeLimitAndStagingLeftovers)
{
    TestEntry a{"a.bin", "x"}, b{"b.bin", "y"};
    a.uncompressed = 134217728;
    b.uncompressed = 134217728;  // exactly 256 MiB in all: accepted by the directory
    std::vector<ZipEntry> entries;
    std::string error;
    EXPECT_TRUE(mod_zip_read_directory(bytes_of(build_zip({a, b})), entries, &error)) << error;
    b.uncompressed++;
    EXPECT_FALSE(mod_zip_read_directory(bytes_of(build_zip({a, b})), entries, &error));

    // A staging folder left by an interrupted installation is reported and left alone.
    Installer t;
    const std::string zip = build_zip({manifest_entry(), title_entry()});
    const std::string leftover = t.dir.file("mods/.staging/install-" +
                                            std::to_string(crc32(zip.data(), zip.size())));
    t.dir.write("mods/.staging/install-" + std::to_string(crc32(zip.data(), zip.size())) + "/old", "o");
    EXPECT_EQ(t.install(zip, false), "install staging path already exists; remove " + leftover);
    EXPECT_EQ(t.dir.read("mods/.staging/install-" + std::to_string(crc32(zip.data(), zip.size())) + "/old"), "o");

    // The staging root cannot be made.
    Installer u;
    u.dir.write("mods/.staging", "a file");
    EXPECT_EQ(u.install(zip, false).rfind("cannot create install staging root: ", 0), 0u);
}

TEST(ModZip, InstalledSelectedAndResolvedPackageGivesItsPlan)
{
    Installer t;
    ASSERT_EQ(t.install(build_zip({manifest_entry(), title_entry()}), true), "");
    std::string message;
    ASSERT_TRUE(t.manager.set_feature_enabled("zipped", "main", true, &message)) << message;
    ASSERT_TRUE(t.manager.set_feature_option("zipped", "main", "speed", "5", &message)) << message;
    const std::string disc(64, '3');
    const ModPlan plan = t.manager.resolve("SLUS-00001", std::string(64, '4'), disc, false);
    ASSERT_TRUE(plan.valid) << plan.errors[0];
    ASSERT_EQ(plan.packages.size(), 1u);
    ASSERT_EQ(plan.patches.size(), 1u);
    EXPECT_EQ(plan.patches[0].target, MOD_TARGET_MAIN_EXE);
    EXPECT_EQ(plan.patches[0].address, 0x80010000u);
    EXPECT_EQ(plan.patches[0].expected, (std::vector<uint8_t>{0x00, 0x00, 0x02, 0x24}));
    EXPECT_EQ(plan.patches[0].replace, (std::vector<uint8_t>{0x05, 0x00, 0x02, 0x24}));
    ASSERT_EQ(plan.overlays.size(), 1u);
    EXPECT_EQ(plan.overlays[0].target, MOD_TARGET_DISC_USER);
    EXPECT_EQ(plan.overlays[0].offset, 0x8000u);
    EXPECT_EQ(plan.overlays[0].payload, bytes_of(k_title));
    const std::string sha = mod_sha256_hex(k_title, sizeof k_title - 1);
    const std::string text = "source_disc=" + disc + "\nzipped@1.2.0\nfeature:main=enabled\nfeature:main:speed=5\n" +
                             "main_exe@80010000:00000224>05000224:zipped:main\n" + "disc_user_overlay@8000:" + sha +
                             "::zipped:main\n";
    EXPECT_EQ(plan.fingerprint, mod_sha256_hex(text.data(), text.size()));

    // The catalog and selections survive a save and a fresh load.
    ASSERT_TRUE(t.manager.write_state(&message)) << message;
    ModPackageManager again{fs::path(t.dir.file("mods"))};
    ASSERT_TRUE(again.load_catalog(&message)) << message;
    ASSERT_TRUE(again.read_state(&message)) << message;
    EXPECT_EQ(again.resolve("SLUS-00001", std::string(64, '4'), disc, false).fingerprint, plan.fingerprint);
}
