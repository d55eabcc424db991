// Code integrity tracking: page bitmaps fed by RAM stores and host writes, comparisons with the
// reference image of the game executable, and the blessing of kernel functions whose RAM copy
// still equals their ROM source.
#include "core/code_integrity.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios_backend.h"
#include "core/bus_internal.h"
#include "core/exec_bitmaps.h"
#include "core/gen_tables.h"
#include "core/overlay_links.h"
#include "platform/env.h"

// The image belongs to whoever passed it to bus_set_code_image: only the pointer is kept, so the
// buffer must outlive its use here, and bus_update_code_image writes into it. Null means that
// there is no reference to compare with.
uint8_t* bus_code_image = nullptr;
uint32_t bus_code_image_lo = 0;
uint32_t bus_code_image_hi = 0;
uint32_t bus_overlay_page_bits[k_bus_code_page_words];

namespace {

constexpr uint32_t k_page_shift = 12;
constexpr uint32_t k_pages = 2048;  // bitmaps always cover 8 MiB
constexpr uint32_t k_words = k_pages / 32;
static_assert(k_words == k_bus_code_page_words, "the overlay page bitmap covers 8 MiB");
constexpr uint32_t k_max_kernel_entries = 4096;
constexpr uint32_t k_compare_cap = 256;
constexpr uint32_t k_max_patch_ranges = 256;

// Reference image of the game executable (the bus's store path reads it inline).
uint8_t*& g_image = bus_code_image;
uint32_t& g_image_lo = bus_code_image_lo;
uint32_t& g_image_hi = bus_code_image_hi;
uint32_t g_written[k_words];   // pages changed relative to the image by CPU stores
uint32_t g_mismatch[k_words];  // pages found different by a comparison
uint64_t g_check_failures = 0;
uint32_t g_mismatch_pages = 0;
uint64_t g_range_mismatches = 0;
CodeRangeMismatch g_last_mismatch = {};

// Pages written by non-CPU agents, or kernel-area pages written by any store.
uint32_t g_dirty[k_words];
// Moves whenever g_dirty may have changed, so a reader can keep a result derived from the dirty
// pages until the number differs.
uint32_t g_generation = 1;

// Kernel blessing.
enum BlessDecision { k_bless_undecided, k_bless_off, k_bless_on };
// Decided lazily by the first bus_kernel_bless_check and then kept until bus_kernel_bless_reset.
BlessDecision g_bless = k_bless_undecided;
uint32_t g_kb_lo = 0;
uint32_t g_kb_len = 0;
uint32_t g_kb_rom_off = 0;
const KernelEntry* g_kentries = nullptr;
uint32_t g_kentry_count = 0;
KernelPatchRange g_patches[k_max_patch_ranges];
uint32_t g_patch_count = 0;
uint8_t g_kstate[k_max_kernel_entries];  // 0 unverified, 1 blessed, 2 mismatched
uint64_t g_kb_hits = 0;
uint64_t g_kb_verifications = 0;
uint64_t g_kb_mismatches = 0;
uint64_t g_kb_invalidations = 0;
uint64_t g_kb_patch_skips = 0;

// Pages holding loaded native overlay code and their write counters.
uint32_t (&g_overlay_pages)[k_words] = bus_overlay_page_bits;
uint32_t g_page_writes[k_pages];

// Environment switches, on when set, non-empty and not starting with '0'.
EnvSwitch g_force_interp = {"PSX_FORCE_INTERP", ENV_ON_WHEN_SET};
EnvSwitch g_shellwin_interp = {"PSX_SHELLWIN_INTERP", ENV_ON_WHEN_SET};
} // namespace

void bus_code_env_switches_reset()
{
    platform_env_switch_forget(g_force_interp);
    platform_env_switch_forget(g_shellwin_interp);
}

