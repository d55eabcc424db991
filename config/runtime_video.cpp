// game.toml's run-time option block, second half: [video], [audio] and [controller].
#include "config/runtime_read.h"

#include "config/config_values.h"
#include "config/runtime_values.h"
#include "config/toml_read.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace cfgtoml;

namespace {

[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

// One accepted text of a text-valued key and the value stored for it.
struct TextChoice {
    const char* text;
    std::int32_t value;
};

// The length N is taken from the table passed in, so a new row is picked up without further change
// here; the list of names inside the message is written by hand and has to be extended with it.
template <std::size_t N>
void read_choice(const toml::value& table, const char* key, const TextChoice (&choices)[N], const char* message,
                 std::int32_t& field)
{
    if (!has(table, key)) return;
    const std::string text = read_string(table, key);
    for (const TextChoice& c : choices) {
        // Case counts here, unlike for the [runtime] controller and game_mismatch texts, which are
        // lowercased first: "FXAA" is refused.
        if (text == c.text) {
            field = c.value;
            return;
        }
    }
    fail(fmt::format(fmt::runtime(message), text));
}

void read_bool_into(const toml::value& table, const char* key, bool& field)
{
    if (has(table, key)) field = read_bool(table, key);
}

// The result is cast to 32 bits after the check, so a caller must pass a hi no larger than
// 0x7FFFFFFF; the largest one passed in this file is 7680.
void read_range_into(const toml::value& table, const char* key, std::uint64_t lo, std::uint64_t hi,
                     const char* message, std::int32_t& field)
{
    if (has(table, key)) field = std::int32_t(read_unsigned_range(table, key, lo, hi, message));
}

// A number of output lines: an integer 2..8640 or a text of cfg_parse_resolution. Every other
// value, of any type, fails with `message`.
void read_resolution(const toml::value& table, const char* key, const char* message, std::int32_t& field)
{
    if (!has(table, key)) return;
    const toml::value& v = cfgtoml::find(table, key);
    std::int32_t lines = 0;
    // An integer has to be a line count, so the special values are reachable only as text:
    // "native" stores 1 and "display" stores -1, while the integers 1 and -1 are refused. The text
    // "720" works like the integer 720.
    if (v.is_integer()) {
        const std::uint64_t n = std::uint64_t(v.as_integer());
        if (n < std::uint64_t(k_cfg_resolution_min_lines) || n > std::uint64_t(k_cfg_resolution_max_lines)) {
            fail(message);
        }
        lines = std::int32_t(n);
    } else if (!v.is_string() || v.as_string().str.find('\0') != std::string::npos ||
               !cfg_parse_resolution(v.as_string().str.c_str(), &lines)) {
        // Reached for a wrong type, an unknown text, a number out of range and a text holding a
        // NUL. The NUL test precedes the parser because that works on a C string and would take
        // "720p", a NUL and more text as plain "720p".
        fail(message);
    }
    field = lines;
}

// A signed integer in lo..hi, compared on the 64-bit TOML value, so a value outside the 32-bit
// field is refused instead of being cut to its low bits.
void read_signed_range(const toml::value& table, const char* key, std::int64_t lo, std::int64_t hi,
                       const char* message, std::int32_t& field)
{
    if (!has(table, key)) return;
    const std::int64_t v = read_int(table, key);
    if (v < lo || v > hi) fail(fmt::format(fmt::runtime(message), v));
    field = std::int32_t(v);
}

// A 32-bit value of any meaning: accepted when it fits in 32 bits as a signed or an unsigned
// number (both give the same bits), refused otherwise.
void read_any_32(const toml::value& table, const char* key, std::int32_t& field)
{
    if (!has(table, key)) return;
    const std::int64_t v = read_int(table, key);
    // The range joins both readings of 32 bits, from -0x80000000 to 0xFFFFFFFF. 4294967295 and -1
    // both end as -1, and 0x80012345 (2147558213) is stored as -2147409083, so a reader that wants
    // the unsigned number has to cast the field back.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::int64_t(0xFFFFFFFFll)) {
        fail(fmt::format("[video] {} does not fit in 32 bits: {}", key, v));
    }
    field = std::int32_t(std::uint32_t(v));
}

const TextChoice kAntialiasingModes[] = {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}};
// The numbers are what RuntimeOptions stores, and they need not be consecutive: "xbr" is 3 and no
// text gives 2. Renumbering a row changes what readers of the field see.
const TextChoice kTextureFilters[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
const TextChoice kFmvFilters[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
const TextChoice kRenderers[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
const TextChoice kTextureLods[] = {{"off", 0}, {"mipmap", 1}};
// Two texts may share a value: "on" and "scaled" both store 1 here, as "off" and "immediate" both
// store 0 in kVsyncModes.
const TextChoice kDitherings[] = {{"off", 0}, {"on", 1}, {"scaled", 1}, {"fine", 2}};
const TextChoice kPgxpSeams[] = {{"off", 0}, {"fine", 1}, {"wide", 2}};
const TextChoice kCrtFilters[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
const TextChoice kFrameGenerationMethods[] = {{"redraw", 0}, {"reprojection", 1}};
// The one table with a negative value: "adaptive" stores -1, so the vsync field is not a plain
// 0..2 number.
const TextChoice kVsyncModes[] = {{"off", 0}, {"immediate", 0}, {"on", 1}, {"vsync", 1}, {"vrr", 2}, {"adaptive", -1}};

const char* const kInternalResolutionMessage =
    "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines";
const char* const kDynamicResolutionMinMessage =
    "[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines";

}  // namespace

// The first bad key throws, so fields of keys read before it already hold their new values. Apart
// from which error is reported first, the order of the keys has no effect, since no key here
// depends on another.
void cfg_read_runtime_video(RuntimeOptions& o, const toml::value& root, const fs::path& project_root)
{
    if (!has(root, "video")) return;
    const toml::value& v = cfgtoml::find(root, "video");

    // This key and "supersample" further down are separate settings with separate fields: a whole
    // number 1..32 here, a factor stored in thousandths there.
    read_range_into(v, "supersampling", 1, 32, "[video] supersampling out of range (1..32): {}", o.supersampling);
    read_range_into(v, "depth24_trailing_margin", 0, 64, "[video] depth24_trailing_margin out of range (0..64): {}",
                    o.depth24_trailing_margin);
    read_resolution(v, "internal_resolution", kInternalResolutionMessage, o.internal_resolution);
    read_bool_into(v, "dynamic_resolution", o.dynamic_resolution);
    read_resolution(v, "dynamic_resolution_min", kDynamicResolutionMinMessage, o.dynamic_resolution_min);
    read_range_into(v, "resolution_reference_lines", 120, 1024,
                    "[video] resolution_reference_lines out of range (120..1024): {}", o.resolution_reference_lines);
    // The range starts at 640, so the 0 that the field holds by default cannot be written in the
    // file; it is had by leaving the key out.
    read_range_into(v, "window_width", 640, 7680, "[video] window_width out of range (640..7680): {}",
                    o.window_width);
    read_bool_into(v, "antialiasing", o.antialiasing);
    read_choice(v, "antialiasing_mode", kAntialiasingModes,
                "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}", o.antialiasing_mode);
    if (has(v, "bloom")) {
        const double bloom = cfg_get_number(v, "bloom");
        // Written as a negated "inside" test so that nan, which fails both comparisons, is refused
        // too; testing for bloom < 0.0 or bloom > 2.0 would let it through. The supersample check
        // below has the same form for the same reason.
        if (!(bloom >= 0.0 && bloom <= 2.0)) fail(fmt::format("[video] bloom out of range (0.0..2.0): {}", bloom));
        o.bloom = float(bloom);
    }
    if (has(v, "post_shader")) {
        const std::string shader = read_string(v, "post_shader");
        // An empty text must not reach resolve_option_path, which would answer with the project
        // root; skipping it leaves post_shader empty, as without the key.
        if (!shader.empty()) o.post_shader = resolve_option_path(project_root, shader);
    }
    if (has(v, "supersample")) {
        const double factor = cfg_get_number(v, "supersample");
        if (!(factor >= 1.0 && factor <= 4.0)) {
            fail(fmt::format("[video] supersample out of range (1.0..4.0): {}", factor));
        }
        // Stored in thousandths. The cast cuts off the fraction, so 0.5 is added first to round to
        // the nearest: 1.5 gives 1500, and 1.9999 gives 1999.9 + 0.5 = 2000.4, stored as 2000. The
        // range check keeps the result in 1000..4000.
        o.supersample = std::int32_t(factor * 1000.0 + 0.5);
    }
    read_choice(v, "texture_filtering", kTextureFilters,
                "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": {}", o.texture_filtering);
    read_choice(v, "fmv_filter", kFmvFilters,
                "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}", o.fmv_filter);
    read_choice(v, "renderer", kRenderers, "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}",
                o.renderer);
    read_bool_into(v, "offer_vulkan", o.offer_vulkan);
    read_bool_into(v, "geometry_correction", o.geometry_correction);
    read_bool_into(v, "perspective_texturing", o.perspective_texturing);
    read_bool_into(v, "pgxp_cpu_mode", o.pgxp_cpu_mode);
    if (has(v, "pgxp_tolerance")) o.pgxp_tolerance = cfg_get_number(v, "pgxp_tolerance");
    if (has(v, "pgxp_position_fallback")) o.pgxp_position_fallback = read_bool(v, "pgxp_position_fallback");
    read_bool_into(v, "pgxp_preserve_projection", o.pgxp_preserve_projection);
    read_bool_into(v, "fmv_chroma_smoothing", o.fmv_chroma_smoothing);
    read_choice(v, "texture_lod", kTextureLods, "[video] texture_lod must be \"off\" or \"mipmap\": {}",
                o.texture_lod);
    read_signed_range(v, "anisotropic_filtering", 1, 16, "[video] anisotropic_filtering must be 1..16: {}",
                      o.anisotropic_filtering);
    read_bool_into(v, "accurate_blending", o.accurate_blending);
    read_choice(v, "dithering", kDitherings, "[video] dithering must be \"on\", \"fine\" or \"off\": {}",
                o.dithering);
    read_bool_into(v, "pgxp_depth_buffer", o.pgxp_depth_buffer);
    read_bool_into(v, "pgxp_color_correction", o.pgxp_color_correction);
    if (has(v, "pgxp_depth_threshold")) o.pgxp_depth_threshold = cfg_get_number(v, "pgxp_depth_threshold");
    read_choice(v, "pgxp_seam", kPgxpSeams, "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"", o.pgxp_seam);
    read_bool_into(v, "pgxp_mod_only", o.pgxp_mod_only);
    read_choice(v, "crt_filter", kCrtFilters,
                "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}", o.crt_filter);
    read_bool_into(v, "scanlines", o.scanlines);
    if (has(v, "scanline_strength")) {
        // Corrected silently: any number becomes the nearest strength in 0.0..1.0.
        double s = cfg_get_number(v, "scanline_strength");
        // The negated test also turns nan into 0.0, which s < 0.0 would miss. -0.2 becomes 0.0,
        // 2.5 becomes 1.0 and 0.7 stays.
        if (!(s >= 0.0)) s = 0.0;
        if (s > 1.0) s = 1.0;
        o.scanline_strength = s;
    }
    read_bool_into(v, "auto_skip_fmv", o.auto_skip_fmv);
    read_bool_into(v, "offer_skip_fmv", o.offer_skip_fmv);
    // These three go through read_any_32 because a value with its top bit set, such as 0x80012345,
    // is larger than a signed 32-bit field can hold and would fail a plain signed range.
    read_any_32(v, "fmv_skip_total_table", o.fmv_skip_total_table);
    read_any_32(v, "fmv_skip_movie_id", o.fmv_skip_movie_id);
    read_any_32(v, "fmv_skip_end_total", o.fmv_skip_end_total);
    read_bool_into(v, "fmv_skip_no_xa", o.fmv_skip_no_xa);
    read_signed_range(v, "fmv_skip_no_xa_hold", 4, 3600, "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks",
                      o.fmv_skip_no_xa_hold);
    read_bool_into(v, "low_latency_input", o.low_latency_input);
    read_bool_into(v, "texture_window_batching", o.texture_window_batching);
    read_bool_into(v, "render_thread", o.render_thread);
    read_bool_into(v, "present_thread", o.present_thread);
    read_bool_into(v, "frame_generation", o.frame_generation);
    read_choice(v, "frame_generation_method", kFrameGenerationMethods,
                "[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}", o.frame_generation_method);
    read_choice(v, "vsync", kVsyncModes, "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}",
                o.vsync);
    read_bool_into(v, "frame_interpolation", o.frame_interpolation);
    if (has(v, "frame_interpolation_fps")) {
        const std::int64_t fps = read_int(v, "frame_interpolation_fps");
        // Lets through 0 and 90..0x7FFFFFFF, so 60 and -1 are refused. The upper bound protects
        // the cast: 4294967296 would otherwise be cut to 0 and read as the display setting.
        if (fps != 0 && (fps < 90 || fps > std::numeric_limits<std::int32_t>::max())) {
            fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        }
        o.frame_interpolation_fps = std::int32_t(fps);
    }
    read_bool_into(v, "offer_frame_interpolation", o.offer_frame_interpolation);
    if (has(v, "aspect_ratio")) {
        const std::string text = read_string(v, "aspect_ratio");
        // The parser stores both elements only on success, so the pair is never half changed. The
        // NUL test comes first because the parser takes a C string and would accept "16:9" as the
        // start of a longer text.
        if (text.find('\0') != std::string::npos ||
            !cfg_parse_aspect_ratio(text.c_str(), &o.aspect_ratio[0], &o.aspect_ratio[1])) {
            fail(fmt::format("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 "
                             "(e.g. \"4:3\", \"16:9\"): {}",
                             text));
        }
    }
}

void cfg_read_runtime_audio(RuntimeOptions& o, const toml::value& root)
{
    if (!has(root, "audio")) return;
    const toml::value& a = cfgtoml::find(root, "audio");
    read_range_into(a, "buffer_ms", 30, 500, "[audio] buffer_ms out of range (30..500): {}", o.buffer_ms);
    read_bool_into(a, "spu_hq", o.spu_hq);
}

// Reading order decides the pad modes: default_analog, then p1_analog and p2_analog, then
// default_mode, then p1_mode and p2_mode, later keys overwriting earlier ones. With default_analog
// = true and p2_analog = false, pad 1 is analog and pad 2 digital; adding default_mode replaces
// both, and p2_mode then replaces pad 2 alone. Moving a block changes which key wins.
void cfg_read_runtime_controller(RuntimeOptions& o, const toml::value& root)
{
    if (!has(root, "controller")) return;
    const toml::value& c = cfgtoml::find(root, "controller");

    auto analog_mode = [](bool analog) { return analog ? CFG_PAD_ANALOG : CFG_PAD_DIGITAL; };
    if (has(c, "default_analog")) {
        o.p1_mode = o.p2_mode = analog_mode(read_bool(c, "default_analog"));
        // Set by each of the mode keys whatever its value, so that modes written in the file can
        // be told from the defaults even when they are equal.
        o.pad_modes_given = true;
    }
    if (has(c, "p1_analog")) {
        o.p1_mode = analog_mode(read_bool(c, "p1_analog"));
        o.pad_modes_given = true;
    }
    if (has(c, "p2_analog")) {
        o.p2_mode = analog_mode(read_bool(c, "p2_analog"));
        o.pad_modes_given = true;
    }
    if (has(c, "default_mode")) {
        o.p1_mode = o.p2_mode = cfg_parse_pad_mode(read_string(c, "default_mode"), CFG_PAD_ANALOG);
        o.pad_modes_given = true;
    }
    if (has(c, "p1_mode")) {
        o.p1_mode = cfg_parse_pad_mode(read_string(c, "p1_mode"), CFG_PAD_ANALOG);
        o.pad_modes_given = true;
    }
    if (has(c, "p2_mode")) {
        o.p2_mode = cfg_parse_pad_mode(read_string(c, "p2_mode"), CFG_PAD_ANALOG);
        o.pad_modes_given = true;
    }
    if (has(c, "p1_device")) {
        std::string device = read_string(c, "p1_device");
        // An empty device text counts as not given and leaves the optional unset.
        if (!device.empty()) o.p1_device = std::move(device);
    }
    if (has(c, "p2_device")) {
        std::string device = read_string(c, "p2_device");
        if (!device.empty()) o.p2_device = std::move(device);
    }
    read_bool_into(c, "lock_mode", o.lock_mode);
    read_bool_into(c, "lock_device", o.lock_device);
    if (has(c, "deadzone")) {
        // 0 is in range and sets the optional, so the record still shows a difference between a
        // written 0 and an absent key.
        o.deadzone = std::int32_t(
            read_unsigned_range(c, "deadzone", 0, 32767, "[controller] deadzone out of range (0..32767): {}"));
    }
    if (has(c, "multitap_port")) {
        o.multitap_port = std::int32_t(
            read_unsigned_range(c, "multitap_port", 1, 2, "[controller] multitap_port must be 1 or 2, got {}"));
    }
    if (has(c, "multitap")) o.multitap = read_bool(c, "multitap");
    if (has(c, "multitap_analog")) o.multitap_analog = read_bool(c, "multitap_analog");
    read_bool_into(c, "legacy_pad_config", o.legacy_pad_config);
    if (has(c, "direct_shortcut")) {
        const std::string shortcut = read_string(c, "direct_shortcut");
        // The names are compared exactly, case included. An empty text is refused as well, so
        // having no shortcut means leaving the key out.
        if (shortcut != "rewind" && shortcut != "save_state_menu" && shortcut != "fast_forward" &&
            shortcut != "fast_forward_toggle") {
            fail(fmt::format("[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or "
                             "fast_forward_toggle, got '{}'",
                             shortcut));
        }
        // The two keys depend on each other in one direction: a shortcut without a button is an
        // error, while direct_shortcut_button alone is ignored, since it is read only in this
        // block. The button text itself is stored as read.
        if (!has(c, "direct_shortcut_button")) fail("[controller] direct_shortcut needs direct_shortcut_button");
        o.direct_shortcut = shortcut;
        o.direct_shortcut_button = read_string(c, "direct_shortcut_button");
    }
    if (has(c, "anti_deadzone")) {
        o.anti_deadzone = std::int32_t(
            read_unsigned_range(c, "anti_deadzone", 0, 32767, "[controller] anti_deadzone out of range (0..32767): {}"));
    }
}
