// Native runtime diagnostics: the accessors that hand out the loader, validation and
// dispatch counters, the hot-entry table, the fingerprint log of native calls, and the JSON
// fragments of the debug commands (native call ring, candidates, region entries). The shadow
// comparison formats its own documents (overlay_shadow.cpp).
#include "overlay/overlay.h"
#include "overlay/overlay_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/cpu_context.h"
#include "core/timing.h"
#include "platform/checksum.h"
#include "platform/env.h"

namespace {

// Must stay a power of two, because a record's slot is its sequence number masked with k_fp_slots
// - 1. Record 65536 overwrites record 0.
constexpr uint32_t k_fp_slots = 65536;
constexpr uint32_t k_hot_slots = 256;

// One logged call. The in and out fields are CRCs of the two register arrays, which both hold r0
// to r31, then HI, then LO.
struct FpLogRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t addr;
    uint32_t in, out;
    uint32_t native;
    uint32_t in_regs[34];
    uint32_t out_regs[34];
};

// A slot holds one entry at a time, so two entries that hash to the same slot displace each other.
struct HotSlot {
    uint32_t entry;
    uint64_t activations;
};

FpLogRecord g_fp[k_fp_slots];
// Number of records made since the reset and also the next sequence number. It does not wrap with
// the table; only the slot index does.
uint64_t g_fp_seq = 0;
HotSlot g_hot[k_hot_slots];
EnvSwitch s_fp_log = {"PSX_OVERLAY_FP_LOG", ENV_ON_WHEN_SET};

// Flattens the registers into the 34-word order that block_crc and the dump depend on: index 0 to
// 31 for the GPRs, 32 for HI, 33 for LO.
void regs_of(const OverlayFpRegs& r, uint32_t out[34])
{
    std::memcpy(out, r.gpr, sizeof r.gpr);
    out[32] = r.hi;
    out[33] = r.lo;
}

// CRC-32 of registers 1 to 33 of a block (r1..r31, HI, LO), little-endian.
uint32_t block_crc(const uint32_t regs[34])
{
    // 33 words of 4 bytes make 132. r0 is left out by the i + 1 below, and the explicit shifts
    // give the same bytes on a host of either byte order.
    uint8_t bytes[132];
    for (int i = 0; i < 33; ++i) {
        const uint32_t v = regs[i + 1];
        bytes[i * 4] = uint8_t(v);
        bytes[i * 4 + 1] = uint8_t(v >> 8);
        bytes[i * 4 + 2] = uint8_t(v >> 16);
        bytes[i * 4 + 3] = uint8_t(v >> 24);
    }
    return crc32(bytes, sizeof bytes);
}

// Folds unreadable ranges into the value 0, which is why the caller asks for a non-zero live CRC
// before it reports a match.
uint32_t live_crc_now(const uint32_t* starts, const uint32_t* lens, int n)
{
    uint32_t crc = 0;
    return overlay_live_crc(starts, lens, n, &crc) ? crc : 0;
}

// Reads guest RAM afresh and changes nothing in the candidate, so the output can show match 1
// beside a stale state until the next dispatch validates it. The match covers the CRC only, not
// the code shape. val_gen is the stored page write sum and gen the present one; when they differ,
// the next validation has to compute the CRC again.
void candidate_fields(OvlJson& j, int ci, bool detailed, bool first)
{
    const NativeCandidate& c = g_ovl_cand[ci];
    uint32_t live = 0;
    const bool exists = overlay_live_crc(c.range_start, c.range_len, c.range_count, &live);
    const uint32_t gen = overlay_gen_sum(c.range_start, c.range_len, c.range_count);
    const int match = exists && live == c.crc ? 1 : 0;
    if (!detailed) {
        ovl_json_put(j,
                     "%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
                     "\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
                     first ? "" : ",", c.entry, c.state, c.range_count, c.crc, exists ? live : 0u, match, c.gen_sum, gen,
                     c.owner, c.diff_passes);
        return;
    }
    ovl_json_put(j,
                 "%s{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\","
                 "\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u,"
                 "\"device_touch\":%d}",
                 first ? "" : ",", ci, c.entry, c.segment, c.state, c.range_count, c.crc, exists ? live : 0u, match,
                 c.gen_sum, gen, c.owner, c.diff_passes, c.device_touch);
}

} // namespace

