// Native dispatch: for a guest PC that would be interpreted, the choice of a registered
// candidate (exact entry first, then the candidate whose ranges cover the PC), its
// validation against the live guest code (page write sums, then CRC-32 and the code shape),
// the negative and covering caches, the on-demand loader, the native call protocol, and the
// blacklisting of native code that writes into its own ranges.
#include "overlay/overlay.h"
#include "overlay/overlay_internal.h"

#include <cstring>

#include "core/bus.h"
#include "core/code_integrity.h"
#include "core/cpu_context.h"
#include "core/frame_count.h"
#include "core/gen_tables.h"
#include "core/irq_delivery.h"
#include "core/timing.h"
#include "platform/checksum.h"

// Flush function of the native code now running. overlay_call_native swaps it around each call, so
// a nested call gives its caller's hook back.
OverlayFlushFn shard_cycle_hook = nullptr;

namespace {

// Must stay a power of two, because negative_slot masks with k_cache_slots - 1.
constexpr uint32_t k_cache_slots = 16384;
constexpr uint32_t k_ring_slots = 16384;

// Remembers that a PC had no usable candidate. The three stamps tie that answer to the dirty, code
// and loader generations, so a change in one of them retires the entry without clearing the table.
struct NegativeEntry {
    uint32_t pc, epoch, code_gen, loader_gen;
};
// Result of one covering search. The key joins segment and physical address, and cand is -1 when
// nothing covered it.
struct CoveringEntry {
    uint32_t key, gen;
    int32_t cand;
};
// The returned field stays 0 until native_call gets control back, so a call abandoned by a longjmp
// remains visible as unfinished. Sequence 0 marks an unused slot.
struct NativeRingRecord {
    uint32_t address, crc, frame;
    uint64_t sequence;
    int32_t returned;
};

NegativeEntry g_negative[k_cache_slots];
CoveringEntry g_covering[k_cache_slots];
NativeRingRecord g_ring[k_ring_slots];
uint32_t g_ring_counter = 0;
uint64_t g_call_seq = 0;

bool valid_segment(uint32_t seg) { return seg == k_seg_kuseg || seg == k_seg_kseg0 || seg == k_seg_kseg1; }

// PCs 64 KiB apart share a slot: 0x80010000 and 0x80020000 both give 0. That is why the entry
// stores the full PC for comparison.
uint32_t negative_slot(uint32_t pc) { return (pc >> 2) & (k_cache_slots - 1); }

bool negative_hit(uint32_t pc)
{
    const NegativeEntry& n = g_negative[negative_slot(pc)];
    return n.pc == pc && n.epoch == bus_dirty_generation() && n.code_gen == g_ovl.code_gen &&
           n.loader_gen == g_ovl.loader_gen;
}

void negative_store(uint32_t pc)
{
    g_negative[negative_slot(pc)] = NegativeEntry{pc, bus_dirty_generation(), g_ovl.code_gen, g_ovl.loader_gen};
}

// Compares without masking, so the candidate's range starts must be physical addresses like p. The
// end of a range is exclusive.
bool contains(const NativeCandidate& c, uint32_t p)
{
    for (int i = 0; i < c.range_count; ++i)
        if (p - c.range_start[i] < c.range_len[i]) return true;
    return false;
}

// The bucket comes from the physical address but the comparison uses the full PC, so a record for
// 0x80010000 does not answer for 0xA0010000.
bool lazy_exact(uint32_t pc)
{
    const uint32_t bucket = uint32_t((uint64_t(pc & k_ovl_phys_mask) * k_ovl_hash_mult) % k_ovl_hash_slots);
    for (int k = g_ovl_lazy_bucket[bucket]; k >= 0; k = g_ovl_lazy[k].hash_next)
        if (g_ovl_lazy[k].record.entry == pc) return true;
    return false;
}

// Counts a dispatch that goes to the interpreter; PCs outside kseg0 are counted a second time as
// segment aliases.
void count_miss(uint32_t pc)
{
    ++g_ovl_count.dispatch_fallback;
    if ((pc & 0xE0000000u) != k_seg_kseg0) ++g_ovl_count.segment_alias_interp;
}

// Step 12 of overlay_try_native: the native call with its bookkeeping.
int native_call(int ci, CpuContext* ctx, uint32_t pc, bool covering)
{
    NativeCandidate& c = g_ovl_cand[ci];
    // The reference is taken before the call because nested native calls advance the counter; the
    // returned mark below must reach this call's own record.
    NativeRingRecord& r = g_ring[g_ring_counter++ % k_ring_slots];
    // The sequence is incremented first, so real records start at 1 and 0 can mean empty in
    // overlay_ring_newest.
    r = NativeRingRecord{covering ? pc : c.entry, c.crc, uint32_t(host_frame_count), ++g_call_seq, 0};
    ++g_ovl_count.calls_total;
    const uint32_t saved_progress = g_ovl.in_progress;
    g_ovl.in_progress = c.entry;
    if (g_ovl.perf_diag) overlay_hot_count(c.entry);
    // Beyond k_ovl_stack_cap the depth still counts but the candidate is not stored.
    // overlay_blacklist_self_modified clamps to the same cap before it reads the stack.
    const bool pushed = overlay_native_call_depth < uint32_t(k_ovl_stack_cap);
    if (pushed) g_ovl.native_stack[overlay_native_call_depth] = ci;
    ++overlay_native_call_depth;
    ++g_ovl_count.dispatch_native;
    // The function receives only ctx, so this is how it can learn that it is entered at an
    // interior PC.
    if (covering) ctx->pc = pc;
    overlay_call_native(ci, ctx);
    // Gives interrupts a chance after the native call, though not inside a shadow comparison. With
    // a budget of 1000 and a stamp of 5000, a return at 5600 is suppressed, while one at 6100
    // pumps and moves the stamp to 6100. A stamp of all ones disables the limit, so the first
    // return always pumps.
    if (g_ovl.irq_post_pump && !overlay_in_shadow()) {
        const uint64_t now = timing_now();
        if (g_ovl.irq_budget != 0 && g_ovl.budget_stamp != ~0ull && now - g_ovl.budget_stamp < g_ovl.irq_budget) {
            ++g_ovl.irq_suppressed_total;
        } else {
            g_ovl.budget_stamp = now;
            // A non-zero pc is where the guest continues, and the branch hook needs that target.
            // With pc 0 there is none to pass, so only the interrupt check runs.
            if (ctx->pc != 0) cpu_branch_hook(ctx, ctx->pc);
            else irq_check(ctx);
        }
    }
    // The counter is unsigned, so the test keeps it from wrapping if it was reset during the call.
    if (overlay_native_call_depth > 0) --overlay_native_call_depth;
    r.returned = 1;
    g_ovl.in_progress = saved_progress;
    // A raised report_flag turns the call into a miss: the native count is taken back and the 0
    // tells the caller that the PC was not handled. calls_total keeps the attempt.
    if (g_ovl.report_flag) {
        g_ovl.report_flag = 0;
        --g_ovl_count.dispatch_native;
        count_miss(pc);
        return 0;
    }
    if ((pc & 0xE0000000u) != k_seg_kseg0) ++g_ovl_count.segment_native;
    return 1;
}

// Step 11: the switches and the block list, then the call.
int native_run(int ci, CpuContext* ctx, uint32_t pc, bool covering)
{
    const NativeCandidate& c = g_ovl_cand[ci];
    // For a covering call both the candidate's entry and the interior PC are looked up in the
    // block list, and either one stops it. would_run then counts the call that was held back.
    bool blocked = !g_ovl.native_on;
    if (!blocked && overlay_native_blocked(c.entry)) blocked = true;
    if (!blocked && covering && overlay_native_blocked(pc)) blocked = true;
    if (covering && g_ovl.probe_addr != 0 && g_ovl.probe_addr == (pc & k_ovl_phys_mask)) g_ovl.probe_outcome = blocked ? 4 : 2;
    if (blocked) {
        ++g_ovl_count.would_run;
        count_miss(pc);
        return 0;
    }
    return native_call(ci, ctx, pc, covering);
}

} // namespace

