// The precise-vertex cache (a grid of precise positions by integer screen position), the
// GPU-side resolution of a vertex word, vertex batches, the checkpoint and rollback of all
// precise state around render passes, and the counters and rings the diagnostics read.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/cpu_context.h"
#include "core/frame_count.h"
#include "geometry/gte.h"
#include "geometry/gte_work.h"
#include "geometry/pgxp_internal.h"
#include "geometry/widescreen.h"
#include "platform/memory.h"

namespace {

// The sides cover screen positions -1024 to 1023 on both axes, which gives 4,194,304 cells; the
// checkpoint bitmap with one bit per cell takes 512 KiB.
constexpr uint32_t k_side = 2048;
constexpr uint32_t k_cells = k_side * k_side;

// A cell counts only while its generation equals that of the cache, so raising one counter empties
// the whole grid without touching it. The ambiguous mark means that two different precise
// positions fell on the same integer position within one generation.
struct CacheCell {
    int32_t x16, y16;
    uint32_t generation;
    uint32_t ambiguous;
};
static_assert(sizeof(CacheCell) == 16, "CacheCell layout");

// Content of a cell before its first change inside the open checkpoint.
struct CellJournal {
    CacheCell* cell;
    CacheCell old;
};

struct Cache {
    bool correction = false;
    uint32_t generation = 1;
    CacheCell* grid = nullptr;
    uint32_t grid_epoch = 0;  // bumped whenever the grid is allocated or freed
    uint32_t lookups = 0, hits = 0, stale = 0, ambiguous = 0;
    // While this is above zero, the cache neither records positions nor answers lookups.
    uint32_t batch_depth = 0;
    // A reset arrived inside a batch; the outermost batch end then starts the new generation.
    bool batch_deferred = false;
    // Checkpoint.
    uint32_t nesting = 0;
    // One bit per grid cell, set once the cell is in the journal. Between checkpoints all bits are
    // clear, because the rollback clears each one it finds journaled.
    uint8_t* bitmap = nullptr;
    CellJournal* journal = nullptr;
    uint32_t count = 0, capacity = 0;
    uint32_t saved_generation = 0, saved_grid_epoch = 0, saved_batch_depth = 0;
    bool saved_deferred = false;
    // The journal is incomplete, so the rollback must discard the cache content instead of going
    // back to the saved generation.
    bool overflow = false;
};
Cache g_cache;

PgxpCounters g_counters;

// Must stay a power of two, since the slot is taken by masking the sequence number.
constexpr uint32_t k_miss_entries = 8192;
PgxpMissEntry g_miss[k_miss_entries];
uint64_t g_miss_count = 0;

constexpr uint32_t k_tri_entries = 0x10000;
PgxpTriangleRecord* g_tri = nullptr;
uint64_t g_tri_count = 0;

// Vertex identity table.
struct IdentityCell {
    // Cells hold ids into the record ring, with 0 for none. The stamp is the frame number times
    // two; its low bit marks a cell whose content is not usable for that frame.
    uint32_t primary, secondary, stamp;
};
struct IdentityRecord {
    uint32_t id, hash, site;
    int32_t cx, cy, cz;
    uint32_t h_eff;
};
static_assert(sizeof(IdentityCell) == 12 && sizeof(IdentityRecord) == 28, "identity layout");
// A power of two for masking. Older records are overwritten, so a reader must compare the id in
// the record with the id it looked for.
constexpr uint32_t k_identity_ring = 0x20000;
IdentityCell* g_id_grid = nullptr;
IdentityRecord* g_id_ring = nullptr;
uint32_t g_next_id = 1;

bool in_screen(int32_t x, int32_t y) { return x >= -1024 && x <= 1023 && y >= -1024 && y <= 1023; }
// Rows follow each other from y = -1024: (-1024, -1024) is cell 0 and (0, 0) is 1024 * 2048 + 1024
// = 2098176. The caller checks in_screen first.
uint32_t cell_index(int32_t x, int32_t y) { return uint32_t(y + 1024) * k_side + uint32_t(x + 1024); }

// Reasons, as the callers pass them: 1 no live shadow, 2 the shadow belongs to another value, 3 a
// coordinate flag is missing, 4 no depth. The shadow may be null; its value and flags are then
// logged as 0.
void miss(uint32_t address, uint32_t word, const PgxpShadow* s, bool live, uint8_t reason) {
    const uint64_t seq = g_miss_count++;
    PgxpMissEntry& e = g_miss[seq & (k_miss_entries - 1)];
    e = PgxpMissEntry{};
    e.sequence = seq;
    e.address = address;
    e.word = word;
    e.shadow_value = s ? s->value : 0;
    e.flags = s ? uint8_t(s->flags) : 0;
    e.live = live ? 1 : 0;
    e.reason = reason;
}

// Call this before changing a cell. Only the first change inside the outermost checkpoint is
// saved, since that is the state to go back to.
void journal_cell(CacheCell* c) {
    if (g_cache.nesting == 0) return;
    // With another grid than at the start of the checkpoint, the saved pointers and bits no longer
    // belong together, so nothing more is journaled.
    if (g_cache.grid_epoch != g_cache.saved_grid_epoch || !g_cache.bitmap) {
        g_cache.overflow = true;
        return;
    }
    const uint32_t i = uint32_t(c - g_cache.grid);
    uint8_t& byte = g_cache.bitmap[i >> 3];
    const uint8_t mask = uint8_t(1u << (i & 7));
    if (byte & mask) return;
    if (g_cache.count == g_cache.capacity) {
        const uint32_t cap = g_cache.capacity ? g_cache.capacity * 2 : 0x4000;
        void* grown = std::realloc(g_cache.journal, size_t(cap) * sizeof(CellJournal));
        // When realloc fails the old block stays valid, so the entries already saved can still be
        // written back; only this cell is lost, and overflow tells the rollback.
        if (!grown) {
            g_cache.overflow = true;
            return;
        }
        g_cache.journal = static_cast<CellJournal*>(grown);
        g_cache.capacity = cap;
    }
    g_cache.journal[g_cache.count++] = {c, *c};
    // The bit is set only after the entry exists, so a cell whose saving failed is not taken for a
    // journaled one.
    byte |= mask;
}

// Writes the outputs only on a hit. With count false the statistics stay as they are, so debug
// reads do not distort them. Refusals for a missing grid, an open batch or a position off the grid
// are not counted at all.
bool cache_lookup(uint32_t packed, int32_t* x16, int32_t* y16, bool count) {
    const int32_t x = pgxp_lo16(packed), y = pgxp_hi16(packed);
    if (!g_cache.grid || !g_cache.correction || g_cache.batch_depth > 0 || !in_screen(x, y)) return false;
    if (count) g_cache.lookups++;
    const CacheCell& c = g_cache.grid[cell_index(x, y)];
    if (c.generation != g_cache.generation) {
        if (count) g_cache.stale++;
        return false;
    }
    if (c.ambiguous) {
        if (count) g_cache.ambiguous++;
        return false;
    }
    if (count) g_cache.hits++;
    *x16 = c.x16;
    *y16 = c.y16;
    return true;
}

// Reads the low 11 bits as a signed number: 0x7FF becomes -1, 0x400 becomes -1024 and 0x800
// becomes 0.
int32_t sext11(uint32_t half) { return int32_t(half << 21) >> 21; }

// Resolves a vertex in falling order of trust: 2 means the memory shadow of its address, 1 the
// cache cell of its integer position, 0 the plain integers. The outputs are filled in all three
// cases, so the caller can use them without looking at the result. x and y are the coordinates the
// caller draws with, which can differ from the halves of word.
int vertex_lookup(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t* ox16, int32_t* oy16,
                  uint16_t* oz, bool count) {
    auto bump = [count](PgxpCounter c) {
        if (count) pgxp_count(c);
    };
    bump(k_pgxpc_lookups);
    int result = 0;
    int32_t x16 = 0, y16 = 0;
    uint16_t z = 0, flags = 0;
    // An address of 0xFFFFFFFF stands for a vertex without a source address; it goes straight to
    // the cache.
    if (address != 0xFFFFFFFFu && g_pgxp.armed) {
        const PgxpShadow* m = pgxp_shadow_word(address & ~3u);
        if (m && pgxp_live(*m)) {
            // The value must equal the word being drawn, otherwise the precise position belongs to
            // something stored there at another time.
            if ((m->flags & 3) == 3 && m->value == word) {
                x16 = m->x16;
                y16 = m->y16;
                flags = m->flags;
                z = (m->flags & k_pgxp_z) ? m->z : 0;
                result = 2;
            } else {
                bump(k_pgxpc_unusable_shadow);
            }
        }
    }
    if (result == 0) {
        // A cache hit brings no flags and no depth, so the precision test below treats both
        // coordinates as non-fractional.
        if (g_pgxp.position_fallback && cache_lookup(word, &x16, &y16, count)) result = 1;
        else bump(k_pgxpc_integer_fallback);
    }
    if (result != 0) {
        const int32_t lo = pgxp_lo16(word), hi = pgxp_hi16(word);
        // When the caller's coordinate is the 11-bit reading of the half and differs from its
        // 16-bit reading, the precise one is moved by the same whole pixels. A half of 0x0800
        // reads as 2048 but is drawn at 0, so 2048.5 becomes 0.5. The shift is done unsigned
        // because the difference can be negative.
        if (x == sext11(word & 0xFFFF) && x != lo) x16 += int32_t(uint32_t(x - lo) << 16);
        if (y == sext11(word >> 16) && y != hi) y16 += int32_t(uint32_t(y - hi) << 16);
        const int test = pgxp_precision_test(x16, y16, x, y, word, flags);
        if (test == 1) {
            bump(k_pgxpc_rejected_integer);
            result = 0;
        } else if (test == 2) {
            bump(k_pgxpc_rejected_tolerance);
            if (z) bump(k_pgxpc_rejected_with_depth);
            result = 0;
        } else {
            bump(result == 2 ? k_pgxpc_from_shadow : k_pgxpc_from_cache);
            if (z) bump(k_pgxpc_resolved_with_depth);
        }
    }
    // Also reached after a rejection above, so the precise numbers and their depth must be
    // replaced together.
    if (result == 0) {
        x16 = int32_t(uint32_t(x) << 16);
        y16 = int32_t(uint32_t(y) << 16);
        z = 0;
    }
    *ox16 = x16;
    *oy16 = y16;
    if (oz) *oz = z;
    return result;
}

// The bitmap is indexed by grid cell and goes with the grid. Raising the epoch tells an open
// checkpoint that its journal points into freed memory.
void free_grid() {
    std::free(g_cache.grid);
    std::free(g_cache.bitmap);
    g_cache.grid = nullptr;
    g_cache.bitmap = nullptr;
    g_cache.grid_epoch++;
}

}  // namespace

