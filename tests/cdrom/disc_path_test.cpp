// Disc image path resolution: which file is mounted for the one the player picked, with
// the flags and the exact messages.
#include "cdrom/disc_path.h"

#include "disc_fixture.h"

#include <gtest/gtest.h>

using namespace fixture;

namespace {

// Pins down how a picked disc path becomes a mounted one. The resolver tests write sheets and
// track files into a temporary folder, call disc_resolve_image_path on one of them, and compare
// the mounted path, the flags and the message text. Three outcomes are told apart: the picked file
// stays, a complete sheet replaces a picked data BIN, or a data file replaces a picked sheet that
// cannot be used. The helper tests cover the string and path comparisons by themselves.
const char k_three_track_cue[] =
    "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
    "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
    "FILE \"Game (Track 3).bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n";

// The BIN names are fixed by the sheet's text, so cases vary only the sheet's name and the
// presence of the audio. Track 1 is written in both modes, which leaves a data file to fall back
// to when the sheet is incomplete.
void write_three_track_dump(const TempDir& dir, const char* cue_name, bool with_audio)
{
    write_file(dir / "Game (Track 1).bin", std::vector<uint8_t>(2352 * 4, 1));
    if (with_audio) {
        write_file(dir / "Game (Track 2).bin", audio_sectors(4, 1));
        write_file(dir / "Game (Track 3).bin", audio_sectors(4, 2));
    }
    write_text(dir / cue_name, k_three_track_cue);
}

std::string s(const fs::path& p) { return p.string(); }

} // namespace

TEST(DiscPathHelpers, ExtensionsAndNames)
{
    struct Case {
        const char* path;
        const char* ext;
        bool match;
    };
    // The whole last extension must match, in either case: ".bi" does not match "game.bin", and
    // "game.cue.bin" counts as .bin, not .cue. A dot in a folder name is no extension, so
    // "/x/a.b/game" has none.
    const Case cases[] = {{"/x/GAME.BIN", ".bin", true},  {"/x/game.Bin", ".BIN", true}, {"/x/game.bin", ".bi", false},
                          {"/x/game", ".bin", false},      {"/x/a.b/game", ".b", false},  {"/x/game.cue.bin", ".cue", false},
                          {"/x/game.chd", ".chd", true},   {"game.iso", ".iso", true},    {"", ".bin", false}};
    for (const Case& c : cases) EXPECT_EQ(disc_path_has_extension(c.path, c.ext), c.match) << c.path << " " << c.ext;
    EXPECT_EQ(disc_path_file_name("/a/b/Game (Track 1).bin"), "Game (Track 1).bin");
    EXPECT_EQ(disc_absolute_path("/already/abs.bin"), "/already/abs.bin");
    EXPECT_EQ(disc_absolute_path("rel.bin"), s(fs::current_path() / "rel.bin"));
    // An empty path stays empty; joining it to the current folder as a relative path would turn
    // "nothing picked" into a real directory.
    EXPECT_EQ(disc_absolute_path(""), "");
}

TEST(DiscPathHelpers, PathsEquivalent)
{
    TempDir dir;
    write_text(dir / "a.bin", "x");
    // The folder must exist, because a POSIX file system follows "sub/.." only through a real
    // directory.
    fs::create_directory(dir / "sub");
    EXPECT_TRUE(disc_paths_equivalent(s(dir / "a.bin"), s(dir / "sub" / ".." / "a.bin")));
    fs::create_symlink(dir / "a.bin", dir / "link.bin");
    EXPECT_TRUE(disc_paths_equivalent(s(dir / "a.bin"), s(dir / "link.bin")));
    // Neither file exists, so the file system cannot say they are the same; the match has to come
    // from the path text, where "/./" reduces to "/".
    EXPECT_TRUE(disc_paths_equivalent("/no/such/x.bin", "/no/such/./x.bin"));
    EXPECT_FALSE(disc_paths_equivalent(s(dir / "a.bin"), s(dir / "b.bin")));
}

