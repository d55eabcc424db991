// CUE sheets: the list of track files (FILE lines) and, inside them, the tracks with their
// index positions, pregaps and postgaps. The parser is lenient: it never rejects a sheet it
// could open, skips lines it does not understand and returns whatever it gathered; it stops
// at the 100th file or track (a disc holds at most 99). What it had to pass over (an INDEX line
// that is no position, a track without INDEX 01) it lists as problems with their line, and
// cue_check_files adds what the files say against the sheet (a sector size the data does not
// have, a track past the end of its file), so that the user is told.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The most tracks (and track files) a disc holds; track numbers run 1..99.
constexpr int32_t k_cue_max_tracks = 99;

struct CueFile {
    std::filesystem::path name;  // as written in the sheet
    std::filesystem::path path;  // resolved (cue_resolve_file_name)
    uint8_t binary;              // the type word is BINARY (any letter case)
    uint8_t present;             // the resolved path exists and is not a directory
};

// Positions and lengths are in frames of 1/75 second (= sectors).
struct CueTrack {
    int32_t number;
    uint8_t audio;         // the TRACK type contains AUDIO
    uint64_t file;         // index into CueSheet::files of the last FILE before INDEX 01
    int32_t index01;       // position within the file
    int32_t index00;       // 0 when none
    uint8_t has_index00;
    int32_t pregap;        // 0 when none
    int32_t postgap;       // 0 when none
    int32_t sector_size;   // 2352 for AUDIO; else 2048, 2352 or 2336 after "/"; else 0
    int32_t line;          // the sheet line of its TRACK (1-based)
};

// Something a sheet says that the disc cannot be read by (fatal: the data track's sector size
// is not its file's), or that leaves part of it out (a warning); text names the line and cause.
struct CueProblem {
    int32_t line;  // 0: the sheet as a whole
    bool fatal;
    std::string text;
};

struct CueSheet {
    uint8_t ok;                    // the sheet file could be opened
    std::vector<CueFile> files;    // FILE lines in order
    std::vector<CueTrack> tracks;  // one per accepted INDEX 01 line, in sheet order
    std::vector<CueProblem> problems;  // lines passed over, in sheet order (cue_check_files adds more)

    // ok, at least one file, every file BINARY and present.
    bool all_files_usable() const;
    // Some file is not BINARY (false for no files).
    bool has_non_binary_file() const;
    // The file of the first data track with a valid file index; 0 when none.
    uint64_t data_file_index() const;
};

// Parses the sheet at path; ok = 0 and both lists empty when it cannot be opened.
CueSheet cue_parse(const std::filesystem::path& sheet_path);

// Checks the sheet against its files (those present): a data track declared with 2048-byte
// sectors over a file of raw 2352-byte sectors (it starts with a sector sync) or the other way
// round is fatal; a track whose INDEX lies past the end of its file (a file cut short) is a
// warning. Appends to sheet->problems.
void cue_check_files(CueSheet* sheet);
// The fatal problems (fatal true) or the warnings as text, one "line N: ..." per line; "" none.
std::string cue_problems_text(const CueSheet& sheet, bool fatal);

// The path to use for a FILE name: "\" becomes "/", a relative name is taken from the
// sheet's folder, and a missing file is looked up in its folder ignoring letter case.
// Never fails: returns the (missing) candidate when nothing matches.
std::filesystem::path cue_resolve_file_name(const std::filesystem::path& base, const std::string& name);

// Whether the data file behind a disc path (a sheet's first FILE, or the path itself)
// stores 2352-byte raw sectors. False when it cannot be examined or raw is null.
bool cue_resolve_data_file(const std::string& disc_path, uint8_t* raw);