// ---- Counters and rings ----

void pgxp_count(PgxpCounter which) { g_counters.c[which]++; }
void pgxp_counters_copy(PgxpCounters* out) {
    if (out) *out = g_counters;
}

// Returns the number of entries ever written, not the number held. After 10000 misses the oldest
// one left has sequence 1808 and sits in slot 1808, the next to be overwritten.
uint64_t pgxp_miss_ring(const PgxpMissEntry** base, uint32_t* capacity) {
    if (base) *base = g_miss;
    if (capacity) *capacity = k_miss_entries;
    return g_miss_count;
}

void pgxp_count_sprite_quad(bool as_triangles) {
    pgxp_count(as_triangles ? k_pgxpc_sprite_triangles : k_pgxpc_sprite_sprites);
}

void pgxp_count_triangle_corrections(int corrected) {
    pgxp_count(corrected >= 3 ? k_pgxpc_tri_three : corrected > 0 ? k_pgxpc_tri_some : k_pgxpc_tri_none);
}

// The log is allocated on the first append; if that fails the record is dropped and the next
// append tries again. A rollback does not remove entries, which is why each one notes whether a
// checkpoint was open. The caller's sequence and in_checkpoint fields are overwritten.
void pgxp_triangle_log_append(const PgxpTriangleRecord* record) {
    if (!record) return;
    if (!g_tri) {
        g_tri = static_cast<PgxpTriangleRecord*>(pgxp_alloc_zeroed(k_tri_entries, sizeof(PgxpTriangleRecord)));
        if (!g_tri) return;
    }
    const uint64_t seq = g_tri_count++;
    PgxpTriangleRecord& e = g_tri[seq & (k_tri_entries - 1)];
    e = *record;
    e.sequence = seq;
    e.in_checkpoint = pgxp_cpu_checkpoint_open() ? 1 : 0;
}

