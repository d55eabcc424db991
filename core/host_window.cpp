// Host-allocated guest memory windows, their save-state record and page snapshots, and the
// render-pass store.
#include "core/host_window.h"
#include "core/state_check.h"

#include <cstdlib>
#include <cstring>

#include "core/bus_internal.h"
#include "core/host_links.h"
#include "core/io.h"
#include "core/timing.h"

namespace {

// Hands out zeroed blocks of guest memory from two windows, expansion 1 and the extra RAM above 8
// MiB, by moving a used mark upward. The two marks are the state that everything shares: they
// bound address lookups, the save-state record and the digest. Before bus_store or a state load
// inside a render pass changes a window, the touched pages are copied to a snapshot list, and
// bus_ext_restore_pages later puts them back. The copy must come before the write, or the restore
// would bring back changed bytes. Other stores go on to the render pass's sandbox, whose refusals
// are counted by class.
constexpr uint32_t k_page = 4096;
constexpr uint32_t k_exp1_pages = k_bus_exp1_size / k_page;          // page ids 0..255
constexpr uint32_t k_extra_pages = k_bus_extra_ram_size / k_page;    // page ids 256..2303
constexpr uint32_t k_snapshot_ids = k_exp1_pages + k_extra_pages;
constexpr uint32_t k_exp1_phys = 0x1F000000;
constexpr uint32_t k_extra_phys = 0x800000;
constexpr uint32_t k_state_version = 1;
constexpr uint32_t k_state_header = 16;
// Starting value of the window digest (this program's own, not the FNV offset basis).
constexpr uint64_t k_hash_seed = 0x6B6F7276696E616CULL;
constexpr uint64_t k_fnv_prime = 0x100000001B3ULL;

int g_mod_guest_flag = 0;

// The 16 bytes past the window size lie beyond the limit given to alloc_in, so no allocation
// covers them.
alignas(64) uint8_t g_exp1[k_bus_exp1_size + 16];
// Bytes handed out so far, alignment gaps included; it falls only at bus_ext_reset.
uint32_t g_exp1_used = 0;
uint32_t g_extra_used = 0;

struct PageSnapshot {
    uint8_t* page;   // host pointer of the page
    uint32_t id;     // 0..255 exp1, 256.. extra RAM
    uint8_t bytes[k_page];
};
PageSnapshot* g_snapshots = nullptr;
uint32_t g_snapshot_count = 0;
uint32_t g_snapshot_capacity = 0;
// One bit per page id, set while the page has an entry in the list, so a page is saved at most
// once.
uint32_t g_snapshot_taken[(k_snapshot_ids + 31) / 32];

uint64_t g_refusals[k_render_pass_refusal_classes];

uint8_t* extra_base() { return bus_ram_base() + k_bus_ram_storage; }

// Moves the used mark past an aligned block and returns its offset. Success is reported through ok
// because offset 0 is a valid result. With 10 bytes used, a request for 20 at alignment 16 returns
// 16 and leaves 36 used; a refused request leaves the mark alone.
uint32_t alloc_in(uint8_t* base, uint32_t* used, uint32_t limit, uint32_t len, uint32_t align,
                  bool* ok)
{
    *ok = false;
    if (len == 0 || align > 4096 || (align != 0 && (align & (align - 1)) != 0)) return 0;
    // 64-bit arithmetic keeps the rounding and off + len from wrapping past the limit test.
    uint64_t off = *used;
    if (align) off = (off + align - 1) & ~uint64_t(align - 1);
    if (off > limit || off + len > limit) return 0;
    // Zeroed here because bus_ext_reset lowers the marks without clearing the old bytes.
    std::memset(base + off, 0, len);
    *used = uint32_t(off + len);
    *ok = true;
    return uint32_t(off);
}

// Saves the page once per pass; false when the list cannot grow.
bool snapshot_page(uint32_t id, uint8_t* page)
{
    // Page id 300, for example, is bit 12 of word 9. A second save would replace the original
    // bytes with already changed ones.
    if (g_snapshot_taken[id >> 5] & (1u << (id & 31))) return true;
    if (g_snapshot_count == g_snapshot_capacity) {
        const uint32_t cap = g_snapshot_capacity ? g_snapshot_capacity * 2 : 64;
        void* grown = std::realloc(g_snapshots, size_t(cap) * sizeof(PageSnapshot));
        // A failed realloc leaves the old block valid, so the pages saved so far can still be
        // restored.
        if (!grown) return false;
        g_snapshots = static_cast<PageSnapshot*>(grown);
        g_snapshot_capacity = cap;
    }
    PageSnapshot& s = g_snapshots[g_snapshot_count++];
    s.page = page;
    s.id = id;
    std::memcpy(s.bytes, page, k_page);
    g_snapshot_taken[id >> 5] |= 1u << (id & 31);
    return true;
}

// Snapshots every page of [off, off + len) of one window.
bool snapshot_range(bool exp1, uint32_t off, uint32_t len)
{
    // Without this exit, off + len - 1 would wrap for an empty range at offset 0.
    if (len == 0) return true;
    uint8_t* base = exp1 ? g_exp1 : extra_base();
    // The last byte decides the last page: 4 bytes at offset 4094 touch pages 0 and 1.
    const uint32_t first = off / k_page, last = (off + len - 1) / k_page;
    for (uint32_t pg = first; pg <= last; ++pg) {
        const uint32_t id = exp1 ? pg : k_exp1_pages + pg;
        if (!snapshot_page(id, base + pg * k_page)) return false;
    }
    return true;
}

uint32_t rd32(const uint8_t* p) { return bus_load_le32(p); }
void wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Tests bits 23 to 28 and ignores the top three, so 0x00800000, 0x80800000 and 0xA0800000 all
// match.
bool in_extra_window_form(uint32_t addr) { return ((addr >> 23) & 0x3F) == 1; }

} // namespace