// ---- Guest memory ----

bool overlay_range_in_ram(uint32_t start, uint32_t len)
{
    const uint32_t s = start & k_ovl_phys_mask;
    // Main RAM is mirrored through the first 8 MiB of physical space, so addresses up to 0x7FFFFF
    // are accepted and folded by the mask. An empty range is refused.
    if (s > 0x7FFFFFu || len == 0 || !bus_ram_view.base) return false;
    // The sum is 64 bits wide so a huge length cannot wrap. With 2 MiB of RAM, a range at 0x1FFFF0
    // of length 0x20 ends at 0x200010 and is refused, not continued at address 0.
    return uint64_t(s & bus_ram_view.mask) + len <= bus_ram_view.size;
}

// Runs one CRC through all ranges as if they were joined, so their order matters. If a range lies
// outside RAM it returns false without writing crc, which is why callers set it to 0 first.
bool overlay_live_crc(const uint32_t* starts, const uint32_t* lens, int n, uint32_t* crc)
{
    uint32_t reg = 0xFFFFFFFFu;
    for (int i = 0; i < n; ++i) {
        if (!overlay_range_in_ram(starts[i], lens[i])) return false;
        reg = crc32_update(reg, bus_ram_view.base + ((starts[i] & k_ovl_phys_mask) & bus_ram_view.mask), lens[i]);
    }
    *crc = ~reg;
    return n > 0;
}

