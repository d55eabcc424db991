// Private to config/: the value texts that settings.toml shares between its reader and its
// writer (resolution keywords, aspect ratios), so that a written file reads back to the same
// values.
#pragma once

#include <cstdint>
#include <string>

struct SettingsResolutionName {
    const char* keyword;  // matched without regard to case
    const char* label;    // shown in menus
    std::int32_t lines;   // 1 native, -1 display
};

inline constexpr SettingsResolutionName kSettingsResolutionNames[8] = {
    {"native", "Native", 1},   {"720p", "720p", 720}, {"1080p", "1080p", 1080},
    {"1440p", "1440p", 1440},  {"4k", "4K", 2160},    {"5k", "5K", 2880},
    {"8k", "8K", 4320},        {"display", "Match display", -1},
};

// A resolution text: a keyword of kSettingsResolutionNames, or decimal digits only giving 2..8640.
bool settings_parse_resolution(const std::string& text, std::int32_t* lines);

// A "W:H" text with 0 < W, H < 100, no narrower than 4:3 and no wider than 32:9. Both stored
// on success, neither on failure.
bool settings_parse_aspect_ratio(const std::string& text, std::int32_t* width, std::int32_t* height);
