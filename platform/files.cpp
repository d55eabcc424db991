// Atomic publishing, exclusive creation, folder creation and path queries on POSIX calls.
#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

void set_error(std::string* error, const std::string& text)
{
    if (error != nullptr) *error = text;
}

std::string describe(const char* what, const std::string& path, int err)
{
    return std::string(what) + " '" + path + "': " + platform_error_text(err);
}

// Folder part of a path for the directory flush ("." for a bare name).
std::string parent_of(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool read_link(const char* link, std::string* out)
{
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = readlink(link, buf.data(), buf.size());
        if (n < 0) return false;
        if (size_t(n) < buf.size()) {
            out->assign(buf.data(), size_t(n));
            return true;
        }
        if (buf.size() >= (1u << 20)) return false;
        buf.resize(buf.size() * 2);
    }
}

// Home folder: HOME when absolute, else the password database entry.
bool home_dir(std::string* out)
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        *out = home;
        return true;
    }
    passwd pw;
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
    if (pw.pw_dir == nullptr || pw.pw_dir[0] != '/') return false;
    *out = pw.pw_dir;
    return true;
}

bool user_dir(const char* xdg_var, const char* home_suffix, std::string* out, std::string* error)
{
    std::string base;
    const char* xdg = std::getenv(xdg_var);
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        std::string home;
        if (!home_dir(&home)) {
            set_error(error, std::string("no per-user folder: ") + xdg_var + " and HOME are unset");
            return false;
        }
        base = home + home_suffix;
    }
    if (platform_make_dirs(base.c_str(), 0700, error) != 0) return false;
    *out = base;
    return true;
}

} // namespace

