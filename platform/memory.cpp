// Clearing large blocks by replacing their pages with fresh zero-filled ones.
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Below this size a plain memset is cheaper than the system call.
constexpr size_t k_min_remap_bytes = size_t(256) << 10;

size_t page_bytes()
{
    static const size_t size = [] {
        const long v = sysconf(_SC_PAGESIZE);
        return v > 0 ? size_t(v) : size_t(4096);
    }();
    return size;
}

}  // namespace

void platform_zero_memory(void* p, size_t bytes)
{
    if (p == nullptr || bytes == 0) return;
    const size_t page = page_bytes();
    const uintptr_t start = uintptr_t(p);
    const uintptr_t end = start + bytes;
    const uintptr_t inner_start = (start + page - 1) & ~uintptr_t(page - 1);
    const uintptr_t inner_end = end & ~uintptr_t(page - 1);
    if (bytes < k_min_remap_bytes || inner_end <= inner_start) {
        std::memset(p, 0, bytes);
        return;
    }
    // A fresh private anonymous mapping over the inner pages: the old pages (whatever backed
    // them, file or swap) are dropped and the range reads as zero from now on.
    void* got = mmap(reinterpret_cast<void*>(inner_start), inner_end - inner_start, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (got == MAP_FAILED) {
        std::memset(p, 0, bytes);
        return;
    }
    std::memset(p, 0, inner_start - start);
    std::memset(reinterpret_cast<void*>(inner_end), 0, end - inner_end);
}

long long platform_resident_bytes_in(const void* p, size_t bytes)
{
    if (p == nullptr || bytes == 0) return 0;
    const size_t page = page_bytes();
    const uintptr_t start = uintptr_t(p) & ~uintptr_t(page - 1);
    const uintptr_t end = (uintptr_t(p) + bytes + page - 1) & ~uintptr_t(page - 1);
    const size_t pages = (end - start) / page;
    unsigned char* vec = static_cast<unsigned char*>(std::malloc(pages));
    if (vec == nullptr) return -1;
    long long resident = -1;
    if (mincore(reinterpret_cast<void*>(start), end - start, vec) == 0) {
        resident = 0;
        for (size_t i = 0; i < pages; ++i) resident += (vec[i] & 1) ? (long long)page : 0;
    }
    std::free(vec);
    return resident;
}

long long platform_resident_bytes()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long long kib = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtoll(line + 6, nullptr, 10);
    std::fclose(f);
    return kib < 0 ? -1 : kib * 1024;
}
