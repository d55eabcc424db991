// settings.toml reading: lenient, key by key; and the broken-file procedure.
#include "config/user_settings.h"

#include "config/config_values.h"
#include "config/settings_values.h"
#include "config/toml_read.h"

#include <toml.hpp>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace fs = std::filesystem;

// Pointers to members, so that read_controller can treat the separate p1_ to p5_ fields as an
// array. The index is the player number minus one, so the rows must stay in player order.
const SettingsPlayer kSettingsPlayers[5] = {
    {&UserSettings::p1_device, &UserSettings::p1_mode, &UserSettings::p1_deadzone},
    {&UserSettings::p2_device, &UserSettings::p2_mode, &UserSettings::p2_deadzone},
    {&UserSettings::p3_device, &UserSettings::p3_mode, &UserSettings::p3_deadzone},
    {&UserSettings::p4_device, &UserSettings::p4_mode, &UserSettings::p4_deadzone},
    {&UserSettings::p5_device, &UserSettings::p5_mode, &UserSettings::p5_deadzone},
};

const char* const kBrokenSettingsTitle = "Settings file ignored";

// A text holding a NUL byte is refused as a whole rather than read up to the NUL.
bool settings_parse_resolution(const std::string& text, std::int32_t* lines)
{
    return text.find('\0') == std::string::npos && cfg_parse_resolution(text.c_str(), lines);
}

bool settings_parse_aspect_ratio(const std::string& text, std::int32_t* width, std::int32_t* height)
{
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    // The outputs are written only after the whole text has parsed; on false the caller's width
    // and height are untouched.
    if (text.find('\0') != std::string::npos || !cfg_parse_aspect_ratio(text.c_str(), &w, &h)) return false;
    *width = std::int32_t(w);
    *height = std::int32_t(h);
    return true;
}

