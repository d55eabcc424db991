// settings.toml writing: the whole file from a UserSettings record, one [controller] flag in an
// existing file, and the relative form of paths stored in it. Files are published atomically,
// so a failed write leaves the previous settings whole.
#include "config/user_settings.h"

#include "config/settings_values.h"
#include "config/toml_read.h"
#include "platform/files.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    // Unsigned, so that bytes from 0x80 up, the parts of multi-byte UTF-8 characters, do not turn
    // negative and pass for control characters below 0x20.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(c));
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

const char* boolean(bool v) { return v ? "true" : "false"; }

// Shortest general form with 6 significant digits (0.5 -> 0.5, 1 -> 1).
std::string number(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// In this and the four name functions below, the last name takes every value not tested for, so a
// value out of range still writes a word: here 0, 3 and -1 all give "software".
const char* renderer_name(std::int32_t v) { return v == 1 ? "opengl" : v == 2 ? "vulkan" : "software"; }
const char* texture_filter_name(std::int32_t v) { return v == 3 ? "xbr" : v == 0 ? "nearest" : "bilinear"; }

const char* fmv_filter_name(std::int32_t v)
{
    return v == 0 ? "nearest" : v == 1 ? "bilinear" : v == 2 ? "sharp" : "bicubic";
}

const char* crt_filter_name(std::int32_t v)
{
    return v == 1 ? "crt" : v == 2 ? "composite" : v == 3 ? "trinitron" : "raw";
}

// The sign is tested before 2, so any negative value is "adaptive"; 1 and values above 2 are "on".
const char* vsync_name(std::int32_t v) { return v == 0 ? "immediate" : v < 0 ? "adaptive" : v == 2 ? "vrr" : "on"; }

// A resolution as the reader takes it back: a keyword, a plain number of lines, or nothing
// for a value the reader would refuse.
bool resolution_text(std::int32_t lines, std::string* out)
{
    // The table is searched before the range test, so a line count it holds is written as its
    // keyword even if it lies outside 2..8640. If two keywords share a count, the first is used.
    for (const CfgResolutionKeyword& r : k_cfg_resolution_keywords) {
        if (r.lines == lines) {
            *out = quoted(r.keyword);
            return true;
        }
    }
    // Limits for plain numbers: 2 and 8640 are written, 1 and 8641 are not. On false, *out keeps
    // its old content.
    if (lines < 2 || lines > 8640) return false;
    *out = std::to_string(lines);
    return true;
}

// Collects the file text in order. There is no overload for bool or double, and the language would
// quietly pick the integer one: true would come out as 1 and 0.5 as 0. Pass such values through
// boolean() and number().
class Text {
public:
    Text& operator<<(const std::string& s) { out_ += s; return *this; }
    Text& operator<<(const char* s) { out_ += s; return *this; }
    Text& operator<<(std::int32_t v) { out_ += std::to_string(v); return *this; }
    const std::string& str() const { return out_; }

private:
    std::string out_;
};

// A key is written only when its setting is set, so an unset one stays absent and overrides
// nothing. The [video] header is written regardless; an empty table is valid TOML.
void write_video(Text& o, const UserSettings& s)
{
    o << "[video]\n";
    // Shared by both resolution keys. Each reads it only after resolution_text returned true in
    // the same condition, so text from the first cannot end up in the second. A resolution the
    // reader would refuse drops its line.
    std::string res;
    if (s.renderer.set) o << "renderer          = " << quoted(renderer_name(s.renderer.value)) << "\n";
    if (s.supersampling.set) o << "supersampling     = " << s.supersampling.value << "\n";
    if (s.internal_resolution.set && resolution_text(s.internal_resolution.value, &res)) {
        o << "internal_resolution = " << res << "\n";
    }
    if (s.dynamic_resolution.set) o << "dynamic_resolution = " << boolean(s.dynamic_resolution.value) << "\n";
    if (s.dynamic_resolution_min.set && resolution_text(s.dynamic_resolution_min.value, &res)) {
        o << "dynamic_resolution_min = " << res << "\n";
    }
    if (s.window_width.set) o << "window_width      = " << s.window_width.value << "\n";
    if (s.antialiasing.set) o << "antialiasing      = " << boolean(s.antialiasing.value) << "\n";
    if (s.texture_filtering.set) {
        o << "texture_filtering = " << quoted(texture_filter_name(s.texture_filtering.value)) << "\n";
    }
    if (s.fmv_filter.set) o << "fmv_filter        = " << quoted(fmv_filter_name(s.fmv_filter.value)) << "\n";
    if (s.geometry_correction.set) o << "geometry_correction   = " << boolean(s.geometry_correction.value) << "\n";
    if (s.perspective_texturing.set) o << "perspective_texturing = " << boolean(s.perspective_texturing.value) << "\n";
    if (s.crt_filter.set) o << "crt_filter        = " << quoted(crt_filter_name(s.crt_filter.value)) << "\n";
    if (s.scanlines.set) o << "scanlines         = " << boolean(s.scanlines.value) << "\n";
    if (s.scanline_strength.set) o << "scanline_strength = " << number(s.scanline_strength.value) << "\n";
    if (s.fov_scale.set) o << "fov_scale         = " << number(s.fov_scale.value) << "\n";
    if (s.auto_skip_fmv.set) o << "auto_skip_fmv     = " << boolean(s.auto_skip_fmv.value) << "\n";
    if (s.fast_boot.set) o << "fast_boot         = " << boolean(s.fast_boot.value) << "\n";
    if (s.bios_hle.set) o << "bios_hle          = " << boolean(s.bios_hle.value) << "\n";
    if (s.fullscreen.set) o << "fullscreen        = " << s.fullscreen.value << "\n";
    if (s.low_latency_input.set) o << "low_latency_input = " << boolean(s.low_latency_input.value) << "\n";
    if (s.render_thread.set) o << "render_thread = " << boolean(s.render_thread.value) << "\n";
    if (s.present_thread.set) o << "present_thread = " << boolean(s.present_thread.value) << "\n";
    if (s.frame_generation.set) o << "frame_generation = " << boolean(s.frame_generation.value) << "\n";
    if (s.vsync.set) o << "vsync             = " << quoted(vsync_name(s.vsync.value)) << "\n";
    if (s.frame_interpolation.set) o << "frame_interpolation = " << boolean(s.frame_interpolation.value) << "\n";
    if (s.frame_interpolation_fps.set) o << "frame_interpolation_fps = " << s.frame_interpolation_fps.value << "\n";
    if (s.aspect_ratio.set) {
        o << "aspect_ratio      = "
          << quoted(std::to_string(s.aspect_ratio.value.width) + ":" + std::to_string(s.aspect_ratio.value.height))
          << "\n";
    }
    if (s.adaptive_view.set) o << "adaptive_view     = " << boolean(s.adaptive_view.value) << "\n";
    if (s.rewind.set) o << "rewind            = " << boolean(s.rewind.value) << "\n";
    if (s.rewind_depth.set) o << "rewind_depth      = " << s.rewind_depth.value << "\n";
    if (s.rewind_interval.set) o << "rewind_interval   = " << s.rewind_interval.value << "\n";
}

void write_controller(Text& o, const UserSettings& s)
{
    // Tests the shared keys, then those of each player, before the header goes out, so that no
    // empty [controller] is written. A key added below needs its test here too, or it is lost when
    // it is the only one set.
    bool any = s.deadzone.set || s.multitap.set || s.multitap_analog.set;
    for (const SettingsPlayer& p : kSettingsPlayers) any = any || (s.*p.device).set || (s.*p.mode).set || (s.*p.deadzone).set;
    if (!any) return;
    o << "\n[controller]\n";
    for (int i = 0; i < 5; ++i) {
        const SettingsPlayer& p = kSettingsPlayers[i];
        const std::string key = "p" + std::to_string(i + 1) + "_";
        if ((s.*p.device).set) o << key << "device = " << quoted((s.*p.device).value) << "\n";
        if ((s.*p.mode).set) o << key << "mode   = " << quoted((s.*p.mode).value == 2 ? "digital" : "analog") << "\n";
        if ((s.*p.deadzone).set) o << key << "deadzone = " << (s.*p.deadzone).value << "\n";
    }
    if (s.multitap.set) o << "multitap  = " << boolean(s.multitap.value) << "\n";
    if (s.multitap_analog.set) o << "multitap_analog = " << boolean(s.multitap_analog.value) << "\n";
    // Player 1's value wins: with p1_deadzone 20 and deadzone 10 the line says 20. Either one
    // being set is enough.
    if (s.deadzone.set || s.p1_deadzone.set) {
        o << "deadzone  = " << (s.p1_deadzone.set ? s.p1_deadzone.value : s.deadzone.value) << "\n";
    }
}

// Builds the text without reading or writing the settings file; path only serves as the base for
// stored paths. In TOML a key belongs to the last header before it, so the keys of a section must
// all be written before the next header.
std::string settings_text(const fs::path& path, const UserSettings& s)
{
    Text o;
    o << "# korvinale user settings - written by the launcher. Safe to hand-edit.\n"
      << "# Overrides the bundled game.toml; the command line overrides this file.\n\n";
    write_video(o, s);

    o << "\n[audio]\n";
    if (s.frequency.set) o << "frequency = " << s.frequency.value << "\n";
    if (s.spu_hq.set) o << "spu_hq = " << boolean(s.spu_hq.value) << "\n";

    if (s.rewind_pad.set || s.save_state_menu_pad.set || s.fast_forward_pad.set || s.fast_forward_toggle_pad.set) {
        o << "\n[hotkeys]\n";
        if (s.rewind_pad.set) o << "rewind_pad = " << s.rewind_pad.value << "\n";
        if (s.save_state_menu_pad.set) o << "save_state_menu_pad = " << s.save_state_menu_pad.value << "\n";
        if (s.fast_forward_pad.set) o << "fast_forward_pad = " << s.fast_forward_pad.value << "\n";
        if (s.fast_forward_toggle_pad.set) o << "fast_forward_toggle_pad = " << s.fast_forward_toggle_pad.value << "\n";
    }
    if (s.skip_launcher.set) o << "\n[launcher]\nskip_launcher = " << boolean(s.skip_launcher.value) << "\n";

    // An empty name or URL counts as unset here, so clearing one removes its line instead of
    // writing "".
    const bool name = s.player_name.set && !s.player_name.value.empty();
    const bool lobby = s.lobby_url.set && !s.lobby_url.value.empty();
    if (name || lobby) {
        o << "\n[netplay]\n";
        if (name) o << "player_name = " << quoted(s.player_name.value) << "\n";
        if (lobby) o << "lobby_url = " << quoted(s.lobby_url.value) << "\n";
    }
    auto path_text = [&](const fs::path& stored) { return quoted(cfg_settings_path_text(path, stored)); };
    if (s.bios_path.set || s.bios_console.set) {
        o << "\n[bios]\n";
        if (s.bios_path.set) o << "path = " << path_text(s.bios_path.value) << "\n";
        if (s.bios_console.set) o << "console = " << boolean(s.bios_console.value) << "\n";
    }
    if (s.disc_path.set || s.selected.set) {
        o << "\n[disc]\n";
        if (s.disc_path.set) o << "path = " << path_text(s.disc_path.value) << "\n";
        if (s.selected.set) o << "selected = " << s.selected.value << "\n";
    }
    if (s.dir.set || s.card1.set || s.card2.set || s.enable1.set || s.enable2.set) {
        o << "\n[memcard]\n";
        if (s.dir.set) o << "dir     = " << path_text(s.dir.value) << "\n";
        if (s.card1.set) o << "card1   = " << path_text(s.card1.value) << "\n";
        if (s.card2.set) o << "card2   = " << path_text(s.card2.value) << "\n";
        if (s.enable1.set) o << "enable1 = " << boolean(s.enable1.value) << "\n";
        if (s.enable2.set) o << "enable2 = " << boolean(s.enable2.value) << "\n";
    }
    write_controller(o, s);
    if (s.language.set) o << "\n[localization]\nlanguage = " << quoted(s.language.value) << "\n";
    if (s.mode.set || s.extra_early.set || s.extra_late.set) {
        o << "\n[vostran_timing]\n";
        if (s.mode.set) o << "mode = " << quoted(s.mode.value) << "\n";
        if (s.extra_early.set) o << "extra_early = " << s.extra_early.value << "\n";
        if (s.extra_late.set) o << "extra_late = " << s.extra_late.value << "\n";
    }
    return o.str();
}

bool publish(const fs::path& path, const std::string& text)
{
    return platform_publish_file(path.c_str(), text.data(), text.size(), nullptr) == 0;
}

// Gives line.size() for an empty or all-blank line, never npos, so callers can index after one
// test against the size.
std::size_t first_non_blank(const std::string& line)
{
    const std::size_t at = line.find_first_not_of(" \t");
    return at == std::string::npos ? line.size() : at;
}

bool is_blank(const std::string& line) { return first_non_blank(line) == line.size(); }

// Also true for "[[name]]", which ends the table before it just as "[name]" does.
bool is_header(const std::string& line)
{
    const std::size_t at = first_non_blank(line);
    return at < line.size() && line[at] == '[';
}

// "[controller]", also with blanks inside the brackets ("[ controller ]") or the name quoted.
bool is_controller_header(const std::string& line)
{
    if (!is_header(line)) return false;
    const std::size_t open = line.find('[');
    // The first "]" is used, so a comment after it is ignored. "[controller.p1]" gives
    // controller.p1 and "[[controller]]" gives "[controller"; neither matches.
    const std::size_t close = line.find(']');
    if (close == std::string::npos || close <= open) return false;
    std::string name = line.substr(open + 1, close - open - 1);
    const std::size_t first = name.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
    return name == "controller" || name == "\"controller\"" || name == "'controller'";
}

// Whether `line` assigns `key`: the key, optional blanks, then "=". Blanks are allowed because
// the writer aligns some keys with two spaces ("multitap  = "); without them such a line would
// be missed and a second, duplicate key would make the whole file unreadable.
bool assigns(const std::string& line, const std::string& key)
{
    std::size_t at = first_non_blank(line);
    if (at < line.size() && line[at] == '#') return false;
    // The key bare or quoted ("multitap" or 'multitap').
    const char quote = at < line.size() && (line[at] == '"' || line[at] == '\'') ? line[at] : '\0';
    if (quote) ++at;
    if (line.compare(at, key.size(), key) != 0) return false;
    at += key.size();
    if (quote) {
        if (at >= line.size() || line[at] != quote) return false;
        ++at;
    }
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    // Asking for "=" next rejects longer keys with the same start: for the key "multitap", the
    // line "multitap_analog = true" stops at "_".
    return at < line.size() && line[at] == '=';
}

}  // namespace

