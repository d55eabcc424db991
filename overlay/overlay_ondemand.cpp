// On-demand shard loading: when guest code in overlay territory has no registered
// candidate, the best indexed library whose manifest records match the live code at that
// address is loaded. Also the validation of lazy candidates and the background warm-up that
// maps likely library images early so that a later load is fast.
#include "overlay/overlay.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_state_links.h"

#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/code_integrity.h"
#include "core/gen_tables.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/thread.h"

// Picks and loads a shard for an address by asking choose for a library, loading it through
// overlay_load_dll and trying the next choice when that fails. Verdicts on lazy candidates are
// cached against a generation sum, so unchanged code is not checksummed again. A separate thread
// opens small libraries in advance and shares only atomic states, handles and counters with the
// rest. Starting a warm-up or resetting this module first stops and joins the previous thread.
int g_ovl_file_found = 0;
int g_ovl_checked_count = 0;
uint32_t g_ovl_checked[k_ovl_checked_cap];

namespace {

struct WarmJob {
    int index_entry;
    char path[k_ovl_path_cap];
};
// Allocated as one block with room for its jobs. The thread frees it when it ends; if no thread
// starts, overlay_image_warm_start does.
struct WarmList {
    int count;
    uint64_t ready_ms;
    WarmJob jobs[1];  // count jobs follow
};

PlatformThread* g_warm_thread = nullptr;
std::atomic<int> g_warm_stop{0};

// A library's lazy candidates all valid, their number that of its manifest and its index.
bool library_valid(int i)
{
    const ShardIndexEntry& e = g_ovl_index[i];
    if (e.manifest_count <= 0 || e.manifest_count != e.indexed_count) return false;
    int n = 0;
    for (int k = g_ovl_lazy_file_head[i]; k >= 0; k = g_ovl_lazy[k].file_next, ++n)
        if (!overlay_lazy_candidate_valid(k)) return false;
    // The walk covers only the records that were stored, so the count is compared once more before
    // the library passes as complete.
    return n == e.manifest_count;
}

// Whether library a is the better choice than library b.
bool better(int a, int b)
{
    if (b < 0) return true;
    const ShardIndexEntry& x = g_ovl_index[a];
    const ShardIndexEntry& y = g_ovl_index[b];
    // A higher backend beats a newer file, and the path settles equal times, so the choice does
    // not depend on the order of the index.
    if (x.backend != y.backend) return x.backend > y.backend;
    if (x.mtime != y.mtime) return x.mtime > y.mtime;
    return std::strcmp(x.path, y.path) > 0;
}

bool eligible(int i)
{
    if (i < 0 || i >= g_ovl_index_count) return false;
    const ShardIndexEntry& e = g_ovl_index[i];
    return !e.load_failed && !e.suppressed && !overlay_is_loaded(i);
}

// Keeps a set of region starts that were asked for. A start already present is not added twice,
// and when the array is full new ones are left out.
void note_checked(uint32_t m)
{
    for (int i = 0; i < g_ovl_checked_count; ++i)
        if (g_ovl_checked[i] == m) return;
    if (g_ovl_checked_count < k_ovl_checked_cap) g_ovl_checked[g_ovl_checked_count++] = m;
}

// One bit per 4 KiB page: page 70 is bit 6 of word 2.
bool dirty_page(uint32_t page) { return (bus_dirty_page_word(page >> 5) >> (page & 31)) & 1; }

// The library to load for address b of segment seg in region m, or -1.
int choose(uint32_t seg, uint32_t b, uint32_t m)
{
    // o is the best library of region m with a matching record; p is the best one whose records
    // all match, whatever its region.
    int o = -1, p = -1;
    auto consider = [&](int k) {
        const int i = g_ovl_lazy[k].index_entry;
        if (!overlay_lazy_candidate_valid(k)) return;
        if (g_ovl_index[i].region == m && better(i, o)) o = i;
        if (library_valid(i) && better(i, p)) p = i;
    };
    const uint32_t bucket = uint32_t((uint64_t(b) * k_ovl_hash_mult) % k_ovl_hash_slots);
    for (int k = g_ovl_lazy_bucket[bucket]; k >= 0; k = g_ovl_lazy[k].hash_next) {
        const ShardManifestRecord& r = g_ovl_lazy[k].record;
        if ((r.entry & 0x1FFFFFFFu) == b && (r.entry & 0xE0000000u) == seg && eligible(g_ovl_lazy[k].index_entry))
            consider(k);
    }
    // Reached when no library of the region has a matching record that starts at b. Records of the
    // region whose ranges contain b are tried instead, found through the page lists, which end at
    // 8 MiB.
    if (o < 0 && b < 0x800000u) {
        int k = 0;
        for (int l = overlay_lazy_page_first(b / 4096); l >= 0;) {
            // The link is advanced before the tests, so that continue moves on to the next item.
            l = overlay_lazy_page_next(l, &k);
            const LazyCandidate& c = g_ovl_lazy[k];
            const ShardManifestRecord& r = c.record;
            if ((r.entry & 0x1FFFFFFFu) == b || (r.entry & 0xE0000000u) != seg || !eligible(c.index_entry) ||
                g_ovl_index[c.index_entry].region != m)
                continue;
            bool inside = false;
            // One unsigned comparison tests both ends. For b = 0x11000 and a start of 0x12000 the
            // difference wraps to 0xFFFFF000, which is not below the length.
            for (int n = 0; n < r.range_count && !inside; ++n) inside = b - (r.range_start[n] & 0x1FFFFFFFu) < r.range_len[n];
            if (inside) consider(k);
        }
    }
    // A fully matching library is preferred, unless the regional one has a strictly higher
    // backend.
    if (p >= 0 && o >= 0 && g_ovl_index[o].backend > g_ovl_index[p].backend) return o;
    return p >= 0 ? p : o;
}

void release_warm_image(int i)
{
    int loaded = k_warm_loaded;
    if (g_ovl_warm_state[i].compare_exchange_strong(loaded, k_warm_idle))
        platform_lib_close(g_ovl_warm_handle[i].exchange(nullptr));
}

void warm_thread(void* arg)
{
    WarmList* list = static_cast<WarmList*>(arg);
    platform_thread_lower_priority(5);
    while (platform_time_ms() < list->ready_ms && !g_warm_stop.load()) platform_sleep_ns(20000000);
    for (int j = 0; j < list->count; ++j) {
        const int i = list->jobs[j].index_entry;
        if (!g_warm_stop.load() && g_ovl_warm_state[i].load() == k_warm_queued) {
            PlatformLibrary* lib = overlay_open_shard_checked(list->jobs[j].path, nullptr, nullptr);
            // The handle is stored before the state becomes loaded, because whoever sees loaded
            // may take the handle out at once.
            g_ovl_warm_handle[i].store(lib);
            int queued = k_warm_queued;
            if (g_ovl_warm_state[i].compare_exchange_strong(queued, lib ? k_warm_loaded : k_warm_failed)) {
                if (lib) g_ovl_warm_loaded.fetch_add(1);
            } else {
                // The job was cancelled while the library was being opened, so the thread closes
                // it and frees the state for a later warm-up.
                platform_lib_close(g_ovl_warm_handle[i].exchange(nullptr));
                g_ovl_warm_state[i].store(k_warm_idle);
            }
        }
        // Counted down for skipped jobs too, to balance the increment made when the job was
        // queued.
        g_ovl_warm_pending.fetch_sub(1);
    }
    std::free(list);
}

void warm_stop()
{
    if (!g_warm_thread) return;
    g_warm_stop.store(1);
    platform_thread_join(g_warm_thread);
    g_warm_thread = nullptr;
    // Cleared only after the join; a flag left set would make the next thread skip its jobs.
    g_warm_stop.store(0);
}

} // namespace