// Appends formatted text and keeps j.n at cap - 1 or below, so the terminator always has a place.
// A capacity of 1 or less leaves the buffer untouched.
void ovl_json_put(OvlJson& j, const char* format, ...)
{
    if (j.n >= j.cap - 1) return;
    va_list ap;
    va_start(ap, format);
    const int w = std::vsnprintf(j.buf + j.n, size_t(j.cap - j.n), format, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what it stored. With cap 100, n 90 and 20
    // characters of text, 9 are stored and n becomes 99, after which further calls return at once.
    // A negative result leaves n alone.
    if (w > 0) j.n += w < j.cap - j.n ? w : j.cap - j.n - 1;
}

// The sequence counter goes back to 0 together with the records, so a dump made straight after the
// reset writes an empty array.
void overlay_diag_reset()
{
    std::memset(g_fp, 0, sizeof g_fp);
    g_fp_seq = 0;
    std::memset(g_hot, 0, sizeof g_hot);
    platform_env_switch_forget(s_fp_log);
}

// ---- Accessors ----

void overlay_loader_info(int* active, int* registered, int* regions_checked, char* cache_dir, int cache_dir_size,
                         char* game_id, int game_id_size, uint32_t* regions, int max_regions, int* region_count,
                         uint32_t* last_crc, int* file_found)
{
    // A null pointer skips its output, here and in the counter accessors below, so callers can ask
    // for single values.
    if (active) *active = g_ovl.init;
    if (registered) *registered = g_ovl_valid_count;
    if (regions_checked) *regions_checked = g_ovl_checked_count;
    if (cache_dir && cache_dir_size > 0) std::snprintf(cache_dir, size_t(cache_dir_size), "%s", g_ovl.cache_root);
    if (game_id && game_id_size > 0) std::snprintf(game_id, size_t(game_id_size), "%s", g_ovl.game_id);
    // Counts the entries copied, not the regions checked: with 10 checked and max_regions 4,
    // region_count receives 4. A null regions array gives 0.
    int n = 0;
    for (; regions && n < max_regions && n < g_ovl_checked_count; ++n) regions[n] = g_ovl_checked[n];
    if (region_count) *region_count = n;
    if (last_crc) *last_crc = g_ovl_count.last_crc;
    if (file_found) *file_found = g_ovl_file_found;
}

void overlay_loader_counters(uint64_t* regions, uint64_t* loads, uint64_t* invalidations, uint64_t* revalidations,
                             uint64_t* unregistered, uint64_t* disp_native, uint64_t* disp_interp,
                             uint64_t* stale_blocked, uint32_t* last_inval_pc, uint32_t* last_inval_addr,
                             uint32_t* last_inval_size)
{
    if (regions) *regions = uint64_t(g_ovl_checked_count);
    if (loads) *loads = g_ovl_count.loads;
    if (invalidations) *invalidations = g_ovl_count.invalidations;
    if (revalidations) *revalidations = g_ovl_count.revalidations;
    if (unregistered) *unregistered = g_ovl_count.unregistered;
    if (disp_native) *disp_native = g_ovl_count.dispatch_native;
    if (disp_interp) *disp_interp = g_ovl_count.dispatch_fallback;
    if (stale_blocked) *stale_blocked = g_ovl_count.stale_blocked;
    // overlay_blacklist_self_modified fills these three from the store that got a candidate
    // blacklisted. A failed CRC in overlay_candidate_validate does not touch them.
    if (last_inval_pc) *last_inval_pc = g_ovl_count.last_write_pc;
    if (last_inval_addr) *last_inval_addr = g_ovl_count.last_write_addr;
    if (last_inval_size) *last_inval_size = g_ovl_count.last_write_size;
}

void overlay_validation_counters(int* valid, uint32_t* blacklists, int* registered, uint64_t* loads, uint32_t* last_crc,
                                 uint32_t* crc_checks, uint32_t* crc_mismatches, uint32_t* last_crc_again)
{
    if (valid) *valid = g_ovl_valid_count;
    if (blacklists) *blacklists = g_ovl_count.blacklists;
    // Here registered is the number of candidates in the table, whatever their state, while
    // overlay_loader_info reports the valid ones under that name.
    if (registered) *registered = g_ovl_cand_count;
    if (loads) *loads = g_ovl_count.loads;
    if (last_crc) *last_crc = g_ovl_count.last_crc;
    if (crc_checks) *crc_checks = g_ovl_count.crc_checks;
    if (crc_mismatches) *crc_mismatches = g_ovl_count.crc_mismatches;
    if (last_crc_again) *last_crc_again = g_ovl_count.last_crc;
}

uint64_t overlay_gen_fastpath_count() { return g_ovl_count.gen_fastpath; }
int overlay_range_link_count() { return g_ovl_range_link_count; }
// A non-zero value means overlay_find_covering walks the whole candidate table instead of the page
// index.
int overlay_range_index_overflow() { return g_ovl_range_overflow; }
int overlay_lazy_manifest_count() { return g_ovl_lazy_count; }
int overlay_lazy_manifest_overflow() { return g_ovl_lazy_overflow; }
uint64_t overlay_candidate_overflow_count() { return g_ovl_count.candidate_overflow; }
uint64_t overlay_pair_alias_count() { return g_ovl_count.pair_aliases; }
uint64_t overlay_segment_alias_interp_count() { return g_ovl_count.segment_alias_interp; }
uint64_t overlay_segment_native_count() { return g_ovl_count.segment_native; }

void overlay_native_call_counters(uint64_t* calls_total, uint64_t* would_run)
{
    if (calls_total) *calls_total = g_ovl_count.calls_total;
    if (would_run) *would_run = g_ovl_count.would_run;
}

void overlay_image_warm_counters(uint32_t* loaded, int32_t* pending)
{
    // The two values are loaded one after the other, so they need not describe the same instant.
    if (loaded) *loaded = g_ovl_warm_loaded.load();
    if (pending) *pending = g_ovl_warm_pending.load();
}

void overlay_load_time_counters(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us)
{
    if (total_us) *total_us = g_ovl_count.load_total_us;
    if (max_us) *max_us = g_ovl_count.load_max_us;
    if (last_us) *last_us = g_ovl_count.load_last_us;
}

// ---- Hot entries ----

void overlay_hot_count(uint32_t entry)
{
    // The multiplier is odd, so 256 consecutive word addresses fall into 256 different slots.
    // Entry 0x80010000 goes to slot 0 and 0x80010004 to slot 177.
    HotSlot& s = g_hot[((entry >> 2) * 177u) % k_hot_slots];
    // The newcomer takes the slot and the old count is lost. 0x80010000 and 0x80010400 share slot
    // 0, so calls that alternate between them keep restarting at 1.
    if (s.entry != entry) {
        s.entry = entry;
        s.activations = 1;
        return;
    }
    ++s.activations;
}

// Reading consumes the data: it reports the busiest entry since the previous call and zeroes the
// counts for the next interval. On a tie the lower slot wins. With perf_diag off it returns 0 and
// 0 and leaves the table as it is.
void overlay_native_owner_counters(uint32_t* hot_owner_pc, uint64_t* activations)
{
    uint32_t entry = 0;
    uint64_t best = 0;
    if (g_ovl.perf_diag) {
        for (HotSlot& s : g_hot) {
            if (s.activations > best) {
                best = s.activations;
                entry = s.entry;
            }
            s.activations = 0;
        }
    }
    if (hot_owner_pc) *hot_owner_pc = entry;
    if (activations) *activations = best;
}

// ---- Documents ----

int overlay_native_ring_json(char* buffer, int capacity)
{
    OvlJson j{buffer, capacity, 0};
    ovl_json_put(j, "{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
                 g_ovl.native_on, static_cast<unsigned long long>(g_ovl_count.calls_total),
                 static_cast<unsigned long long>(g_ovl_count.would_run), g_ovl.in_progress);
    uint32_t addr, crc, frame;
    uint64_t seq;
    int32_t returned;
    // Walks from the newest call backwards until the ring has no older record. The reserve of 140
    // bytes exceeds the longest record, about 100 characters, plus the closing brackets, so the
    // list ends on a whole record. A returned value of 0 marks a call that has not come back.
    for (int back = 0; j.room() >= 140 && overlay_ring_newest(back, &addr, &crc, &frame, &seq, &returned); ++back)
        ovl_json_put(j, "%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}",
                     back ? "," : "", addr, crc, frame, static_cast<unsigned long long>(seq), returned);
    ovl_json_put(j, "]}");
    return j.n;
}

int overlay_candidates_json(char* buffer, int capacity)
{
    OvlJson j{buffer, capacity, 0};
    ovl_json_put(j, "[");
    // Each step computes a CRC over the candidate's ranges. When space runs low the list ends
    // early, so it can be shorter than g_ovl_cand_count.
    for (int ci = 0; ci < g_ovl_cand_count && j.room() >= 160; ++ci) candidate_fields(j, ci, false, ci == 0);
    ovl_json_put(j, "]");
    return j.n;
}

int overlay_candidates_at_json(uint32_t address, char* buffer, int capacity)
{
    OvlJson j{buffer, capacity, 0};
    ovl_json_put(j, "[");
    bool first = true;
    // The chain is keyed by physical address, so 0x80010000 and 0xA0010000 both look up 0x00010000
    // and list the candidates of all segments.
    for (int ci = overlay_entry_first(address & 0x1FFFFFFFu); ci >= 0 && j.room() >= 180; ci = g_ovl_cand[ci].next) {
        candidate_fields(j, ci, true, first);
        first = false;
    }
    ovl_json_put(j, "]");
    return j.n;
}

int overlay_region_entries_json(uint32_t address, char* buffer, int capacity)
{
    OvlJson j{buffer, capacity, 0};
    const uint32_t p = address & 0x1FFFFFFFu;
    ovl_json_put(j, "{\"recovered_region\":\"0x%08X\",\"entries\":[", overlay_region_start_of(p));
    // The same hash as lazy_exact; both must agree with the way the buckets are filled. The 64-bit
    // product keeps the multiplication from wrapping before the modulo.
    const uint32_t bucket = uint32_t((uint64_t(p) * k_ovl_hash_mult) % k_ovl_hash_slots);
    bool first = true;
    for (int k = g_ovl_lazy_bucket[bucket]; k >= 0 && j.room() >= 320; k = g_ovl_lazy[k].hash_next) {
        const LazyCandidate& c = g_ovl_lazy[k];
        const ShardManifestRecord& r = c.record;
        // Different entries can share a bucket, so the chain has to be filtered by address.
        if ((r.entry & 0x1FFFFFFFu) != p) continue;
        const ShardIndexEntry& e = g_ovl_index[c.index_entry];
        uint32_t starts[k_ovl_max_ranges];
        bool contains = false;
        for (int i = 0; i < r.range_count; ++i) {
            starts[i] = r.range_start[i] & 0x1FFFFFFFu;
            // One unsigned comparison checks both ends. For start 0x10000 and length 0x100, p
            // 0x100FF gives 0xFF and is inside, while p 0xFFFF wraps to 0xFFFFFFFF and is outside.
            if (p - starts[i] < r.range_len[i]) contains = true;
        }
        const uint32_t live = live_crc_now(starts, r.range_len, r.range_count);
        // Only the file name is printed; a path without a slash is printed whole.
        const char* slash = std::strrchr(e.path, '/');
        ovl_json_put(j,
                     "%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,"
                     "\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
                     first ? "" : ",", k, c.index_entry, e.region, r.entry, slash ? slash + 1 : e.path, e.manifest_count,
                     e.indexed_count, overlay_loaded_path(e.path) ? 1 : 0, r.crc, live, live != 0 && live == r.crc,
                     contains || (r.entry & 0x1FFFFFFFu) == p ? 1 : 0);
        first = false;
    }
    ovl_json_put(j, "]}");
    return j.n;
}

// ---- Fingerprint log ----

bool overlay_fp_log_enabled() { return platform_env_switch(s_fp_log); }

// Copies the values out because native code changes ctx in place; without a copy the registers
// before the call would be gone.
void overlay_fp_snapshot_regs(OverlayFpRegs* out, const CpuContext* ctx)
{
    std::memcpy(out->gpr, ctx->gpr, sizeof out->gpr);
    out->hi = ctx->hi;
    out->lo = ctx->lo;
}

// The caller takes the before snapshot ahead of the call, while the state after it is read from
// ctx here. It must therefore run before anything else changes ctx.
void overlay_fp_record(uint32_t pc, const OverlayFpRegs* before, const CpuContext* ctx, int native)
{
    FpLogRecord& r = g_fp[g_fp_seq & (k_fp_slots - 1)];
    r.seq = g_fp_seq++;
    r.cycle = timing_now();
    r.addr = pc & 0x1FFFFFFFu;
    r.native = uint32_t(native);
    regs_of(*before, r.in_regs);
    OverlayFpRegs after;
    overlay_fp_snapshot_regs(&after, ctx);
    regs_of(after, r.out_regs);
    r.in = block_crc(r.in_regs);
    r.out = block_crc(r.out_regs);
}

// Takes 35 words: r0 to r31, PC, HI, LO. The PC is skipped, so the result can be compared with the
// in and out CRCs of the log.
uint32_t overlay_reg_snapshot_crc(const uint32_t* regs)
{
    uint32_t block[34];
    std::memcpy(block, regs, 32 * sizeof(uint32_t));
    block[32] = regs[33];  // HI (the PC word sits between the GPRs and HI)
    block[33] = regs[34];  // LO
    return block_crc(block);
}

// Replaces the file at path and returns the number of records written, or -1 if it cannot be
// opened. An empty log gives an empty array and 0.
int overlay_fp_dump(const char* path)
{
    std::FILE* f = std::fopen(path, "w");
    if (!f) return -1;
    std::fputs("[", f);
    // Only the last 65536 records still exist. After 70000 calls the loop runs from sequence 4464
    // to 69999, oldest first.
    const uint64_t kept = g_fp_seq < k_fp_slots ? g_fp_seq : k_fp_slots;
    int written = 0;
    for (uint64_t s = g_fp_seq - kept; s < g_fp_seq; ++s) {
        const FpLogRecord& r = g_fp[s & (k_fp_slots - 1)];
        std::fprintf(f,
                     "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\","
                     "\"native\":%d,\"in_regs\":[",
                     written ? ",\n" : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle),
                     r.addr, r.in, r.out, int(r.native));
        for (int i = 0; i < 34; ++i) std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", r.in_regs[i]);
        std::fputs("],\"out_regs\":[", f);
        for (int i = 0; i < 34; ++i) std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", r.out_regs[i]);
        std::fputs("]}", f);
        ++written;
    }
    std::fputs("]\n", f);
    std::fclose(f);
    return written;
}
