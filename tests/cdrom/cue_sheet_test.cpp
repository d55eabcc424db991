// CUE sheet parsing, FILE name resolution and data-file geometry.
#include "cdrom/cue_sheet.h"

#include "disc_fixture.h"

#include <gtest/gtest.h>

using namespace fixture;

namespace {

// The sheet goes into the same folder as the files it names, since relative FILE names are looked
// up beside the sheet. A second call with the same name overwrites the earlier sheet, which is
// harmless because the returned CueSheet is already parsed.
CueSheet parse_text(const TempDir& dir, const std::string& text, const char* name = "disc.cue")
{
    write_text(dir / name, text);
    return cue_parse(dir / name);
}

} // namespace

TEST(CueParse, UnopenableSheetIsNotOk)
{
    TempDir dir;
    CueSheet s = cue_parse(dir / "missing.cue");
    EXPECT_EQ(s.ok, 0);
    EXPECT_TRUE(s.files.empty());
    EXPECT_TRUE(s.tracks.empty());
    // With no files at all the answer is false, so an empty list does not pass as "every file is
    // usable".
    EXPECT_FALSE(s.all_files_usable());
    // A folder may open like a file on some platforms and fail only when read, so it has to be
    // refused as well as a missing path.
    fs::create_directory(dir / "folder.cue");
    EXPECT_EQ(cue_parse(dir / "folder.cue").ok, 0);
}

TEST(CueParse, LowercaseKeywordsAndFileNameCaseKept)
{
    TempDir dir;
    // The file has to exist for present to become 1; its single byte is enough, as parsing alone
    // does not judge the contents.
    write_text(dir / "Game Disc.Bin", "x");
    // The CRLF line ends matter: a carriage return left on the last word would spoil "binary", the
    // track type and the frame field.
    CueSheet s = parse_text(dir,
                            "file \"Game Disc.Bin\" binary\r\n"
                            "  track 01 mode2/2352\r\n"
                            "    index 01 00:00:00\r\n");
    ASSERT_EQ(s.ok, 1);
    ASSERT_EQ(s.files.size(), 1u);
    EXPECT_EQ(s.files[0].name.string(), "Game Disc.Bin");
    EXPECT_EQ(s.files[0].path, dir / "Game Disc.Bin");
    EXPECT_EQ(s.files[0].binary, 1);
    EXPECT_EQ(s.files[0].present, 1);
    ASSERT_EQ(s.tracks.size(), 1u);
    EXPECT_EQ(s.tracks[0].number, 1);
    EXPECT_EQ(s.tracks[0].sector_size, 2352);
    EXPECT_TRUE(s.all_files_usable());
}

TEST(CueParse, FileNameForms)
{
    TempDir dir;
    // A quoted name keeps its blanks and brackets, and an unquoted one ends at the first blank,
    // with extra words after the type tolerated. The last three lines, with an empty name, an
    // unclosed quote and no name, add no entry, so two files remain.
    CueSheet s = parse_text(dir,
                            "FILE \"My Game (Track 1) [v1].bin\" BINARY\n"
                            "FILE plain.bin wave extra words\n"
                            "FILE \"\" BINARY\n"
                            "FILE \"unclosed.bin BINARY\n"
                            "FILE\n");
    ASSERT_EQ(s.files.size(), 2u);
    EXPECT_EQ(s.files[0].name.string(), "My Game (Track 1) [v1].bin");
    EXPECT_EQ(s.files[0].binary, 1);
    // Neither file was created. A missing file is still listed, with present at 0, so a caller can
    // report its name.
    EXPECT_EQ(s.files[0].present, 0);
    EXPECT_EQ(s.files[1].name.string(), "plain.bin");
    EXPECT_EQ(s.files[1].binary, 0);
    EXPECT_TRUE(s.has_non_binary_file());
}

TEST(CueParse, DiscardedFileLineStillEndsTheTrack)
{
    TempDir dir;
    // If the discarded FILE line were skipped entirely, INDEX 01 would attach to track 01 and give
    // it a position that was meant for another file. Instead the track ends there, and having no
    // INDEX 01 it is left out.
    CueSheet s = parse_text(dir,
                            "FILE a.bin BINARY\n"
                            "TRACK 01 MODE2/2352\n"
                            "FILE \"\" BINARY\n"
                            "INDEX 01 00:00:00\n");
    EXPECT_EQ(s.files.size(), 1u);
    EXPECT_TRUE(s.tracks.empty());
}

