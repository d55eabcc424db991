// Row bands of the software rasteriser: a big primitive drawn into the scaled VRAM or a wide
// surface is cut into bands of rows, which the calling thread and the worker threads claim one by
// one and draw at the same time; the call returns when every band is drawn. Each pixel of a band
// is written only by its own band, and every value a raster loop computes for a row depends only
// on that row, so the picture is the one a single thread draws. The 1x VRAM is never split:
// textures are read from it, and its rows are marked dirty as they are written.
//
// Bands are claimed, not assigned: a worker that is slow to wake (a busy machine) leaves its bands
// to the others instead of holding the caller up. Workers wait for the next job spinning for a
// short while, then asleep on the job counter; the caller waits for bands still being drawn the
// same way.
#include <algorithm>
#include <atomic>

#include "gpu/sw_internal.h"
#include "platform/thread.h"

namespace {

constexpr int32_t k_max_threads = 8;
constexpr int32_t k_auto_max_threads = 4;
// Bands per thread: more bands even out unequal rows and late workers.
constexpr int32_t k_bands_per_thread = 4;
constexpr int32_t k_max_bands = k_max_threads * k_bands_per_thread;
// Smaller primitives are drawn on the calling thread: waking a worker costs more than it saves.
constexpr int64_t k_min_pixels = 8192;
constexpr int32_t k_min_band_rows = 4;
// Spin iterations before a waiting thread yields, and before it sleeps.
constexpr int32_t k_spin_yield = 1000;
constexpr int32_t k_spin_limit = 4000;

struct BandJob {
    void (*draw)(void*, const SwTarget&);
    void* context;
    SwTarget bands[k_max_bands];
    int32_t band_count;
};

struct BandPool {
    int32_t requested = 0;  // 0 automatic
    int32_t threads = 0;    // resolved, the calling thread included; 0 not yet
    PlatformThread* workers[k_max_threads] = {};
    int32_t worker_count = 0;
    BandJob job = {};
    std::atomic<uint32_t> generation{0};  // bumped for every job (and to stop the workers)
    // The job's generation (bits 32-63), its band count (bits 16-31) and its next unclaimed band
    // (bits 0-15): a claim is valid only for the job whose generation it carries, and it needs
    // nothing of the job record, which the caller rewrites for the next job.
    std::atomic<uint64_t> claim{0};
    std::atomic<uint32_t> done{0};  // bands of the current job drawn
    std::atomic<uint32_t> sleepers{0};  // workers asleep on `generation`
    std::atomic<uint32_t> caller_asleep{0};
    std::atomic<bool> quit{false};
    uint64_t banded = 0;
};

BandPool g_pool;

// Claims the next band of job `gen`: its index, or -1 when none is left or the job is over.
int32_t claim_band(uint32_t gen) {
    uint64_t c = g_pool.claim.load();
    for (;;) {
        if (uint32_t(c >> 32) != gen) return -1;
        const uint32_t next = uint32_t(c & 0xFFFF), count = uint32_t((c >> 16) & 0xFFFF);
        if (next >= count) return -1;
        if (g_pool.claim.compare_exchange_weak(c, c + 1)) return int32_t(next);
    }
}

// Draws bands of job `gen` until none is left.
void draw_bands(uint32_t gen) {
    int32_t k;
    while ((k = claim_band(gen)) >= 0) {
        const BandJob& job = g_pool.job;
        job.draw(job.context, job.bands[k]);
        if (g_pool.done.fetch_add(1) + 1 == uint32_t(job.band_count) && g_pool.caller_asleep.load())
            platform_wake_word(&g_pool.done);
    }
}

struct WorkerArg {
    uint32_t seen;  // the job counter when the worker was started (later jobs are its own)
};
WorkerArg g_worker_args[k_max_threads];

void worker_main(void* arg) {
    uint32_t seen = static_cast<WorkerArg*>(arg)->seen;
    platform_thread_set_name("korv-raster");
    for (;;) {
        uint32_t now;
        int32_t spins = 0;
        while ((now = g_pool.generation.load(std::memory_order_acquire)) == seen) {
            if (++spins < k_spin_limit) {
                platform_spin_pause();
                continue;
            }
            g_pool.sleepers.fetch_add(1);
            platform_wait_word(&g_pool.generation, seen);
            g_pool.sleepers.fetch_sub(1);
        }
        seen = now;
        if (g_pool.quit.load(std::memory_order_acquire)) return;
        draw_bands(now);
    }
}

void stop_workers() {
    if (g_pool.worker_count == 0) return;
    g_pool.quit.store(true);
    g_pool.generation.fetch_add(1);
    platform_wake_word(&g_pool.generation);
    for (int32_t i = 0; i < g_pool.worker_count; i++) platform_thread_join(g_pool.workers[i]);
    g_pool.worker_count = 0;
    g_pool.quit.store(false);
}

// Resolves the thread count and starts the workers (fewer when a thread cannot be created).
void start_workers() {
    int32_t want = g_pool.requested;
    if (want <= 0) want = std::min(platform_cpu_count(), k_auto_max_threads);
    want = std::clamp(want, 1, k_max_threads);
    int32_t started = 0;
    for (int32_t i = 1; i < want; i++) {
        g_worker_args[started].seen = g_pool.generation.load();
        PlatformThread* t = platform_thread_start(worker_main, &g_worker_args[started]);
        if (!t) break;
        g_pool.workers[started++] = t;
    }
    g_pool.worker_count = started;
    g_pool.threads = started + 1;
}

void wait_for_bands(uint32_t count) {
    int32_t spins = 0;
    while (g_pool.done.load(std::memory_order_acquire) != count) {
        if (++spins < k_spin_yield) {
            platform_spin_pause();
        } else if (spins < k_spin_limit) {
            platform_thread_yield();
        } else {
            g_pool.caller_asleep.store(1);
            uint32_t d;
            while ((d = g_pool.done.load()) != count) platform_wait_word(&g_pool.done, d);
            g_pool.caller_asleep.store(0);
        }
    }
}

}  // namespace

