// The shard loader and the candidate registry: lazy candidates (manifest records of indexed
// libraries), registered candidates (entries of loaded libraries bound to native functions)
// and the libraries themselves. A library is loaded only when its manifest and its exports
// agree; every refusal leaves a note and the guest code interpreted.
#include "core/cache_check.h"
#include "overlay/overlay.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_state_links.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bus.h"
#include "core/clock.h"
#include "core/code_integrity.h"
#include "core/irq.h"
#include "core/trap.h"
#include "geometry/pgxp.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/files.h"

// Reads a shard's manifest, opens and checks the library beside it, and turns each exported guest
// function that has a record into a candidate reachable by entry address and by RAM page. A load
// runs from overlay_load_dll_checked through load_checked and visit_export to
// overlay_register_candidate; the publication calls feed the same path with a library opened
// earlier. Manifest records indexed without loading go into separate lazy tables, which share the
// entry bitmap with the registered candidates. Tables are fixed arrays linked by index, with -1 as
// the end of a list. overlay_registry_reset has to run before the first load, because zeroed list
// heads would point at item 0.
struct PreparedShard {
    PlatformLibrary* handle;
    char path[k_ovl_path_cap];
    CacheStamp stamp;  // the manifest stamp the library was checked against
};

namespace {

// Singly linked lists of links, one list per 4 KiB page, held as array indices. The tail lets
// page_link append in constant time, so a page lists its items in the order they were added.
struct PageList {
    int32_t head[k_ovl_pages];
    int32_t tail[k_ovl_pages];
};

// Remembers the records of a paired library that was loaded in full, so that a second library with
// the same contents can be recognised. The records array is a heap copy owned by the bundle and
// freed in overlay_registry_reset.
struct Bundle {
    uint64_t pair_id;
    ShardManifestRecord* records;
    int32_t count;
    uint8_t backend;
    ShardProvenance provenance;
};

struct HashSlot {
    uint32_t entry;  // physical entry, 0 = empty
    int32_t first;
};

LazyCandidate g_lazy_storage[k_ovl_lazy_cap];
OvlPageLink g_lazy_links[k_ovl_lazy_link_cap];
int g_lazy_link_count = 0;
PageList g_lazy_pages;

// A candidate is named by its index here, and the hash chains, page links and owner table rely on
// that index. Candidates are appended and the count only goes back in overlay_registry_reset.
NativeCandidate g_cand_storage[k_ovl_cand_cap];
HashSlot g_hash[k_ovl_hash_slots];
OvlPageLink g_range_links[k_ovl_range_link_cap];
PageList g_range_pages;
// One bit per aligned 4-byte word of the low 8 MiB, which makes 65536 words of 32 bits. Lazy
// records and registered candidates set bits in the same map.
uint32_t g_entry_bits[0x800000 / 4 / 32];
int g_owner_count = 0;
char g_loaded[k_ovl_loaded_cap][k_ovl_path_cap];
Bundle g_bundles[k_ovl_bundle_cap];
int g_bundle_count = 0;

// The product is formed in 64 bits so that no high bits are lost before the modulo. The lookup in
// choose repeats this formula to find lazy buckets, so the two have to change together.
uint32_t hash_slot_of(uint32_t key) { return uint32_t((uint64_t(key) * k_ovl_hash_mult) % k_ovl_hash_slots); }

void page_list_clear(PageList& l)
{
    for (int i = 0; i < k_ovl_pages; ++i) l.head[i] = l.tail[i] = -1;
}

// Appends a link for item to the list of page; false when the links ran out.
bool page_link(PageList& l, OvlPageLink* links, int* count, int cap, uint32_t page, int item)
{
    if (*count >= cap) return false;
    const int k = (*count)++;
    links[k].item = item;
    links[k].next = -1;
    // An empty list has tail -1, so the first link becomes the head; later ones are hung behind
    // the old tail.
    if (l.tail[page] >= 0) links[l.tail[page]].next = k;
    else l.head[page] = k;
    l.tail[page] = k;
    return true;
}

// Links item on every page its ranges (below 8 MiB) cover, once per page; false when the
// links ran out.
bool link_ranges(PageList& l, OvlPageLink* links, int* count, int cap, int item, const uint32_t* starts,
                 const uint32_t* lens, int n)
{
    // One bit per page already linked for this item. Two ranges that touch the same page would
    // otherwise put the item on that page's list twice.
    uint32_t done[k_ovl_pages / 32] = {};
    for (int i = 0; i < n; ++i) {
        const uint32_t s = starts[i] & 0x1FFFFFFFu;
        // Ranges that start beyond 8 MiB have no page list, and a zero length would make the
        // last-byte calculation below run one byte before the start.
        if (s > 0x7FFFFFu || lens[i] == 0) continue;
        // The last byte decides the last page. A range at 0x80010F00 of length 0x200 has s =
        // 0x10F00 and ends at 0x110FF, so pages 0x10 and 0x11 are linked.
        uint32_t last = (s + lens[i] - 1) / 4096;
        if (last > k_ovl_pages - 1) last = k_ovl_pages - 1;
        for (uint32_t page = s / 4096; page <= last; ++page) {
            if (done[page >> 5] & (1u << (page & 31))) continue;
            done[page >> 5] |= 1u << (page & 31);
            if (!page_link(l, links, count, cap, page, item)) return false;
        }
    }
    return true;
}

// Passes the bus the RAM pages that candidate code covers. Segment bits are dropped and the
// address is folded by the RAM mask, so with a mask of 0x1FFFFF a range at 0x80210000 is marked at
// 0x10000. Ranges that overlay_range_in_ram rejects are skipped.
void mark_pages(const uint32_t* starts, const uint32_t* lens, int n)
{
    for (int i = 0; i < n; ++i)
        if (overlay_range_in_ram(starts[i], lens[i]))
            bus_mark_overlay_pages((starts[i] & 0x1FFFFFFFu) & bus_ram_view.mask, lens[i]);
}

uint8_t backend_of_path(const char* path)
{
    // The index entry wins when there is one; the directory names are read only for a path that is
    // not indexed.
    const int i = overlay_index_find_path(path);
    if (i >= 0) return g_ovl_index[i].backend;
    uint8_t found = k_backend_other;
    const char* p = path;
    while (*p) {
        const char* q = p;
        while (*q && *q != '/' && *q != '\\') ++q;
        const size_t n = size_t(q - p);
        // Compares a whole path component without regard to case, so GCC matches while a name such
        // as gcc-old does not. The word passed in has to be lower case, since only the path side
        // is converted.
        auto same = [&](const char* word) {
            if (n != std::strlen(word)) return false;
            for (size_t k = 0; k < n; ++k)
                if (std::tolower(static_cast<unsigned char>(p[k])) != word[k]) return false;
            return true;
        };
        // A gcc component ends the search, while a tcc component is only noted and the walk goes
        // on. For cache/tcc/gcc/x the result is therefore gcc.
        if (same("gcc")) return k_backend_gcc;
        if (same("tcc")) found = k_backend_tcc;
        p = *q ? q + 1 : q;
    }
    return found;
}

// Compares two record lists position by position, so the same records in another order count as
// different. Range starts are compared without their top three bits, which makes 0x80010000 equal
// to 0x00010000; entries are compared in full, segment included.
bool records_equal(const ShardManifestRecord* a, const ShardManifestRecord* b, int n)
{
    for (int i = 0; i < n; ++i) {
        const ShardManifestRecord& x = a[i];
        const ShardManifestRecord& y = b[i];
        if (x.entry != y.entry || x.crc != y.crc || x.valid != y.valid || x.range_count != y.range_count) return false;
        for (int k = 0; k < x.range_count; ++k)
            if (((x.range_start[k] ^ y.range_start[k]) & 0x1FFFFFFFu) != 0 || x.range_len[k] != y.range_len[k])
                return false;
    }
    return true;
}

int bundle_find(uint8_t backend, ShardProvenance provenance, uint64_t pair_id, const ShardManifestRecord* records,
                int count)
{
    // Provenance -1 is kept out of duplicate detection: such a library neither matches a bundle
    // nor is remembered as one.
    if (provenance == -1) return -1;
    for (int i = 0; i < g_bundle_count; ++i) {
        const Bundle& b = g_bundles[i];
        // The pair id alone does not make a duplicate. Backend, provenance, count and the records
        // themselves must agree too, because a match means the library's own functions are never
        // registered.
        if (b.backend == backend && b.provenance == provenance && b.pair_id == pair_id && b.count == count &&
            records_equal(b.records, records, count))
            return i;
    }
    return -1;
}

void bundle_remember(uint8_t backend, ShardProvenance provenance, uint64_t pair_id, const ShardManifestRecord* records,
                     int count)
{
    if (provenance == -1 || count <= 0 || g_bundle_count >= k_ovl_bundle_cap) return;
    if (bundle_find(backend, provenance, pair_id, records, count) >= 0) return;
    // The caller frees its records when the load ends, so the bundle needs its own copy. If the
    // allocation fails nothing is remembered, and a later twin is simply loaded as an ordinary
    // library.
    auto* copy = static_cast<ShardManifestRecord*>(std::malloc(size_t(count) * sizeof(ShardManifestRecord)));
    if (!copy) return;
    std::memcpy(copy, records, size_t(count) * sizeof(ShardManifestRecord));
    g_bundles[g_bundle_count++] = Bundle{pair_id, copy, count, backend, provenance};
}

// The candidate shortfall: suppresses a library whose records no longer fit the table.
int candidate_shortfall(int index_entry, int count)
{
    if (count <= 0 || index_entry < 0 || index_entry >= g_ovl_index_count) return 0;
    ShardIndexEntry& e = g_ovl_index[index_entry];
    // Suppression sticks to the index entry, so the counter and the note below happen once for a
    // library and later calls return here.
    if (e.suppressed) return 1;
    const int free_slots = k_ovl_cand_cap - g_ovl_cand_count;
    // Only a library that fits as a whole goes ahead. With 5 slots left, one of 5 records passes
    // and one of 8 is suppressed.
    if (free_slots >= count) return 0;
    const bool full = free_slots <= 0;
    // While slots remain, a smaller library may still fit, so only this one's warm-up is
    // cancelled. When the table is completely full no warmed image can be used: the first time
    // this is seen all warm-ups are cancelled, and the flag keeps overlay_image_warm_start from
    // queueing more until the registry is reset.
    if (!full || g_ovl_warm_cancelled.load()) {
        overlay_warm_cancel(index_entry);
    } else {
        for (int i = 0; i < g_ovl_index_count; ++i) overlay_warm_cancel(i);
        g_ovl_warm_cancelled.store(1);
    }
    e.suppressed = 1;
    g_ovl_count.candidate_overflow += uint64_t(count);
    overlay_note("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); "
                 "native coverage is falling back to the interpreter",
                 k_ovl_cand_cap, e.path, count, free_slots);
    return 1;
}

// Fills the block through which a shard reaches runtime state. Most fields are addresses of live
// variables, not their values, so the shard sees later changes. Clearing the block first leaves no
// field with stack garbage, and size and version describe the layout to the receiver.
void fill_links(OverlayShardLinks* l)
{
    std::memset(l, 0, sizeof *l);
    l->size = sizeof(OverlayShardLinks);
    l->version = k_overlay_links_version;
    bios_module_fill_runtime_links(&l->runtime);
    l->trap_break = trap_break;
    l->trap_overflow = trap_overflow;
    l->trap_address_error = trap_address_error;
    l->quiet_memo = &irq_quiet_memo;
    l->istat_cell = &irq_istat;
    l->imask_cell = &irq_imask;
    l->icache_tag_words = icache_tags;
    l->icache_mode_cell = &icache_mode;
    l->pgxp_live_cell = &pgxp_cpu_hooks_live;
}

// State carried through the export callback, which takes just one user pointer. The records and
// the done flags are borrowed from load_checked, which outlives the walk.
struct ExportWalk {
    const ShardManifestRecord* records;
    int count;
    int owner;
    uint8_t backend;
    int registered;
    bool* done;  // per record
};

void visit_export(const char* name, void* address, void* user)
{
    ExportWalk& w = *static_cast<ExportWalk*>(user);
    uint32_t entry = 0;
    // Accepts exactly func_ followed by eight hex digits, 13 characters in all, such as
    // func_80012344. Other exports, the overlay_ ones among them, are passed over without being
    // counted. Entry 0 is refused because 0 marks an empty slot in the hash table.
    if (std::strncmp(name, "func_", 5) != 0 || std::strlen(name) != 13 || !overlay_parse_hex8(name + 5, &entry) ||
        entry == 0)
        return;
    for (int i = 0; i < w.count; ++i) {
        // The name is matched with its segment bits, so func_80012344 does not serve a record for
        // 0xA0012344. The candidate is then registered under the physical address, and its segment
        // is taken from the record.
        if (w.records[i].entry != entry) continue;
        const int r = overlay_register_candidate(entry & 0x1FFFFFFFu, reinterpret_cast<OverlayNativeFn>(address),
                                                 &w.records[i], w.owner, w.backend);
        w.registered += r;
        // A record is done only when registration took it. A single record left undone keeps the
        // library from being remembered as a complete bundle.
        if (r) w.done[i] = true;
        return;
    }
    ++g_ovl_count.unregistered;
}

void stop_timer(uint64_t started)
{
    const uint64_t us = (platform_time_ns() - started) / 1000;
    g_ovl_count.load_total_us += us;
    g_ovl_count.load_last_us = us;
    if (us > g_ovl_count.load_max_us) g_ovl_count.load_max_us = us;
}

// Steps 7..19 of a load: the library and its exports. Returns the result; releases the
// library on every refusal.
int load_checked(const char* path, PlatformLibrary* lib, const ShardManifestRecord* records, int count,
                 bool has_pair, uint64_t pair_id, ShardProvenance provenance, bool duplicate, uint8_t backend,
                 const CacheStamp& stamp)
{
    // The owner number is only borrowed until the end: g_owner_count goes up after at least one
    // candidate is registered, so a refused load leaves the number for the next library.
    const int owner = g_owner_count;
    std::string why;
    // Without a handle the library is opened here against the stamp of the manifest just read. A
    // handle passed in had its stamp compared by the caller.
    if (!lib) {
        lib = cache_open_library(path, g_ovl.cache_root, stamp, k_overlay_abi_tag, &why);
        if (!lib) {
            overlay_note("shard refused before loading: %s -- its region stays interpreted", why.c_str());
            return 0;
        }
    }
    auto refuse = [&]() {
        platform_lib_close(lib);
        return 0;
    };
    auto abi = reinterpret_cast<OverlayAbiFn>(platform_lib_symbol(lib, OVERLAY_EXPORT_ABI));
    const uint32_t tag = abi ? abi() : 0;
    if (tag != k_overlay_abi_tag) {
        overlay_note("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X \xe2\x80\x94 rejecting without pathname deletion",
                     path, tag, k_overlay_abi_tag);
        return refuse();
    }
    auto pair_fn = reinterpret_cast<OverlayPairIdFn>(platform_lib_symbol(lib, OVERLAY_EXPORT_PAIR_ID));
    // The pair export and the manifest's pair id must both be present or both be absent, and equal
    // when present. This catches a library and a manifest that come from different builds.
    if (bool(pair_fn) != has_pair || (pair_fn && pair_fn() != pair_id)) {
        overlay_note("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
                     path);
        return refuse();
    }
    auto init = reinterpret_cast<OverlayInitFn>(platform_lib_symbol(lib, OVERLAY_EXPORT_INIT));
    if (!init) {
        overlay_note("no overlay_init in %s", path);
        return refuse();
    }
    // Every record needs its function before anything is registered, so a missing export refuses
    // the library while the candidate table is still untouched. Entry 0x80012344 is looked up as
    // func_80012344.
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "func_%08X", records[i].entry);
        if (!platform_lib_symbol(lib, name)) {
            overlay_note("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path, name);
            return refuse();
        }
    }
    auto flush = reinterpret_cast<OverlayFlushFn>(platform_lib_symbol(lib, OVERLAY_EXPORT_FLUSH));
    if (!flush) {
        overlay_note("no ABI-v11 cycle flush export in %s", path);
        return refuse();
    }
    // A duplicate is turned away only after its own exports have been checked. Its functions are
    // not needed, so the library is closed, and -1 tells the caller that the path is settled
    // without new candidates.
    if (duplicate) {
        ++g_ovl_count.pair_aliases;
        overlay_note("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
        platform_lib_close(lib);
        return -1;
    }
    if (owner >= k_ovl_owner_cap) {
        overlay_note("overlay DLL owner table full for %s", path);
        return refuse();
    }
    // Covers libraries that are not in the index, for which the caller skips candidate_shortfall.
    // The whole library is refused, since a partly registered one would cover only some of its
    // records.
    if (k_ovl_cand_cap - g_ovl_cand_count < count) {
        g_ovl_count.candidate_overflow += uint64_t(count);
        overlay_note("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native "
                     "coverage is falling back to the interpreter",
                     k_ovl_cand_cap, path, count);
        return refuse();
    }
    // Code of our translator reaches the runtime's state through the links first.
    if (auto link = reinterpret_cast<OverlayLinkFn>(platform_lib_symbol(lib, OVERLAY_EXPORT_LINK))) {
        // The block lives on this stack frame, so its address is good only during the call to
        // link. The variables its fields point at belong to the runtime and stay.
        OverlayShardLinks links;
        fill_links(&links);
        if (!link(&links)) {
            overlay_note("runtime links refused by %s (built for other runtime headers) -- rejecting without deleting",
                         path);
            return refuse();
        }
    }
    // A trial walk with an empty callback shows that the exports can be listed before init runs
    // and registration begins.
    if (platform_lib_exports(lib, [](const char*, void*, void*) {}, nullptr, &why) < 0) {
        overlay_note("no export dir in %s", path);
        return refuse();
    }
    // The service table has to be handed over before any candidate is registered, because a
    // registered function can be picked by a lookup.
    init(overlay_services_table());
    g_ovl_owner_flush[owner] = flush;
    bool* done = static_cast<bool*>(std::calloc(size_t(count), sizeof(bool)));
    if (!done) return refuse();
    const uint64_t overflow_before = g_ovl_count.candidate_overflow;
    const int first = g_ovl_cand_count;
    ExportWalk walk{records, count, owner, backend, 0, done};
    platform_lib_exports(lib, visit_export, &walk, nullptr);
    int stale = 0;
    // Candidates from index first onward belong to this library. Those whose guest code differs at
    // the moment are registered all the same and counted here for the note.
    for (int k = first; k < g_ovl_cand_count; ++k) stale += g_ovl_cand[k].state != k_cand_valid;
    bool all = true;
    for (int i = 0; i < count; ++i) all = all && done[i];
    std::free(done);
    // Only a library with every record registered may stand in for a later duplicate; otherwise
    // the duplicate would be closed while some of its functions had no candidate.
    if (has_pair && all) bundle_remember(backend, provenance, pair_id, records, count);
    const uint64_t dropped = g_ovl_count.candidate_overflow - overflow_before;
    if (dropped == 0)
        overlay_note("loaded %s -> %d candidates (%u no-manifest)", path, walk.registered,
                     unsigned(g_ovl_count.unregistered));
    else
        overlay_note("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is "
                     "falling back to the interpreter. Raise CAND_CAP.",
                     k_ovl_cand_cap, path, walk.registered, static_cast<unsigned long long>(dropped));
    if (stale > 0)
        overlay_note("loaded %s -> %d candidates, %d of them do not match the live guest code -- left to the "
                     "interpreter until they do",
                     path, walk.registered, stale);
    if (walk.registered == 0) {
        // The library is about to be closed, so its flush pointer must leave the table or it would
        // point into unmapped code.
        g_ovl_owner_flush[owner] = nullptr;
        return refuse();
    }
    ++g_owner_count;
    return walk.registered;
}

} // namespace

