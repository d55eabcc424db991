// The empty hooks kept for their callers, the CPU context cell, the FMV-quiet switch, the
// report members of recorders that have no writer, and the freeze-dump sections.
#include <atomic>
#include <cstdio>

#include "diag/diag_probes.h"
#include "diag/diag_rings.h"
#include "diag/diag_stream.h"
#include "diag/safe_format.h"
#include "diag/trace.h"
#include "platform/env.h"

namespace {

// The one guest CPU context; published once by main, read by the watchdog and reports.
std::atomic<CpuContext*> g_ctx{nullptr};

// PSX_DEBUG_FMV_QUIET: on when unset or not starting with '0'.
EnvSwitch g_fmv_switch = {"PSX_DEBUG_FMV_QUIET", ENV_ON_UNLESS_ZERO};
int g_fmv_active = 0;

int g_netplay_negotiation = 0;

// An empty array keeps the section a valid JSON value for a recorder that has nothing to show.
void write_empty_section(DiagStream* f)
{
    if (f) diag_stream_puts(f, "[]");
}

} // namespace

// ENV_ON_WHEN_SET treats an unset variable as off, whereas the mode of g_fmv_switch treats it as
// on.
bool diag_env_switch_on(const char* name)
{
    return platform_env_switch_now(name, ENV_ON_WHEN_SET);
}

void trace_frame_exit_hook(int, uint32_t, int) {}
void trace_thread_event_hook(int, CpuContext*, uint32_t, uint32_t, uint32_t) {}
void trace_io_write_hook(uint32_t, uint32_t, uint8_t) {}
void trace_io_read_hook(uint32_t, uint32_t, uint8_t) {}
void trace_sio_write_hook(uint32_t, uint32_t, uint8_t) {}
void trace_function_entry_hook(uint32_t) {}
void trace_noop_hook() {}
void trace_dispatch_hook() {}
void trace_static_hit_hook(uint32_t) {}
void trace_module_hook() {}

int trace_set_cpu_context(CpuContext* ctx)
{
    // Stored before the sampler starts, so that sampling already finds the context. The release
    // order makes what the caller wrote into the context earlier visible to a thread that loads
    // the pointer.
    g_ctx.store(ctx, std::memory_order_release);
    return gcp_start();
}

// The acquire load pairs with the release store in trace_set_cpu_context.
CpuContext* trace_cpu_context() { return g_ctx.load(std::memory_order_acquire); }

// Register 31 is the MIPS return address and 29, below, the stack pointer. Both come through the
// probe table and do not touch g_ctx.
uint32_t trace_ctx_ra() { return diag_probes.cpu_register(31); }

uint32_t trace_ctx_sp() { return diag_probes.cpu_register(29); }

int trace_fmv_quiet_set(int on)
{
    // The caller's request and the environment switch must both agree: on=1 with the variable set
    // to "0" gives 0. The result is the state in force, which may differ from the request.
    g_fmv_active = (on != 0 && platform_env_switch(g_fmv_switch)) ? 1 : 0;
    return g_fmv_active;
}

int trace_fmv_quiet_active() { return g_fmv_active; }

void netplay_negotiation_flag_set(int flag) { g_netplay_negotiation = flag ? 1 : 0; }
int netplay_negotiation_flag() { return g_netplay_negotiation; }

// Writes a fixed report with constant values and an empty frame list, so readers of the report
// still find its members.
int trace_ce_profile_json(char* buf, int size)
{
    if (!buf || size <= 0) return 0;
    int n = safe_format(buf, (size_t)size,
                          "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,"
                          "\"kb\":%u,\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},\"frames\":[]}",
                          4294967295u, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull);
    // A report that does not fit is dropped whole, because cut-off JSON could not be parsed; the
    // buffer then holds an empty string.
    if (n < 0 || n >= size) {
        buf[0] = 0;
        return 0;
    }
    return n;
}

// No frame history ring exists in this system, so the section is always empty.
void trace_freeze_frame_history(DiagStream* f, uint32_t) { write_empty_section(f); }

void trace_freeze_dirty_block(DiagStream* f, uint32_t max)
{
    if (!f) return;
    diag_stream_puts(f, "[");
    uint64_t total = trace_dirty_block_total();
    DirtyBlockRecord r;
    trace_dirty_block_get(&r);
    // One record is kept, so max matters only as zero or not. The test for total comes first
    // because total - 1 would wrap at 0; the sequence check then accepts the record only if it is
    // the latest.
    if (total != 0 && max >= 1 && r.seq == total - 1)
        diag_stream_printf(f,
                     "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                     "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"frame\":%u}",
                     (unsigned long long)r.seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.sp,
                     r.frame);
    diag_stream_puts(f, "]");
}

void trace_freeze_wtrace_all(DiagStream* f, uint32_t) { write_empty_section(f); }
void trace_freeze_wtrace(DiagStream* f, uint32_t) { write_empty_section(f); }
void trace_freeze_sio_pc_trace(DiagStream* f, uint32_t) { write_empty_section(f); }
void trace_freeze_thread_trace(DiagStream* f, uint32_t) { write_empty_section(f); }
void trace_freeze_restore_trace(DiagStream* f, uint32_t) { write_empty_section(f); }
void trace_freeze_fn_entry(DiagStream* f, uint32_t) { write_empty_section(f); }
