// game.toml's run-time option block, second half: [video], [audio] and [controller], and the
// resolution and aspect-ratio parsers they use.
#include "config/game_config.h"
#include "config/runtime_values.h"

#include "game_config_test_util.h"

#include <gtest/gtest.h>

#include <toml.hpp>

#include <cmath>

namespace fs = std::filesystem;

namespace {

// The base text goes first and the tables under test last, because a TOML header owns the keys
// after it until the next header. An empty argument leaves only the base text, which is how the
// defaults are read.
std::string with(const std::string& tables)
{
    return std::string(kGameBase) + kRecompilerBase + tables;
}

// The keys land right under a [video] header, so callers pass plain key lines ending in a newline.
// The text may open a further table itself: EveryVideoKeyIsStored ends with an [audio] header, and
// buffer_ms and spu_hq then belong to that table.
RuntimeOptions video(const GameProject& p, const std::string& keys)
{
    return p.load(with("[video]\n" + keys)).runtime_options;
}

RuntimeOptions controller(const GameProject& p, const std::string& keys)
{
    return p.load(with("[controller]\n" + keys)).runtime_options;
}

// Expected values are matched by position, not by name. A new option has to go in at the same
// place here and in both expected tuples, the defaults and the stored values. Two neighbours of
// the same type that are swapped on one side still compile and are then compared with each other's
// value.
auto video_keys(const RuntimeOptions& o)
{
    return std::make_tuple(o.supersampling, o.depth24_trailing_margin, o.internal_resolution, o.dynamic_resolution,
                           o.dynamic_resolution_min, o.resolution_reference_lines, o.window_width, o.antialiasing,
                           o.antialiasing_mode, o.bloom, o.post_shader, o.supersample, o.texture_filtering,
                           o.fmv_filter, o.renderer, o.offer_vulkan, o.geometry_correction, o.perspective_texturing,
                           o.pgxp_cpu_mode, o.pgxp_tolerance, o.pgxp_position_fallback, o.pgxp_preserve_projection,
                           o.fmv_chroma_smoothing, o.texture_lod, o.anisotropic_filtering, o.accurate_blending,
                           o.dithering, o.pgxp_depth_buffer, o.pgxp_color_correction, o.pgxp_depth_threshold,
                           o.pgxp_seam, o.pgxp_mod_only);
}

// The second group of [video] keys, closed by two keys of [audio], buffer_ms and spu_hq. The
// aspect ratio enters as two elements, so width and height are compared as numbers: "21:9" has to
// show up as 21u, 9u.
auto presentation_keys(const RuntimeOptions& o)
{
    return std::make_tuple(o.crt_filter, o.scanlines, o.scanline_strength, o.auto_skip_fmv, o.offer_skip_fmv,
                           o.fmv_skip_total_table, o.fmv_skip_movie_id, o.fmv_skip_end_total, o.fmv_skip_no_xa,
                           o.fmv_skip_no_xa_hold, o.low_latency_input, o.texture_window_batching, o.render_thread,
                           o.present_thread, o.frame_generation, o.frame_generation_method, o.vsync,
                           o.frame_interpolation, o.frame_interpolation_fps, o.offer_frame_interpolation,
                           o.aspect_ratio[0], o.aspect_ratio[1], o.buffer_ms, o.spu_hq);
}

// The optional fields keep "not given" apart from a given value: OptI{} and OptI{0} compare
// unequal, as do OptB{} and OptB{false}. The expected tuples depend on this to tell an absent key
// from one set to zero or false.
auto controller_keys(const RuntimeOptions& o)
{
    return std::make_tuple(o.pad_modes_given, o.p1_mode, o.p2_mode, o.p1_device, o.p2_device, o.lock_mode,
                           o.lock_device, o.deadzone, o.multitap_port, o.direct_shortcut, o.direct_shortcut_button,
                           o.multitap_analog, o.multitap, o.legacy_pad_config, o.anti_deadzone);
}

using OptI = std::optional<std::int32_t>;
using OptB = std::optional<bool>;
using OptD = std::optional<double>;
using OptS = std::optional<std::string>;

}  // namespace