uint64_t pgxp_triangle_log(const PgxpTriangleRecord** base, uint32_t* capacity) {
    if (base) *base = g_tri;
    if (capacity) *capacity = g_tri ? k_tri_entries : 0;
    return g_tri ? g_tri_count : 0;
}

// ---- The cache ----

void pgxp_cache_new_generation() {
    gte_nclip_records_invalidate();
    // Counting on would reach 0, the generation of zeroed cells, and later the numbers left in old
    // ones. Clearing the grid and restarting at 1 rules out both.
    if (g_cache.generation == 0xFFFFFFFFu) {
        if (g_cache.grid) platform_zero_memory(g_cache.grid, size_t(k_cells) * sizeof(CacheCell));
        g_cache.generation = 1;
    } else {
        g_cache.generation++;
    }
}

uint32_t pgxp_cache_generation() { return g_cache.generation; }
void pgxp_cache_set_generation_for_tests(uint32_t generation) { g_cache.generation = generation; }

// Failing to allocate the grid turns the request into off, so correction is on only with a grid
// behind it. Statistics restart and a new generation begins even when the setting does not change.
void pgxp_set_geometry_correction(bool on) {
    g_cache.lookups = g_cache.hits = g_cache.stale = g_cache.ambiguous = 0;
    if (on && !g_cache.grid) {
        g_cache.grid = static_cast<CacheCell*>(pgxp_alloc_zeroed(k_cells, sizeof(CacheCell)));
        if (g_cache.grid) g_cache.grid_epoch++;
        else on = false;
    }
    // The grid is 64 MiB: a run without correction gives it back.
    if (!on && g_cache.grid) free_grid();
    g_cache.correction = on;
    // The cache and the identity table both need projections recorded, so switching one off must
    // not stop the other; gte_vertex_identity_enable sets the flag by the same rule.
    pgxp_projections_recorded = g_cache.correction || g_id_grid != nullptr;
    gte_refresh_projection_route();
    pgxp_cache_new_generation();
    ws_reevaluate_shadow_engine();
}

