// The snapshot document of the capture store ("korvinale overlay capture v3"): the RAM
// regions that hold evidence, their bytes in Base64 and the marked addresses, one JSON array
// that the compile command reads. Also the page mask, the content hash and the text helpers
// of the durable history's lines.
#include "overlay/capture_internal.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns evidence bitmaps and RAM into the text of one snapshot. capture_page_mask first reduces
// the executed words to a page mask; capture_snapshot_text then cuts the masked pages into spans,
// write_span joins neighbouring pages into runs, and write_region prints each run as one JSON
// object. The functions keep no state: they read through the pointers they are given and append to
// the caller's string, so the caller must keep RAM and bitmaps alive and unchanged during the
// call.
bool bit(const uint32_t* words, uint32_t index) { return (words[index >> 5] >> (index & 31)) & 1; }

bool page_set(const uint32_t* mask, uint32_t page) { return bit(mask, page); }

void append_hex_pc(std::string* out, uint32_t value)
{
    char b[16];
    std::snprintf(b, sizeof b, "\"0x%08X\"", value);
    out->append(b);
}

// The words of [s, s + size) set in `words`, as offsets plus `add`, in a JSON array.
void append_pc_array(std::string* out, const uint32_t* words, const uint32_t* also, uint32_t s, uint32_t size,
                     uint32_t add)
{
    out->push_back('[');
    bool first = true;
    // With `also` given, a word is listed only when both bitmaps have its bit. Offset 0x80010 is
    // word 0x20004, that is bit 4 of u32 0x1000.
    for (uint32_t o = s; o + 4 <= s + size; o += 4) {
        const uint32_t w = o >> 2;
        if (!bit(words, w) || (also && !bit(also, w))) continue;
        if (!first) out->append(", ");
        first = false;
        append_hex_pc(out, o + add);
    }
    out->push_back(']');
}

bool any_word(const uint32_t* words, uint32_t s, uint32_t size)
{
    for (uint32_t o = s; o + 4 <= s + size; o += 4)
        if (bit(words, o >> 2)) return true;
    return false;
}

void append_key(std::string* out, const char* key)
{
    out->append("    \"");
    out->append(key);
    out->append("\": ");
}

void write_region(const CaptureEvidence* ev, uint32_t s, uint32_t e, bool* first, std::string* out)
{
    // One extra word after the region, left out only where RAM ends: with 2 MiB, e = 0x200000
    // gives guard 0, while a lone page at 0x80000 gives size 4100. The sum is 64-bit so that it
    // cannot wrap.
    const uint32_t guard = uint64_t(e) + 4 <= ev->ram_size ? 4u : 0u;
    const uint32_t size = e - s + guard;
    // This must come before the separator below, or a region without evidence would leave a stray
    // comma in the array.
    if (!any_word(ev->executed, s, size) && !any_word(ev->entries, s, size)) return;
    if (!*first) out->append(",\n");
    *first = false;
    char b[64];
    out->append("  {\n");
    append_key(out, "schema");
    out->append("\"korvinale overlay capture v3\",\n");
    append_key(out, "load_addr");
    // The mask keeps a page-aligned offset inside 8 MiB and the top bit makes it a KSEG0 address:
    // 0x80000 becomes 0x80080000.
    std::snprintf(b, sizeof b, "\"0x%08X\",\n", (s & ev->ram_mask & 0x7FF000u) | 0x80000000u);
    out->append(b);
    append_key(out, "size");
    std::snprintf(b, sizeof b, "%u,\n", size);
    out->append(b);
    append_key(out, "guard_bytes");
    std::snprintf(b, sizeof b, "%u,\n", guard);
    out->append(b);
    append_key(out, "bytes_b64");
    out->push_back('"');
    capture_base64(ev->ram + s, size, out);
    out->append("\",\n");
    append_key(out, "executed_pcs");
    append_pc_array(out, ev->executed, nullptr, s, size, 0x80000000u);
    out->append(",\n");
    append_key(out, "dispatch_entry_pcs");
    append_pc_array(out, ev->entries, nullptr, s, size, 0x80000000u);
    out->append(",\n");
    append_key(out, "dispatch_entry_segments");
    // Each list is the entries plane filtered by one segment plane, so an address entered through
    // two segments appears in both lists, each time with that segment's base added.
    out->append("{\"kuseg\": ");
    append_pc_array(out, ev->entries, ev->segments[0], s, size, 0);
    out->append(", \"kseg0\": ");
    append_pc_array(out, ev->entries, ev->segments[1], s, size, 0x80000000u);
    out->append(", \"kseg1\": ");
    append_pc_array(out, ev->entries, ev->segments[2], s, size, 0xA0000000u);
    out->append("},\n");
    append_key(out, "function_entry_pcs");
    out->append("[],\n");
    // These come from the dispatch entries again, not from the byte blobs that capture_seed_store
    // keeps.
    append_key(out, "seeds");
    append_pc_array(out, ev->entries, nullptr, s, size, 0x80000000u);
    out->append("\n  }");
}