TEST(RuntimeVideo, AbsentTablesGiveTheDefaults)
{
    GameProject p;
    const RuntimeOptions o = p.load(with("")).runtime_options;
    // Defaults are listed in stored form, not as game.toml spells them. 1000 is a supersample
    // factor of 1.0 in thousandths, renderer 1 is "opengl", dithering 1 is "on", and OptD{} and
    // OptB{} mean that pgxp_tolerance and pgxp_position_fallback were not given.
    EXPECT_EQ(video_keys(o), std::make_tuple(1, 8, 0, false, 720, 240, 0, true, 0, 0.0f, fs::path{}, 1000, 0, 0, 1,
                                             false, false, false, false, OptD{}, OptB{}, false, false, 0, 1, true, 1,
                                             false, false, 4096.0, 0, false));
    EXPECT_EQ(presentation_keys(o), std::make_tuple(0, false, 0.5, false, true, 0, 0, 0, false, 4, true, false, false,
                                                    false, false, 0, 1, false, 0, true, 4u, 3u, 180, false));
    // Both pads default to mode 1, analog, while pad_modes_given is false. The flag is the only
    // thing here that separates this state from a game.toml that asks for analog explicitly.
    EXPECT_EQ(controller_keys(o), std::make_tuple(false, 1, 1, OptS{}, OptS{}, false, false, OptI{}, OptI{}, "", "",
                                                  OptB{}, OptB{}, false, OptI{}));
}

TEST(RuntimeVideo, EveryVideoKeyIsStored)
{
    GameProject p;
    // Each value differs from the default checked in the test above, so a key that is dropped or
    // stored in another field shows up. A key added here should keep to that; a value equal to the
    // default would pass even if it were not read.
    const RuntimeOptions o = video(p,
                                   "supersampling = 32\ndepth24_trailing_margin = 0\ninternal_resolution = \"4K\"\n"
                                   "dynamic_resolution = true\ndynamic_resolution_min = 480\n"
                                   "resolution_reference_lines = 1024\nwindow_width = 640\nantialiasing = false\n"
                                   "antialiasing_mode = \"fxaa_hq\"\nbloom = 1.25\npost_shader = \"shaders/crt.glsl\"\n"
                                   "supersample = 2.5\ntexture_filtering = \"xbr\"\nfmv_filter = \"bicubic\"\n"
                                   "renderer = \"software\"\noffer_vulkan = true\ngeometry_correction = true\n"
                                   "perspective_texturing = true\npgxp_cpu_mode = true\npgxp_tolerance = -3\n"
                                   "pgxp_position_fallback = false\npgxp_preserve_projection = true\n"
                                   "fmv_chroma_smoothing = true\ntexture_lod = \"mipmap\"\nanisotropic_filtering = 16\n"
                                   "accurate_blending = false\ndithering = \"fine\"\npgxp_depth_buffer = true\n"
                                   "pgxp_color_correction = true\npgxp_depth_threshold = 100\npgxp_seam = \"wide\"\n"
                                   "pgxp_mod_only = true\n"
                                   "crt_filter = \"trinitron\"\nscanlines = true\nscanline_strength = 0.25\n"
                                   "auto_skip_fmv = true\noffer_skip_fmv = false\nfmv_skip_total_table = -7\n"
                                   "fmv_skip_movie_id = 4294967295\nfmv_skip_end_total = 12\nfmv_skip_no_xa = true\n"
                                   "fmv_skip_no_xa_hold = 3600\nlow_latency_input = false\n"
                                   "texture_window_batching = true\nrender_thread = true\npresent_thread = true\n"
                                   "frame_generation = true\nframe_generation_method = \"reprojection\"\n"
                                   "vsync = \"vrr\"\nframe_interpolation = true\nframe_interpolation_fps = 90\n"
                                   "offer_frame_interpolation = false\naspect_ratio = \"21:9\"\n"
                                   "[audio]\nbuffer_ms = 30\nspu_hq = true\n");
    // Several values change form on the way in: "4K" becomes 2160 lines, supersample 2.5 becomes
    // 2500, and the integer -3 becomes the double -3.0. The relative post_shader path is joined to
    // the project root.
    EXPECT_EQ(video_keys(o), std::make_tuple(32, 0, 2160, true, 480, 1024, 640, false, 2, 1.25f,
                                             p.dir.root() / "shaders/crt.glsl", 2500, 3, 3, 0, true, true, true, true,
                                             OptD{-3.0}, OptB{false}, true, true, 1, 16, false, 2, true, true, 100.0,
                                             2, true));
    // fmv_skip_movie_id = 4294967295 is expected as -1. The value fits in 32 unsigned bits and
    // keeps its bit pattern in the signed field, so the accepted range reaches above INT32_MAX. A
    // negative number such as -7 for fmv_skip_total_table is stored as it is.
    EXPECT_EQ(presentation_keys(o), std::make_tuple(3, true, 0.25, true, false, -7, -1, 12, true, 3600, false, true,
                                                    true, true, true, 1, 2, true, 90, false, 21u, 9u, 30, true));
}

