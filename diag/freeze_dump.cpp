// Freeze dumps: psx_freeze_dump_<label>_<epoch>_<n>.json, written by the watchdog when a hang
// begins and once by the fatal paths (possibly in a signal handler). The writer uses only
// static buffers, the safe formatter and plain descriptor writes; the file is flushed and
// synced before it counts as written, and a file whose writing failed is removed.
#include <atomic>
#include <cstring>

#include "diag/diag_probes.h"
#include "diag/diag_stream.h"
#include "diag/safe_format.h"
#include "diag/trace.h"
#include "diag/watchdog.h"
#include "diag/watchdog_internal.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/thread.h"

namespace {

// Turns a hang or a fatal stop into one JSON file that holds the machine readings, the heartbeat
// ring, the trace sections, stack samples and the CPU state. The watchdog's path and the fatal
// path meet in write_freeze_dump, which claims the static buffers, names the file, opens the
// stream and lets write_dump_body fill it from top to bottom. Two sets of readings go in: the
// caller's sample and a fresh one taken once the file is open. The peek and CPU writers work on a
// plain text buffer and hand the write position from call to call.
constexpr int k_stack_frames = 128;
constexpr int k_stack_samples = 8;
constexpr uint64_t k_sample_gap_ns = 2000000ull;

// Section limits, printed under "caps" and handed to the section writers.
constexpr uint32_t k_cap_wtrace_all = 262144, k_cap_wtrace = 65536, k_cap_frames = 3600, k_cap_sio_pc = 65536,
                   k_cap_thread = 65536, k_cap_restore = 65536, k_cap_fn_entry = 65536, k_cap_dirty_block = 262144;

// Is 1 while a dump runs, and whoever set it owns the static buffers below. A second caller is
// turned away instead of waiting, because a signal handler that interrupted the owner would wait
// forever.
std::atomic<uint32_t> g_dump_in_progress{0};
// Keeps names apart when two dumps carry the same epoch second. A number is used up even when its
// dump fails.
std::atomic<uint32_t> g_dump_counter{0};
// Set by the first fatal call and not cleared here, so later fatal calls return at once.
std::atomic<uint32_t> g_fatal_dump_written{0};
char g_stream_buf[64 * 1024];
PlatformRawPublish g_stream_publish;
char g_cpu_text[6144];
HeartbeatSample g_ring_copy[64];
uint64_t g_pcs[k_stack_frames];

const char k_hex[] = "0123456789abcdef";

// The bytes a peek of len bytes at addr covers (the rules of the last-run report): the
// scratchpad clamped at its 1024 bytes, RAM through the mirror mask clamped at its size,
// nothing anywhere else.
const uint8_t* peek_source(uint32_t addr, int len, int* out_len)
{
    *out_len = 0;
    if (len <= 0) return nullptr;
    // Drops the segment bits, so 0x80165000 and 0xA0165000 both become 0x00165000.
    uint32_t phys = addr & 0x1FFFFFFFu;
    // The scratchpad has to be tested before RAM, whose range check below would reject its
    // addresses.
    if ((addr & 0x1FFFFC00u) == 0x1F800000u) {
        uint8_t* sp = diag_probes.scratchpad_base();
        if (!sp) return nullptr;
        // A peek near the end is shortened: 64 bytes at 0x1F8003F0 start at offset 1008 and give
        // 16.
        uint32_t off = phys - 0x1F800000u;
        *out_len = off + (uint32_t)len > 1024 ? (int)(1024 - off) : len;
        return sp + off;
    }
    uint8_t* ram = diag_probes.ram_base();
    if (phys >= 0x800000u || !ram) return nullptr;
    // Addresses below 8 MiB may be mirrors: with a mask of 0x1FFFFF, 0x200010 reads offset 0x10.
    uint32_t off = phys & diag_probes.ram_mask();
    // Signed 64-bit arithmetic lets an offset beyond the RAM size come out negative, which is then
    // clamped to 0 bytes. A peek that runs past the end is cut, not wrapped to the start.
    long long avail = (long long)diag_probes.ram_size() - (long long)off;
    *out_len = (long long)len > avail ? (int)(avail > 0 ? avail : 0) : len;
    return ram + off;
}

// Gives a whole word or nothing: when fewer than 4 bytes can be read, the output is left
// untouched.
bool guest_word(uint32_t addr, uint32_t* word)
{
    int n = 0;
    const uint8_t* p = peek_source(addr, 4, &n);
    if (!p || n < 4) return false;
    std::memcpy(word, p, 4);
    return true;
}

// Appends the text completely or not at all. When it does not fit with its terminator, the buffer
// is ended at the old position and that position is returned, so calls can be chained without
// checks. With size 10 and pos 7, "ab" fits and "abc" does not. pos must be below size.
int put(char* buf, int pos, int size, const char* text)
{
    int n = safe_format(buf + pos, (size_t)(size - pos), "%s", text);
    if (n < 0 || n >= size - pos) {
        buf[pos] = 0;
        return pos;
    }
    return pos + n;
}

// Replaces what JSON cannot hold in a symbol name by underscores; at most 510 characters.
void clean_symbol(const char* in, char* out, size_t size)
{
    size_t o = 0;
    for (const char* p = in; *p && o + 1 < size && o < 510; ++p) {
        // Unsigned, so that bytes from 0x80 up are not taken for control characters and pass
        // unchanged.
        unsigned char c = (unsigned char)*p;
        out[o++] = (c == '\\' || c == '"' || c < 0x20) ? '_' : (char)c;
    }
    out[o] = 0;
}

// One stack sample of the emulation thread as a JSON list; "[]" when there is no such
// thread, when called on it, or when it did not answer. Addresses are described only after
// the thread runs again.
void write_stack_sample(DiagStream* f)
{
    uint64_t main = watchdog_main_thread();
    int n = 0;
    if (main != 0 && !platform_thread_is(main)) n = platform_thread_sample_stack(main, g_pcs, k_stack_frames);
    diag_stream_puts(f, "[");
    for (int i = 0; i < n; ++i) {
        diag_stream_printf(f, "%s{\"depth\":%u,\"addr\":\"0x%016llX\"", i ? "," : "", (unsigned)i,
                           (unsigned long long)g_pcs[i]);
        char name[512], clean[512];
        uint64_t disp = 0, base = 0;
        const char* module = nullptr;
        // An address that cannot be described still gets its entry, with depth and addr alone.
        if (platform_describe_address(g_pcs[i], name, sizeof name, &disp, &module, &base)) {
            if (name[0]) {
                clean_symbol(name, clean, sizeof clean);
                diag_stream_printf(f, ",\"symbol\":\"%s\",\"displacement\":%llu", clean, (unsigned long long)disp);
            }
            if (module && module[0]) {
                clean_symbol(module, clean, sizeof clean);
                // The offset from the module's base does not depend on where the module was
                // loaded, so it can be compared between runs.
                diag_stream_printf(f, ",\"module\":\"%s\",\"rva\":\"0x%llX\"", clean,
                                   (unsigned long long)(g_pcs[i] - base));
            }
        }
        diag_stream_puts(f, "}");
    }
    diag_stream_puts(f, "]");
}

void write_sections(DiagStream* f)
{
    struct Section {
        const char* key;
        void (*writer)(DiagStream*, uint32_t);
        uint32_t cap;
    };
    // The table order is the order in the file. The key and the following comma are written by the
    // loop below, so each writer has to produce exactly one JSON value, even when it has no
    // records. The comma after the last section is right because "main_stack" follows.
    static const Section sections[] = {
        {"wtrace_all", trace_freeze_wtrace_all, k_cap_wtrace_all},
        {"wtrace", trace_freeze_wtrace, k_cap_wtrace},
        {"frame_history", trace_freeze_frame_history, k_cap_frames},
        {"sio_pc_trace", trace_freeze_sio_pc_trace, k_cap_sio_pc},
        {"thread_trace", trace_freeze_thread_trace, k_cap_thread},
        {"restore_trace", trace_freeze_restore_trace, k_cap_restore},
        {"fn_entry", trace_freeze_fn_entry, k_cap_fn_entry},
        {"dirty_block", trace_freeze_dirty_block, k_cap_dirty_block},
    };
    for (const Section& s : sections) {
        diag_stream_printf(f, "  \"%s\":", s.key);
        s.writer(f, s.cap);
        diag_stream_puts(f, ",\n");
    }
}

// Writes the object from its opening to its closing brace. The first block of fields comes from a,
// the caller's sample, and the second from now, read just before writing, so counters of the two
// blocks may belong to different moments.
void write_dump_body(DiagStream* f, const WatchdogReadings& a, const WatchdogReadings& now, uint32_t kind)
{
    diag_stream_printf(
        f,
        "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n  \"psx_cycle_count\":%llu,\n"
        "  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n  \"total_checks\":%llu,\n"
        "  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n  \"exception_entries\":%llu,\n"
        "  \"exception_reentry_blocks\":%llu,\n  \"sio_stat\":\"0x%04X\",\n  \"sio_ctrl\":\"0x%04X\",\n"
        "  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%d,\n"
        "  \"tx_writes\":%d,\n",
        watchdog_label(), (long long)a.wall, (unsigned long long)a.frame, (unsigned long long)a.cycle, a.cur_fn,
        a.store_pc, (unsigned long long)a.total_checks, a.dispatch_count, a.in_exception,
        (unsigned long long)a.exc_entries, (unsigned long long)a.exc_reentry_blocks, (unsigned)a.sio_stat,
        (unsigned)a.sio_ctrl, a.sio_card_active, a.i_stat, a.i_mask, a.mc_max, a.tx_writes);
    diag_stream_printf(
        f,
        "  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n  \"dirty_pump_max_gap_insns\":%llu,\n"
        "  \"dirty_pump_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%u,\n"
        "  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n  \"bail_anomaly\":%llu,\n"
        "  \"present_slow_count\":%u,\n  \"present_vsync_disabled\":%d,\n  \"wedge_kind\":%u,\n"
        "  \"wedge_kind_name\":\"%s\",\n",
        (unsigned long long)now.dirty_blocks, (unsigned long long)now.dirty_insns,
        (unsigned long long)now.pump_max_gap, (unsigned long long)now.pump_count, (unsigned long long)now.tcp_ms,
        now.tcp_dropped, (unsigned long long)now.bail_first, (unsigned long long)now.bail_resolved,
        (unsigned long long)now.bail_flattened, (unsigned long long)now.bail_anomaly, now.present_slow_count,
        now.present_vsync_disabled, kind, watchdog_wedge_name(kind));
    diag_stream_printf(f,
                       "  \"caps\":{\"wtrace_all\":%u,\"wtrace\":%u,\"frames\":%u,\"sio_pc\":%u,\"thread\":%u,"
                       "\"restore\":%u,\"fn_entry\":%u,\"dirty_block\":%u},\n",
                       k_cap_wtrace_all, k_cap_wtrace, k_cap_frames, k_cap_sio_pc, k_cap_thread, k_cap_restore,
                       k_cap_fn_entry, k_cap_dirty_block);

    diag_stream_puts(f, "  \"heartbeat_ring\":[\n");
    // The lines are formatted from a copy of the ring. g_ring_copy is static, which keeps the
    // samples off the stack of a possible signal handler.
    int count = watchdog_ring_copy(g_ring_copy);
    char line[512];
    for (int i = 0; i < count; ++i)
        if (watchdog_sample_line(line, sizeof line, g_ring_copy[i], i + 1 == count) > 0) diag_stream_puts(f, line);
    diag_stream_puts(f, "  ],\n");

    write_sections(f);

    // A hard freeze gets one careful look at the stack; the moving hangs get eight looks 2 ms
    // apart, which show the loop the thread spins in.
    diag_stream_puts(f, "  \"main_stack\":");
    if (kind == k_wedge_hard_freeze) write_stack_sample(f);
    else diag_stream_puts(f, "[]");
    diag_stream_puts(f, ",\n  \"main_stack_samples\":");
    // The thread checks are repeated here so that a dump written on the emulation thread itself,
    // or without one, gives one empty list instead of eight empty samples with pauses between
    // them.
    bool many = (kind == k_wedge_reentry_storm || kind == k_wedge_slow_frames || kind == k_wedge_spin_freeze) &&
                watchdog_main_thread() != 0 && !platform_thread_is(watchdog_main_thread());
    if (many) {
        diag_stream_puts(f, "[");
        for (int i = 0; i < k_stack_samples; ++i) {
            if (i) diag_stream_puts(f, ",");
            write_stack_sample(f);
            // The pause also follows the last sample, so the eight looks add about 16 ms to the
            // dump.
            platform_sleep_ns(k_sample_gap_ns);
        }
        diag_stream_puts(f, "]");
    } else {
        diag_stream_puts(f, "[]");
    }
    diag_stream_puts(f, "\n");
    diag_stream_puts(f, ",\n");
    // This text is a run of members, "cpu" to "ram_peeks", without outer braces; the closing brace
    // below ends the object opened at the top of the body.
    if (watchdog_cpu_json(g_cpu_text, (int)sizeof g_cpu_text) > 0) diag_stream_puts(f, g_cpu_text);
    diag_stream_puts(f, "\n}\n");
}

} // namespace

