// Debug commands for profiling, pacing and execution probes.
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include "app/app.h"
#include "debug/diag_rings.h"
#include "debug/pending_links.h"
#include "debug/trace.h"
#include "overlay/capture.h"

namespace {

// ping on the emulation thread (a request with "ping" in quotes is answered by the IO
// thread instead): the frame counter and the dispatch-miss and segment-miss totals.
void cmd_ping(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%d,"
                     "\"segment_miss_total\":%llu}",
                     id, static_cast<unsigned long long>(host_frame_count),
                     static_cast<unsigned long long>(trace_dispatch_miss_total()), int(trace_dispatch_miss_unique()),
                     static_cast<unsigned long long>(dbg_link_segment_miss_total()));
}

// The data-shard switch ("enable" 0 or 1; other values are ignored) and the statistics.
// Replaying shards changes how the guest runs: switching needs the control opt-in.
void cmd_data_shards(int id, const char* line)
{
    const int32_t enable = dbg_json_i32(line, "enable", -1);
    if (enable == 0 || enable == 1) {
        if (!dbg_control_allowed()) return dbg_reply_error(id, k_dbg_control_refused);
        datashard_set_enabled(enable);
    }
    char stats[1024];
    if (datashard_stats_json(stats, sizeof stats) <= 0) return dbg_reply_error(id, "data-shard statistics unavailable");
    dbg_reply_printf("{\"id\":%d,\"ok\":true,%s}", id, stats);
}

} // namespace

const DebugCommand dbg_cmds_probes[] = {
    {"data_shards", cmd_data_shards, k_dbg_reads},
    {"ping", cmd_ping, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};
