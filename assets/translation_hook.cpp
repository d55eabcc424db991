// The translation hook: at every guest function entry, a string argument whose hash has a
// translation is re-encoded into the game's character set, written below the guest stack
// pointer and the argument pointed at the copy; labels, messages and separators kept in RAM are
// patched in place once their bytes are found; font pixels are patched in VRAM after the uploads
// that bring them; unseen Japanese strings are captured for translators. Emulation thread only.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "assets/translation.h"
#include "core/bus.h"
#include "core/code_integrity.h"
#include "core/cpu_context.h"
#include "gpu/renderer.h"
#include "platform/env.h"

namespace {
// Longest string in bytes that is handled, for the scan as well as for the encoded translation. It
// also sets the reach of near_recent, so the 516 there must grow with it.
constexpr size_t k_scan_max = 512;

// Looks at the first character only, so "1" and "10" switch it on, while an unset variable, an
// empty one or "true" leaves it off.
bool switch_on(const char* name)
{
    const char* v = platform_env_get(name);
    return v && v[0] == '1';
}
bool little_endian_glyphs()
{
    // The static reads the environment once, at the first call; a later change has no effect. Only
    // translate_step asks for it: labels and in-place messages are written low byte first
    // regardless.
    static const bool on = switch_on("PSX_XLATE_LE");
    return on;
}
bool allow_control_bytes()
{
    // Lifts the control-byte check in translate_step, which otherwise leaves some nul-terminated
    // strings untranslated.
    static const bool on = switch_on("PSX_XLATE_ALLOW_NUL");
    return on;
}

// The physical RAM offset of a guest range, when the whole range lies in the machine's RAM: no
// mirror folds an address back, and nothing past the real RAM size is touched.
bool ram_range(uint32_t addr, uint32_t len, uint32_t* offset)
{
    // These bits must be clear, which limits the offset to below 8 MiB. The top three bits, the
    // segment, are not tested: 0x80012340 and 0x00012340 both give offset 0x12340, while
    // 0x1F800000 is refused.
    if ((addr & 0x1F800000u) != 0) return false;
    // 64 bits wide so that adding len cannot wrap round and pass the size test.
    const uint64_t phys = addr & 0x1FFFFFFFu;
    if (phys + len > bus_ram_size()) return false;
    *offset = uint32_t(phys);
    return true;
}
bool in_ram(uint32_t addr)
{
    uint32_t off;
    return ram_range(addr, 1, &off);
}
// Outside RAM this reads as 0, the same as a real zero byte; callers that must tell the two apart
// ask in_ram first.
uint8_t ram_byte(uint32_t addr)
{
    uint32_t off;
    return ram_range(addr, 1, &off) ? bus_ram_base()[off] : 0;
}
// False when any part of the range is outside RAM. An empty list equals any address in RAM, which
// is why inplace_pass skips messages with no source bytes.
bool ram_equals(uint32_t addr, const std::vector<uint8_t>& bytes)
{
    uint32_t off;
    if (!ram_range(addr, uint32_t(bytes.size()), &off)) return false;
    return std::memcmp(bus_ram_base() + off, bytes.data(), bytes.size()) == 0;
}
// All or nothing: a range that does not fit wholly in RAM leaves memory untouched and returns
// false. With update_code the same bytes also go to bus_update_code_image; the lasting patches ask
// for that, the temporary copy below the stack does not.
bool ram_write(uint32_t addr, const uint8_t* bytes, uint32_t len, bool update_code)
{
    uint32_t off;
    if (!ram_range(addr, len, &off)) return false;
    std::memcpy(bus_ram_base() + off, bytes, len);
    if (update_code) bus_update_code_image(addr, bytes, len);
    return true;
}

// Shift-JIS byte classes: the two halves of a double-byte character, then the single-byte
// characters, which are printable ASCII and half-width katakana. Trail bytes overlap ASCII, so
// text has to be walked from its start, pair by pair.
bool lead_byte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool trail_byte(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
bool single_char(uint8_t b) { return (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF); }

// UTF-8 to code points folded to ASCII (full-width forms to their ASCII, the ideographic space
// to a space, anything else past 0x7E to a space).
std::vector<uint32_t> decode_text(const std::string& text)
{
    std::vector<uint32_t> out;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    // Malformed input never stops the loop. A byte that starts no complete two- or three-byte
    // sequence becomes one space, so a four-byte character yields four spaces. Continuation bytes
    // are masked but not verified.
    for (size_t i = 0; i < n;) {
        uint32_t cp;
        const uint8_t b = p[i];
        if (b < 0x80) {
            cp = b, i += 1;
        } else if (b >= 0xC0 && b <= 0xDF && i + 1 < n) {
            cp = uint32_t(b & 0x1F) << 6 | (p[i + 1] & 0x3F), i += 2;
        } else if (b >= 0xE0 && b <= 0xEF && i + 2 < n) {
            cp = uint32_t(b & 0x0F) << 12 | uint32_t(p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F), i += 3;
        } else {
            cp = 0x20, i += 1;
        }
        // Example: EF BC A1 decodes to 0xFF21, and minus 0xFEE0 that is 0x41, 'A'. Control codes
        // below 0x20 pass through unchanged because the callers give 0x0A, 0x0C and 0x0D a
        // meaning.
        if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
        else if (cp == 0x3000) cp = 0x20;
        else if (cp >= 0x7F) cp = 0x20;
        out.push_back(cp);
    }
    return out;
}

// Code 0x8260 is stored as 60 82 with low_first and as 82 60 without.
void push_code(std::vector<uint8_t>& out, uint16_t code, bool low_first)
{
    if (low_first) {
        out.push_back(uint8_t(code));
        out.push_back(uint8_t(code >> 8));
    } else {
        out.push_back(uint8_t(code >> 8));
        out.push_back(uint8_t(code));
    }
}

// Overwrites each label still waiting for its source bytes to appear in RAM. The caller holds the
// mutex. Labels not found yet are counted into glyph_pending, and once that is zero xlate_hook
// stops calling this. A patched label is not looked at again, even if the game loads the original
// bytes once more.
void glyph_pass(XlateState& s)
{
    int32_t pending = 0;
    for (XlateGlyphLabel& g : s.glyph_labels) {
        if (g.patched || g.text.empty() || g.width == 0) continue;
        uint32_t room;
        if (g.src.size() > g.width || !ram_range(g.addr, g.width, &room) || !ram_equals(g.addr, g.src)) {
            ++pending;
            continue;
        }
        // Whole two-byte glyphs only. With width 5, w is 4: "ABC" is cut to "AB" and the fifth
        // byte stays as it was. Shorter text is padded with the full-width space 0x8140, so
        // nothing of the old label shows behind it.
        const uint32_t w = g.width & ~1u;
        std::vector<uint8_t> bytes;
        for (uint32_t cp : decode_text(g.text)) {
            if (bytes.size() + 2 > w) break;
            push_code(bytes, xlate_glyph_code(cp), true);
        }
        while (bytes.size() + 2 <= w) push_code(bytes, 0x8140, true);
        if (!bytes.empty()) ram_write(g.addr, bytes.data(), uint32_t(bytes.size()), true);
        g.patched = true;
    }
    s.glyph_pending = pending;
}

// Like glyph_pass, but for messages with control codes and a terminator, whose room is the length
// of their source bytes. The caller holds the mutex.
void inplace_pass(XlateState& s)
{
    int32_t pending = 0;
    for (XlateInplaceMessage& m : s.inplace) {
        if (m.patched || m.text.empty() || m.src.empty()) continue;
        if (!ram_equals(m.addr, m.src)) {
            ++pending;
            continue;
        }
        std::vector<uint8_t> bytes;
        for (uint32_t cp : decode_text(m.text)) {
            // Every character, control or glyph, becomes exactly two bytes, so the length stays
            // even and the trimming below, two bytes at a time, cannot split one.
            if (cp == 0x0D) bytes.insert(bytes.end(), {0x10, 0xFC});
            else if (cp == 0x0C) bytes.insert(bytes.end(), {0x30, 0xFC});
            else if (cp == 0x0A) bytes.insert(bytes.end(), {0xFE, 0xFF});
            else push_code(bytes, xlate_glyph_code(cp), true);
        }
        while (bytes.size() > m.src.size()) bytes.resize(bytes.size() - 2);
        // Happens when the source is a single byte and no glyph fits. Marking it patched keeps it
        // from being retried forever.
        if (bytes.empty()) {
            m.patched = true;
            continue;
        }
        // Source of 7 bytes: four glyphs (8 bytes) are trimmed to 6, one glyph is padded to 6, and
        // the terminator follows from offset 6. Without a terminator there is no padding either,
        // and the remaining source bytes keep their old content.
        if (m.term != k_xlate_term_none)
            while (bytes.size() + 2 <= m.src.size()) push_code(bytes, 0x8140, true);
        if (m.term == k_xlate_term_nul) bytes.push_back(0x00);
        else if (m.term == k_xlate_term_ffff) bytes.insert(bytes.end(), {0xFF, 0xFF});
        // The terminator may lie past the source bytes: written only where RAM is.
        if (!ram_write(m.addr, bytes.data(), uint32_t(bytes.size()), true)) {
            ++pending;
            continue;
        }
        m.patched = true;
    }
    s.inplace_pending = pending;
}

// Turns a full-width space, stored low byte first, into FF FF, which scan_string takes as the end
// of a string. Each separator is changed once; the caller holds the mutex.
void separator_pass(XlateState& s)
{
    int32_t pending = 0;
    static const uint8_t ff[2] = {0xFF, 0xFF};
    for (XlateMessageSeparator& sep : s.separators) {
        if (sep.done) continue;
        if (ram_equals(sep.addr, {0x40, 0x81})) {
            ram_write(sep.addr, ff, 2, true);
            sep.done = true;
        } else {
            ++pending;
        }
    }
    s.separators_pending = pending;
}

// One scanned string without its terminator; bytes past length are not initialised. A double-byte
// character counts in both chars and double_chars.
struct Scanned {
    uint8_t bytes[k_scan_max];
    size_t length = 0;
    XlateTerminator term = k_xlate_term_nul;
    int chars = 0, double_chars = 0;
};

// Copies the string at p up to 00, FF FF or the end of RAM; the last of these counts as a nul
// terminator. Returns false when no end comes within the limit, so an accepted string has at most
// 511 bytes.
bool scan_string(uint32_t p, Scanned* out)
{
    size_t n = 0;
    for (;;) {
        if (n >= k_scan_max) return false;
        const uint32_t a = p + uint32_t(n);
        if (!in_ram(a)) break;
        const uint8_t b = ram_byte(a);
        if (b == 0x00) break;
        if (b == 0xFF && in_ram(a + 1) && ram_byte(a + 1) == 0xFF) {
            out->term = k_xlate_term_ffff;
            break;
        }
        // A pair is taken whole so that its trail byte is not judged as a character of its own. A
        // lead byte without a valid trail byte is kept as a plain byte and not counted in chars.
        if (lead_byte(b) && in_ram(a + 1) && trail_byte(ram_byte(a + 1))) {
            if (n + 2 > k_scan_max) return false;
            out->bytes[n] = b;
            out->bytes[n + 1] = ram_byte(a + 1);
            n += 2;
            ++out->double_chars;
            ++out->chars;
            continue;
        }
        if (single_char(b)) ++out->chars;
        // Control bytes are stored too, uncounted, since they are part of the text that gets
        // hashed.
        out->bytes[n++] = b;
    }
    if (n >= k_scan_max) return false;
    out->length = n;
    return true;
}

// Tells text from binary data that happens to contain valid pairs, by counting pairs from the
// commonly used rows and pairs from the kana rows.
bool looks_japanese(const Scanned& s)
{
    int pairs = 0, common = 0, kana = 0;
    for (size_t i = 0; i < s.length;) {
        const uint8_t b = s.bytes[i];
        if (i + 1 < s.length && lead_byte(b) && trail_byte(s.bytes[i + 1])) {
            const uint8_t t = s.bytes[i + 1];
            ++pairs;
            if ((b >= 0x81 && b <= 0x83) || (b >= 0x88 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA)) ++common;
            // In row 0x82, trail bytes from 0x4F up include the full-width digits and letters as
            // well as hiragana, so those count here too.
            if ((b == 0x82 && t >= 0x4F) || b == 0x83) ++kana;
            i += 2;
        } else {
            ++i;
        }
    }
    // At least 80% of the pairs must be common (8 of 10 pass, 7 do not), and common pairs must
    // fill at least half of the bytes: a 10-byte string needs three.
    return kana >= 2 && pairs >= 1 && 5 * common >= 4 * pairs && size_t(4 * common) >= s.length;
}

void capture_step(XlateState& s, const CpuContext* ctx, uint32_t pc, uint32_t p, const Scanned& str, uint64_t key)
{
    // Accepts only a pointer to the start of a string. A game that steps through a message passes
    // pointers into its middle, and each tail would otherwise be captured as a new string.
    const bool after_terminator = !in_ram(p - 1) || ram_byte(p - 1) == 0x00 ||
                                  (ram_byte(p - 1) == 0xFF && in_ram(p - 2) && ram_byte(p - 2) == 0xFF);
    if (!after_terminator || str.length < 4 || !looks_japanese(str)) return;
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.captures.find(key);
    // A known string only gets its count raised and its latest address and callers noted; this
    // goes on even when the table is full and new strings are refused.
    if (it != s.captures.end()) {
        ++it->second.count;
        it->second.addr = p, it->second.pc = pc, it->second.ra = ctx->gpr[31];
        return;
    }
    if (s.captures.size() >= k_xlate_max_captures) return;
    XlateCapture c;
    c.hash = key;
    // At most 96 bytes are kept, while length holds the full size, so a dump can show fewer bytes
    // than its "len".
    c.stored = uint8_t(std::min<size_t>(str.length, 96));
    std::memcpy(c.bytes, str.bytes, c.stored);
    c.length = uint16_t(str.length);
    c.term = str.term;
    c.addr = p, c.pc = pc, c.ra = ctx->gpr[31];
    c.count = 1;
    // Decided once, at the first capture; seeing the string again does not refresh it.
    c.translated = s.entries.count(key) != 0;
    s.captures.emplace(key, c);
}

// Replaces one argument: looks up the key, encodes the translation, writes it below the stack and
// points the register at it. Each early return leaves the register and guest memory as they were.
void translate_step(XlateState& s, CpuContext* ctx, int reg, const Scanned& str, uint64_t key)
{
    std::string text;
    XlateTerminator entry_term;
    {
        // The text is copied out under the lock because a reload can change the table; the
        // encoding then runs without holding it.
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.entries.find(key);
        if (it == s.entries.end()) return;
        text = it->second.text;
        entry_term = it->second.term;
    }
    if (str.term == k_xlate_term_nul && !allow_control_bytes())
        for (size_t i = 0; i < str.length;) {
            const uint8_t b = str.bytes[i];
            if (i + 1 < str.length && lead_byte(b) && trail_byte(str.bytes[i + 1])) {
                i += 2;
                continue;
            }
            // Other control bytes in a nul-terminated string suggest data rather than text, so the
            // argument is left alone.
            if (b < 0x20 && b != 0x0A && b != 0x10) return;
            ++i;
        }
    std::vector<uint8_t> first;
    for (uint32_t cp : decode_text(text)) {
        if (cp == 0x0D || cp == 0x0C || cp == 0x0A) first.push_back(uint8_t(cp));
        else push_code(first, xlate_glyph_code(cp), little_endian_glyphs());
    }
    // An entry's own terminator wins unless it is nul, the default; then the one found in memory
    // is used. An entry with none still gets a closing 00 below.
    const XlateTerminator term = entry_term != k_xlate_term_nul ? entry_term : str.term;
    std::vector<uint8_t> out;
    // Controls can be told from glyphs byte by byte here because no byte of a code from
    // xlate_glyph_code is below 0x40. A line break survives only in FF FF strings and is dropped
    // in others.
    for (uint8_t b : first) {
        if (b == 0x0A) {
            if (term == k_xlate_term_ffff) out.insert(out.end(), {0xFE, 0xFF});
        } else if (b == 0x0D) {
            out.insert(out.end(), {0x10, 0xFC});
        } else if (b == 0x0C) {
            out.insert(out.end(), {0x30, 0xFC});
        } else {
            out.push_back(b);
        }
    }
    const uint32_t sp = ctx->gpr[29];
    // Example: sp 0x801FFF04 is aligned to 0x801FFF00 and gives 0x801FF600. The distance leaves
    // the called function stack space above the copy, which takes at most 514 bytes with its
    // terminator.
    const uint32_t scratch = (sp & ~7u) - 0x900;
    if (out.empty() || !in_ram(scratch) || sp < 0x80001000u || out.size() > k_scan_max ||
        ((scratch + uint32_t(out.size()) + 2) & 0x1800000u) != 0)
        return;
    if (term == k_xlate_term_ffff) out.insert(out.end(), {0xFF, 0xFF});
    else out.push_back(0x00);
    if (!ram_write(scratch, out.data(), uint32_t(out.size()), false)) return;
    // A ring of the last 32 copy addresses, read by near_recent; the 33rd overwrites the first.
    const uint64_t slot = s.recent_index.fetch_add(1, std::memory_order_relaxed);
    s.recent[slot % 32] = scratch;
    ctx->gpr[reg] = scratch;
    s.hits.fetch_add(1, std::memory_order_relaxed);
}

// True when p points at or into a recent copy. Translated text is often handed on to further
// functions, and without this test it would be scanned again at each one. 516 covers the longest
// copy, 512 bytes plus a two-byte terminator; zero marks an unused slot.
bool near_recent(const XlateState& s, uint32_t p)
{
    for (uint32_t r : s.recent)
        if (r != 0 && p >= r && p - r < 516) return true;
    return false;
}

// Appends printf text to a bounded buffer.
struct Out {
    char* buf;
    int size;
    int len;
};
void put(Out& o, const char* fmt, ...)
{
    if (o.len >= o.size - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(o.buf + o.len, size_t(o.size - o.len), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what fitted, hence the clamp: size 100, len 90
    // and a result of 30 give 99. So len never passes size - 1 and the buffer stays terminated.
    if (n > 0) o.len = std::min(o.size - 1, o.len + n);
}
// A text as the inside of a JSON string: quote and backslash escaped, control bytes as \u00XX.
std::string json_text(const std::string& text)
{
    std::string out;
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and get escaped as
    // control bytes; they are copied as they are.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

// Writes the captures as a JSON array in the map's own order, which is unspecified. The caller
// holds the mutex.
void capture_dump(XlateState& s, Out& o, bool only_untranslated)
{
    put(o, "[");
    bool first = true;
    for (const auto& [hash, c] : s.captures) {
        if (only_untranslated && c.translated) continue;
        // An entry, with up to 192 hex digits, fits in 512 characters, so stopping here ends the
        // list after a whole entry and keeps room for the bracket. A buffer of 512 or less gives
        // an empty array.
        if (o.len > o.size - 512) break;
        put(o, "%s{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
               "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
            first ? "" : ",", (unsigned long long)hash, c.addr, c.pc, c.ra, unsigned(c.length),
            (unsigned long long)c.count, c.term == k_xlate_term_ffff ? "ffff" : "nul", c.translated ? "true" : "false");
        first = false;
        for (uint8_t i = 0; i < c.stored && o.len < o.size - 4; ++i) put(o, "%02x", c.bytes[i]);
        put(o, "\"}");
    }
    put(o, "]");
}
}  // namespace

// Digits and letters are contiguous in Shift-JIS, so 'C' is 0x8260 + 2 = 0x8262. Characters
// without a case, such as '#', '{' or a control code, become the full-width space.
uint16_t xlate_glyph_code(uint32_t c)
{
    if (c >= '0' && c <= '9') return uint16_t(0x824F + (c - '0'));
    if (c >= 'A' && c <= 'Z') return uint16_t(0x8260 + (c - 'A'));
    if (c >= 'a' && c <= 'z') return uint16_t(0x8281 + (c - 'a'));
    switch (c) {
    case '!': return 0x8149;
    case '"': return 0x8168;
    case '$': return 0x8190;
    case '%': return 0x8193;
    case '&': return 0x8195;
    case '\'': return 0x8166;
    case '(': return 0x8169;
    case ')': return 0x816A;
    case '*': return 0x8196;
    case '+': return 0x817B;
    case ',': return 0x8143;
    case '-': return 0x817C;
    case '.': return 0x8144;
    case '/': return 0x815E;
    case ':': return 0x8146;
    case ';': return 0x8147;
    case '<': return 0x8183;
    case '=': return 0x8181;
    case '>': return 0x8184;
    case '?': return 0x8148;
    case '@': return 0x8197;
    case '[': return 0x816D;
    case ']': return 0x816E;
    case '_': return 0x8151;
    default: return 0x8140;
    }
}

bool xlate_hook_wanted()
{
    const XlateState& s = xlate_state();
    // Relaxed order is enough: the flags publish no data, and the translation entries are read
    // under the mutex.
    return s.apply.load(std::memory_order_relaxed) || s.capture.load(std::memory_order_relaxed);
}

void xlate_hook(CpuContext* ctx, uint32_t pc)
{
    XlateState& s = xlate_state();
    const bool capture = s.capture.load(std::memory_order_relaxed), apply = s.apply.load(std::memory_order_relaxed);
    if (!capture && !apply) return;
    const uint64_t n = s.calls.fetch_add(1, std::memory_order_relaxed);
    // The passes compare RAM with each waiting item, so they run on calls 0, 512, 1024 and so on,
    // not on each one. A patch can therefore land up to 511 calls after its bytes appear.
    if (apply && n % 512 == 0) {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.glyph_pending > 0) glyph_pass(s);
        if (s.inplace_pending > 0) inplace_pass(s);
        if (s.separators_pending > 0) separator_pass(s);
    }
    // Registers 4 to 7 are a0 to a3, the MIPS argument registers; strings passed on the stack are
    // not seen.
    for (int reg = 4; reg <= 7; ++reg) {
        const uint32_t p = ctx->gpr[reg];
        if (!in_ram(p)) continue;
        const uint8_t b = ram_byte(p);
        if (!single_char(b) && !lead_byte(b)) continue;
        if (near_recent(s, p)) continue;
        Scanned str;
        if (!scan_string(p, &str)) continue;
        // Drops short accidental matches: "AB" is refused, two double-byte characters or three of
        // any kind go on.
        if (str.double_chars < 2 && str.chars < 3) continue;
        // The terminator is not hashed, so the same text ending in 00 or in FF FF has the same
        // key.
        const uint64_t key = xlate_hash(str.bytes, str.length);
        if (capture) capture_step(s, ctx, pc, p, str, key);
        if (apply) translate_step(s, ctx, reg, str, key);
    }
}

int xlate_apply_vram_patches(int32_t x, int32_t y, int32_t w, int32_t h, bool force)
{
    XlateState& s = xlate_state();
    int applied = 0;
    for (XlateVramPatch& p : s.vram_patches) {
        // Without force a patch must lie wholly inside the rectangle; one that is only partly
        // covered is skipped. The sums are 64-bit so that large coordinates cannot overflow.
        if (!force && !(p.x >= x && p.y >= y && int64_t(p.x) + p.w <= int64_t(x) + w && int64_t(p.y) + p.h <= int64_t(y) + h))
            continue;
        bool match = true;
        for (int32_t r = 0; r < p.h && match; ++r)
            for (int32_t c = 0; c < p.w; ++c)
                if (renderer_vram_read(p.x + c, p.y + r) != p.src[size_t(r) * p.w + c]) {
                    match = false;
                    break;
                }
        if (!match) continue;
        for (int32_t r = 0; r < p.h; ++r)
            for (int32_t c = 0; c < p.w; ++c) renderer_poke(p.x + c, p.y + r, p.dst[size_t(r) * p.w + c]);
        ++p.applied;
        ++applied;
    }
    return applied;
}

void xlate_patch_vram(int32_t x, int32_t y, int32_t w, int32_t h)
{
    XlateState& s = xlate_state();
    // Tested before locking, so uploads cost almost nothing when there is no patch or translation
    // is off.
    if (s.vram_patch_count.load(std::memory_order_relaxed) == 0 || !s.apply.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(s.mutex);
    xlate_apply_vram_patches(x, y, w, h, false);
}

int xlate_command(const char* sub, char* buffer, int size)
{
    if (!buffer || size < 1) return 0;
    buffer[0] = 0;
    XlateState& s = xlate_state();
    // Held for the whole command, as xlate_load_tables and xlate_apply_vram_patches require;
    // neither may lock it again, since std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(s.mutex);
    Out o{buffer, size, 0};
    const std::string cmd = sub ? sub : "stats";
    if (cmd == "stats") {
        uint64_t vram_applied = 0;
        for (const XlateVramPatch& p : s.vram_patches) vram_applied += p.applied;
        size_t glyph_patched = 0, inplace_patched = 0;
        for (const XlateGlyphLabel& g : s.glyph_labels) glyph_patched += g.patched ? 1 : 0;
        for (const XlateInplaceMessage& m : s.inplace) inplace_patched += m.patched ? 1 : 0;
        put(o,
            "{\"lang\":\"%s\",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%llu,"
            "\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,"
            "\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
            json_text(s.language).c_str(), s.apply ? "true" : "false", s.capture ? "true" : "false", s.entries.size(),
            s.captures.size(), (unsigned long long)s.calls.load(std::memory_order_relaxed),
            (unsigned long long)s.hits.load(std::memory_order_relaxed), s.glyph_labels.size(), glyph_patched,
            s.glyph_pending, s.vram_patches.size(), (unsigned long long)vram_applied, s.inplace.size(), inplace_patched,
            s.inplace_pending);
    } else if (cmd == "reload") {
        xlate_load_tables();
        put(o, "{\"reloaded\":true,\"entries\":%zu}", s.entries.size());
    } else if (cmd == "vpatch") {
        // Tries every patch, wherever it lies, but each must still match its source pixels. With
        // translation off nothing is written and the list is only reported.
        const int now = s.apply ? xlate_apply_vram_patches(0, 0, 1024, 512, true) : 0;
        put(o, "{\"applied_now\":%d,\"patches\":[", now);
        bool first = true;
        for (const XlateVramPatch& p : s.vram_patches) {
            if (o.len > size - 160) break;
            put(o, "%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",", p.x, p.y, p.w, p.h,
                (unsigned long long)p.applied);
            first = false;
        }
        put(o, "]}");
    } else if (cmd == "glyph") {
        put(o, "[");
        bool first = true;
        for (const XlateGlyphLabel& g : s.glyph_labels) {
            if (o.len > size - 256) break;
            put(o, "%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"%s\"}", first ? "" : ",", g.addr, g.width,
                g.patched ? "true" : "false", json_text(g.text).c_str());
            first = false;
        }
        put(o, "]");
    } else {
        capture_dump(s, o, cmd == "todo");
    }
    // The length without the terminating zero.
    return o.len;
}
