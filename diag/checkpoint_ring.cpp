// The guest checkpoint ring: where guest execution was, sampled by the scheduler every
// checkpoint period. The ring is allocated when sampling starts.
#include <cstdio>
#include <cstdlib>

#include "diag/diag_file.h"
#include "diag/diag_probes.h"
#include "diag/diag_rings.h"
#include "diag/trace.h"
#include "platform/env.h"
#include "platform/memory.h"

namespace {

// Samples guest execution state into a fixed ring that can be read by sequence number or written
// out as CSV. gcp_start allocates the ring and registers gcp_record as the periodic callback; each
// sample then goes to the slot given by g_total, which is also its sequence number. Readers work
// out from g_total which samples are still held.
CheckpointRecord* g_ring = nullptr;  // k_gcp_capacity records once sampling started
uint64_t g_total = 0;
uint32_t g_period = 0;
int g_datashard_enabled = 0;

} // namespace

int gcp_start()
{
    const uint32_t period = platform_env_u32_now("PSX_GCP_PERIOD", 4096);
    if (period == 0) return 1;
    // A later start reuses the ring and its samples; only the period changes.
    if (!g_ring) {
        g_ring = static_cast<CheckpointRecord*>(platform_alloc_large(k_gcp_capacity * sizeof(CheckpointRecord)));
        if (!g_ring) {
            std::fprintf(stderr, "korvinale: checkpoint ring: cannot allocate %u records; sampling off\n",
                         k_gcp_capacity);
            return 1;
        }
    }
    g_period = period;
    diag_probes.set_periodic(period, gcp_record);
    return 0;
}

void gcp_record(uint64_t cycle, uint32_t periods)
{
    if (!g_ring) return;
    // The mask requires k_gcp_capacity to be a power of two.
    CheckpointRecord& r = g_ring[g_total & (k_gcp_capacity - 1)];
    r.cycle = cycle;
    r.frame = (uint32_t)diag_probes.host_frame_count();
    r.block = 0;
    r.fn = diag_probes.cpu_static_func();
    r.ra = diag_probes.cpu_register(31);
    r.native = diag_probes.overlay_inprogress_pc();
    r.disp = diag_probes.last_func_addr();
    // At least 1, so no sample vanishes from the weight sum.
    r.weight = periods ? periods : 1;
    r.phase = (uint8_t)diag_probes.cpu_exec_phase();
    r.flags = diag_probes.irq_in_handler() ? 1 : 0;
    ++g_total;
}

uint32_t gcp_period() { return g_period; }
uint64_t gcp_total() { return g_total; }
uint32_t gcp_capacity() { return k_gcp_capacity; }
// After k_gcp_capacity + 5 samples, numbers 0 to 4 are overwritten and 5 is the oldest.
uint64_t gcp_oldest() { return g_total >= k_gcp_capacity ? g_total - k_gcp_capacity : 0; }

int gcp_read(uint64_t seq, CheckpointRecord* out)
{
    // Testing seq against g_total first keeps the subtraction from wrapping.
    if (!g_ring || seq >= g_total || g_total - seq > k_gcp_capacity) return 0;
    *out = g_ring[seq & (k_gcp_capacity - 1)];
    return 1;
}

int gcp_write_csv(const char* path, uint64_t frame_lo, uint64_t frame_hi, uint64_t* rows, uint64_t* weight_sum)
{
    // Published whole: a tool reading the file never sees half of it.
    DiagFile file;
    if (!path || !diag_file_open(&file, path)) return 0;
    diag_file_puts(&file, "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n");
    uint64_t n_rows = 0, weights = 0;
    char line[160];
    // Without a ring g_total is 0, so the loop is skipped and the file holds just the header.
    for (uint64_t seq = gcp_oldest(); seq < g_total; ++seq) {
        const CheckpointRecord& r = g_ring[seq & (k_gcp_capacity - 1)];
        if (r.frame < frame_lo || r.frame > frame_hi) continue;
        int n = std::snprintf(line, sizeof line, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n",
                              (unsigned long long)seq, (unsigned long long)r.cycle, r.frame, r.weight,
                              (unsigned)r.phase, (unsigned)r.flags, r.block, r.fn, r.ra, r.native, r.disp);
        // snprintf returns the length it wanted, so a cut line is limited to the characters really
        // stored, without the terminator.
        if (n > 0) diag_file_write(&file, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
        ++n_rows;
        weights += r.weight;
    }
    // On failure the caller's rows and weight_sum stay untouched.
    if (!diag_file_commit(&file)) return 0;
    if (rows) *rows = n_rows;
    if (weight_sum) *weight_sum = weights;
    return 1;
}

void datashard_set_enabled(int enabled) { g_datashard_enabled = enabled; }
int datashard_enabled() { return g_datashard_enabled; }