// ---- Shared tables ----

NativeCandidate* g_ovl_cand = g_cand_storage;
int g_ovl_cand_count = 0;
// Counts candidates that matched the live guest code when they were registered; stale ones are in
// g_ovl_cand_count but not here.
int g_ovl_valid_count = 0;
LazyCandidate* g_ovl_lazy = g_lazy_storage;
int g_ovl_lazy_count = 0;
int g_ovl_lazy_overflow = 0;
int g_ovl_lazy_bucket[k_ovl_hash_slots];
int g_ovl_lazy_file_head[k_ovl_index_cap];
int g_ovl_range_link_count = 0;
int g_ovl_range_overflow = 0;
OverlayFlushFn g_ovl_owner_flush[k_ovl_owner_cap];
int g_ovl_loaded_count = 0;
// The warm-up state and handle of an index entry are shared with the warm-up thread. A handle may
// be closed only by the side whose compare-exchange moved the state, which keeps two sides from
// closing the same image.
std::atomic<int> g_ovl_warm_state[k_ovl_index_cap];
std::atomic<PlatformLibrary*> g_ovl_warm_handle[k_ovl_index_cap];
std::atomic<int> g_ovl_warm_cancelled{0};
std::atomic<uint32_t> g_ovl_warm_loaded{0};
std::atomic<int32_t> g_ovl_warm_pending{0};