namespace {

bool force_interp() { return platform_env_switch(g_force_interp); }
bool shellwin_interp() { return platform_env_switch(g_shellwin_interp); }

// Page n is bit n % 32 of word n / 32: page 35 is bit 3 of word 1. The page must be below k_pages,
// as nothing here checks it.
inline bool bit_test(const uint32_t* bits, uint32_t page) { return bits[page >> 5] & (1u << (page & 31)); }
inline void bit_set(uint32_t* bits, uint32_t page) { bits[page >> 5] |= 1u << (page & 31); }
inline void bit_clear(uint32_t* bits, uint32_t page) { bits[page >> 5] &= ~(1u << (page & 31)); }

const uint8_t* ram() { return bus_ram_base(); }
// The ROM is addressed relative to the scratchpad and must directly follow it in the bus storage.
const uint8_t* rom() { return bus_scratchpad_base() + k_bus_scratchpad_size; }

// Offsets of guest RAM in [lo, hi) clipped to the visible RAM.
uint32_t last_page_of(uint32_t offset, uint32_t len)
{
    // len must not be 0, which callers check first. The 64-bit sum cannot wrap, and the page is
    // inclusive: offset 0x1FF0 with length 0x20 ends at 0x200F, in page 2.
    uint64_t end = uint64_t(offset) + len - 1;
    if (end > bus_ram_view.size - 1) end = bus_ram_view.size - 1;
    return uint32_t(end >> k_page_shift);
}

void set_page_mismatch(uint32_t page)
{
    // Counting only newly set bits keeps g_mismatch_pages equal to the number of bits in
    // g_mismatch.
    if (!bit_test(g_mismatch, page)) {
        bit_set(g_mismatch, page);
        ++g_mismatch_pages;
    }
}

// Mismatched entries go back to unverified as well as blessed ones, because the new bytes may
// equal the ROM again.
void reset_all_kernel_states()
{
    const uint32_t n = g_kentry_count < k_max_kernel_entries ? g_kentry_count : k_max_kernel_entries;
    for (uint32_t i = 0; i < n; ++i) {
        if (g_kstate[i]) {
            g_kstate[i] = 0;
            ++g_kb_invalidations;
        }
    }
}

bool window_touched(uint32_t offset, uint32_t len)
{
    const uint64_t a = offset, b = uint64_t(offset) + len;
    // Both ranges are half-open, so a write that ends exactly at g_kb_lo does not touch the
    // window.
    return a < uint64_t(g_kb_lo) + g_kb_len && b > g_kb_lo;
}

// Decides whether blessing is on and copies the window and tables of the active backend.
void bless_decide()
{
    // Off is the default, so each early return below leaves blessing off and the decision made.
    g_bless = k_bless_off;
    g_kentries = bios_active_kernel_entries(&g_kentry_count);
    uint32_t pcount = 0;
    const KernelPatchRange* patches = bios_active_patch_ranges(&pcount);
    if (!platform_env_switch_now("PSX_KERNEL_PATCH_RANGES", ENV_ON_UNLESS_ZERO)) pcount = 0;
    if (pcount > k_max_patch_ranges) pcount = k_max_patch_ranges;
    g_patch_count = patches ? pcount : 0;
    // The patch ranges are copied, while g_kentries stays a pointer into the backend's table.
    if (g_patch_count) std::memcpy(g_patches, patches, g_patch_count * sizeof(KernelPatchRange));

    const psx_bios_image* img = bios_active_image();
    g_kb_lo = img ? img->kbless_ram_lo : 0;
    g_kb_len = (img && img->kbless_ram_hi > img->kbless_ram_lo) ? img->kbless_ram_hi - img->kbless_ram_lo : 0;
    g_kb_rom_off = img ? img->kbless_rom_off : 0;

    // g_kstate has one slot per entry, so a table larger than k_max_kernel_entries turns blessing
    // off entirely.
    const bool wanted =
        platform_env_switch_now("PSX_KERNEL_BLESS", ENV_ON_UNLESS_ZERO) && g_kentry_count <= k_max_kernel_entries;
    if (!wanted || g_kb_len == 0 || !g_kentries) return;
    // kernel_bytes_differ reads the ROM over this whole window without further bounds checks, so a
    // window past its end stops the program here.
    if (uint64_t(g_kb_rom_off) + g_kb_len > k_bus_rom_size) {
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n",
                     g_kb_rom_off, g_kb_len, unsigned(k_bus_rom_size));
        std::exit(1);
    }
    // A window outside guest RAM cannot be compared; blessing stays off.
    if (uint64_t(g_kb_lo) + g_kb_len > k_bus_ram_storage) return;
    g_bless = k_bless_on;
}

// Compares RAM [a, b) of the kernel window with its ROM source.
bool kernel_bytes_differ(uint32_t a, uint32_t b)
{
    if (a >= b) return false;
    // Bytes outside the window have no ROM source: they count as different.
    if (a < g_kb_lo || uint64_t(b) > uint64_t(g_kb_lo) + g_kb_len) return true;
    // RAM address a corresponds to the ROM byte as far behind g_kb_rom_off as a is behind g_kb_lo.
    return std::memcmp(ram() + a, rom() + g_kb_rom_off + (a - g_kb_lo), b - a) != 0;
}