std::string platform_error_text(int err)
{
    char buf[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(err, buf, sizeof buf);
    return text != nullptr ? std::string(text) : std::string("error ") + std::to_string(err);
}

int platform_publish_begin(PlatformPublish* pub, const char* path, std::string* error)
{
    pub->fd = -1;
    pub->failed = false;
    pub->error.clear();
    pub->path = path != nullptr ? path : "";
    pub->tmp_path = pub->path + ".tmp";
    if (pub->path.empty()) {
        set_error(error, "cannot publish a file with an empty name");
        return -1;
    }
    // A temporary file left by an interrupted run is stale: start afresh. Creating with
    // O_EXCL | O_NOFOLLOW means a link planted at the temporary name is never followed.
    if (unlink(pub->tmp_path.c_str()) != 0 && errno != ENOENT) {
        set_error(error, describe("cannot remove stale temporary file", pub->tmp_path, errno));
        return -1;
    }
    pub->fd = open(pub->tmp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (pub->fd < 0) {
        set_error(error, describe("cannot create temporary file", pub->tmp_path, errno));
        return -1;
    }
    return 0;
}

int platform_publish_write(PlatformPublish* pub, const void* data, size_t size)
{
    if (pub->fd < 0 || pub->failed) {
        pub->failed = true;
        return -1;
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(pub->fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            pub->failed = true;
            pub->error = describe("cannot write", pub->tmp_path, errno);
            return -1;
        }
        p += n;
        size -= size_t(n);
    }
    return 0;
}

void platform_publish_abort(PlatformPublish* pub)
{
    if (pub->fd >= 0) {
        close(pub->fd);
        pub->fd = -1;
    }
    if (!pub->tmp_path.empty()) unlink(pub->tmp_path.c_str());
    pub->failed = true;
}

int platform_publish_commit(PlatformPublish* pub, std::string* error)
{
    if (pub->fd < 0 || pub->failed) {
        set_error(error, pub->error.empty() ? "cannot publish '" + pub->path + "': not open" : pub->error);
        platform_publish_abort(pub);
        return -1;
    }
    if (pub->sync && fsync(pub->fd) != 0) {
        set_error(error, describe("cannot flush", pub->tmp_path, errno));
        platform_publish_abort(pub);
        return -1;
    }
    int fd = pub->fd;
    pub->fd = -1;
    if (close(fd) != 0) {
        set_error(error, describe("cannot close", pub->tmp_path, errno));
        platform_publish_abort(pub);
        return -1;
    }
    if (rename(pub->tmp_path.c_str(), pub->path.c_str()) != 0) {
        set_error(error, describe("cannot replace", pub->path, errno));
        platform_publish_abort(pub);
        return -1;
    }
    // The new name is in place; flushing the folder makes the rename itself durable.
    // A failure here cannot be undone and the file is published, so it is not an error.
    if (!pub->sync) return 0;
    int dfd = open(parent_of(pub->path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

int platform_publish_file(const char* path, const void* data, size_t size, std::string* error)
{
    PlatformPublish pub;
    if (platform_publish_begin(&pub, path, error) != 0) return -1;
    if (platform_publish_write(&pub, data, size) != 0) {
        set_error(error, pub.error);
        platform_publish_abort(&pub);
        return -1;
    }
    return platform_publish_commit(&pub, error);
}

int platform_create_exclusive(const char* path, unsigned mode)
{
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
}

int platform_make_dirs(const char* path, unsigned mode, std::string* error)
{
    if (path == nullptr || path[0] == '\0') {
        set_error(error, "cannot create a folder with an empty name");
        return -1;
    }
    const std::string full(path);
    // Each prefix that ends before a '/' (and the whole path) is one part to create.
    for (size_t i = 1; i <= full.size(); ++i) {
        if (i < full.size() && full[i] != '/') continue;
        if (full[i - 1] == '/') continue; // repeated or trailing slash
        const std::string part = full.substr(0, i);
        if (mkdir(part.c_str(), mode_t(mode)) == 0) continue;
        const int err = errno;
        struct stat st;
        if (stat(part.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            set_error(error, "cannot create folder '" + full + "': '" + part + "' exists and is not a folder");
            return -1;
        }
        set_error(error, describe("cannot create folder", part, err));
        return -1;
    }
    return 0;
}

bool platform_user_data_dir(std::string* out, std::string* error)
{
    return user_dir("XDG_DATA_HOME", "/.local/share", out, error);
}

bool platform_user_cache_dir(std::string* out, std::string* error)
{
    return user_dir("XDG_CACHE_HOME", "/.cache", out, error);
}

std::string platform_temp_dir()
{
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && tmp[0] == '/') {
        std::string t(tmp);
        while (t.size() > 1 && t.back() == '/') t.pop_back();
        return t;
    }
    return "/tmp";
}

bool platform_exe_path(std::string* out)
{
    return read_link("/proc/self/exe", out);
}

bool platform_exe_dir(std::string* out)
{
    std::string exe;
    if (!platform_exe_path(&exe)) return false;
    *out = parent_of(exe);
    return true;
}

bool platform_fd_final_path(int fd, std::string* out)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    if (S_ISREG(st.st_mode) && st.st_nlink == 0) return false; // deleted: no path any more
    std::string target;
    if (!read_link(("/proc/self/fd/" + std::to_string(fd)).c_str(), &target)) return false;
    if (target.empty() || target[0] != '/') return false; // "pipe:[..]", "socket:[..]"
    *out = target;
    return true;
}

bool platform_final_path(const char* path, std::string* out)
{
    int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = platform_fd_final_path(fd, out);
    close(fd);
    return ok;
}

bool platform_list_dir(const char* dir, const char* pattern, std::vector<std::string>* names, std::string* error)
{
    names->clear();
    DIR* d = opendir(dir != nullptr ? dir : "");
    if (d == nullptr) {
        set_error(error, describe("cannot list folder", dir != nullptr ? dir : "", errno));
        return false;
    }
    for (;;) {
        errno = 0;
        dirent* e = readdir(d);
        if (e == nullptr) break;
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (pattern != nullptr && fnmatch(pattern, name, 0) != 0) continue;
        names->push_back(name);
    }
    const int err = errno;
    closedir(d);
    if (err != 0) {
        names->clear();
        set_error(error, describe("cannot list folder", dir, err));
        return false;
    }
    std::sort(names->begin(), names->end());
    return true;
}

int platform_raw_create(const char* path)
{
    if (path == nullptr || path[0] == '\0') return -1;
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
}

int platform_raw_write(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        size -= size_t(n);
    }
    return 0;
}

int platform_raw_sync_close(int fd)
{
    if (fd < 0) return -1;
    // Files on file systems that cannot sync (EINVAL: pipes, some special files) are fine.
    bool ok = fsync(fd) == 0 || errno == EINVAL;
    if (close(fd) != 0) ok = false;
    return ok ? 0 : -1;
}

int platform_raw_remove(const char* path)
{
    return (path && unlink(path) == 0) ? 0 : -1;
}
