// Files and folders: atomic publishing, exclusive creation, folders created part by part,
// per-user folders, the executable's folder and final paths of open files.
//
// Functions report failure by return value; when an `error` string is given it receives
// a one-line message that names the path and the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A file being published: written under a temporary name of its own in the target's folder
// (".<name>.tmp.<pid>.<n>", hidden so that folder scans skip it, created exclusively, so
// two writers of one path never share it)
// and moved over <path> on commit. A reader, or a process killed at any moment, sees the
// whole old file or the whole new one, never a mix.
struct PlatformPublish {
    int fd = -1;            // the temporary file, -1 when not open
    bool failed = false;    // a write failed; commit will refuse and clean up
    std::string path;       // the target
    std::string tmp_path;   // the temporary file's unique name
    std::string error;      // first failure's message
    // False: the commit skips the flushes to disk. For files rewritten many times a second
    // whose loss in a power cut costs nothing (a heartbeat); readers still never see a
    // half-written file, because the move over the target stays atomic.
    bool sync = true;
    // Permission bits of the new file (before the umask): 0600 for a file only its owner may
    // read (a secret), set before platform_publish_begin.
    unsigned mode = 0666;
};

// Starts publishing `path`: creates a fresh temporary file beside it (never following a
// link). Temporary files of `path` left by writers that were killed (their process is gone
// and the file has not changed for a minute) are removed on the way, as is a file left at
// the fixed name "<path>.tmp" that earlier versions used (with pub->sync false, set before
// this call, only on every 64th publish or so). 0 on success, -1 on
// failure (nothing is left behind).
int platform_publish_begin(PlatformPublish* pub, const char* path, std::string* error);

// Appends bytes to the temporary file. 0 on success, -1 on failure (the publish is then
// marked failed and the commit will not replace the target).
int platform_publish_write(PlatformPublish* pub, const void* data, size_t size);

// Flushes the temporary file to disk (unless pub->sync is false), moves it over the target
// and flushes the folder (likewise), so that after a power cut the folder holds the old or
// the new file, whole.
// 0 on success. On any failure (including an earlier failed write) the temporary file is
// removed and the previous target is left as it was; -1.
int platform_publish_commit(PlatformPublish* pub, std::string* error);

// Abandons a publish: closes and removes the temporary file; the target is untouched.
void platform_publish_abort(PlatformPublish* pub);

// A fresh temporary name beside `path` in the publisher's form (".<name>.tmp.<pid>.<n>"),
// never handed out twice by this process: for writers that manage the final rename
// themselves (a backup rotation). The file is not created.
std::string platform_publish_temp_name(const std::string& path);

// Publishes a whole buffer as `path` (begin, write, commit). 0 on success, -1 on failure,
// in which case any previous file at `path` is unchanged.
int platform_publish_file(const char* path, const void* data, size_t size, std::string* error);

// Appends one line to a log file that other runs read line by line (created when missing,
// never through a link): a line feed first when the file does not end with one (a line left
// unfinished by a writer that was killed), then the bytes, then a flush to disk. 0 on
// success, -1 with a message.
int platform_append_line(const char* path, const void* data, size_t size, std::string* error);

// Creates a new file that must not exist yet (nor be a symbolic link), opened for writing
// with close-on-exec. Returns the descriptor, or -1 with errno set (EEXIST when present).
int platform_create_exclusive(const char* path, unsigned mode);

// Creates `path` and every missing folder above it, each with `mode` (before umask).
// Existing folders are no error; a part that exists but is not a folder is. 0 on success,
// -1 on failure.
int platform_make_dirs(const char* path, unsigned mode, std::string* error);

// Per-user data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share (home from the password database when HOME is unset). Created with
// mode 0700 when missing. False when no folder can be formed or created.
bool platform_user_data_dir(std::string* out, std::string* error);

// Per-user cache folder: $XDG_CACHE_HOME when absolute, else $HOME/.cache; as above.
bool platform_user_cache_dir(std::string* out, std::string* error);

// The temporary folder: $TMPDIR when absolute, else "/tmp". Never empty.
std::string platform_temp_dir();