TEST(CueParse, SectorSizesFromTrackTypes)
{
    struct Case {
        const char* type;
        int32_t size;
        uint8_t audio;
    };
    // A size of 0 marks a type whose sector size is not supported; the track is kept all the same,
    // so code that divides by or multiplies with sector_size must check for it. AUDIO has
    // 2352-byte sectors like raw data, and only the audio flag tells them apart.
    const Case cases[] = {{"MODE2/2352", 2352, 0}, {"MODE1/2048", 2048, 0}, {"MODE2/2336", 2336, 0},
                          {"CDG", 0, 0},          {"MODE1/2448", 0, 0},    {"AUDIO", 2352, 1},
                          {"mode1/2352", 2352, 0}};
    for (const Case& c : cases) {
        TempDir dir;
        CueSheet s = parse_text(dir, std::string("FILE a.bin BINARY\nTRACK 02 ") + c.type + "\nINDEX 01 00:00:00\n");
        ASSERT_EQ(s.tracks.size(), 1u) << c.type;
        EXPECT_EQ(s.tracks[0].sector_size, c.size) << c.type;
        EXPECT_EQ(s.tracks[0].audio, c.audio) << c.type;
        // The number is the one written in the sheet, not a count: the only track here is number
        // 2.
        EXPECT_EQ(s.tracks[0].number, 2) << c.type;
    }
}

TEST(CueParse, IndexPositionsPregapAndPostgap)
{
    TempDir dir;
    // Gap lines belong to the track that is open when they appear. The two PREGAP lines ahead of
    // TRACK 01 have no such track, and each POSTGAP follows the INDEX 01 of its own track.
    CueSheet s = parse_text(dir,
                            "PREGAP 00:05:00\n"
                            "FILE a.bin BINARY\n"
                            "PREGAP 00:04:00\n"
                            "TRACK 01 MODE2/2352\n"
                            "INDEX 01 01:02:03\n"
                            "POSTGAP 00:00:10\n"
                            "TRACK 02 AUDIO\n"
                            "PREGAP 00:02:00\n"
                            "INDEX 00 02:00:00\n"
                            "INDEX 01 02:02:00\n"
                            "INDEX 02 02:03:00\n"
                            "INDEX 01 03:00:00\n"
                            "POSTGAP 00:00:20\n");
    ASSERT_EQ(s.tracks.size(), 2u);
    // Positions are counted in frames, 75 to the second: 01:02:03 is 62 seconds, 62 * 75 = 4650,
    // plus 3 frames gives 4653.
    EXPECT_EQ(s.tracks[0].index01, (1 * 60 + 2) * 75 + 3);
    EXPECT_EQ(s.tracks[0].index01, 4653);
    EXPECT_EQ(s.tracks[0].pregap, 0);  // PREGAP lines before any TRACK are ignored
    EXPECT_EQ(s.tracks[0].postgap, 10);
    // The flag is needed because a position of 0 is valid, so index00 alone could not say that the
    // line was absent.
    EXPECT_EQ(s.tracks[0].has_index00, 0);
    // PREGAP is a length rather than a position: two seconds make 2 * 75 = 150 frames. It is
    // stored separately and does not shift the index positions.
    EXPECT_EQ(s.tracks[1].pregap, 150);
    EXPECT_EQ(s.tracks[1].has_index00, 1);
    // 02:00:00 is frame 9000 and INDEX 01 at 02:02:00 is frame 9150. INDEX 02 changes neither of
    // them.
    EXPECT_EQ(s.tracks[1].index00, 2 * 60 * 75);
    EXPECT_EQ(s.tracks[1].index01, (2 * 60 + 2) * 75);  // the second INDEX 01 is ignored
    EXPECT_EQ(s.tracks[1].postgap, 20);
    EXPECT_EQ(s.tracks[1].file, 0u);
}

TEST(CueParse, PostgapBeforeIndex01IsIgnored)
{
    TempDir dir;
    // POSTGAP counts only once the track has its INDEX 01. Coming earlier it is dropped rather
    // than remembered, so the INDEX 01 that follows does not bring it back.
    CueSheet s = parse_text(dir, "FILE a.bin BINARY\nTRACK 01 MODE1/2048\nPOSTGAP 00:00:10\nINDEX 01 00:00:00\n");
    ASSERT_EQ(s.tracks.size(), 1u);
    EXPECT_EQ(s.tracks[0].postgap, 0);
}

TEST(CueParse, NoFileMeansNoTracks)
{
    TempDir dir;
    CueSheet s = parse_text(dir, "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:10:00\n");
    // ok says only that the sheet could be read. A sheet without any usable content still has ok
    // at 1, so callers need all_files_usable as well.
    EXPECT_EQ(s.ok, 1);
    EXPECT_TRUE(s.tracks.empty());
    EXPECT_FALSE(s.all_files_usable());
}

