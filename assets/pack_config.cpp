// config.yaml of a texture-pack root: the pack's dump and cache options and its aliases (see
// texture_pack.h). The file is read as a small line-based subset of YAML: top-level "Key: value"
// lines, comment lines, and one indented block, "Aliases", of "key: path" lines. Whatever the
// reader cannot use is skipped with a warning; only the entry limit can fail the scan.
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "assets/pack_common.h"
#include "assets/texture_pack.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t k_max_config_file = 1u << 20;
constexpr size_t k_max_line = 4096;

// The position of a name is its index in int_options, so the order must not change on its own; the
// boolean table below works the same way.
const char* const k_int_names[k_hd_int_option_count] = {
    "MaxVRAMWriteSplits",        "MaxVRAMWriteCoalesceWidth",   "MaxVRAMWriteCoalesceHeight",
    "DumpTextureWidthThreshold", "DumpTextureHeightThreshold",  "DumpVRAMWriteWidthThreshold",
    "DumpVRAMWriteHeightThreshold",
};
const char* const k_bool_names[k_hd_bool_option_count] = {
    "DumpTexturePages",  "DumpFullTexturePages", "DumpTextureForceAlphaChannel", "DumpVRAMWriteForceAlphaChannel",
    "DumpC16Textures",   "ReducePaletteRange",   "ConvertCopiesToWrites",        "ReplacementScaleLinearFilter",
};

// The result tells whether the key is known, not whether its value was good. A bad value is warned
// about, keeps the option as it was, and still ends the search in set_option.
bool set_int_option(PackRoot* pack, const std::string& key, const std::string& value)
{
    for (int i = 0; i < k_hd_int_option_count; ++i) {
        if (key != k_int_names[i]) continue;
        uint16_t v = 0;
        if (hd_parse_u16(value, &v)) pack->int_options[i] = v;
        else hd_pack_warn(pack, "invalid config.yaml integer: " + key);
        return true;
    }
    return false;
}

bool set_bool_option(PackRoot* pack, const std::string& key, const std::string& value)
{
    for (int i = 0; i < k_hd_bool_option_count; ++i) {
        if (key != k_bool_names[i]) continue;
        // Folding the case lets "Yes" and "TRUE" match the lower-case words below.
        const std::string v = hd_ascii_lower(value);
        if (v == "1" || v == "true" || v == "yes" || v == "on") pack->bool_options[i] = 1;
        else if (v == "0" || v == "false" || v == "no" || v == "off") pack->bool_options[i] = 0;
        else hd_pack_warn(pack, "invalid config.yaml boolean: " + key);
        return true;
    }
    return false;
}

bool set_cache_limit(PackRoot* pack, const std::string& key, const std::string& value)
{
    // The key picks the field, the unit and the upper bound together; the two options with a scale
    // of 1 << 20 are given in megabytes.
    uint64_t* target;
    uint64_t scale, bound;
    if (key == "MaxHashCacheEntries") target = &pack->hash_cache_entries, scale = 1, bound = k_hd_max_hash_cache;
    else if (key == "MaxHashCacheVRAMUsageMB") target = &pack->snapshot_budget, scale = 1u << 20, bound = k_hd_max_budget;
    else if (key == "MaxReplacementCacheVRAMUsage") target = &pack->decode_budget, scale = 1u << 20, bound = k_hd_max_budget;
    else return false;
    uint32_t v = 0;
    if (!hd_parse_u32(value, &v)) {
        hd_pack_warn(pack, "invalid config.yaml cache limit: " + key);
        return true;
    }
    // Widened before multiplying: 4096 MB is 2^32 bytes and would not fit 32 bits, while the
    // largest 32-bit value times 2^20 fits 64. Anything above the bound is lowered to it without a
    // warning.
    const uint64_t bytes = uint64_t(v) * scale;
    *target = bytes < bound ? bytes : bound;
    return true;
}

