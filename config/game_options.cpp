// The persistent game options store: registration, the persistent file's loading and saving,
// the override lookup and the status JSON.
#include "config/game_options.h"

#include "config/config_values.h"
#include "core/bus.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The one store of the process (emulation thread; the debug server only reads it).
GameOptionStore s_store;

// Lines of the persistent file are read through a buffer of this size; a longer line arrives
// in pieces, each taken as a line of its own.
constexpr int kLineBuffer = 256;
const char* const kFileComment = "# Persistent game options (issue #5). Written by the runtime on exit.";

// Copies src, which the caller has checked to fit max_bytes.
void copy_text(char* dest, std::size_t max_bytes, const char* src)
{
    const std::size_t n = strnlen(src, max_bytes);
    std::memcpy(dest, src, n);
    dest[n] = '\0';
}

bool name_taken(const char* name)
{
    for (int i = 0; i < s_store.count; ++i)
        if (std::strcmp(s_store.fields[i].name, name) == 0) return true;
    return false;
}

// The field's current value in guest memory, little-endian through the 8-bit bus read.
std::uint32_t current_value(const GameOptionField& f)
{
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < f.size; ++i) v |= std::uint32_t(bus_read8(f.addr + i)) << (8 * i);
    return v;
}

// The value text of a line: a 32-bit signed integer with automatic base (0x hexadecimal,
// leading 0 octal), leading blanks skipped, reading stopping at the first character that does
// not fit. False when there is no number at all or it does not fit in 32 bits.
bool parse_value(const char* text, std::int32_t* out)
{
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 0);
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *out = std::int32_t(v);
    return true;
}

// One line of the persistent file (the trailing line feed, when any, is still there).
// Returns false when the reading must stop (a newer format).
bool take_line(char* line)
{
    if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') return true;
    char* eq = std::strchr(line, '=');
    if (eq == nullptr) return true;
    *eq = '\0';
    const char* key = line;
    std::int32_t value = 0;
    const bool parsed = parse_value(eq + 1, &value);

    if (std::strcmp(key, "format_version") == 0) {
        if (parsed && value > k_game_options_format_version) {
            s_store.version_rejected = true;
            return false;
        }
        return true;
    }
    for (int i = 0; i < s_store.count; ++i) {
        GameOptionField& f = s_store.fields[i];
        if (std::strcmp(key, f.name) != 0) continue;
        if (!parsed || value < f.min || value > f.max) {
            ++s_store.rejected;
        } else {
            f.loaded = value;
            f.valid = true;
            ++s_store.matched;
        }
        break;
    }
    return true;
}

void load_file()
{
    std::FILE* file = std::fopen(s_store.path, "r");
    if (file == nullptr) return;
    s_store.fopen = true;
    char line[kLineBuffer];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (!take_line(line)) {
            // A newer format: nothing of the file counts, whatever lines came before.
            s_store.matched = 0;
            for (int i = 0; i < s_store.count; ++i) s_store.fields[i].valid = false;
            std::fclose(file);
            return;
        }
    }
    std::fclose(file);
    s_store.have_file = s_store.matched > 0;
}

void append_json_string(std::string& out, const char* text)
{
    out += '"';
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += fmt::format("\\u{:04x}", unsigned(c));
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

}  // namespace

void game_options_load(const char* path, const std::uint32_t* addrs, const std::uint8_t* sizes,
                       const char* const* names, const std::int32_t* mins, const std::int32_t* maxs, int count)
{
    std::memset(&s_store, 0, sizeof s_store);
    if (path == nullptr || count <= 0) return;
    if (std::strlen(path) > k_game_options_path_max) {
        std::fprintf(stderr, "korvinale: game options not kept: the file path is %zu bytes long (at most %zu)\n",
                     std::strlen(path), k_game_options_path_max);
        return;
    }
    copy_text(s_store.path, k_game_options_path_max, path);
    const int n = count < k_game_options_capacity ? count : k_game_options_capacity;
    for (int i = 0; i < n; ++i) {
        const char* name = names != nullptr && names[i] != nullptr ? names[i] : "f";
        const char* problem = game_option_name_problem(name);
        if (problem == nullptr && name_taken(name)) problem = "an earlier option has the same name";
        if (problem != nullptr) {
            std::fprintf(stderr, "korvinale: game option '%s' not kept: %s\n", game_option_name_shown(name).c_str(),
                         problem);
            continue;
        }
        GameOptionField& f = s_store.fields[s_store.count++];
        f.addr = addrs[i];
        f.size = sizes[i] == 2 ? 2 : 1;
        copy_text(f.name, k_game_options_name_max, name);
        f.min = mins != nullptr ? mins[i] : INT32_MIN;
        f.max = maxs != nullptr ? maxs[i] : INT32_MAX;
    }
    load_file();
}

