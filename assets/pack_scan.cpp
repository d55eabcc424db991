// Texture-pack root scan and replacement index (see texture_pack.h).
//
// The scan walks the "replacements" folder in a fixed order (names sorted as UTF-16 text, so the
// same folder gives the same pack, warnings included, on every machine), follows file links
// only when they resolve inside the pack root, never enters folder links, and indexes every
// file whose name is a replacement key. It decodes nothing.
#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "assets/pack_common.h"
#include "assets/texture_pack.h"

namespace fs = std::filesystem;

namespace {

const char k_unset[] = "texture pack root is unset";
const char k_not_dir[] = "texture pack root is not a directory";

// A hard failure of the scan, carrying its message.
struct ScanFailure {
    std::string text;
};

bool is_candidate_name(const std::string& name)
{
    return name.compare(0, 10, "texupload-") == 0 || name.compare(0, 8, "texpage-") == 0 ||
           name.compare(0, 11, "vram-write-") == 0;
}

struct Walk {
    PackRoot* pack;
    std::string base;                  // resolved pack root: files must lie inside it
    uint32_t visits = 0;
    // (the path found, which names the key and gives the order; the file to read)
    std::vector<std::pair<fs::path, std::string>> candidates;
};

struct Listed {
    std::string name;
    fs::path path;
    bool folder;    // a real folder (links to folders are not entered)
    bool file;      // a regular file, links followed
    bool link;
};

const char k_visit_limit[] = "texture replacement directory scan limit exceeded";

// The entries of one folder in name order; false when it may not be read (skipped). A folder
// with more than `room` entries fails the scan while it is read, before its listing grows past
// what the visit limit lets the walk take.
bool list_folder(const fs::path& dir, size_t room, std::vector<Listed>* out)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        if (ec == std::errc::permission_denied) return false;
        throw ScanFailure{"cannot scan replacement directory: " + ec.message()};
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (out->size() >= room) throw ScanFailure{k_visit_limit};
        std::error_code sec;
        const fs::file_status own = it->symlink_status(sec);
        const fs::file_status target = it->status(sec);
        Listed e;
        e.name = it->path().filename().string();
        e.path = it->path();
        e.link = fs::is_symlink(own);
        e.folder = fs::is_directory(own);
        e.file = fs::is_regular_file(target);
        out->push_back(std::move(e));
    }
    if (ec) throw ScanFailure{"cannot scan replacement directory: " + ec.message()};
    std::sort(out->begin(), out->end(), [](const Listed& a, const Listed& b) { return hd_name_less(a.name, b.name); });
    return true;
}

void walk_folder(Walk* w, const fs::path& dir, uint32_t depth)
{
    std::vector<Listed> listed;
    if (!list_folder(dir, k_hd_max_scan_visits - w->visits, &listed)) return;
    for (const Listed& e : listed) {
        if (w->visits >= k_hd_max_scan_visits) throw ScanFailure{k_visit_limit};
        ++w->visits;
        const bool too_deep = depth >= k_hd_max_depth;
        if (too_deep) hd_pack_warn(w->pack, "replacement nesting exceeds 16 levels");
        if (e.folder) {
            if (!too_deep) walk_folder(w, e.path, depth + 1);
            continue;
        }
        if (!e.file || !is_candidate_name(e.name)) continue;
        if (!hd_has_image_extension(e.name)) {
            hd_pack_warn(w->pack, "unsupported replacement image format");
            continue;
        }
        std::string file = e.path.string();
        if (e.link) {
            file = hd_resolved_path(e.path);
            if (!hd_path_within(file, w->base)) {
                hd_pack_warn(w->pack, "replacement file lies outside the pack root");
                continue;
            }
        }
        if (w->candidates.size() >= k_hd_max_entries)
            throw ScanFailure{"texture replacement file limit (262144) exceeded"};
        w->candidates.emplace_back(e.path, std::move(file));
    }
}