// A three-track dump (data track plus two audio tracks, each in its own BIN) and a sheet
// naming all three: which file is mounted for the one picked, by the sheet's name and
// whether the audio files are present.
TEST(DiscResolve, ThreeTrackDumpChoosesSheetOrDataBin)
{
    // The messages quote bare file names without the folder, which is why they can be constants
    // although the temporary folder's path is not known here.
    const char* const k_note_game_cue = "Mounting \"Game.cue\" instead of \"Game (Track 1).bin\" so the disc's 3 tracks "
                                        "(including CD audio) are available.";
    const char* const k_note_other_cue = "Mounting \"Other name.CUE\" instead of \"Game (Track 1).bin\" so the disc's 3 "
                                         "tracks (including CD audio) are available.";
    const char* const k_fallback = "The cue sheet \"Game.cue\" does not resolve to a usable BINARY payload; falling "
                                   "back to \"Game (Track 1).bin\". CD audio tracks described by the cue will not be "
                                   "available.";
    struct Case {
        const char* what;
        const char* cue_name;
        bool with_audio;
        const char* picked;
        const char* mounted;
        int complete, substituted, fallback;
        const char* message;
    };
    // The second and fourth cases have the same files missing and differ in what was picked. With
    // the BIN picked, the incomplete sheet is passed over silently and all flags stay 0. With the
    // sheet picked, the BIN is mounted instead, so data_fallback is 1 and the message warns of the
    // lost audio.
    const Case cases[] = {
        {"data BIN next to a complete sheet mounts the sheet", "Game.cue", true, "Game (Track 1).bin", "Game.cue",
         1, 1, 0, k_note_game_cue},
        {"an incomplete sheet is not substituted", "Other name.cue", false, "Game (Track 1).bin",
         "Game (Track 1).bin", 0, 0, 0, ""},
        {"a sheet under another name is found by the folder walk", "Other name.CUE", true, "Game (Track 1).bin",
         "Other name.CUE", 1, 1, 0, k_note_other_cue},
        {"a sheet with missing audio falls back to the data BIN", "Game.cue", false, "Game.cue",
         "Game (Track 1).bin", 0, 0, 1, k_fallback},
        {"a complete sheet picked directly is mounted as it is", "Game.cue", true, "Game.cue", "Game.cue",
         1, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case keeps an earlier case's sheet or audio files from being found
        // by the folder walk.
        TempDir dir;
        write_three_track_dump(dir, c.cue_name, c.with_audio);
        DiscMountResult r = disc_resolve_image_path(s(dir / c.picked));
        EXPECT_EQ(r.requested_path, s(dir / c.picked));
        EXPECT_EQ(r.mount_path, s(dir / c.mounted));
        // The data path names the track 1 BIN in all five cases, even when mount_path is the
        // sheet.
        EXPECT_EQ(r.data_path, s(dir / "Game (Track 1).bin"));
        EXPECT_EQ(r.cue_complete, c.complete);
        EXPECT_EQ(r.cue_substituted, c.substituted);
        EXPECT_EQ(r.data_fallback, c.fallback);
        EXPECT_EQ(r.message, c.message);
    }
}

TEST(DiscResolve, SiblingSheetWithOneTrackGivesNoNote)
{
    TempDir dir;
    write_file(dir / "solo.bin", std::vector<uint8_t>(2352 * 4, 1));
    // The file name is unquoted here, unlike in the three-track sheet, and must still be matched
    // to solo.bin.
    write_text(dir / "solo.cue", "FILE solo.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    DiscMountResult r = disc_resolve_image_path(s(dir / "solo.bin"));
    EXPECT_EQ(r.mount_path, s(dir / "solo.cue"));
    EXPECT_EQ(r.cue_complete, 1);
    EXPECT_EQ(r.cue_substituted, 1);
    // The sheet is substituted and flagged as usual, but with a single track there is no CD audio
    // to gain, so the player is told nothing.
    EXPECT_EQ(r.message, "");
}

TEST(DiscResolve, SheetOfMissingFilesUsesADataFileOfTheSameStem)
{
    TempDir dir;
    // gone.bin is never written, so the sheet itself leads to no data file and only the shared
    // stem "Disc" can.
    write_text(dir / "Disc.cue", "FILE gone.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    write_file(dir / "Disc.img", std::vector<uint8_t>(2048 * 4, 0));
    DiscMountResult r = disc_resolve_image_path(s(dir / "Disc.cue"));
    EXPECT_EQ(r.mount_path, s(dir / "Disc.img"));
    EXPECT_EQ(r.data_fallback, 1);

    // Only the folder walk can find an upper-case extension next to a lower-case stem match.
    TempDir dir2;
    // A second folder is needed: the Disc.img of the first half would also match the stem and
    // could be taken before Disc.ISO.
    write_text(dir2 / "Disc.cue", "FILE gone.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    write_file(dir2 / "Disc.ISO", std::vector<uint8_t>(2048 * 4, 0));
    write_file(dir2 / "disc.img", std::vector<uint8_t>(2048 * 4, 0));  // stem differs in case: not taken
    r = disc_resolve_image_path(s(dir2 / "Disc.cue"));
    EXPECT_EQ(r.mount_path, s(dir2 / "Disc.ISO"));
    EXPECT_EQ(r.message, "The cue sheet \"Disc.cue\" does not resolve to a usable BINARY payload; falling back to "
                         "\"Disc.ISO\". CD audio tracks described by the cue will not be available.");
}

TEST(DiscResolve, UnmountableSheetMessages)
{
    struct Case {
        const char* text;  // null: the sheet does not exist
        const char* message;
    };
    // The order of the checks shows in these cases. Neither a.wav nor b.mp3 exists, yet the
    // message is about their type, not their absence. A TRACK line without a FILE still counts as
    // naming no file. Missing files are listed in sheet order, each in quotes, with the backslash
    // kept as written.
    const Case cases[] = {
        {nullptr, "The cue sheet \"Broken.cue\" could not be read."},
        {"FILE \"a.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE b.mp3 MP3\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
         "The cue sheet \"Broken.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
         "geometry and cannot be mounted."},
        {"REM nothing here\nTRACK 01 MODE2/2352\n", "The cue sheet \"Broken.cue\" names no FILE."},
        {"FILE \"Track 1.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE here.bin BINARY\n"
         "FILE \"dir\\Track 3.bin\" BINARY\n",
         // here.bin is a directory, which is not a present file
         "The cue sheet \"Broken.cue\" references files that are not next to it: \"Track 1.bin\", \"here.bin\", "
         "\"dir\\Track 3.bin\"."},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // A name that merely begins with "here.bin" must not count as that file. Nothing in the
        // folder shares the stem "Broken" either, so no fallback can hide the message.
        write_text(dir / "here.bin.txt", "decoy");
        fs::create_directory(dir / "here.bin");
        // With null text the sheet is left unwritten, which gives the "could not be read" case.
        if (c.text) write_text(dir / "Broken.cue", c.text);
        DiscMountResult r = disc_resolve_image_path(s(dir / "Broken.cue"));
        // The picked sheet is still returned as the mount path on failure, so a caller cannot
        // detect the failure from an empty path; the message carries the reason.
        EXPECT_EQ(r.mount_path, s(dir / "Broken.cue"));
        EXPECT_EQ(r.cue_complete, 0);
        EXPECT_EQ(r.data_fallback, 0);
        EXPECT_EQ(r.cue_substituted, 0);
        EXPECT_EQ(r.message, c.message);
    }
}

TEST(DiscResolve, BinaryDataTrackWithWaveAudioFallsBack)
{
    TempDir dir;
    // The stem "data" differs from "mix", so the fallback must come from the sheet's BINARY entry
    // and not from a name match.
    write_file(dir / "data.bin", std::vector<uint8_t>(2352 * 4, 1));
    // The WAVE file is present, so its type and not its absence rules the sheet out.
    write_file(dir / "t2.wav", std::vector<uint8_t>(100, 0));
    write_text(dir / "mix.cue", "FILE data.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                                "FILE t2.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    DiscMountResult r = disc_resolve_image_path(s(dir / "mix.cue"));
    EXPECT_EQ(r.mount_path, s(dir / "data.bin"));
    EXPECT_EQ(r.data_fallback, 1);
    EXPECT_EQ(r.message, "The cue sheet \"mix.cue\" does not resolve to a usable BINARY payload; falling back to "
                         "\"data.bin\". CD audio tracks described by the cue will not be available.");
}

TEST(DiscResolve, OtherExtensionsChangeNothing)
{
    TempDir dir;
    write_file(dir / "GAME.BIN", std::vector<uint8_t>(2352 * 2, 1));
    write_file(dir / "noext", std::vector<uint8_t>(2352 * 2, 1));
    write_file(dir / "g.chd", std::vector<uint8_t>(16, 1));
    // A complete sheet listing all three exists, but only the .BIN is a data-file choice.
    write_text(dir / "all.cue", "FILE GAME.BIN BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                                "FILE noext BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"
                                "FILE g.chd BINARY\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n");
    DiscMountResult bin = disc_resolve_image_path(s(dir / "GAME.BIN"));
    EXPECT_EQ(bin.mount_path, s(dir / "all.cue"));
    EXPECT_EQ(bin.cue_substituted, 1);
    // The same complete sheet lists these two files as well, but a name without an extension or
    // with .chd is mounted as picked, with no flag and no message.
    for (const char* name : {"noext", "g.chd"}) {
        DiscMountResult r = disc_resolve_image_path(s(dir / name));
        EXPECT_EQ(r.mount_path, s(dir / name)) << name;
        EXPECT_EQ(r.data_path, s(dir / name)) << name;
        EXPECT_EQ(r.cue_complete + r.cue_substituted + r.data_fallback, 0) << name;
        EXPECT_EQ(r.message, "") << name;
    }
    DiscMountResult empty = disc_resolve_image_path("");
    EXPECT_EQ(empty.mount_path, "");
}