// Returns 0 when the name would be cut, so a shortened name is not used for a file.
int watchdog_freeze_dump_name(char* buf, size_t size, const char* label, long long epoch, uint32_t n)
{
    if (!buf || !label || size == 0) return 0;
    int len = safe_format(buf, size, "psx_freeze_dump_%s_%lld_%u.json", label, epoch, n);
    return (len > 0 && (size_t)len < size) ? 1 : 0;
}

int write_freeze_dump(const WatchdogReadings* at_sample)
{
    uint32_t expected = 0;
    if (!g_dump_in_progress.compare_exchange_strong(expected, 1)) return 0;
    int ok = 0;
    uint32_t n = g_dump_counter.fetch_add(1);
    char name[128], path[4096];
    DiagStream f;
    // Each step runs only if the one before it succeeded, and a failure in any of them still
    // reaches the release of the flag below.
    if (watchdog_freeze_dump_name(name, sizeof name, watchdog_label(), (long long)at_sample->wall, n) &&
        watchdog_output_path(path, sizeof path, name) &&
        diag_stream_open(&f, &g_stream_publish, path, g_stream_buf, sizeof g_stream_buf)) {
        WatchdogReadings now;
        watchdog_read_machine(&now);
        write_dump_body(&f, *at_sample, now, watchdog_wedge_kind());
        ok = diag_stream_close(&f) ? 1 : 0;
    }
    // Released only after the stream is closed, because closing still flushes from the static
    // buffer.
    g_dump_in_progress.exchange(0);
    return ok;
}

