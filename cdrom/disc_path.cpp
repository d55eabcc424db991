// Disc image path resolution and the extension and path helpers of the disc layer.
#include "cdrom/disc_path.h"

#include "cdrom/cue_sheet.h"

#include <cctype>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Decides which file to mount for the one the player chose, and which file holds its data. A
// usable sheet and a CHD stay as chosen, an unusable sheet gives way to a data file if one is
// found, and a data file gives way to a sheet that lists it. File system queries use the
// error_code overloads, so a failing lookup counts as absent instead of throwing. The order of
// this list is also the order in which files named like a broken sheet are tried.
const char* const k_data_extensions[] = {".bin", ".img", ".iso", ".car"};

bool is_data_extension(const std::string& path)
{
    for (const char* ext : k_data_extensions)
        if (disc_path_has_extension(path, ext)) return true;
    return false;
}

// Exists and is not a directory; status errors count as missing.
bool is_present_file(const fs::path& p)
{
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool exists_quietly(const fs::path& p)
{
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    return !ec && fs::exists(st);
}

bool is_directory_quietly(const fs::path& p)
{
    std::error_code ec;
    return fs::is_directory(p, ec) && !ec;
}

// Replaces only the part from the last dot: game.v1.bin with ".cue" gives game.v1.cue.
std::string with_extension(const std::string& path, const char* ext)
{
    fs::path p(path);
    p.replace_extension(ext);
    return p.string();
}

// Entries of a folder in the order the file system yields them; errors end the walk.
std::vector<fs::path> folder_entries(const fs::path& dir)
{
    std::vector<fs::path> out;
    if (!is_directory_quietly(dir)) return out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    return out;
}

std::string quoted_name(const std::string& path) { return "\"" + disc_path_file_name(path) + "\""; }

// The chosen sheet is not fully usable: mount a data file instead when one can be found,
// otherwise keep the sheet and say why it cannot be mounted.
void resolve_broken_sheet(DiscMountResult* r, const CueSheet& sheet)
{
    const std::string& sheet_path = r->requested_path;
    std::string candidate;
    uint64_t di = sheet.data_file_index();
    // Order of preference: the file of the data track, then the first present BINARY file, then a
    // file named like the sheet. An index outside files is handled as having no data file, so the
    // range test must come first.
    if (di < sheet.files.size() && sheet.files[di].binary && sheet.files[di].present) {
        candidate = sheet.files[di].path.string();
    } else {
        for (const CueFile& f : sheet.files) {
            if (f.binary && f.present) {
                candidate = f.path.string();
                break;
            }
        }
    }
    if (candidate.empty()) {
        for (const char* ext : k_data_extensions) {
            std::string p = with_extension(sheet_path, ext);
            if (is_present_file(p)) {
                candidate = p;
                break;
            }
        }
    }
    if (candidate.empty()) {
        // Walks the folder because the names tried above have lower-case extensions; on a
        // case-sensitive file system game.BIN is found only here. The stem must still match
        // exactly.
        const fs::path sp(sheet_path);
        const std::string stem = sp.stem().string();
        for (const fs::path& e : folder_entries(sp.parent_path())) {
            if (e.stem().string() == stem && is_data_extension(e.string())) {
                candidate = e.string();
                break;
            }
        }
    }

    const std::string sheet_name = quoted_name(sheet_path);
    if (!candidate.empty()) {
        // Both paths move to the data file, so disc_inspect sees no ".cue" and treats it as a bare
        // image.
        r->mount_path = r->data_path = disc_absolute_path(candidate);
        r->data_fallback = 1;
        r->message = "The cue sheet " + sheet_name +
                     " does not resolve to a usable BINARY payload; falling back to " +
                     quoted_name(r->mount_path) +
                     ". CD audio tracks described by the cue will not be available.";
        return;
    }
    // From here on the sheet stays as mount and data path with the flags at 0, and only message
    // tells why. The last branch names the files that are absent, separated by commas.
    if (!sheet.ok) {
        r->message = "The cue sheet " + sheet_name + " could not be read.";
    } else if (sheet.has_non_binary_file()) {
        r->message = "The cue sheet " + sheet_name +
                     " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
                     "geometry and cannot be mounted.";
    } else if (sheet.files.empty()) {
        r->message = "The cue sheet " + sheet_name + " names no FILE.";
    } else {
        std::string list;
        for (const CueFile& f : sheet.files) {
            if (f.present) continue;
            if (!list.empty()) list += ", ";
            list += "\"" + f.name.string() + "\"";
        }
        r->message = "The cue sheet " + sheet_name + " references files that are not next to it: " + list + ".";
    }
}

std::string sheet_data_path(const CueSheet& sheet, const std::string& fallback)
{
    uint64_t di = sheet.data_file_index();
    // A sheet without a data file leaves the caller's path in place.
    return di < sheet.files.size() ? sheet.files[di].path.string() : fallback;
}

} // namespace