// A cheap sign of change: the write counts of the pages under the ranges, added up. A write to
// other data on the same page also changes it, which costs only another CRC. Ranges outside RAM
// add nothing.
uint32_t overlay_gen_sum(const uint32_t* starts, const uint32_t* lens, int n)
{
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i)
        if (overlay_range_in_ram(starts[i], lens[i]))
            sum += bus_page_write_count((starts[i] & k_ovl_phys_mask) & bus_ram_view.mask, lens[i]);
    return sum;
}

// Tells where native overlay code may be looked for. Addresses below 0x10000 or past the end of
// the generated region always qualify; those between qualify only when bus_must_interpret says so.
bool overlay_territory(uint32_t p)
{
    const GenCodeTree* t = gen_tree();
    return p < 0x10000u || p >= t->region_low + t->region_span || bus_must_interpret(p);
}

bool overlay_game_code_present() { return gen_tree()->game_row_count > 0; }

// ---- Code shape ----

bool overlay_code_shape_ok(const uint32_t* starts, const uint32_t* lens, int n)
{
    if (n < 1 || n > k_ovl_max_ranges) return false;
    // Whole, aligned words inside RAM are required here because word_at below reads without
    // checking.
    for (int i = 0; i < n; ++i)
        if ((starts[i] & 3) || lens[i] < 4 || (lens[i] & 3) || !overlay_range_in_ram(starts[i], lens[i])) return false;
    auto word_at = [](uint32_t p) {
        uint32_t w;
        std::memcpy(&w, bus_ram_view.base + (p & bus_ram_view.mask), 4);
        return w;
    };
    // The whole word has to lie in a single range, but it can be any of them, so a delay slot may
    // sit in an adjacent range.
    auto inside = [&](uint32_t p) {
        for (int i = 0; i < n; ++i) {
            const uint32_t s = starts[i] & k_ovl_phys_mask;
            if (p >= s && p + 4 <= s + lens[i]) return true;
        }
        return false;
    };
    // MIPS jumps and branches: opcodes 1 to 7, plus JR and JALR under opcode 0. For example
    // 0x03E00008, jr ra, has opcode 0 and funct 8.
    auto is_transfer = [](uint32_t w) {
        const uint32_t op = w >> 26, funct = w & 0x3F;
        return (op >= 1 && op <= 7) || (op == 0 && (funct == 8 || funct == 9));
    };
    // Rejects the branch-likely opcodes, coprocessor condition branches and opcode 1 forms other
    // than BLTZ, BGEZ, BLTZAL and BGEZAL.
    auto refused = [](uint32_t w) {
        const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
        if (op >= 0x14 && op <= 0x17) return true;
        if (op >= 0x10 && op <= 0x13 && rs == 8) return true;
        return op == 1 && rt != 0 && rt != 1 && rt != 16 && rt != 17;
    };
    for (int i = 0; i < n; ++i) {
        const uint32_t s = starts[i] & k_ovl_phys_mask;
        for (uint32_t p = s; p < s + lens[i]; p += 4) {
            const uint32_t w = word_at(p);
            if (refused(w)) return false;
            if (!is_transfer(w)) continue;
            // The instruction after a transfer executes with it, so it must be covered by the
            // ranges and must not be a transfer itself. A range at 0x10000 of length 8 with a jr
            // at 0x10004 has its slot at 0x10008 and is refused unless another range holds that
            // word.
            const uint32_t slot = p + 4;
            if (slot > 0x7FFFFCu || !inside(slot)) return false;
            const uint32_t d = word_at(slot);
            if (is_transfer(d) || refused(d)) return false;
        }
    }
    return true;
}

