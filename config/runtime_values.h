// Value parsers of the run-time option block that the game.toml reader and the user settings
// reader and writer share: resolution texts (with the table of resolution keywords) and
// aspect-ratio texts. Pure functions; no state.
#pragma once

#include <cstdint>

// One row of the resolution keyword table: the keyword accepted in configuration files
// (compared without regard to ASCII case), the label shown to the user and the number of
// output lines it stands for (1 "native", -1 "match the display").
struct CfgResolutionKeyword {
    const char* keyword;
    const char* label;
    std::int32_t lines;
};

constexpr int k_cfg_resolution_keyword_count = 8;
extern const CfgResolutionKeyword k_cfg_resolution_keywords[k_cfg_resolution_keyword_count];

// Lowest and highest number of output lines a resolution given as a number may name.
constexpr std::int32_t k_cfg_resolution_min_lines = 2;
constexpr std::int32_t k_cfg_resolution_max_lines = 8640;

// Parses a resolution text: one of the keywords of the table (any case, the whole text), or
// decimal digits only naming 2..8640 lines. True with the number of lines stored in *lines;
// false (nothing stored) for an empty text, any other text, or a number out of range.
bool cfg_parse_resolution(const char* text, std::int32_t* lines);

// Parses "W:H": the text up to the first ':' and the text after it, each a whole base-10
// integer (leading white space and a sign allowed, nothing after the digits). Accepted when
// 0 < W < 100, 0 < H < 100 and the ratio lies between 4:3 and 32:9 inclusive. True with both
// stored; false with neither changed.
bool cfg_parse_aspect_ratio(const char* text, std::uint32_t* width, std::uint32_t* height);