int game_options_register(const std::vector<GameOption>& options, const std::string& path)
{
    std::vector<std::uint32_t> addrs;
    std::vector<std::uint8_t> sizes;
    std::vector<const char*> names;
    std::vector<std::int32_t> mins;
    std::vector<std::int32_t> maxs;
    for (const GameOption& o : options) {
        addrs.push_back(o.addr);
        sizes.push_back(std::uint8_t(o.size));
        names.push_back(o.name.c_str());
        mins.push_back(o.has_range ? std::int32_t(o.min) : INT32_MIN);
        maxs.push_back(o.has_range ? std::int32_t(o.max) : INT32_MAX);
    }
    game_options_load(path.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(), maxs.data(),
                      int(options.size()));
    return int(options.size());
}

std::string game_options_file_name(const std::string& game_id)
{
    return (game_id.empty() ? std::string("game") : game_id) + ".options";
}

std::uint32_t game_options_read_override(std::uint32_t addr, std::uint32_t value)
{
    if (!s_store.have_file) return value;
    for (int i = 0; i < s_store.count; ++i) {
        const GameOptionField& f = s_store.fields[i];
        if ((f.addr & kPhysMask) != (addr & kPhysMask)) continue;
        return f.valid ? std::uint32_t(f.loaded) : value;
    }
    return value;
}

int game_options_write(std::string* error)
{
    if (s_store.count <= 0) return 0;
    std::uint32_t values[k_game_options_capacity];
    bool any_set = false;
    for (int i = 0; i < s_store.count; ++i) {
        values[i] = current_value(s_store.fields[i]);
        any_set = any_set || values[i] != 0;
    }
    if (!any_set && !s_store.have_file) return 0;

    std::string text = kFileComment;
    text += '\n';
    text += fmt::format("format_version={}\n", k_game_options_format_version);
    for (int i = 0; i < s_store.count; ++i) text += fmt::format("{}={}\n", s_store.fields[i].name, values[i]);
    return platform_publish_file(s_store.path, text.data(), text.size(), error);
}

void game_options_save()
{
    std::string error;
    if (game_options_write(&error) != 0) {
        std::fprintf(stderr, "korvinale: game options not saved: %s\n", error.c_str());
    }
}

int game_options_status_json(char* buffer, std::size_t capacity)
{
    std::string path = s_store.path;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    std::string out = fmt::format(
        "{{\"count\":{},\"have_file\":{},\"fopen\":{},\"matched\":{},\"rejected\":{},\"version_rejected\":{},"
        "\"format_version\":{},\"path\":",
        s_store.count, int(s_store.have_file), int(s_store.fopen), s_store.matched, s_store.rejected,
        int(s_store.version_rejected), k_game_options_format_version);
    append_json_string(out, path.c_str());
    out += ",\"fields\":[";
    for (int i = 0; i < s_store.count; ++i) {
        const GameOptionField& f = s_store.fields[i];
        if (i > 0) out += ',';
        out += "{\"name\":";
        append_json_string(out, f.name);
        out += fmt::format(",\"addr\":\"0x{:08X}\",\"size\":{},\"min\":{},\"max\":{},\"loaded\":{},\"valid\":{},"
                           "\"cur\":{}}}",
                           f.addr, unsigned(f.size), f.min, f.max, std::uint32_t(f.loaded), int(f.valid),
                           current_value(f));
    }
    out += "]}";
    if (capacity > 0) {
        const std::size_t n = out.size() < capacity - 1 ? out.size() : capacity - 1;
        std::memcpy(buffer, out.data(), n);
        buffer[n] = '\0';
    }
    return int(out.size());
}

const GameOptionStore& game_options_store()
{
    return s_store;
}
