// The port settings writer: temporary file, backup of the previous version, and the
// previous file put back when the new one cannot take its place.
#include "input/port_settings.h"

#include "platform/files.h"
#include "platform/text_files.h"

namespace {

bool platform_exists(const char* path)
{
    return platform_path_exists(path);
}

const PortSettingsFileOps k_platform_ops = {
    platform_write_file_synced, platform_remove, platform_exists, platform_hard_link, platform_rename,
};
const PortSettingsFileOps* s_ops = &k_platform_ops;

} // namespace

void port_settings_set_file_ops(const PortSettingsFileOps* ops)
{
    s_ops = ops ? ops : &k_platform_ops;
}

std::string port_settings_format(const std::map<std::string, std::string>& entries)
{
    std::string text = "# Brambleworks native port settings\n";
    for (const auto& kv : entries) text += kv.first + "=" + kv.second + "\n";
    return text;
}

namespace {

// Publishes the written temporary file tmp as path, keeping the current file as bak.
bool publish_with_backup(const std::string& tmp, const std::string& path, const std::string& bak)
{
    s_ops->remove(bak.c_str());
    if (s_ops->exists(path.c_str())) {
        // The backup is a second name of the current file, so the file never disappears
        // from its path; where the file system has no links it is moved aside instead.
        if (s_ops->hard_link(path.c_str(), bak.c_str()) == 0) {
            return s_ops->rename(tmp.c_str(), path.c_str()) == 0;
        }
        if (s_ops->rename(path.c_str(), bak.c_str()) != 0) return false;
        if (s_ops->rename(tmp.c_str(), path.c_str()) != 0) {
            s_ops->rename(bak.c_str(), path.c_str());
            return false;
        }
        return true;
    }
    return s_ops->rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace

bool port_settings_save(const std::string& path, const std::map<std::string, std::string>& entries)
{
    // A temporary name of this save's own: two saves at once never write one file.
    const std::string tmp = platform_publish_temp_name(path);
    const std::string text = port_settings_format(entries);
    if (s_ops->write_file(tmp.c_str(), text.data(), text.size()) != 0) return false;
    if (publish_with_backup(tmp, path, path + ".bak")) return true;
    // A save that lost (to a full disk, or to another save moving the file aside at the same
    // moment) leaves no temporary file behind.
    s_ops->remove(tmp.c_str());
    return false;
}