// ---- Validation ----

bool overlay_candidate_validate(int ci, bool exact)
{
    // Callers must sort out blacklisted candidates first, because a matching CRC below sets the
    // state to valid whatever it was.
    NativeCandidate& c = g_ovl_cand[ci];
    const uint32_t sum = overlay_gen_sum(c.range_start, c.range_len, c.range_count);
    // No page write since the last verdict means the verdict still holds. Any state other than
    // stale or valid goes on to the CRC even when the sums agree.
    if (sum == c.gen_sum) {
        if (c.state == k_cand_stale) return false;
        if (c.state == k_cand_valid) {
            ++g_ovl_count.gen_fastpath;
            return true;
        }
    }
    ++g_ovl_count.crc_checks;
    uint32_t live = 0;
    const bool exists = overlay_live_crc(c.range_start, c.range_len, c.range_count, &live);
    g_ovl_count.last_crc = exists ? live : 0;
    // The shape check runs only after the CRC has matched.
    const bool ok = exists && live == c.crc && overlay_code_shape_ok(c.range_start, c.range_len, c.range_count);
    if (ok) {
        c.gen_sum = sum;
        if (c.state != k_cand_valid) {
            c.state = k_cand_valid;
            ++g_ovl_valid_count;
            if (exact) ++g_ovl_count.revalidations;
        }
        return true;
    }
    ++g_ovl_count.crc_mismatches;
    ++g_ovl_count.stale_blocked;
    if (!exact) return false;  // a covering lookup leaves the candidate as it was
    // Storing the sum along with the stale state makes later exact dispatches fail at the
    // comparison above, without a CRC, until a page under the ranges is written again.
    c.gen_sum = sum;
    if (c.state == k_cand_valid) {
        ++g_ovl_count.invalidations;
        if (g_ovl_valid_count > 0) --g_ovl_valid_count;
        overlay_note("candidate 0x%08X: live code CRC 0x%08X differs from the shard's 0x%08X -- interpreted", c.entry,
                     g_ovl_count.last_crc, c.crc);
    }
    c.state = k_cand_stale;
    return false;
}

// Decides whether a candidate may be entered at p inside its ranges. Validation comes last because
// it may need a CRC over all of them.
bool overlay_candidate_covers(int ci, uint32_t seg, uint32_t p)
{
    const NativeCandidate& c = g_ovl_cand[ci];
    if (c.state == k_cand_blacklisted || c.segment != seg || !contains(c, p)) return false;
    uint32_t lowest = 0xFFFFFFFFu;
    for (int i = 0; i < c.range_count; ++i)
        if (c.range_start[i] < lowest) lowest = c.range_start[i];
    // Only candidates that start at their lowest address qualify. With ranges at 0x10000 and
    // 0x10100 and the entry at 0x10100, the lowest start is 0x10000 and the candidate is refused.
    if (lowest != c.entry) return false;
    return overlay_candidate_validate(ci, false);
}

int overlay_find_covering(uint32_t seg, uint32_t p)
{
    if (!g_ovl.init || p > 0x7FFFFFu) return -1;
    const uint32_t key = seg | p;
    CoveringEntry& slot = g_covering[uint32_t((uint64_t(key) * 14769u) % k_cache_slots)];
    // A cached candidate is still checked again, since guest code may have changed without
    // lookup_gen moving.
    if (slot.gen == g_ovl.lookup_gen && slot.cand >= 0 && slot.key == key && overlay_candidate_covers(slot.cand, seg, p))
        return slot.cand;
    int best = -1;
    // Prefers the higher backend, then the higher index: backends 1, 2, 2 at indexes 3, 5, 9 give
    // 9. The result does not depend on the visiting order, so the table scan and the page index
    // agree.
    auto consider = [&](int ci) {
        if (!overlay_candidate_covers(ci, seg, p)) return;
        if (best < 0 || g_ovl_cand[ci].backend > g_ovl_cand[best].backend ||
            (g_ovl_cand[ci].backend == g_ovl_cand[best].backend && ci > best))
            best = ci;
    };
    if (g_ovl_range_overflow) {
        for (int ci = 0; ci < g_ovl_cand_count; ++ci) consider(ci);
    } else {
        int item = 0;
        for (int l = overlay_page_first(p / 4096); l >= 0;) {
            // Moves to the next link and delivers the current candidate through item, so the loop
            // variable is already advanced when consider runs.
            l = overlay_page_next(l, &item);
            consider(item);
        }
    }
    // A result of -1 is stored too, but the hit test asks for cand >= 0, so a failed search is
    // repeated next time.
    slot = CoveringEntry{key, g_ovl.lookup_gen, best};
    return best;
}