// Forgets which words of the page were executed, in the interpreter map, the dispatch map and each
// segment map. The page bit goes too, so later stores to the page skip this work until it is set
// again.
void clear_exec_page(uint32_t page)
{
    const uint32_t w = page * (k_exec_word_words / k_pages);  // 32 words of bits per page
    const size_t bytes = (k_exec_word_words / k_pages) * sizeof(uint32_t);
    std::memset(interp_exec_word_bits + w, 0, bytes);
    std::memset(dispatch_exec_word_bits + w, 0, bytes);
    for (int s = 0; s < k_exec_seg_count; ++s) std::memset(dispatch_exec_segment_bits[s] + w, 0, bytes);
    bit_clear(interp_exec_page_bits, page);
}

// Compares [a, b) of RAM with the image; stores the first difference.
bool image_range_equal(uint32_t a, uint32_t b, uint32_t* first_diff)
{
    const uint8_t* live = ram() + a;
    const uint8_t* ref = g_image + (a - g_image_lo);
    // The byte search runs only after memcmp has found a difference. The caller must keep [a, b)
    // inside the image, and *first_diff is written only on inequality.
    if (std::memcmp(live, ref, b - a) == 0) return true;
    for (uint32_t i = 0; i < b - a; ++i) {
        if (live[i] != ref[i]) {
            *first_diff = a + i;
            break;
        }
    }
    return false;
}

bool ranges_pristine(const GameCodeRange* ranges, uint32_t count)
{
    if (!ranges || count == 0 || !g_image || force_interp()) return false;
    for (uint32_t r = 0; r < count; ++r) {
        const uint32_t start = ranges[r].start & 0x1FFFFFFF;
        const uint32_t len = ranges[r].length;
        // A range that is empty or not wholly inside the image has no complete reference and
        // cannot count as pristine.
        if (len == 0 || start < g_image_lo || start >= g_image_hi || uint64_t(start) + len > g_image_hi)
            return false;
        const uint32_t end = start + len;
        for (uint32_t page = start >> k_page_shift; page <= (end - 1) >> k_page_shift; ++page) {
            const uint32_t page_first = page << k_page_shift;
            // A page with no differing store that need not be interpreted is accepted without a
            // comparison, which keeps the usual case cheap.
            if (!bit_test(g_written, page) && !bus_must_interpret(page_first)) continue;
            uint32_t diff = 0;
            // The comparison covers the whole range, not just this page, so one success settles
            // the remaining pages and the loop can stop.
            if (image_range_equal(start, end, &diff)) break;
            g_last_mismatch.range_start = start;
            g_last_mismatch.range_length = len;
            g_last_mismatch.first_diff = diff;
            g_last_mismatch.live_byte = ram()[diff];
            g_last_mismatch.reference_byte = g_image[diff - g_image_lo];
            ++g_range_mismatches;
            return false;
        }
    }
    return true;
}

} // namespace

void bus_set_code_image(uint32_t start, uint8_t* data, uint32_t size)
{
    // Unusable arguments leave the previous image and its tracking in force.
    if (!data || size == 0 || start >= bus_ram_view.size) return;
    g_image = data;
    g_image_lo = start;
    const uint64_t hi = uint64_t(start) + size;
    // The end is clipped to visible RAM, so later comparisons within the image never read beyond
    // it.
    g_image_hi = hi > bus_ram_view.size ? bus_ram_view.size : uint32_t(hi);
    std::memset(g_written, 0, sizeof g_written);
    std::memset(g_mismatch, 0, sizeof g_mismatch);
    g_check_failures = 0;
    g_mismatch_pages = 0;
    g_range_mismatches = 0;
    g_last_mismatch = {};
}

bool bus_has_code_image() { return g_image != nullptr; }

// The page bitmaps keep their bits; bus_set_code_image clears them before another image is used.
void bus_clear_code_image()
{
    g_image = nullptr;
    g_image_lo = g_image_hi = 0;
}