bool pgxp_geometry_correction_enabled() { return g_cache.correction; }

bool pgxp_projections_recorded = false;

// The first position of a generation claims its cell, and recording the same one again changes
// nothing. A different one marks the cell ambiguous until the next generation, since a lookup
// could not tell which of the two is meant.
void pgxp_cache_record(int32_t x16, int32_t y16, uint32_t sxy) {
    const int32_t x = pgxp_lo16(sxy), y = pgxp_hi16(sxy);
    if (g_cache.batch_depth > 0 || g_pgxp.native || !g_cache.correction || !g_cache.grid ||
        !g_pgxp.position_fallback)
        return;
    // One pixel narrower than the grid on each side: -1024 and 1023 are the limits to which the
    // GTE clamps screen coordinates, so unrelated points would meet there.
    if (x < -1023 || x > 1022 || y < -1023 || y > 1022) return;
    CacheCell* c = &g_cache.grid[cell_index(x, y)];
    journal_cell(c);
    if (c->generation == g_cache.generation) {
        if (c->x16 != x16 || c->y16 != y16) c->ambiguous = 1;
    } else {
        *c = {x16, y16, g_cache.generation, 0};
    }
}

bool pgxp_cache_lookup(uint32_t packed, int32_t* x16, int32_t* y16) { return cache_lookup(packed, x16, y16, true); }
bool pgxp_cache_lookup_quiet(uint32_t packed, int32_t* x16, int32_t* y16) {
    return cache_lookup(packed, x16, y16, false);
}