// Starts a walk over the candidates of one page. The result is a link index to pass to
// overlay_page_next, which stores the item and returns the following link; -1 ends the walk, also
// for a page out of range.
int overlay_page_first(uint32_t page) { return page < k_ovl_pages ? g_range_pages.head[page] : -1; }
int overlay_page_next(int link, int* item)
{
    *item = g_range_links[link].item;
    return g_range_links[link].next;
}
int overlay_lazy_page_first(uint32_t page) { return page < k_ovl_pages ? g_lazy_pages.head[page] : -1; }
int overlay_lazy_page_next(int link, int* item)
{
    *item = g_lazy_links[link].item;
    return g_lazy_links[link].next;
}

int overlay_entry_first(uint32_t entry)
{
    if (entry == 0) return -1;
    uint32_t s = hash_slot_of(entry);
    // Linear probing: an empty slot proves the entry absent, because slots are never cleared one
    // by one. The counter ends the search when the table has no empty slot.
    for (uint32_t n = 0; n < k_ovl_hash_slots; ++n, s = (s + 1) % k_ovl_hash_slots) {
        if (g_hash[s].entry == entry) return g_hash[s].first;
        if (g_hash[s].entry == 0) return -1;
    }
    return -1;
}

void overlay_entry_bit_set(uint32_t entry)
{
    const uint32_t p = entry & 0x1FFFFFFFu;
    if (p >= 0x800000u || (p & 3)) return;
    // Bits 2 to 6 of the address choose the bit and the rest the word. Entry 0x80012344 becomes
    // 0x12344, which is word 0x246, bit 17.
    g_entry_bits[p >> 7] |= 1u << ((p >> 2) & 31);
}