void bus_update_code_image(uint32_t addr, const uint8_t* src, uint32_t len)
{
    if (!g_image || !src || len == 0) return;
    uint64_t a = addr, b = uint64_t(addr) + len;
    if (a < g_image_lo) a = g_image_lo;
    if (b > g_image_hi) b = g_image_hi;
    if (a >= b) return;
    // Skips the source bytes that fall before the image: an update at 0xF000 with the image
    // starting at 0x10000 starts 0x1000 bytes into src.
    const uint8_t* from = src + (a - addr);
    uint8_t* to = g_image + (a - g_image_lo);
    if (std::memcmp(to, from, size_t(b - a)) != 0) std::memcpy(to, from, size_t(b - a));
    for (uint64_t page = a >> k_page_shift; page <= (b - 1) >> k_page_shift; ++page) {
        // A recorded mismatch was found against the old reference bytes, so it is dropped and
        // bus_code_pristine can decide the page afresh.
        if (bit_test(g_mismatch, uint32_t(page))) {
            bit_clear(g_mismatch, uint32_t(page));
            if (g_mismatch_pages) --g_mismatch_pages;
        }
    }
}

bool bus_must_interpret(uint32_t addr)
{
    const uint32_t off = bus_physical_to_offset(addr & 0x1FFFFFFF);
    // Addresses outside visible RAM, such as ROM, are never forced to the interpreter by this
    // rule.
    if (off >= bus_ram_view.size) return false;
    // The forcing switch spares the first 64 KiB, which remain subject to the checks below.
    if (force_interp() && off > 0xFFFF) return true;
    if (shellwin_interp() && off >= 0x30000 && off <= 0x5AFFF) return true;
    const GenCodeTree* t = gen_tree();
    // Code at or above code_top, or between 0x10000 and image_bottom, lies outside the bounds of
    // the generated tree, whatever the dirty bitmap says.
    if (off >= t->code_top || (off >= 0x10000 && off < t->image_bottom)) return true;
    return bit_test(g_dirty, off >> k_page_shift);
}

bool bus_code_pristine(uint32_t offset)
{
    if (force_interp() && offset > 0xFFFF) return false;
    if (!g_image || offset < g_image_lo || offset >= g_image_hi) return !bus_must_interpret(offset);
    const uint32_t page = offset >> k_page_shift;
    // A mismatch is sticky for the whole page: once one comparison fails, each address in it is
    // refused without comparing again, until the bit is cleared by an image update, a rebase or a
    // reset.
    if (bit_test(g_mismatch, page)) {
        ++g_check_failures;
        return false;
    }
    if (!bit_test(g_written, page) && !bus_must_interpret(offset)) return true;
    // Looks at up to 256 bytes from offset, cut at the image's end and not at the page's: offset
    // 0x10F80 is compared up to 0x1107F. Success does not clear the written bit, so the next call
    // compares again.
    uint32_t n = g_image_hi - offset;
    if (n > k_compare_cap) n = k_compare_cap;
    if (std::memcmp(ram() + offset, g_image + (offset - g_image_lo), n) == 0) return true;
    set_page_mismatch(page);
    ++g_check_failures;
    return false;
}

bool bus_code_ranges_pristine(const GameCodeRange* ranges, uint32_t count)
{
    // The failure counter moves once per refused call, however many ranges were passed;
    // ranges_pristine records the details of a comparison that failed.
    if (ranges_pristine(ranges, count)) return true;
    ++g_check_failures;
    return false;
}

bool bus_code_ranges_pristine_alt(const GameCodeRange* ranges, uint32_t count)
{
    return bus_code_ranges_pristine(ranges, count);
}

bool bus_kernel_bless_check(uint32_t addr)
{
    if (g_bless == k_bless_undecided) bless_decide();
    // The unsigned subtraction tests both bounds at once: an address below g_kb_lo wraps to a huge
    // value and fails as well.
    if (g_bless != k_bless_on || addr - g_kb_lo >= g_kb_len) return false;
    // Finds the first key not below addr, so the backend's table must be sorted by ascending key.
    uint32_t lo = 0, hi = g_kentry_count < k_max_kernel_entries ? g_kentry_count : k_max_kernel_entries;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (g_kentries[mid].key < addr) lo = mid + 1;
        else hi = mid;
    }
    if (lo >= g_kentry_count || g_kentries[lo].key != addr) return false;
    // The verdict is remembered, so the bytes are compared once and not on each call. This holds
    // only because the write hooks put the state back to 0 when the code may have changed.
    uint8_t& state = g_kstate[lo];
    if (state == 2) return false;
    if (state == 1) {
        ++g_kb_hits;
        return true;
    }
    ++g_kb_verifications;
    const KernelEntry& e = g_kentries[lo];
    // A function reaching outside the window has no ROM source to compare with.
    const bool outside = e.start < g_kb_lo || e.end > g_kb_lo + g_kb_len || e.start > e.end;
    if (outside || bus_kernel_range_differs(e.start, e.end)) {
        state = 2;
        ++g_kb_mismatches;
        return false;
    }
    state = 1;
    // The verification that blesses an entry also counts as its first hit.
    ++g_kb_hits;
    return true;
}