void mod_guest_flag_set(int flag) { g_mod_guest_flag = flag != 0 ? 1 : 0; }
int mod_guest_flag() { return g_mod_guest_flag; }

// Takes an address with the segment bits already removed. The whole access must lie below the used
// mark; one that straddles it gets null, as does any address outside both windows.
uint8_t* bus_window_ptr(uint32_t physical, uint32_t width)
{
    if (physical >= k_extra_phys && physical < 2 * k_extra_phys) {
        const uint32_t off = physical - k_extra_phys;
        if (uint64_t(off) + width <= g_extra_used) return extra_base() + off;
        return nullptr;
    }
    if (physical >= k_exp1_phys) {
        const uint32_t off = physical - k_exp1_phys;
        if (uint64_t(off) + width <= g_exp1_used) return g_exp1 + off;
    }
    return nullptr;
}

uint32_t bus_alloc_exp1(uint32_t len, uint32_t align)
{
    bool ok;
    const uint32_t off = alloc_in(g_exp1, &g_exp1_used, k_bus_exp1_size, len, align, &ok);
    // The KSEG0 address of the block. A result of 0 can only mean failure, since the base is not
    // 0.
    return ok ? 0x9F000000u + off : 0;
}

uint32_t bus_alloc_extra_ram(uint32_t len, uint32_t align)
{
    bool ok;
    const uint32_t off = alloc_in(extra_base(), &g_extra_used, k_bus_extra_ram_size, len, align, &ok);
    return ok ? 0x80000000u + k_extra_phys + off : 0;
}

bool bus_in_extra_ram(uint32_t addr, uint32_t len)
{
    if (len == 0 || !in_extra_window_form(addr)) return false;
    const uint32_t off = (addr & 0xFFFFFF) - k_extra_phys;
    return uint64_t(off) + len <= g_extra_used;
}

uint32_t bus_ram_word_offset(uint32_t addr)
{
    if (in_extra_window_form(addr)) {
        const uint32_t off = (addr & 0xFFFFFC) - k_extra_phys;
        if (uint64_t(off) + 4 <= g_extra_used) return addr & 0xFFFFFC;
    }
    // A window address past the used mark also ends here and is folded into main RAM.
    return addr & bus_ram_view.mask & 0x7FFFFC;
}

// Unlike the strict form, this looks at just the low 24 bits for the window, so 0x81800000 can
// match here but not in bus_ram_word_offset.
uint32_t bus_ram_word_offset_loose(uint32_t addr)
{
    if (addr & 0xFF800000) {
        const uint32_t low = addr & 0xFFFFFC;
        if (low >= k_extra_phys && uint64_t(low - k_extra_phys) + 4 <= g_extra_used) return low;
    }
    return addr & bus_ram_view.mask & 0x7FFFFC;
}

// Forgets pending snapshots without writing them back, so restore the pages first if their
// contents still matter. The list's memory is kept for reuse.
void bus_ext_reset()
{
    g_exp1_used = 0;
    g_extra_used = 0;
    g_snapshot_count = 0;
    std::memset(g_snapshot_taken, 0, sizeof g_snapshot_taken);
}

uint32_t bus_exp1_used() { return g_exp1_used; }
uint32_t bus_extra_ram_used() { return g_extra_used; }
uint8_t* bus_exp1_base() { return g_exp1; }

uint32_t bus_ext_state_size()
{
    if (g_exp1_used == 0 && g_extra_used == 0) return 0;
    return g_exp1_used + g_extra_used + k_state_header;
}

// Depends on the two used sizes and not on the contents, so equal layouts give equal tags.
uint32_t bus_ext_state_tag()
{
    if (g_exp1_used == 0 && g_extra_used == 0) return 0;
    return (g_exp1_used * 0x01000193u) ^ g_extra_used ^ 0x4D4F4402u;
}

