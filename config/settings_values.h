// Private to config/: the value texts that settings.toml shares between its reader and its
// writer (resolution keywords, aspect ratios). They are the texts game.toml takes
// (config/runtime_values.h), so that a written file reads back to the same values.
#pragma once

#include "config/runtime_values.h"

#include <cstdint>
#include <string>

// A resolution text as cfg_parse_resolution takes it: a keyword of k_cfg_resolution_keywords,
// or decimal digits only giving 2..8640.
bool settings_parse_resolution(const std::string& text, std::int32_t* lines);

// A "W:H" text as cfg_parse_aspect_ratio takes it: 0 < W, H < 100, no narrower than 4:3 and no
// wider than 32:9. Both stored on success, neither on failure.
bool settings_parse_aspect_ratio(const std::string& text, std::int32_t* width, std::int32_t* height);