bool bus_kernel_range_differs(uint32_t start, uint32_t end)
{
    // p is the first byte not yet accounted for. With [0x1000, 0x1100) and a patch at [0x1040,
    // 0x1050), the code compares 0x1000 to 0x103F, jumps to 0x1050 and compares the rest after the
    // loop.
    uint32_t p = start;
    for (uint32_t i = 0; i < g_patch_count; ++i) {
        const KernelPatchRange& r = g_patches[i];
        if (r.end <= p) continue;
        // Stopping here relies on the patch ranges being in ascending order of start.
        if (r.start >= end) break;
        if (p < r.start && kernel_bytes_differ(p, r.start)) return true;
        ++g_kb_patch_skips;
        // Clamped to end, so a patch that reaches past the function leaves an empty last
        // comparison, which counts as equal.
        p = r.end < end ? r.end : end;
    }
    return kernel_bytes_differ(p, end);
}

void bus_kernel_unbless_range(uint32_t addr, uint32_t len)
{
    // A touch anywhere in the window resets every entry, not only those whose functions overlap
    // the range.
    if (g_bless == k_bless_on && len && window_touched(addr, len)) reset_all_kernel_states();
}

void bus_note_ram_write(uint32_t addr, uint32_t len)
{
    if (len == 0 || addr >= bus_ram_view.size) return;
    if (g_bless == k_bless_on && g_kentry_count >= 1 && g_kentry_count <= k_max_kernel_entries &&
        window_touched(addr, len))
        reset_all_kernel_states();
    const uint32_t last = last_page_of(addr, len);
    bool overlay_pages = false;
    for (uint32_t page = addr >> k_page_shift; page <= last; ++page) {
        // The dirty bit is set without comparing contents, so bus_must_interpret holds for these
        // pages even if the write changed nothing.
        bit_set(g_dirty, page);
        // Native overlay code validated against these pages must see the new bytes.
        if (bit_test(g_overlay_pages, page)) {
            ++g_page_writes[page];
            overlay_pages = true;
        }
    }
    // Moves on every call, even when all the pages were dirty already, unlike
    // bus_note_kernel_store.
    ++g_generation;
    // Raised once per write and after the loop, so the page counters are up to date when overlay
    // code is checked again.
    if (overlay_pages) core_overlay_links.bump_code_generation();
}

void bus_note_kernel_store(uint32_t offset)
{
    if (offset > 0xFFFF) return;
    const uint32_t page = offset >> k_page_shift;
    // Only the first store to a clean page moves the generation; repeated kernel stores would
    // otherwise keep invalidating what depends on it.
    if (!bit_test(g_dirty, page)) {
        bit_set(g_dirty, page);
        ++g_generation;
    }
    if (g_bless != k_bless_on || offset - g_kb_lo >= g_kb_len) return;
    const uint32_t n = g_kentry_count < k_max_kernel_entries ? g_kentry_count : k_max_kernel_entries;
    // The scan does not stop at the first match, since several entries may cover the same byte and
    // each must be verified again.
    for (uint32_t i = 0; i < n; ++i) {
        if (offset >= g_kentries[i].start && offset < g_kentries[i].end && g_kstate[i]) {
            g_kstate[i] = 0;
            ++g_kb_invalidations;
        }
    }
}

void bus_note_image_store(uint32_t offset, uint32_t value, uint32_t width)
{
    if (!g_image || offset < g_image_lo || uint64_t(offset) + width > g_image_hi) return;
    uint8_t bytes[4];
    // Copying the value gives its bytes in guest order on a little-endian host: 0x12345678 with
    // width 2 compares 78 56. The width may be at most 4.
    std::memcpy(bytes, &value, 4);
    // A store that writes the reference bytes sets nothing. The bit is never cleared here either,
    // so a page whose bytes were restored still goes through a comparison.
    if (std::memcmp(bytes, g_image + (offset - g_image_lo), width) != 0)
        bit_set(g_written, offset >> k_page_shift);
}

