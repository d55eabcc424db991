// Tree publishing with std::filesystem: temporary sibling folder, every file flushed, then
// two renames (the old tree aside, the new one in place) and removal of the old tree.
#include "tools/recompiler/rc_publish.h"

#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "tools/recompiler/rc_types.h"

namespace fs = std::filesystem;

namespace {

void remove_quietly(const fs::path& p)
{
    std::error_code ec;
    fs::remove_all(p, ec);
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
    fs::path temp = parent / ("." + stem + ".new");
    fs::path old = parent / ("." + stem + ".old");
    remove_quietly(temp);
    remove_quietly(old);
    fs::create_directory(temp, ec);
    if (ec) throw RcError("cannot create the folder " + temp.string() + ": " + ec.message());

    for (const auto& kv : files) {
        if (kv.first.find('/') != std::string::npos || kv.first.empty() || kv.first[0] == '.') {
            remove_quietly(temp);
            throw RcError("refusing to write the file name '" + kv.first + "'");
        }
        std::string error;
        std::string path = (temp / kv.first).string();
        if (platform_publish_file(path.c_str(), kv.second.data(), kv.second.size(), &error) != 0) {
            remove_quietly(temp);
            throw RcError("cannot write " + path + ": " + error);
        }
    }

    bool had_old = fs::exists(target, ec);
    if (had_old) {
        fs::rename(target, old, ec);
        if (ec) {
            remove_quietly(temp);
            throw RcError("cannot move the previous tree " + target.string() + " aside: " + ec.message());
        }
    }
    fs::rename(temp, target, ec);
    if (ec) {
        std::string why = ec.message();
        if (had_old) fs::rename(old, target, ec);
        remove_quietly(temp);
        throw RcError("cannot move the new tree into place at " + target.string() + ": " + why);
    }
    if (had_old) remove_quietly(old);
}
