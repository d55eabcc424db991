// The last-run report writer. It runs from fatal_halt, from the exit handler and from the
// fault and abort handlers, so it only uses async-signal-safe means: one static 8 MiB
// buffer, static scratch buffers, the safe formatter and the platform's signal-safe publish
// (a unique temporary file beside the report, synced, then renamed over it). The file is
// published twice: first without the native stack scan (a complete report even if the scan
// faults), then with it.
#include <atomic>
#include <cstdarg>
#include <cstring>

#include "diag/crash.h"
#include "diag/crash_links.h"
#include "diag/diag_probes.h"
#include "diag/safe_format.h"
#include "diag/trace.h"
#include "diag/watchdog.h"
#include "diag/xprobe.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/thread.h"

namespace {

// The size includes the terminating zero, so the write position may reach at most k_report_limit,
// the index of the last byte. The writers below keep to that bound, and the buffer stays a
// terminated string.
constexpr size_t k_report_size = 8388608;      // 8 MiB
constexpr size_t k_report_limit = k_report_size - 1;
constexpr char k_report_name[] = "psx_last_run_report.json";

char g_report[k_report_size];
// Set before each of the two publishes, so after the first it is the length of the version without
// the stack scan, and after the second that of the complete text.
size_t g_report_length = 0;  // length of the last full report
// Scratch buffers of the members produced by other writers.
char g_counters_text[8 * 1024];
char g_stack_profile_text[24576];
char g_xprobe_text[1024 * 1024];
char g_ce_profile_text[49152];
// Preformatted target path and the publish in progress (static: too large for a stack).
char g_report_path[4096] = "psx_last_run_report.json";
// Shared by all publishes, so it may only be used while the writer slot is held.
PlatformRawPublish g_publish;

// One page of the native stack scan.
uint64_t g_scan_page[512];

// The thread writing a report now (0 = none). Reports are written one at a time.
std::atomic<uint64_t> g_writer{0};

// Ends the object as well as the member. Appended to the members written so far, it makes the
// first version a closed JSON document.
const char k_native_null[] = "  \"native_stack\": null\n}\n";

// Appends fixed text whole or not at all: text that does not fit leaves both the buffer and the
// position unchanged. The position moves past the text but not past its terminator, so the next
// append overwrites that zero.
void lit(size_t* pos, const char* text)
{
    size_t n = std::strlen(text);
    if (*pos + n > k_report_limit) return;
    std::memcpy(g_report + *pos, text, n);
    *pos += n;
    g_report[*pos] = 0;
}

// Escapes the reason: backslash and quote get a backslash, characters below 0x20 are
// dropped, copying stops when the output position plus 2 reaches the buffer size.
void escape_reason(const char* in, char* out, size_t size)
{
    size_t o = 0;
    // One pass can add two characters, and the terminator needs one more. Checking for all three
    // up front means an escape pair is never cut between its backslash and the character it
    // protects. A null input gives an empty string.
    for (const char* p = in ? in : ""; *p && o + 2 < size; ++p) {
        // Through a signed char, bytes from 0x80 up would be negative and fall under the control
        // character test, which would drop the bytes of UTF-8 text.
        unsigned char c = (unsigned char)*p;
        if (c < 0x20) continue;
        if (c == '\\' || c == '"') out[o++] = '\\';
        out[o++] = (char)c;
    }
    out[o] = 0;
}

// Escapes the degraded reason: backslash and quote get a backslash, characters below 0x21
// become blanks; copying stops when the next position plus 3 would pass size - 1.
void escape_degraded(const char* in, char* out, size_t size)
{
    size_t o = 0;
    for (const char* p = in ? in : ""; *p && o + 3 <= size - 1; ++p) {
        unsigned char c = (unsigned char)*p;
        if (c == '\\' || c == '"') {
            out[o++] = '\\';
            out[o++] = (char)c;
        } else {
            // Control characters such as a newline may not stand raw in a JSON string, so they
            // turn into a blank here. The blank itself, 0x20, is also below 0x21 and maps to
            // itself.
            out[o++] = c < 0x21 ? ' ' : (char)c;
        }
    }
    out[o] = 0;
}

// UTC "%Y-%m-%dT%H:%M:%SZ" without the C library's time conversion (not signal-safe).
void utc_timestamp(char* out, size_t size)
{
    // A negative wall time leaves this empty string as the timestamp. It also means that secs is
    // not negative below, so the truncating divisions act as floor divisions.
    out[0] = 0;
    const int64_t now = platform_wall_time_s();
    if (now < 0) return;
    long long secs = now;
    long long days = secs / 86400, rem = secs % 86400;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    long long z = days + 719468;
    // The day count is shifted to start at 1 March of year 0, and 146097 days make one 400-year
    // cycle. For 1970-01-01 days is 0, z is 719468, era is 4 and doe is 135080.
    long long era = z / 146097;
    long long doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. For doe 135080 this is (135080 - 92 + 3 - 0)
    // / 365 = 369, so y becomes 369 + 1600 = 1969, a year that starts in March.
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, which puts the leap day at the end of the year. With doy 306,
    // mp is 1532 / 153 = 10 and d is 306 - 306 + 1 = 1.
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next calendar year. In the example mp 10 gives month 1,
    // so 1969 becomes 1970 and the result is 1970-01-01.
    if (m <= 2) ++y;
    safe_format(out, size, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", y, m, d, rem / 3600, (rem / 60) % 60, rem % 60);
}

// Reads the guest word at addr for the jal_target peek; false when it is not in RAM or
// the scratchpad.
bool guest_word(uint32_t addr, uint32_t* out)
{
    uint32_t phys = addr & 0x1FFFFFFFu;
    // Dropping the top three bits makes the segment mirrors of an address equal, and dropping the
    // low ten matches the whole 1 KiB scratchpad. It is tested before RAM because its physical
    // address lies above the RAM window.
    if ((addr & 0x1FFFFC00u) == 0x1F800000u) {
        uint8_t* sp = diag_probes.scratchpad_base();
        uint32_t off = phys - 0x1F800000u;
        if (!sp || off + 4 > 1024) return false;
        std::memcpy(out, sp + off, 4);
        return true;
    }
    uint8_t* ram = diag_probes.ram_base();
    uint32_t size = diag_probes.ram_size();
    // RAM answers in the first 8 MiB of physical space, and the mask folds mirrors onto the real
    // memory. The check that follows is done in 64 bits so that off + 4 cannot wrap.
    if (!ram || phys >= 0x800000u) return false;
    uint32_t off = phys & diag_probes.ram_mask();
    if ((uint64_t)off + 4 > size) return false;
    std::memcpy(out, ram + off, 4);
    return true;
}

// Appends the native stack scan members (between "native_stack": { and its close).
void native_stack(size_t* pos, const PlatformFault* fault)
{
    // If no text range is known, text_hi stays 0: both offsets are reported as 0, the scan is
    // skipped, and the member still comes out well formed with empty arrays.
    uint64_t base = 0, text_lo = 0, text_hi = 0;
    platform_exe_text(&base, &text_lo, &text_hi);
    uint64_t lo_rva = text_hi ? text_lo - base : 0, hi_rva = text_hi ? text_hi - base : 0;
    crash_report_printf(pos,
                        "  \"native_stack\": {\n    \"module_base\": \"0x%llX\",\n    \"text_lo_rva\": \"0x%llX\",\n"
                        "    \"text_hi_rva\": \"0x%llX\",\n    \"frames\": [",
                        (unsigned long long)base, (unsigned long long)lo_rva, (unsigned long long)hi_rva);

    int total_frames = 0, runs = 0;
    uint32_t hist_rva[24];
    uint32_t hist_n[24];
    int hist_count = 0;
    if (text_hi != 0) {
        volatile uint64_t marker = 0;
        // After a fault the scan starts at the stack pointer of the faulting code, not in the
        // handler's own frames. Without a fault the address of a local variable serves as the
        // current stack position.
        uint64_t start = fault ? fault->rsp : (uint64_t)(uintptr_t)&marker;
        // Return addresses sit in 8-byte aligned slots, so the start is rounded down to one.
        start &= ~(uint64_t)7;
        uint64_t end = ~(uint64_t)0;
        uint64_t stack_lo = 0, stack_hi = 0;
        platform_main_stack_bounds(&stack_lo, &stack_hi);
        if (platform_is_main_thread() && stack_hi && start < stack_hi) end = stack_hi;
        else end = start + (64ull << 20);  // other threads: until memory stops being readable
        bool have_run = false;
        uint32_t run_rva = 0;
        int run_n = 0;
        uint64_t addr = start;
        while (addr + 8 <= end && total_frames < 300000) {
            // Each read stops at a page end, so it fits the 512-entry page buffer and an
            // unreadable page costs nothing already read. From 0x7FFC1238 the chunk ends at
            // 0x7FFC2000: 3528 bytes, or 441 slots.
            uint64_t chunk_end = (addr | 4095) + 1;
            if (chunk_end > end) chunk_end = end;
            size_t want = (size_t)(chunk_end - addr);
            size_t got = platform_safe_read(addr, g_scan_page, want);
            size_t slots = got / 8;
            for (size_t i = 0; i < slots && total_frames < 300000; ++i) {
                uint64_t x = g_scan_page[i];
                // A candidate must point into the program's text. The margin of 7 at the low end
                // keeps the bytes looked at in front of it, down to b[-6], inside the text too,
                // which is why they are read directly.
                if (!(x >= text_lo + 7 && x < text_hi)) continue;
                const uint8_t* b = (const uint8_t*)(uintptr_t)x;
                bool call = b[-5] == 0xE8 || (b[-3] == 0xFF && ((b[-2] & 0xF8) == 0x10 || (b[-2] & 0xF8) == 0xD0)) ||
                            (b[-6] == 0xFF && b[-5] == 0x15) || (b[-4] == 0xFF && (b[-3] & 0xF8) == 0x50);
                if (!call) continue;
                uint32_t rva = (uint32_t)(x - base);
                ++total_frames;
                int h = 0;
                while (h < hist_count && hist_rva[h] != rva) ++h;
                // The histogram holds the first 24 distinct addresses found. Later new addresses
                // get no entry, while known ones go on being counted even after the run list is
                // full.
                if (h < hist_count) ++hist_n[h];
                else if (hist_count < 24) {
                    hist_rva[hist_count] = rva;
                    hist_n[hist_count++] = 1;
                }
                // Equal neighbours among the accepted addresses are folded into one run, which
                // keeps deep recursion short. Addresses A, A, A, B give A with n 3 and then B with
                // n 1. Slots rejected above do not break a run.
                if (have_run && rva == run_rva) {
                    ++run_n;
                } else {
                    if (have_run && runs < 256) {
                        crash_report_printf(pos, "%s{\"rva\":\"0x%X\",\"n\":%d}", runs ? "," : "", run_rva, run_n);
                        ++runs;
                    }
                    have_run = true;
                    run_rva = rva;
                    run_n = 1;
                }
            }
            // A short read means the readable memory has ended. This is the normal way out for
            // threads whose stack bounds are not known.
            if (got < want) break;
            addr = chunk_end;
        }
        // A run is written only when a different address follows it, so the last one is still
        // pending here.
        if (have_run && runs < 256) {
            crash_report_printf(pos, "%s{\"rva\":\"0x%X\",\"n\":%d}", runs ? "," : "", run_rva, run_n);
            ++runs;
        }
    }
    crash_report_printf(pos, "],\n    \"total_frames\": %d,\n    \"runs_emitted\": %d,\n    \"histogram\": [", total_frames,
                        runs);
    for (int h = 0; h < hist_count; ++h)
        crash_report_printf(pos, "%s{\"rva\":\"0x%X\",\"n\":%u}", h ? "," : "", hist_rva[h], hist_n[h]);
    lit(pos, "]\n  },\n");
}

// The "seh" block: what the fault handler learnt about the fault.
void fault_block(size_t* pos, const PlatformFault* f)
{
    static const char* const access_names[] = {"read", "write", "execute"};
    bool memory = f->access >= 0 && f->access <= 2;
    uint64_t stack_lo = 0, stack_hi = 0;
    // The bounds describe the main thread's stack only. For a fault on another thread both are
    // reported as 0.
    if (platform_is_main_thread()) platform_main_stack_bounds(&stack_lo, &stack_hi);
    crash_report_printf(pos,
                        "  \"seh\": {\n    \"code\": \"0x%08lX\",\n    \"address\": \"%p\",\n    \"access\": \"%s\",\n"
                        "    \"fault_addr\": \"0x%p\",\n    \"rip\": \"0x%llX\",\n    \"rsp\": \"0x%llX\",\n"
                        "    \"stack_base\": \"0x%llX\",\n    \"stack_limit\": \"0x%llX\",\n",
                        (unsigned long)f->signo, (void*)(uintptr_t)f->rip, memory ? access_names[f->access] : "?",
                        (void*)(uintptr_t)(memory ? f->fault_addr : 0), (unsigned long long)f->rip,
                        (unsigned long long)f->rsp, (unsigned long long)stack_hi, (unsigned long long)stack_lo);
    crash_report_printf(pos,
                        "    \"thread_id\": %lu,\n    \"registers\": {\"rax\":\"0x%llX\",\"rcx\":\"0x%llX\",\"rdx\":\"0x%llX\","
                        "\"r8\":\"0x%llX\",\"r9\":\"0x%llX\"},\n",
                        (unsigned long)platform_thread_id(), (unsigned long long)f->rax, (unsigned long long)f->rcx,
                        (unsigned long long)f->rdx, (unsigned long long)f->r8, (unsigned long long)f->r9);
    const char* path = nullptr;
    uint64_t mbase = 0;
    int exec = 0;
    char module[520];
    // Without a module the name becomes "?" and the base 0, so the module offset printed below
    // equals the full instruction address.
    if (platform_module_for(f->rip, &path, &mbase, &exec)) {
        escape_reason(path, module, sizeof module);
    } else {
        module[0] = '?';
        module[1] = 0;
        mbase = 0;
    }
    crash_report_printf(pos, "    \"module\": \"%s\",\n    \"module_base\": \"%p\",\n    \"module_offset\": \"0x%llX\",\n",
                        module, (void*)(uintptr_t)mbase, (unsigned long long)(f->rip - mbase));
    lit(pos, "    \"stack_scan\": [");
    int listed = 0;
    uint64_t slots[512];
    // Copies up to 4 KiB from the faulting stack pointer through the guarded read, because that
    // pointer may itself be bad. A partial read just shortens the list.
    size_t got = platform_safe_read(f->rsp & ~(uint64_t)7, slots, sizeof slots) / 8;
    for (size_t i = 0; i < got && listed < 24; ++i) {
        uint64_t v = slots[i];
        if (v < 0x10000) continue;
        // Unlike the native stack scan, this accepts addresses in any executable module and does
        // not look for a call in front of them, so stale values and function pointers can be
        // listed too.
        if (!platform_module_for(v, &path, &mbase, &exec) || !exec) continue;
        const char* name = path;
        for (const char* p = path; *p; ++p)
            if (*p == '/') name = p + 1;
        char escaped[520];
        escape_reason(name, escaped, sizeof escaped);
        crash_report_printf(pos, "%s\n      {\"module\": \"%s\", \"offset\": \"0x%llX\"}", listed ? "," : "", escaped,
                            (unsigned long long)(v - mbase));
        ++listed;
    }
    lit(pos, "\n    ]\n  },\n");
}

// Runs a writer into its scratch buffer and adds the result as one member. The key is written only
// once there is a value, so a writer that returns 0 or less leaves the member out entirely.
void append_member(size_t* pos, const char* key, char* scratch, int size, int (*writer)(char*, int))
{
    int n = writer(scratch, size);
    if (n <= 0) return;
    // Covers a writer that returns the length it wanted instead of the length it stored, so the
    // terminator stays inside the scratch buffer.
    if (n >= size) n = size - 1;
    scratch[n] = 0;
    lit(pos, key);
    lit(pos, scratch);
    lit(pos, ",\n");
}

// Gives no result to the caller: when the publish cannot begin, the text remains available in
// g_report.
void publish(const char* text, size_t length)
{
    if (platform_raw_publish_begin(&g_publish, g_report_path) != 0) return;
    platform_raw_publish_write(&g_publish, text, length);
    platform_raw_publish_commit(&g_publish, true);
}

// Gives the optional link the signature append_member expects. An unset link returns 0, which
// omits the member.
int stack_profile_writer(char* buf, int size)
{
    int (*writer)(char*, int) = crash_links()->stack_profile_json;
    return writer ? writer(buf, size) : 0;
}

// Takes the writer slot; false when this thread already holds it (a fault inside the
// writer) or another writer did not finish within ten seconds.
bool writer_enter()
{
    // The slot stores the thread id, so that a failed exchange, which loads the holder into
    // expected, can tell a nested call from a busy slot. Waiting for itself would never end, so
    // the nested call returns at once.
    uint64_t self = (uint64_t)platform_thread_id();
    for (int waited_ms = 0;; ++waited_ms) {
        uint64_t expected = 0;
        if (g_writer.compare_exchange_strong(expected, self)) return true;
        if (expected == self || waited_ms >= 10000) return false;
        platform_sleep_ns(1000000);
    }
}

// Must follow the last use of the shared buffers, since a waiting thread may start to overwrite
// them right away.
void writer_leave() { g_writer.store(0); }

} // namespace

// Appends formatted text whole or not at all. When formatting fails or the result does not fit,
// the terminator is put back at the old position, so no half-written piece remains and later calls
// continue from there.
void crash_report_printf(size_t* pos, const char* fmt, ...)
{
    if (*pos >= k_report_limit) return;
    va_list ap;
    va_start(ap, fmt);
    size_t room = k_report_size - *pos;
    int n = safe_vformat(g_report + *pos, room, fmt, ap);
    va_end(ap);
    if (n < 0 || (size_t)n >= room) {
        g_report[*pos] = 0;
        return;
    }
    *pos += (size_t)n;
}

// Appends one object with the guest address as given, the number of bytes really available and
// their hex digits. An address outside RAM and scratchpad, or memory that is not there, gives len
// 0 and an empty string, so src is never read while null.
void crash_report_peek(size_t* pos, const char* name, uint32_t addr, int len, int comma)
{
    uint32_t phys = addr & 0x1FFFFFFFu;
    const uint8_t* src = nullptr;
    int n = 0;
    if ((addr & 0x1FFFFC00u) == 0x1F800000u) {
        uint8_t* sp = diag_probes.scratchpad_base();
        uint32_t off = phys - 0x1F800000u;
        if (sp && len > 0) {
            // Cuts the length at the end of the scratchpad. For address 0x1F8003F0 and len 64, off
            // is 1008 and n becomes 16.
            n = (off + (uint32_t)len > 1024) ? (int)(1024 - off) : len;
            src = sp + off;
        }
    } else if (phys < 0x800000u && diag_probes.ram_base() && len > 0) {
        uint32_t off = phys & diag_probes.ram_mask();
        uint32_t size = diag_probes.ram_size();
        // Signed 64-bit arithmetic lets an offset beyond the RAM size show as a negative amount,
        // which the next line turns into 0.
        long long avail = (long long)size - (long long)off;
        n = (long long)len > avail ? (int)(avail > 0 ? avail : 0) : len;
        src = diag_probes.ram_base() + off;
    }
    crash_report_printf(pos, "%s\"%s\":{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", comma ? "," : "", name, addr, n);
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < n && *pos + 2 < k_report_limit; ++i) {
        g_report[(*pos)++] = hex[src[i] >> 4];
        g_report[(*pos)++] = hex[src[i] & 15];
    }
    g_report[*pos] = 0;
    lit(pos, "\"}");
}

