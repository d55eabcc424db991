// game.toml [widescreen.cull] (site lists, scalars, the masked_reject, keep, scale and angle
// entry tables), [widescreen.bg2d], [widescreen.backdrop] and [widescreen.dome]. The site
// lists are kept as written: masking, sorting, de-duplication and length caps belong to the
// widescreen engine that receives them.
#include "config/widescreen_read.h"

#include "config/config_values.h"
#include "config/toml_read.h"

#include <fmt/format.h>

#include <set>
#include <stdexcept>

using namespace cfgtoml;

namespace {

// Reads the sub-tables of [widescreen] into the GameConfig. Plain address lists go through one
// table-driven loop; masked_reject, keep, scale and angle each have a reader that checks the
// `expected` instruction word by its MIPS bit fields, refuses a repeated address and appends the
// entry. What an absent key does differs by field: lists and several scalars keep what the config
// held, while the guard widths and several bg2d sites are set to 0. Apart from the aspect cone,
// writes go straight into the config, so a throw part way leaves earlier ones in place.
constexpr std::uint32_t kPhysMask = 0x1FFFFFFF;
// Also drops the low two bits, for the entry kinds whose addresses are first checked to be
// word-aligned; keep and scale use the mask above.
constexpr std::uint32_t kPhysWordMask = 0x1FFFFFFC;
constexpr std::size_t kMaxMaskedReject = 256;

[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

// These four split a MIPS instruction word: opcode in bits 31..26, rs in 25..21, rt in 20..16,
// function in 5..0. For example 0x14400003 gives opcode 5, rs 2, rt 0.
std::uint32_t opcode(std::uint32_t word) { return word >> 26; }
std::uint32_t rs_field(std::uint32_t word) { return (word >> 21) & 31; }
std::uint32_t rt_field(std::uint32_t word) { return (word >> 16) & 31; }
std::uint32_t funct(std::uint32_t word) { return word & 63; }

// Accepts the unsigned form too, unlike is_signed_slt in widescreen_cone.cpp. The opcode has to be
// 0 for the function field to mean anything: in an immediate instruction those six bits are part
// of the constant.
bool is_slt_or_sltu(std::uint32_t word)
{
    return opcode(word) == 0 && (funct(word) == 0x2A || funct(word) == 0x2B);
}

void read_masked_reject(GameConfig& cfg, const toml::value& cull)
{
    if (!has(cull, "masked_reject")) return;
    std::set<std::uint32_t> seen;
    for (const toml::value& entry : cfgtoml::find(cull, "masked_reject").as_array()) {
        CullMaskedReject m;
        m.address = read_hex(entry, "address", "widescreen.cull.masked_reject.address");
        m.expected = read_hex(entry, "expected", "widescreen.cull.masked_reject.expected");
        m.reject_mask = read_hex(entry, "reject_mask", "widescreen.cull.masked_reject.reject_mask");
        // Opcode 5 is BNE, and the register must stand in rs with $zero in rt: 0x14400003, a bne
        // $2,$zero, passes, while the same comparison with its operands swapped is refused.
        // rs=$zero is refused too, as zero compared with itself never branches.
        const bool bne_against_zero = opcode(m.expected) == 0x05 && rt_field(m.expected) == 0 &&
                                      rs_field(m.expected) != 0;
        // This reader is not given the path, so its messages do not name the file.
        if ((m.address & 3) != 0 || !bne_against_zero || m.reject_mask == 0) {
            fail("masked_reject needs aligned BNE reg,zero and nonzero reject_mask");
        }
        if (!seen.insert(m.address & kPhysWordMask).second) fail("duplicate masked_reject address");
        cfg.masked_reject.push_back(m);
        // Tested after the append, so 256 entries pass and the 257th throws. The count includes
        // any entries the config held before this call.
        if (cfg.masked_reject.size() > kMaxMaskedReject) fail("masked_reject supports at most 256 sites");
    }
}

void read_keep(GameConfig& cfg, const toml::value& cull, const std::string& path)
{
    if (!has(cull, "keep")) return;
    std::set<std::uint32_t> seen;
    for (const toml::value& entry : cfgtoml::find(cull, "keep").as_array()) {
        CullKeep k;
        k.address = read_hex(entry, "address", "widescreen.cull.keep.address");
        k.expected = read_hex(entry, "expected", "widescreen.cull.keep.expected");
        const std::int64_t result = read_int(entry, "result");
        const std::uint32_t op = opcode(k.expected);
        // Opcode 0x0A is SLTI and 0x0B SLTIU; the register forms share opcode 0. All four write 0
        // or 1, which is why `result` is limited to those two values.
        if (op != 0x0A && op != 0x0B && !is_slt_or_sltu(k.expected)) {
            fail(fmt::format("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", path));
        }
        if (result != 0 && result != 1) fail(fmt::format("{}: [[widescreen.cull.keep]] result must be 0 or 1", path));
        k.result = std::uint32_t(result);
        if (!seen.insert(k.address & kPhysMask).second) {
            fail(fmt::format("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", path, k.address));
        }
        cfg.keep.push_back(k);
    }
}

void read_scale(GameConfig& cfg, const toml::value& cull, const std::string& path)
{
    if (!has(cull, "scale")) return;
    std::set<std::uint32_t> seen;
    for (const toml::value& entry : cfgtoml::find(cull, "scale").as_array()) {
        CullScale s;
        s.address = read_hex(entry, "address", "widescreen.cull.scale.address");
        s.expected = read_hex(entry, "expected", "widescreen.cull.scale.expected");
        const std::string operand = read_string(entry, "operand");
        if (operand == "rs") {
            s.operand = 0;
        } else if (operand == "rt") {
            s.operand = 1;
        } else {
            fail(fmt::format("{}: [[widescreen.cull.scale]] operand must be rs or rt", path));
        }
        const std::int64_t half_extent = read_int(entry, "half_extent");
        if (half_extent < 1 || half_extent > 1024) {
            fail(fmt::format("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", path));
        }
        s.half_extent = std::uint32_t(half_extent);
        // The immediate forms that read_keep takes are refused here: SLTI compares rs with a
        // constant and uses rt as its destination, so operand "rt" would not name a compared
        // value.
        if (!is_slt_or_sltu(s.expected)) fail(fmt::format("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", path));
        if (!seen.insert(s.address & kPhysMask).second) {
            fail(fmt::format("{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", path, s.address));
        }
        cfg.scale.push_back(s);
    }
}

void read_angle(GameConfig& cfg, const toml::value& cull, const std::string& path)
{
    if (!has(cull, "angle")) return;
    // The set is local to this table, so an address listed here may also stand in keep, scale or
    // masked_reject.
    std::set<std::uint32_t> seen;
    for (const toml::value& entry : cfgtoml::find(cull, "angle").as_array()) {
        CullAngle a;
        a.address = read_hex(entry, "address", "widescreen.cull.angle.address");
        a.expected = read_hex(entry, "expected", "widescreen.cull.angle.expected");
        const std::uint32_t op = opcode(a.expected);
        // The cast restores the sign, so 0xFFFF reads as -1 and is refused. With rs=$zero the
        // immediate is the whole value loaded: 0x24020100, an addiu $2,$zero,256, gives 256 and
        // passes.
        const std::int32_t imm = std::int16_t(a.expected & 0xFFFF);
        if (rs_field(a.expected) != 0 || (op != 0x08 && op != 0x09) || imm < 1 || imm > 1023) {
            fail(fmt::format("{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in "
                             "[1, 1023]",
                             path));
        }
        if ((a.address & 3) != 0) {
            fail(fmt::format("{}: cull-angle address 0x{:08X} is not instruction-aligned", path, a.address));
        }
        if (!seen.insert(a.address & kPhysWordMask).second) {
            fail(fmt::format("{}: duplicate cull-angle address 0x{:08X}", path, a.address));
        }
        cfg.angle.push_back(a);
    }
}

// guard_pixels and activation_guard_pixels: 0..256, the whole TOML integer compared.
std::uint32_t read_guard(const toml::value& cull, const char* key, const std::string& path)
{
    // The caller stores this 0, so an absent key resets the guard instead of keeping an earlier
    // value.
    if (!has(cull, key)) return 0;
    const std::int64_t v = read_int(cull, key);
    if (v < 0 || v > 256) fail(fmt::format("{}: [widescreen.cull] {} must be in [0, 256]", path, key));
    return std::uint32_t(v);
}

}  // namespace

// Appends without clearing, so whatever the list already held stays in front; a caller that wants
// replacement clears it first. Elements have to be TOML strings, since as_string throws on another
// type.
void cfg_read_cull_site_list(const toml::value& table, const char* key, std::vector<std::uint32_t>& list)
{
    if (!has(table, key)) return;
    const std::string field = std::string("widescreen.cull.") + key;
    for (const toml::value& element : cfgtoml::find(table, key).as_array()) {
        list.push_back(cfg_read_hex_field(element.as_string().str, field));
    }
}

void cfg_read_widescreen_cull(GameConfig& cfg, const toml::value& ws, const std::string& path)
{
    if (!has(ws, "cull")) return;
    const toml::value& cull = cfgtoml::find(ws, "cull");

    struct SiteList {
        const char* key;
        U32List GameConfig::*list;
    };
    // Each row pairs a key with the GameConfig member that receives it, so a further plain list
    // needs one row here. The key must match the TOML spelling, and it also forms the field name
    // passed to the hex reader.
    static const SiteList kLists[] = {
        {"bias_sites", &GameConfig::bias_sites},
        {"bias_lower_sites", &GameConfig::bias_lower_sites},
        {"range_sites", &GameConfig::range_sites},
        {"a1_sites", &GameConfig::a1_sites},
        {"screen_x_sites", &GameConfig::screen_x_sites},
        {"slti_sites", &GameConfig::slti_sites},
        {"slti_lower_sites", &GameConfig::slti_lower_sites},
        {"bltz_sites", &GameConfig::bltz_sites},
        {"negsub_sites", &GameConfig::negsub_sites},
        {"vxrange_sites", &GameConfig::vxrange_sites},
        {"depth_sites", &GameConfig::depth_sites},
        {"plane_nx_sites", &GameConfig::plane_nx_sites},
        {"xclip_load_sites", &GameConfig::xclip_load_sites},
        {"nclip_keep_sites", &GameConfig::nclip_keep_sites},
        {"nclip_exact_sites", &GameConfig::nclip_exact_sites},
        {"branch_keep_sites", &GameConfig::branch_keep_sites},
        {"bgez_sites", &GameConfig::bgez_sites},
        {"clip_edge_x_load_sites", &GameConfig::clip_edge_x_load_sites},
    };
    // `.` binds tighter than `.*`, so this applies the member pointer l.list to cfg.
    for (const SiteList& l : kLists) cfg_read_cull_site_list(cull, l.key, cfg.*l.list);

    // An absent key keeps the config's width; a given 0 is refused, so the file cannot set it to
    // zero.
    if (has(cull, "clip_edge_width")) {
        const std::int64_t width = read_int(cull, "clip_edge_width");
        if (width < 1 || width > 1024) fail(fmt::format("{}: [widescreen.cull] clip_edge_width must be 1..1024", path));
        cfg.clip_edge_width = std::uint32_t(width);
    }

    read_masked_reject(cfg, cull);
    read_keep(cfg, cull, path);
    read_scale(cfg, cull, path);
    read_angle(cfg, cull, path);
    // cfg.aspect_cone is replaced as a whole, and only after the table has passed its checks.
    if (has(cull, "aspect_cone")) cfg_read_aspect_cone(cfgtoml::find(cull, "aspect_cone"), path, cfg.aspect_cone);

    cfg.guard_pixels = read_guard(cull, "guard_pixels", path);
    cfg.activation_guard_pixels = read_guard(cull, "activation_guard_pixels", path);

    // A given list replaces the default one as a whole, so an empty array empties it.
    if (has(cull, "screen_w_imms")) {
        // cfg_read_cull_site_list appends, so without this clear the file's values would follow
        // the defaults.
        cfg.screen_w_imms.clear();
        cfg_read_cull_site_list(cull, "screen_w_imms", cfg.screen_w_imms);
    }
    if (has(cull, "screen_h_imms")) {
        cfg.screen_h_imms.clear();
        cfg_read_cull_site_list(cull, "screen_h_imms", cfg.screen_h_imms);
    }
    // An absent key leaves the field alone, the rule that read_switch follows in
    // widescreen_config.cpp.
    if (has(cull, "auto_screen_x")) cfg.auto_screen_x = read_bool(cull, "auto_screen_x") ? 1 : 0;
    if (has(cull, "auto_backdrop")) cfg.auto_backdrop = read_bool(cull, "auto_backdrop") ? 1 : 0;
}

// 0 stands for a missing key. A caller that wants to keep a default has to test for the key
// itself, as cfg_read_widescreen_bg2d does for layer_base, ring_base, map_size_addr and
// layer_stride_addr.
std::uint32_t cfg_read_bg2d_site(const toml::value& bg2d, const char* key)
{
    if (!has(bg2d, key)) return 0;
    return read_hex(bg2d, key, std::string("widescreen.bg2d.") + key);
}

std::uint32_t cfg_read_bg2d_int(const toml::value& bg2d, const char* key, std::uint32_t fallback)
{
    if (!has(bg2d, key)) return fallback;
    const std::int64_t v = read_int(bg2d, key);
    // The test precedes the narrowing, so 4294967296 is refused instead of turning into 0;
    // 4294967295 is the largest accepted value.
    if (v < 1 || v > 0xFFFFFFFFll) fail(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
    return std::uint32_t(v);
}

void cfg_read_widescreen_bg2d(GameConfig& cfg, const toml::value& ws)
{
    if (!has(ws, "bg2d")) return;
    const toml::value& t = cfgtoml::find(ws, "bg2d");
    Bg2dConfig& b = cfg.bg2d;

    // The sites from here to cap_site, and init_func at the end, are assigned unconditionally: an
    // absent key sets the field to 0 even if it held a value before.
    b.count_site = cfg_read_bg2d_site(t, "count_site");
    b.startcol_site = cfg_read_bg2d_site(t, "startcol_site");
    b.startx_site = cfg_read_bg2d_site(t, "startx_site");
    b.stream_left_site = cfg_read_bg2d_site(t, "stream_left_site");
    b.stream_right_site = cfg_read_bg2d_site(t, "stream_right_site");
    b.bufbase_site = cfg_read_bg2d_site(t, "bufbase_site");
    b.cap_site = cfg_read_bg2d_site(t, "cap_site");
    // The presence test keeps the config's value for an absent key; a direct assignment as above
    // would overwrite it with 0.
    if (has(t, "layer_base")) b.layer_base = cfg_read_bg2d_site(t, "layer_base");
    if (has(t, "ring_base")) b.ring_base = cfg_read_bg2d_site(t, "ring_base");
    if (has(t, "map_size_addr")) b.map_size_addr = cfg_read_bg2d_site(t, "map_size_addr");
    if (has(t, "layer_stride_addr")) b.layer_stride_addr = cfg_read_bg2d_site(t, "layer_stride_addr");
    b.ring_cols = cfg_read_bg2d_int(t, "ring_cols", b.ring_cols);
    b.layer_count = cfg_read_bg2d_int(t, "layer_count", b.layer_count);
    b.layer_struct_stride = cfg_read_bg2d_int(t, "layer_struct_stride", b.layer_struct_stride);
    b.packet_cap = cfg_read_bg2d_int(t, "packet_cap", b.packet_cap);
    // A power of two has a single bit set, so subtracting 1 clears it and sets those below: 32 &
    // 31 is 0 and passes, 48 & 47 is 32 and fails. The expression is also 0 for 0, but
    // cfg_read_bg2d_int refuses a 0 from the file. A default left in place is tested as well.
    if ((b.ring_cols & (b.ring_cols - 1)) != 0) fail("widescreen.bg2d.ring_cols must be a power of two");
    b.init_func = cfg_read_bg2d_site(t, "init_func");
}

// The two backdrop lists are added to what the config holds, while the dome list replaces it: an
// empty call_sites array clears earlier entries, and an empty x_sites array changes nothing.
void cfg_read_widescreen_backdrop_dome(GameConfig& cfg, const toml::value& ws)
{
    if (has(ws, "backdrop")) {
        const toml::value& backdrop = cfgtoml::find(ws, "backdrop");
        if (has(backdrop, "x_sites")) {
            const U32List v = read_hex_list(backdrop, "x_sites", "widescreen.backdrop.x_sites");
            cfg.x_sites.insert(cfg.x_sites.end(), v.begin(), v.end());
        }
        if (has(backdrop, "unsquash_funcs")) {
            const U32List v = read_hex_list(backdrop, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs");
            cfg.unsquash_funcs.insert(cfg.unsquash_funcs.end(), v.begin(), v.end());
        }
    }
    if (has(ws, "dome")) {
        const toml::value& dome = cfgtoml::find(ws, "dome");
        if (has(dome, "call_sites")) cfg.call_sites = read_hex_list(dome, "call_sites", "widescreen.dome.call_sites");
    }
}