// ---- Dispatch ----

void overlay_call_native(int ci, CpuContext* ctx)
{
    const NativeCandidate& c = g_ovl_cand[ci];
    const OverlayFlushFn saved = shard_cycle_hook;
    // The caller's pending work is flushed before its hook is replaced, and the callee's before
    // the old hook returns. The hook is tested again after the call because it may have been
    // changed meanwhile.
    if (shard_cycle_hook) shard_cycle_hook();
    shard_cycle_hook = c.owner >= 0 && c.owner < k_ovl_owner_cap ? g_ovl_owner_flush[c.owner] : nullptr;
    c.function(ctx);
    if (shard_cycle_hook) shard_cycle_hook();
    shard_cycle_hook = saved;
}

// Returns false when the PC is left to the interpreter. Exact candidates come before covering
// ones, and code may be loaded in between.
bool overlay_try_native(CpuContext* ctx, uint32_t pc)
{
    if (!g_ovl.init) return false;
    const uint32_t seg = pc & 0xE0000000u;
    const uint32_t p = pc & k_ovl_phys_mask;
    if (!valid_segment(seg)) {
        count_miss(pc);
        return false;
    }
    const bool territory = overlay_territory(p);
    if (territory && negative_hit(pc)) {
        count_miss(pc);
        return false;
    }
    // Only the first pass may load code; the second searches again after a successful load, so one
    // dispatch restarts at most once.
    for (int pass = 0; pass < 2; ++pass) {
        // Exact entry: the chain in backend order, candidates of this segment only.
        bool chain_has_seg = false;
        for (int ci = overlay_entry_first(p); ci >= 0; ci = g_ovl_cand[ci].next) {
            NativeCandidate& c = g_ovl_cand[ci];
            if (c.segment != seg) continue;
            // Set even when the candidate turns out blacklisted or stale: a PC with its own entry
            // in this segment is not served by a covering candidate.
            chain_has_seg = true;
            if (c.state == k_cand_blacklisted || !overlay_candidate_validate(ci, true)) continue;
            // A valid candidate marked device_touch sends the PC to the interpreter at once,
            // without trying the rest of the chain.
            if (c.device_touch) {
                count_miss(pc);
                return false;
            }
            if (g_ovl.diff_on && overlay_shadow_gate_exact(ci, p)) return overlay_shadow_compare(ci, ctx, pc) != 0;
            return native_run(ci, ctx, pc, false) != 0;
        }
        int cover = -1;
        bool found_cover = false;
        if (!chain_has_seg) {
            if (territory) {
                const bool exact_lazy = lazy_exact(pc);
                if (overlay_game_code_present()) {
                    cover = overlay_find_covering(seg, p);
                    found_cover = true;
                }
                // A covering candidate that touches devices would end in the interpreter anyway,
                // so when a manifest lists this exact PC, loading that one is tried first.
                const bool lazy_counts = exact_lazy && cover >= 0 && g_ovl_cand[cover].device_touch;
                if (pass == 0 && (cover < 0 || lazy_counts) && overlay_load_region_on_demand(seg, p)) continue;
            }
            if (overlay_game_code_present()) {
                if (!found_cover) cover = overlay_find_covering(seg, p);
                const bool probed = g_ovl.probe_addr != 0 && g_ovl.probe_addr == p;
                if (probed) {
                    ++g_ovl.probe_hits;
                    g_ovl.probe_index = cover;
                    uint32_t n = 0;
                    // Counts candidates of all segments and without validation, so the number can
                    // be positive although no cover was chosen.
                    for (int ci = 0; ci < g_ovl_cand_count; ++ci)
                        if (g_ovl_cand[ci].state != k_cand_blacklisted && contains(g_ovl_cand[ci], p)) ++n;
                    g_ovl.probe_covering = n;
                    g_ovl.probe_entry = cover >= 0 ? int32_t(g_ovl_cand[cover].entry) : 0;
                    g_ovl.probe_nranges = cover >= 0 ? g_ovl_cand[cover].range_count : -1;
                    g_ovl.probe_valid = -1;
                    // Outcomes: -1 no cover, 0 cover found, 1 failed validation, 2 run, 3
                    // device_touch, 4 blocked, 5 held back by the shadow gate. Later steps
                    // overwrite the starting value.
                    g_ovl.probe_outcome = cover >= 0 ? 0 : -1;
                }
                if (cover >= 0) {
                    const bool valid = overlay_candidate_validate(cover, false);
                    if (probed) g_ovl.probe_valid = valid ? 1 : 0;
                    if (!valid) {
                        if (probed) g_ovl.probe_outcome = 1;
                    } else if (g_ovl_cand[cover].device_touch) {
                        if (probed) g_ovl.probe_outcome = 3;
                        count_miss(pc);
                        return false;
                    } else if (g_ovl_shadow_candidate == cover) {
                        // The candidate under shadow comparison goes straight to native_call, past
                        // the native switch, the block list and the gate.
                        return native_call(cover, ctx, pc, true) != 0;
                    } else if (g_ovl.diff_on && overlay_shadow_gate_covering(cover, p)) {
                        ++g_ovl_count.interior_gated;
                        if (probed) g_ovl.probe_outcome = 5;
                        count_miss(pc);
                        return false;
                    } else {
                        return native_run(cover, ctx, pc, true) != 0;
                    }
                }
            }
        }
        // No candidate.
        if (pass == 0 && territory && overlay_load_region_on_demand(seg, p)) continue;
        break;
    }
    // Lets the next dispatch of this PC skip both searches and the loader. Other PCs are not
    // stored because the cache is consulted only for territory.
    if (territory) negative_store(pc);
    count_miss(pc);
    return false;
}