uint32_t overlay_region_start_of(uint32_t b)
{
    const GenCodeTree* t = gen_tree();
    const uint32_t end = t->region_low + t->region_span;
    // Walking back stops at page 0, at page 16 (0x10000) or at the end of the tree's region,
    // depending on where b lies. For b = 0x12345 with pages 16 and 17 dirty the result is 0x10000,
    // even if page 15 is dirty.
    const uint32_t low = b <= 0xFFFFu ? 0 : b < end ? 16 : end / 4096;
    uint32_t page = b / 4096;
    while (page > low && dirty_page(page - 1)) --page;
    return page * 4096;
}

void overlay_checked_regions_forget() { g_ovl_checked_count = 0; }

bool overlay_lazy_candidate_valid(int k)
{
    LazyCandidate& c = g_ovl_lazy[k];
    const ShardManifestRecord& r = c.record;
    if (!overlay_record_valid(&r)) {
        c.state = 1;
        return false;
    }
    uint32_t starts[k_ovl_max_ranges];
    for (int i = 0; i < r.range_count; ++i) starts[i] = r.range_start[i] & 0x1FFFFFFFu;
    const uint32_t sum = overlay_gen_sum(starts, r.range_len, r.range_count);
    // State 0 means matching and 1 not matching. Either verdict holds while the generation sum is
    // unchanged; a new sum or the initial 255 leads to a fresh checksum.
    if (sum == c.gen_sum && c.state == 1) return false;
    if (sum == c.gen_sum && c.state == 0) return true;
    uint32_t live = 0;
    const bool exists = overlay_live_crc(starts, r.range_len, r.range_count, &live);
    c.gen_sum = sum;
    g_ovl_count.last_crc = exists ? live : 0;
    if (!exists || live != r.crc) {
        c.state = 1;
        return false;
    }
    c.state = overlay_code_shape_ok(starts, r.range_len, r.range_count) ? 0 : 1;
    return c.state == 0;
}

