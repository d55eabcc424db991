// The output folder of the debug server: the one place where commands write files.
//
// The folder is held open for the run, and every folder below it that a command names is
// reached from it one part at a time without following a link, then held as well; files are
// written as "/proc/self/fd/<folder>/<name>", so that what is written lands in the folder
// that was checked, whatever its path names meanwhile. A command creates a new file or
// replaces one that the server wrote itself (in this run or an earlier one: the names are
// kept in the folder's record file), never anything else the folder holds.
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_server_internal.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "platform/files.h"
#include "platform/text_files.h"

namespace {

constexpr const char* k_record_name = ".korvinale_debug_written";
constexpr size_t k_record_cap = 4096;  // names kept; files written beyond them are not replaced later
constexpr size_t k_held_cap = 64;      // folders below the output folder held at once

struct OutputFolder {
    std::string path;  // absolute, no trailing '/'; empty: not open
    int fd = -1;
    std::map<std::string, int> held;  // folders below it, by relative name
    std::set<std::string> written;    // files the server wrote, by relative name
};
OutputFolder g_out;

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A relative name without empty, "." or ".." parts, hidden parts (the record and the
// temporary files of publishing start with '.') and control characters.
bool confined_name(const char* name)
{
    if (!name || !name[0] || name[0] == '/') return false;
    const char* part = name;
    for (const char* p = name;; ++p) {
        if (static_cast<unsigned char>(*p) < 0x20 && *p != '\0') return false;
        if (*p == '/' || *p == '\0') {
            if (p == part || part[0] == '.') return false;
            if (*p == '\0') return true;
            part = p + 1;
        }
    }
}

void save_record()
{
    std::string text;
    for (const std::string& name : g_out.written) text += name + "\n";
    platform_publish_file((fd_path(g_out.fd) + "/" + k_record_name).c_str(), text.data(), text.size(), nullptr);
}

void load_record()
{
    g_out.written.clear();
    std::string text;
    // Only a plain file of that name counts (a link there is no record of the server's).
    if (platform_dir_entry_kind(g_out.fd, k_record_name) != 1) return;
    if (platform_read_file((fd_path(g_out.fd) + "/" + k_record_name).c_str(), &text) != PLATFORM_READ_OK) return;
    for (size_t at = 0; at < text.size() && g_out.written.size() < k_record_cap;) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string name = text.substr(at, end - at);
        if (confined_name(name.c_str())) g_out.written.insert(name);
        at = end + 1;
    }
}

// The held folder `relative` below the output folder (created part by part when make is
// set); -1 with the error text in *error.
int held_folder(const std::string& relative, bool make, const char** error)
{
    if (relative.empty()) return g_out.fd;
    const auto found = g_out.held.find(relative);
    if (found != g_out.held.end()) return found->second;
    if (g_out.held.size() >= k_held_cap) {
        *error = "too many output sub-folders in this run";
        return -1;
    }
    std::string why;
    if (make && platform_dir_make_beneath(g_out.fd, relative.c_str(), 0700, &why) != 0) {
        *error = "cannot create the sub-folder (a part of it is a file or a link)";
        return -1;
    }
    const int fd = platform_dir_open_beneath(g_out.fd, relative.c_str(), &why);
    if (fd < 0) {
        *error = "sub-folder missing, or a link";
        return -1;
    }
    g_out.held[relative] = fd;
    return fd;
}

} // namespace

bool dbg_output_open(const char* dir, std::string* error)
{
    dbg_output_close();
    std::string why, resolved;
    if (!dir || !dir[0] || platform_make_dirs(dir, 0700, &why) != 0 || !platform_final_path(dir, &resolved)) {
        if (error) *error = why.empty() ? std::string("cannot resolve ") + (dir ? dir : "") : why;
        return false;
    }
    const int fd = platform_dir_open(resolved.c_str(), &why);
    if (fd < 0) {
        if (error) *error = why;
        return false;
    }
    while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
    g_out.path = resolved;
    g_out.fd = fd;
    load_record();
    return true;
}

void dbg_output_close()
{
    for (const auto& h : g_out.held) platform_dir_close(h.second);
    platform_dir_close(g_out.fd);
    g_out = OutputFolder{};
}

const char* dbg_output_dir() { return g_out.path.c_str(); }

const char* dbg_output_path(const char* name, char* out, size_t size)
{
    if (!confined_name(name)) return "path must be a relative file name inside the output folder";
    if (g_out.fd < 0) return "the debug server has no output folder";
    const std::string rel = name;
    const size_t slash = rel.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash);
    const std::string base = slash == std::string::npos ? rel : rel.substr(slash + 1);
    const char* error = nullptr;
    const int fd = held_folder(folder, false, &error);
    if (fd < 0) return error;
    const int kind = platform_dir_entry_kind(fd, base.c_str());
    if (kind == 2 || kind < 0) return "path names a folder, a link or another special file";
    if (kind == 1 && !g_out.written.count(rel)) return "file exists and was not written by the debug server";
    const int n = std::snprintf(out, size, "%s/%s", fd_path(fd).c_str(), base.c_str());
    if (n < 0 || size_t(n) >= size) return "path too long";
    if (!g_out.written.count(rel) && g_out.written.size() < k_record_cap) {
        g_out.written.insert(rel);
        save_record();
    }
    return nullptr;
}

const char* dbg_output_folder_path(const char* name, char* out, size_t size)
{
    if (!confined_name(name)) return "path must be a relative folder name inside the output folder";
    if (g_out.fd < 0) return "the debug server has no output folder";
    const char* error = nullptr;
    const int fd = held_folder(name, true, &error);
    if (fd < 0) return error;
    const int n = std::snprintf(out, size, "%s", fd_path(fd).c_str());
    if (n < 0 || size_t(n) >= size) return "path too long";
    return nullptr;
}
