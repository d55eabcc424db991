// Atomic publishing, exclusive creation, folder creation and path queries on POSIX calls.
#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- Unique temporary files (async-signal-safe: no allocation, no locks) ----

// Serial number of temporary files made by this process; with the process id it makes a
// name no other live writer uses. Creation is exclusive all the same, so a clash (a
// writer in another process-id namespace sharing the folder) only costs a retry.
std::atomic<uint32_t> g_temp_serial{0};

constexpr const char k_temp_infix[] = ".tmp.";
// A temporary file of a process that is gone is stale once it has not changed for this
// long (a writer in another process-id namespace may look gone while it still writes).
constexpr time_t k_stale_temp_seconds = 60;

bool append_text(char* out, size_t cap, size_t* len, const char* text)
{
    for (; *text != '\0'; ++text) {
        if (*len + 1 >= cap) return false;
        out[(*len)++] = *text;
    }
    out[*len] = '\0';
    return true;
}

bool append_bytes(char* out, size_t cap, size_t* len, const char* text, size_t n)
{
    if (*len + n >= cap) return false;
    std::memcpy(out + *len, text, n);
    *len += n;
    out[*len] = '\0';
    return true;
}

bool append_number(char* out, size_t cap, size_t* len, uint64_t value)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char text[24];
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = '\0';
    return append_text(out, cap, len, text);
}

// Forms the hidden temporary name "<folder>/.<name>.tmp.<pid>.<serial>" of `path`. Hidden,
// so that readers that scan the folder for "<prefix>*" never take it for a finished file.
bool temp_name(const char* path, uint32_t serial, char* out, size_t cap)
{
    const char* slash = std::strrchr(path, '/');
    const size_t folder = slash != nullptr ? size_t(slash - path) + 1 : 0;
    size_t len = 0;
    out[0] = '\0';
    return append_bytes(out, cap, &len, path, folder) && append_text(out, cap, &len, ".") &&
           append_text(out, cap, &len, path + folder) && append_text(out, cap, &len, k_temp_infix) &&
           append_number(out, cap, &len, uint64_t(getpid())) && append_text(out, cap, &len, ".") &&
           append_number(out, cap, &len, serial);
}

