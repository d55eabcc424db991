// PS-X EXE loading, validation, the configured code-size check and copying into RAM.
#include "core/exe.h"

#include "temp_project.h"

#include <gtest/gtest.h>

namespace {

// Builds PS-X EXE images in memory or in temporary files, damages one property at a time and
// checks both the verdict and the exact message. make_exe turns a set of header fields into bytes,
// load parses them, and the resulting PsxExe goes on to the size check or the copy into RAM. The
// result is judged by exe.valid, not by an empty error string, because an accepted image can still
// carry a warning there.
PsxExe load(const std::vector<std::uint8_t>& bytes, std::string& error)
{
    return exe_load_buffer(bytes.data(), bytes.data() + bytes.size(), error);
}

// For images that must be refused. If one is accepted, the failure is recorded and the caller
// still gets the string, so its own comparison reports the difference too.
std::string load_error(const ExeFields& fields)
{
    std::string error;
    PsxExe exe = load(make_exe(fields), error);
    EXPECT_FALSE(exe.valid);
    return error;
}

}  // namespace

TEST(ExeLoadFile, SizeLimitsAndOpenFailure)
{
    TempProject p;
    std::string error;

    ExeFields four;
    // Four bytes is the smallest payload: the 2048-byte header plus 4 gives the minimum of 2052.
    four.text_size = 4;
    // Keeps the entry point inside the four-byte image, so that no warning appears.
    four.entry = four.load;
    const auto ok_path = p.write_bytes("ok.exe", make_exe(four));
    ASSERT_EQ(std::filesystem::file_size(ok_path), 2052u);
    PsxExe exe = exe_load_file(ok_path.string(), error);
    EXPECT_TRUE(exe.valid) << error;
    EXPECT_EQ(exe.payload.size(), 4u);

    std::vector<std::uint8_t> short_bytes = make_exe(four);
    // One byte under the minimum. The header still promises 2052 bytes, but the minimum is
    // reported, so that check comes before the comparison with the header.
    short_bytes.pop_back();
    const auto short_path = p.write_bytes("short.exe", short_bytes);
    exe = exe_load_file(short_path.string(), error);
    EXPECT_FALSE(exe.valid);
    EXPECT_EQ(error, "File too small: 2051 bytes (minimum 2052 bytes)");

    const std::string missing = (p.root() / "missing.exe").string();
    exe = exe_load_file(missing, error);
    EXPECT_FALSE(exe.valid);
    EXPECT_EQ(error, "Failed to open file: " + missing);

    // What opening or reading a folder reports depends on the system, so only the presence of a
    // message is checked.
    exe = exe_load_file(p.root().string(), error);  // a folder is not an EXE file
    EXPECT_FALSE(exe.valid);
    EXPECT_FALSE(error.empty());
}

// The size is checked against the header before the file is read: a wrong file far larger than
// any executable (a sparse 64 GiB file, which reading whole would try to hold in memory) is
// refused at once, by its header or by its size.
TEST(ExeLoadFile, HugeFileIsRefusedBeforeItIsRead)
{
    TempProject p;
    std::string error;
    ExeFields four;
    four.text_size = 4;
    four.entry = four.load;
    // 64 * 2^30 = 68719476736. The cast comes before the shift because the result does not fit in
    // 32 bits.
    constexpr std::uintmax_t k_huge = std::uintmax_t(64) << 30;

    const auto sized = p.write_bytes("huge.exe", make_exe(four));
    // Growing the file leaves the valid header in place, so only the total size is wrong.
    std::filesystem::resize_file(sized, k_huge);
    PsxExe exe = exe_load_file(sized.string(), error);
    EXPECT_FALSE(exe.valid);
    EXPECT_EQ(error, "File size mismatch: header specifies 2052 bytes total (2048 + 4), got 68719476736");

    // All zeros, so the magic identifier is missing and the header is refused before its size
    // field matters.
    std::vector<std::uint8_t> not_exe(4096, 0);
    const auto image = p.write_bytes("disc.bin", not_exe);
    std::filesystem::resize_file(image, k_huge);
    exe = exe_load_file(image.string(), error);
    EXPECT_FALSE(exe.valid);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("File size mismatch"), std::string::npos) << "the header is checked first: " << error;
}