// A cheap filter before any table lookup. True means that a record or candidate exists for this
// address, not that it matches the live code; addresses that are unaligned or beyond 8 MiB give
// false.
bool overlay_has_entry(uint32_t pc)
{
    const uint32_t p = pc & 0x1FFFFFFFu;
    if (!g_ovl.init || p >= 0x800000u || (p & 3)) return false;
    return (g_entry_bits[p >> 7] >> ((p >> 2) & 31)) & 1;
}

void overlay_registry_reset()
{
    g_ovl_cand_count = 0;
    g_ovl_valid_count = 0;
    std::memset(g_hash, 0, sizeof g_hash);
    page_list_clear(g_range_pages);
    g_ovl_range_link_count = 0;
    g_ovl_range_overflow = 0;
    std::memset(g_entry_bits, 0, sizeof g_entry_bits);
    std::memset(g_ovl_owner_flush, 0, sizeof g_ovl_owner_flush);
    g_owner_count = 0;
    g_ovl_loaded_count = 0;
    // The bundles own their record copies, so these are freed before the count that reaches them
    // is cleared.
    for (int i = 0; i < g_bundle_count; ++i) std::free(g_bundles[i].records);
    g_bundle_count = 0;
    for (int i = 0; i < k_ovl_index_cap; ++i) {
        g_ovl_warm_state[i].store(k_warm_idle);
        g_ovl_warm_handle[i].store(nullptr);
    }
    g_ovl_warm_cancelled.store(0);
    g_ovl_warm_loaded.store(0);
    g_ovl_warm_pending.store(0);
    overlay_lazy_reset();
}