TEST(RuntimeVideo, ResolutionKeys)
{
    GameProject p;
    struct Case { std::string value; std::int32_t lines; };
    // The values are raw TOML, quotes included, so a row can give a string or an integer. Keywords
    // ignore case, digits in quotes count as a number, and "native" and "Display" give the special
    // values 1 and -1. The number 2 is the smallest accepted here and 8640 the largest.
    const Case cases[] = {
        {"\"1080P\"", 1080}, {"\"Display\"", -1}, {"\"native\"", 1}, {"\"720\"", 720}, {"\"4\"", 4},
        {"\"8640\"", 8640},  {"2", 2},            {"8640", 8640},    {"\"5k\"", 2880}, {"\"8K\"", 4320},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(video(p, "internal_resolution = " + c.value + "\n").internal_resolution, c.lines) << c.value;
        EXPECT_EQ(video(p, "dynamic_resolution_min = " + c.value + "\n").dynamic_resolution_min, c.lines) << c.value;
    }
    // The message names the key but not the rejected value, so one text per key serves the whole
    // list of bad values below.
    const std::string internal =
        "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines";
    const std::string dynamic =
        "[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines";
    // The number 1 is refused although "native" is stored as 1: that value can be reached by the
    // keyword only. A float, a boolean and an array give this same message instead of
    // toml::type_error. The last entry is a TOML escape for a zero character after 720; a parser
    // that stopped at that character would accept it as 720.
    for (const char* bad : {"1", "0", "-720", "8641", "\"8641\"", "\"1\"", "\"\"", "\"720 \"", "\"4kk\"", "1080.0",
                            "true", "[1080]", "\"+720\"", "\"99999999999999999999\"",
                            "\"720\\u0000\""}) {
        EXPECT_EQ(p.error(with(std::string("[video]\ninternal_resolution = ") + bad + "\n")), internal) << bad;
        EXPECT_EQ(p.error(with(std::string("[video]\ndynamic_resolution_min = ") + bad + "\n")), dynamic) << bad;
    }
}

TEST(RuntimeVideo, NumberKeys)
{
    GameProject p;
    // The factor is stored in thousandths and rounded to the nearest one: 1.0006 * 1000 is 1000.6,
    // which gives 1001, where cutting off the fraction would give 1000. Plain integers are
    // accepted too, so 4 gives 4000, the upper limit.
    EXPECT_EQ(video(p, "supersample = 1.0006\n").supersample, 1001);
    EXPECT_EQ(video(p, "supersample = 1.5\n").supersample, 1500);
    EXPECT_EQ(video(p, "supersample = 4\n").supersample, 4000);
    EXPECT_EQ(video(p, "supersample = 1\n").supersample, 1000);
    EXPECT_EQ(video(p, "bloom = 2\n").bloom, 2.0f);
    EXPECT_EQ(video(p, "bloom = 0\n").bloom, 0.0f);
    // This key is clamped to 0.0..1.0 rather than refused: 3.0 becomes 1.0 and -2 becomes 0.0.
    // bloom and supersample behave differently and report a value outside their range as an error,
    // as the Faults test checks.
    EXPECT_EQ(video(p, "scanline_strength = 3.0\n").scanline_strength, 1.0);
    EXPECT_EQ(video(p, "scanline_strength = -2\n").scanline_strength, 0.0);
    EXPECT_EQ(video(p, "scanline_strength = 1\n").scanline_strength, 1.0);
    EXPECT_EQ(video(p, "pgxp_tolerance = 0.125\n").pgxp_tolerance, OptD{0.125});
    EXPECT_EQ(video(p, "pgxp_depth_threshold = -1.5\n").pgxp_depth_threshold, -1.5);
    // An empty post_shader leaves the field as it was.
    EXPECT_EQ(video(p, "post_shader = \"\"\n").post_shader, fs::path{});
    // An absolute path is stored without the project root in front of it, unlike the relative one
    // in EveryVideoKeyIsStored.
    EXPECT_EQ(video(p, "post_shader = \"/abs/p.glsl\"\n").post_shader, fs::path("/abs/p.glsl"));
    // Anything but a float or an integer is the library's type error.
    for (const char* key : {"bloom", "supersample", "pgxp_tolerance", "pgxp_depth_threshold", "scanline_strength"}) {
        EXPECT_THROW(video(p, std::string(key) + " = \"1.0\"\n"), toml::type_error) << key;
    }
}