// Creates a new folder only this user may enter (mode 0700), named `prefix` followed by six
// random characters ("/tmp/korv_test_" gives "/tmp/korv_test_a1B2c3"). True with its path in
// *out; false with a message.
bool platform_make_unique_dir(const std::string& prefix, std::string* out, std::string* error);

// Removes a file, or a folder with everything in it; links are removed, never followed.
// Folders made unreadable or unwritable inside are opened up to be emptied. A missing path
// is no error. True when nothing is left.
bool platform_remove_tree(const char* path, std::string* error);

// Last modification time of the file at `path` (links followed), in seconds since
// 1970-01-01 UTC. False when it cannot be read.
bool platform_file_mtime_s(const char* path, int64_t* out);

// Last modification time of the file at `path` (links followed) in nanoseconds since
// 1970-01-01 UTC. False when it cannot be read.
bool platform_file_mtime_ns(const char* path, uint64_t* out);

// Opens an existing regular file for reading (a final symbolic link is refused) and keeps
// it open, so that what the descriptor reads stays that file even when its name is
// replaced meanwhile; *final_path (may be null) receives the path it has now. The
// descriptor, or -1 with *error. Close it with platform_file_unpin.
int platform_file_pin(const char* path, std::string* final_path, std::string* error);
void platform_file_unpin(int fd);
// Reads up to `size` bytes at `offset` of an open file (interrupted reads resumed); the count
// read (short only at the end of the file), or -1.
long platform_fd_read_at(int fd, uint64_t offset, void* data, size_t size);
// True when the open file is a regular file of this user that nobody else may write (no
// group or other write bit): code and data that the program runs or applies from a cache
// must not be open to changes by others. False with a message naming `what`.
bool platform_fd_private_file(int fd, const char* what, std::string* error);

// ---- Folders held open ----
// A folder held by a descriptor names the same folder for as long as it is open, whatever
// its path names later; files are then reached as "/proc/self/fd/<fd>/<name>" without the
// path being resolved again.

// Opens the folder at `path` (links in it followed: the caller chose it). The descriptor, or
// -1 with a message.
int platform_dir_open(const char* path, std::string* error);
// Opens the folder `relative` below the folder held by `dir_fd`, one part at a time, never
// following a link and refusing "." and ".." parts and an absolute path, so that the folder
// reached lies below the held one. An empty `relative` opens the held folder again. The
// descriptor, or -1 with a message.
int platform_dir_open_beneath(int dir_fd, const char* relative, std::string* error);
// Creates the folder `relative` below the folder held by `dir_fd` and every missing part of
// it (each with `mode` before the umask), reaching each part as platform_dir_open_beneath
// does: an existing part that is a link or a file is an error. 0 on success, -1 with a message.
int platform_dir_make_beneath(int dir_fd, const char* relative, unsigned mode, std::string* error);
// What the entry `name` of the folder held by `dir_fd` is, without following a link: 0 absent,
// 1 a regular file, 2 anything else (a folder, a link, a device), -1 when it cannot be told.
int platform_dir_entry_kind(int dir_fd, const char* name);
// Closes a folder descriptor (-1 is ignored).
void platform_dir_close(int dir_fd);

// Full path of the running executable (resolved through /proc/self/exe).
bool platform_exe_path(std::string* out);

// Folder of the running executable, without a trailing '/' (except for "/").
bool platform_exe_dir(std::string* out);

// Final path of an open descriptor (the file it refers to now, links resolved).
// False for descriptors without a path (pipes, sockets, deleted files).
bool platform_fd_final_path(int fd, std::string* out);

// Final path of an existing file or folder (opened without access rights, then as
// platform_fd_final_path). False when it cannot be opened.
bool platform_final_path(const char* path, std::string* out);

// Names (not paths) of the entries of folder `dir` that match the shell pattern
// `pattern` ('*', '?', '[...]'; null matches everything), sorted byte-wise; "." and ".."
// are never listed, other names starting with '.' are. False with a message when the
// folder cannot be read.
bool platform_list_dir(const char* dir, const char* pattern, std::vector<std::string>* names,
                       std::string* error);