// ---- Lazy candidates ----

void overlay_lazy_reset()
{
    // This also wipes the bits of registered candidates, because the map is shared.
    // overlay_registry_mark_entry_bits puts those back from the candidate table after the lazy
    // side is rebuilt.
    std::memset(g_entry_bits, 0, sizeof g_entry_bits);
    g_ovl_lazy_count = 0;
    g_ovl_lazy_overflow = 0;
    g_lazy_link_count = 0;
    // Heads are set to -1 rather than zeroed, since 0 is a valid candidate index.
    for (uint32_t i = 0; i < k_ovl_hash_slots; ++i) g_ovl_lazy_bucket[i] = -1;
    for (int i = 0; i < k_ovl_index_cap; ++i) g_ovl_lazy_file_head[i] = -1;
    page_list_clear(g_lazy_pages);
}

void overlay_lazy_index_record(int index_entry, const ShardManifestRecord* record)
{
    // The bit is set before the capacity check, so overlay_has_entry still reports an address
    // whose record no longer fits in the table.
    overlay_entry_bit_set(record->entry);
    if (g_ovl_lazy_count >= k_ovl_lazy_cap) {
        g_ovl_lazy_overflow = 1;
        return;
    }
    const int k = g_ovl_lazy_count++;
    LazyCandidate& c = g_ovl_lazy[k];
    c.index_entry = index_entry;
    c.record = *record;
    c.gen_sum = 0;
    // 255 is neither of the verdicts 0 and 1 that overlay_lazy_candidate_valid stores. It forces a
    // first real check even if the generation sum happens to equal the initial 0.
    c.state = 255;
    // Each candidate sits on two lists at once, one per library and one per hash bucket. Both
    // insert at the head, so they run from the newest record to the oldest.
    c.file_next = g_ovl_lazy_file_head[index_entry];
    g_ovl_lazy_file_head[index_entry] = k;
    const uint32_t bucket = hash_slot_of(record->entry & 0x1FFFFFFFu);
    c.hash_next = g_ovl_lazy_bucket[bucket];
    g_ovl_lazy_bucket[bucket] = k;
    // Raised only for records that were really stored. Comparing it with manifest_count is how the
    // preload and the validity checks recognise a completely indexed library.
    ++g_ovl_index[index_entry].indexed_count;
    mark_pages(record->range_start, record->range_len, record->range_count);
    if (!link_ranges(g_lazy_pages, g_lazy_links, &g_lazy_link_count, k_ovl_lazy_link_cap, k, record->range_start,
                     record->range_len, record->range_count))
        g_ovl_lazy_overflow = 1;
}

