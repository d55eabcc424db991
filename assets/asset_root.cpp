// HD asset root import (see asset_root.h). Paths are the system's byte strings; the formats
// need only ASCII letters, digits and punctuation. Links are followed only when they resolve
// inside the folder they were found in, and every listing is sorted, so the same folder gives
// the same AssetRoot on every machine.
#include "assets/asset_root.h"
#include "assets/pack_session.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "assets/pack_common.h"
#include "platform/env.h"

namespace fs = std::filesystem;

namespace {

// Turns a folder of PNGs named by two hex numbers into an AssetRoot keyed by that pair. The layout
// is settled first, then Hashes.ini is read into a map, and last the replacement folder is listed
// and each PNG joined with its value from that map. A broken rule along the way throws
// ImportFailure, which hd_import_asset_root turns into error text while the half-filled root is
// dropped. File names and ini keys go through the same pair parser, so both yield comparable keys.
struct ImportFailure {
    std::string text;
};

// Takes one to eight digits, so the shifts cannot overflow 32 bits. "1F" gives 1 * 16 + 15 = 31. A
// sign, a space or a "0x" prefix is refused, and out is written only on success.
bool parse_hex32(const std::string& text, uint32_t* out)
{
    if (text.empty() || text.size() > 8) return false;
    uint32_t v = 0;
    for (char c : text) {
        uint32_t d;
        if (c >= '0' && c <= '9') d = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
        else return false;
        v = v << 4 | d;
    }
    *out = v;
    return true;
}

// For a link, file and folder describe its target, so a link to a PNG has both file and link set,
// and a dangling one has neither file nor folder.
struct Listed {
    fs::path path;
    bool file;    // regular file, links followed
    bool folder;  // folder, links followed
    bool link;
};

// The entries of a folder sorted by path order; false when it cannot be listed completely.
bool list_sorted(const fs::path& dir, std::vector<Listed>* out)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        // An entry whose status cannot be read is still listed, with file and folder false; only a
        // failure of the iteration itself fails the listing.
        std::error_code sec;
        const fs::file_status target = it->status(sec);
        out->push_back(Listed{it->path(), fs::is_regular_file(target), fs::is_directory(target),
                              fs::is_symlink(it->symlink_status(sec))});
    }
    // A failed increment turns the iterator into the end iterator and leaves the loop, so the
    // error has to be tested here as well.
    if (ec) return false;
    std::sort(out->begin(), out->end(), [](const Listed& a, const Listed& b) { return hd_path_less(a.path, b.path); });
    return true;
}

// A listed entry's path to use: the entry itself, or for a link its target when that lies
// inside `base`; empty when the link leads outside.
std::string contained(const Listed& e, const std::string& base)
{
    if (!e.link) return e.path.string();
    const std::string resolved = hd_resolved_path(e.path);
    return hd_path_within(resolved, base) ? resolved : std::string();
}

bool is_regular(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(fs::status(p, ec));
}

void read_hashes(const fs::path& ini, const std::string& base, std::map<uint64_t, std::string>* values)
{
    // A missing Hashes.ini is no error; the entries then carry no value from it.
    if (!is_regular(ini)) return;
    // A link out of the folder stops the import here, whereas a PNG link leading out is merely
    // skipped.
    if (!hd_path_within(hd_resolved_path(ini), base)) throw ImportFailure{"Hashes.ini lies outside its pack folder"};
    std::ifstream in(ini, std::ios::binary);
    if (!in) return;
    std::error_code ec;
    const uintmax_t size = fs::file_size(ini, ec);
    if (ec || size > k_hd_max_hashes_ini) throw ImportFailure{"Hashes.ini exceeds 16 MiB"};
    // One byte more than the reported size is asked for, so a file at the limit that grew since
    // the size was taken is caught by the check after the read.
    std::string text(size_t(size) + 1, '\0');
    in.read(&text[0], std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    if (text.size() > k_hd_max_hashes_ini) throw ImportFailure{"Hashes.ini exceeds 16 MiB"};
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        if (lf == std::string::npos) lf = text.size();
        const size_t len = lf - start;
        // An overlong line becomes empty and is skipped like a blank one; the import goes on.
        const std::string line = len > k_hd_max_hashes_line ? std::string() : hd_ini_trim(text.substr(start, len));
        start = lf + 1;
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        // Splits at the first '=', so the value itself may contain more of them.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        uint32_t first = 0, second = 0;
        const std::string value = hd_ini_trim(line.substr(eq + 1));
        if (value.empty() || !hd_parse_hex_pair(hd_ini_trim(line.substr(0, eq)), &first, &second)) continue;
        const uint64_t key = uint64_t(first) << 32 | second;
        // The cap applies to new keys only; a repeated key replaces the earlier value, so the last
        // line wins.
        if (!values->count(key) && values->size() >= k_hd_max_hashes_keys)
            throw ImportFailure{"Hashes.ini holds more than 262144 keys"};
        (*values)[key] = value;
    }
}