void set_option(PackRoot* pack, const std::string& key, const std::string& value)
{
    // The first setter that knows the key ends the chain, so only a key unknown to all three gets
    // the warning.
    if (set_int_option(pack, key, value) || set_bool_option(pack, key, value) || set_cache_limit(pack, key, value))
        return;
    hd_pack_warn(pack, "unsupported config.yaml option: " + key);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// An alias path must stay inside the replacements folder and name an image.
bool alias_path_ok(const std::string& value)
{
    // The empty test comes first because value[0] is read here.
    if (value.empty() || path_is_rooted(value) || is_separator(value[0])) return false;
    if (value.size() >= 2 && value[1] == ':') return false;  // a drive, with or without a separator
    size_t start = 0;
    // Runs one step past the end so that the last element is checked too. "a/../b.png" is refused,
    // while "a..b/c.png" passes because no whole element equals "..".
    for (size_t i = 0; i <= value.size(); ++i) {
        if (i == value.size() || is_separator(value[i])) {
            if (value.compare(start, i - start, "..") == 0 && i - start == 2) return false;
            start = i + 1;
        }
    }
    // This judges the text alone; links are dealt with in read_alias, where the path is resolved.
    return hd_has_image_extension(value);
}

// The lines and a shared cursor. read_alias looks at the line at `next` without taking it, so a
// line it refuses is still there for read_lines.
struct Lines {
    std::vector<std::string> lines;
    size_t next = 0;
    bool take(std::string* out)
    {
        if (next >= lines.size()) return false;
        *out = lines[next++];
        return true;
    }
};

// A final newline adds no empty line: "a\nb\n" gives two. Carriage returns stay and are trimmed
// later.
void split_lines(const std::string& text, Lines* out)
{
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            out->lines.push_back(text.substr(start));
            break;
        }
        out->lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
}

// Each check that fails warns and drops this alias alone; reading goes on with the next line.
void read_alias(PackRoot* pack, Lines* lines, const std::string& key, std::string value)
{
    ReplacementKey alias{};
    if (!hd_parse_texture_name(key.c_str(), &alias)) {
        hd_pack_warn(pack, "invalid alias key");
        return;
    }
    if (value == "|" || value == "|-" || value == ">" || value == ">-") {
        // The value is the next line, indented by at least four spaces or tabs. A line indented
        // less is not part of the block and is read as a line of its own.
        if (lines->next >= lines->lines.size()) {
            hd_pack_warn(pack, "unsupported alias block");
            return;
        }
        // Only a peek; the reference stays valid because the vector does not change while lines
        // are read.
        const std::string& next = lines->lines[lines->next];
        // A line shorter than four characters passes when it is all blanks, but trims to nothing
        // and is then refused as a path.
        for (size_t i = 0; i < 4 && i < next.size(); ++i) {
            if (next[i] != ' ' && next[i] != '\t') {
                hd_pack_warn(pack, "unsupported alias block");
                return;
            }
        }
        // Block text is only trimmed: quotes and " #" stay in it, unlike an inline value, which
        // went through hd_yaml_scalar.
        value = hd_yaml_trim(next);
        // The line is consumed only once accepted, so that it is not read again as an option.
        ++lines->next;
    }
    if (!alias_path_ok(value)) {
        hd_pack_warn(pack, "unsupported alias path");
        return;
    }
    const fs::path target = fs::path(pack->replacements_dir) / value;
    std::error_code ec;
    // status follows links, so a link to a regular file passes here and its destination is judged
    // below.
    if (!fs::is_regular_file(fs::status(target, ec)) || ec) {
        hd_pack_warn(pack, "alias target missing");
        return;
    }
    const std::string resolved = hd_resolved_path(target);
    // A link can lead away from a path that looks harmless as text, so the resolved file is
    // compared. The limit is the pack root, which is wider than the replacements folder.
    if (!hd_path_within(resolved, pack->canonical_root)) {
        hd_pack_warn(pack, "alias target lies outside the pack root");
        return;
    }
    // A key that is already indexed keeps its entry, and the alias is dropped without a warning.
    if (pack->key_index.count(hd_texture_key_string(alias))) return;
    hd_pack_add_entry(pack, alias, resolved);
}