void overlay_registry_mark_entry_bits()
{
    for (int i = 0; i < g_ovl_cand_count; ++i) overlay_entry_bit_set(g_ovl_cand[i].entry);
}

// ---- Registration ----

int overlay_register_candidate(uint32_t entry, OverlayNativeFn function, const ShardManifestRecord* record, int owner,
                               uint8_t backend)
{
    // Returns 1 when the candidate was stored and 0 when the table is full or the record invalid.
    // A stale candidate counts as stored.
    if (g_ovl_cand_count >= k_ovl_cand_cap) {
        ++g_ovl_count.candidate_overflow;
        return 0;
    }
    if (!overlay_record_valid(record)) return 0;
    const int k = g_ovl_cand_count;
    NativeCandidate& c = g_ovl_cand[k];
    std::memset(&c, 0, sizeof c);
    c.entry = entry & 0x1FFFFFFFu;
    c.segment = record->entry & 0xE0000000u;
    c.function = function;
    c.owner = owner;
    c.backend = backend;
    c.range_count = record->range_count;
    for (int i = 0; i < c.range_count; ++i) {
        c.range_start[i] = record->range_start[i] & 0x1FFFFFFFu;
        c.range_len[i] = record->range_len[i];
    }
    mark_pages(c.range_start, c.range_len, c.range_count);
    c.crc = record->crc;
    // Taken before the checksum, so the stored sum stands for the code state that the verdict
    // below was formed on.
    c.gen_sum = overlay_gen_sum(c.range_start, c.range_len, c.range_count);
    uint32_t live = 0;
    // The live checksum is compared only when overlay_live_crc could compute one, and the shape
    // check runs last, on code already known to match.
    const bool ok = overlay_live_crc(c.range_start, c.range_len, c.range_count, &live) && live == c.crc &&
                    overlay_code_shape_ok(c.range_start, c.range_len, c.range_count);
    c.state = ok ? k_cand_valid : k_cand_stale;
    c.next = -1;
    ++g_ovl_cand_count;

    // The entry's chain, higher backends first; a new candidate goes before equal ones.
    uint32_t s = hash_slot_of(c.entry);
    for (uint32_t n = 0; n < k_ovl_hash_slots; ++n, s = (s + 1) % k_ovl_hash_slots) {
        HashSlot& h = g_hash[s];
        if (h.entry == 0) {
            h.entry = c.entry;
            h.first = k;
            break;
        }
        if (h.entry != c.entry) continue;
        // A chain of backends 2 and 1 that receives another 1 becomes 2, new 1, old 1: the head 2
        // is higher, and the walk stops before the first candidate that is not higher than the new
        // one.
        if (g_ovl_cand[h.first].backend <= backend) {
            c.next = h.first;
            h.first = k;
        } else {
            int prev = h.first;
            while (g_ovl_cand[prev].next >= 0 && g_ovl_cand[g_ovl_cand[prev].next].backend > backend)
                prev = g_ovl_cand[prev].next;
            c.next = g_ovl_cand[prev].next;
            g_ovl_cand[prev].next = k;
        }
        break;
    }
    overlay_entry_bit_set(c.entry);
    // After the first failure no further candidate is linked. The flag records that the page lists
    // are incomplete from then on.
    if (!g_ovl_range_overflow &&
        !link_ranges(g_range_pages, g_range_links, &g_ovl_range_link_count, k_ovl_range_link_cap, k, c.range_start,
                     c.range_len, c.range_count))
        g_ovl_range_overflow = 1;
    // Done after the chain has changed, so that lookup results remembered under the old generation
    // count as outdated.
    overlay_bump_lookup_generation();
    if (c.state == k_cand_valid) ++g_ovl_valid_count;
    return 1;
}

// ---- Loading ----

bool overlay_loaded_path(const char* path)
{
    for (int i = 0; i < g_ovl_loaded_count; ++i)
        if (overlay_path_equal(g_loaded[i], path)) return true;
    return false;
}