int overlay_load_region_on_demand(uint32_t seg, uint32_t b)
{
    if (g_ovl.load_freeze || overlay_netplay_resimulating()) return 0;
    const uint32_t m = overlay_region_start_of(b);
    note_checked(m);
    // A failed library is marked load_failed and so drops out of choose, which lets the next round
    // find another. The index size bounds the number of rounds.
    for (int attempt = 0; attempt < g_ovl_index_count; ++attempt) {
        const int i = choose(seg, b, m);
        if (i < 0) return 0;
        ShardIndexEntry& e = g_ovl_index[i];
        if (e.manifest_count < 1) return 0;
        int queued = k_warm_queued;
        // Takes a waiting job away from the warm-up thread, since the library is being loaded here
        // anyway.
        g_ovl_warm_state[i].compare_exchange_strong(queued, k_warm_cancelled);
        g_ovl_file_found = 1;
        const int n = overlay_load_dll(e.path, nullptr);
        if (n <= 0) e.load_failed = 1;
        // The warmed image is let go only after the load, so it is still mapped while the load
        // opens the same library.
        release_warm_image(i);
        if (n > 0) return 1;
    }
    return 0;
}

// ---- Image warm-up ----

void overlay_image_warm_start(uint64_t ready_ms)
{
    warm_stop();
    // The first pass only sizes the list. The second uses the same filter but may queue fewer,
    // because entries that are not idle are skipped.
    int selected = 0;
    for (int i = 0; i < g_ovl_index_count; ++i) {
        const ShardIndexEntry& e = g_ovl_index[i];
        if (e.region == 0x00010000u && !e.suppressed && e.manifest_count >= 1 && e.manifest_count <= 8) ++selected;
    }
    if (selected == 0 || !g_ovl.image_warm || g_ovl_warm_cancelled.load() || g_ovl_cand_count >= k_ovl_cand_cap) return;
    auto* list = static_cast<WarmList*>(std::calloc(1, sizeof(WarmList) + size_t(selected) * sizeof(WarmJob)));
    if (!list) return;
    list->ready_ms = ready_ms;
    for (int i = 0; i < g_ovl_index_count; ++i) {
        const ShardIndexEntry& e = g_ovl_index[i];
        if (e.region != 0x00010000u || e.suppressed || e.manifest_count < 1 || e.manifest_count > 8) continue;
        int idle = k_warm_idle;
        if (!g_ovl_warm_state[i].compare_exchange_strong(idle, k_warm_queued)) continue;
        WarmJob& job = list->jobs[list->count++];
        job.index_entry = i;
        // The thread works from its own copy of the path and does not read the index, which a scan
        // may change meanwhile.
        std::memcpy(job.path, e.path, sizeof job.path);
        g_ovl_warm_pending.fetch_add(1);
    }
    g_warm_thread = list->count > 0 ? platform_thread_start(warm_thread, list) : nullptr;
    if (g_warm_thread) return;
    // No thread took the list, so queued entries go back to idle, the pending count is undone and
    // the list is freed here.
    for (int j = 0; j < list->count; ++j) {
        int queued = k_warm_queued;
        g_ovl_warm_state[list->jobs[j].index_entry].compare_exchange_strong(queued, k_warm_idle);
        g_ovl_warm_pending.fetch_sub(1);
    }
    std::free(list);
}

void overlay_ondemand_reset()
{
    warm_stop();
    g_ovl_file_found = 0;
    g_ovl_checked_count = 0;
}
