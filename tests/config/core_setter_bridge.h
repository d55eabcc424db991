// The core setters that take values read from game.toml, reached through plain values: the
// core's clamp record shares its name with the configuration's, so no file includes both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BridgeClamp {
    std::uint32_t address;
    std::uint32_t expected;
    std::int32_t reg;
    std::int32_t max;
};

// drawdist_set_clamp_sites with the sites; returns the count the core kept.
std::uint32_t bridge_set_clamp_sites(const std::vector<BridgeClamp>& sites);
// drawdist_clamp_lookup: true with the register and maximum the core holds for (pc, insn).
bool bridge_clamp_lookup(std::uint32_t pc, std::uint32_t insn, std::int32_t* reg, std::int32_t* max);
// Clears the core's clamp list.
void bridge_clear_clamp_sites();

// vsync_query_configure, the horizon switches and the site lists; returns the statistics
// fragment of the shortcut afterwards.
std::string bridge_configure_vsync_query(std::uint32_t func, std::uint32_t counter, std::uint32_t gpustat_ptr,
                                         std::uint32_t timer1_ptr, std::uint32_t timer1_cache,
                                         const std::vector<std::uint32_t>& horizon_sites,
                                         const std::vector<std::uint32_t>& extra_sites, bool horizon_any);