void bus_note_page_store(uint32_t offset, uint32_t width)
{
    if (offset >= bus_ram_view.size) return;
    const uint32_t page = offset >> k_page_shift;
    // Words recorded as executed may now hold other instructions, so the page's execution records
    // are dropped.
    if (bit_test(interp_exec_page_bits, page)) clear_exec_page(page);
    if (bit_test(g_overlay_pages, page)) {
        ++g_page_writes[page];
        core_overlay_links.bump_code_generation();
        core_overlay_links.blacklist_self_modified(offset, width);
    }
}

void bus_note_store(uint32_t offset, uint32_t value, uint32_t width)
{
    // Each hook is called only when its own condition can hold, so a plain data store costs a few
    // tests. The offset must lie within the 8 MiB of the bitmaps, which are indexed before
    // bus_note_page_store checks the visible size.
    if (offset <= 0xFFFF) bus_note_kernel_store(offset);
    if (g_image) bus_note_image_store(offset, value, width);
    const uint32_t page = offset >> k_page_shift;
    if (bit_test(interp_exec_page_bits, page) || bit_test(g_overlay_pages, page)) bus_note_page_store(offset, width);
}

void bus_clear_image_dirty_pages()
{
    const GenCodeTree* t = gen_tree();
    if (t->code_top <= 0x10000) return;
    // Pages below 0x10000 keep their dirty bits, as kernel code has no counterpart in the game
    // image.
    const uint32_t from = t->image_bottom > 0x10000 ? t->image_bottom : 0x10000;
    const uint32_t to = t->code_top < bus_ram_view.size ? t->code_top : bus_ram_view.size;
    if (from >= to) return;
    // Whole pages are cleared, including those that the bounds only partly cover. From then on
    // g_written and the comparisons decide about them.
    for (uint32_t page = from >> k_page_shift; page <= (to - 1) >> k_page_shift; ++page) bit_clear(g_dirty, page);
    ++g_generation;
}

void bus_code_rescan_written_pages()
{
    std::memset(g_written, 0, sizeof g_written);
    if (!g_image) return;
    for (uint32_t page = g_image_lo >> k_page_shift; page <= (g_image_hi - 1) >> k_page_shift; ++page) {
        // The first and last pages are clipped to the image: if it starts at 0x10800, page 0x10 is
        // compared from 0x10800 to 0x10FFF only.
        uint32_t a = page << k_page_shift, b = a + (1u << k_page_shift);
        if (a < g_image_lo) a = g_image_lo;
        if (b > g_image_hi) b = g_image_hi;
        if (std::memcmp(ram() + a, g_image + (a - g_image_lo), b - a) != 0) bit_set(g_written, page);
    }
}

void bus_code_tracking_rebase()
{
    // Each page counts as written, so a sum remembered from bus_page_write_count no longer matches
    // and overlay code has to be validated again.
    for (uint32_t i = 0; i < k_pages; ++i) ++g_page_writes[i];
    core_overlay_links.bump_code_generation();
    std::memset(g_mismatch, 0, sizeof g_mismatch);
    g_mismatch_pages = 0;
    // RAM may have changed without passing the store hooks, so the written bits are derived from
    // its present contents. g_dirty is left alone.
    bus_code_rescan_written_pages();
    bus_kernel_bless_clear_states();
    core_overlay_links.invalidate_generations();
}

void bus_mark_overlay_pages(uint32_t addr, uint32_t len)
{
    if (len == 0 || addr >= bus_ram_view.size) return;
    const uint32_t last = last_page_of(addr, len);
    for (uint32_t page = addr >> k_page_shift; page <= last; ++page) bit_set(g_overlay_pages, page);
}

void bus_unmark_overlay_pages(uint32_t addr, uint32_t len)
{
    if (len == 0 || addr >= bus_ram_view.size) return;
    const uint32_t last = last_page_of(addr, len);
    // A page has one bit and no count of its users, so this also unmarks a page shared with
    // another range.
    for (uint32_t page = addr >> k_page_shift; page <= last; ++page) bit_clear(g_overlay_pages, page);
}