// The caller provides bus_ext_state_size() bytes. With 256 and 64 bytes used that is 336: a
// 16-byte header, then expansion 1, then extra RAM.
uint32_t bus_ext_save_state(uint8_t* out)
{
    const uint32_t size = bus_ext_state_size();
    if (!out || size == 0) return 0;
    wr32(out, k_state_version);
    wr32(out + 4, k_bus_extra_ram_size);
    wr32(out + 8, g_exp1_used);
    wr32(out + 12, g_extra_used);
    std::memcpy(out + k_state_header, g_exp1, g_exp1_used);
    std::memcpy(out + k_state_header + g_exp1_used, extra_base(), g_extra_used);
    return size;
}

bool bus_ext_state_valid(const uint8_t* rec, uint32_t size, char* why, size_t why_size)
{
    StateCheck c(why, why_size);
    // With both windows empty there is no record to load (its size is 0).
    const uint32_t expected = bus_ext_state_size();
    // The size must pass before the header is read; a matching size is always larger than the
    // header.
    if (!rec || expected == 0 || size != expected) return c.fail("size %u (want %u)", size, expected);
    // The windows' layout is this run's: the record must describe the same one.
    c.range("version", rd32(rec), k_state_version, k_state_version);
    c.range("extra_ram_size", rd32(rec + 4), k_bus_extra_ram_size, k_bus_extra_ram_size);
    c.range("exp1_used", rd32(rec + 8), g_exp1_used, g_exp1_used);
    c.range("extra_used", rd32(rec + 12), g_extra_used, g_extra_used);
    return c.ok;
}

// Validates first, because the copies below take their lengths from the current marks and not from
// the record.
bool bus_ext_load_state(const uint8_t* rec, uint32_t size)
{
    if (!bus_ext_state_valid(rec, size)) return false;
    if (render_pass_active()) {
        // Both windows are saved before either is written, so running out of memory here leaves
        // their contents unchanged.
        if (!snapshot_range(true, 0, g_exp1_used) || !snapshot_range(false, 0, g_extra_used))
            return false;
    }
    std::memcpy(g_exp1, rec + k_state_header, g_exp1_used);
    std::memcpy(extra_base(), rec + k_state_header + g_exp1_used, g_extra_used);
    return true;
}

void bus_ext_restore_pages()
{
    for (uint32_t i = g_snapshot_count; i-- > 0;) {
        PageSnapshot& s = g_snapshots[i];
        std::memcpy(s.page, s.bytes, k_page);
        // Clearing the bit lets the next write to this page save it anew.
        g_snapshot_taken[s.id >> 5] &= ~(1u << (s.id & 31));
    }
    g_snapshot_count = 0;
}

uint32_t bus_ext_snapshot_count() { return g_snapshot_count; }

// Covers the used bytes alone, expansion 1 first; with both windows empty the result is the seed.
uint64_t bus_ext_hash()
{
    uint64_t h = k_hash_seed;
    for (uint32_t i = 0; i < g_exp1_used; ++i) h = (h ^ g_exp1[i]) * k_fnv_prime;
    const uint8_t* x = extra_base();
    for (uint32_t i = 0; i < g_extra_used; ++i) h = (h ^ x[i]) * k_fnv_prime;
    return h;
}

void bus_store(uint32_t addr, uint32_t value, uint32_t width)
{
    const uint32_t p = addr & 0x1FFFFFFF;
    if (addr < 0xC0000000u && p >= bus_ram_view.size && p > 0x7FFFFF) {
        const bool exp1 = p >= k_exp1_phys;
        if (exp1 || in_extra_window_form(addr)) {
            if (uint8_t* w = bus_window_ptr(p, width)) {
                const uint32_t off = exp1 ? p - k_exp1_phys : p - k_extra_phys;
                // Saved before the write so that it can be undone; if the page cannot be saved,
                // the store is dropped.
                if (!snapshot_range(exp1, off, width)) return;
                bus_store_le(w, value, width);
                return;
            }
        }
    }
    RenderPassStoreTarget target;
    target.ram = bus_ram_base();
    target.ram_size = bus_ram_view.size;
    target.scratchpad = bus_scratchpad_base();
    target.scratchpad_size = k_bus_scratchpad_size;
    target.drop = 0;
    target.io_write = bus_io_write_sized;
    if (bus_cache_isolated()) {
        bus_isolated_store(addr, value, width);
        target.drop = 1;
    }
    const int cls = core_host_links.render_pass_sandbox_store(&target, addr, value, width);
    // The sandbox answers -1 for a completed store, and the bounds test keeps that and unknown
    // classes out of the array.
    if (cls >= 0 && cls < k_render_pass_refusal_classes) ++g_refusals[cls];
}

void bus_render_pass_refusals_reset()
{
    for (uint64_t& n : g_refusals) n = 0;
}

uint64_t bus_render_pass_refusals(int device_class)
{
    if (device_class < 0 || device_class >= k_render_pass_refusal_classes) return 0;
    return g_refusals[device_class];
}