void freeze_dump_on_fatal(const char*)
{
    if (g_fatal_dump_written.exchange(1) != 0) return;
    // Set before the dump, which reads the kind back through watchdog_wedge_kind.
    watchdog_set_wedge_kind(k_wedge_fatal);
    WatchdogReadings r;
    // There is no earlier sample on this path, so readings taken now stand in for it; their wall
    // time also goes into the file name.
    watchdog_read_machine(&r);
    write_freeze_dump(&r);
}

// Appends one peek object and returns the new position. The printed length is the clamped one, so
// an address outside RAM and scratchpad gives len 0 and an empty hex string.
int watchdog_peek_json(char* buf, int pos, int size, uint32_t addr, int len)
{
    if (!buf || size <= 0 || pos < 0 || pos >= size) return pos;
    int n = 0;
    const uint8_t* src = peek_source(addr, len, &n);
    int w = safe_format(buf + pos, (size_t)(size - pos), "{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", addr, n);
    if (w < 0 || w >= size - pos) {
        buf[pos] = 0;
        return pos;
    }
    pos += w;
    // Room for two digits and the terminator is required, so the hex text ends on a whole byte.
    for (int i = 0; i < n && pos + 2 < size; ++i) {
        buf[pos++] = k_hex[src[i] >> 4];
        buf[pos++] = k_hex[src[i] & 15];
    }
    buf[pos] = 0;
    return put(buf, pos, size, "\"}");
}