bool disc_path_has_extension(const std::string& path, const char* ext)
{
    // Only the file name is searched, so a dot in a folder name does not count.
    const std::string name = disc_path_file_name(path);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || !ext) return false;
    const std::string have = name.substr(dot);
    const std::string want = ext;
    if (have.size() != want.size()) return false;
    for (size_t i = 0; i < have.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(have[i])) != std::toupper(static_cast<unsigned char>(want[i])))
            return false;
    }
    return true;
}

std::string disc_absolute_path(const std::string& path)
{
    fs::path p(path);
    // An empty path stays empty, which disc_resolve_image_path relies on to return early.
    if (p.empty() || p.is_absolute()) return path;
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? path : a.string();
}

bool disc_paths_equivalent(const std::string& a, const std::string& b)
{
    // fs::equivalent sees through links and different spellings but needs existing files.
    // Otherwise the names decide: a/./b.bin equals a/b.bin.
    if (exists_quietly(a) && exists_quietly(b)) {
        std::error_code ec;
        if (fs::equivalent(a, b, ec) && !ec) return true;
    }
    return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

std::string disc_path_file_name(const std::string& path) { return fs::path(path).filename().string(); }

// Demands a fully usable sheet, so one with a missing track file does not take the place of the
// BIN that was picked.
bool cue_lists_file(const std::string& sheet_path, const std::string& data_path)
{
    CueSheet sheet = cue_parse(sheet_path);
    if (!sheet.all_files_usable()) return false;
    for (const CueFile& f : sheet.files)
        if (disc_paths_equivalent(f.path.string(), data_path)) return true;
    return false;
}

DiscMountResult disc_resolve_image_path(const std::string& chosen_path)
{
    DiscMountResult r;
    // All three start as the choice, so a return before any substitution hands it back unchanged.
    r.requested_path = r.mount_path = r.data_path = disc_absolute_path(chosen_path);
    r.cue_complete = r.cue_substituted = r.data_fallback = 0;
    if (r.requested_path.empty()) return r;
    if (disc_path_has_extension(r.requested_path, ".chd")) return r;

    if (disc_path_has_extension(r.requested_path, ".cue")) {
        CueSheet sheet = cue_parse(r.requested_path);
        if (sheet.all_files_usable()) {
            r.cue_complete = 1;
            r.data_path = sheet_data_path(sheet, r.requested_path);
            return r;
        }
        resolve_broken_sheet(&r, sheet);
        return r;
    }

    if (!is_data_extension(r.requested_path)) return r;

    std::string found;
    const std::string sibling = with_extension(r.requested_path, ".cue");
    // The sheet with the same name goes first; others in the folder are parsed only when it does
    // not list the file.
    if (exists_quietly(sibling) && cue_lists_file(sibling, r.requested_path)) {
        found = sibling;
    } else {
        for (const fs::path& e : folder_entries(fs::path(r.requested_path).parent_path())) {
            const std::string es = e.string();
            if (!disc_path_has_extension(es, ".cue")) continue;
            // The sibling has already been tried, so parsing it again would give nothing new.
            if (disc_paths_equivalent(es, sibling)) continue;
            if (cue_lists_file(es, r.requested_path)) {
                found = es;
                break;
            }
        }
    }
    if (found.empty()) return r;

    CueSheet sheet = cue_parse(found);
    r.mount_path = disc_absolute_path(found);
    r.data_path = sheet_data_path(sheet, r.requested_path);
    // cue_lists_file accepted the sheet only with all its files usable, which is what this flag
    // states.
    r.cue_complete = 1;
    r.cue_substituted = 1;
    // A sheet with one track is mounted without a note, since the switch brings no further tracks.
    if (sheet.tracks.size() > 1) {
        r.message = "Mounting " + quoted_name(r.mount_path) + " instead of " + quoted_name(r.requested_path) +
                    " so the disc's " + std::to_string(sheet.tracks.size()) +
                    " tracks (including CD audio) are available.";
    }
    return r;
}