// Two arrangements are accepted: numeric PNGs directly in the root, or a Hashes.ini beside a
// single folder whose name ends in "-texture-replacements".
struct Layout {
    fs::path replacement_dir;
    fs::path hashes_ini;
    std::string hashes_base;  // the folder Hashes.ini must resolve into
};

Layout find_layout(const fs::path& root, const std::string& resolved_root)
{
    Layout l;
    std::vector<Listed> listed;
    list_sorted(root, &listed);  // a failed listing counts as no numeric PNG
    for (const Listed& e : listed) {
        uint32_t a, b;
        // One numeric PNG in the root is enough to choose this arrangement, even if a replacement
        // folder is there too.
        if (e.file && hd_asset_png_key(e.path.string(), &a, &b)) {
            l.replacement_dir = root;
            if (is_regular(root / "Hashes.ini")) {
                l.hashes_ini = root / "Hashes.ini";
                l.hashes_base = resolved_root;
            } else {
                // The given root may itself be the replacement folder, with Hashes.ini one level
                // up. The base moves up with it, or the containment check in read_hashes would
                // refuse the file.
                l.hashes_ini = root.parent_path() / "Hashes.ini";
                l.hashes_base = hd_resolved_path(root.parent_path());
            }
            return l;
        }
    }
    if (!is_regular(root / "Hashes.ini"))
        throw ImportFailure{"no numeric PNGs or Hashes.ini + replacement directory found"};
    std::vector<fs::path> found;
    for (const Listed& e : listed) {
        const std::string name = hd_ascii_lower(e.path.filename().string());
        const std::string suffix = "-texture-replacements";
        // The length is tested first because the subtraction after it would wrap for a shorter
        // name. The name was lowercased, so "X-Texture-Replacements" matches.
        if (!e.folder || name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string p = contained(e, resolved_root);
        if (p.empty()) throw ImportFailure{"replacement directory lies outside the HD asset root"};
        found.push_back(p);
    }
    // With none there is nothing to import, and with several no rule says which to take.
    if (found.size() != 1) throw ImportFailure{"pack root must contain exactly one *-texture-replacements directory"};
    l.replacement_dir = found[0];
    l.hashes_ini = root / "Hashes.ini";
    l.hashes_base = resolved_root;
    return l;
}

// Depends on the set of keys alone, not on paths or Hashes.ini values. Sorting removes the
// container's order, and each key is fed byte by byte from the low end, so byte order of the
// machine does not matter. The result is never 0.
uint32_t key_digest(const AssetRoot& root)
{
    std::vector<uint64_t> keys;
    keys.reserve(root.asset_entries.size());
    for (const auto& kv : root.asset_entries) keys.push_back(kv.first);
    std::sort(keys.begin(), keys.end());
    uint32_t h = 0x811C9DC5u;
    for (uint64_t k : keys)
        for (int i = 0; i < 8; ++i) h = (h ^ uint8_t(k >> (8 * i))) * 0x01000193u;
    return h ? h : 1;
}

void import_into(AssetRoot* out, const char* root_arg)
{
    // A given argument wins; the environment variable is read only when the argument is null or
    // empty.
    std::string root_text = root_arg && *root_arg ? root_arg : "";
    if (root_text.empty()) {
        const char* env = platform_env_get("KORVINALE_HD_TEXTURE_ROOT");
        if (!env || !*env) throw ImportFailure{"HD asset root is unset (KORVINALE_HD_TEXTURE_ROOT)"};
        root_text = env;
    }
    const fs::path root = hd_normal_absolute(root_text);
    std::error_code ec;
    if (root.empty() || !fs::is_directory(fs::status(root, ec))) throw ImportFailure{"HD asset root is not a directory"};
    const std::string resolved_root = hd_resolved_path(root);
    const Layout layout = find_layout(root, resolved_root);
    out->root_text = root.string();
    out->replacement_dir_text = layout.replacement_dir.lexically_normal().string();

    std::map<uint64_t, std::string> values;
    read_hashes(layout.hashes_ini, layout.hashes_base, &values);
    out->hashes_count = values.size();

    std::vector<Listed> listed;
    if (!list_sorted(layout.replacement_dir, &listed)) throw ImportFailure{"failed to scan replacement directory"};
    // (listed path, path kept): the key and the order come from the listed name.
    std::vector<std::pair<fs::path, std::string>> pngs;
    for (const Listed& e : listed) {
        uint32_t a, b;
        if (!e.file || !hd_asset_png_key(e.path.string(), &a, &b)) continue;
        const std::string p = contained(e, resolved_root);
        if (p.empty()) continue;  // a link leading out of the root
        // Duplicates count towards this limit, since keys are compared only in the next loop.
        if (pngs.size() >= k_hd_max_asset_pngs)
            throw ImportFailure{"replacement directory holds more than 262144 numeric PNGs"};
        pngs.emplace_back(e.path, e.link ? p : e.path.lexically_normal().string());
    }
    if (pngs.empty()) throw ImportFailure{"replacement directory has no numeric PNGs"};
    for (const auto& png : pngs) {
        ++out->png_count;
        uint32_t first = 0, second = 0;
        // The listed name gives the key even for a link, whose target may have any name.
        hd_asset_png_key(png.first.string(), &first, &second);
        const uint64_t key = uint64_t(first) << 32 | second;
        auto found = out->asset_entries.find(key);
        // "1-2.png" and "00000001-00000002.png" share a key. The first in sorted order keeps the
        // entry, now marked so that hd_asset_request_decode refuses it. Three such files add 3 to
        // png_count but 1 to duplicate_count.
        if (found != out->asset_entries.end()) {
            if (!found->second.duplicate) ++out->duplicate_count;
            found->second.duplicate = 1;
            continue;
        }
        AssetEntry entry;
        entry.first = first;
        entry.second = second;
        entry.path = png.second;
        const auto v = values.find(key);
        // Values whose key has no PNG are left out of the entries, though hashes_count includes
        // them.
        if (v != values.end()) entry.hashes_value = v->second;
        out->asset_entries.emplace(key, std::move(entry));
        out->first_set.insert(first);
    }
    out->key_digest = key_digest(*out);
}

} // namespace