TEST(ExeLoadBuffer, TooSmallAndSizeMismatch)
{
    std::string error;
    // The same limit as for files, one byte below 2052, but the message says "Buffer".
    std::vector<std::uint8_t> tiny(2051, 0);
    EXPECT_FALSE(load(tiny, error).valid);
    EXPECT_EQ(error, "Buffer too small: 2051 bytes (minimum 2052 bytes)");

    std::vector<std::uint8_t> bytes = make_exe(ExeFields{});
    // The total must match exactly: 2048 + 4096 = 6144, and even one surplus byte is refused.
    bytes.push_back(0);  // one byte after the payload
    EXPECT_FALSE(load(bytes, error).valid);
    EXPECT_EQ(error, "File size mismatch: header specifies 6144 bytes total (2048 + 4096), got 6145");
}

TEST(ExeCheckHeader, AddressesSizesAndSegments)
{
    struct Case { ExeFields fields; const char* error; };
    auto with = [](std::uint32_t load, std::uint32_t entry, std::uint32_t size) {
        ExeFields s;
        s.load = load;
        s.entry = entry;
        s.text_size = size;
        return s;
    };
    // The first address past the window, 0x80800000, is already refused. The size limit is
    // reported before the end of the region: 0x800004 bytes at 0x80010000 would break both rules.
    // The overflow row has a permitted size of exactly 8 MiB, but starting at 0x80000004 it ends 4
    // bytes too far. In the last two rows both addresses name the same physical byte and are
    // refused all the same, since the segments differ.
    const Case cases[] = {
        {with(0x80800000, 0x80800000, 4),
         "Invalid load address 0x80800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {with(0xC0000000, 0xC0000000, 4),
         "Invalid load address 0xC0000000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {with(0x80010000, 0x80010000, 0x800004), "Suspicious file size: 8388612 bytes (> 8 MiB main-RAM window)"},
        {with(0x80000004, 0x80000004, 0x800000),
         "Load region overflows RAM: 0x80000004-0x80800004 (beyond 0x80800000)"},
        {with(0x80010000, 0x80900000, 4),
         "Invalid entry point 0x80900000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
        {with(0x80010000, 0x00010000, 4),
         "Entry point 0x00010000 (KUSEG) and load address 0x80010000 (KSEG0) are in different segments; "
         "an image has one link segment"},
        {with(0xA0010000, 0x80010000, 4),
         "Entry point 0x80010000 (KSEG0) and load address 0xA0010000 (KSEG1) are in different segments; "
         "an image has one link segment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(load_error(c.fields), c.error);
    }

    // Size 0 is refused before the buffer length is looked at.
    std::vector<std::uint8_t> zero = make_exe(with(0x80010000, 0x80010000, 4));
    // Overwrites the size field after the image was built, so the payload bytes are still there. A
    // length comparison would report a mismatch, 2052 against 2048; the message shows that the
    // zero check comes first.
    put_le32(zero, 0x1C, 0);
    std::string error;
    EXPECT_FALSE(load(zero, error).valid);
    EXPECT_EQ(error, "Invalid file size: 0 bytes");

    std::vector<std::uint8_t> magic = make_exe(with(0x80010000, 0x80010000, 4));
    // Index 3 is the X of "PS-X EXE"; the message quotes the identifier as found.
    magic[3] = 'Y';
    EXPECT_FALSE(load(magic, error).valid);
    EXPECT_EQ(error, "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-Y EXE'");
}

TEST(ExeCheckHeader, AcceptedRegionsAndEntryWarning)
{
    struct Case { std::uint32_t load; std::uint32_t size; };
    // The last two rows end exactly at the end of the window, 0x80800000 and 0x00800000. The end
    // address is exclusive, so both fit.
    const Case ok[] = {{0xA0000000, 4}, {0x00000000, 4}, {0x80000000, 0x800000}, {0x007FF000, 0x1000}};
    for (const Case& c : ok) {
        SCOPED_TRACE(c.load);
        ExeFields s;
        s.load = s.entry = c.load;
        s.text_size = c.size;
        std::string error;
        PsxExe exe = load(make_exe(s), error);
        EXPECT_TRUE(exe.valid) << error;
        // An entry point at the first byte counts as inside the image, so there is no warning
        // either.
        EXPECT_EQ(error, "");
    }

    ExeFields s;
    // The entry point need not lie in the image, only in main RAM: the load succeeds and the
    // warning uses the error string.
    s.entry = 0x80020000;  // after the 4 KiB image
    std::string error;
    PsxExe exe = load(make_exe(s), error);
    EXPECT_TRUE(exe.valid);
    EXPECT_EQ(error,
              "Warning: Entry point 0x80020000 is outside loaded range [0x80010000, 0x80011000). This may "
              "indicate overlay-based loading.");
}

TEST(ExeCheckBss, PlacementRules)
{
    ExeFields base;  // code [0x80010000, 0x80011000)
    // A zero payload, so that a BSS laid over the end of the code has nothing to destroy.
    base.fill = 0;

    ExeFields after = base;
    // Starts at the first byte after the code; touching is not overlapping.
    after.bss_start = 0x80011000;
    after.bss_size = 0x100;
    std::string error;
    EXPECT_TRUE(load(make_exe(after), error).valid) << error;

    // Inside the code over a zero tail passes; one non-zero byte in the tail fails.
    ExeFields inside = base;
    inside.bss_start = 0x00010800;  // KUSEG form: compared by physical address
    // The section covers physical 0x10800 to 0x11800 and the code ends at 0x11000, so the overlap
    // is payload offsets 0x800 to 0xFFF.
    inside.bss_size = 0x1000;
    std::vector<std::uint8_t> bytes = make_exe(inside);
    EXPECT_TRUE(load(bytes, error).valid) << error;
    // The last payload byte, at the far end of the overlap. The header takes the first 2048 bytes
    // of the buffer, hence the offset.
    bytes[2048 + 0xFFF] = 1;
    EXPECT_FALSE(load(bytes, error).valid);
    EXPECT_EQ(error,
              "BSS section [0x00010800, 0x00011800) overlaps non-zero code/data [0x80010000, 0x80011000)");
    bytes[2048 + 0xFFF] = 0;
    bytes[2048 + 0x7FF] = 1;  // before the BSS start: not part of the tail
    EXPECT_TRUE(load(bytes, error).valid) << error;

    ExeFields before = base;
    // The section ends at 0x8000F010, well below the code, but a start before the code is refused
    // even without any overlap.
    before.bss_start = 0x8000F000;
    before.bss_size = 0x10;
    EXPECT_EQ(load_error(before),
              "BSS section [0x8000F000, 0x8000F010) begins before code [0x80010000, 0x80011000)");
}

TEST(ExeCheckBss, BssMustLieInsideMainRam)
{
    struct Case { std::uint32_t start; std::uint32_t size; const char* error; };
    // The first row ends at physical 0x11000 + 0x7EF000 = 0x800000, which is still allowed. For
    // size 0xFFFFFFF0 the end needs more than 32 bits: a 32-bit sum would wrap to 0x80010FF0,
    // below the start, and could pass as a small section. The start 0xC0011000 shows that the
    // segment counts: with its top three bits dropped it would look like 0x00011000.
    const Case cases[] = {
        {0x80011000, 0x7EF000, nullptr},  // ends exactly at the 8 MiB window
        {0x80011000, 0x7EF001,
         "BSS section [0x80011000, 0x80800001) lies outside the 8 MiB main-RAM window (physical "
         "0x00000000-0x007FFFFF)"},
        {0x80011000, 0xFFFFFFF0,
         "BSS section [0x80011000, 0x180010FF0) lies outside the 8 MiB main-RAM window (physical "
         "0x00000000-0x007FFFFF)"},
        {0x1F800000, 0x100,
         "BSS section [0x1F800000, 0x1F800100) lies outside the 8 MiB main-RAM window (physical "
         "0x00000000-0x007FFFFF)"},
        {0xC0011000, 0x100,
         "BSS section [0xC0011000, 0xC0011100) lies outside the 8 MiB main-RAM window (physical "
         "0x00000000-0x007FFFFF)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ExeFields s;
        s.bss_start = c.start;
        s.bss_size = c.size;
        std::string error;
        PsxExe exe = load(make_exe(s), error);
        if (c.error == nullptr) {
            EXPECT_TRUE(exe.valid) << error;
        } else {
            EXPECT_FALSE(exe.valid);
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST(ExeCheckBss, PayloadLengthMustMatchHeader)
{
    std::string error;
    PsxExe exe = load(make_exe(ExeFields{}), error);
    ASSERT_TRUE(exe.valid);
    // The check can be called again on an image changed after loading, so it compares the payload
    // length with the header itself and does not rely on the loader.
    exe.payload.pop_back();
    EXPECT_FALSE(exe_check_bss(exe, error));
    EXPECT_EQ(error, "Code data size mismatch: header specifies 4096 bytes, got 4095");
}

TEST(ExeGuardRecord, SizeLimits)
{
    struct Case { std::uint32_t text_size; std::uint32_t guard; std::uint32_t expect; };
    // A record counts when its size is a multiple of 4, at most 4096, and leaves at least 4 bytes
    // of the text: 4096 + 4 = 4100 passes and 4099 does not. A size that breaks a rule gives 0 and
    // leaves the image valid.
    const Case cases[] = {
        {4099, 4096, 0}, {4100, 4096, 4096}, {0x2000, 4100, 0}, {0x2000, 6, 0},
        {0x2000, 4, 4},  {8, 4, 4},          {8, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text_size << "/" << c.guard);
        ExeFields s;
        s.text_size = c.text_size;
        s.guard_size = c.guard;
        std::string error;
        const std::vector<std::uint8_t> bytes = make_exe(s);
        PsxExe exe = load(bytes, error);
        ASSERT_TRUE(exe.valid) << error;
        EXPECT_EQ(exe.guard_size, c.expect);
        // The loader and the direct query on the raw header must give the same answer.
        EXPECT_EQ(exe_guard_record_valid(bytes.data(), 2048), c.expect);
    }
    ExeFields s;
    s.guard_size = 16;
    std::vector<std::uint8_t> bytes = make_exe(s);
    // The last character of the eight-byte tag, which starts at 0x7E0; a different tag means no
    // record.
    bytes[0x7E7] = '2';  // "KORVGRD2"
    EXPECT_EQ(exe_guard_record_valid(bytes.data(), 2048), 0u);
    EXPECT_EQ(exe_guard_record_valid(bytes.data(), 100), 0u);
}

TEST(ExeCheckTextSize, Rules)
{
    struct Case { std::uint32_t t; const char* error; };
    // H = 0x1234 at 0x80010000, entry at the start.
    const Case cases[] = {
        {0x2000, ""},
        {0x1234, ""},
        {0x3000, "game.text_size 0x3000 exceeds PS-X EXE size 0x1234 and is not its canonical page-rounded reservation"},
        {0, "game.text_size must be nonzero"},
        {0x1001, "game.text_size 0x1001 is not instruction-aligned"},
        {0x7F0004, "game.text_size 0x7F0004 extends past PS1 RAM"},
        {0x800, "truncated game.text_size 0x800 must be 4 KiB page-aligned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        ExeFields s;
        s.text_size = 0x1234;
        std::string error;
        PsxExe exe = load(make_exe(s), error);
        ASSERT_TRUE(exe.valid) << error;
        // An empty expected message marks the accepted rows.
        EXPECT_EQ(exe_check_text_size(exe, c.t, error), c.error[0] == '\0');
        EXPECT_EQ(error, c.error);
        // A refused size leaves the payload alone, and the rounded size 0x2000 does not pad it.
        EXPECT_EQ(exe.payload.size(), 0x1234u);
    }
}

TEST(ExeCheckTextSize, EntryMustBeCoveredAndTruncationShortensRecord)
{
    ExeFields s;
    s.text_size = 0x3000;
    s.entry = 0x80011800;
    s.guard_size = 64;
    std::string error;
    PsxExe exe = load(make_exe(s), error);
    ASSERT_TRUE(exe.valid) << error;
    ASSERT_EQ(exe.guard_size, 64u);

    // The entry point is at offset 0x1800, so one page leaves it out and two pages cover it. The
    // refusal must not alter the image, because the same one is cut next.
    EXPECT_FALSE(exe_check_text_size(exe, 0x1000, error));
    EXPECT_EQ(error, "game.text_size 0x1000 excludes entry_pc 0x80011800");

    EXPECT_TRUE(exe_check_text_size(exe, 0x2000, error)) << error;
    // Cutting changes the header word and the payload together, so later checks that compare the
    // two still agree. The 64-byte guard record is dropped.
    EXPECT_EQ(exe_header_word(exe, EXE_OFF_TEXT_SIZE), 0x2000u);
    EXPECT_EQ(exe.payload.size(), 0x2000u);
    EXPECT_EQ(exe.guard_size, 0u);

    PsxExe cut = load(make_exe(s), error);
    // 0x2800 is 10240 bytes against 0x3000 = 12288 in the header; the cut is refused although the
    // payload still holds the 0x2000 bytes asked for.
    cut.payload.resize(0x2800);  // payload no longer matches the header
    EXPECT_FALSE(exe_check_text_size(cut, 0x2000, error));
    EXPECT_EQ(error, "cannot apply analysis bound: EXE payload is 10240 bytes, header is 12288");
}

TEST(ExeCopyToRam, CopiesPayloadAndZeroesBss)
{
    ExeFields s;
    s.load = s.entry = 0x80010000;
    s.text_size = 0x100;
    s.fill = 0xAB;
    // The KSEG1 form of the address right after the code, physical 0x10100, while the code was
    // given in KSEG0. Both must land in the same RAM.
    s.bss_start = 0xA0010100;
    s.bss_size = 0x80;
    std::string error;
    PsxExe exe = load(make_exe(s), error);
    ASSERT_TRUE(exe.valid) << error;

    // The filler 0x5A differs from the payload byte 0xAB and from the zeros of the BSS, so every
    // byte shows who wrote it. The checks below look at both sides of each border.
    std::vector<std::uint8_t> ram(0x200000, 0x5A);
    ASSERT_TRUE(exe_copy_to_ram(exe, ram.data(), ram.size(), error)) << error;
    EXPECT_EQ(ram[0x0FFFF], 0x5A);
    EXPECT_EQ(ram[0x10000], 0xAB);
    EXPECT_EQ(ram[0x100FF], 0xAB);
    EXPECT_EQ(ram[0x10100], 0x00);
    EXPECT_EQ(ram[0x1017F], 0x00);
    EXPECT_EQ(ram[0x10180], 0x5A);
}

TEST(ExeCopyToRam, NothingWrittenWhenImageOrBssDoesNotFit)
{
    std::string error;
    ExeFields big;
    big.load = big.entry = 0x801FF000;
    // The code ends at physical 0x1FF000 + 0x2000 = 0x201000. Loading allows this; only the copy
    // knows how much RAM there is.
    big.text_size = 0x2000;  // inside the 8 MiB window, past 2 MiB of RAM
    PsxExe exe = load(make_exe(big), error);
    ASSERT_TRUE(exe.valid) << error;
    std::vector<std::uint8_t> ram(0x200000, 0x5A);
    EXPECT_FALSE(exe_copy_to_ram(exe, ram.data(), ram.size(), error));
    EXPECT_EQ(error, "Code [0x801FF000, 0x80201000) does not fit in 2097152 bytes of guest RAM");
    // The first part of the code would have fitted, but nothing is copied when the whole does not.
    EXPECT_EQ(ram[0x1FF000], 0x5A);

    ExeFields bss;
    bss.bss_start = 0x801FFF00;
    bss.bss_size = 0x200;
    exe = load(make_exe(bss), error);
    ASSERT_TRUE(exe.valid) << error;
    EXPECT_FALSE(exe_copy_to_ram(exe, ram.data(), ram.size(), error));
    EXPECT_EQ(error, "BSS section [0x801FFF00, 0x80200100) does not fit in 2097152 bytes of guest RAM");
    // Here the code fits and only the BSS, which ends at 0x200100, does not. The code area is
    // still untouched, so both ranges are checked before the first write.
    EXPECT_EQ(ram[0x10000], 0x5A);

    PsxExe invalid;  // never loaded: refused by the checks, not copied
    EXPECT_FALSE(exe_copy_to_ram(invalid, ram.data(), ram.size(), error));
    EXPECT_EQ(ram[0x10000], 0x5A);
}