// Limits the size of files this process writes to `bytes` (writes beyond it fail with
// EFBIG instead of raising SIGXFSZ), or lifts the limit back to `*previous`. For tests
// that make a write fail part way. platform_file_size_limit_set returns 0 and fills
// *previous, or -1.
struct PlatformFileSizeLimit {
    unsigned long long soft = 0;
    void* old_handler = nullptr; // the SIGXFSZ disposition before
};
int platform_file_size_limit_set(unsigned long long bytes, PlatformFileSizeLimit* previous);
void platform_file_size_limit_restore(const PlatformFileSizeLimit& previous);

// The system's message for an errno value (thread-safe).
std::string platform_error_text(int err);

// Why a file cannot be made or replaced in the folder that holds `path`: 0 when the folder
// takes new files, else the errno value of the check (EROFS a read-only file system, EACCES a
// folder this user may not write, ENOENT a missing folder).
int platform_folder_write_error(const char* path);

// ---- Raw files for crash-time writers ----
// Plain descriptors and system calls only: no allocation, no locks, so these may run in a
// signal handler (fault reports, freeze dumps written on the way down).

// Creates or truncates `path` for writing (mode 0644 before umask, close-on-exec, never
// following a link at `path`). Returns the descriptor, or -1.
int platform_raw_create(const char* path);
// Writes all `size` bytes (interrupted writes are resumed). 0 on success, -1 on failure.
int platform_raw_write(int fd, const void* data, size_t size);
// Flushes the file to disk and closes it. 0 on success, -1 when either step failed (the
// descriptor is closed in every case).
int platform_raw_sync_close(int fd);
// Closes the file without flushing it to disk (files whose loss in a power cut costs nothing).
// 0 on success, -1 when closing reported an error (the descriptor is closed in every case).
int platform_raw_close(int fd);
// Removes a file; 0 on success, -1 on failure.
int platform_raw_remove(const char* path);

// Atomic publishing for crash-time writers: as PlatformPublish (a unique temporary name
// beside the target, synced, then moved over it, the folder synced), with fixed buffers
// and system calls only. Keep the record in static storage: it is too large for a signal
// stack frame.
struct PlatformRawPublish {
    int fd = -1;            // the temporary file, -1 when not open
    bool failed = false;    // a write failed; the commit refuses and cleans up
    char path[4096] = {};   // the target
    char tmp_path[4160] = {}; // the temporary file's unique name
};
// Starts publishing `path` (mode 0644 before umask). 0 on success; -1 when the path is
// empty or too long or the temporary file cannot be created (nothing is left behind).
int platform_raw_publish_begin(PlatformRawPublish* pub, const char* path);
// Appends bytes. 0 on success; -1 on failure (the publish is marked failed).
int platform_raw_publish_write(PlatformRawPublish* pub, const void* data, size_t size);
// Syncs the file (when `sync`), moves it over the target and syncs the folder (likewise).
// 0 on success; on any failure (an earlier write included) the temporary file is removed,
// the target is left as it was and the result is -1.
int platform_raw_publish_commit(PlatformRawPublish* pub, bool sync);
// Closes and removes the temporary file; the target is untouched.
void platform_raw_publish_abort(PlatformRawPublish* pub);

// ---- Folders published as a whole ----

// Puts folder `fresh` in the place of folder `target` (both in one folder of one file
// system). With an existing target the two are exchanged in one step, so that every
// reader sees the old tree or the new one; the old tree is then at `fresh` for the caller
// to remove. File systems without the exchange fall back to two renames (target aside to
// `fresh` + ".old", fresh into place, the old tree back to `fresh`), which leaves a short
// moment with no tree at `target`; a failure of the second rename moves the old tree back.
// Without a target, `fresh` is simply renamed. *had_old tells whether an old tree is now
// at `fresh`. 0 on success, -1 with a message (nothing moved).
int platform_replace_dir(const char* fresh, const char* target, bool* had_old, std::string* error);