TEST(RuntimeVideo, TextKeysMapToTheirValues)
{
    GameProject p;
    // The pointer to member lets one table check many different fields: each row names the field
    // that its key has to fill, and o.*c.field reads it from the loaded options.
    struct Case { std::string key; std::string text; std::int32_t RuntimeOptions::*field; std::int32_t value; };
    // Different words can share a value: "off" and "immediate" both give vsync 0, "on" and
    // "scaled" both give dithering 1. Where the expected value equals the default, such as 0 for
    // "nearest", the row shows only that the word is accepted, since an unknown word would make
    // load fail.
    const Case cases[] = {
        {"antialiasing_mode", "off", &RuntimeOptions::antialiasing_mode, 0},
        {"antialiasing_mode", "fxaa", &RuntimeOptions::antialiasing_mode, 1},
        {"texture_filtering", "nearest", &RuntimeOptions::texture_filtering, 0},
        {"texture_filtering", "bilinear", &RuntimeOptions::texture_filtering, 1},
        {"texture_filtering", "xbr", &RuntimeOptions::texture_filtering, 3},
        {"fmv_filter", "sharp", &RuntimeOptions::fmv_filter, 2},
        {"fmv_filter", "bilinear", &RuntimeOptions::fmv_filter, 1},
        {"renderer", "opengl", &RuntimeOptions::renderer, 1},
        {"renderer", "vulkan", &RuntimeOptions::renderer, 2},
        {"texture_lod", "off", &RuntimeOptions::texture_lod, 0},
        {"dithering", "off", &RuntimeOptions::dithering, 0},
        {"dithering", "on", &RuntimeOptions::dithering, 1},
        {"dithering", "scaled", &RuntimeOptions::dithering, 1},
        {"pgxp_seam", "fine", &RuntimeOptions::pgxp_seam, 1},
        {"crt_filter", "crt", &RuntimeOptions::crt_filter, 1},
        {"crt_filter", "composite", &RuntimeOptions::crt_filter, 2},
        {"frame_generation_method", "redraw", &RuntimeOptions::frame_generation_method, 0},
        {"vsync", "off", &RuntimeOptions::vsync, 0},
        {"vsync", "immediate", &RuntimeOptions::vsync, 0},
        {"vsync", "on", &RuntimeOptions::vsync, 1},
        {"vsync", "vsync", &RuntimeOptions::vsync, 1},
        {"vsync", "vrr", &RuntimeOptions::vsync, 2},
        {"vsync", "adaptive", &RuntimeOptions::vsync, -1},
    };
    for (const Case& c : cases) {
        const RuntimeOptions o = video(p, c.key + " = \"" + c.text + "\"\n");
        EXPECT_EQ(o.*c.field, c.value) << c.key << " = " << c.text;
    }
}

