// game.toml's run-time option block: the reading order, [localization], [runtime] with the warm
// CD routes, [vostran_timing] and [timing]. [video], [audio] and [controller] are read by
// runtime_video.cpp.
#include "config/runtime_read.h"

#include "config/config_values.h"
#include "config/toml_read.h"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace cfgtoml;

namespace {

// Largest LBA that fits the signed 32-bit fields of WarmCdRoute, so the checks made on the 64-bit
// TOML integer also keep the later casts from changing the value.
constexpr std::uint64_t kMaxLba = 0x7FFFFFFF;
// The messages of the checks that use these three limits spell 16, 64 and 8 as plain text, so a
// changed limit needs its message changed too.
constexpr std::size_t kMaxWarmRoutes = 16;
constexpr std::size_t kMaxRouteLbas = 64;
constexpr std::size_t kMaxGatePredicates = 8;

const char* const kPersistDirKey = "runtime.overlay_capture_persist_dir";
const char* const kRegionFloorMessage =
    "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): {}";

// Takes finished text, not a pattern: callers run fmt::format first, so braces inside a user's
// value are printed as they stand.
[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

void read_bool_into(const toml::value& table, const char* key, bool& field)
{
    if (has(table, key)) field = read_bool(table, key);
}

void read_optional_bool(const toml::value& table, const char* key, std::optional<bool>& field)
{
    if (has(table, key)) field = read_bool(table, key);
}

// A command text: present only when the key holds a non-empty string.
void read_command(const toml::value& table, const char* key, std::optional<std::string>& field)
{
    if (!has(table, key)) return;
    std::string text = read_string(table, key);
    // An empty text is treated like an absent key and leaves the optional unset, unlike
    // window_title, where an empty text is stored.
    if (!text.empty()) field = std::move(text);
}

void read_localization(RuntimeOptions& o, const toml::value& root)
{
    if (!has(root, "localization")) return;
    const toml::value& loc = cfgtoml::find(root, "localization");
    if (has(loc, "language")) o.language = read_string(loc, "language");
    // Read after "language", so "default" wins when both keys are present; read_runtime later lets
    // [runtime] language replace either one.
    if (has(loc, "default")) o.language = read_string(loc, "default");
    if (!has(loc, "languages")) return;
    const toml::value& list = cfgtoml::find(loc, "languages");
    // Any type other than an array is ignored without an error, while a non-table element inside
    // an array is an error.
    if (!list.is_array()) return;
    for (const toml::value& entry : list.as_array()) {
        entry.as_table();  // every element must be a table (the library's type error otherwise)
        if (!has(entry, "code")) continue;
        LanguageEntry e;
        e.code = read_string(entry, "code");
        e.label = has(entry, "label") ? read_string(entry, "label") : e.code;
        if (!e.code.empty()) o.languages.push_back(std::move(e));
    }
}

// overlay_capture_persist_dir stays relative to the project and inside it.
void check_persist_dir(const std::string& text)
{
    if (text.find('\0') != std::string::npos) fail(fmt::format("{} must not contain a NUL byte", kPersistDirKey));
    auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!text.empty() && is_sep(text[0])) fail(fmt::format("{} must be project-relative", kPersistDirKey));
    // A drive prefix is refused even without a separator after it: "C:saves" fails just like
    // "C:/saves".
    if (text.size() >= 2 && text[1] == ':' && (is_letter(text[0]) || is_sep(text[0]))) {
        fail(fmt::format("{} must be project-relative", kPersistDirKey));
    }
    // Walks the text one component at a time, splitting at both kinds of slash on every platform.
    // "a/../b" gives "a", then ".." and fails, even though the path would end inside the project;
    // "a/..b" passes because whole components are compared.
    std::size_t start = 0;
    // The bound includes text.size() so that the empty piece after a trailing separator, or an
    // empty text, is visited once; compare accepts a start equal to the size.
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !is_sep(text[end])) ++end;
        if (text.compare(start, end - start, "..") == 0) {
            fail(fmt::format("{} must stay inside the project", kPersistDirKey));
        }
        start = end + 1;
    }
}