void pgxp_cache_stats(uint32_t* lookups, uint32_t* hits, uint32_t* stale, uint32_t* ambiguous) {
    if (lookups) *lookups = g_cache.lookups;
    if (hits) *hits = g_cache.hits;
    if (stale) *stale = g_cache.stale;
    if (ambiguous) *ambiguous = g_cache.ambiguous;
}
uint32_t pgxp_cache_hits() { return g_cache.hits; }

// ---- GPU-side lookups ----

bool pgxp_lookup_memory_shadow(uint32_t address, uint32_t word, int32_t* x16, int32_t* y16, uint16_t* z) {
    // A refusal here is neither counted nor logged as a miss.
    if (g_cache.batch_depth > 0 || !g_pgxp.armed) return false;
    pgxp_count(k_pgxpc_mem_lookups);
    const PgxpShadow* m = pgxp_shadow_word(address & ~3u);
    if (!m || !pgxp_live(*m)) {
        miss(address, word, m, false, 1);
        pgxp_count(k_pgxpc_mem_untracked);
        return false;
    }
    if (m->value != word) {
        miss(address, word, m, true, 2);
        pgxp_count(k_pgxpc_mem_mismatch);
        return false;
    }
    if ((m->flags & 3) != 3) {
        miss(address, word, m, true, 3);
        pgxp_count(k_pgxpc_mem_partial);
        return false;
    }
    // The position is handed out before the depth is judged: a return of false for lack of depth
    // still leaves x16, y16 and a z of 0 written, while the earlier failures touch no output.
    if (x16) *x16 = m->x16;
    if (y16) *y16 = m->y16;
    const uint16_t depth = (m->flags & k_pgxp_z) ? m->z : 0;
    if (z) *z = depth;
    if (depth != 0) {
        pgxp_count(k_pgxpc_mem_with_depth);
        return true;
    }
    miss(address, word, m, true, 4);
    pgxp_count(k_pgxpc_mem_no_depth);
    return false;
}

int pgxp_gpu_vertex_lookup(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t* x16, int32_t* y16,
                           uint16_t* z) {
    return vertex_lookup(address, word, x, y, x16, y16, z, true);
}

int pgxp_gpu_vertex_lookup_quiet(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t* x16,
                                 int32_t* y16, uint16_t* z) {
    return vertex_lookup(address, word, x, y, x16, y16, z, false);
}

// ---- Vertex batches ----

uint32_t pgxp_vertex_batch_depth() { return g_cache.batch_depth; }

// Each begin takes one suspension of the shadow engine, which the matching end gives back. Only
// the outermost begin clears the deferred mark, so a nested one cannot lose a pending reset.
void pgxp_vertex_batch_begin() {
    if (g_cache.batch_depth++ == 0) g_cache.batch_deferred = false;
    pgxp_suspend();
}

void pgxp_vertex_batch_end() {
    // An end without a begin must not call pgxp_resume, as it would release a suspension held by
    // someone else.
    if (g_cache.batch_depth == 0) return;
    pgxp_resume();
    if (--g_cache.batch_depth == 0 && g_cache.batch_deferred) {
        g_cache.batch_deferred = false;
        pgxp_cache_new_generation();
    }
}

void pgxp_vertex_batch_reset() {
    // The CPU shadows die at once, or when the suspension that an open batch holds ends.
    pgxp_reset_shadows();
    // Any number of resets inside a batch leads to a single new generation at its end.
    if (g_cache.batch_depth > 0) g_cache.batch_deferred = true;
    else pgxp_cache_new_generation();
}

// ---- Checkpoint and rollback ----

