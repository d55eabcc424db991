// See core_setter_bridge.h.
#include "core_setter_bridge.h"

#include "core/bios_shortcut.h"
#include "core/probe.h"

// Passes plain values on to the core's setters and hands back what the core reports. The clamp
// functions fill, query and clear one list held by the core, so a test that loads sites must clear
// them afterwards.
std::uint32_t bridge_set_clamp_sites(const std::vector<BridgeClamp>& sites)
{
    std::vector<DrawClampSite> records;
    for (const BridgeClamp& s : sites) {
        records.push_back(DrawClampSite{s.address, s.expected, std::uint32_t(s.reg), s.max});
    }
    return draw_clamp_load_sites(records.data(), int(records.size()));
}

// The outputs are written only on a match and must not be null; after false they keep their former
// values.
bool bridge_clamp_lookup(std::uint32_t pc, std::uint32_t insn, std::int32_t* reg, std::int32_t* max)
{
    const DrawClampSite* c = drawdist_clamp_lookup(pc, insn);
    if (c == nullptr) return false;
    *reg = std::int32_t(c->reg);
    *max = c->maximum;
    return true;
}

void bridge_clear_clamp_sites()
{
    draw_clamp_load_sites(nullptr, 0);
    // Emptying the list is not enough to restore the core: the clamp switch is separate state.
    drawdist_set_clamp_enabled(false);
}

std::string bridge_configure_vsync_query(std::uint32_t func, std::uint32_t counter, std::uint32_t gpustat_ptr,
                                         std::uint32_t timer1_ptr, std::uint32_t timer1_cache,
                                         const std::vector<std::uint32_t>& horizon_sites,
                                         const std::vector<std::uint32_t>& extra_sites, bool horizon_any)
{
    vsync_query_configure(func, counter, gpustat_ptr, timer1_ptr, timer1_cache);
    // Each horizon switch follows from its list, so an empty list turns it off.
    vsync_query_set_horizon(!horizon_sites.empty());
    vsync_query_set_extra_horizon(!extra_sites.empty());
    vsync_query_set_horizon_any(horizon_any);
    for (std::uint32_t ra : horizon_sites) vsync_query_add_horizon_site(ra);
    for (std::uint32_t ra : extra_sites) vsync_query_add_extra_site(ra);
    char buffer[1024];
    vsync_query_stats_json(buffer, sizeof buffer);
    // The return type makes a std::string copy, so the local buffer may go out of scope.
    return buffer;
}