uint32_t bus_page_write_count(uint32_t addr, uint32_t len)
{
    if (len == 0 || addr >= bus_ram_view.size) return 0;
    uint32_t sum = 0;
    const uint32_t last = last_page_of(addr, len);
    // Only stores to marked overlay pages and a rebase raise these counters. The sum is meant to
    // be compared with an earlier one for the same range, not read as a number of stores.
    for (uint32_t page = addr >> k_page_shift; page <= last; ++page) sum += g_page_writes[page];
    return sum;
}

void bus_load_dirty_pages(const uint32_t* words, uint32_t n)
{
    // Clearing first makes missing words read as clean, so a short array is valid and null clears
    // every page. Words beyond the visible RAM are ignored.
    std::memset(g_dirty, 0, sizeof g_dirty);
    const uint32_t count = bus_dirty_page_word_count();
    if (words) std::memcpy(g_dirty, words, (n < count ? n : count) * sizeof(uint32_t));
    ++g_generation;
}

uint32_t bus_dirty_page_word(uint32_t i) { return i < k_words ? g_dirty[i] : 0; }
uint32_t bus_dirty_page_first_word() { return g_dirty[0]; }
// Rounds up to whole words: 2 MiB of RAM has 512 pages and needs 16 words, 8 MiB needs 64.
uint32_t bus_dirty_page_word_count() { return ((bus_ram_view.size / 4096) + 31) / 32; }
uint32_t bus_dirty_generation() { return g_generation; }

void bus_code_mismatch_info(uint64_t* count_out, CodeRangeMismatch* record_out)
{
    if (count_out) *count_out = g_range_mismatches;
    if (record_out) *record_out = g_last_mismatch;
}
uint64_t bus_code_check_failures() { return g_check_failures; }
uint32_t bus_code_mismatch_pages() { return g_mismatch_pages; }
uint32_t bus_code_written_word(uint32_t i) { return i < k_words ? g_written[i] : 0; }
uint32_t bus_code_mismatch_word(uint32_t i) { return i < k_words ? g_mismatch[i] : 0; }

void bus_kernel_bless_stats(KernelBlessStats* out)
{
    if (!out) return;
    const uint32_t n = g_kentry_count < k_max_kernel_entries ? g_kentry_count : k_max_kernel_entries;
    *out = {};
    out->entry_count = g_kentry_count;
    for (uint32_t i = 0; i < n; ++i) {
        if (g_kstate[i] == 1) ++out->entries_blessed;
        if (g_kstate[i] == 2) ++out->entries_mismatched;
    }
    out->blessed_hits = g_kb_hits;
    out->verifications = g_kb_verifications;
    out->invalidations = g_kb_invalidations;
    out->patch_range_count = g_patch_count;
    out->patch_skips = g_kb_patch_skips;
}

bool bus_kernel_patch_range_ends_at(uint32_t value)
{
    // The table is filled when blessing is decided, so this finds nothing before the first
    // bus_kernel_bless_check or after a reset.
    for (uint32_t i = 0; i < g_patch_count; ++i)
        if (g_patches[i].end == value) return true;
    return false;
}

// Needed when the active BIOS changes, because the window, the entry pointer and the patches were
// taken from the backend at decision time. The next check decides again.
void bus_kernel_bless_reset()
{
    g_bless = k_bless_undecided;
    g_kentries = nullptr;
    g_kentry_count = 0;
    g_patch_count = 0;
    g_kb_lo = g_kb_len = g_kb_rom_off = 0;
    g_kb_hits = g_kb_verifications = g_kb_mismatches = g_kb_invalidations = g_kb_patch_skips = 0;
    std::memset(g_kstate, 0, sizeof g_kstate);
}

// Keeps the decision and the tables and, unlike reset_all_kernel_states, does not count the
// entries as invalidated.
void bus_kernel_bless_clear_states() { std::memset(g_kstate, 0, sizeof g_kstate); }

void bus_code_tracking_clear()
{
    std::memset(g_written, 0, sizeof g_written);
    std::memset(g_mismatch, 0, sizeof g_mismatch);
    std::memset(g_dirty, 0, sizeof g_dirty);
    std::memset(g_overlay_pages, 0, sizeof g_overlay_pages);
    std::memset(g_page_writes, 0, sizeof g_page_writes);
    g_mismatch_pages = 0;
    exec_bitmaps_clear();
    ++g_generation;
    // Must follow the clearing of g_overlay_pages, which would otherwise erase the marks made anew
    // by this call.
    core_overlay_links.code_tracking_cleared();  // native overlay code marks its pages again
}