// Steps 3 to 8 of the scan on a constructed pack; throws ScanFailure or standard exceptions.
void scan_into(PackRoot* pack, const char* root)
{
    fs::path abs = hd_normal_absolute(fs::path(root));
    if (abs.empty()) throw ScanFailure{k_not_dir};
    std::error_code ec;
    const fs::file_status st = fs::status(abs, ec);
    if (fs::exists(st) && !fs::is_directory(st)) throw ScanFailure{k_not_dir};

    fs::path pack_dir = abs;
    fs::path replacements = abs / "replacements";
    if (hd_ascii_lower(abs.filename().string()) == "replacements") {
        replacements = abs;
        pack_dir = abs.parent_path();
    }
    pack->root_path = pack_dir.string();
    pack->replacements_dir = replacements.string();
    pack->dumps_dir = (pack_dir / "dumps").string();
    pack->canonical_root = hd_resolved_path(pack_dir);

    const fs::file_status rst = fs::status(replacements, ec);
    if (fs::is_directory(rst)) {
        Walk w;
        w.pack = pack;
        w.base = pack->canonical_root;
        if (!hd_path_within(hd_resolved_path(replacements), w.base))
            hd_pack_warn(pack, "replacement folder lies outside the pack root");
        else
            walk_folder(&w, replacements, 0);
        std::sort(w.candidates.begin(), w.candidates.end(),
                  [](const auto& a, const auto& b) { return hd_path_less(a.first, b.first); });
        for (const auto& c : w.candidates) {
            ReplacementKey key{};
            if (!hd_parse_texture_name(c.first.filename().string().c_str(), &key)) {
                hd_pack_warn(pack, "invalid or unsupported replacement filename");
                continue;
            }
            hd_pack_add_entry(pack, key, c.second);
        }
    } else if (ec && ec != std::errc::no_such_file_or_directory) {
        throw ScanFailure{"cannot inspect replacement directory: " + ec.message()};
    }
    hd_read_pack_config(pack);
}

} // namespace

void hd_pack_root_init(PackRoot* pack)
{
    static const uint16_t k_int_defaults[k_hd_int_option_count] = {0, 0, 0, 16, 16, 128, 128};
    static const uint8_t k_bool_defaults[k_hd_bool_option_count] = {0, 0, 0, 1, 0, 1, 0, 0};
    std::copy(k_int_defaults, k_int_defaults + k_hd_int_option_count, pack->int_options);
    std::copy(k_bool_defaults, k_bool_defaults + k_hd_bool_option_count, pack->bool_options);
    pack->hash_cache_entries = 256;
    pack->snapshot_budget = k_hd_max_budget;
    pack->decode_budget = k_hd_max_budget;
    pack->dump_history = std::make_shared<DumpHistory>();
    pack->generation = 1;
    pack->next_checkpoint = hd_steady_ns() + 1000000000;
}

bool hd_scan_pack_root(const char* root, PackRootPtr* out, char* error, size_t size)
{
    if (out) out->reset();
    if (!out || !root || !*root) {
        hd_copy_error(error, size, k_unset);
        return false;
    }
    PackRootPtr pack;
    try {
        pack.reset(new PackRoot);
        hd_pack_root_init(pack.get());
        scan_into(pack.get(), root);
    } catch (const ScanFailure& f) {
        hd_copy_error(error, size, f.text);
        return false;
    } catch (const std::bad_alloc&) {
        hd_copy_error(error, size, "texture pack allocation failed");
        return false;
    } catch (const std::exception& e) {
        hd_copy_error(error, size, e.what());
        return false;
    } catch (...) {
        hd_copy_error(error, size, "texture pack allocation failed");
        return false;
    }
    *out = std::move(pack);
    return true;
}

void hd_pack_warn(PackRoot* pack, const std::string& text)
{
    if (!pack) return;
    ++pack->ignored_count;
    if (pack->warning_text.size() > k_hd_warning_text_limit) return;
    if (!pack->warning_text.empty()) pack->warning_text += "; ";
    pack->warning_text += text;
}

void hd_pack_add_entry(PackRoot* pack, const ReplacementKey& key, const std::string& path)
{
    const std::string text = hd_texture_key_string(key);
    if (text.empty()) return;  // only valid keys reach here
    const auto found = pack->key_index.find(text);
    if (found != pack->key_index.end()) {
        ReplacementEntry& e = pack->entries[found->second];
        if (!e.ambiguous) ++pack->ambiguous_count;
        e.ambiguous = 1;
        return;
    }
    if (pack->entries.size() >= k_hd_max_entries)
        throw std::length_error("texture replacement entry limit (262144) exceeded");
    const uint32_t index = uint32_t(pack->entries.size());
    pack->key_index.emplace(text, index);
    if (key.kind == k_hd_kind_texpage) {
        const uint64_t packed = uint64_t(key.u) << 48 | uint64_t(key.v) << 32 | uint64_t(key.width) << 16 | key.height;
        PageIndexNode& node = pack->page_index[key.format][packed];
        node.u = key.u;
        node.v = key.v;
        node.width = key.width;
        node.height = key.height;
        node.by_hash[key.texel_hash].push_back(index);
    } else {
        pack->upload_index[key.format][key.texel_hash].push_back(index);
    }
    pack->entries.push_back(ReplacementEntry{key, path, 0});
}

bool hd_has_image_extension(const std::string& path)
{
    const std::string ext = hd_ascii_lower(fs::path(path).extension().string());
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}