// Creates the temporary file of `path` exclusively (never through a link), trying fresh
// serials while a name is taken. The name is left in `out`. Returns the descriptor, or -1
// with errno set (ENAMETOOLONG when the name does not fit).
int create_unique_temp(const char* path, char* out, size_t cap, mode_t mode)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!temp_name(path, g_temp_serial.fetch_add(1, std::memory_order_relaxed), out, cap)) {
            out[0] = '\0';
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = open(out, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Flushes the folder that holds `path` to disk, so that a rename into it is durable. The
// path is cut at its last '/' for the call and restored afterwards (no copy).
void sync_folder_of(char* path)
{
    char* slash = std::strrchr(path, '/');
    int dfd;
    if (slash == nullptr) {
        dfd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else if (slash == path) {
        dfd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        *slash = '\0';
        dfd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        *slash = '/';
    }
    if (dfd < 0) return;
    fsync(dfd);
    close(dfd);
}

// Flushes (when asked), closes and moves the temporary file over the target. On failure
// the temporary file is removed; errno tells why and *step names the step that failed.
int finish_publish(int fd, char* tmp_path, const char* path, bool sync, const char** step)
{
    bool ok = true;
    // Files on file systems that cannot sync (EINVAL) are accepted as written.
    if (sync && fsync(fd) != 0 && errno != EINVAL) {
        *step = "cannot flush";
        ok = false;
    }
    int saved = errno;
    if (close(fd) != 0 && ok) {
        *step = "cannot close";
        ok = false;
        saved = errno;
    }
    if (ok && rename(tmp_path, path) != 0) {
        *step = "cannot replace";
        ok = false;
        saved = errno;
    }
    if (!ok) {
        unlink(tmp_path);
        errno = saved;
        return -1;
    }
    // The new name is in place; flushing the folder makes the rename itself durable. A
    // failure here cannot be undone and the file is published, so it is not an error.
    if (sync) sync_folder_of(tmp_path);
    return 0;
}

void set_error(std::string* error, const std::string& text)
{
    if (error != nullptr) *error = text;
}

std::string describe(const char* what, const std::string& path, int err)
{
    return std::string(what) + " '" + path + "': " + platform_error_text(err);
}

// A failure of a publish step: names the target and the temporary file.
std::string describe_publish(const char* what, const std::string& path, const std::string& tmp, int err)
{
    return std::string(what) + " '" + path + "' (temporary file '" + tmp + "'): " + platform_error_text(err);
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

// Removes temporary files of `path` (".<name>.tmp.<pid>.<n>") whose writer is gone and
// that have not changed for a while: what a writer killed mid-publish leaves behind.
// Called by platform_publish_begin (not by the signal-safe publish).
void remove_stale_temps(const std::string& path)
{
    const std::string folder = parent_of(path);
    const size_t slash = path.find_last_of('/');
    const std::string prefix = "." + (slash == std::string::npos ? path : path.substr(slash + 1)) + k_temp_infix;
    // Earlier versions wrote through the fixed name "<name>.tmp"; one left by a killed run
    // is stale by now (a folder there is not ours to remove).
    const std::string legacy = path + ".tmp";
    struct stat legacy_st;
    if (lstat(legacy.c_str(), &legacy_st) == 0 && !S_ISDIR(legacy_st.st_mode)) unlink(legacy.c_str());
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return;
    const time_t now = time(nullptr);
    const pid_t self = getpid();
    while (dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        const char* rest = e->d_name + prefix.size();
        char* end = nullptr;
        errno = 0;
        const long pid = std::strtol(rest, &end, 10);
        if (errno != 0 || end == rest || *end != '.' || pid <= 0 || pid == long(self)) continue;
        if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue; // the writer may still run
        const std::string full = folder + "/" + e->d_name;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (now - st.st_mtime < k_stale_temp_seconds) continue;
        unlink(full.c_str());
    }
    closedir(d);
}

} // namespace

int platform_folder_write_error(const char* path)
{
    if (!path || !*path) return ENOENT;
    std::string folder = path;
    const size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : folder.substr(0, slash);
    return access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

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
    pub->tmp_path.clear();
    if (pub->path.empty()) {
        set_error(error, "cannot publish a file with an empty name");
        return -1;
    }
    // Files published many times a second without sync (a heartbeat) look for leftovers
    // only now and then: the folder scan would otherwise dominate their cost.
    if (pub->sync || (g_temp_serial.load(std::memory_order_relaxed) & 63) == 0) remove_stale_temps(pub->path);
    std::vector<char> name(pub->path.size() + 64);
    pub->fd = create_unique_temp(pub->path.c_str(), name.data(), name.size(), mode_t(pub->mode));
    if (pub->fd < 0) {
        const int err = errno;
        std::vector<char> shown(pub->path.size() + 64);
        temp_name(pub->path.c_str(), 0, shown.data(), shown.size());
        std::string pattern = shown.data();
        pattern = pattern.substr(0, pattern.size() - 1) + "*";  // the serial varies
        set_error(error, describe_publish("cannot publish", pub->path, pattern, err));
        return -1;
    }
    pub->tmp_path = name.data();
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
            pub->error = describe_publish("cannot write", pub->path, pub->tmp_path, errno);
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
    pub->tmp_path.clear();
    pub->failed = true;
}

int platform_publish_commit(PlatformPublish* pub, std::string* error)
{
    if (pub->fd < 0 || pub->failed) {
        set_error(error, pub->error.empty() ? "cannot publish '" + pub->path + "': not open" : pub->error);
        platform_publish_abort(pub);
        return -1;
    }
    int fd = pub->fd;
    pub->fd = -1;
    const char* step = "";
    if (finish_publish(fd, &pub->tmp_path[0], pub->path.c_str(), pub->sync, &step) != 0) {
        const int err = errno;
        set_error(error, describe_publish(step, pub->path, pub->tmp_path, err));
        pub->tmp_path.clear();
        pub->failed = true;
        return -1;
    }
    pub->tmp_path.clear();
    return 0;
}

std::string platform_publish_temp_name(const std::string& path)
{
    std::vector<char> name(path.size() + 64);
    temp_name(path.c_str(), g_temp_serial.fetch_add(1, std::memory_order_relaxed), name.data(), name.size());
    return name.data();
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

int platform_file_size_limit_set(unsigned long long bytes, PlatformFileSizeLimit* previous)
{
    struct rlimit now;
    if (getrlimit(RLIMIT_FSIZE, &now) != 0) return -1;
    struct sigaction ignore = {}, old_action = {};
    ignore.sa_handler = SIG_IGN;
    if (sigaction(SIGXFSZ, &ignore, &old_action) != 0) return -1;
    previous->soft = now.rlim_cur;
    previous->old_handler = reinterpret_cast<void*>(old_action.sa_handler);
    now.rlim_cur = rlim_t(bytes);
    if (setrlimit(RLIMIT_FSIZE, &now) != 0) {
        sigaction(SIGXFSZ, &old_action, nullptr);
        return -1;
    }
    return 0;
}

void platform_file_size_limit_restore(const PlatformFileSizeLimit& previous)
{
    struct rlimit now;
    if (getrlimit(RLIMIT_FSIZE, &now) == 0) {
        now.rlim_cur = rlim_t(previous.soft);
        setrlimit(RLIMIT_FSIZE, &now);
    }
    struct sigaction old_action = {};
    old_action.sa_handler = reinterpret_cast<void (*)(int)>(previous.old_handler);
    sigaction(SIGXFSZ, &old_action, nullptr);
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

bool platform_make_unique_dir(const std::string& prefix, std::string* out, std::string* error)
{
    std::vector<char> name(prefix.begin(), prefix.end());
    const char suffix[] = "XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof suffix); // with the terminating zero
    if (mkdtemp(name.data()) == nullptr) {
        set_error(error, describe("cannot create a folder", prefix + "XXXXXX", errno));
        return false;
    }
    *out = name.data();
    return true;
}

namespace {

bool remove_below(int parent, const char* name, const std::string& shown, std::string* error)
{
    if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) {
        set_error(error, describe("cannot remove", shown, errno));
        return false;
    }
    // A folder: make sure it can be listed and emptied, empty it, then remove it.
    fchmodat(parent, name, 0700, 0);
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        set_error(error, describe("cannot open folder", shown, errno));
        return false;
    }
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        set_error(error, describe("cannot list folder", shown, errno));
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    bool ok = true;
    for (const std::string& child : names)
        ok = remove_below(dirfd(d), child.c_str(), shown + "/" + child, error) && ok;
    closedir(d);
    if (ok && unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        set_error(error, describe("cannot remove folder", shown, errno));
        ok = false;
    }
    return ok;
}

} // namespace

bool platform_remove_tree(const char* path, std::string* error)
{
    if (path == nullptr || path[0] == '\0') {
        set_error(error, "cannot remove a file with an empty name");
        return false;
    }
    return remove_below(AT_FDCWD, path, path, error);
}

bool platform_file_mtime_s(const char* path, int64_t* out)
{
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) return false;
    *out = int64_t(st.st_mtime);
    return true;
}

bool platform_file_mtime_ns(const char* path, uint64_t* out)
{
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) return false;
    *out = uint64_t(st.st_mtim.tv_sec) * 1000000000ull + uint64_t(st.st_mtim.tv_nsec);
    return true;
}

int platform_file_pin(const char* path, std::string* final_path, std::string* error)
{
    if (path == nullptr || path[0] == '\0') {
        set_error(error, "cannot pin a file with an empty name");
        return -1;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        set_error(error, describe("cannot open", path, errno));
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        set_error(error, std::string(path) + " is not a regular file");
        close(fd);
        return -1;
    }
    if (final_path != nullptr && !platform_fd_final_path(fd, final_path)) {
        set_error(error, std::string("cannot read the final path of ") + path);
        close(fd);
        return -1;
    }
    return fd;
}

void platform_file_unpin(int fd)
{
    if (fd >= 0) close(fd);
}

long platform_fd_read_at(int fd, uint64_t offset, void* data, size_t size)
{
    size_t done = 0;
    char* out = static_cast<char*>(data);
    while (done < size) {
        const ssize_t n = pread(fd, out + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return long(done);
}

bool platform_fd_private_file(int fd, const char* what, std::string* error)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        set_error(error, std::string("cannot inspect ") + what);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        set_error(error, std::string(what) + " is not a regular file");
        return false;
    }
    if (st.st_uid != geteuid()) {
        set_error(error, std::string(what) + " belongs to another user");
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        set_error(error, std::string(what) + " may be written by other users");
        return false;
    }
    return true;
}

namespace {

// The non-empty parts of a relative path, in order.
std::vector<std::string> path_parts(const std::string& rel)
{
    std::vector<std::string> parts;
    for (size_t at = 0; at < rel.size();) {
        size_t end = rel.find('/', at);
        if (end == std::string::npos) end = rel.size();
        if (end > at) parts.push_back(rel.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

} // namespace

int platform_dir_open(const char* path, std::string* error)
{
    const int fd = open(path != nullptr ? path : "", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) set_error(error, describe("cannot open folder", path != nullptr ? path : "", errno));
    return fd;
}

int platform_dir_open_beneath(int dir_fd, const char* relative, std::string* error)
{
    const std::string rel = relative != nullptr ? relative : "";
    if (!rel.empty() && rel[0] == '/') {
        set_error(error, "'" + rel + "' is not a relative folder name");
        return -1;
    }
    int fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        set_error(error, "cannot hold the folder: " + platform_error_text(errno));
        return -1;
    }
    for (const std::string& part : path_parts(rel)) {
        if (part == "." || part == "..") {
            close(fd);
            set_error(error, "'" + rel + "' has a '.' or '..' part");
            return -1;
        }
        const int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        close(fd);
        if (next < 0) {
            set_error(error, describe(err == ELOOP || err == ENOTDIR ? "not a folder (or a link)" : "cannot open folder",
                                      rel, err));
            return -1;
        }
        fd = next;
    }
    return fd;
}

int platform_dir_make_beneath(int dir_fd, const char* relative, unsigned mode, std::string* error)
{
    const std::string rel = relative != nullptr ? relative : "";
    std::string done;
    for (const std::string& part : path_parts(rel)) {
        const int parent = platform_dir_open_beneath(dir_fd, done.c_str(), error);
        if (parent < 0) return -1;
        const int made = mkdirat(parent, part.c_str(), mode_t(mode));
        const int err = errno;
        close(parent);
        if (made != 0 && err != EEXIST) {
            set_error(error, describe("cannot create folder", rel, err));
            return -1;
        }
        done += (done.empty() ? "" : "/") + part;
    }
    // Every part must now be a folder reached without a link.
    const int fd = platform_dir_open_beneath(dir_fd, rel.c_str(), error);
    if (fd < 0) return -1;
    close(fd);
    return 0;
}

int platform_dir_entry_kind(int dir_fd, const char* name)
{
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
    return S_ISREG(st.st_mode) ? 1 : 2;
}

void platform_dir_close(int dir_fd)
{
    if (dir_fd >= 0) close(dir_fd);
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

int platform_raw_close(int fd)
{
    if (fd < 0) return -1;
    return close(fd) == 0 ? 0 : -1;
}

int platform_append_line(const char* path, const void* data, size_t size, std::string* error)
{
    if (!path || !*path) {
        set_error(error, "cannot append to a file with an empty name");
        return -1;
    }
    const int fd = open(path, O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        set_error(error, std::string("cannot open ") + path + ": " + platform_error_text(errno));
        return -1;
    }
    bool ok = true;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        if (pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') ok = platform_raw_write(fd, "\n", 1) == 0;
    }
    if (ok) ok = platform_raw_write(fd, data, size) == 0;
    const int err = errno;
    if (platform_raw_sync_close(fd) != 0) ok = false;
    if (!ok) set_error(error, std::string("cannot append to ") + path + ": " + platform_error_text(err));
    return ok ? 0 : -1;
}

int platform_raw_remove(const char* path)
{
    return (path && unlink(path) == 0) ? 0 : -1;
}

int platform_raw_publish_begin(PlatformRawPublish* pub, const char* path)
{
    pub->fd = -1;
    pub->failed = false;
    pub->path[0] = '\0';
    pub->tmp_path[0] = '\0';
    size_t len = 0;
    if (path == nullptr || path[0] == '\0' || !append_text(pub->path, sizeof pub->path, &len, path)) {
        pub->path[0] = '\0';
        pub->failed = true;
        return -1;
    }
    pub->fd = create_unique_temp(pub->path, pub->tmp_path, sizeof pub->tmp_path, 0644);
    if (pub->fd < 0) {
        pub->tmp_path[0] = '\0';
        pub->failed = true;
        return -1;
    }
    return 0;
}

int platform_raw_publish_write(PlatformRawPublish* pub, const void* data, size_t size)
{
    if (pub->fd < 0 || pub->failed || platform_raw_write(pub->fd, data, size) != 0) {
        pub->failed = true;
        return -1;
    }
    return 0;
}

void platform_raw_publish_abort(PlatformRawPublish* pub)
{
    if (pub->fd >= 0) {
        close(pub->fd);
        pub->fd = -1;
    }
    if (pub->tmp_path[0] != '\0') unlink(pub->tmp_path);
    pub->tmp_path[0] = '\0';
    pub->failed = true;
}

int platform_raw_publish_commit(PlatformRawPublish* pub, bool sync)
{
    if (pub->fd < 0 || pub->failed) {
        platform_raw_publish_abort(pub);
        return -1;
    }
    int fd = pub->fd;
    pub->fd = -1;
    const char* step = "";
    const int rc = finish_publish(fd, pub->tmp_path, pub->path, sync, &step);
    pub->tmp_path[0] = '\0';
    if (rc != 0) pub->failed = true;
    return rc;
}

int platform_replace_dir(const char* fresh, const char* target, bool* had_old, std::string* error)
{
    *had_old = false;
    // Another run may publish the same target at the same time: a tree that appears between
    // our look and our move makes the plain move fail (a non-empty folder), and then it is
    // exchanged like any previous tree. The bound only stops a target that keeps vanishing
    // and reappearing from holding us forever.
    int err = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        if (renameat2(AT_FDCWD, fresh, AT_FDCWD, target, RENAME_EXCHANGE) == 0) {
            *had_old = true;
            return 0;
        }
        err = errno;
        if (err != ENOENT || access(fresh, F_OK) != 0) break;
        // No tree at the target: a plain move, which refuses to replace a tree that
        // appeared in the meantime.
        if (rename(fresh, target) == 0) return 0;
        err = errno;
        if (err != ENOTEMPTY && err != EEXIST) {
            set_error(error, describe("cannot move the new tree into place at", target, err));
            return -1;
        }
    }
    if (err == ENOTEMPTY || err == EEXIST || err == ENOENT) {
        set_error(error, describe("cannot move the new tree into place at", target, err));
        return -1;
    }
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) {
        set_error(error, describe("cannot exchange the trees at", target, err));
        return -1;
    }
    // The file system cannot exchange: move the old tree aside, the new one into place,
    // and the old one to `fresh`'s name for the caller to remove.
    const std::string aside = std::string(fresh) + ".old";
    for (int attempt = 0; attempt < 100; attempt++) {
        if (rename(target, aside.c_str()) != 0) {
            err = errno;
            if (err != ENOENT) break;
            // No tree at the target (another run's is between its two moves, or there was
            // none): a plain move, which a tree put there in the meantime refuses.
            if (rename(fresh, target) == 0) return 0;
            err = errno;
            if (err == ENOTEMPTY || err == EEXIST) continue;
            set_error(error, describe("cannot move the new tree into place at", target, err));
            return -1;
        }
        if (rename(fresh, target) != 0) {
            err = errno;
            rename(aside.c_str(), target);
            set_error(error, describe("cannot move the new tree into place at", target, err));
            return -1;
        }
        *had_old = rename(aside.c_str(), fresh) == 0;
        if (!*had_old) set_error(error, "the previous tree stays at '" + aside + "'");
        return 0;
    }
    set_error(error, describe("cannot move the previous tree aside at", target, err));
    return -1;
}