TEST(CueParse, FileKeywordCountsOnlyAsTheFirstWord)
{
    TempDir dir;
    // FILE appears here inside a remark, inside the word PROFILE, and in a remark between two
    // FILE-dependent lines. Matching it anywhere in a line would add files or cut off what
    // follows.
    CueSheet s = parse_text(dir,
                            "REM FILE \"other.bin\" BINARY\n"
                            "TITLE \"PROFILE 2\"\n"
                            "FILE a.bin BINARY\n"
                            "REM the next FILE is the audio\n"
                            "TRACK 01 MODE2/2352\n"
                            "INDEX 01 00:00:00\n");
    ASSERT_EQ(s.files.size(), 1u);
    EXPECT_EQ(s.files[0].name.string(), "a.bin");
    ASSERT_EQ(s.tracks.size(), 1u);  // the REM line did not end the track
}

TEST(CueParse, OutOfRangeMsfFieldsAreRefused)
{
    // In order: seconds at 60, frames at 75, three-digit minutes, a negative field, a number too
    // large for 32 bits, a missing field, a letter among the digits, and a fourth field.
    const char* bad[] = {"00:60:00", "00:00:75", "100:00:00", "-1:00:00", "99999999999:00:00", "00:00",
                         "0a:00:00", "00:00:00:00"};
    for (const char* msf : bad) {
        TempDir dir;
        // The same bad value is tried in PREGAP, INDEX 00 and INDEX 01. The valid INDEX 01 at the
        // end proves that a refused line does not use up the place: the first valid INDEX 01 wins,
        // giving position 1.
        CueSheet s = parse_text(dir, std::string("FILE a.bin BINARY\nTRACK 01 MODE2/2352\nPREGAP ") + msf +
                                         "\nINDEX 00 " + msf + "\nINDEX 01 " + msf + "\nINDEX 01 00:00:01\n");
        ASSERT_EQ(s.tracks.size(), 1u) << msf;
        EXPECT_EQ(s.tracks[0].index01, 1) << msf;
        EXPECT_EQ(s.tracks[0].pregap, 0) << msf;
        EXPECT_EQ(s.tracks[0].has_index00, 0) << msf;
    }
    // The highest position accepted: 99:59:74 is 5999 seconds, 5999 * 75 + 74 = 449999, one frame
    // short of 100 minutes.
    TempDir dir;
    CueSheet s = parse_text(dir, "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 99:59:74\n");
    ASSERT_EQ(s.tracks.size(), 1u);
    EXPECT_EQ(s.tracks[0].index01, (99 * 60 + 59) * 75 + 74);
}

