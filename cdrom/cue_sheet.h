// CUE sheets: the list of track files (FILE lines) and, inside them, the tracks with their
// index positions, pregaps and postgaps. The parser is lenient: it never rejects a sheet it
// could open, skips lines it does not understand and returns whatever it gathered; it stops
// at the 100th file or track (a disc holds at most 99).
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
};

struct CueSheet {
    uint8_t ok;                    // the sheet file could be opened
    std::vector<CueFile> files;    // FILE lines in order
    std::vector<CueTrack> tracks;  // one per accepted INDEX 01 line, in sheet order

    // ok, at least one file, every file BINARY and present.
    bool all_files_usable() const;
    // Some file is not BINARY (false for no files).
    bool has_non_binary_file() const;
    // The file of the first data track with a valid file index; 0 when none.
    uint64_t data_file_index() const;
};

// Parses the sheet at path; ok = 0 and both lists empty when it cannot be opened.
CueSheet cue_parse(const std::filesystem::path& sheet_path);

// The path to use for a FILE name: "\" becomes "/", a relative name is taken from the
// sheet's folder, and a missing file is looked up in its folder ignoring letter case.
// Never fails: returns the (missing) candidate when nothing matches.
std::filesystem::path cue_resolve_file_name(const std::filesystem::path& base, const std::string& name);

// Whether the data file behind a disc path (a sheet's first FILE, or the path itself)
// stores 2352-byte raw sectors. False when it cannot be examined or raw is null.
bool cue_resolve_data_file(const std::string& disc_path, uint8_t* raw);
