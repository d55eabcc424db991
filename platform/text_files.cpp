// Whole-file reads, synced writes, renames and removals.
#include "platform/text_files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Wraps POSIX file calls so that callers see small result codes instead of errno. Reading gathers
// a file in chunks into a string, and writing truncates the target, loops until all bytes are
// taken and then syncs. The rename, link and remove helpers are single system calls, except the
// no-replace rename, which has a second route. No state is shared between calls.
PlatformReadResult platform_read_file(const char* path, std::string* out)
{
    out->clear();
    if (!path || !*path) return PLATFORM_READ_MISSING;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? PLATFORM_READ_MISSING : PLATFORM_READ_FAILED;
    struct stat st;
    // open() with O_RDONLY succeeds on a directory, so it is turned away here as a failed read.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return PLATFORM_READ_FAILED;
    }
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            // Drops the chunks already appended, so a failed read never hands back a partial file.
            out->clear();
            return PLATFORM_READ_FAILED;
        }
        if (n == 0) break;
        out->append(buf, size_t(n));
    }
    ::close(fd);
    return PLATFORM_READ_OK;
}

bool platform_path_exists(const char* path)
{
    struct stat st;
    return path && ::stat(path, &st) == 0;
}

int platform_write_file_synced(const char* path, const void* data, size_t size)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    // write() may take fewer bytes than asked: with 10000 left and 4096 taken, the next pass
    // offers 5904. A size of 0 skips the loop and leaves an empty file.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return -1;
        }
        p += n;
        left -= size_t(n);
    }
    const bool ok = ::fsync(fd) == 0;
    // close() comes first in the condition so the descriptor is released even when fsync failed.
    return (::close(fd) == 0 && ok) ? 0 : -1;
}

int platform_rename(const char* from, const char* to)
{
    return std::rename(from, to) == 0 ? 0 : -1;
}

int platform_remove(const char* path)
{
    return ::unlink(path) == 0 ? 0 : -1;
}

int platform_hard_link(const char* from, const char* to)
{
    return ::link(from, to) == 0 ? 0 : -1;
}

int platform_rename_no_replace(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno == EEXIST) return 1;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the flag: a second name fails on an existing target, and the
    // first name is then removed.
    if (::link(from, to) != 0) return errno == EEXIST ? 1 : -1;
    ::unlink(from);
    return 0;
}
