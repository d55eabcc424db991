// Resident cache status report and event ring (see resident_report.h).
#include "cdrom/resident_report.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/probe.h"
#include "core/timing.h"

namespace {

struct ResidentEvent {
    uint64_t seq, frame, cycle;
    const char* op;
    int32_t file;
    uint32_t lba, bytes, served;
};
constexpr uint32_t k_events = 8192;
ResidentEvent g_events[k_events];
uint64_t g_total = 0;

void json_string(const char* text, std::string& out)
{
    out += '"';
    for (const char* c = text; *c; ++c) {
        const unsigned char b = static_cast<unsigned char>(*c);
        if (b < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", b);
            out += esc;
        } else {
            if (b == '"' || b == '\\') out += '\\';
            out += char(b);
        }
    }
    out += '"';
}

bool publish(const std::string& text, char* out, uint32_t capacity)
{
    if (!out || text.size() + 1 > capacity) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

} // namespace

// No pack is ever prepared here: the status table is empty.
bool resident_status_json(char* out, uint32_t capacity) { return publish("[]", out, capacity); }

int resident_record_event(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served)
{
    const uint64_t seq = g_total++;
    ResidentEvent& e = g_events[seq & (k_events - 1)];
    e = ResidentEvent{seq, probe_frame_index(), timing_now(), op && *op ? op : "?", file, lba, bytes, served ? 1u : 0u};
    return served ? 1 : 0;
}

bool resident_events_json(char* out, uint32_t capacity, uint64_t frame_lo, uint64_t frame_hi, uint32_t max_count)
{
    const uint64_t total = g_total;
    const uint64_t held = total < k_events ? total : k_events;
    std::vector<const ResidentEvent*> picked;
    for (uint64_t k = 0; k < held && picked.size() < max_count; ++k) {
        const ResidentEvent& e = g_events[(total - 1 - k) & (k_events - 1)];
        if (e.seq != total - 1 - k || e.frame < frame_lo || e.frame > frame_hi) continue;
        picked.push_back(&e);
    }
    std::string text = "{\"total\":" + std::to_string(g_total) + ",\"capacity\":8192,\"entries\":[";
    for (size_t i = picked.size(); i-- > 0;) {
        const ResidentEvent& e = *picked[i];
        if (i + 1 != picked.size()) text += ',';
        char head[160];
        std::snprintf(head, sizeof head, "{\"seq\":%llu,\"frame\":%llu,\"cycle\":%llu,\"op\":", (unsigned long long)e.seq,
                      (unsigned long long)e.frame, (unsigned long long)e.cycle);
        text += head;
        json_string(e.op, text);
        char tail[128];
        std::snprintf(tail, sizeof tail, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}", e.file, e.lba, e.bytes, e.served);
        text += tail;
    }
    text += "]}";
    return publish(text, out, capacity);
}