bool overlay_is_loaded(int index_entry)
{
    ShardIndexEntry& e = g_ovl_index[index_entry];
    // The list of loaded paths only grows between resets, so an answer holds while its length is
    // the same. An answer cached at length 3 is worked out again once a fourth path is added.
    if (e.loaded_cache_len == g_ovl_loaded_count) return e.loaded_cache_result != 0;
    e.loaded_cache_result = overlay_loaded_path(e.path) ? 1 : 0;
    e.loaded_cache_len = g_ovl_loaded_count;
    return e.loaded_cache_result != 0;
}

PlatformLibrary* overlay_open_shard_checked(const char* path, CacheStamp* stamp, std::string* why)
{
    char manifest[k_ovl_path_cap + 16];
    int32_t count = 0;
    uint32_t segment = 0;
    CacheStamp read;
    // Only the count and the stamp are wanted here, so the records are freed at once. Without a
    // usable manifest the count stays 0 and the library is not opened.
    if (overlay_companion_path(path, ".ranges", manifest, sizeof manifest))
        std::free(overlay_read_manifest(manifest, &count, nullptr, nullptr, nullptr, &segment, &read));
    if (count <= 0) {
        if (why) *why = std::string("no valid manifest beside ") + path;
        return nullptr;
    }
    if (stamp) *stamp = read;
    return cache_open_library(path, g_ovl.cache_root, read, k_overlay_abi_tag, why);
}

// For loads without a library already open. A handle passed here would come without a stamp, and
// the checked variant closes and refuses such a handle.
int overlay_load_dll(const char* path, PlatformLibrary* handle) { return overlay_load_dll_checked(path, handle, nullptr); }

// Takes over the handle on every path: it is closed on refusal or kept by the registered
// candidates. Returns the number of candidates, 0 for a refusal and -1 for a duplicate.
int overlay_load_dll_checked(const char* path, PlatformLibrary* handle, const CacheStamp* handle_stamp)
{
    if (g_ovl_loaded_count >= k_ovl_loaded_cap) {
        overlay_note("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
                     k_ovl_loaded_cap, path);
        platform_lib_close(handle);
        return 0;
    }
    const uint8_t backend = backend_of_path(path);
    const uint64_t started = platform_time_ns();
    char manifest[k_ovl_path_cap + 16];
    int32_t count = 0, has_pair = 0;
    uint64_t pair_id = 0;
    ShardProvenance provenance = 0;
    uint32_t segment = 0;
    ShardManifestRecord* records = nullptr;
    CacheStamp stamp;
    if (overlay_companion_path(path, ".ranges", manifest, sizeof manifest))
        records = overlay_read_manifest(manifest, &count, &pair_id, &has_pair, &provenance, &segment, &stamp);
    else
        std::snprintf(manifest, sizeof manifest, "%s", path);
    if (!records || count <= 0) {
        overlay_note("no/empty manifest %s \xe2\x80\x94 DLL left to interpreter", manifest);
        std::free(records);
        platform_lib_close(handle);
        return 0;
    }
    // A library loaded before this call was checked against a stamp: the manifest read now
    // must still carry it, or the records do not describe that library.
    if (handle && (!handle_stamp || !cache_stamp_equal(stamp, *handle_stamp))) {
        overlay_note("manifest %s changed since its library was checked -- DLL left to interpreter", manifest);
        std::free(records);
        platform_lib_close(handle);
        return 0;
    }
    // The segment in the manifest must agree with the one its directory stands for, or the entries
    // would be registered for the wrong address segment.
    const uint32_t dir_segment = overlay_dir_segment(path);
    if (dir_segment != segment) {
        overlay_note("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter", manifest,
                     segment, dir_segment);
        std::free(records);
        platform_lib_close(handle);
        return 0;
    }
    const bool duplicate = has_pair && bundle_find(backend, provenance, pair_id, records, count) >= 0;
    const int entry = overlay_index_find_path(path);
    // A duplicate takes no candidate slots, so a shortage of them must not suppress it.
    if (entry >= 0 && !duplicate) {
        int suppressed;
        if (g_ovl_cand_count < k_ovl_cand_cap) {
            suppressed = candidate_shortfall(entry, count);
        } else if (g_ovl_index[entry].suppressed) {
            suppressed = 1;
        } else {
            const ShardIndexEntry& e = g_ovl_index[entry];
            int n = e.indexed_count ? e.indexed_count : e.manifest_count;
            // At least 1 is passed, because candidate_shortfall treats a count of 0 as nothing to
            // place and would not suppress the library.
            suppressed = candidate_shortfall(entry, n < 1 ? 1 : n);
        }
        if (suppressed) {
            std::free(records);
            platform_lib_close(handle);
            return 0;
        }
    }
    const int result =
        load_checked(path, handle, records, count, has_pair != 0, pair_id, provenance, duplicate, backend, stamp);
    // Safe to free by now: registration copied the fields it needs and bundle_remember made its
    // own copy.
    std::free(records);
    stop_timer(started);
    // A duplicate (-1) is recorded as loaded too, so the same path is not tried again, but only a
    // load that brought candidates raises the load counter.
    if (result != 0) {
        overlay_bump_generation(&g_ovl.loader_gen);
        std::snprintf(g_loaded[g_ovl_loaded_count++], k_ovl_path_cap, "%s", path);
        if (result > 0) ++g_ovl_count.loads;
    }
    return result;
}

