// Temporary folders and environment changes for tests, through the platform layer: one
// helper for every suite instead of a copy per folder.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

// A private folder under the temporary folder (mode 0700, a unique name that starts with
// `prefix`), removed with everything in it when the object goes. Folders a test made
// read-only inside are removed as well. Throws std::runtime_error when it cannot be made,
// so that a test never works in (or removes) a folder that is not its own.
struct TempFolder {
    std::string path;

    explicit TempFolder(const char* prefix = "korv_test_");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Path of `name` inside the folder.
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string operator/(const std::string& name) const { return file(name); }
    // Writes `bytes` to `name` (creating the folders on the way); returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;
    // The whole content of `name` ("" when it cannot be read).
    std::string read(const std::string& name) const;
    // True when something (a link too) stands at `name`.
    bool exists(const std::string& name) const;
};

// True when `folder` holds no temporary file of a publish (".<name>.tmp.<pid>.<n>", or the
// "<name>.tmp" of earlier versions): what a failed or finished publish must not leave.
bool no_publish_temporaries(const std::string& folder);

// Sets an environment variable (null value: removes it) for the life of the object, then
// puts back what was there before. Tests run one at a time in a program, so the change is
// not seen by other tests; threads the test starts must be joined before it ends.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_value_;
    bool was_set_;
};

// Several environment changes over a test (a fixture member): each variable changed through
// set() gets back its value from before the first change on restore(), which the
// destructor also does. Call restore() in TearDown when code there reads the variables.
class EnvChanges {
public:
    EnvChanges() = default;
    ~EnvChanges() { restore(); }
    EnvChanges(const EnvChanges&) = delete;
    EnvChanges& operator=(const EnvChanges&) = delete;
    // Sets `name` (null value: removes it).
    void set(const char* name, const char* value);
    void restore();

private:
    struct Saved {
        std::string name;
        std::string value;
        bool was_set;
    };
    std::vector<Saved> saved_;
};

// Limits the size of files the process writes for the life of the object, so that a write
// past `bytes` fails (EFBIG) instead of ending the process: a disk that fills up part way.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(unsigned long long bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
    bool active() const { return active_; }

private:
    PlatformFileSizeLimit previous_;
    bool active_;
};