void read_lines(PackRoot* pack, Lines* lines)
{
    bool aliases = false;
    std::string raw;
    while (lines->take(&raw)) {
        const std::string trimmed = hd_yaml_trim(raw);
        // Comes before the length test, so a very long comment line draws no warning.
        if (trimmed.empty() || trimmed[0] == '#') continue;
        if (raw.size() > k_max_line) {
            hd_pack_warn(pack, "oversized config.yaml line");
            continue;
        }
        // The first colon splits the line, so any further ones belong to the value.
        const size_t colon = trimmed.find(':');
        if (colon == std::string::npos) {
            hd_pack_warn(pack, "unsupported config.yaml syntax");
            continue;
        }
        const std::string key = hd_yaml_scalar(trimmed.substr(0, colon));
        const std::string value = hd_yaml_scalar(trimmed.substr(colon + 1));
        // Indentation is tested on the raw line because trimming has removed it. It alone decides
        // between an alias and an option.
        if (raw[0] == ' ' || raw[0] == '\t') {
            if (aliases) {
                read_alias(pack, lines, key, value);
            } else {
                hd_pack_warn(pack, "unsupported nested config.yaml option: " + key);
            }
            continue;
        }
        // Opens the block and ignores any value on the same line. Indented lines, blank lines and
        // comments leave it open.
        if (key == "Aliases") {
            aliases = true;
            continue;
        }
        // A top-level option closes the block, so indented lines after it are no longer taken as
        // aliases.
        aliases = false;
        set_option(pack, key, value);
    }
}

} // namespace

std::string hd_yaml_trim(const std::string& text) { return hd_trim(text, " \t\r\n"); }

std::string hd_yaml_scalar(const std::string& text)
{
    const std::string t = hd_yaml_trim(text);
    // The size test keeps a lone quote from counting as a pair. Quoted text is returned as it
    // stands, so "a #b" in quotes keeps its " #b".
    if (t.size() > 1 && t.front() == t.back() && (t.front() == '"' || t.front() == '\''))
        return t.substr(1, t.size() - 2);
    // A comment needs a space before the '#': "a#1.png" stays whole, while "a.png # note" becomes
    // "a.png".
    const size_t comment = t.find(" #");
    if (comment != std::string::npos) return hd_yaml_trim(t.substr(0, comment));
    return t;
}

bool path_is_rooted(const std::string& path)
{
    // Accepts a drive with a separator, such as C:/x, or below, exactly two leading separators
    // before a name. A single leading separator is not counted as rooted, so alias_path_ok tests
    // for it separately.
    if (path.size() >= 3 && path[1] == ':' && !is_separator(path[0]) && is_separator(path[2])) return true;
    return path.size() > 2 && is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2]);
}

void hd_read_pack_config(PackRoot* pack)
{
    const fs::path file = fs::path(pack->root_path) / "config.yaml";
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    // The file is optional: without it, the pack keeps the options it has, and no warning is
    // given.
    if (!fs::exists(st)) return;
    const uintmax_t size = fs::file_size(file, ec);
    if (ec || size > k_max_config_file) {
        hd_pack_warn(pack, "config.yaml exceeds 1 MiB");
        return;
    }
    // Resolved first, so a config.yaml that links to a file outside the pack is not read.
    if (!hd_path_within(hd_resolved_path(file), pack->canonical_root)) {
        hd_pack_warn(pack, "config.yaml lies outside the pack root");
        return;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    // One byte more than the size read before tells a file that has grown since.
    std::string text(size_t(size) + 1, '\0');
    in.read(&text[0], std::streamsize(text.size()));
    // Reaching the end of the file is expected here, as one byte too many was asked for. gcount
    // tells what really arrived and drops the unused zero bytes.
    text.resize(size_t(in.gcount()));
    if (text.size() > k_max_config_file) {
        // Grew between the size check and the read.
        hd_pack_warn(pack, "config.yaml exceeds 1 MiB");
        return;
    }
    Lines lines;
    split_lines(text, &lines);
    read_lines(pack, &lines);
}