void pgxp_checkpoint_begin() {
    pgxp_cpu_checkpoint_begin();
    // Only the outermost begin takes a snapshot; inner ones just count, and an inner rollback
    // restores no cells.
    if (g_cache.nesting++ > 0) return;
    g_cache.overflow = false;
    if (!g_cache.bitmap && g_cache.grid) {
        g_cache.bitmap = static_cast<uint8_t*>(pgxp_alloc_zeroed(k_cells / 8, 1));
        if (!g_cache.bitmap) g_cache.overflow = true;
    }
    g_cache.count = 0;
    g_cache.saved_generation = g_cache.generation;
    g_cache.saved_grid_epoch = g_cache.grid_epoch;
    g_cache.saved_batch_depth = g_cache.batch_depth;
    g_cache.saved_deferred = g_cache.batch_deferred;
}

// The CPU side is rolled back on every path, so its nesting stays in step with the one here.
void pgxp_checkpoint_rollback() {
    if (g_cache.nesting == 0) {
        pgxp_cpu_checkpoint_rollback();
        return;
    }
    if (--g_cache.nesting == 0) {
        // Journal entries point into the grid of the checkpoint; a grid freed meanwhile is
        // not written to.
        const bool same_grid = g_cache.grid_epoch == g_cache.saved_grid_epoch;
        for (uint32_t i = g_cache.count; i-- > 0;) {
            const CellJournal& e = g_cache.journal[i];
            if (!same_grid) continue;
            *e.cell = e.old;
            // Clearing only the journaled bits avoids wiping the whole bitmap. If the grid was
            // freed, the bitmap went with it and nothing is left to clear.
            const uint32_t bit = uint32_t(e.cell - g_cache.grid);
            if (g_cache.bitmap) g_cache.bitmap[bit >> 3] &= uint8_t(~(1u << (bit & 7)));
        }
        g_cache.count = 0;
        g_cache.batch_depth = g_cache.saved_batch_depth;
        g_cache.batch_deferred = g_cache.saved_deferred;
        // Going back is right only if every changed cell was restored. With a saved generation of
        // 5, a cell left over from generation 6 would come alive again at the next increment. A
        // generation below the saved one means that the counter wrapped and the grid was cleared
        // without a journal.
        if (!g_cache.overflow && same_grid && g_cache.generation >= g_cache.saved_generation) {
            g_cache.generation = g_cache.saved_generation;
        } else {
            g_cache.overflow = false;
            pgxp_cache_new_generation();
        }
    }
    pgxp_cpu_checkpoint_rollback();
}

// ---- Vertex identity table ----

bool gte_vertex_identity_enabled() { return g_id_grid != nullptr; }

// Returns whether the table is on afterwards. Grid and ring exist together or not at all: if
// either allocation fails, both are freed.
bool gte_vertex_identity_enable(bool on) {
    if (on && !g_id_grid) {
        g_id_grid = static_cast<IdentityCell*>(pgxp_alloc_zeroed(k_cells, sizeof(IdentityCell)));
        g_id_ring = static_cast<IdentityRecord*>(pgxp_alloc_zeroed(k_identity_ring, sizeof(IdentityRecord)));
        if (!g_id_grid || !g_id_ring) on = false;
    }
    if (!on) {
        std::free(g_id_grid);
        std::free(g_id_ring);
        g_id_grid = nullptr;
        g_id_ring = nullptr;
    }
    pgxp_projections_recorded = g_cache.correction || g_id_grid != nullptr;
    gte_refresh_projection_route();
    return on;
}