// Every maximal run of pages of [from, to) set in the mask is a region.
void write_span(const CaptureEvidence* ev, const uint32_t* mask, uint32_t from, uint32_t to, bool* first,
                std::string* out)
{
    uint32_t p = from;
    while (p < to) {
        if (!page_set(mask, p)) {
            ++p;
            continue;
        }
        // q stops one past the run: pages 128 and 129 give the region 0x80000 to 0x82000.
        uint32_t q = p;
        while (q < to && page_set(mask, q)) ++q;
        write_region(ev, p << 12, q << 12, first, out);
        p = q;
    }
}

} // namespace

void capture_page_mask(uint32_t* mask, uint32_t page_words, uint32_t start, uint32_t end, bool margin,
                       const uint32_t* executed, uint32_t ram_size)
{
    std::memset(mask, 0, size_t(page_words) * sizeof(uint32_t));
    // An end beyond RAM is cut, and an empty or reversed range leaves the mask all zero.
    if (end > ram_size) end = ram_size;
    if (start >= end) return;
    const uint32_t pages = ram_size >> 12;
    uint32_t last = (end - 1) >> 12;
    // The range 0x80000 to 0x80800 covers page 128 only; the margin widens it to pages 127 to 129.
    // The two tests keep the margin inside RAM at both ends.
    if (margin && last + 1 < pages) ++last;
    uint32_t first = start >> 12;
    if (margin && start >= 4096) --first;
    for (uint32_t p = first; p <= last && p < page_words * 32; ++p) {
        bool any = false;
        // A page is 1024 words, hence 32 bitmap words of 32 bits: page 128 owns words 4096 to
        // 4127. Margin pages must pass this test too.
        for (uint32_t w = 0; w < 32 && !any; ++w) any = executed[p * 32 + w] != 0;
        if (any) mask[p >> 5] |= 1u << (p & 31);
    }
}

void capture_snapshot_text(const CaptureEvidence* ev, const uint32_t* mask, uint32_t page_words, std::string* out)
{
    out->clear();
    out->append("[\n");
    uint32_t end = page_words * 32;
    const uint32_t pages = ev->ram_size >> 12;
    if (end > pages) end = pages;
    uint32_t floor_page = ev->region_floor >> 12;
    // The clamps keep the three spans in order whatever the floor is. A floor of 0x98000 is page
    // 152 and gives 0-16, 16-152 and 152-512 with 2 MiB of RAM; a floor of 0x5000 is raised to
    // page 16, which leaves the middle span empty.
    if (floor_page < 16) floor_page = 16;
    if (floor_page > end) floor_page = end;
    bool first = true;
    // Three spans, so that no region crosses the kernel's 64 KiB or the overlay region floor.
    write_span(ev, mask, 0, end < 16 ? end : 16, &first, out);
    write_span(ev, mask, 16, floor_page, &first, out);
    write_span(ev, mask, floor_page, end, &first, out);
    out->append("\n]\n");
}

uint64_t capture_fnv64(const void* data, size_t size)
{
    // The basis is part of the history file names: with another value, known snapshots would be
    // stored again under new names. Empty input returns the basis itself.
    uint64_t h = 0x14650FB0739D0383ull;
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

void capture_base64(const uint8_t* data, size_t size, std::string* out)
{
    static const char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out->reserve(out->size() + (size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        const char q[4] = {k_alphabet[v >> 18], k_alphabet[(v >> 12) & 63], k_alphabet[(v >> 6) & 63],
                           k_alphabet[v & 63]};
        out->append(q, 4);
    }
    // One or two bytes are left over. The single byte 0x4D gives v = 0x4D0000, so indices 19 and
    // 16, and the output is "TQ==".
    if (i < size) {
        const uint32_t v = uint32_t(data[i]) << 16 | (i + 1 < size ? uint32_t(data[i + 1]) << 8 : 0u);
        out->push_back(k_alphabet[v >> 18]);
        out->push_back(k_alphabet[(v >> 12) & 63]);
        out->push_back(i + 1 < size ? k_alphabet[(v >> 6) & 63] : '=');
        out->push_back('=');
    }
}

// Dropping the line breaks lets a whole document stand on one line of the addendum log.
std::string capture_minify(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            out.push_back(c);
            // A character after a backslash is copied without being looked at, so an escaped quote
            // does not end the string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        if (c == '"') in_string = true;
        out.push_back(c);
    }
    return out;
}

void capture_json_string(const char* text, std::string* out)
{
    for (const char* p = text; p && *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04X", c);
            out->append(b);
        } else {
            if (c == '"' || c == '\\') out->push_back('\\');
            out->push_back(char(c));
        }
    }
}
