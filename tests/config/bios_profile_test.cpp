// BIOS profile loading: a complete profile, the defaults, and every refusal with its message.
#include "config/bios_profile.h"

#include "temp_project.h"

#include <gtest/gtest.h>

#include <toml.hpp>

#include <exception>
#include <string>
#include <tuple>

namespace fs = std::filesystem;

namespace {

// [program] with every required key and a [recompiler] with seeds: the smallest valid profile.
const char* kProgram =
    "[program]\n"
    "name = \"Test BIOS\"\n"
    "rom = \"roms/SCPH1001.BIN\"\n"
    "load_address = \"BFC00000\"\n"
    "text_size = \"80000\"\n";
// Kept apart from kProgram so that a test can leave out either table. It ends inside [recompiler],
// so keys appended after it belong to that table.
const char* kRecompiler =
    "[recompiler]\n"
    "seeds = \"seeds/bios.txt\"\n";

// A project folder (CMakeLists.txt marks its root) with the profile one folder below it.
struct ProfileProject {
    TempProject dir;
    // The marker sits one level above the profile. The tests expect relative paths to resolve
    // against the profile's own folder, so a loader that climbed to the marked root would fail
    // them.
    ProfileProject() { dir.write("CMakeLists.txt", ""); }

    fs::path path() const { return dir.root() / "profiles" / "bios.toml"; }
    // The path as text, in the form that many of the loader's messages start with.
    std::string shown() const { return path().string(); }

    // Each call overwrites the same file, so one project can serve a whole table of cases, and an
    // earlier profile leaves nothing behind in the next.
    BiosProfile load(const std::string& text) const
    {
        dir.write("profiles/bios.toml", text);
        return cfg_load_bios_profile(path());
    }

