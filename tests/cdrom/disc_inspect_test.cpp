// Disc inspection: TOC fingerprint, game ID and region from SYSTEM.CNF, the byte-level
// header probe, the expected-ID match, the data CRC and the netplay verdict.
#include "cdrom/disc_inspect.h"

#include "cdrom/disc_image.h"
#include "platform/checksum.h"
#include "disc_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace fixture;

namespace {

// Hashes a text with SHA-256 and writes it as 64 lower-case digits, high half of each byte first,
// so 0x0A becomes 0a. It gives tests an expected fingerprint from a text they compose themselves,
// though the hash function is the one from the platform code.
std::string sha_hex(const std::string& text)
{
    uint8_t d[32];
    sha256(text.data(), text.size(), d);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Builds a disc whose SYSTEM.CNF names the given boot file. MAIN.EXE is added whatever the
// argument is, so an ID such as SCES_000.00 appears in the boot line without a file of that name
// on the disc.
IsoPlan spec_booting(const std::string& boot)
{
    IsoPlan plan;
    plan.files.push_back({"", "SYSTEM.CNF", bytes_of(system_cnf(boot))});
    plan.files.push_back({"", "MAIN.EXE", std::vector<uint8_t>(3000, 0x42)});
    return plan;
}

// A complete two-track dump: raw Mode 2 data track and an audio track with a 2-second
// INDEX 00 pregap, each in its own file.
struct Dump {
    // Owns the folder, so a Dump must outlive every use of the paths that cue() and bin() return.
    TempDir dir;
    uint32_t data_sectors = 0;
    // Writes the two BINs and then the sheet that names them. With the default plan of 64 sectors
    // and 500 audio sectors, track 2 has its pregap at LBA 64, its start at 214, and the lead-out
    // is 564.
    Dump(const std::string& boot = "SCES_000.00;1")
    {
        const std::vector<uint8_t> user = build_iso(spec_booting(boot));
        data_sectors = uint32_t(user.size() / 2048);
        write_file(dir / "Game (Track 1).bin", to_raw(user, 0, 2));
        write_file(dir / "Game (Track 2).bin", audio_sectors(500, 4));
        // The file names contain spaces, so the sheet must quote them; without quotes the name
        // would not be one word.
        write_text(dir / "Game.cue", "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                     "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
                                     "    INDEX 01 00:02:00\n");
    }
    std::string cue() const { return (dir / "Game.cue").string(); }
    std::string bin() const { return (dir / "Game (Track 1).bin").string(); }
};

} // namespace

TEST(DiscInspectToc, FormatLineIsTheFixed17ByteConstant)
{
    // The length of 17 counts the closing newline. This line opens the hashed text, so changing a
    // single character of it would change the fingerprint of every disc and break stored ones.
    const std::string line = k_disc_toc_format_line;
    EXPECT_EQ(line.size(), 17u);
    EXPECT_EQ(line.back(), '\n');
    // Checks each character except the newline. Writing the bound as i + 1 avoids the wrap that
    // size() - 1 would give for an empty string.
    for (size_t i = 0; i + 1 < line.size(); ++i) EXPECT_TRUE(line[i] >= 0x20 && line[i] < 0x7F) << i;
}

TEST(DiscInspect, CompleteCueBinSet)
{
    Dump d;
    // No expected ID, no CRC and no netplay requirement: the null pointer skips the netplay
    // verdict's demands, and accepted is still set to 1 below.
    DiscInspection r = disc_inspect(d.cue(), "", 0, false, false, nullptr);
    EXPECT_EQ(r.toc_ok, 1);
    EXPECT_EQ(r.cue_complete, 1);
    EXPECT_EQ(r.cue_substituted, 0);
    EXPECT_EQ(r.data_fallback, 0);
    EXPECT_EQ(r.tracks, 2);
    EXPECT_EQ(r.lead_out, d.data_sectors + 500);
    const uint32_t ds = d.data_sectors;
    // Composed by hand rather than through disc_toc_text, so a change in the layout of the text is
    // caught. Here the lines read leadout=564 and, for track 2, a=1 for audio, start=214 and
    // pregap=64.
    const std::string toc = std::string(k_disc_toc_format_line) + "tracks=2\nleadout=" + std::to_string(ds + 500) +
                            "\nt=1,a=0,start=0,pregap=0\nt=2,a=1,start=" + std::to_string(ds + 150) +
                            ",pregap=" + std::to_string(ds) + "\n";
    EXPECT_EQ(r.toc_fingerprint, sha_hex(toc));
    EXPECT_EQ(r.toc_fingerprint.size(), 64u);
    // The boot name SCES_000.00 is normalised: the underscore becomes a hyphen and the dot is
    // dropped. The region then follows from the SCES prefix.
    EXPECT_EQ(r.game_id, "SCES-00000");
    EXPECT_EQ(r.region, "PAL");
    EXPECT_EQ(r.opened, 1);
    EXPECT_EQ(r.iso_found, 1);
    EXPECT_EQ(r.volume_id, "KORV_TEST");
    EXPECT_EQ(r.accepted, 1);
    EXPECT_EQ(r.error, "");
    // The CRC runs over a whole file, so it is computed on request; neither flag was set in this
    // call.
    EXPECT_EQ(r.crc_done, 0);

    // The same dump chosen through its data BIN: the sheet is substituted, same fingerprint.
    DiscInspection viabin = disc_inspect(d.bin(), "", 0, false, false, nullptr);
    // Only this flag tells the caller that another file was used than the one chosen. Without the
    // substitution the BIN alone would have one track and another fingerprint.
    EXPECT_EQ(viabin.cue_substituted, 1);
    EXPECT_EQ(viabin.toc_fingerprint, r.toc_fingerprint);
}

TEST(DiscInspect, DisplayedTocTextMatchesTheFingerprintInput)
{
    TempDir dir;
    write_file(dir / "one.iso", build_iso(spec_booting("SLUS_123.45;1")));
    DiscImage img;
    ASSERT_TRUE(img.open((dir / "one.iso").string()));
    // Takes the text from an image opened here, while disc_inspect below mounts the same file by
    // itself. Equal hashes show that the text shown to a user is the one that gets hashed.
    const std::string toc = disc_toc_text(img);
    // A single track gives one t= line, and its pregap equals its start because no gap precedes
    // it.
    EXPECT_EQ(toc, std::string(k_disc_toc_format_line) + "tracks=1\nleadout=" + std::to_string(img.leadout()) +
                       "\nt=1,a=0,start=0,pregap=0\n");
    DiscInspection r = disc_inspect((dir / "one.iso").string(), "", 0, false, false, nullptr);
    EXPECT_EQ(r.tracks, 1);
    EXPECT_EQ(r.toc_fingerprint, sha_hex(toc));
    EXPECT_EQ(r.game_id, "SLUS-12345");
    EXPECT_EQ(r.region, "NTSC-U");
}

TEST(DiscInspect, HeaderProbeLocations)
{
    TempDir dir;
    const std::vector<uint8_t> user = build_iso(spec_booting("SCPS_100.01;1"));
    write_file(dir / "cooked.iso", user);
    // The same contents in both sector forms put the descriptor at different byte offsets: 16 *
    // 2048 = 32768 in the 2048-byte file, and 16 * 2352 + 24 = 37656 in the raw Mode 2 file.
    write_file(dir / "raw.bin", to_raw(user, 0, 2));
    // At 30000 bytes the file ends before sector 16 in either form, so the probe finds nothing
    // without this being an error in opening the file.
    write_file(dir / "small.bin", std::vector<uint8_t>(30000, 0));
    // The descriptor alone, cut right after sector 16 of a 2048-byte image.
    write_file(dir / "short.iso", std::vector<uint8_t>(user.begin(), user.begin() + 34816));

    DiscInspection a = disc_inspect((dir / "cooked.iso").string(), "", 0, false, false, nullptr);
    EXPECT_EQ(a.iso_found, 1);
    EXPECT_EQ(a.region, "NTSC-J");
    DiscInspection b = disc_inspect((dir / "raw.bin").string(), "", 0, false, false, nullptr);
    EXPECT_EQ(b.iso_found, 1);
    EXPECT_EQ(b.game_id, "SCPS-10001");
    // 34816 bytes are exactly 17 sectors, so the descriptor is the last thing in the file. The
    // volume name must come from it alone, since the directories it points to have been cut off.
    DiscInspection c = disc_inspect((dir / "short.iso").string(), "", 0, false, false, nullptr);
    EXPECT_EQ(c.iso_found, 1);
    EXPECT_EQ(c.volume_id, "KORV_TEST");

    DiscInspection s = disc_inspect((dir / "small.bin").string(), "", 0, false, false, nullptr);
    // Opening and recognising are separate results: the file was readable, and the error text is
    // about its contents.
    EXPECT_EQ(s.opened, 1);
    EXPECT_EQ(s.iso_found, 0);
    EXPECT_EQ(s.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
    EXPECT_EQ(s.region, "");
    // Same file, now with an expected ID. With no ID to read from the disc, its SLES prefix
    // supplies the region.
    DiscInspection s2 = disc_inspect((dir / "small.bin").string(), "SLES-01234", 0, false, false, nullptr);
    EXPECT_EQ(s2.region, "PAL");  // from the expected ID
}

TEST(DiscInspect, BootLineWithoutTheIdShape)
{
    TempDir dir;
    // The boot line is well formed but its file name lacks the four letters, underscore and digits
    // of a serial. ID and region stay empty, and the disc still counts as an ISO.
    write_file(dir / "odd.iso", build_iso(spec_booting("MAIN.EXE;1")));
    DiscInspection r = disc_inspect((dir / "odd.iso").string(), "", 0, false, false, nullptr);
    EXPECT_EQ(r.iso_found, 1);
    EXPECT_EQ(r.game_id, "");
    EXPECT_EQ(r.region, "");
}

TEST(DiscInspect, ExpectedIdMatchedThroughTheBootFileName)
{
    // No SYSTEM.CNF on the disc, but the boot file name ABCD_123.45 appears in the data.
    TempDir dir;
    IsoPlan plan;
    plan.files.push_back({"", "ABCD_123.45", std::vector<uint8_t>(100, 1)});
    write_file(dir / "g.iso", build_iso(plan));
    // The lower-case ID has to be turned into the form on the disc before the search: abcd-12345
    // becomes ABCD_123.45. The search itself compares bytes exactly, so the upper-casing matters.
    DiscInspection r = disc_inspect((dir / "g.iso").string(), "abcd-12345", 0, false, false, nullptr);
    EXPECT_EQ(r.expected_id_given, 1);
    // A match by file name confirms the expected ID but does not copy it into game_id, which stays
    // reserved for what was read from the boot line.
    EXPECT_EQ(r.game_id, "");
    EXPECT_EQ(r.id_matched, 1);
    // The same disc with an ID that is not on it, to show that the match above was not given to
    // any well-formed ID.
    DiscInspection n = disc_inspect((dir / "g.iso").string(), "WXYZ-99999", 0, false, false, nullptr);
    EXPECT_EQ(n.id_matched, 0);
    // Matched through the game ID read from SYSTEM.CNF.
    Dump d;
    DiscInspection m = disc_inspect(d.cue(), "SCES-00000", 0, false, false, nullptr);
    EXPECT_EQ(m.id_matched, 1);
}

TEST(DiscInspect, DataCrcOverTheWholeFile)
{
    Dump d;
    // The expected value covers every byte of the raw data BIN, sector headers included, and none
    // of the audio file, although the inspection below is given the sheet.
    const uint32_t expect = crc32(read_all(d.bin()).data(), read_all(d.bin()).size());
    DiscInspection r = disc_inspect(d.cue(), "", expect, true, true, nullptr);
    EXPECT_EQ(r.crc_done, 1);
    EXPECT_EQ(r.data_crc, expect);
    EXPECT_EQ(r.crc_compare, 1);
    EXPECT_EQ(r.crc_matched, 1);
    // Flipping the lowest bit gives a value that is certain to differ from the true checksum,
    // whatever the fixture's contents are.
    DiscInspection w = disc_inspect(d.cue(), "", expect ^ 1, true, true, nullptr);
    EXPECT_EQ(w.crc_matched, 0);
}

TEST(DiscInspect, FailedMountAndUnopenableData)
{
    TempDir dir;
    write_text(dir / "gone.cue", "FILE gone.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    // The sheet exists but its data file does not, so both stages fail: the mount for the TOC and
    // the later pass that opens the data file. Fields of the first stage must be left at zero or
    // empty.
    DiscInspection r = disc_inspect((dir / "gone.cue").string(), "", 0, false, false, nullptr);
    EXPECT_EQ(r.toc_ok, 0);
    EXPECT_EQ(r.tracks, 0);
    EXPECT_EQ(r.toc_fingerprint, "");
    EXPECT_EQ(r.opened, 0);
    // The file pass could not open the sheet's data either: the resolution's reason is shown.
    EXPECT_EQ(r.error, "The cue sheet \"gone.cue\" references files that are not next to it: \"gone.bin\".");
    EXPECT_EQ(r.accepted, 0);

    // Here the chosen file itself is absent and there is no sheet to explain it, so the general
    // message remains.
    DiscInspection m = disc_inspect((dir / "missing.iso").string(), "", 0, false, false, nullptr);
    EXPECT_EQ(m.error, "Could not open the disc image or its CUE-referenced BIN file.");
    EXPECT_EQ(m.accepted, 0);
}

TEST(DiscInspect, TocMountFailureMessageWhenTheDataFileStillOpens)
{
    TempDir dir;
    write_file(dir / "d.bin", to_raw(build_iso(spec_booting("SLUS_000.01;1")), 0, 2));
    // The BIN is good, but the declared 2336-byte mode makes the mount refuse the sheet. The pass
    // over the data file reads the bytes directly and does not depend on that mount.
    write_text(dir / "d.cue", "FILE d.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n");
    DiscInspection r = disc_inspect((dir / "d.cue").string(), "", 0, false, false, nullptr);
    EXPECT_EQ(r.toc_ok, 0);
    // Complete means that the files named by the sheet are present. It stays 1 although the mount
    // failed, so it must not be taken for a usable TOC.
    EXPECT_EQ(r.cue_complete, 1);
    EXPECT_EQ(r.opened, 1);
    EXPECT_EQ(r.game_id, "SLUS-00001");  // the file pass still reads it
    EXPECT_EQ(r.error, "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).");
    // A later problem overwrites the earlier text.
    write_file(dir / "tiny.bin", std::vector<uint8_t>(100, 0));
    // The mount fails for the same reason as above, but 100 bytes are too few for a header, so a
    // second problem follows. There is a single error field, and the last text written to it wins.
    write_text(dir / "t.cue", "FILE tiny.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n");
    DiscInspection t = disc_inspect((dir / "t.cue").string(), "", 0, false, false, nullptr);
    EXPECT_EQ(t.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
}

TEST(DiscInspectNetplay, RefusalRules)
{
    Dump d;
    // Serves as the passing baseline. The requirement is filled from it, so the comparison is
    // against values the inspection really produced and not against fixed numbers.
    DiscInspection good = disc_inspect(d.cue(), "", 0, false, false, nullptr);
    NetplayTocRequirement req{};
    req.require_full_cue = 1;
    req.tracks = 2;
    req.check_lead_out = 1;
    req.lead_out = good.lead_out;
    req.toc_fingerprint = good.toc_fingerprint;
    // Goes through disc_inspect with the requirement, which shows that the verdict is part of the
    // inspection. The cases below call the check directly and need no disc reads.
    DiscInspection ok = disc_inspect(d.cue(), "", 0, false, false, &req);
    EXPECT_EQ(ok.accepted, 1);
    EXPECT_EQ(ok.refusal, "");

    struct Case {
        // A plain function pointer is enough because the lambdas capture nothing; each gets both
        // objects and changes one of them.
        void (*tweak)(DiscInspection&, NetplayTocRequirement&);
        const char* refusal;
    };
    // Each case breaks one rule and leaves the others satisfied, so the message identifies the
    // rule that fired. A null refusal stands for the lead-out message, whose numbers are only
    // known once the disc is built.
    const Case cases[] = {
        {[](DiscInspection& i, NetplayTocRequirement&) { i.toc_ok = 0; }, "Disc TOC could not be opened for netplay."},
        {[](DiscInspection& i, NetplayTocRequirement&) { i.data_fallback = 1; },
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {[](DiscInspection& i, NetplayTocRequirement&) { i.cue_complete = 0; },
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {[](DiscInspection&, NetplayTocRequirement& q) { q.tracks = 3; },
         "Disc has 2 track(s); netplay requires 3 (use the supported multi-track .cue dump)."},
        {[](DiscInspection&, NetplayTocRequirement& q) { q.lead_out += 1; }, nullptr},
        {[](DiscInspection&, NetplayTocRequirement& q) { q.toc_fingerprint[0] ^= 1; },
         "Disc TOC fingerprint does not match this build's required dump."},
    };
    for (const Case& c : cases) {
        // Fresh copies for each case; working on the originals would let earlier damage trigger
        // the refusal of a later case.
        DiscInspection i = good;
        NetplayTocRequirement q = req;
        c.tweak(i, q);
        disc_check_netplay_toc(i, q);
        EXPECT_EQ(i.accepted, 0);
        // For the 564-sector disc the composed text is "Disc lead-out LBA 564 != required 565."
        const std::string want = c.refusal ? c.refusal
                                           : "Disc lead-out LBA " + std::to_string(good.lead_out) + " != required " +
                                                 std::to_string(good.lead_out + 1) + ".";
        EXPECT_EQ(i.refusal, want);
    }
    // A verdict is recomputed from scratch.
    DiscInspection i = good;
    // Leftovers of an earlier refusal. The check has to set both fields even when it accepts,
    // otherwise the old text would stay next to a positive verdict.
    i.accepted = 0;
    i.refusal = "old";
    disc_check_netplay_toc(i, req);
    EXPECT_EQ(i.accepted, 1);
    EXPECT_EQ(i.refusal, "");
}

TEST(DiscInspectNetplay, LoneBinFallbackRefused)
{
    Dump d;
    // Must be taken before the audio file is removed, because it describes the full two-track
    // disc.
    const std::string fingerprint = disc_inspect(d.cue(), "", 0, false, false, nullptr).toc_fingerprint;
    fs::remove(d.dir / "Game (Track 2).bin");  // the sheet now falls back to the data BIN
    NetplayTocRequirement req{};
    // Only the fingerprint and the full-sheet rule are set; the other fields keep the zeros from
    // the initialisation, so no lead-out check is asked for.
    req.toc_fingerprint = fingerprint;
    req.require_full_cue = 1;
    DiscInspection a = disc_inspect(d.cue(), "", 0, false, false, &req);
    EXPECT_EQ(a.data_fallback, 1);
    EXPECT_EQ(a.accepted, 0);
    EXPECT_EQ(a.refusal, "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
    // With the first rule off the disc is still refused. The data BIN alone lacks track 2, so its
    // TOC text and therefore its fingerprint differ from the full dump's.
    req.require_full_cue = 0;
    DiscInspection b = disc_inspect(d.cue(), "", 0, false, false, &req);
    EXPECT_EQ(b.accepted, 0);
    EXPECT_EQ(b.refusal, "Disc TOC fingerprint does not match this build's required dump.");
}

TEST(DiscInspectNetplay, LongFormattedRefusalIsCut)
{
    // The check works on the result fields alone, so an inspection filled in by hand will do.
    // toc_ok must be 1, or the first rule would answer before the track count is compared.
    DiscInspection i{};
    i.toc_ok = 1;
    // The largest 32-bit int and its neighbour give ten digits each, which is the longest positive
    // count the message has to hold.
    i.tracks = 2147483647;
    NetplayTocRequirement q{};
    q.tracks = 2147483646;
    disc_check_netplay_toc(i, q);
    EXPECT_EQ(i.refusal, "Disc has 2147483647 track(s); netplay requires 2147483646 (use the supported multi-track .cue dump).");
    // The text comes to 101 characters, so both numbers and the closing hint are kept whole below
    // the bound of 160.
    EXPECT_LT(i.refusal.size(), 160u);
}

TEST(DiscGameId, FromSystemCnfBytes)
{
    struct Case {
        const char* text;
        const char* id;
    };
    // The accepted lines vary the case of the keywords, the spacing, the slashes and the folders
    // before the name. The BOOT2 case shows that the search goes on after a boot entry without an
    // ID. The refused ones have two letters instead of four, or digits without the dot, and the
    // bare word has no file name after it.
    const Case cases[] = {
        {"BOOT = cdrom:\\SCES_000.00;1\r\n", "SCES-00000"},
        {"BOOT=CDROM:SLUS_012.34;1", "SLUS-01234"},
        {"boot = Cdrom:\\\\/DIR\\SUB\\slps_123.45;1", "SLPS-12345"},
        {"BOOT = cdrom:\\MAIN.EXE;1\nBOOT2 = cdrom:\\SCUS_944.55;1", "SCUS-94455"},
        {"BOOT = cdrom:\\MAIN.EXE;1", ""},
        {"BOOT = cdrom:\\AB_12345.67;1", ""},
        {"BOOT = cdrom:\\SLUS_0000;1", ""},
        {"cdrom", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> b = bytes_of(c.text);
        // The length is passed along and the vector has no terminating zero, so the parser must
        // stop by size and not by looking for an end character.
        EXPECT_EQ(disc_game_id_from_system_cnf(b.data(), b.size()), c.id) << c.text;
    }
    // The ID may end exactly at the end of the data.
    const std::vector<uint8_t> tail = bytes_of("cdrom:SLES_123.45");
    // Neither a version suffix nor a line end follows the last digit. A bounds check that is one
    // too strict would lose this ID, and one too loose would read past the vector.
    EXPECT_EQ(disc_game_id_from_system_cnf(tail.data(), tail.size()), "SLES-12345");
}

TEST(DiscRegion, FromSerialPrefixes)
{
    struct Case {
        const char* id;
        const char* region;
    };
    // The prefix decides and what follows is ignored, so SLES alone works as well as a full
    // serial, and slus shows that case does not matter. LSP is a three-letter prefix, while SLU is
    // just a cut-off four-letter one and gives no region, like the unknown ABCD.
    const Case cases[] = {{"SCUS-94455", "NTSC-U"}, {"slus-00001", "NTSC-U"}, {"LSP9", "NTSC-U"},
                          {"SCES-1", "PAL"},         {"SLES", "PAL"},         {"SCED-01", "PAL"},
                          {"SLED", "PAL"},           {"SCPS", "NTSC-J"},      {"SLPS", "NTSC-J"},
                          {"SLPM", "NTSC-J"},        {"SCPM", "NTSC-J"},      {"ESPM", "NTSC-J"},
                          {"ABCD-12345", ""},        {"SLU", ""},             {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(disc_region_from_serial(c.id), c.region) << c.id;
}

TEST(DiscBufferContains, ByteExactSubstring)
{
    // The explicit length of 16 keeps the zero byte and all that follows it; built from the
    // literal alone, the string would end after "xx".
    const std::vector<uint8_t> b = bytes_of(std::string("xx\0ABCD_123.45yy", 16));
    // The match lies behind a zero byte, so the buffer must be treated as data with a size and not
    // as a C string.
    EXPECT_TRUE(disc_buffer_contains(b.data(), b.size(), "ABCD_123.45"));
    // Matches the last two bytes, where a loop that stops one position early would miss it.
    EXPECT_TRUE(disc_buffer_contains(b.data(), b.size(), "yy"));
    EXPECT_FALSE(disc_buffer_contains(b.data(), b.size(), "abcd_123.45"));
    // An empty text is reported as not found, unlike std::string::find, which finds it at position
    // 0. Otherwise a missing name would match every disc.
    EXPECT_FALSE(disc_buffer_contains(b.data(), b.size(), ""));
    // The needle is longer than the 3 bytes offered. Subtracting the lengths as unsigned numbers
    // would wrap around here, so this case needs to be caught before the search.
    EXPECT_FALSE(disc_buffer_contains(b.data(), 3, "ABCD"));
}