// Before any directory is set this is the bare file name, so the report goes to the current
// directory.
const char* crash_report_path() { return g_report_path; }

// Hands out the static buffer itself, not a copy: the pointer stays usable, but the next report
// overwrites the text. The length is 0 until a report has been produced.
const char* crash_report_buffer(size_t* length)
{
    if (length) *length = g_report_length;
    return g_report;
}

void crash_set_report_dir(const char* dir)
{
    watchdog_set_output_dir(dir);
    // The path is built ahead of time so that writing a report needs no path work. A null or empty
    // directory selects the bare name again.
    if (!dir || !dir[0]) {
        safe_format(g_report_path, sizeof g_report_path, "%s", k_report_name);
    } else {
        safe_format(g_report_path, sizeof g_report_path, "%s/%s", dir, k_report_name);
    }
}

// Builds the text in g_report from front to back, with pos as the only write position. Members
// that need only recorded state come first, then the first publish, then the stack scan and the
// tails, then the second publish. A nested call from a fault during that work returns at the
// writer slot and leaves what was already published in place.
void write_last_run_report(const char* reason, const PlatformFault* fault)
{
    if (!writer_enter()) return;
    size_t pos = 0;
    g_report[0] = 0;

    char timestamp[64];
    utc_timestamp(timestamp, sizeof timestamp);
    const CrashLinks* links = crash_links();
    // Links are optional hooks, and each is tested before use. Here a null reason also means "not
    // degraded": the flag is 0 and the reason text is empty.
    const char* degraded_reason = links->autocompile_degraded ? links->autocompile_degraded() : nullptr;
    char degraded[640];
    escape_degraded(degraded_reason, degraded, sizeof degraded);
    char escaped[384];
    escape_reason(reason, escaped, sizeof escaped);
    const char* origin = crash_exit_origin.load();
    // Zeroed first, so an unset link reports zeros and the reason "(none)".
    CrashInterpStop stop{};
    if (links->interp_stop) links->interp_stop(&stop);

    crash_report_printf(
        &pos,
        "{\n  \"reason\": \"%s\",\n  \"exit_origin\": \"%s\",\n  \"autocompile_degraded\": %d,\n"
        "  \"autocompile_degraded_reason\": \"%s\",\n  \"build\": \"%s\",\n  \"timestamp\": \"%s\",\n"
        "  \"frame\": %llu,\n  \"dispatch_depth\": %d,\n  \"last_func_addr\": \"0x%08X\",\n"
        "  \"last_store_pc\": \"0x%08X\",\n  \"interp_unsupported\": {\n    \"midblock_count\": %llu,\n"
        "    \"pc\": \"0x%08X\",\n    \"insn\": \"0x%08X\",\n    \"reason\": \"%s\",\n    \"block_entry\": \"0x%08X\",\n"
        "    \"entry_ra\": \"0x%08X\",\n    \"entry_sp\": \"0x%08X\",\n    \"insns_into_block\": %u\n  },\n",
        escaped[0] ? escaped : "(unknown)", origin ? origin : "unknown", degraded_reason ? 1 : 0, degraded,
        "unknown (" __DATE__ " " __TIME__ ")", timestamp, (unsigned long long)diag_probes.host_frame_count(),
        diag_probes.exec_dispatch_depth(), diag_probes.last_func_addr(), diag_probes.last_store_pc(),
        (unsigned long long)stop.midblock_count, stop.pc, stop.insn, stop.reason ? stop.reason : "(none)",
        stop.block_entry, stop.entry_ra, stop.entry_sp, stop.insns_into_block);

    if (fault) fault_block(&pos, fault);

    // CPU registers.
    DiagCpuRegisters regs;
    // When no registers can be read, "cpu" is null and the "ra" and "s0" peeks fall back to guest
    // address 0.
    const bool ctx = diag_read_cpu_registers(&regs);
    if (ctx) {
        uint32_t sr = regs.sr;
        // The last two values are bits 0 and 10 of the status register: the current interrupt
        // enable and the mask bit of the first hardware interrupt line. A value of 0x00000401
        // shows both as 1.
        crash_report_printf(&pos,
                            "  \"cpu\": {\n    \"pc\": \"0x%08X\",\n    \"hi\": \"0x%08X\",\n    \"lo\": \"0x%08X\",\n"
                            "    \"sr\": \"0x%08X\",\n    \"cause\": \"0x%08X\",\n    \"epc\": \"0x%08X\",\n"
                            "    \"iec\": %u,\n    \"im2\": %u,\n    \"gpr\": [",
                            regs.pc, regs.hi, regs.lo, sr, regs.cause, regs.epc, sr & 1u, (sr >> 10) & 1u);
        for (int r = 0; r < 32; ++r) crash_report_printf(&pos, "%s\"0x%08X\"", r ? "," : "", regs.gpr[r]);
        lit(&pos, "]\n  },\n");
    } else {
        lit(&pos, "  \"cpu\": null,\n");
    }

    // Guest memory around the registers.
    uint32_t r31 = regs.gpr[31], r16 = regs.gpr[16];
    uint32_t ra_word = r31 & ~3u, s0_word = r16 & ~3u;
    lit(&pos, "  \"ram_peeks\": {");
    // Starts eight instructions before the return address, so the dump shows the call and the code
    // after it. For 0x80012348 it covers 0x80012328 to 0x80012367. Addresses below 32 are not
    // moved back, as the subtraction would wrap.
    crash_report_peek(&pos, "ra", ctx ? (r31 < 32 ? ra_word : ra_word - 32) : 0, 64, 0);
    crash_report_peek(&pos, "s0", ctx ? (r16 < 16 ? s0_word : s0_word - 16) : 0, 48, 1);
    bool have_target = false;
    uint32_t target = 0, word = 0;
    // The jump sits 8 bytes before the return address because its delay slot lies between them.
    // Opcodes 2 and 3 are j and jal. A call through a register has no target in the instruction
    // word and takes the empty form below.
    if (ctx && r31 >= 8 && guest_word(ra_word - 8, &word) && ((word >> 26) == 2 || (word >> 26) == 3)) {
        // The instruction holds the target's word index, and the top four bits come from the
        // jump's own address. Word 0x0C004000 at 0x80012340 gives 0x4000 << 2 = 0x10000, so the
        // target is 0x80010000.
        target = ((ra_word - 8) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
        have_target = true;
    }
    if (have_target) crash_report_peek(&pos, "jal_target", target, 64, 1);
    else lit(&pos, ",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    crash_report_peek(&pos, "overlay_80165000", 0x80165000u, 64, 1);
    uint8_t* scratch = diag_probes.scratchpad_base();
    crash_report_printf(&pos, ",\"scratchpad\":{\"addr\":\"0x1F800000\",\"len\":%d,\"hex\":\"", scratch ? 1024 : 0);
    if (scratch) {
        static const char hex[] = "0123456789abcdef";
        for (int i = 0; i < 1024 && pos + 2 < k_report_limit; ++i) {
            g_report[pos++] = hex[scratch[i] >> 4];
            g_report[pos++] = hex[scratch[i] & 15];
        }
        g_report[pos] = 0;
    }
    lit(&pos, "\"}");
    lit(&pos, "},\n");

    // Native code loader.
    CrashNativeLoader loader{};
    if (links->native_loader) links->native_loader(&loader);
    const int freeze = loader.load_freeze, resim = loader.resimulating;
    // "loads_allowed" is derived here: it is 1 only while neither the freeze nor the resimulation
    // flag is set.
    crash_report_printf(&pos,
                        "  \"overlay_loader\": {\n    \"inprogress\": \"0x%08X\",\n    \"load_freeze\": %d,\n"
                        "    \"resimulating\": %d,\n    \"loads_allowed\": %d,\n    \"active\": %d,\n"
                        "    \"valid_count\": %d,\n    \"registered\": %d,\n    \"regions_checked\": %d,\n"
                        "    \"last_crc\": \"0x%08X\",\n    \"last_file_found\": %d,\n    \"loads\": %u,\n"
                        "    \"invalidations\": %u,\n    \"revalidations\": %u,\n    \"stale_blocked\": %llu,\n"
                        "    \"disp_native\": %llu,\n    \"disp_interp\": %llu\n  },\n",
                        loader.inprogress, freeze, resim, (freeze || resim) ? 0 : 1, loader.active, loader.valid_count,
                        loader.registered, loader.regions_checked, loader.last_crc, loader.last_file_found,
                        (unsigned)loader.loads, (unsigned)loader.invalidations, (unsigned)loader.revalidations,
                        (unsigned long long)loader.stale_blocked, (unsigned long long)loader.disp_native,
                        (unsigned long long)loader.disp_interp);

    // No recorder writes the recursion function or the recent-function ring in this system.
    lit(&pos, "  \"recursion_func\": \"0x00000000\",\n  \"recent_fn\": {\n    \"total\": 0,\n    \"count\": 0,\n"
              "    \"addrs\": []\n  },\n");

    int n = trace_dispatch_counters_json(g_counters_text, (int)sizeof g_counters_text);
    // No key or comma is added here, unlike in append_member, so the text has to bring both.
    if (n > 0) lit(&pos, g_counters_text);
    append_member(&pos, "  \"stack_profile\": ", g_stack_profile_text, (int)sizeof g_stack_profile_text,
                  stack_profile_writer);
    // The read-only form: writing the report must not add a summary record to the probe.
    append_member(&pos, "  \"xprobe\": ", g_xprobe_text, (int)sizeof g_xprobe_text, xprobe_json_view);
    append_member(&pos, "  \"ce_profile\": ", g_ce_profile_text, (int)sizeof g_ce_profile_text, trace_ce_profile_json);

    // First write: complete even if the stack scan below faults.
    size_t null_len = sizeof(k_native_null) - 1;
    if (pos + null_len <= k_report_limit) {
        // The copy includes the terminator, but pos does not move: the stack scan writes over this
        // ending from the same position. The tails and miss lists that follow the scan are
        // therefore only in the second version.
        std::memcpy(g_report + pos, k_native_null, null_len + 1);
        g_report_length = pos + null_len;
        publish(g_report, pos + null_len);
    }

    // From here on a fault costs only the second version.
    native_stack(&pos, fault);

    uint64_t tail_total = trace_dispatch_tail_total();
    uint64_t tail_count = tail_total < 256 ? tail_total : 256;
    crash_report_printf(&pos, "  \"dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %d,\n    \"addrs\": [",
                        (unsigned long long)tail_total, (int)tail_count);
    // Lists up to 256 newest entries, oldest first. With a total of 300 it runs from 44 to 299.
    // The sequence number is reduced to 16 bits to get the slot, so 65540 reads slot 4.
    for (uint64_t i = tail_total - tail_count; i < tail_total; ++i)
        crash_report_printf(&pos, "%s\"0x%08X\"", i == tail_total - tail_count ? "" : ",",
                            trace_dispatch_tail_at(i & 0xFFFF));
    lit(&pos, "]\n  },\n");

    uint64_t miss_total = trace_dispatch_miss_total();
    uint64_t miss_count = miss_total < 50 ? miss_total : 50;
    crash_report_printf(&pos, "  \"unknown_dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %d,\n    \"entries\": [",
                        (unsigned long long)miss_total, (int)miss_count);
    // Up to 50 newest misses, oldest first, asked for by full sequence number. With a total of 60
    // these are 10 to 59.
    for (uint64_t s = miss_total - miss_count; s < miss_total; ++s) {
        DispatchMissRecord r;
        trace_dispatch_miss_at(s, &r);
        crash_report_printf(&pos,
                            "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                            "\"a1\":\"0x%08X\",\"frame\":%u}",
                            s == miss_total - miss_count ? "" : ",", (unsigned long long)r.seq, r.addr, r.phys, r.ra,
                            r.a0, r.a1, r.frame);
    }
    lit(&pos, "]\n  },\n");

    crash_report_printf(&pos, "  \"segment_misses\": {\n    \"total\": %llu,\n    \"unique\": %u,\n    \"top\": [",
                        (unsigned long long)(links->segment_miss_total ? links->segment_miss_total() : 0),
                        links->segment_miss_unique ? links->segment_miss_unique() : 0);
    uint32_t pcs[50], homes[50];
    uint64_t counts[50];
    uint8_t kinds[50];
    int top = links->top_segment_misses ? links->top_segment_misses(pcs, homes, counts, kinds, 50) : 0;
    // The loop is bounded by the array size as well as by the returned count, so a link that
    // reports more entries than it was given room for cannot cause a read past the arrays.
    for (int i = 0; i < top && i < 50; ++i)
        crash_report_printf(&pos, "%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i ? "," : "",
                            pcs[i], homes[i], (unsigned long long)counts[i], kinds[i] == 1 ? "bios" : "game");
    lit(&pos, "]\n  },\n");

    uint64_t block_total = trace_dirty_block_total();
    crash_report_printf(&pos, "  \"dirty_block_tail\": {\n    \"total\": %llu,\n    \"count\": %d,\n    \"entries\": [",
                        (unsigned long long)block_total, block_total ? 1 : 0);
    // Only the latest block is kept for the report, so the count is 0 or 1 whatever the total
    // says, and the record is not fetched before one exists.
    if (block_total) {
        DirtyBlockRecord b;
        trace_dirty_block_get(&b);
        crash_report_printf(&pos,
                            "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                            "\"frame\":%u}",
                            (unsigned long long)b.seq, b.target, b.ra, b.a0, b.a1, b.frame);
    }
    // The last member, so unlike the others it ends without a comma.
    lit(&pos, "]\n  }\n");
    lit(&pos, "}\n");

    // The length is updated before publishing, so the buffer and its length agree even when the
    // file cannot be written. The slot is released last because publishing still uses the shared
    // buffer and state.
    g_report_length = pos;
    publish(g_report, pos);
    writer_leave();
}