    // The message of the exception that loading `text` throws, or "<loaded>".
    std::string error(const std::string& text) const
    {
        // Catches by the std::exception base, so it serves both the loader's own refusals and the
        // errors of the TOML library. The marker returned on success lets a test compare "no
        // error" like any other message.
        try {
            load(text);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "<loaded>";
    }
};

// The extra text lands directly after the seeds line. It may therefore start with bare
// [recompiler] keys or open a table of its own.
std::string base(const std::string& extra_recompiler)
{
    return std::string(kProgram) + kRecompiler + extra_recompiler;
}

// Turns a record into a tuple so that one EXPECT_EQ compares all of the listed fields. A field
// added to the struct is not checked until it is added here and to the expected rows. The two
// helpers below work the same way.
auto vector_row(const BiosVector& v)
{
    return std::make_tuple(v.ram_addr, v.index_reg, v.table_rom_addr, v.table_count, v.table_ram_addr);
}
auto copy_row(const AddressCopy& c)
{
    return std::make_tuple(c.name, c.rom_lo, c.rom_hi, c.ram_lo, c.runtime_base, c.dispatch_key_ram, c.kernel_bless);
}
auto slot_row(const InstallSlot& s)
{
    return std::make_tuple(s.ram_addr, s.len, s.resume);
}

}  // namespace

TEST(BiosProfile, FullProfileFillsEveryField)
{
    ProfileProject p;
    // Hex values are texts and may be written with or without 0x, while index_reg and table_count
    // are plain decimal integers. The entry point differs from the load address, so falling back
    // to the load address would be noticed. The exe key is present next to rom and must not affect
    // the result.
    const BiosProfile b = p.load(
        "[program]\n"
        "name = \"Test BIOS\"\nid = \"TESTBIOS\"\nrom = \"roms/test.rom\"\nexe = \"ignored.exe\"\n"
        "load_address = \"0xBFC00000\"\nentry_pc = \"BFC00010\"\ntext_size = \"80000\"\n"
        "[program.image]\nsha256 = \"ab12\"\nredistributable = true\n"
        "[recompiler]\nseeds = \"seeds/bios.txt\"\nout_dir = \"out/tree\"\nstrict = false\nout_stem = \"tb\"\n"
        "exception_returns = [\"BFC00180\", \"0x80000100\"]\n"
        "[[recompiler.bios_vectors]]\nram_addr = \"A0\"\nindex_reg = 9\ntable_rom_addr = \"BFC10000\"\n"
        "table_count = 180\ntable_ram_addr = \"200\"\n"
        "[[recompiler.bios_vectors]]\nram_addr = \"B0\"\nindex_reg = 9\ntable_rom_addr = \"BFC10400\"\n"
        "table_count = 96\n"
        "[[recompiler.bios_aliases]]\nram_addr = \"80001000\"\ntarget_key = \"1FC02000\"\n"
        "[recompiler.address_model]\nnormalize_mask = \"1FFFFFFF\"\n"
        "[[recompiler.address_model.copy]]\nname = \"kernel\"\nrom_lo = \"BFC10000\"\nrom_hi = \"BFC14000\"\n"
        "ram_lo = \"500\"\nruntime_base = \"80000500\"\ndispatch_key = \"ram\"\nkernel_bless = true\n"
        "[[recompiler.address_model.copy]]\nname = \"shell\"\nrom_lo = \"BFC18000\"\nrom_hi = \"BFC19000\"\n"
        "ram_lo = \"30000\"\nruntime_base = \"80030000\"\ndispatch_key = \"rom\"\n"
        "[[recompiler.install_slots]]\nram_addr = \"80\"\n"
        "[[recompiler.install_slots]]\nram_addr = \"C80\"\nlen = \"20\"\nresume = \"fallthrough\"\n"
        "[[recompiler.install_slots]]\nram_addr = \"CA0\"\nresume = \"none\"\n"
        "[recompiler.runtime_exports]\nshell_entry_phys = \"30000\"\ndeliver_event_ret = \"BFC0D8F0\"\n");

    const fs::path root = p.dir.root() / "profiles";  // the profile's own folder
    EXPECT_EQ(b.config_path, p.path());
    EXPECT_EQ(b.project_root, root);
    // Relative paths are joined to the profile's folder, and the entry point is the written
    // 0xBFC00010.
    EXPECT_EQ(std::make_tuple(b.name, b.id, b.image_path, b.load_address, b.entry_pc, b.text_size, b.sha256,
                              b.redistributable),
              std::make_tuple(std::string("Test BIOS"), std::string("TESTBIOS"), root / "roms/test.rom",
                              0xBFC00000u, 0xBFC00010u, 0x80000u, std::string("ab12"), true));
    EXPECT_EQ(std::make_tuple(b.seeds, b.out_dir, b.strict, b.out_stem),
              std::make_tuple(root / "seeds/bios.txt", root / "out/tree", false, std::string("tb")));
    ASSERT_EQ(b.bios_vectors.size(), 2u);
    EXPECT_EQ(vector_row(b.bios_vectors[0]), std::make_tuple(0xA0u, 9, 0xBFC10000u, 180, 0x200u));
    // The second vector leaves out table_ram_addr, which then reads as 0.
    EXPECT_EQ(vector_row(b.bios_vectors[1]), std::make_tuple(0xB0u, 9, 0xBFC10400u, 96, 0u));
    ASSERT_EQ(b.bios_aliases.size(), 1u);
    EXPECT_EQ(std::make_tuple(b.bios_aliases[0].ram_addr, b.bios_aliases[0].target_key),
              std::make_tuple(0x80001000u, 0x1FC02000u));
    ASSERT_EQ(b.copies.size(), 2u);
    // The dispatch_key text becomes a bool: "ram" gives true and "rom" gives false. The second
    // copy has no kernel_bless, which defaults to false.
    EXPECT_EQ(copy_row(b.copies[0]),
              std::make_tuple(std::string("kernel"), 0xBFC10000u, 0xBFC14000u, 0x500u, 0x80000500u, true, true));
    EXPECT_EQ(copy_row(b.copies[1]),
              std::make_tuple(std::string("shell"), 0xBFC18000u, 0xBFC19000u, 0x30000u, 0x80030000u, false, false));
    ASSERT_EQ(b.install_slots.size(), 3u);
    // The three slots cover the three resume modes. The first names neither length nor mode and
    // gets 0x10 bytes and JALR; the third sets a mode but still takes the default length.
    EXPECT_EQ(slot_row(b.install_slots[0]), std::make_tuple(0x80u, 0x10u, std::uint32_t(BIOS_SLOT_JALR)));
    EXPECT_EQ(slot_row(b.install_slots[1]), std::make_tuple(0xC80u, 0x20u, std::uint32_t(BIOS_SLOT_FALLTHROUGH)));
    EXPECT_EQ(slot_row(b.install_slots[2]), std::make_tuple(0xCA0u, 0x10u, std::uint32_t(BIOS_SLOT_NONE)));
    EXPECT_EQ(std::make_tuple(b.shell_entry_phys, b.deliver_event_ret), std::make_tuple(0x30000u, 0xBFC0D8F0u));
    // The exception returns keep the order of the array in the profile.
    EXPECT_EQ(b.exception_returns, (std::vector<std::uint32_t>{0xBFC00180u, 0x80000100u}));
}

TEST(BiosProfile, SmallestProfileTakesTheDefaults)
{
    ProfileProject p;
    // With nothing optional given, the entry point equals the load address, strict is on, the
    // output goes to "generated" beside the profile, and the stem is the ROM's file name without
    // .BIN.
    const BiosProfile b = p.load(base(""));
    const fs::path root = p.dir.root() / "profiles";  // the profile's own folder
    EXPECT_EQ(std::make_tuple(b.id, b.entry_pc, b.sha256, b.redistributable, b.out_dir, b.strict, b.out_stem),
              std::make_tuple(std::string(), 0xBFC00000u, std::string(), false, root / "generated", true,
                              std::string("SCPH1001")));
    EXPECT_EQ(b.image_path, root / "roms/SCPH1001.BIN");
    // The table arrays are optional: leaving them out gives empty lists, not an error.
    EXPECT_TRUE(b.bios_vectors.empty());
    EXPECT_TRUE(b.bios_aliases.empty());
    EXPECT_TRUE(b.copies.empty());
    EXPECT_TRUE(b.install_slots.empty());
    EXPECT_EQ(std::make_tuple(b.shell_entry_phys, b.deliver_event_ret), std::make_tuple(0u, 0u));
}

TEST(BiosProfile, ProgramTableWinsOverGame)
{
    ProfileProject p;
    // [game] comes first in the text and has a different value for each key, so neither its
    // position nor a merge of the two tables can produce the expected name and stem.
    const BiosProfile b = p.load("[game]\nname = \"From game\"\nrom = \"g.bin\"\nload_address = \"1\"\n"
                                 "text_size = \"1\"\n" + base(""));
    EXPECT_EQ(b.name, "Test BIOS");
    EXPECT_EQ(b.out_stem, "SCPH1001");
}

TEST(BiosProfile, GameTableAloneIsReadWithProgramFieldNames)
{
    ProfileProject p;
    // With no [program] table, [game] takes its place. This one names its image with exe, so the
    // stem x also comes from that key.
    const std::string game = "[game]\nname = \"G\"\nexe = \"x.exe\"\nload_address = \"80010000\"\ntext_size = \"1000\"\n";
    const BiosProfile b = p.load(game + kRecompiler);
    EXPECT_EQ(std::make_tuple(b.name, b.load_address, b.text_size, b.out_stem),
              std::make_tuple(std::string("G"), 0x80010000u, 0x1000u, std::string("x")));
    // The field is reported as program.load_address although the value was read from [game].
    // Anyone searching for the message should expect that prefix for both tables.
    EXPECT_EQ(p.error("[game]\nname = \"G\"\nexe = \"x.exe\"\nload_address = \"zz\"\ntext_size = \"1\"\n" +
                      std::string(kRecompiler)),
              "config field 'program.load_address': expected hex string, got 'zz' (no hexadecimal digits)");
}

TEST(BiosProfile, RomWinsOverExe)
{
    ProfileProject p;
    // exe is written before rom, so the choice rests on the key and not on the order in the file.
    const BiosProfile b = p.load("[program]\nname = \"N\"\nexe = \"dir/other.exe\"\nrom = \"dir/main.rom\"\n"
                                 "load_address = \"0\"\ntext_size = \"0\"\n" + std::string(kRecompiler));
    EXPECT_EQ(b.image_path, p.dir.root() / "profiles" / "dir/main.rom");
    // The .rom ending stays in the stem, unlike the .bin and .exe endings in the next test.
    EXPECT_EQ(b.out_stem, "main.rom");
}

TEST(BiosProfile, DerivedStemFromTheImageText)
{
    ProfileProject p;
    struct Case { const char* rom; const char* stem; };
    // The stem starts after the last slash or backslash and loses one .bin or .exe ending in any
    // letter case. "game.bin.exe" therefore keeps its inner .bin, "bin" has no dot and stays
    // whole, and ".bin" leaves an empty stem. The fourfold backslashes shrink twice, once in C++
    // and once in TOML, to a single one in the path.
    const Case cases[] = {
        {"bios/SCPH1001.BIN", "SCPH1001"},
        {"x.bin", "x"},
        {"bin", "bin"},
        {".bin", ""},
        {"a\\\\b\\\\Image.Exe", "Image"},
        {"game.bin.exe", "game.bin"},
    };
    for (const Case& c : cases) {
        const BiosProfile b = p.load("[program]\nname = \"N\"\nrom = \"" + std::string(c.rom) +
                                     "\"\nload_address = \"0\"\ntext_size = \"0\"\n" + kRecompiler);
        EXPECT_EQ(b.out_stem, c.stem) << c.rom;
    }
}

TEST(BiosProfile, AbsolutePathsStayAsWritten)
{
    ProfileProject p;
    // The three paths are absolute in POSIX form, and the profile's folder must not be put in
    // front of them.
    const BiosProfile b = p.load("[program]\nname = \"N\"\nrom = \"/opt/bios/a.bin\"\nload_address = \"0\"\n"
                                 "text_size = \"0\"\n[recompiler]\nseeds = \"/opt/seeds.txt\"\nout_dir = \"/opt/out\"\n");
    EXPECT_EQ(std::make_tuple(b.image_path, b.seeds, b.out_dir),
              std::make_tuple(fs::path("/opt/bios/a.bin"), fs::path("/opt/seeds.txt"), fs::path("/opt/out")));
}

TEST(BiosProfile, InstallSlotDefaultsAndNormalizeMask)
{
    ProfileProject p;
    // The address is kept as written: 80001234 is not reduced to a physical address such as
    // 00001234.
    const BiosProfile slot = p.load(base("[[recompiler.install_slots]]\nram_addr = \"80001234\"\n"));
    ASSERT_EQ(slot.install_slots.size(), 1u);
    // The default mode is compared with a bare 0 here and with BIOS_SLOT_JALR in the full profile
    // test. Together they fix the value of that constant at 0.
    EXPECT_EQ(slot_row(slot.install_slots[0]), std::make_tuple(0x80001234u, 0x10u, 0u));

    // The mask may be given or left out. When it is given it has to equal 0x1FFFFFFF, and the
    // refusals below cover a different value.
    EXPECT_EQ(p.error(base("[recompiler.address_model]\nnormalize_mask = \"0x1FFFFFFF\"\n")), "<loaded>");
    EXPECT_EQ(p.error(base("[recompiler.address_model]\n")), "<loaded>");
}

TEST(BiosProfile, RefusalsCarryTheirMessages)
{
    ProfileProject p;
    const std::string s = p.shown();
    // A copy block that lacks its dispatch_key, so each case can append a bad one. An empty text
    // is refused like any other wrong word and is not treated as a missing key.
    const std::string copy = "[[recompiler.address_model.copy]]\nname = \"kern\"\nrom_lo = \"0\"\nrom_hi = \"4\"\n"
                             "ram_lo = \"500\"\nruntime_base = \"80000500\"\n";
    // The texts are std::string and not literals because the messages contain the path of this
    // run's temporary folder.
    struct Case { std::string text; std::string message; };
    // Refusals about the structure of the profile start with its path, while bad hex values name
    // the field instead. A plain `runtime = 1` is refused just like a [runtime] table. The text
    // size 100000000 has nine hex digits and equals 2^32, one more than 32 bits can hold.
    const Case cases[] = {
        {"[program\n", "TOML syntax error in " + s + ": "},
        {base("") + "[runtime]\nfast = true\n",
         s + ": a BIOS profile has no [runtime] block \xE2\x80\x94 it describes an image, not a preference. Runtime "
             "options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
             "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
             "kernel-call HLE tier.)"},
        {"runtime = 1\n" + base(""), s + ": a BIOS profile has no [runtime] block"},
        {kRecompiler, s + ": missing [program] (or [game]) block"},
        {"[program]\nname = \"N\"\nload_address = \"0\"\ntext_size = \"0\"\n" + std::string(kRecompiler),
         s + ": [program] missing 'rom' or 'exe' field"},
        {"[program]\nname = \"N\"\nrom = \"a\"\nload_address = \"0\"\ntext_size = \"1\"\nentry_pc = \"q\"\n" +
             std::string(kRecompiler),
         "config field 'program.entry_pc': expected hex string, got 'q' (no hexadecimal digits)"},
        {"[program]\nname = \"N\"\nrom = \"a\"\nload_address = \"0\"\ntext_size = \"100000000\"\n" +
             std::string(kRecompiler),
         "config field 'program.text_size': expected hex string, got '100000000' (value does not fit in 32 bits)"},
        {kProgram, s + ": missing [recompiler] block"},
        {std::string(kProgram) + "[recompiler]\nout_dir = \"x\"\n", s + ": [recompiler] missing 'seeds' field"},
        {base("[recompiler.address_model]\nnormalize_mask = \"0FFFFFFF\"\n"),
         s + ": address_model.normalize_mask must be 0x1FFFFFFF"},
        {base("[recompiler.address_model]\nnormalize_mask = \"x\"\n"),
         "config field 'address_model.normalize_mask': expected hex string, got 'x' (no hexadecimal digits)"},
        {base(copy + "dispatch_key = \"RAM\"\n"),
         s + ": address_model.copy 'kern': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
        {base(copy + "dispatch_key = \"\"\n"),
         s + ": address_model.copy 'kern': dispatch_key must be \"ram\" or \"rom\", got ''"},
        {base("[[recompiler.install_slots]]\nram_addr = \"80000C80\"\nresume = \"jal\"\n"),
         s + ": install_slots 0x80000C80: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'jal'"},
        {base("[[recompiler.bios_vectors]]\nram_addr = \"A0\"\nindex_reg = 9\ntable_rom_addr = \"-\"\n"
              "table_count = 1\n"),
         "config field 'bios_vectors.table_rom_addr': expected hex string, got '-' (no hexadecimal digits)"},
        {base("[[recompiler.bios_aliases]]\nram_addr = \"g\"\ntarget_key = \"0\"\n"),
         "config field 'bios_aliases.ram_addr': expected hex string, got 'g' (no hexadecimal digits)"},
        {base("[[recompiler.install_slots]]\nram_addr = \"80\"\nlen = \"z\"\n"),
         "config field 'install_slots.len': expected hex string, got 'z' (no hexadecimal digits)"},
        {base("[recompiler.runtime_exports]\ndeliver_event_ret = \"?\"\n"),
         "config field 'runtime_exports.deliver_event_ret': expected hex string, got '?' (no hexadecimal digits)"},
    };
    for (const Case& c : cases) {
        const std::string got = p.error(c.text);
        // Compares only the beginning, because the parser adds its own details after the syntax
        // error prefix and one case gives a shortened message. An error text shorter than the
        // expected one still fails, since substr then returns all of it.
        EXPECT_EQ(got.substr(0, c.message.size()), c.message) << c.text;
    }
}

TEST(BiosProfile, MissingFileAndFolder)
{
    ProfileProject p;
    const fs::path missing = p.dir.root() / "none.toml";
    // A folder at the given path counts as a missing file, with a note added to the message.
    struct Case { fs::path path; std::string message; };
    const Case cases[] = {
        {missing, "config file not found: " + missing.string()},
        {p.dir.mkdir("folder.toml"), "config file not found: " + (p.dir.root() / "folder.toml").string() +
                                          " (it is a folder)"},
    };
    for (const Case& c : cases) {
        try {
            cfg_load_bios_profile(c.path);
            // Reached only when no exception was thrown. ADD_FAILURE does not end the test, so the
            // other path is still tried.
            ADD_FAILURE() << "loaded " << c.path;
        } catch (const std::runtime_error& e) {
            // The whole message must match here, not just its start. An exception that is not a
            // std::runtime_error passes this handler and is reported by GoogleTest as a failure.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(BiosProfile, WrongTypesAndMissingKeysAreTheLibrarysErrors)
{
    ProfileProject p;
    // These keys have no default, so leaving one out is an error: a vector without table_count
    // fails, although one without table_ram_addr loads. A missing dispatch_key also ends here,
    // while a wrong one gets the loader's own message.
    const char* cases[] = {
        // a hex value written as an integer
        "[program]\nname = \"N\"\nrom = \"a\"\nload_address = 0\ntext_size = \"0\"\n[recompiler]\nseeds = \"s\"\n",
        // name missing
        "[program]\nrom = \"a\"\nload_address = \"0\"\ntext_size = \"0\"\n[recompiler]\nseeds = \"s\"\n",
        // load_address missing
        "[program]\nname = \"N\"\nrom = \"a\"\ntext_size = \"0\"\n[recompiler]\nseeds = \"s\"\n",
        // bios_vectors as a table instead of an array of tables
        "[program]\nname = \"N\"\nrom = \"a\"\nload_address = \"0\"\ntext_size = \"0\"\n[recompiler]\nseeds = \"s\"\n"
        "[recompiler.bios_vectors]\nram_addr = \"A0\"\n",
        // a vector without table_count
        "[program]\nname = \"N\"\nrom = \"a\"\nload_address = \"0\"\ntext_size = \"0\"\n[recompiler]\nseeds = \"s\"\n"
        "[[recompiler.bios_vectors]]\nram_addr = \"A0\"\nindex_reg = 9\ntable_rom_addr = \"0\"\n",
        // strict as a text
        "[program]\nname = \"N\"\nrom = \"a\"\nload_address = \"0\"\ntext_size = \"0\"\n[recompiler]\nseeds = \"s\"\n"
        "strict = \"yes\"\n",
        // a copy without dispatch_key
        "[program]\nname = \"N\"\nrom = \"a\"\nload_address = \"0\"\ntext_size = \"0\"\n[recompiler]\nseeds = \"s\"\n"
        "[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"0\"\nrom_hi = \"4\"\nram_lo = \"0\"\n"
        "runtime_base = \"0\"\n",
    };
    for (const char* text : cases) {
        // Keeps its initial value if the load succeeds, so a profile accepted by mistake fails the
        // check below and shows up as "<loaded>".
        std::string kind = "<loaded>";
        try {
            p.load(text);
        } catch (const toml::type_error&) {
            // The specific handlers must stand before the std::exception one, which would
            // otherwise catch both kinds and label them "other".
            kind = "type";
        } catch (const std::out_of_range&) {
            kind = "missing";
        } catch (const std::exception& e) {
            kind = std::string("other: ") + e.what();
        }
        // Either kind passes for each case, so the test does not fix which of the two errors a
        // given mistake causes. It does rule out success and other exception types.
        EXPECT_TRUE(kind == "type" || kind == "missing") << text << " -> " << kind;
    }
}
