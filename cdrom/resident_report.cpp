// The resident cache's status report, event ring and guest-range check.
#include "cdrom/resident_report.h"
#include "cdrom/cdrom_links.h"

#include "cdrom/resident_cache.h"
#include "core/probe.h"
#include "core/timing.h"
#include "platform/checksum.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Builds two JSON reports and keeps a ring of recent read events. resident_record_event writes
// each event into g_events at the slot its running number selects, and g_event_total is the count
// from which resident_events_json walks back and which resident_events_reset clears. Both reports
// are assembled in a growing string and leave through copy_out, so a short buffer gets nothing
// rather than a truncated document. Separately, resident_guest_ranges_match hashes guest memory
// and compares the digest with an expected text.
ResidentEvent g_events[k_resident_event_capacity];
// Counts the events recorded since the last reset, not those still held; its value is also the
// number the next event gets.
std::atomic<uint64_t> g_event_total{0};

bool copy_out(const std::string& text, char* out, uint32_t capacity)
{
    // The extra 1 is the terminating zero: a report of 10 characters needs a capacity of 11.
    if (!out || uint64_t(text.size()) + 1 > capacity) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

} // namespace

void resident_json_escape(const char* text, std::string& target)
{
    target += '"';
    for (const char* p = text ? text : ""; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            target += esc;
        } else {
            if (c == '"' || c == '\\') target += '\\';
            target += char(c);
        }
    }
    target += '"';
}

bool resident_status_json(char* out, uint32_t capacity)
{
    if (!out) return false;
    std::string text = "[";
    for (uint32_t i = 0; i < resident_status_count(); i++) {
        const ResidentStatusEntry* e = resident_status_at(i);
        if (i) text += ',';
        text += "{\"title\":";
        resident_json_escape(e->title.c_str(), text);
        text += ",\"format\":";
        resident_json_escape(e->format.c_str(), text);
        text += ",\"state\":";
        resident_json_escape(e->state.c_str(), text);
        text += ",\"error\":";
        resident_json_escape(e->error.c_str(), text);
        text += ",\"path\":";
        resident_json_escape(e->path.c_str(), text);
        // An entry may have no pack; its counts are then reported as zeros, so each object has the
        // same keys.
        const ResidentPack* p = e->pack.get();
        char tail[256];
        std::snprintf(tail, sizeof tail,
                      ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%" PRIu64 ",\"ms\":%.1f}",
                      p ? uint32_t(p->files.size()) : 0u, p ? p->modified_count : 0u,
                      p ? uint32_t(p->derived.size()) : 0u, p ? uint32_t(p->blobs.size()) : 0u,
                      p ? uint64_t(p->data.size()) : uint64_t(0), e->ms);
        text += tail;
    }
    text += ']';
    return copy_out(text, out, capacity);
}

int resident_record_event(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served)
{
    const uint64_t seq = g_event_total.fetch_add(1, std::memory_order_relaxed);
    // The mask works as a remainder because the capacity, 8192, is a power of two. Event 8193 goes
    // to slot 1 and overwrites event 1.
    ResidentEvent& slot = g_events[seq & (k_resident_event_capacity - 1)];
    slot.seq = seq;
    slot.frame = probe_frame_index();
    slot.cycle = timing_now();
    slot.op = op && *op ? op : "?";
    slot.file = file;
    slot.lba = lba;
    slot.bytes = bytes;
    slot.served = served ? 1 : 0;
    return served ? 1 : 0;
}

bool resident_events_json(char* out, uint32_t capacity, uint64_t frame_lo, uint64_t frame_hi, uint32_t max_count)
{
    if (!out) return false;
    const uint64_t total = g_event_total.load(std::memory_order_relaxed);
    // Until the ring has filled, just the first total slots hold events, so the walk must not go
    // further back.
    const uint64_t walk = total < k_resident_event_capacity ? total : k_resident_event_capacity;
    std::vector<ResidentEvent> picked;
    // Going from newest to oldest makes max_count keep the newest matches. With total 10000, the
    // first step reads event 9999 in slot 1807.
    for (uint64_t n = 0; n < walk && picked.size() < max_count; n++) {
        const ResidentEvent& e = g_events[(total - 1 - n) & (k_resident_event_capacity - 1)];
        if (e.frame >= frame_lo && e.frame <= frame_hi) picked.push_back(e);
    }
    char line[256];
    std::snprintf(line, sizeof line, "{\"total\":%" PRIu64 ",\"capacity\":%u,\"entries\":[",
                  g_event_total.load(std::memory_order_relaxed), k_resident_event_capacity);
    std::string text = line;
    // Picked events are newest first, so they are printed from the back. Index 0 comes out last
    // and is the one entry without a comma after it.
    for (size_t i = picked.size(); i-- > 0;) {
        const ResidentEvent& e = picked[i];
        std::snprintf(line, sizeof line, "{\"seq\":%" PRIu64 ",\"frame\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"op\":",
                      e.seq, e.frame, e.cycle);
        text += line;
        resident_json_escape(e.op, text);
        std::snprintf(line, sizeof line, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}%s", e.file, e.lba,
                      e.bytes, e.served, i ? "," : "");
        text += line;
    }
    text += "]}";
    return copy_out(text, out, capacity);
}

void resident_events_reset()
{
    g_event_total.store(0, std::memory_order_relaxed);
    std::memset(static_cast<void*>(g_events), 0, sizeof g_events);
}

bool resident_guest_ranges_match(const ResidentGuestRange* ranges, uint32_t count, const char* expected)
{
    if (!ranges || count == 0 || !expected) return false;
    // The end is exclusive. An empty range passes and adds no bytes, while a reversed one rejects
    // the whole list before any guest memory is read.
    for (uint32_t i = 0; i < count; i++)
        if (ranges[i].end < ranges[i].start) return false;
    Sha256Context ctx;
    sha256_init(&ctx);
    uint8_t chunk[256];
    // All ranges feed one hash in list order, so their order matters but their boundaries do not:
    // [0,4) followed by [4,8) gives the digest of [0,8).
    for (uint32_t i = 0; i < count; i++) {
        for (uint32_t at = ranges[i].start; at < ranges[i].end;) {
            // Comparing the remaining length, not at + 256, avoids wrapping near the top of the
            // address space. A range of 600 bytes is hashed as 256, 256 and 88.
            const uint32_t n = ranges[i].end - at < sizeof chunk ? ranges[i].end - at : uint32_t(sizeof chunk);
            for (uint32_t k = 0; k < n; k++) chunk[k] = cdrom_links.guest_read8(at + k);
            sha256_update(&ctx, chunk, n);
            at += n;
        }
    }
    uint8_t digest[32];
    sha256_final(&ctx, digest);
    static const char k_digits[] = "0123456789abcdef";
    char hex[65];
    for (int i = 0; i < 32; i++) {
        // High nibble first, in lower case: 0xA7 becomes a7. The comparison below is exact, so an
        // expected digest in upper-case letters does not match.
        hex[2 * i] = k_digits[digest[i] >> 4];
        hex[2 * i + 1] = k_digits[digest[i] & 15];
    }
    hex[64] = 0;
    return std::strcmp(hex, expected) == 0;
}