std::string hd_ini_trim(const std::string& text) { return hd_trim(text, " \t\n\v\f\r"); }

// Needs exactly one dash with hex digits on both sides: "1A-2" gives 26 and 2. Either output may
// be null, and neither is written unless both halves parse.
bool hd_parse_hex_pair(const std::string& text, uint32_t* first, uint32_t* second)
{
    const size_t dash = text.find('-');
    if (dash == std::string::npos || text.find('-', dash + 1) != std::string::npos) return false;
    uint32_t a = 0, b = 0;
    if (!parse_hex32(text.substr(0, dash), &a) || !parse_hex32(text.substr(dash + 1), &b)) return false;
    if (first) *first = a;
    if (second) *second = b;
    return true;
}

// The extension matches in any case, and only the last one is removed, so "1-2.x.png" fails on its
// stem "1-2.x".
bool hd_asset_png_key(const std::string& path, uint32_t* first, uint32_t* second)
{
    const fs::path p(path);
    if (hd_ascii_lower(p.extension().string()) != ".png") return false;
    return hd_parse_hex_pair(p.stem().string(), first, second);
}

// Any root held in out is released before the import starts, so a failure leaves out empty instead
// of keeping the old root.
bool hd_import_asset_root(const char* root, std::unique_ptr<AssetRoot>* out, char* error, size_t size)
{
    hd_copy_error(error, size, "");
    if (!out) {
        hd_copy_error(error, size, "out_pack is null");
        return false;
    }
    out->reset();
    std::unique_ptr<AssetRoot> made;
    try {
        made.reset(new AssetRoot);
        import_into(made.get(), root);
    } catch (const ImportFailure& f) {
        hd_copy_error(error, size, f.text);
        return false;
    } catch (const std::exception& e) {
        hd_copy_error(error, size, e.what());
        return false;
    }
    *out = std::move(made);
    return true;
}

// The worker holds a pointer to this root, so it is joined before the contents go. The object
// itself is not freed here.
void hd_asset_root_destroy(AssetRoot* root)
{
    if (!root) return;
    hd_asset_decode_stop(root);
    root->asset_entries.clear();
    root->first_set.clear();
    root->root_text.clear();
    root->replacement_dir_text.clear();
}
