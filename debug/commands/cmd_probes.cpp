// Debug commands for profiling, pacing and execution probes.
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include "app/app.h"
#include "debug/pending_links.h"
#include "debug/trace.h"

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

} // namespace

const DebugCommand dbg_cmds_probes[] = {
    {"ping", cmd_ping, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};