// The base is the folder of the settings file, so that folder and its contents can be moved
// together. A settings path without a folder gives an empty base, and stored comes back as it was.
std::string cfg_settings_path_text(const fs::path& settings_path, const fs::path& stored)
{
    // On this host "/" is the only separator, so a backslash is part of a name and stays.
    return cfg_path_relative_to(stored, settings_path.parent_path()).generic_string();
}

// Each failure returns path unchanged, so the caller gets at worst an absolute path to the same
// place, never a half-made relative one.
fs::path cfg_path_relative_to(const fs::path& path, const fs::path& base)
{
    if (path.empty() || base.empty()) return path;
    if (!path.is_absolute()) return path;
    std::error_code ec;
    // Both sides are resolved first, so that a symbolic link or ".." in one cannot hide that they
    // share a folder. The weak form accepts a tail that does not exist yet, such as a file still
    // to be created.
    const fs::path canon_base = fs::weakly_canonical(base, ec);
    if (ec) return path;
    const fs::path canon_path = fs::weakly_canonical(path, ec);
    if (ec) return path;
    const fs::path rel = canon_path.lexically_relative(canon_base);
    // With base /cfg, /cfg/cards/a gives cards/a, while /data/a gives ../data/a and so stays
    // absolute. The first component is compared, not the first characters, so a folder named
    // "..old" still counts as inside. The empty test must come before begin() is dereferenced.
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return path;
    return rel;
}