// Fills buf with the CPU, scratchpad and RAM peek members and returns the length. Without a CPU
// context the registers print as 0, and no call target is looked up.
int watchdog_cpu_json(char* buf, int size)
{
    if (!buf || size <= 0) return 0;
    buf[0] = 0;
    if (size < 64) return 0;
    DiagCpuRegisters regs;
    const bool ctx = diag_read_cpu_registers(&regs);
    const uint32_t pc = regs.pc, hi = regs.hi, lo = regs.lo, sr = regs.sr, cause = regs.cause, epc = regs.epc;
    const uint32_t* gpr = regs.gpr;
    int pos = safe_format(buf, (size_t)size,
                          "  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\","
                          "\"cause\":\"0x%08X\",\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
                          pc, hi, lo, sr, cause, epc, sr & 1u, (sr >> 10) & 1u);
    if (pos < 0 || pos >= size) {
        buf[0] = 0;
        return 0;
    }
    for (int r = 0; r < 32; ++r) {
        int n = safe_format(buf + pos, (size_t)(size - pos), "%s\"0x%08X\"", r ? "," : "", gpr[r]);
        if (n < 0 || n >= size - pos) break;
        pos += n;
    }
    pos = put(buf, pos, size, "]},\n  \"scratchpad\":\"");
    const uint8_t* scratch = diag_probes.scratchpad_base();
    // The full scratchpad takes 2048 characters, and a null base leaves the string empty.
    for (int i = 0; scratch && i < 1024 && pos + 2 < size; ++i) {
        buf[pos++] = k_hex[scratch[i] >> 4];
        buf[pos++] = k_hex[scratch[i] & 15];
    }
    buf[pos] = 0;
    pos = put(buf, pos, size, "\"");

    uint32_t r31 = gpr[31] & ~3u, r16 = gpr[16] & ~3u;
    // The window starts 32 bytes before the return address to show the code on both sides of it:
    // 0x80012348 gives 0x80012328 to 0x80012367. Values below 32 are not reduced, which would wrap
    // around.
    uint32_t ra_addr = gpr[31] < 32 ? r31 : r31 - 32;
    // Shows 16 bytes before the address in r16 and 32 from it on.
    uint32_t s0_addr = gpr[16] < 16 ? r16 : r16 - 16;
    uint32_t target = 0, word = 0;
    int target_len = 0;
    // A MIPS jal leaves the address after its delay slot in r31, so the call is 8 bytes back. The
    // range accepts the opcodes of j and jal; with any other word, such as jalr, the target stays
    // 0 with length 0 and its peek is empty.
    if (ctx && gpr[31] >= 8 && guest_word(r31 - 8, &word) && word >= 0x08000000u && word <= 0x0FFFFFFFu) {
        // The jump field holds a word index within the current 256 MiB region: 0x0C004000 at
        // 0x80012340 has field 0x4000, which gives 0x80010000.
        target = ((r31 - 8) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
        target_len = 64;
    }
    pos = put(buf, pos, size, ",\n  \"ram_peeks\":{\"ra\":");
    pos = watchdog_peek_json(buf, pos, size, ra_addr, 64);
    pos = put(buf, pos, size, ",\"s0\":");
    pos = watchdog_peek_json(buf, pos, size, s0_addr, 48);
    pos = put(buf, pos, size, ",\"jal_target\":");
    pos = watchdog_peek_json(buf, pos, size, target, target_len);
    pos = put(buf, pos, size, ",\"overlay_80165000\":");
    pos = watchdog_peek_json(buf, pos, size, 0x80165000u, 64);
    pos = put(buf, pos, size, "}");
    return pos;
}
