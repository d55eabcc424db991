// Tree publishing: a temporary sibling folder of its own, every file flushed, then the new
// tree exchanged with the old one in a single step (platform_replace_dir) and the old tree
// removed. A reader never finds the folder missing, and two runs never share a folder. A file
// whose text the old tree already holds is the old file, linked into the new tree, so that it
// keeps its time: a build that translates again after an input changed in form only (a comment
// in the seeds file) compiles none of the units again.
#include "tools/recompiler/rc_publish.h"

#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/text_files.h"
#include "tools/recompiler/rc_types.h"

namespace fs = std::filesystem;

namespace {

void remove_quietly(const fs::path& p)
{
    std::error_code ec;
    fs::remove_all(p, ec);
}

// Whether the file at path holds exactly text.
bool holds(const fs::path& path, const std::string& text)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) != text.size() || ec) return false;
    std::string have;
    return platform_read_file(path.c_str(), &have) == PLATFORM_READ_OK && have == text;
}

} // namespace

void rc_publish_tree(const std::string& out_dir, const std::map<std::string, std::string>& files)
{
    if (out_dir.empty()) throw RcError("no output folder given");
    fs::path target = fs::absolute(fs::path(out_dir)).lexically_normal();
    if (target.filename().empty()) target = target.parent_path();
    fs::path parent = target.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw RcError("cannot create the folder " + parent.string() + ": " + ec.message());
    if (fs::exists(target, ec) && !fs::is_directory(target, ec))
        throw RcError("output path " + target.string() + " exists and is not a folder");

    std::string stem = target.filename().string();
    std::string made, error;
    if (!platform_make_unique_dir((parent / ("." + stem + ".new.")).string(), &made, &error))
        throw RcError(error);
    fs::path temp = made;
    // The tree is for everyone who may read the target's folder, as any new folder is.
    fs::permissions(temp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec, ec);

    for (const auto& kv : files) {
        if (kv.first.find('/') != std::string::npos || kv.first.empty() || kv.first[0] == '.') {
            remove_quietly(temp);
            throw RcError("refusing to write the file name '" + kv.first + "'");
        }
        std::string error;
        std::string path = (temp / kv.first).string();
        const fs::path old_file = target / kv.first;
        if (holds(old_file, kv.second) && platform_hard_link(old_file.c_str(), path.c_str()) == 0) {
            // Another run may have exchanged the tree between the check and the link, and the
            // link then took its file: checked again where no other run writes.
            if (holds(path, kv.second)) continue;
            std::error_code gone;
            fs::remove(path, gone);
        }
        if (platform_publish_file(path.c_str(), kv.second.data(), kv.second.size(), &error) != 0) {
            remove_quietly(temp);
            throw RcError("cannot write " + path + ": " + error);
        }
    }

    bool had_old = false;
    if (platform_replace_dir(temp.c_str(), target.c_str(), &had_old, &error) != 0) {
        remove_quietly(temp);
        throw RcError(error);
    }
    if (had_old) remove_quietly(temp); // the previous tree, now under the temporary name
}
