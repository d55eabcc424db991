// Debug commands of the resident disc cache: its prepared packs and its read-event ring.
#include "debug/commands/cmd_common.h"
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/resident_report.h"

namespace {

// Runs `write` into buffers of the given sizes in turn until the text fits; the buffer
// (to be freed) or null when none fits or one cannot be had.
template <typename Write>
char* grow_until_fits(const size_t* sizes, size_t count, Write write)
{
    for (size_t i = 0; i < count; i++) {
        char* buf = static_cast<char*>(std::malloc(sizes[i]));
        if (!buf) return nullptr;
        if (write(buf, uint32_t(sizes[i]))) return buf;
        std::free(buf);
    }
    return nullptr;
}

void cmd_resident_status(int id, const char*)
{
    static const size_t k_sizes[] = {4096, 16u << 10, 64u << 10, 256u << 10, 1u << 20, 4u << 20};
    char* packs = grow_until_fits(k_sizes, sizeof k_sizes / sizeof k_sizes[0],
                                  [](char* buf, uint32_t cap) { return resident_status_json(buf, cap); });
    if (!packs) {
        dbg_reply_error(id, "resident status too large");
        return;
    }
    const size_t size = std::strlen(packs) + 64;
    char* reply = static_cast<char*>(std::malloc(size));
    if (!reply) {
        std::free(packs);
        dbg_reply_error(id, "alloc failed");
        return;
    }
    std::snprintf(reply, size, "{\"id\":%d,\"ok\":true,\"packs\":%s}", id, packs);
    dbg_reply_append(reply);
    std::free(reply);
    std::free(packs);
}

void cmd_resident_events(int id, const char* line)
{
    int32_t lo = dbg_json_i32(line, "frame_lo", 0);
    int32_t hi = dbg_json_i32(line, "frame_hi", -1);
    const int32_t count = dbg_json_i32(line, "count", 4096);
    if (count <= 0) {
        dbg_reply_error(id, "count must be positive");
        return;
    }
    if (lo < 0) lo = 0;
    if (hi < 0) hi = -1;
    // -1 reaches the ring as all ones: no upper bound.
    const uint64_t frame_hi = hi < 0 ? ~uint64_t(0) : uint64_t(hi);
    static const size_t k_sizes[] = {64u << 10, 256u << 10, 1u << 20, 4u << 20, 16u << 20};
    char* events = grow_until_fits(k_sizes, sizeof k_sizes / sizeof k_sizes[0], [&](char* buf, uint32_t cap) {
        return resident_events_json(buf, cap, uint64_t(lo), frame_hi, uint32_t(count));
    });
    if (!events) {
        dbg_reply_error(id, "resident events too large");
        return;
    }
    const size_t size = std::strlen(events) + 64;
    char* reply = static_cast<char*>(std::malloc(size));
    if (!reply) {
        std::free(events);
        dbg_reply_error(id, "alloc failed");
        return;
    }
    // The object's members follow the id: its opening brace is dropped.
    std::snprintf(reply, size, "{\"id\":%d,\"ok\":true,%s", id, events + 1);
    dbg_reply_append(reply);
    std::free(reply);
    std::free(events);
}

} // namespace

const DebugCommand dbg_cmds_resident[] = {
    {"resident_status", cmd_resident_status, k_dbg_reads},
    {"resident_events", cmd_resident_events, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};