int32_t sw_set_raster_threads(int32_t threads) {
    stop_workers();
    g_pool.requested = std::clamp(threads, 0, k_max_threads);
    g_pool.threads = g_pool.requested == 1 ? 1 : 0;
    return g_pool.threads;
}

int32_t sw_raster_threads() { return g_pool.threads; }

uint64_t sw_banded_primitives() { return g_pool.banded; }

void sw_bands_run(const SwTarget& t, int32_t y_top, int32_t y_bottom, int64_t pixels,
                  void (*draw)(void* context, const SwTarget& band), void* context) {
    if (t.pixels == g_sw.vram || pixels < k_min_pixels || g_pool.requested == 1) {
        draw(context, t);
        return;
    }
    const int32_t first = std::max({y_top, t.clip_top, 0});
    const int32_t last = std::min({y_bottom, t.clip_bottom, t.height - 1});
    const int32_t rows = last - first + 1;
    if (rows < 2 * k_min_band_rows) {
        draw(context, t);
        return;
    }
    if (g_pool.threads == 0) start_workers();
    const int32_t n =
        std::min({g_pool.threads * k_bands_per_thread, rows / k_min_band_rows, k_max_bands});
    if (g_pool.threads < 2 || n < 2) {
        draw(context, t);
        return;
    }
    BandJob& job = g_pool.job;
    job.draw = draw;
    job.context = context;
    job.band_count = n;
    for (int32_t k = 0; k < n; k++) {
        SwTarget b = t;
        // The first band keeps the target's top edge and the last its bottom edge, so the bands
        // cover the whole clip even where the primitive's row estimate is short.
        if (k > 0) b.clip_top = first + int32_t(int64_t(rows) * k / n);
        if (k < n - 1) b.clip_bottom = first + int32_t(int64_t(rows) * (k + 1) / n) - 1;
        job.bands[k] = b;
    }
    g_pool.banded++;
    g_pool.done.store(0);
    const uint32_t gen = g_pool.generation.load() + 1;
    g_pool.claim.store(uint64_t(gen) << 32 | uint64_t(n) << 16);
    g_pool.generation.store(gen);
    if (g_pool.sleepers.load() != 0) platform_wake_word(&g_pool.generation);
    draw_bands(gen);
    wait_for_bands(uint32_t(n));
}