TEST(CueParse, DataFileIndexPicksTheFirstDataTrack)
{
    TempDir dir;
    CueSheet s = parse_text(dir,
                            "FILE audio.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                            "FILE data.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n");
    // The result is an index into files, not a track number: the data track is number 2, and its
    // file is entry 1.
    EXPECT_EQ(s.data_file_index(), 1u);
    // With no data track the index falls back to 0 even though files is empty here, so callers
    // must check that the list has an entry before using it.
    CueSheet empty;
    empty.ok = 1;
    EXPECT_EQ(empty.data_file_index(), 0u);
    EXPECT_FALSE(empty.has_non_binary_file());
}

TEST(CueResolve, CaseInsensitiveLookupInTheSheetFolder)
{
    TempDir dir;
    write_text(dir / "Track01.BIN", "x");
    // The returned path has the spelling found on disk, not the one asked for; otherwise opening
    // it would fail on a case-sensitive file system.
    EXPECT_EQ(cue_resolve_file_name(dir.path, "track01.bin"), dir / "Track01.BIN");
    EXPECT_EQ(cue_resolve_file_name(dir.path, "TRACK01.BIN"), dir / "Track01.BIN");
    // Missing everywhere: the candidate comes back unchanged.
    EXPECT_EQ(cue_resolve_file_name(dir.path, "track02.bin"), dir / "track02.bin");
}

TEST(CueResolve, BackslashesAndAbsolutePaths)
{
    TempDir dir;
    fs::create_directory(dir / "sub");
    write_text(dir / "sub" / "Data.bin", "x");
    // The backslash is taken as a folder separator, and the ignored case also applies to a file
    // inside a subfolder.
    EXPECT_EQ(cue_resolve_file_name(dir.path, "sub\\data.BIN"), dir / "sub" / "Data.bin");
    const fs::path abs = dir / "sub" / "Data.bin";
    // An absolute name is used as it stands, so the sheet folder plays no part and need not even
    // exist.
    EXPECT_EQ(cue_resolve_file_name("/nonexistent-folder", abs.string()), abs);
}

TEST(CueResolveDataFile, RawFlagFromSheetOrSyncPattern)
{
    TempDir dir;
    // Twenty sectors of user data serve for both layouts: cooked.iso holds them as they are, and
    // raw.bin holds them wrapped in 2352-byte sectors.
    std::vector<uint8_t> user(2048 * 20, 0x11);
    write_file(dir / "raw.bin", to_raw(user, 0, 2));
    write_file(dir / "cooked.iso", user);
    write_text(dir / "raw.cue", "FILE raw.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    write_text(dir / "declared.cue", "FILE cooked.iso BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n");
    write_text(dir / "bad.cue", "FILE raw.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n");
    // Two data tracks of one file that disagree on the sector size leave no single raw flag to
    // return.
    write_text(dir / "mixed.cue",
               "FILE raw.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 MODE2/2352\nINDEX 01 00:00:10\n");
    write_text(dir / "nofile.cue", "TRACK 01 MODE2/2352\n");

    // Starts as neither 0 nor 1, so a call that reports success without setting the flag is
    // noticed.
    uint8_t raw = 7;
    // For a cue path the flag follows the declared track type: 2352 gives 1, and 2048 gives 0.
    EXPECT_TRUE(cue_resolve_data_file((dir / "raw.cue").string(), &raw));
    EXPECT_EQ(raw, 1);
    EXPECT_TRUE(cue_resolve_data_file((dir / "declared.cue").string(), &raw));
    EXPECT_EQ(raw, 0);
    // Given the data file directly there is no declared type, so the sync pattern at its start
    // decides.
    EXPECT_TRUE(cue_resolve_data_file((dir / "raw.bin").string(), &raw));
    EXPECT_EQ(raw, 1);
    EXPECT_TRUE(cue_resolve_data_file((dir / "cooked.iso").string(), &raw));
    EXPECT_EQ(raw, 0);
    // 2336-byte sectors are parsed without complaint, as SectorSizesFromTrackTypes shows, but are
    // refused here because the flag can express only 2352 or 2048.
    EXPECT_FALSE(cue_resolve_data_file((dir / "bad.cue").string(), &raw));
    EXPECT_FALSE(cue_resolve_data_file((dir / "mixed.cue").string(), &raw));
    EXPECT_FALSE(cue_resolve_data_file((dir / "nofile.cue").string(), &raw));
    EXPECT_FALSE(cue_resolve_data_file((dir / "missing.bin").string(), &raw));
    // The sheet itself is good, so the null output pointer alone causes the refusal.
    EXPECT_FALSE(cue_resolve_data_file((dir / "raw.cue").string(), nullptr));
    write_file(dir / "empty.bin", {});
    EXPECT_FALSE(cue_resolve_data_file((dir / "empty.bin").string(), &raw));
}

// A disc holds 1..99 tracks: other numbers are skipped with their INDEX lines, and a sheet of
// thousands of tracks or files stops at the 99th, so what follows it (layout, TOC) stays small.
TEST(CueParse, TrackNumbersAndCountsStayWithinADisc)
{
    TempDir dir;
    write_text(dir / "t.bin", std::string(2352 * 4, '\0'));
    std::string text = "FILE \"t.bin\" BINARY\n"
                       "  TRACK 00 MODE2/2352\n    INDEX 01 00:00:00\n"
                       "  TRACK 100 AUDIO\n    INDEX 01 00:00:01\n"
                       "  TRACK -3 AUDIO\n    INDEX 01 00:00:01\n"
                       "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    // Numbers 0, 100 and -3 are skipped one after another, and the valid track that follows is
    // still accepted: a skipped track does not stop the parse.
    CueSheet s = parse_text(dir, text);
    ASSERT_EQ(s.tracks.size(), 1u);
    EXPECT_EQ(s.tracks[0].number, 1);

    std::string many = "FILE \"t.bin\" BINARY\n";
    // The same number is repeated on purpose. The limit counts entries, not distinct numbers, so
    // duplicates cannot get round it.
    for (int i = 0; i < 5000; ++i) many += "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    testing::internal::CaptureStderr();
    s = parse_text(dir, many, "many.cue");
    // GetCapturedStderr ends the capture begun above, so it has to be called before the next
    // CaptureStderr.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("more than 99 tracks"), std::string::npos);
    EXPECT_EQ(s.tracks.size(), size_t(k_cue_max_tracks));

    std::string files;
    // Each file brings one track, so both lists grow together and the file limit, which uses the
    // same constant, is reached as well.
    for (int i = 0; i < 5000; ++i) files += "FILE \"t.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    testing::internal::CaptureStderr();
    s = parse_text(dir, files, "files.cue");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("more than 99 files"), std::string::npos);
    EXPECT_EQ(s.files.size(), size_t(k_cue_max_tracks));
    // Only an upper bound is checked, as the exact track count depends on where parsing stops once
    // the files run out.
    EXPECT_LE(s.tracks.size(), size_t(k_cue_max_tracks));
}

// What the parser passes over it names, with the line and the cause; what the files say
// against the sheet is added by cue_check_files: a data track's sector size that its file
// does not have is fatal, a track past the end of a file cut short is a warning.
TEST(CueProblems, EachPassedOverLineIsNamedWithItsCause)
{
    TempDir dir;
    // The 20 sectors make the two layouts distinguishable by size too: 40960 bytes is 20 * 2048
    // but no multiple of 2352, and 47040 is 20 * 2352 but no multiple of 2048.
    std::vector<uint8_t> user(2048 * 20, 0x11);
    write_file(dir / "raw.bin", to_raw(user, 0, 2));  // 20 raw sectors
    write_file(dir / "cooked.iso", user);             // 20 cooked sectors
    // Fatal texts and warnings are kept apart, so each case also proves that a problem is not
    // filed under the wrong kind. Line numbers count from 1, and a track without INDEX 01 is
    // reported at its TRACK line. In the cut-short case 00:02:00 is frame 150, far beyond the 20
    // sectors of raw.bin.
    const struct {
        const char* what;
        const char* sheet;
        const char* fatal;     // cue_problems_text(true)
        const char* warnings;  // cue_problems_text(false)
    } cases[] = {
        {"a sheet that matches its file", "FILE raw.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n", "", ""},
        {"2048-byte sectors over a raw file",
         "FILE raw.bin BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n",
         "line 2: TRACK 01 declares 2048-byte sectors, but raw.bin holds raw 2352-byte sectors (it starts with a "
         "sector sync): the type should be MODE1/2352 or MODE2/2352",
         ""},
        {"raw sectors over a cooked file", "FILE cooked.iso BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n",
         "line 2: TRACK 01 declares raw 2352-byte sectors, but cooked.iso holds 2048-byte sectors (no sector sync, "
         "and its size is a whole number of 2048-byte sectors only): the type should be MODE1/2048",
         ""},
        {"an INDEX that is no position",
         "FILE raw.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:75\n  INDEX 01 00:00:00\n", "",
         "line 3: \"INDEX 01 00:00:75\" is no INDEX line (INDEX nn MM:SS:FF, seconds below 60, frames below 75): the "
         "line is ignored"},
        {"a track without INDEX 01",
         "FILE raw.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 00 00:00:10\n", "",
         "line 4: TRACK 02 has no INDEX 01 line: the track is left out"},
        {"a file cut short before its audio track",
         "FILE raw.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 01 00:02:00\n", "",
         "line 4: TRACK 02 starts at 00:02:00, past the end of raw.bin (20 sectors, 00:00:20): the file is cut "
         "short, and the track has no sectors"},
        {"a broken TRACK line, in sheet order",
         "FILE raw.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n TRACK x\n TRACK 120 AUDIO\n", "",
         "line 4: \"TRACK x\" is no TRACK line (TRACK nn TYPE): the track is left out\nline 5: TRACK 120 is no track "
         "number (1 to 99): the track is left out"},
    };
    for (const auto& c : cases) {
        CueSheet s = parse_text(dir, c.sheet);
        // Has to run between parsing and reading the texts: parsing records only what is wrong
        // with the lines, and this call adds what the files contradict.
        cue_check_files(&s);
        // The whole text is compared, so an extra, missing or reordered problem fails the case;
        // several problems are joined by line breaks.
        EXPECT_EQ(cue_problems_text(s, true), c.fatal) << c.what;
        EXPECT_EQ(cue_problems_text(s, false), c.warnings) << c.what;
    }
    // A sheet of endless bad lines lists the first sixteen and says there are more.
    std::string many = "FILE raw.bin BINARY\n TRACK 01 MODE2/2352\n";
    // 99 seconds is out of range, so each of the 1000 lines is a problem of its own, and the track
    // never gets its INDEX 01.
    for (int i = 0; i < 1000; ++i) many += "  INDEX 01 00:99:00\n";
    CueSheet s = parse_text(dir, many);
    // Sixteen listed problems and the closing note make 17, however long the sheet is.
    EXPECT_EQ(s.problems.size(), 17u);
    EXPECT_EQ(s.problems.back().text, "more lines are passed over; only the first are listed");
}