namespace {

// Lenient typed look-ups: false when the key is absent or holds another TOML type.
bool get_bool(const toml::value& t, const char* key, bool* out)
{
    // Noted before the look-up and whatever its outcome, so a known key with a value of the wrong
    // type is ignored but does not show up among the unknown keys.
    cfgtoml::audit_note(t, key);
    if (!t.contains(key)) return false;
    const toml::value& v = t.at(key);
    // The type is tested first because the library's as_ accessors throw on a mismatch. The
    // section readers run outside the try block of cfg_apply_settings_file, so such a throw would
    // end the whole load instead of skipping one key.
    if (!v.is_boolean()) return false;
    *out = v.as_boolean();
    return true;
}

bool get_int(const toml::value& t, const char* key, std::int64_t* out)
{
    cfgtoml::audit_note(t, key);
    if (!t.contains(key)) return false;
    const toml::value& v = t.at(key);
    if (!v.is_integer()) return false;
    *out = v.as_integer();
    return true;
}

// An integer that must fit a signed 32-bit field; a larger one is refused like a wrong type.
bool get_i32(const toml::value& t, const char* key, std::int32_t* out)
{
    std::int64_t v = 0;
    if (!get_int(t, key, &v)) return false;
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return false;
    *out = std::int32_t(v);
    return true;
}

bool get_string(const toml::value& t, const char* key, std::string* out)
{
    cfgtoml::audit_note(t, key);
    if (!t.contains(key)) return false;
    const toml::value& v = t.at(key);
    if (!v.is_string()) return false;
    *out = v.as_string().str;
    return true;
}

bool get_number(const toml::value& t, const char* key, double* out)
{
    cfgtoml::audit_note(t, key);
    if (!t.contains(key)) return false;
    const toml::value& v = t.at(key);
    // Whole numbers count as well, so fov_scale = 1 is read as 1.0 rather than refused for not
    // being a TOML float.
    if (v.is_floating()) {
        *out = v.as_floating();
    } else if (v.is_integer()) {
        *out = double(v.as_integer());
    } else {
        return false;
    }
    return true;
}

template <typename T>
void accept(SettingValue<T>& field, T value)
{
    // set tells a value given in the file from the field's default. A refused value never reaches
    // this function, so its field keeps both the default and set as they were.
    field.set = true;
    field.value = std::move(value);
}

void read_flag(const toml::value& t, const char* key, SettingValue<bool>& field)
{
    bool v = false;
    if (get_bool(t, key, &v)) accept(field, v);
}

// An integer accepted when lo <= value <= hi (the whole TOML integer compared).
void read_ranged(const toml::value& t, const char* key, std::int64_t lo, std::int64_t hi,
                 SettingValue<std::int32_t>& field)
{
    std::int64_t v = 0;
    // The comparison comes before the narrowing: 4294967297 would become 1 as a 32-bit value and
    // pass a range of 1..32, but as a 64-bit integer it is refused.
    if (get_int(t, key, &v) && v >= lo && v <= hi) accept(field, std::int32_t(v));
}

void read_nonempty(const toml::value& t, const char* key, SettingValue<std::string>& field)
{
    std::string v;
    // An empty text is treated as if the key were absent, so it cannot be used to set a field to
    // "".
    if (get_string(t, key, &v) && !v.empty()) accept(field, std::move(v));
}

void read_path(const toml::value& t, const char* key, SettingValue<fs::path>& field)
{
    std::string v;
    if (get_string(t, key, &v) && !v.empty()) accept(field, fs::path(v));
}

// A text mapped through a list of (name, value) pairs, compared byte for byte.
struct NamedValue {
    const char* name;
    std::int32_t value;
};

template <std::size_t N>
void read_named(const toml::value& t, const char* key, const NamedValue (&names)[N], SettingValue<std::int32_t>& field)
{
    std::string v;
    // A text that matches no name leaves the field unset. Case matters: "opengl" is found in the
    // renderer list, "OpenGL" is not.
    if (!get_string(t, key, &v)) return;
    for (const NamedValue& n : names) {
        if (v == n.name) {
            accept(field, n.value);
            return;
        }
    }
}

// A resolution: an integer 2..8640, or a resolution text.
void read_resolution(const toml::value& t, const char* key, SettingValue<std::int32_t>& field)
{
    std::int64_t n = 0;
    std::string text;
    std::int32_t lines = 0;
    // The type picks the branch: an integer out of range, such as 9000, is dropped here and never
    // tried as text.
    if (get_int(t, key, &n)) {
        if (n >= 2 && n <= 8640) accept(field, std::int32_t(n));
    } else if (get_string(t, key, &text) && settings_parse_resolution(text, &lines)) {
        accept(field, lines);
    }
}

// The nearest candidate; on a tie the smaller one (candidates ascending).
template <std::size_t N>
std::int32_t snap(std::int64_t v, const std::int32_t (&candidates)[N])
{
    std::int32_t best = candidates[0];
    std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
    for (std::int32_t c : candidates) {
        const std::int64_t d = v > c ? v - c : c - v;
        // The strict comparison is what gives a tie to the smaller candidate. For 75 among 50,
        // 100, 150 and 200 the first distance is 25, the second is 25 too and does not replace it,
        // so 50 stays. A value beyond the ends lands on the nearest end: 1000 becomes 200.
        if (d < best_distance) {
            best = c;
            best_distance = d;
        }
    }
    return best;
}

void read_video(const toml::value& t, UserSettings& s)
{
    static const NamedValue kRenderers[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
    static const NamedValue kTextureFilters[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
    static const NamedValue kFmvFilters[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
    static const NamedValue kCrtFilters[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
    // Several names may share a value: "on" and "vsync" both give 1, "off" and "immediate" both
    // give 0.
    static const NamedValue kVsync[] = {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"vrr", 2},
                                        {"adaptive", -1}};
    static const std::int32_t kRewindDepths[] = {50, 100, 150, 200};
    static const std::int32_t kRewindIntervals[] = {1, 4, 8, 12, 15};

    read_named(t, "renderer", kRenderers, s.renderer);
    read_ranged(t, "supersampling", 1, 32, s.supersampling);
    read_resolution(t, "internal_resolution", s.internal_resolution);
    read_flag(t, "dynamic_resolution", s.dynamic_resolution);
    read_resolution(t, "dynamic_resolution_min", s.dynamic_resolution_min);
    read_ranged(t, "window_width", 640, 7680, s.window_width);
    read_flag(t, "antialiasing", s.antialiasing);
    read_named(t, "texture_filtering", kTextureFilters, s.texture_filtering);
    read_named(t, "fmv_filter", kFmvFilters, s.fmv_filter);
    read_flag(t, "geometry_correction", s.geometry_correction);
    read_flag(t, "perspective_texturing", s.perspective_texturing);
    read_named(t, "crt_filter", kCrtFilters, s.crt_filter);
    read_flag(t, "scanlines", s.scanlines);
    double number = 0.0;
    // Out-of-range strengths are clamped, not refused: 1.5 is stored as 1.0 and counts as set.
    if (get_number(t, "scanline_strength", &number)) {
        accept(s.scanline_strength, number < 0.0 ? 0.0 : number > 1.0 ? 1.0 : number);
    }
    if (get_number(t, "fov_scale", &number)) accept(s.fov_scale, number);
    read_flag(t, "auto_skip_fmv", s.auto_skip_fmv);
    read_flag(t, "turbo_loads", s.turbo_loads);
    read_flag(t, "fast_boot", s.fast_boot);
    read_flag(t, "bios_hle", s.bios_hle);

    std::int64_t n = 0;
    bool flag = false;
    // Accepts both an integer mode and a boolean. Unlike read_ranged, an integer outside 0..2 is
    // not ignored: 7 sets the field to 0. A boolean true gives mode 1, so mode 2 can only be
    // written as a number.
    if (get_int(t, "fullscreen", &n)) {
        accept(s.fullscreen, (n >= 0 && n <= 2) ? std::int32_t(n) : 0);
    } else if (get_bool(t, "fullscreen", &flag)) {
        accept(s.fullscreen, flag ? 1 : 0);
    }
    read_flag(t, "low_latency_input", s.low_latency_input);
    read_flag(t, "render_thread", s.render_thread);
    read_flag(t, "present_thread", s.present_thread);
    read_flag(t, "frame_generation", s.frame_generation);
    read_named(t, "vsync", kVsync, s.vsync);
    read_flag(t, "frame_interpolation", s.frame_interpolation);
    std::int32_t fps = 0;
    // Zero is let through apart from the lower bound of 90; a value between them, such as 60,
    // leaves the field unset.
    if (get_i32(t, "frame_interpolation_fps", &fps) && (fps == 0 || fps >= 90)) accept(s.frame_interpolation_fps, fps);

    std::string text;
    SettingsAspect aspect;
    if (get_string(t, "aspect_ratio", &text) && settings_parse_aspect_ratio(text, &aspect.width, &aspect.height)) {
        accept(s.aspect_ratio, aspect);
    }
    read_flag(t, "adaptive_view", s.adaptive_view);
    read_flag(t, "rewind", s.rewind);
    if (get_int(t, "rewind_depth", &n)) accept(s.rewind_depth, snap(n, kRewindDepths));
    if (get_int(t, "rewind_interval", &n)) accept(s.rewind_interval, snap(n, kRewindIntervals));
}

void read_audio(const toml::value& t, UserSettings& s)
{
    std::int64_t n = 0;
    // Compared as the full 64-bit integer against a fixed list; a rate not on it, such as 22050,
    // is ignored rather than moved to the nearest one.
    if (get_int(t, "frequency", &n) && (n == 32000 || n == 32040 || n == 44100 || n == 48000)) {
        accept(s.frequency, std::int32_t(n));
    }
    read_flag(t, "spu_hq", s.spu_hq);
}

void read_hotkeys(const toml::value& t, UserSettings& s)
{
    constexpr std::int64_t kMaxBinding = 2098151;
    read_ranged(t, "rewind_pad", 0, kMaxBinding, s.rewind_pad);
    read_ranged(t, "save_state_menu_pad", 0, kMaxBinding, s.save_state_menu_pad);
    read_ranged(t, "fast_forward_pad", 0, kMaxBinding, s.fast_forward_pad);
    read_ranged(t, "fast_forward_toggle_pad", 0, kMaxBinding, s.fast_forward_toggle_pad);
}

void read_disc(const toml::value& t, UserSettings& s)
{
    read_path(t, "path", s.disc_path);
    std::int32_t selected = 0;
    // Zero and negative numbers become 1, so a set value is at least 1. There is no upper check
    // here beyond the 32-bit range; an integer outside that range leaves the field unset.
    if (get_i32(t, "selected", &selected)) accept(s.selected, selected < 2 ? 1 : selected);
}

void read_memcard(const toml::value& t, UserSettings& s)
{
    read_path(t, "dir", s.dir);
    read_path(t, "card1", s.card1);
    read_path(t, "card2", s.card2);
    read_flag(t, "enable1", s.enable1);
    read_flag(t, "enable2", s.enable2);
}

void read_vostran_timing(const toml::value& t, UserSettings& s)
{
    std::string text;
    if (get_string(t, "mode", &text)) {
        // Matching ignores ASCII case, unlike read_named, and the lower-case form is what is
        // stored: "Stock" becomes "stock". Later code can therefore compare the field byte for
        // byte.
        const std::string lower = cfg_ascii_lower(text);
        for (const char* name : {"off", "easy", "stock", "medium", "custom", "permissive"}) {
            if (lower == name) accept(s.mode, lower);
        }
    }
    read_ranged(t, "extra_early", 0, 60, s.extra_early);
    read_ranged(t, "extra_late", 0, 60, s.extra_late);
}

void read_controller(const toml::value& t, UserSettings& s)
{
    for (int i = 0; i < 5; ++i) {
        const SettingsPlayer& p = kSettingsPlayers[i];
        // The loop counts from 0 and the keys from 1: i = 0 reads p1_device, p1_analog, p1_mode
        // and p1_deadzone. All five players are read whether or not multitap is on.
        const std::string prefix = "p" + std::to_string(i + 1) + "_";
        read_nonempty(t, (prefix + "device").c_str(), s.*p.device);
        bool analog = false;
        // Must stay ahead of the mode key, which writes the same field: with both given as valid
        // types, the mode text wins. The boolean alone gives 1 for true and 2 for false.
        if (get_bool(t, (prefix + "analog").c_str(), &analog)) accept(s.*p.mode, analog ? 1 : 2);
        std::string text;
        if (get_string(t, (prefix + "mode").c_str(), &text)) accept(s.*p.mode, cfg_parse_settings_pad_mode(text, 1));
        read_ranged(t, (prefix + "deadzone").c_str(), 0, 32767, s.*p.deadzone);
    }
    read_flag(t, "multitap", s.multitap);
    read_flag(t, "multitap_analog", s.multitap_analog);
    read_ranged(t, "deadzone", 0, 32767, s.deadzone);
    // The shared dead zone fills in only the players without one of their own, so it has to come
    // after the loop that reads those. With deadzone = 8000 and p2_deadzone = 4000, player 2 keeps
    // 4000 and the other four get 8000. The filled fields count as set from then on.
    if (s.deadzone.set) {
        for (const SettingsPlayer& p : kSettingsPlayers) {
            if (!(s.*p.deadzone).set) accept(s.*p.deadzone, s.deadzone.value);
        }
    }
}

}  // namespace

// Gives defaults with nothing set for an empty path, a missing file or one whose status cannot be
// read; none of these counts as a failure. Otherwise the file is parsed as a whole, each known
// section is handed to its reader, and the keys no reader asked for are collected at the end.
UserSettings cfg_apply_settings_file(const fs::path& path)
{
    UserSettings s;
    if (path.empty()) return s;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::status_known(st) || st.type() == fs::file_type::not_found) return s;

    toml::value root;
    try {
        root = cfgtoml::parse_file(path.string());
    } catch (...) {
        // Reached for every exception of parse_file: a syntax error, but also a file that cannot
        // be opened, is too large, nests too deeply or is not valid UTF-8. No section has been
        // read yet, so every setting still has its default.
        s.parse_failed = true;
        return s;
    }

    // A table name bound to something other than a table is skipped like an unknown key.
    using Reader = void (*)(const toml::value&, UserSettings&);
    // Pairs a table name with its reader. The lambdas in the list capture nothing, which is what
    // lets them convert to the plain function pointer; a new section needs only a new row.
    struct Section {
        const char* name;
        Reader read;
    };
    static const Section kSections[] = {
        {"video", read_video},
        {"audio", read_audio},
        {"hotkeys", read_hotkeys},
        {"launcher", [](const toml::value& t, UserSettings& u) { read_flag(t, "skip_launcher", u.skip_launcher); }},
        {"netplay",
         [](const toml::value& t, UserSettings& u) {
             read_nonempty(t, "player_name", u.player_name);
             read_nonempty(t, "lobby_url", u.lobby_url);
         }},
        {"bios",
         [](const toml::value& t, UserSettings& u) {
             read_path(t, "path", u.bios_path);
             read_flag(t, "console", u.bios_console);
         }},
        {"disc", read_disc},
        {"memcard", read_memcard},
        {"localization", [](const toml::value& t, UserSettings& u) { read_nonempty(t, "language", u.language); }},
        {"vostran_timing", read_vostran_timing},
        {"controller", read_controller},
    };
    if (!root.is_table()) return s;
    // Opened after parsing, once root has its final address, since the audit remembers tables by
    // address. It closes when the function returns.
    cfgtoml::KeyAudit audit;
    for (const Section& section : kSections) {
        // The name is noted even when the section is absent or not a table, so video = 3 is
        // skipped without being listed as unknown. With [[video]] the value is an array: the
        // reader is not called, and the keys inside its elements are listed, for example as
        // "video.renderer".
        audit.note(root, section.name);
        if (!root.contains(section.name)) continue;
        const toml::value& table = root.at(section.name);
        if (table.is_table()) section.read(table, s);
    }
    // Has to follow the loop: before it, every key the readers have yet to ask for would be listed
    // as unknown.
    s.unknown_keys = audit.unasked(root);
    return s;
}

void settings_destroy(UserSettings& settings)
{
    // Assigning a fresh object releases the texts and paths held so far and clears every set flag;
    // the object can be filled again afterwards.
    settings = UserSettings{};
}

BrokenSettingsNotice cfg_settings_set_aside_broken(const fs::path& path)
{
    BrokenSettingsNotice notice;
    fs::path bad = path;
    // += appends to the file name without a separator, so settings.toml becomes settings.toml.bad
    // in the same directory, where /= would name an entry below it.
    bad += ".bad";
    std::error_code ec;
    fs::remove(bad, ec);  // an older copy makes way; failure shows in the rename below
    // Overwrites the error code left by the removal, so moved reflects the rename alone.
    fs::rename(path, bad, ec);
    notice.moved = !ec;
    // kept_at names the place where the file really is, moved or not, and the text below quotes
    // that path.
    notice.kept_at = notice.moved ? bad : path;
    notice.text =
        "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, BIOS/disc "
        "paths, everything).\n\n";
    notice.text += notice.moved ? "The broken file was preserved as:\n" : "The broken file was left at:\n";
    notice.text += notice.kept_at.string();
    notice.text +=
        "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a fresh "
        "settings.toml will be written).";
    return notice;
}