void overlay_preload_resident()
{
    int libraries = 0, candidates = 0;
    for (int i = 0; i < g_ovl_index_count; ++i) {
        const ShardIndexEntry& e = g_ovl_index[i];
        // Only resident libraries whose manifest is completely indexed are loaded ahead of need.
        // Duplicates return -1 and are left out of both totals.
        if (!e.resident || e.manifest_count < 1 || e.manifest_count != e.indexed_count || e.suppressed ||
            overlay_is_loaded(i))
            continue;
        const int n = overlay_load_dll(e.path, nullptr);
        if (n > 0) {
            ++libraries;
            candidates += n;
        }
    }
    if (libraries > 0)
        overlay_note("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", libraries, candidates);
}

void overlay_cache_rescan()
{
    // Nothing may change the set of libraries while loading is frozen or netplay is simulating
    // frames again.
    if (!g_ovl.init || g_ovl.load_freeze || overlay_netplay_resimulating()) return;
    overlay_cache_scan();
    overlay_preload_resident();
    // A region checked before the scan may have a library now, so the list of checked regions is
    // emptied once the new index stands.
    overlay_checked_regions_forget();
    overlay_bump_generation(&g_ovl.loader_gen);
}

// ---- Publication ----

PreparedShard* overlay_publication_prepare(const char* path)
{
    std::string canonical;
    if (!overlay_publication_path_ok(path, &canonical)) return nullptr;
    // The library is pinned, checked under the cache root against its stamp, then loaded
    // from the descriptor: the file checked is the file loaded.
    CacheStamp stamp;
    std::string why;
    PlatformLibrary* lib = overlay_open_shard_checked(canonical.c_str(), &stamp, &why);
    if (!lib) {
        overlay_note("published shard refused before loading: %s", why.c_str());
        return nullptr;
    }
    auto* p = static_cast<PreparedShard*>(std::calloc(1, sizeof(PreparedShard)));
    if (!p) {
        platform_lib_close(lib);
        return nullptr;
    }
    p->handle = lib;
    p->stamp = stamp;
    std::snprintf(p->path, sizeof p->path, "%s", canonical.c_str());
    return p;
}

// Consumes prepared in every case, so the caller must not touch or discard it afterwards. Path and
// stamp are copied out before the block is freed.
int overlay_publication_install(PreparedShard* prepared)
{
    if (!prepared) return 0;
    PlatformLibrary* lib = prepared->handle;
    char path[k_ovl_path_cap];
    std::snprintf(path, sizeof path, "%s", prepared->path);
    const CacheStamp stamp = prepared->stamp;
    std::free(prepared);
    std::string canonical;
    // Conditions can change between prepare and install, so the freeze, the path and the loaded
    // list are looked at here again.
    if (g_ovl.load_freeze || overlay_netplay_resimulating() || !overlay_publication_path_ok(path, &canonical) ||
        overlay_loaded_path(canonical.c_str())) {
        platform_lib_close(lib);
        return 0;
    }
    return overlay_load_dll_checked(canonical.c_str(), lib, &stamp);
}

void overlay_publication_discard(PreparedShard* prepared)
{
    if (!prepared) return;
    platform_lib_close(prepared->handle);
    std::free(prepared);
}

int overlay_pair_live_valid(uint32_t region, uint32_t second)
{
    for (int i = 0; i < g_ovl_index_count; ++i) {
        const ShardIndexEntry& e = g_ovl_index[i];
        if (e.region != region || e.second != second || !e.manifest_ok || e.load_failed || e.manifest_count <= 0 ||
            e.manifest_count != e.indexed_count)
            continue;
        bool all = true;
        // Each record is checked against live memory directly, without reading or updating the
        // cached verdicts of the lazy candidates. The first record that differs ends the walk for
        // this library.
        for (int k = g_ovl_lazy_file_head[i]; k >= 0 && all; k = g_ovl_lazy[k].file_next) {
            const ShardManifestRecord& r = g_ovl_lazy[k].record;
            uint32_t starts[k_ovl_max_ranges];
            for (int j = 0; j < r.range_count; ++j) starts[j] = r.range_start[j] & 0x1FFFFFFFu;
            uint32_t live = 0;
            all = overlay_live_crc(starts, r.range_len, r.range_count, &live) && live == r.crc &&
                  overlay_code_shape_ok(starts, r.range_len, r.range_count);
        }
        if (all) return 1;
    }
    return 0;
}

// ---- Warm-up cancellation ----

void overlay_warm_cancel(int i)
{
    int queued = k_warm_queued;
    // If the thread is still opening this library, its own change from queued fails after this
    // one, and it closes the image itself. For an image already loaded, the side that wins the
    // change to idle takes the handle out and closes it.
    if (g_ovl_warm_state[i].compare_exchange_strong(queued, k_warm_cancelled)) return;
    int loaded = k_warm_loaded;
    if (g_ovl_warm_state[i].compare_exchange_strong(loaded, k_warm_idle))
        platform_lib_close(g_ovl_warm_handle[i].exchange(nullptr));
}