// Entry point for the interpreter. It accepts only PCs that are the exact entry of a registered or
// listed candidate; others return false early without counting a miss.
bool overlay_try_native_from_interp(CpuContext* ctx, uint32_t pc)
{
    if (!g_ovl.init || !g_ovl.native_on || !valid_segment(pc & 0xE0000000u)) return false;
    const uint32_t p = pc & k_ovl_phys_mask;
    bool known = false;
    for (int ci = overlay_entry_first(p); ci >= 0 && !known; ci = g_ovl_cand[ci].next)
        known = g_ovl_cand[ci].segment == (pc & 0xE0000000u);
    if (!known && !lazy_exact(pc)) return false;
    const bool log = overlay_fp_log_enabled();
    OverlayFpRegs before;
    // Taken before the dispatch, which may change ctx. The record is written only if native code
    // really ran.
    if (log) overlay_fp_snapshot_regs(&before, ctx);
    const bool defer = overlay_unit_defer_enabled() != 0;
    if (defer) ++g_ovl.defer_depth;
    const bool ran = overlay_try_native(ctx, pc);
    if (defer && g_ovl.defer_depth > 0) --g_ovl.defer_depth;
    if (log && ran) overlay_fp_record(pc, &before, ctx, 1);
    return ran;
}

// Checks a guest store against the candidates on the native call stack, outer calls included, and
// blacklists those whose ranges it hits. Returns the call depth, so a non-zero result means native
// code is active.
uint32_t overlay_blacklist_self_modified(uint32_t physical, uint32_t width)
{
    const uint32_t a = physical & k_ovl_phys_mask;
    const uint32_t depth = overlay_native_call_depth < uint32_t(k_ovl_stack_cap) ? overlay_native_call_depth
                                                                                  : uint32_t(k_ovl_stack_cap);
    for (uint32_t i = 0; i < depth; ++i) {
        NativeCandidate& c = g_ovl_cand[g_ovl.native_stack[i]];
        bool hit = false;
        // Overlap of two half-open intervals. A 4-byte write at 0x10FFE ends at 0x11002 and so
        // hits a range that starts at 0x11000.
        for (int k = 0; k < c.range_count && !hit; ++k)
            hit = a < c.range_start[k] + c.range_len[k] && c.range_start[k] < a + width;
        if (!hit || c.state == k_cand_blacklisted) continue;
        ++g_ovl_count.blacklists;
        if (c.state == k_cand_valid && g_ovl_valid_count > 0) --g_ovl_valid_count;
        // The running call is not stopped here; the state keeps later exact and covering lookups
        // from choosing the candidate.
        c.state = k_cand_blacklisted;
        g_ovl_count.last_write_pc = cpu_store_pc;
        g_ovl_count.last_write_addr = physical;
        g_ovl_count.last_write_size = width;
        overlay_note("blacklist self-mod entry 0x%08X (write 0x%08X)", c.entry, physical);
    }
    return overlay_native_call_depth;
}

