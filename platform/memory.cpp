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

namespace {

constexpr size_t k_large_page_bytes = size_t(2) << 20;

size_t large_round(size_t bytes) { return (bytes + k_large_page_bytes - 1) & ~(k_large_page_bytes - 1); }

}  // namespace

void* platform_alloc_large(size_t bytes)
{
    if (bytes == 0) return nullptr;
    const size_t size = large_round(bytes);
    // Mapped one large page longer than needed, then trimmed, so the block starts on a large
    // page boundary and every page of it can be a large one.
    const size_t span = size + k_large_page_bytes;
    void* map = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    const uintptr_t start = uintptr_t(map);
    const uintptr_t aligned = (start + k_large_page_bytes - 1) & ~uintptr_t(k_large_page_bytes - 1);
    if (aligned > start) munmap(map, aligned - start);
    const uintptr_t tail = aligned + size;
    if (start + span > tail) munmap(reinterpret_cast<void*>(tail), start + span - tail);
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

void platform_free_large(void* p, size_t bytes)
{
    if (p != nullptr && bytes != 0) munmap(p, large_round(bytes));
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