// Replaces the whole file from the record: comments and keys that only the old file had are gone
// afterwards. cfg_settings_set_controller_flag is the call that keeps them.
bool cfg_write_user_settings(const fs::path& path, const UserSettings& settings)
{
    if (path.has_parent_path()) platform_make_dirs(path.parent_path().c_str(), 0755, nullptr);
    return publish(path, settings_text(path, settings));
}

namespace {

using PlainToml = toml::basic_value<toml::discard_comments, std::unordered_map, std::vector>;

// Whether `edited` reads as `original` with [controller] `key` set to `value` and nothing else
// changed. A text edit of a file written by hand (a dotted key, an inline table, a key spelled
// another way) could otherwise publish a file that no longer parses or that holds the key twice.
bool edit_is_sound(const fs::path& path, const std::string& original, const std::string& edited,
                   const std::string& key, bool value)
{
    try {
        // The expected result is built as data: the original is parsed and the flag set in it, and
        // the edited text must parse to an equal tree. Comments, spacing and key order do not
        // count in the comparison.
        PlainToml want = cfgtoml::parse_text(original, path.string());
        auto& root = want.as_table();
        auto controller = root.find("controller");
        if (controller == root.end()) root["controller"] = PlainToml::table_type{};
        // If controller is not a table, as in "controller = 3", as_table throws and the edit is
        // refused through the handler below.
        root["controller"].as_table()[key] = value;
        const PlainToml got = cfgtoml::parse_text(edited, path.string());
        if (got == want) return true;
        std::fprintf(stderr, "korvinale: %s: [controller] %s not written: the file's layout is not one this "
                     "writer can edit; set it by hand\n", path.c_str(), key.c_str());
    } catch (const std::exception& e) {
        // Also reached when the original itself does not parse, so a file that was already broken
        // is left as it is.
        std::fprintf(stderr, "korvinale: %s: [controller] %s not written: %s\n", path.c_str(), key.c_str(),
                     e.what());
    }
    return false;
}

}  // namespace

