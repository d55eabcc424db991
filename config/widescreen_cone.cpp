// game.toml [widescreen.cull.aspect_cone]: the cone's guest data (forward address, object type
// offset, default registers, three object queues) and its [[...sites]], each a signed SLTI or
// SLT with a cosine threshold.
#include "config/widescreen_read.h"

#include "config/config_values.h"
#include "config/toml_read.h"

#include <fmt/format.h>

#include <set>
#include <stdexcept>

using namespace cfgtoml;

namespace {

// Turns the aspect_cone table into an AspectCone; its own checks throw std::runtime_error naming
// the file. Scalars come first, then the three parallel queue arrays, which check_queues tests
// together, and last the sites, which take missing registers from the scalars already stored. The
// record is built in a local and handed over once the last site has passed, so a throw leaves the
// caller's cone as it was. Sites count as duplicates when their addresses match under the mask
// below, which drops the top three bits and the low two.
constexpr std::uint32_t kPhysWordMask = 0x1FFFFFFC;

[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

// An optional integer that reads as 0 when absent or when it holds another TOML type.
std::int64_t optional_int(const toml::value& table, const char* key)
{
    if (!has(table, key)) return 0;
    const toml::value& v = cfgtoml::find(table, key);
    return v.is_integer() ? v.as_integer() : 0;
}

// True for a negative value as well, so one call tests the range 0..limit. The comparison is made
// in 64 bits before the caller narrows: 4294967297 is refused against 31, where a cast first would
// have made it register 1.
bool above(std::int64_t v, std::int64_t limit)
{
    return v < 0 || v > limit;
}

// Capacities are TOML integers, unlike the strings that cfg_read_aspect_cone_triple reads. An
// entry of 4294967297 is stored as 0xFFFFFFFF, which check_queues then refuses; a plain cast would
// have stored a plausible 1.
void read_capacities(const toml::value& cone, const std::string& path, std::uint32_t out[3])
{
    const toml::array& values = cfgtoml::find(cone, "queue_capacities").as_array();
    if (values.size() != 3) {
        fail(fmt::format("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", path,
                         "queue_capacities"));
    }
    std::int64_t v[3];
    for (int i = 0; i < 3; ++i) v[i] = values[std::size_t(i)].as_integer();
    for (int i = 0; i < 3; ++i) {
        if (v[i] < 0) {
            fail(fmt::format("{}: [widescreen.cull.aspect_cone] {} values must be non-negative", path,
                             "queue_capacities"));
        }
    }
    // Values beyond 32 bits stay visible to the range check below instead of wrapping into it.
    for (int i = 0; i < 3; ++i) out[i] = v[i] > 0xFFFFFFFFll ? 0xFFFFFFFFu : std::uint32_t(v[i]);
}

// Index q ties the arrays together: count address, capacity and type mask q belong to one queue.
// Needs queue_reserve and all three arrays filled in beforehand.
void check_queues(const AspectCone& c, const std::string& path)
{
    for (int q = 0; q < 3; ++q) {
        if ((c.queue_count_addrs[q] & 1) != 0) {
            fail(fmt::format("{}: [widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned",
                             path));
        }
        if (c.queue_capacities[q] < 1 || c.queue_capacities[q] > 32767) {
            fail(fmt::format("{}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]", path));
        }
        // The reserve may reach 256; with that reserve a capacity of 256 fails and 257 passes.
        if (!(c.queue_reserve < c.queue_capacities[q])) {
            fail(fmt::format("{}: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue "
                             "capacity",
                             path));
        }
        // Looking back at earlier queues covers each pair once: 1 with 0, then 2 with 0 and 1.
        // Masks 0x3 and 0x6 clash on bit 1; a zero mask clashes with nothing.
        for (int earlier = 0; earlier < q; ++earlier) {
            if ((c.queue_type_masks[q] & c.queue_type_masks[earlier]) != 0) {
                fail(fmt::format("{}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap", path));
            }
        }
    }
}

// Works on the instruction's encoding. The unsigned forms, opcode 0x0B and function 0x2B, fail.
// For example 0x28620155 is slti $2,$3,341 and passes, as its top six bits are 0x0A.
bool is_signed_slt(std::uint32_t word)
{
    if ((word >> 26) == 0x0A) return true;  // SLTI
    return (word >> 26) == 0 && ((word >> 6) & 31) == 0 && (word & 63) == 0x2A;  // SLT
}

AspectConeSite read_site(const toml::value& entry, const AspectCone& cone, const std::string& path)
{
    AspectConeSite s;
    s.address = read_hex(entry, "address", "widescreen.cull.aspect_cone.sites.address");
    s.expected = read_hex(entry, "expected", "widescreen.cull.aspect_cone.sites.expected");
    if (!is_signed_slt(s.expected)) {
        fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT", path));
    }
    // A threshold of another TOML type counts as absent; an SLTI then lends its immediate.
    std::int64_t threshold = 0;
    const bool given = has(entry, "cosine_threshold") && cfgtoml::find(entry, "cosine_threshold").is_integer();
    if (given) {
        threshold = cfgtoml::find(entry, "cosine_threshold").as_integer();
    } else if ((s.expected >> 26) == 0x0A) {
        // Taken without sign extension, so a negative immediate such as 0xFF00 becomes 65280 and
        // fails the range test below, while 0x28620155 gives 341.
        threshold = s.expected & 0xFFFF;
    }
    // An SLT without a threshold arrives here as 0, so this test also makes the key compulsory for
    // it. An explicit 0 on an SLTI is refused, not replaced by the immediate.
    if (threshold < 1 || threshold > 1023) {
        fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is "
                         "required for SLT)",
                         path));
    }
    s.cosine_threshold = std::uint32_t(threshold);
    s.object_reg = cfg_read_cone_site_register(entry, path, "object_reg", cone.object_reg);
    s.x_reg = cfg_read_cone_site_register(entry, path, "x_reg", cone.x_reg);
    s.z_reg = cfg_read_cone_site_register(entry, path, "z_reg", cone.z_reg);
    s.y_reg = cfg_read_cone_site_register(entry, path, "y_reg", cone.y_reg);
    if (has(entry, "queue_guard")) {
        const toml::value& guard = cfgtoml::find(entry, "queue_guard");
        // A guard that is not a boolean is ignored and the record's default stays.
        if (guard.is_boolean()) s.queue_guard = guard.as_boolean() ? 1 : 0;
    }
    if ((s.address & 3) != 0) {
        fail(fmt::format("{}: aspect-cone address 0x{:08X} is not instruction-aligned", path, s.address));
    }
    return s;
}

}  // namespace

