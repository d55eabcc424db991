// game.toml [widescreen]: the table's own keys and [[widescreen.signed_x_bound]]; the
// sub-tables follow in widescreen_cull.cpp and widescreen_cone.cpp.
#include "config/widescreen_read.h"

#include "config/toml_read.h"

#include <fmt/format.h>

#include <set>
#include <stdexcept>

using namespace cfgtoml;

namespace {

// Copies the [widescreen] table into the GameConfig, then passes the same table to the readers of
// its cull, bg2d, backdrop and dome sub-tables. Without the table nothing changes. Values are
// written into the config as they are read, so a throw part way leaves the earlier fields already
// changed. On/off keys keep the config's current value when absent, while the two text choices
// fall back to 0. Keys that depend on each other are checked as pairs.
constexpr std::uint32_t kPhysMask = 0x1FFFFFFF;
constexpr std::uint32_t kOpLui = 0x0F;
constexpr std::uint32_t kOpAddiu = 0x09;
constexpr std::uint32_t kOpOri = 0x0D;

[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

// The current value survives a missing key, so callers pass the field itself as `current`; a given
// key is stored as exactly 0 or 1.
std::uint8_t read_switch(const toml::value& table, const char* key, std::uint8_t current)
{
    return has(table, key) ? std::uint8_t(read_bool(table, key) ? 1 : 0) : current;
}

// A text key with exactly two accepted spellings, stored as 0 or 1.
std::uint8_t read_choice(const toml::value& ws, const char* key, const char* first, const char* second,
                         const std::string& path)
{
    // Absent means the first spelling, whatever the config held before, unlike read_switch. The
    // comparison is exact: for auto_ui_anchor "edges" gives 0 and "in_place" 1, but "Edges" is
    // refused.
    if (!has(ws, key)) return 0;
    const std::string text = read_string(ws, key);
    if (text == first) return 0;
    if (text == second) return 1;
    fail(fmt::format("{}: [widescreen] {} must be \"{}\" or \"{}\", got \"{}\"", path, key, first, second, text));
}

void read_gameplay_state(GameConfig& cfg, const toml::value& ws, const std::string& path)
{
    const bool has_addr = has(ws, "gameplay_state_addr");
    const bool has_values = has(ws, "gameplay_state_values");
    // Refuses one key without the other; past this test has_addr speaks for both.
    if (has_addr != has_values) {
        fail(fmt::format("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", path));
    }
    if (!has_addr) return;
    cfg.gameplay_state_addr = read_hex(ws, "gameplay_state_addr", "widescreen.gameplay_state_addr");
    cfg.gameplay_state_values = read_hex_list(ws, "gameplay_state_values", "widescreen.gameplay_state_values");
    // An empty array is still a present key, so it gets through the pairing test and has to be
    // caught here.
    if (cfg.gameplay_state_values.empty()) {
        fail(fmt::format("{}: [widescreen] gameplay_state_values must not be empty", path));
    }
}

void read_left_hud_packet(GameConfig& cfg, const toml::value& ws, const std::string& path)
{
    const bool has_lo = has(ws, "nw_left_hud_packet_lo");
    const bool has_hi = has(ws, "nw_left_hud_packet_hi");
    if (has_lo != has_hi) {
        fail(fmt::format("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together",
                         path));
    }
    if (!has_lo) return;
    cfg.nw_left_hud_packet_lo = read_hex(ws, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
    cfg.nw_left_hud_packet_hi = read_hex(ws, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
    // Equal ends count as empty: 0x1000 with 0x1000 is refused, 0x1000 with 0x1004 passes.
    if (!(cfg.nw_left_hud_packet_lo < cfg.nw_left_hud_packet_hi)) {
        fail(fmt::format("{}: [widescreen] nw_left_hud_packet range is empty or reversed", path));
    }
}

// 0 leaves the scale unset; anything else must be 100..400. The whole TOML integer is
// compared, so a value beyond 32 bits is refused rather than wrapped into the range.
void read_textured_edge_scale(GameConfig& cfg, const toml::value& ws, const std::string& path)
{
    // A missing key leaves the field as it was, whereas an explicit 0 overwrites it.
    if (!has(ws, "nw_textured_edge_scale")) return;
    const std::int64_t v = read_int(ws, "nw_textured_edge_scale");
    // 4294967396 would become 100 if it were cast first, and would pass; compared whole it is
    // refused.
    if (v != 0 && (v < 100 || v > 400)) {
        fail(fmt::format("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", path));
    }
    cfg.nw_textured_edge_scale = std::uint32_t(v);
}

// The tests on `expected` admit instructions that load a constant: any LUI, or ADDIU/ORI from
// $zero. For example 0x24020140 has opcode 0x09, rs 0, rt 2 and immediate 0x140, so it is addiu
// $2,$zero,320 and passes. Entries are appended in file order.
void read_signed_x_bounds(GameConfig& cfg, const toml::value& ws, const std::string& path)
{
    if (!has(ws, "signed_x_bound")) return;
    std::set<std::uint32_t> seen;
    for (const toml::value& entry : cfgtoml::find(ws, "signed_x_bound").as_array()) {
        SignedXBound b;
        b.address = read_hex(entry, "address", "widescreen.signed_x_bound.address");
        b.expected = read_hex(entry, "expected", "widescreen.signed_x_bound.expected");
        const std::uint32_t op = b.expected >> 26;
        if (op != kOpLui && op != kOpAddiu && op != kOpOri) {
            fail(fmt::format("{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", path));
        }
        if (op != kOpLui) {
            // With rs=$zero the target register receives the immediate alone; another source would
            // make the result depend on run-time state.
            if (((b.expected >> 21) & 31) != 0) {
                fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero", path));
            }
            // MIPS discards writes to register 0, so such an instruction would load nothing.
            if (((b.expected >> 16) & 31) == 0) {
                fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero", path));
            }
            if ((b.expected & 0xFFFF) == 0) {
                fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero "
                                 "signed screen edge",
                                 path));
            }
        }
        // Only the top three bits are ignored: 0x80012340 and 0xA0012340 clash, while 0x80012340
        // and 0x80012344 are separate entries.
        if (!seen.insert(b.address & kPhysMask).second) {
            fail(fmt::format("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", path, b.address));
        }
        cfg.signed_x_bound.push_back(b);
    }
}

}  // namespace

void cfg_read_widescreen(GameConfig& cfg, const toml::value& root)
{
    if (!has(root, "widescreen")) return;
    const toml::value& ws = cfgtoml::find(root, "widescreen");
    // config_path has to be set before this call for the error messages to name the file.
    const std::string path = cfg.config_path.string();

    if (has(ws, "sprite_tag_funcs")) {
        cfg.sprite_tag_funcs = read_hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs");
    }
    if (has(ws, "sprite_anchor_addr")) {
        cfg.sprite_anchor_addr = read_hex(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr");
    }
    // Tested after both keys, with 0 standing for no anchor: an explicit 0 fails when functions
    // are listed, and an anchor the config already held satisfies the test. An anchor without
    // functions is accepted.
    if (cfg.sprite_anchor_addr == 0 && !cfg.sprite_tag_funcs.empty()) {
        fail(fmt::format("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", path));
    }
    cfg.hud_sprt_squash = read_switch(ws, "hud_sprt_squash", cfg.hud_sprt_squash);
    cfg.auto_ui_squash = read_switch(ws, "auto_ui_squash", cfg.auto_ui_squash);
    cfg.auto_ui_anchor = read_choice(ws, "auto_ui_anchor", "edges", "in_place", path);
    cfg.auto_ui_size = read_choice(ws, "auto_ui_size", "original", "proportional", path);
    cfg.full_2d = read_switch(ws, "full_2d", cfg.full_2d);
    cfg.gte_game_mode = read_switch(ws, "gte_game_mode", cfg.gte_game_mode);
    cfg.precise_nclip = read_switch(ws, "precise_nclip", cfg.precise_nclip);
    read_gameplay_state(cfg, ws, path);
    cfg.native_wide = read_switch(ws, "native_wide", cfg.native_wide);
    cfg.nw_hud_corners = read_switch(ws, "nw_hud_corners", cfg.nw_hud_corners);
    read_left_hud_packet(cfg, ws, path);
    cfg.nw_backdrop = read_switch(ws, "nw_backdrop", cfg.nw_backdrop);
    cfg.clear_reveal = read_switch(ws, "clear_reveal", cfg.clear_reveal);
    cfg.nw_flat_backdrop = read_switch(ws, "nw_flat_backdrop", cfg.nw_flat_backdrop);
    cfg.nw_phase_backdrop = read_switch(ws, "nw_phase_backdrop", cfg.nw_phase_backdrop);
    cfg.nw_textured_edges = read_switch(ws, "nw_textured_edges", cfg.nw_textured_edges);
    read_textured_edge_scale(cfg, ws, path);
    cfg.nw_full_mirror = read_switch(ws, "nw_full_mirror", cfg.nw_full_mirror);
    read_signed_x_bounds(cfg, ws, path);
    cfg.offer = read_switch(ws, "offer", cfg.offer);
    cfg.offer_ultrawide = read_switch(ws, "offer_ultrawide", cfg.offer_ultrawide);
    cfg.adaptive_view = read_switch(ws, "adaptive_view", cfg.adaptive_view);

    // Each of these does nothing when its sub-table is absent. Only the cull reader is given the
    // path, so the bg2d messages do not name the file.
    cfg_read_widescreen_cull(cfg, ws, path);
    cfg_read_widescreen_bg2d(cfg, ws);
    cfg_read_widescreen_backdrop_dome(cfg, ws);
}