// Edits the text line by line, so that the user's comments and key order survive. key goes into
// the file without quotes and must be a valid bare TOML key. Nothing is published when the file
// cannot be opened or edit_is_sound refuses the result.
bool cfg_settings_set_controller_flag(const fs::path& path, const char* key, bool value)
{
    if (key == nullptr || *key == '\0') return false;
    // A missing file starts from empty text. One that exists but cannot be read is refused:
    // starting from empty text would replace the player's settings with one line.
    std::string text;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    // The type is tested before ec because a missing file can set ec as well. status follows
    // links, so a link to a regular file is accepted; a directory or a device is not.
    if (st.type() != fs::file_type::not_found) {
        if (ec || st.type() != fs::file_type::regular) return false;
        std::ifstream in(path);
        if (!in) return false;
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return false;
    }
    const std::string new_line = std::string(key) + " = " + boolean(value);

    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // The carriage return goes, so the header and key tests see bare lines. A file rebuilt
        // from these lines therefore changes from CRLF to LF endings.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    const bool ended_with_lf = !text.empty() && text.back() == '\n';

    std::size_t header = 0;
    while (header < lines.size() && !is_controller_header(lines[header])) ++header;
    if (header == lines.size()) {
        if (!text.empty() && !ended_with_lf) text += '\n';
        const std::string original = text;
        text += "\n[controller]\n" + new_line + "\n";
        if (!edit_is_sound(path, original, text, key, value)) return false;
        return publish(path, text);
    }
    // The table's body runs from header + 1 up to, not including, end. The search must stop there:
    // the same key in a later table is a different setting.
    std::size_t end = header + 1;
    while (end < lines.size() && !is_header(lines[end])) ++end;

    bool replaced = false;
    for (std::size_t i = header + 1; i < end && !replaced; ++i) {
        if (assigns(lines[i], key)) {
            // The whole line is replaced, with its indentation and any comment after the value.
            // The first match is enough, since TOML forbids the same key twice in a table.
            lines[i] = new_line;
            replaced = true;
        }
    }
    if (!replaced) {
        // The new line goes after the last non-blank one, so blank lines before the next header
        // stay there. With the header at index 4, a key at 5, a blank at 6 and the next header at
        // 7, insert_at is 6. An empty table gets the line directly under its header.
        std::size_t insert_at = header + 1;
        for (std::size_t i = header + 1; i < end; ++i) {
            if (!is_blank(lines[i])) insert_at = i + 1;
        }
        lines.insert(lines.begin() + std::ptrdiff_t(insert_at), new_line);
    }

    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        // The last line gets a newline only if the file ended with one.
        if (i + 1 < lines.size() || ended_with_lf) out += '\n';
    }
    if (!edit_is_sound(path, text, out, key, value)) return false;
    return publish(path, out);
}
