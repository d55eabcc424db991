// The configuration fingerprint: one 32-bit value over the parts of game.toml that change how
// guest code is translated or patched (the recompiler's function and instruction lists and
// patches, the widescreen site lists and site tables). Native code compiled from captured
// overlays depends on exactly these settings; the overlay cache names its folder after the
// value, so compiled code is only reused under the configuration it was made for.
//
// Every item is folded FNV-1a style (state = (state ^ byte) * 16777619) from
// k_cfg_fingerprint_seed: a label as its bytes and a zero byte, words as four bytes, least
// significant first. Lists are copied and sorted before folding, so the order and (for address
// lists) repetition of entries in game.toml do not matter.
#pragma once

#include "config/game_config.h"

#include <cstdint>

// The starting value of the fold. Changing it invalidates every overlay cache folder.
constexpr std::uint32_t k_cfg_fingerprint_seed = 0x4B6F7276;  // "Korv"

// The fingerprint of `config`, which is not changed.
std::uint32_t cfg_fingerprint(const GameConfig& config);

// Folds one address list into `state`: the label, then the number of distinct values, then
// the distinct values in ascending order. `list` is a copy, sorted and deduplicated here.
void cfg_fingerprint_fold(std::uint32_t& state, const char* label, U32List list);
