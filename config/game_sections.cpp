// game.toml sections after [game]: [netplay], [recompiler] with its patch list and code lists,
// [video] offer_vulkan, [data_shards], [load_accel.vsync_query] and [[draw_distance.clamp]].
#include "config/config_values.h"
#include "config/toml_read.h"

#include <fmt/format.h>

#include <cstddef>
#include <limits>
#include <set>
#include <stdexcept>

using namespace cfgtoml;

namespace {

// Drops the top three address bits, which select the segment: 0x80010000 and 0xA0010000 both
// become 0x00010000.
constexpr std::uint32_t kPhysMask = 0x1FFFFFFF;
// As kPhysMask, but also drops the two low bits, giving the address of the containing word.
constexpr std::uint32_t kPhysWordMask = 0x1FFFFFFC;
constexpr std::uint32_t kMainRamWindow = 0x800000;
constexpr std::size_t kMaxWidthSites = 16;

// Being noreturn, it lets the checks below go on without a return or else after a failed test.
[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

// Last path component of a text, with both "/" and "\" as separators.
std::string last_component(const std::string& text)
{
    // Without a separator the whole text is returned; "dir\GAME.EXE" gives "GAME.EXE", and a text
    // ending in a separator gives an empty string.
    const std::size_t cut = text.find_last_of("/\\");
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

// Must run after the renderer has been read, since it tests the final value in cfg. An empty list
// passes with any renderer.
void check_width_sites(const GameConfig& cfg)
{
    if (cfg.local_viewport_width_sites.empty()) return;
    if (cfg.local_viewport_renderer != "projection") {
        fail("[netplay] local_viewport_width_sites requires projection renderer");
    }
    if (cfg.local_viewport_width_sites.size() > kMaxWidthSites) {
        fail("[netplay] local_viewport_width_sites supports at most 16 sites");
    }
    std::set<std::uint32_t> seen;
    for (std::uint32_t a : cfg.local_viewport_width_sites) {
        // The segment bits are masked off first, so 0x80010000 and 0x00010000 are both accepted,
        // while 0x80800000 lies just past the window and is refused.
        if ((a & 3) != 0 || (a & kPhysWordMask) >= kMainRamWindow) {
            fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
        }
        // Keyed by physical address: 0x80010000 after 0x00010000 is a duplicate although the
        // numbers differ. The list itself keeps the addresses as written.
        if (!seen.insert(a & kPhysWordMask).second) {
            fail("[netplay] duplicate local_viewport_width_sites address");
        }
    }
}

// Appends the [[recompiler.patch]] entries to cfg.patch in file order. Two sets enforce that ids
// and physical addresses are each unique within this call. An entry is appended only after all its
// checks, but a later faulty entry throws with the earlier ones already in cfg.
void read_patches(GameConfig& cfg, const toml::value& rec, const std::string& shown)
{
    if (!has(rec, "patch")) return;
    std::set<std::string> ids;
    std::set<std::uint32_t> physical;
    for (const toml::value& entry : cfgtoml::find(rec, "patch").as_array()) {
        RecompilerPatch p;
        p.id = read_string(entry, "id");
        p.address = read_hex(entry, "address", "recompiler.patch.address");
        p.expected = read_hex(entry, "expected", "recompiler.patch.expected");
        p.replacement = read_hex(entry, "replacement", "recompiler.patch.replacement");
        if (has(entry, "note")) p.note = read_string(entry, "note");
        // Tested before the messages below, which identify the patch by its id.
        if (p.id.empty()) fail("recompiler.patch.id must not be empty");
        if ((p.address & 3) != 0) {
            fail(fmt::format("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned",
                             shown, p.id, p.address));
        }
        if (!ids.insert(p.id).second) {
            fail(fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", shown, p.id));
        }
        // Two patches on aliases of one word would compete for the same instruction, so 0x80010000
        // and 0xA0010000 may not both be listed. The patch keeps its address as written; only the
        // comparison uses the physical one.
        const std::uint32_t phys = p.address & kPhysMask;
        if (!physical.insert(phys).second) {
            fail(fmt::format("{}: duplicate [[recompiler.patch]] physical address 0x{:08X} "
                             "(KUSEG/KSEG aliases are one site)",
                             shown, phys));
        }
        cfg.patch.push_back(std::move(p));
    }
}

}  // namespace

// Reads the optional [netplay] section. A key that is absent leaves the cfg field as the caller
// set it. The viewport keys depend on one another, so their order matters: local_viewport comes
// first, then the aspect, the width sites and the renderer, and the cross checks look at cfg once
// the fields they need are filled. A throw leaves cfg partly updated.
void cfg_read_netplay(GameConfig& cfg, const toml::value& root)
{
    if (!has(root, "netplay")) return;
    const toml::value& np = cfgtoml::find(root, "netplay");

    if (has(np, "content_negotiation")) cfg.content_negotiation = read_bool(np, "content_negotiation");
    if (has(np, "require_cue")) cfg.require_cue = read_bool(np, "require_cue");
    if (has(np, "required_tracks")) {
        cfg.required_tracks = read_i32(np, "required_tracks", "[netplay] required_tracks");
    }
    if (has(np, "required_leadout_lba")) {
        cfg.required_leadout_lba = read_i32(np, "required_leadout_lba", "[netplay] required_leadout_lba");
        // A separate flag records that the key was given, so no LBA value has to be reserved to
        // mean "not set".
        cfg.has_required_leadout_lba = true;
    }
    // Fingerprints are stored in lower case, here and in the list below, so letter case in
    // game.toml makes no difference to a later comparison.
    if (has(np, "required_disc_fp")) cfg.required_disc_fp = cfg_ascii_lower(read_string(np, "required_disc_fp"));
    if (has(np, "required_disc_fps")) {
        for (const std::string& fp : read_string_list(np, "required_disc_fps")) {
            cfg.required_disc_fps.push_back(cfg_ascii_lower(fp));
        }
    }

    if (has(np, "local_viewport")) cfg.local_viewport = cfg_ascii_lower(read_string(np, "local_viewport"));
    // The text is already in lower case, so "Vertical_Split" is accepted. An empty string passes
    // and counts as no local viewport in the checks below.
    if (!cfg.local_viewport.empty() && cfg.local_viewport != "vertical_split") {
        fail(fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'", cfg.local_viewport));
    }

    if (has(np, "local_viewport_aspect")) {
        cfg.local_viewport_aspect = cfg_ascii_lower(read_string(np, "local_viewport_aspect"));
    }
    // A reference to the field, not a copy, so the tests below see what was just read or, without
    // the key, the value cfg already had.
    const std::string& aspect = cfg.local_viewport_aspect;
    if (!aspect.empty() && aspect != "16:9" && aspect != "21:9" && aspect != "fixed" && aspect != "adaptive") {
        fail(fmt::format("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or "
                         "\"adaptive\", got '{}'",
                         aspect));
    }
    // An aspect without a split viewport would have nothing to apply to, so it is refused rather
    // than ignored.
    if (!aspect.empty() && cfg.local_viewport.empty()) {
        fail("[netplay] local_viewport_aspect requires local_viewport");
    }

    if (has(np, "local_viewport_width_sites")) {
        cfg.local_viewport_width_sites =
            read_hex_list(np, "local_viewport_width_sites", "netplay.local_viewport_width_sites");
    }

    // Unlike the aspect, the renderer is validated only when its key is present, and an empty
    // string is then refused too.
    if (has(np, "local_viewport_renderer")) {
        cfg.local_viewport_renderer = cfg_ascii_lower(read_string(np, "local_viewport_renderer"));
        if (cfg.local_viewport_renderer != "native_wide" && cfg.local_viewport_renderer != "projection") {
            fail(fmt::format("[netplay] local_viewport_renderer must be \"native_wide\" or "
                             "\"projection\", got '{}'",
                             cfg.local_viewport_renderer));
        }
        if (cfg.local_viewport.empty()) fail("[netplay] local_viewport_renderer requires local_viewport");
    }

    // Placed here because the sites are valid only with the "projection" renderer, which was
    // settled just above; earlier, a correct file would fail.
    check_width_sites(cfg);

    const bool has_state_addr = has(np, "local_viewport_state_addr");
    const bool has_state_values = has(np, "local_viewport_state_values");
    // The address and the values to compare it with are useless alone, so exactly one of the two
    // keys is an error and neither is fine.
    if (has_state_addr != has_state_values) {
        fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
    }
    if (has_state_addr) {
        if (cfg.local_viewport.empty()) fail("[netplay] local_viewport_state_addr requires local_viewport");
        cfg.local_viewport_state_addr =
            read_hex(np, "local_viewport_state_addr", "netplay.local_viewport_state_addr");
        cfg.local_viewport_state_values =
            read_hex_list(np, "local_viewport_state_values", "netplay.local_viewport_state_values");
        // An empty array passes the pairing test above, which looks only at the presence of the
        // keys, so it needs its own check.
        if (cfg.local_viewport_state_values.empty()) {
            fail("[netplay] local_viewport_state_values must not be empty");
        }
    }
}

// Reads the required [recompiler] block: seeds is mandatory, the other keys are optional. Relative
// paths are resolved against cfg.project_root, so that field and cfg.config_path, used in the
// messages, must be set before the call. exe_text supplies the output name when out_stem is
// absent.
void cfg_read_recompiler(GameConfig& cfg, const toml::value& root, const std::string& exe_text)
{
    const std::string shown = cfg.config_path.string();
    if (!has(root, "recompiler")) fail(fmt::format("{}: missing [recompiler] block", shown));
    const toml::value& rec = cfgtoml::find(root, "recompiler");

    if (!has(rec, "seeds")) fail(fmt::format("{}: [recompiler] missing 'seeds' field", shown));
    cfg.seeds = cfg_resolve_path(cfg.project_root, read_string(rec, "seeds"));
    if (has(rec, "bios_thunks")) cfg.bios_thunks = cfg_resolve_path(cfg.project_root, read_string(rec, "bios_thunks"));
    if (has(rec, "bios_config")) cfg.bios_config = cfg_resolve_path(cfg.project_root, read_string(rec, "bios_config"));
    // Only a missing key selects "generated"; the default goes through the same path resolution as
    // a configured directory.
    const std::string out_dir = has(rec, "out_dir") ? read_string(rec, "out_dir") : std::string("generated");
    cfg.out_dir = cfg_resolve_path(cfg.project_root, out_dir);
    if (has(rec, "strict")) cfg.strict = read_bool(rec, "strict");
    if (has(rec, "discovery")) cfg.discovery = read_string(rec, "discovery");
    // Runs even without the key, so the value cfg starts with must also be one of these two. The
    // comparison is case-sensitive: "Reachable" is refused.
    if (cfg.discovery != "whole-image" && cfg.discovery != "reachable") {
        fail(fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", shown));
    }
    // Without out_stem the name comes from the executable's path: its directories are cut off
    // first, then the image suffix is stripped.
    cfg.out_stem = has(rec, "out_stem") ? read_string(rec, "out_stem")
                                        : cfg_strip_image_suffix(last_component(exe_text));
    read_patches(cfg, rec, shown);
}

// With either the section or the key missing, cfg.offer_vulkan keeps its earlier value.
void cfg_read_video_offer(GameConfig& cfg, const toml::value& root)
{
    if (!has(root, "video")) return;
    const toml::value& video = cfgtoml::find(root, "video");
    if (has(video, "offer_vulkan")) cfg.offer_vulkan = read_bool(video, "offer_vulkan");
}

void cfg_read_data_shards(GameConfig& cfg, const toml::value& root)
{
    if (!has(root, "data_shards")) return;
    const toml::value& shards = cfgtoml::find(root, "data_shards");
    // Replaces the whole list in cfg when the key is present; otherwise the list stays as it was.
    if (has(shards, "funcs")) cfg.funcs = read_hex_list(shards, "funcs", "data_shards.funcs");
}

// Reads the remaining [recompiler] keys, which name code addresses. Run it after
// cfg_read_recompiler, which reports a missing block with the config path; here the block is
// looked up without a presence test.
void cfg_read_recompiler_code_lists(GameConfig& cfg, const toml::value& root)
{
    const toml::value& rec = cfgtoml::find(root, "recompiler");
    if (has(rec, "mod_instruction_sites")) {
        // Each site is parsed and checked in turn, so the first faulty entry is the one reported.
        for (const toml::value& element : cfgtoml::find(rec, "mod_instruction_sites").as_array()) {
            const std::uint32_t v =
                cfg_read_hex_field(element.as_string().str, "recompiler.mod_instruction_sites");
            // The mask covers bits 23 to 28 and the two low bits, so what passes lies in the first
            // 8 MiB of its segment and is word-aligned. 0x80012344 passes; 0x80800000 fails on bit
            // 23 and 0x80012346 on bit 1. The upper limit refuses addresses from 0xC0000000 up.
            if (v > 0xBFFFFFFFu || (v & 0x1F800003u) != 0) fail("mod instruction site must be aligned main RAM");
            cfg.mod_instruction_sites.push_back(v);
        }
    }
    if (has(rec, "mod_function_entry_funcs")) {
        cfg.mod_function_entry_funcs =
            read_hex_list(rec, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs");
    }
    if (has(rec, "hot_funcs")) cfg.hot_funcs = read_hex_list(rec, "hot_funcs", "recompiler.hot_funcs");
    if (has(rec, "load_charge_batch")) cfg.load_charge_batch = read_bool(rec, "load_charge_batch");
    if (has(rec, "load_charge_batch_funcs")) {
        cfg.load_charge_batch_funcs =
            read_hex_list(rec, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs");
    }
    // Batching switched on without functions of its own applies to the hot functions, so hot_funcs
    // has to be read first. An explicitly empty list is treated like a missing one. With both
    // lists empty the result stays empty.
    if (cfg.load_charge_batch && cfg.load_charge_batch_funcs.empty()) {
        cfg.load_charge_batch_funcs = cfg.hot_funcs;
    }
    if (has(rec, "guest_addresses")) cfg_read_guest_addresses(cfg, cfgtoml::find(rec, "guest_addresses"));
}

// Fills the guest address fields from the [recompiler.guest_addresses] table. Unlike the optional
// keys elsewhere, a missing key here clears its field: lists become empty and status_word becomes
// 0.
void cfg_read_guest_addresses(GameConfig& cfg, const toml::value& t)
{
    // A list of aligned main-RAM addresses with at most `most` entries.
    auto list = [&t](const char* key, std::size_t most) {
        // The full key path is built once, so each message names the exact entry at fault.
        const std::string field = std::string("recompiler.guest_addresses.") + key;
        if (!has(t, key)) return U32List{};
        U32List v = read_hex_list(t, key, field);
        // The count is tested before the addresses, so an overlong list is reported as such even
        // when it also holds a bad address.
        if (v.size() > most) fail(fmt::format("{} takes at most {} addresses", field, most));
        for (std::uint32_t a : v)
            if (a > 0xBFFFFFFFu || (a & 0x1F800003u) != 0 || a == 0)
                fail(fmt::format("{} must list aligned main RAM addresses", field));
        return v;
    };
    cfg.frame_watch = list("frame_watch", 2);
    // Wrapped in a list of zero or one element so that a missing key skips the check loop; a key
    // given as 0 is still refused there.
    const U32List status = has(t, "status_word") ? U32List{read_hex(t, "status_word", "recompiler.guest_addresses.status_word")} : U32List{};
    for (std::uint32_t a : status)
        if (a > 0xBFFFFFFFu || (a & 0x1F800003u) != 0 || a == 0)
            fail("recompiler.guest_addresses.status_word must be an aligned main RAM address");
    // 0 means that no status word is configured, which is unambiguous because the check above
    // refuses a configured address of 0.
    cfg.status_word = status.empty() ? 0 : status[0];
    cfg.netplay_no_vblank = list("netplay_no_vblank", 2);
    cfg.ram0_store_guard = list("ram0_store_guard", 4);
    cfg.ram0_store_guard_verified = list("ram0_store_guard_verified", 4);
}

// Reads [load_accel.vsync_query], whose five address keys form one set: all or none. With none of
// them the function returns before the event_horizon keys, so these have no effect on their own.
void cfg_read_vsync_query(GameConfig& cfg, const toml::value& root)
{
    if (!has(root, "load_accel")) return;
    const toml::value& accel = cfgtoml::find(root, "load_accel");
    if (!has(accel, "vsync_query")) return;
    const toml::value& vq = cfgtoml::find(accel, "vsync_query");

    static const char* const kKeys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                        "timer1_cache_addr"};
    int present = 0;
    // Counts the keys before reading any, so an incomplete set, say three of five, throws with no
    // field of cfg changed.
    for (const char* key : kKeys) present += has(vq, key) ? 1 : 0;
    if (present == 0) return;
    if (present != 5) {
        fail(fmt::format("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, "
                         "timer1_ptr_addr, and timer1_cache_addr must be set together",
                         cfg.config_path.string()));
    }
    cfg.func = read_hex(vq, "func", "load_accel.vsync_query.func");
    cfg.counter_addr = read_hex(vq, "counter_addr", "load_accel.vsync_query.counter_addr");
    cfg.gpustat_ptr_addr = read_hex(vq, "gpustat_ptr_addr", "load_accel.vsync_query.gpustat_ptr_addr");
    cfg.timer1_ptr_addr = read_hex(vq, "timer1_ptr_addr", "load_accel.vsync_query.timer1_ptr_addr");
    cfg.timer1_cache_addr = read_hex(vq, "timer1_cache_addr", "load_accel.vsync_query.timer1_cache_addr");
    // These three keys are optional additions to the complete set; each one left out keeps the
    // value already in cfg.
    if (has(vq, "event_horizon_sites")) {
        cfg.event_horizon_sites =
            read_hex_list(vq, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites");
    }
    if (has(vq, "event_horizon_extra_sites")) {
        cfg.event_horizon_extra_sites = read_hex_list(vq, "event_horizon_extra_sites",
                                                      "load_accel.vsync_query.event_horizon_extra_sites");
    }
    if (has(vq, "event_horizon_any")) cfg.event_horizon_any = read_bool(vq, "event_horizon_any");
}

// Appends the [[draw_distance.clamp]] entries to cfg.clamp in file order. Each entry names an
// instruction address, the instruction word expected there, a register and a signed maximum, and
// is appended only after every check. The first fault throws, with earlier entries already added.
void cfg_read_draw_distance_clamps(GameConfig& cfg, const toml::value& root)
{
    if (!has(root, "draw_distance")) return;
    const toml::value& dd = cfgtoml::find(root, "draw_distance");
    if (!has(dd, "clamp")) return;
    const std::string shown = cfg.config_path.string();
    std::set<std::uint32_t> seen;
    for (const toml::value& entry : cfgtoml::find(dd, "clamp").as_array()) {
        const std::uint32_t address = read_hex(entry, "address", "draw_distance.clamp.address");
        const std::uint32_t expected = read_hex(entry, "expected", "draw_distance.clamp.expected");
        // Both numbers stay 64 bits wide until their range checks, so an oversized value can't
        // wrap into a valid one.
        const std::int64_t reg = read_int(entry, "reg");
        const std::int64_t max = read_int(entry, "max");
        if ((address & 3) != 0) {
            fail(fmt::format("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", shown, address));
        }
        // The address is aligned by now, so the mask only removes the segment bits: 0x80020000 and
        // 0xA0020000 are the same site. The message shows the address as this entry wrote it.
        if (!seen.insert(address & kPhysWordMask).second) {
            fail(fmt::format("{}: duplicate draw-distance clamp address 0x{:08X}", shown, address));
        }
        // Register 0 is excluded because on MIPS it always reads as zero, leaving nothing to
        // clamp. This test must also precede the cast to int in the instruction check below.
        if (reg < 1 || reg > 31) {
            fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", shown, address));
        }
        if (max < std::numeric_limits<std::int32_t>::min() || max > std::numeric_limits<std::int32_t>::max()) {
            fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", shown,
                             address));
        }
        // Ties the register to the instruction: a clamp on a register that the expected word does
        // not read is refused here, at load time. Only the configured word is examined, not the
        // game's code.
        if (!cfg_insn_reads_gpr(expected, int(reg))) {
            fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU "
                             "instruction that reads reg {}",
                             shown, address, expected, reg));
        }
        cfg.clamp.push_back(DrawDistanceClamp{address, expected, std::int32_t(reg), std::int32_t(max)});
    }
}