void cfg_read_aspect_cone_triple(const toml::value& cone, const std::string& path, const char* key,
                                 std::uint32_t out[3])
{
    const toml::array& values = cfgtoml::find(cone, key).as_array();
    if (values.size() != 3) {
        fail(fmt::format("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", path, key));
    }
    const std::string field = std::string("widescreen.cull.aspect_cone.") + key;
    for (std::size_t i = 0; i < 3; ++i) out[i] = cfg_read_hex_field(values[i].as_string().str, field);
}

// The fallback is returned untested, which holds because read_site passes registers that
// cfg_read_aspect_cone has already limited to 0..31.
std::uint32_t cfg_read_cone_site_register(const toml::value& site, const std::string& path, const char* key,
                                          std::uint32_t fallback)
{
    if (!has(site, key)) return fallback;
    const std::int64_t v = read_int(site, key);
    if (v < 0 || v >= 32) {
        fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", path, key));
    }
    return std::uint32_t(v);
}

void cfg_read_aspect_cone(const toml::value& t, const std::string& path, AspectCone& cone)
{
    AspectCone c;
    c.forward_addr = read_hex(t, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
    const std::int64_t type_offset = read_int(t, "object_type_offset");
    // The order is object, x, z, y, with z before y; the assignments from regs[0] to regs[3] below
    // depend on it.
    const std::int64_t regs[4] = {read_int(t, "object_reg"), read_int(t, "x_reg"), read_int(t, "z_reg"),
                                  read_int(t, "y_reg")};
    const std::int64_t hysteresis = optional_int(t, "hysteresis_pixels");
    const std::int64_t reserve = optional_int(t, "queue_reserve");

    if (above(type_offset, 65535)) {
        fail(fmt::format("{}: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]", path));
    }
    for (std::int64_t r : regs) {
        if (above(r, 31)) fail(fmt::format("{}: [widescreen.cull.aspect_cone] register indices must be in [0, 31]", path));
    }
    if (above(hysteresis, 256) || above(reserve, 256)) {
        fail(fmt::format("{}: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]",
                         path));
    }
    if ((c.forward_addr & 1) != 0) {
        fail(fmt::format("{}: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned", path));
    }
    c.object_type_offset = std::uint32_t(type_offset);
    c.object_reg = std::uint32_t(regs[0]);
    c.x_reg = std::uint32_t(regs[1]);
    c.z_reg = std::uint32_t(regs[2]);
    c.y_reg = std::uint32_t(regs[3]);
    c.hysteresis_pixels = std::uint32_t(hysteresis);
    c.queue_reserve = std::uint32_t(reserve);

    cfg_read_aspect_cone_triple(t, path, "queue_count_addrs", c.queue_count_addrs);
    read_capacities(t, path, c.queue_capacities);
    cfg_read_aspect_cone_triple(t, path, "queue_type_masks", c.queue_type_masks);
    check_queues(c, path);

    if (!has(t, "sites") || cfgtoml::find(t, "sites").as_array().empty()) {
        fail(fmt::format("{}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry", path));
    }
    std::set<std::uint32_t> seen;
    for (const toml::value& entry : cfgtoml::find(t, "sites").as_array()) {
        AspectConeSite s = read_site(entry, c, path);
        // 0x80012340 and 0xA0012340 both reduce to 0x00012340 and so count as one site. read_site
        // has already refused misaligned addresses, so clearing the low bits merges no distinct
        // sites.
        if (!seen.insert(s.address & kPhysWordMask).second) {
            fail(fmt::format("{}: duplicate aspect-cone address 0x{:08X}", path, s.address));
        }
        c.sites.push_back(s);
    }
    cone = std::move(c);
}