// Flipping the top bit makes a stored sum differ from an unchanged current one, so the next
// validation computes the CRC instead of trusting the old verdict.
void overlay_invalidate_generations()
{
    for (int ci = 0; ci < g_ovl_cand_count; ++ci) g_ovl_cand[ci].gen_sum ^= 0x80000000u;
}

// Marks the pages of registered and listed candidates again after the tracking was cleared. The
// sums are disturbed as well, so old verdicts are not reused.
void overlay_code_tracking_cleared()
{
    for (int ci = 0; ci < g_ovl_cand_count; ++ci) {
        NativeCandidate& c = g_ovl_cand[ci];
        for (int i = 0; i < c.range_count; ++i)
            if (overlay_range_in_ram(c.range_start[i], c.range_len[i]))
                bus_mark_overlay_pages(c.range_start[i] & bus_ram_view.mask, c.range_len[i]);
        c.gen_sum ^= 0x80000000u;
    }
    for (int k = 0; k < g_ovl_lazy_count; ++k) {
        LazyCandidate& c = g_ovl_lazy[k];
        const ShardManifestRecord& r = c.record;
        for (int i = 0; i < r.range_count; ++i)
            if (overlay_range_in_ram(r.range_start[i], r.range_len[i]))
                bus_mark_overlay_pages((r.range_start[i] & k_ovl_phys_mask) & bus_ram_view.mask, r.range_len[i]);
        c.state = 255;
    }
}

// A longjmp skips the end of overlay_call_native, so the flush it would have made is done here.
// The hook is cleared before it is called, so a nested flush cannot run it twice.
void overlay_after_longjmp()
{
    if (shard_cycle_hook) {
        OverlayFlushFn hook = shard_cycle_hook;
        shard_cycle_hook = nullptr;
        hook();
    }
    g_ovl.in_progress = 0;
    overlay_shadow_abort();
}

// ---- Caches ----

void overlay_negative_cache_clear() { std::memset(g_negative, 0, sizeof g_negative); }

void overlay_covering_cache_reset()
{
    // The -1 matters: key 0 and generation 0 could match a real lookup, but a negative candidate
    // is never taken as a hit.
    for (CoveringEntry& e : g_covering) e = CoveringEntry{0, 0, -1};
}

void overlay_dispatch_reset()
{
    overlay_negative_cache_clear();
    overlay_covering_cache_reset();
    std::memset(g_ring, 0, sizeof g_ring);
    g_ring_counter = 0;
    g_call_seq = 0;
    shard_cycle_hook = nullptr;
}

// ---- The native call ring, for the diagnostics ----

int overlay_ring_newest(int back, uint32_t* address, uint32_t* crc, uint32_t* frame, uint64_t* seq, int32_t* returned)
{
    if (back < 0 || uint32_t(back) >= k_ring_slots) return 0;
    // The counter points at the next free slot. With the counter at 5, back 0 reads slot 4, while
    // back 5 wraps to slot 16383, still empty, and ends the walk. The wrap works because 16384
    // divides the 32-bit range.
    const NativeRingRecord& r = g_ring[(g_ring_counter - 1 - uint32_t(back)) % k_ring_slots];
    if (r.sequence == 0) return 0;
    *address = r.address;
    *crc = r.crc;
    *frame = r.frame;
    *seq = r.sequence;
    *returned = r.returned;
    return 1;
}

// Flushes the running native code's pending work and leaves the hook installed.
void overlay_shard_cycle_flush()
{
    if (shard_cycle_hook) shard_cycle_hook();
}

void (*overlay_shard_cycle_hook_get())() { return shard_cycle_hook; }

// Replaces the hook without calling the old one; a caller that needs its pending work must flush
// first.
void overlay_shard_cycle_hook_set(void (*hook)()) { shard_cycle_hook = hook; }