TEST(RuntimeVideo, Faults)
{
    GameProject p;
    struct Case { std::string keys; std::string message; };
    // Most number rows sit just outside a limit, so moving a bound by one breaks a row. The rows
    // above 32 bits need the check to run before the value is narrowed: 4294967300 is 2^32 + 4 and
    // would pass as 4 for fmv_skip_no_xa_hold, and 4294967296 would pass as 0 for
    // frame_interpolation_fps. The nan row matters because both x < 0 and x > 2 are false for it,
    // so a test written that way would let it through.
    const Case cases[] = {
        {"supersampling = 0", "[video] supersampling out of range (1..32): 0"},
        {"supersampling = 33", "[video] supersampling out of range (1..32): 33"},
        {"depth24_trailing_margin = 65", "[video] depth24_trailing_margin out of range (0..64): 65"},
        {"depth24_trailing_margin = -1", "[video] depth24_trailing_margin out of range (0..64): -1"},
        {"resolution_reference_lines = 119", "[video] resolution_reference_lines out of range (120..1024): 119"},
        {"window_width = 7681", "[video] window_width out of range (640..7680): 7681"},
        {"antialiasing_mode = \"FXAA\"", "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": FXAA"},
        {"bloom = -0.1", "[video] bloom out of range (0.0..2.0): -0.1"},
        {"bloom = 3", "[video] bloom out of range (0.0..2.0): 3"},
        {"bloom = nan", "[video] bloom out of range (0.0..2.0): nan"},
        {"supersample = 4.01", "[video] supersample out of range (1.0..4.0): 4.01"},
        {"supersample = 0.5", "[video] supersample out of range (1.0..4.0): 0.5"},
        {"texture_filtering = \"Bilinear\"",
         "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": Bilinear"},
        {"fmv_filter = \"xbr\"", "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": xbr"},
        {"renderer = \"d3d\"", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": d3d"},
        {"texture_lod = \"on\"", "[video] texture_lod must be \"off\" or \"mipmap\": on"},
        {"anisotropic_filtering = 0", "[video] anisotropic_filtering must be 1..16: 0"},
        {"anisotropic_filtering = 17", "[video] anisotropic_filtering must be 1..16: 17"},
        // Not cut to its low 32 bits (which would read as 1).
        {"anisotropic_filtering = 4294967297", "[video] anisotropic_filtering must be 1..16: 4294967297"},
        {"dithering = \"yes\"", "[video] dithering must be \"on\", \"fine\" or \"off\": yes"},
        {"pgxp_seam = \"narrow\"", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
        {"crt_filter = \"lcd\"", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": lcd"},
        {"frame_generation_method = \"blend\"",
         "[video] frame_generation_method must be \"redraw\"|\"reprojection\": blend"},
        {"vsync = \"yes\"", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": yes"},
        {"fmv_skip_no_xa_hold = 3", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"fmv_skip_no_xa_hold = 3601", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"fmv_skip_no_xa_hold = 4294967300", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"fmv_skip_total_table = 4294967296", "[video] fmv_skip_total_table does not fit in 32 bits: 4294967296"},
        {"fmv_skip_movie_id = -2147483649", "[video] fmv_skip_movie_id does not fit in 32 bits: -2147483649"},
        {"fmv_skip_end_total = 9999999999", "[video] fmv_skip_end_total does not fit in 32 bits: 9999999999"},
        {"frame_interpolation_fps = 89", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"frame_interpolation_fps = -1", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"frame_interpolation_fps = 4294967296", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"aspect_ratio = \"5:4\"",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): "
         "5:4"},
    };
    // The whole message is compared, not a part of it, so rewording an error or changing how a
    // number is printed in it needs a change in the table as well.
    for (const Case& c : cases) EXPECT_EQ(p.error(with("[video]\n" + c.keys + "\n")), c.message) << c.keys;
    // The accepted counterparts of the rows above. 0 is allowed although 89 is too low, because it
    // selects the display rate; 4 is the shortest hold, and -2147483648 is the lowest value the
    // signed field can take.
    EXPECT_EQ(video(p, "frame_interpolation_fps = 0\n").frame_interpolation_fps, 0);
    EXPECT_EQ(video(p, "fmv_skip_no_xa_hold = 4\n").fmv_skip_no_xa_hold, 4);
    EXPECT_EQ(video(p, "fmv_skip_total_table = -2147483648\n").fmv_skip_total_table, INT32_MIN);
    // A value of the wrong TOML type surfaces as toml::type_error, while a string with unusable
    // content gives the project's own message. So 1.5 is not read as a ratio, and true is not read
    // as vsync "on".
    EXPECT_THROW(video(p, "aspect_ratio = 1.5\n"), toml::type_error);
    EXPECT_THROW(video(p, "vsync = true\n"), toml::type_error);
}

TEST(RuntimeAudio, BufferAndQuality)
{
    GameProject p;
    // Both ends of 30..500 belong to the range: 500 is accepted here and 30 in
    // EveryVideoKeyIsStored, while 29 and 501 fail.
    EXPECT_EQ(p.load(with("[audio]\nbuffer_ms = 500\n")).runtime_options.buffer_ms, 500);
    EXPECT_EQ(p.error(with("[audio]\nbuffer_ms = 29\n")), "[audio] buffer_ms out of range (30..500): 29");
    EXPECT_EQ(p.error(with("[audio]\nbuffer_ms = 501\n")), "[audio] buffer_ms out of range (30..500): 501");
    // A TOML integer is not a boolean, so 1 does not count as true.
    EXPECT_THROW(p.load(with("[audio]\nspu_hq = 1\n")), toml::type_error);
}

TEST(RuntimeController, PadModesOverrideInReadingOrder)
{
    GameProject p;
    struct Case { std::string keys; std::int32_t p1; std::int32_t p2; };
    // Mode 1 is analog and 2 is digital. The default_ keys set both pads, the p1_ and p2_ keys one
    // pad, and a key read later overwrites an earlier one. With default_analog = false both pads
    // become 2; p2_mode = "Analog" then turns pad 2 back to 1, which gives 2, 1. Changing the
    // reading order changes these results.
    const Case cases[] = {
        {"default_analog = false", 2, 2},
        {"default_analog = true\np2_analog = false", 1, 2},
        {"default_analog = false\np2_mode = \"Analog\"", 2, 1},
        {"p1_analog = false\ndefault_mode = \"analog\"", 1, 1},  // default_mode is read after p1_analog
        {"default_mode = \"DIGITAL\"\np1_mode = \"analog\"", 1, 2},
        {"default_mode = \"turbo\"", 1, 1},                       // an unknown text selects analog
        {"default_analog = false\ndefault_mode = \"turbo\"", 1, 1},
        {"p1_mode = \"digital\"", 2, 1},
    };
    for (const Case& c : cases) {
        const RuntimeOptions o = controller(p, c.keys + "\n");
        // pad_modes_given has to be true in each row, also where the modes end up as 1, 1 and so
        // look like the defaults.
        EXPECT_EQ(std::make_tuple(o.pad_modes_given, o.p1_mode, o.p2_mode), std::make_tuple(true, c.p1, c.p2)) << c.keys;
    }
    // lock_mode is about the pad mode but does not choose one, so it must not raise the flag.
    EXPECT_FALSE(controller(p, "lock_mode = true\n").pad_modes_given);
}

TEST(RuntimeController, EveryKeyIsStored)
{
    GameProject p;
    // No mode key is given here, so the modes stay at 1, 1 and pad_modes_given stays false. An
    // empty p2_device counts as not given and leaves the optional empty, whereas anti_deadzone = 0
    // is a real value and is stored as OptI{0}.
    const RuntimeOptions o = controller(p,
                                        "p1_device = \"pad-0\"\np2_device = \"\"\nlock_mode = true\nlock_device = true\n"
                                        "deadzone = 32767\nmultitap_port = 2\nmultitap = false\nmultitap_analog = false\n"
                                        "legacy_pad_config = true\ndirect_shortcut = \"fast_forward_toggle\"\n"
                                        "direct_shortcut_button = \"Back\"\nanti_deadzone = 0\n");
    EXPECT_EQ(controller_keys(o), std::make_tuple(false, 1, 1, OptS{"pad-0"}, OptS{}, true, true, OptI{32767}, OptI{2},
                                                  "fast_forward_toggle", "Back", OptB{false}, OptB{false}, true,
                                                  OptI{0}));
    // The button alone is not read.
    const RuntimeOptions button_only = controller(p, "direct_shortcut_button = \"A\"\n");
    EXPECT_EQ(button_only.direct_shortcut_button, "");
}

TEST(RuntimeController, Faults)
{
    GameProject p;
    struct Case { std::string keys; std::string message; };
    // "Hybrid" has an error of its own, although other unknown mode words such as "turbo" quietly
    // select analog. Shortcut names are case-sensitive, so "Rewind" fails; that row also gives a
    // button, so the error about a missing button cannot be the one reported.
    const Case cases[] = {
        {"default_mode = \"Hybrid\"",
         "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
         "value. Use \"analog\" or \"digital\" here."},
        {"deadzone = 32768", "[controller] deadzone out of range (0..32767): 32768"},
        {"deadzone = -1", "[controller] deadzone out of range (0..32767): -1"},
        {"multitap_port = 0", "[controller] multitap_port must be 1 or 2, got 0"},
        {"multitap_port = 3", "[controller] multitap_port must be 1 or 2, got 3"},
        {"direct_shortcut = \"Rewind\"\ndirect_shortcut_button = \"A\"",
         "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got "
         "'Rewind'"},
        {"direct_shortcut = \"rewind\"", "[controller] direct_shortcut needs direct_shortcut_button"},
        {"anti_deadzone = 40000", "[controller] anti_deadzone out of range (0..32767): 40000"},
    };
    for (const Case& c : cases) EXPECT_EQ(p.error(with("[controller]\n" + c.keys + "\n")), c.message) << c.keys;
}

// ---- value parsers --------------------------------------------------------------------------

TEST(ResolutionParser, KeywordsAndNumbers)
{
    struct Case { const char* text; bool ok; std::int32_t lines; };
    // Leading zeros are allowed, so "0008640" is 8640, but blanks, signs and trailing characters
    // are not. The digit string too long for 32 bits has to fail rather than wrap into the valid
    // range.
    const Case cases[] = {
        {"native", true, 1},  {"NATIVE", true, 1},   {"720p", true, 720},  {"1080p", true, 1080},
        {"1440P", true, 1440}, {"4k", true, 2160},   {"5K", true, 2880},   {"8k", true, 4320},
        {"display", true, -1}, {"2", true, 2},       {"0008640", true, 8640}, {"8640", true, 8640},
        {"1", false, 0},      {"0", false, 0},       {"8641", false, 0},   {"", false, 0},
        {" 720", false, 0},   {"720p ", false, 0},   {"-2", false, 0},     {"display1", false, 0},
        {"99999999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        // The start value 12345 is not the result of any row. It must survive a failed parse,
        // which lets a caller load a default first and keep it when the text is bad.
        std::int32_t lines = 12345;
        EXPECT_EQ(cfg_parse_resolution(c.text, &lines), c.ok) << c.text;
        EXPECT_EQ(lines, c.ok ? c.lines : 12345) << c.text;
    }
    // The table that the settings writer shares: keywords, labels and lines.
    EXPECT_STREQ(k_cfg_resolution_keywords[4].label, "4K");
    EXPECT_STREQ(k_cfg_resolution_keywords[7].label, "Match display");
    // Parsing a row's keyword must give the row's own line count; otherwise a resolution saved by
    // its keyword would come back as a different one.
    for (const CfgResolutionKeyword& row : k_cfg_resolution_keywords) {
        std::int32_t lines = 0;
        EXPECT_TRUE(cfg_parse_resolution(row.keyword, &lines));
        EXPECT_EQ(lines, row.lines);
    }
}

TEST(AspectRatioParser, Bounds)
{
    struct Case { const char* text; bool ok; std::uint32_t w; std::uint32_t h; };
    // 4:3 and 32:9 themselves are accepted, and the terms are kept as written, not reduced. The
    // shape is not the only test: 100:50 is 2.0, inside the range, and still fails. So does 0:0,
    // which would pass a cross-multiplied comparison, since both sides are 0. A blank or a plus
    // sign may precede a number, but no blank may follow one.
    const Case cases[] = {
        {"4:3", true, 4, 3},     {"16:9", true, 16, 9},  {"21:9", true, 21, 9},  {"32:9", true, 32, 9},
        {" 16: 9", true, 16, 9}, {"+16:9", true, 16, 9}, {"64:27", true, 64, 27},
        {"5:4", false, 0, 0},    {"33:9", false, 0, 0},  {"100:50", false, 0, 0}, {"16:9:1", false, 0, 0},
        {":9", false, 0, 0},     {"16:", false, 0, 0},   {"16", false, 0, 0},     {"16 :9", false, 0, 0},
        {"16:9 ", false, 0, 0},  {"0:0", false, 0, 0},   {"-16:-9", false, 0, 0}, {"x:y", false, 0, 0},
        {"99999999999:9", false, 0, 0}, {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        // Two different start values show that neither output is touched on failure. For "16:" the
        // first number is readable, yet w must stay 77 and not become 16.
        std::uint32_t w = 77;
        std::uint32_t h = 88;
        EXPECT_EQ(cfg_parse_aspect_ratio(c.text, &w, &h), c.ok) << c.text;
        EXPECT_EQ(std::make_pair(w, h), c.ok ? std::make_pair(c.w, c.h) : std::make_pair(77u, 88u)) << c.text;
    }
}
