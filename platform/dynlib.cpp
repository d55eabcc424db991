// Shared libraries on dlopen/dlsym, and export listing from the ELF dynamic symbol table
// of the loaded object (found through its link map).
#include "platform/dynlib.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <elf.h>
#include <link.h>

namespace {

void set_error(std::string* error, const std::string& text)
{
    if (error != nullptr) *error = text;
}

// The symbol count of a DT_GNU_HASH table: one past the highest index reachable from
// its buckets and chains (the table has no count of its own).
size_t gnu_hash_symbol_count(const uint32_t* table)
{
    const uint32_t nbuckets = table[0];
    const uint32_t symoffset = table[1];
    const uint32_t bloom_words = table[2];
    const ElfW(Addr)* bloom = reinterpret_cast<const ElfW(Addr)*>(table + 4);
    const uint32_t* buckets = reinterpret_cast<const uint32_t*>(bloom + bloom_words);
    const uint32_t* chains = buckets + nbuckets;
    uint32_t last = 0;
    for (uint32_t i = 0; i < nbuckets; ++i)
        if (buckets[i] > last) last = buckets[i];
    if (last < symoffset) return symoffset;
    // Follow the last chain to its end (the entry with the low bit set).
    while ((chains[last - symoffset] & 1u) == 0) ++last;
    return size_t(last) + 1;
}

} // namespace

PlatformLibrary* platform_lib_open(const char* path, std::string* error)
{
    if (path == nullptr || path[0] == '\0') {
        set_error(error, "cannot load a library with an empty name");
        return nullptr;
    }
    dlerror(); // clear a stale message
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* msg = dlerror();
        set_error(error, std::string("cannot load '") + path + "': " + (msg ? msg : "unknown error"));
        return nullptr;
    }
    return static_cast<PlatformLibrary*>(handle);
}

namespace {

// Whether the object loaded as handle maps the file held by fd: the mapping that holds the
// object's dynamic section is compared with the file's device and inode (/proc/self/maps).
bool maps_file(void* handle, int fd)
{
    link_map* map = nullptr;
    struct stat st;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || fstat(fd, &st) != 0) return false;
    const uintptr_t at = reinterpret_cast<uintptr_t>(map->l_ld);
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) return false;
    char line[4096];
    bool same = false;
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long lo = 0, hi = 0, offset = 0, inode = 0;
        unsigned dev_major = 0, dev_minor = 0;
        char perms[8];
        if (std::sscanf(line, "%lx-%lx %7s %lx %x:%x %lu", &lo, &hi, perms, &offset, &dev_major, &dev_minor, &inode) != 7)
            continue;
        if (at < lo || at >= hi) continue;
        same = inode == st.st_ino && dev_major == major(st.st_dev) && dev_minor == minor(st.st_dev);
        break;
    }
    std::fclose(maps);
    return same;
}

} // namespace

PlatformLibrary* platform_lib_open_fd(int fd, std::string* error)
{
    if (fd < 0) {
        set_error(error, "cannot load a library from a closed descriptor");
        return nullptr;
    }
    // The loader knows objects by the name they were loaded under and returns an object
    // already loaded under the same name without opening the file: "/proc/self/fd/<n>" of
    // a descriptor closed since (its number handed out again) names another file now. So
    // the object returned must be checked to map the descriptor's file; while it does not,
    // the same file is reached under another name (one more leading '/').
    const std::string base = "/proc/self/fd/" + std::to_string(fd);
    for (int slashes = 0; slashes < 64; ++slashes) {
        const std::string path = std::string(size_t(slashes), '/') + base;
        PlatformLibrary* lib = platform_lib_open(path.c_str(), error);
        if (lib == nullptr) return nullptr;
        if (maps_file(lib, fd)) return lib;
        dlclose(lib);
    }
    set_error(error, "cannot load the library held by " + base + ": other libraries hold all its names");
    return nullptr;
}

void* platform_lib_symbol(PlatformLibrary* lib, const char* name)
{
    if (lib == nullptr || name == nullptr) return nullptr;
    return dlsym(lib, name);
}

int platform_lib_close(PlatformLibrary* lib)
{
    if (lib == nullptr) return 0;
    return dlclose(lib) == 0 ? 0 : -1;
}

int platform_lib_exports(PlatformLibrary* lib, void (*visit)(const char*, void*, void*), void* user,
                         std::string* error)
{
    link_map* map = nullptr;
    if (lib == nullptr || dlinfo(lib, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr) {
        set_error(error, "cannot read the library's link map");
        return -1;
    }
    const ElfW(Addr) base = map->l_addr;
    // The loader rewrites most dynamic entries to run-time addresses; where it did not
    // (read-only dynamic sections), the value is still an offset from the load base.
    auto address = [base](ElfW(Addr) p) { return p < base ? p + base : p; };
    const ElfW(Sym)* symtab = nullptr;
    const char* strtab = nullptr;
    size_t strsz = 0;
    size_t syment = sizeof(ElfW(Sym));
    const uint32_t* sysv_hash = nullptr;
    const uint32_t* gnu_hash = nullptr;
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB: symtab = reinterpret_cast<const ElfW(Sym)*>(address(d->d_un.d_ptr)); break;
        case DT_STRTAB: strtab = reinterpret_cast<const char*>(address(d->d_un.d_ptr)); break;
        case DT_STRSZ: strsz = size_t(d->d_un.d_val); break;
        case DT_SYMENT: syment = size_t(d->d_un.d_val); break;
        case DT_HASH: sysv_hash = reinterpret_cast<const uint32_t*>(address(d->d_un.d_ptr)); break;
        case DT_GNU_HASH: gnu_hash = reinterpret_cast<const uint32_t*>(address(d->d_un.d_ptr)); break;
        default: break;
        }
    }
    if (symtab == nullptr || strtab == nullptr || (sysv_hash == nullptr && gnu_hash == nullptr) ||
        syment < sizeof(ElfW(Sym))) {
        set_error(error, "the library has no readable dynamic symbol table");
        return -1;
    }
    const size_t count = sysv_hash != nullptr ? size_t(sysv_hash[1]) : gnu_hash_symbol_count(gnu_hash);
    int visited = 0;
    for (size_t i = 1; i < count; ++i) {
        const ElfW(Sym)* sym = reinterpret_cast<const ElfW(Sym)*>(reinterpret_cast<const char*>(symtab) + i * syment);
        if (sym->st_shndx == SHN_UNDEF || sym->st_name == 0 || sym->st_name >= strsz) continue;
        const unsigned bind = ELF64_ST_BIND(sym->st_info);
        const unsigned type = ELF64_ST_TYPE(sym->st_info);
        const unsigned vis = ELF64_ST_VISIBILITY(sym->st_other);
        if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) continue;
        if (type == STT_SECTION || type == STT_FILE || type == STT_TLS) continue;
        if (vis != STV_DEFAULT && vis != STV_PROTECTED) continue;
        const char* name = strtab + sym->st_name;
        // An indirect function's table value is its resolver; the loader gives the target.
        void* where = type == STT_GNU_IFUNC ? dlsym(lib, name)
                                            : reinterpret_cast<void*>(base + sym->st_value);
        if (visit != nullptr) visit(name, where, user);
        ++visited;
    }
    return visited;
}
