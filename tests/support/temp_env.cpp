// Temporary folders and scoped environment changes on the platform layer.
#include "tests/support/temp_env.h"

#include <stdexcept>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/text_files.h"

namespace {

// A file that cannot be read gives the same empty string as an empty file; exists() tells the two
// apart.
std::string read_whole(const std::string& path)
{
    std::string text;
    if (platform_read_file(path.c_str(), &text) != PLATFORM_READ_OK) return std::string();
    return text;
}

} // namespace

// A throw here means the destructor never runs, so nothing is removed for a folder that was not
// made.
TempFolder::TempFolder(const char* prefix)
{
    std::string error;
    if (!platform_make_unique_dir(platform_temp_dir() + "/" + (prefix ? prefix : "korv_test_"), &path, &error))
        throw std::runtime_error("cannot make a temporary folder: " + error);
}

TempFolder::~TempFolder()
{
    if (!path.empty()) platform_remove_tree(path.c_str(), nullptr);
}

std::string TempFolder::write(const std::string& name, const std::string& bytes) const
{
    const std::string full = file(name);
    const size_t slash = full.find_last_of('/');
    // For a plain name the last slash is the one file() adds, at path.size(), and no folder is
    // needed. With path "/tmp/k" (6 characters), "a.bin" has it at 6, while "d/a.bin" has it at 8
    // and creates "/tmp/k/d".
    if (slash > path.size()) platform_make_dirs(full.substr(0, slash).c_str(), 0755, nullptr);
    platform_write_file_synced(full.c_str(), bytes.data(), bytes.size());
    return full;
}

std::string TempFolder::read(const std::string& name) const { return read_whole(file(name)); }

bool TempFolder::exists(const std::string& name) const
{
    // Listed rather than opened, so that a link that leads nowhere counts too.
    const std::string full = file(name);
    const size_t slash = full.find_last_of('/');
    std::vector<std::string> names;
    if (!platform_list_dir(full.substr(0, slash).c_str(), nullptr, &names, nullptr)) return false;
    for (const std::string& entry : names)
        if (entry == full.substr(slash + 1)) return true;
    return false;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name)
{
    const char* old = platform_env_get(name);
    // Keeps a variable that was set but empty apart from one that was absent, which the destructor
    // must remove.
    was_set_ = old != nullptr;
    // Copied before the change below, as the pointer may not survive it.
    if (was_set_) old_value_ = old;
    platform_env_set(name, value);
}

ScopedEnv::~ScopedEnv() { platform_env_set(name_.c_str(), was_set_ ? old_value_.c_str() : nullptr); }

// previous_ is declared before active_, so it is already constructed when this call fills it.
ScopedFileSizeLimit::ScopedFileSizeLimit(unsigned long long bytes)
    : active_(platform_file_size_limit_set(bytes, &previous_) == 0)
{
}

ScopedFileSizeLimit::~ScopedFileSizeLimit()
{
    // previous_ is used only if the limit was really set.
    if (active_) platform_file_size_limit_restore(previous_);
}

void EnvChanges::set(const char* name, const char* value)
{
    bool known = false;
    // Only the first change of a name saves a value: from "x", setting "1" and then "2" still
    // restores "x".
    for (const Saved& s : saved_) known = known || s.name == name;
    if (!known) {
        const char* old = platform_env_get(name);
        saved_.push_back({name, old != nullptr ? old : "", old != nullptr});
    }
    platform_env_set(name, value);
}

void EnvChanges::restore()
{
    // Latest first, so that a variable listed twice ends at its oldest value.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
        platform_env_set(it->name.c_str(), it->was_set ? it->value.c_str() : nullptr);
    // With the list empty, a second restore, such as the destructor's after TearDown, does
    // nothing.
    saved_.clear();
}

bool no_publish_temporaries(const std::string& folder)
{
    for (const char* pattern : {".*.tmp.*", "*.tmp"}) {
        std::vector<std::string> names;
        // A folder that cannot be listed also answers false, so a wrong path does not pass as
        // empty.
        if (!platform_list_dir(folder.c_str(), pattern, &names, nullptr) || !names.empty()) return false;
    }
    return true;
}