std::uint32_t read_region_floor(const toml::value& runtime)
{
    const toml::value& v = cfgtoml::find(runtime, "overlay_region_floor");
    std::uint32_t floor = 0;
    if (v.is_string()) {
        floor = cfg_read_hex_field(v.as_string().str, "runtime.overlay_region_floor");
    } else {
        const std::int64_t n = v.as_integer();  // any other type: the library's integer type error
        // Must come before the cast: 0x100010000 would otherwise be cut to 0x10000 and pass the
        // page test.
        if (std::uint64_t(n) > 0xFFFFFFFFull) fail(fmt::format(fmt::runtime(kRegionFloorMessage), n));
        floor = std::uint32_t(n);
    }
    // Clears the top three bits and the low 16, leaving the 64 KiB page of the physical address.
    // 0x80012345 gives 0x10000 and passes, 0x8000FFFF gives 0 and fails, and 0x807FFFFF gives
    // 0x7F0000, the last page accepted. The value returned keeps the prefix as written.
    const std::uint32_t page = floor & 0x1FFF0000u;
    if (page < 0x10000u || page > 0x7F0000u) {
        fail(fmt::format(fmt::runtime(kRegionFloorMessage), fmt::format("0x{:08X}", floor)));
    }
    return floor;
}

// Both spellings go through cfg_read_warm_cd_routes, so they share one set of checks and one list.
// The single table is read first: its route leads the list, and the routes of the array are
// checked for duplicates against it.
void read_warm_routes(RuntimeOptions& o, const toml::value& runtime)
{
    if (has(runtime, "warm_cd_route")) {
        std::fputs("korvinale: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n",
                   stderr);
        cfg_read_warm_cd_routes(o, cfgtoml::find(runtime, "warm_cd_route"), "[runtime.warm_cd_route]");
    }
    if (has(runtime, "warm_cd_routes")) {
        const toml::array& routes = cfgtoml::find(runtime, "warm_cd_routes").as_array();
        // A present but empty array is an error, not a way to ask for no routes; leaving the key
        // out does that. The limit counts the array alone.
        if (routes.empty() || routes.size() > kMaxWarmRoutes) {
            fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        }
        for (std::size_t i = 0; i < routes.size(); ++i) {
            if (!routes[i].is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
            cfg_read_warm_cd_routes(o, routes[i], fmt::format("[[runtime.warm_cd_routes]] entry {}", i));
        }
    }
}

void read_runtime(RuntimeOptions& o, const toml::value& root, const fs::path& project_root)
{
    if (!has(root, "runtime")) return;
    const toml::value& rt = cfgtoml::find(root, "runtime");

    if (has(rt, "language")) o.language = read_string(rt, "language");
    if (has(rt, "debug_port")) {
        o.debug_port = std::uint16_t(
            read_unsigned_range(rt, "debug_port", 0, 65535, "[runtime] debug_port out of range (0..65535): {}"));
    }
    if (has(rt, "window_title")) o.window_title = read_string(rt, "window_title");
    if (has(rt, "controller")) {
        const std::string c = cfg_ascii_lower(read_string(rt, "controller"));
        if (c != "digital" && c != "dualshock") {
            fail(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", c));
        }
        o.controller = c;
    }
    if (has(rt, "memcard_dir")) o.memcard_dir = resolve_option_path(project_root, read_string(rt, "memcard_dir"));
    if (has(rt, "disc_speed")) o.disc_speed = read_string(rt, "disc_speed");
    if (has(rt, "instant_max_per_frame")) {
        o.instant_max_per_frame = std::uint32_t(read_unsigned_range(
            rt, "instant_max_per_frame", 1, 4096, "[runtime] instant_max_per_frame out of range (1..4096): {}"));
    }
    read_warm_routes(o, rt);
    read_bool_into(rt, "fast_boot", o.fast_boot);
    read_bool_into(rt, "openbios", o.openbios);
    read_bool_into(rt, "bios_hle", o.bios_hle);
    read_bool_into(rt, "bios_hle_keep_intro", o.bios_hle_keep_intro);
    read_bool_into(rt, "hide_hidden_mod_features", o.hide_hidden_mod_features);
    read_bool_into(rt, "hle_scheduler", o.hle_scheduler);
    if (has(rt, "game_mismatch")) {
        const std::string m = cfg_ascii_lower(read_string(rt, "game_mismatch"));
        if (m != "interpret" && m != "stop") {
            fail(fmt::format("[runtime] game_mismatch must be 'interpret' or 'stop', got '{}'", m));
        }
        o.game_mismatch = m;
    }
    read_bool_into(rt, "overlay_cache", o.overlay_cache);
    read_bool_into(rt, "overlay_capture_history", o.overlay_capture_history);
    if (has(rt, "overlay_capture_persist_dir")) {
        std::string dir = read_string(rt, "overlay_capture_persist_dir");
        check_persist_dir(dir);
        o.overlay_capture_persist_dir = std::move(dir);
    }
    read_optional_bool(rt, "turbo_loads", o.turbo_loads);
    read_optional_bool(rt, "offer_turbo_loads", o.offer_turbo_loads);
    read_bool_into(rt, "turbo_audio_sink", o.turbo_audio_sink);
    read_bool_into(rt, "idle_skip", o.idle_skip);
    read_command(rt, "overlay_autocompile_cmd", o.overlay_autocompile_cmd);
    read_command(rt, "overlay_autocompile_cmd_tcc", o.overlay_autocompile_cmd_tcc);
    if (has(rt, "overlay_backend")) o.overlay_backend = read_string(rt, "overlay_backend");
    if (has(rt, "overlay_region_floor")) o.overlay_region_floor = read_region_floor(rt);
    if (has(rt, "overlay_native_block")) {
        for (std::uint32_t a : read_hex_list(rt, "overlay_native_block", "runtime.overlay_native_block")) {
            o.overlay_native_block.push_back(a);
        }
    }
}

void read_title_timing_table(RuntimeOptions& o, const toml::value& root)
{
    if (!has(root, "vostran_timing")) return;
    const toml::value& vt = cfgtoml::find(root, "vostran_timing");
    vt.as_table();  // a present table must be a table
    // The presence of the table is the switch: an empty [vostran_timing] already turns it on, with
    // mode "stock" and both extras at 0.
    o.vostran_timing = true;
    if (has(vt, "mode")) o.mode = cfg_ascii_lower(read_string(vt, "mode"));
    if (has(vt, "extra_early")) o.extra_early = cfg_read_title_timing(vt, "extra_early");
    if (has(vt, "extra_late")) o.extra_late = cfg_read_title_timing(vt, "extra_late");
}

// "addr" and "value" are read without a presence test, so leaving one out ends in the library's
// error; "size" and "mask" keep 4 and 0xFFFFFFFF when absent.
CycleScaleGatePredicate read_gate_predicate(const toml::value& table)
{
    CycleScaleGatePredicate p;
    p.addr = cfg_read_cycle_scale_gate(table, "addr");
    p.value = cfg_read_cycle_scale_gate(table, "value");
    if (has(table, "size")) p.size = cfg_read_cycle_scale_gate(table, "size");
    if (has(table, "mask")) p.mask = cfg_read_cycle_scale_gate(table, "mask");
    const bool size_ok = p.size == 1 || p.size == 2 || p.size == 4;
    // Aligned to the size, and within the first 8 MiB of physical memory under any prefix.
    const std::uint32_t bad_bits = ((p.size - 1) & 0x7FFFFFu) | 0x1F800000u;
    // For size 4, bad_bits is 0x1F800003: 0x80012344 passes, 0x80012346 fails on bit 1, and
    // 0x1F800000 fails as outside main RAM. The size test also covers size 0, for which size - 1
    // wraps around.
    if (!size_ok || (p.addr & bad_bits) != 0) {
        fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
    }
    return p;
}

void read_timing(RuntimeOptions& o, const toml::value& root)
{
    if (!has(root, "timing")) return;
    const toml::value& t = cfgtoml::find(root, "timing");
    if (has(t, "guest_cycle_scale")) {
        o.guest_cycle_scale = std::int32_t(
            read_unsigned_range(t, "guest_cycle_scale", 1, 64, "[timing] guest_cycle_scale must be 1..64"));
    }
    read_bool_into(t, "guest_cycle_scale_gated", o.guest_cycle_scale_gated);
    if (!has(t, "guest_cycle_scale_gate")) return;
    const toml::value& gate = cfgtoml::find(t, "guest_cycle_scale_gate");
    // A single table is the short form of a one-element array. Any other type meets the library's
    // error at as_array, and an empty array gives no predicates.
    if (gate.is_table()) {
        o.guest_cycle_scale_gate.push_back(read_gate_predicate(gate));
        return;
    }
    const toml::array& list = gate.as_array();
    if (list.size() > kMaxGatePredicates) fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
    for (const toml::value& predicate : list) o.guest_cycle_scale_gate.push_back(read_gate_predicate(predicate));
}

}  // namespace

namespace cfgtoml {

std::int64_t read_unsigned_range(const toml::value& table, const char* key, std::uint64_t lo, std::uint64_t hi,
                                 const char* message)
{
    const std::int64_t v = read_int(table, key);
    if (std::uint64_t(v) < lo || std::uint64_t(v) > hi) fail(fmt::format(fmt::runtime(message), v));
    return v;
}

fs::path resolve_option_path(const fs::path& project_root, const std::string& text)
{
    if (!text.empty()) return cfg_resolve_path(project_root, text);
    // Joining an empty text would leave a trailing separator; the root is named as it is.
    if (project_root.is_absolute()) return project_root;
    std::error_code ec;
    fs::path abs = fs::absolute(project_root, ec);
    return ec ? project_root : abs;
}

}  // namespace cfgtoml

// Builds the route in a local record and appends it as the last step, so a route that fails a
// check leaves the list as it was.
void cfg_read_warm_cd_routes(RuntimeOptions& options, const toml::value& route, const std::string& name)
{
    if (!has(route, "arm_lba") || !has(route, "lbas")) fail(name + " arm_lba and lbas are required");
    WarmCdRoute r;
    const std::int64_t arm = read_int(route, "arm_lba");
    if (std::uint64_t(arm) > kMaxLba) fail(fmt::format("{} arm_lba out of range: {}", name, arm));
    r.arm_lba = std::int32_t(arm);

    const toml::value& lbas = cfgtoml::find(route, "lbas");
    if (!lbas.is_array() || lbas.as_array().empty() || lbas.as_array().size() > kMaxRouteLbas) {
        fail(name + " lbas must contain 1..64 entries");
    }
    for (const toml::value& element : lbas.as_array()) {
        const std::int64_t lba = element.as_integer();
        if (std::uint64_t(lba) > kMaxLba) fail(fmt::format("{} LBA out of range: {}", name, lba));
        r.lbas.push_back(std::int32_t(lba));
    }

    // This is the route's own limit: when absent it stays at 32 and does not take over [runtime]
    // instant_max_per_frame, which is a separate field.
    if (has(route, "instant_max_per_frame")) {
        const std::int64_t n = read_int(route, "instant_max_per_frame");
        if (std::uint64_t(n) < 1 || std::uint64_t(n) > 4096) {
            fail(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", name, n));
        }
        r.instant_max_per_frame = std::int32_t(n);
    }

    // Two routes clash when arm_lba and the first LBA both match; later LBAs are not compared.
    // With arm 100, the lists 200, 201 and 200, 300 clash, while 201, 300 is accepted next to
    // either. front() needs no test of its own because empty lists were refused above.
    for (const WarmCdRoute& earlier : options.warm_cd_routes) {
        if (earlier.arm_lba == r.arm_lba && earlier.lbas.front() == r.lbas.front()) {
            fail(fmt::format("{} duplicates route arm {} / first LBA {}", name, r.arm_lba, r.lbas.front()));
        }
    }
    options.warm_cd_routes.push_back(std::move(r));
}

std::int32_t cfg_read_title_timing(const toml::value& table, const char* key)
{
    const std::int64_t v = read_int(table, key);
    if (std::uint64_t(v) > 60) fail(fmt::format("[vostran_timing] {} out of range (0..60): {}", key, v));
    return std::int32_t(v);
}

// Serves all four predicate keys, so it checks only that the value fits in 32 bits;
// read_gate_predicate tests size and alignment once both are known.
std::uint32_t cfg_read_cycle_scale_gate(const toml::value& predicate, const char* key)
{
    const std::int64_t v = read_int(predicate, key);
    if (std::uint64_t(v) > 0xFFFFFFFFull) {
        fail(fmt::format("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", key));
    }
    return std::uint32_t(v);
}

// Lets a user write bloom = 1 as well as 1.0, where as_floating alone would reject the integer.
// TOML floats include nan and inf, so a caller with a range has to refuse or replace them itself.
double cfg_get_number(const toml::value& table, const char* key)
{
    const toml::value& v = cfgtoml::find(table, key);
    if (v.is_integer()) return double(v.as_integer());
    return v.as_floating();  // a float, or the library's floating-point type error
}

void cfg_read_runtime_options(RuntimeOptions& options, const toml::value& root, const fs::path& project_root)
{
    // Needed because the readers write only the keys that are present and append to the lists:
    // without the reset, a second call on the same record would keep old values and report its own
    // warm routes as duplicates.
    options = RuntimeOptions{};
    // Has to come before read_runtime so that [runtime] language overrides [localization]. When a
    // reader throws, the record keeps the fields read so far; nothing is rolled back.
    read_localization(options, root);
    read_runtime(options, root, project_root);
    read_title_timing_table(options, root);
    read_timing(options, root);
    cfg_read_runtime_video(options, root, project_root);
    cfg_read_runtime_audio(options, root);
    cfg_read_runtime_controller(options, root);
}