void gte_record_vertex_identity(const CpuContext* ctx, uint32_t sxy, uint32_t site, int16_t vx, int16_t vy,
                                int16_t vz) {
    const int32_t x = pgxp_lo16(sxy), y = pgxp_hi16(sxy);
    if (!g_id_grid || !in_screen(x, y)) return;
    // The hash covers site and the model coordinates but not the matrix or the screen position, so
    // a vertex keeps its hash from frame to frame while it moves.
    uint32_t h = 0x811C9DC5u;
    auto mix = [&h](uint8_t b, bool high_of_vertex) {
        h ^= b;
        h *= high_of_vertex ? 0x3EE6B34Bu : 0x01000193u;
    };
    for (int i = 0; i < 4; ++i) mix(uint8_t(site >> (8 * i)), false);
    for (int16_t c : {vx, vy, vz}) {
        mix(uint8_t(uint16_t(c) & 0xFF), false);
        mix(uint8_t(uint16_t(c) >> 8), true);
    }
    if (h == 0) h = 1;

    // Id 0 marks an empty entry and is skipped when the counter wraps.
    const uint32_t id = g_next_id++;
    if (g_next_id == 0) g_next_id = 1;
    IdentityRecord& rec = g_id_ring[id & (k_identity_ring - 1)];
    const uint32_t* c = ctx->gte_ctrl;
    const int64_t rt[3][3] = {{pgxp_lo16(c[0]), pgxp_hi16(c[0]), pgxp_lo16(c[1])},
                              {pgxp_hi16(c[1]), pgxp_lo16(c[2]), pgxp_hi16(c[2])},
                              {pgxp_lo16(c[3]), pgxp_hi16(c[3]), pgxp_lo16(c[4])}};
    // The matrix has 12 fractional bits, so the translation is scaled by 4096 before the sum is
    // shifted down. With a diagonal of 4096, a vx of 100 and a translation of 50, the result is
    // 150.
    int32_t cam[3];
    for (int r = 0; r < 3; ++r)
        cam[r] = int32_t((int64_t(int32_t(c[5 + r])) * 4096 + rt[r][0] * vx + rt[r][1] * vy + rt[r][2] * vz) >> 12);
    rec = {id, h, site, cam[0], cam[1], cam[2], gte_effective_h(c[26] & 0xFFFF)};

    // Stamps are one ahead of the host frame count, and 31 bits leave room for the mark in the low
    // bit.
    const uint32_t frame = uint32_t(host_frame_count + 1) & 0x7FFFFFFFu;
    IdentityCell& cell = g_id_grid[cell_index(x, y)];
    auto near = [&rec](const IdentityRecord& o) {
        return std::abs(o.cx - rec.cx) <= 2 && std::abs(o.cy - rec.cy) <= 2 && std::abs(o.cz - rec.cz) <= 2;
    };
    // The first vertex of a new frame at this position replaces what earlier frames left,
    // including the mark.
    if (cell.stamp / 2 != frame) {
        cell = {id, 0, frame * 2};
        return;
    }
    const IdentityRecord& p = g_id_ring[cell.primary & (k_identity_ring - 1)];
    // Of two vertices within 2 units on each camera axis the smaller hash is kept, so the choice
    // does not depend on which came first.
    if (p.id == cell.primary && near(p)) {
        if (h < p.hash) cell.primary = id;
    } else if (cell.secondary != 0) {
        const IdentityRecord& s = g_id_ring[cell.secondary & (k_identity_ring - 1)];
        // A further distinct point, or a second one whose record was overwritten, sets the low
        // bit, and lookups then refuse the cell until a later frame reuses it.
        if (s.id != cell.secondary || !near(s)) cell.stamp |= 1;
        else if (h < s.hash) cell.secondary = id;
    } else {
        cell.secondary = id;
    }
}

uint32_t gte_vertex_identity_lookup(uint32_t packed, GteVertexIdentity out[2]) {
    const int32_t x = pgxp_lo16(packed), y = pgxp_hi16(packed);
    if (!g_id_grid || !in_screen(x, y)) return 0;
    const IdentityCell& cell = g_id_grid[cell_index(x, y)];
    const uint32_t frame = uint32_t(host_frame_count) & 0x7FFFFFFFu;
    // The + 1 undoes the one added when stamping, so the limit is the plain age: a cell recorded
    // at frame count 10 can be read up to 14.
    if (cell.primary == 0 || (cell.stamp & 1) || ((frame - cell.stamp / 2 + 1) & 0x7FFFFFFFu) > 4) return 0;
    uint32_t n = 0;
    for (uint32_t id : {cell.primary, cell.secondary}) {
        if (id == 0) continue;
        const IdentityRecord& r = g_id_ring[id & (k_identity_ring - 1)];
        // The ring has moved on and the slot belongs to a newer vertex.
        if (r.id != id) continue;
        out[n++] = {r.hash, r.site, r.cx, r.cy, r.cz, r.h_eff};
    }
    return n;
}
