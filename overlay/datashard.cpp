// Data shards: memoised calls of guest functions. While a capture is armed (from a function's
// entry to its matching return) the bus reports every byte the call reads before writing it
// and every byte it writes; at the return those become a shard (the read bytes with their
// values, the written bytes, the result registers and the cycles), kept in memory and in a
// ".dss" file. A later entry with the same function, argument registers and read bytes
// replays the shard instead of running the function. Anything the call does that a replay
// could not reproduce (I/O, DMA, a thread switch, re-entering itself, too many bytes)
// poisons the capture: it ends without a shard.
// The debug command data_shards switches the feature on; nothing calls the entry and exit
// operations in this configuration. Everything runs on the emulation thread.
#include "core/cache_check.h"
#include "overlay/capture.h"
#include "overlay/overlay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/store_gate.h"
#include "core/code_integrity.h"
#include "core/cpu_context.h"
#include "core/irq_delivery.h"
#include "core/timing.h"
#include "diag/diag_rings.h"
#include "platform/checksum.h"
#include "platform/files.h"


namespace {

// Recognises a repeated guest call by its key, argument registers and input bytes, and applies the
// stored outcome. datashard_on_enter drives it: it loads the key's files once, tries the shards in
// the key's bucket, and either replays one or arms the single recorder g_rec. While armed, the
// read and write hooks mark bytes in maps over one flat index, and datashard_on_exit turns those
// maps into a shard for the bucket list and the disk. Because g_rec holds one capture at a time,
// calls nested in it are recorded as part of it. datashard_init_dir has to run before the first
// entry of a key, or that key's files stay unread until a reset.
constexpr uint32_t k_index_space = 0x800400u;  // RAM (8 MiB) and the scratchpad (1 KiB)
constexpr uint32_t k_scratch_index = 0x800000u;
// The scratchpad adds one short page: 0x8003FF >> 12 is 0x800, so page numbers run from 0 to
// 0x800.
constexpr uint32_t k_index_pages = 0x801u;
// Shared by reads and writes. In the worst case every byte is a range of its own and costs 9 bytes
// on disk (8 for the range, 1 for the value), which the file limit below covers with its factor of
// 10.
constexpr uint32_t k_byte_budget = 0x400000u;
constexpr int k_key_cap = 256;
// Must stay a power of two, because the bucket is chosen with a mask.
constexpr int k_buckets = 64;
constexpr uint32_t k_magic = 0x31534450u;  // "PDS1"
constexpr int k_regs = 19;                 // r1..r15, r24, r25, HI, LO
// No shard file is larger: both byte budgets, their ranges and the header.
constexpr uint64_t k_file_limit = uint64_t(k_byte_budget) * 10 + 4096;

struct DataShardRange {
    uint32_t index;
    uint32_t length;
};

// The byte vectors hold the bytes of their ranges back to back, in range order and without
// separators, so the range lengths must add up to the vector's size. The bucket list owns the
// shard once add_shard has taken it.
struct DataShard {
    uint32_t key;
    uint32_t args[4];
    uint32_t read_crc;
    std::vector<DataShardRange> read_ranges, write_ranges;
    std::vector<uint8_t> read_bytes, write_bytes;
    uint32_t regs[k_regs];
    uint64_t cycles;
    uint32_t hits;
    DataShard* next;
};

// The last enumerator is the number of causes and sizes Stats::poison, so a new cause goes before
// it.
enum PoisonCause { k_poison_mmio, k_poison_dma, k_poison_thread, k_poison_budget, k_poison_stale, k_poison_causes };

struct Stats {
    uint64_t enters, replays, armed, completed, poisoned, verify_fail, bytes_replayed, cycles_credited;
    uint32_t shards;
    uint32_t last_key, last_poison_key;
    uint32_t poison[k_poison_causes];
};

// The three maps have one byte per index and are allocated at the first capture. pages lists the
// touched pages once each, which lets clearing and collecting skip the rest of the 8 MiB.
struct Recorder {
    bool poisoned;
    const CpuContext* ctx;
    uint32_t key, sp, ra;
    uint32_t args[4];
    uint64_t entry_cycle;
    uint8_t* read_map;
    uint8_t* write_map;
    uint8_t* values;
    uint8_t page_touched[k_index_pages];
    uint32_t pages[k_index_pages];
    uint32_t page_count;
    uint32_t counted;
};

Recorder g_rec = {};
Stats g_stats = {};
DataShard* g_buckets[k_buckets] = {};
uint32_t g_keys[k_key_cap];
int g_key_count = 0;
std::string g_dir;

// 0 RAM or scratchpad (index set), 1 I/O, 2 ignored (ROM).
int map_address(uint32_t address, uint32_t* index)
{
    // Dropping the top three bits folds the address segments together: 0x80012345 and 0xA0012345
    // both become 0x00012345. The RAM mask then gives mirrored addresses one index, so a byte
    // written through one and read through another counts as the same byte.
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys <= 0x7FFFFFu) {
        *index = phys & bus_ram_view.mask;
        return 0;
    }
    if ((address & 0x1FFFFC00u) == 0x1F800000u) {
        *index = k_scratch_index + (address & 0x3FFu);
        return 0;
    }
    // The index is left unset for both of these results, so callers must test for 0 before using
    // it.
    return phys <= 0x1FBFFFFFu ? 1 : 2;
}

uint8_t* memory_at(uint32_t index)
{
    if (index >= k_scratch_index) return bus_scratchpad_base() + (index - k_scratch_index);
    return bus_ram_view.base + index;
}

// Only the first cause of a capture is counted. The capture stays armed with its hooks idle until
// the matching exit or a reset, so no new one starts halfway through the call.
void poison(PoisonCause cause)
{
    if (!datashard_capture_armed || g_rec.poisoned) return;
    g_rec.poisoned = true;
    ++g_stats.poisoned;
    g_stats.last_poison_key = g_rec.key;
    ++g_stats.poison[cause];
}

void touch(uint32_t index)
{
    const uint32_t page = index >> 12;
    if (g_rec.page_touched[page]) return;
    g_rec.page_touched[page] = 1;
    g_rec.pages[g_rec.page_count++] = page;
}

// Counts one recorded byte; false (and poisoned) past the budget.
bool count_byte()
{
    // A byte that is read and later written is counted twice, once for each map.
    if (++g_rec.counted <= k_byte_budget) return true;
    poison(k_poison_budget);
    return false;
}

// Restores the all-zero state a new capture relies on, including the poisoned flag. It trusts the
// page list, so any code that marks a map byte must also call touch, or the mark leaks into the
// next capture.
void clear_maps()
{
    for (uint32_t i = 0; i < g_rec.page_count; ++i) {
        const uint32_t page = g_rec.pages[i];
        const uint32_t base = page << 12;
        // The maps end 0x400 bytes into the scratchpad's page; a full 0x1000 would run past the
        // allocation.
        const uint32_t n = page == (k_scratch_index >> 12) ? 0x400u : 0x1000u;
        std::memset(g_rec.read_map + base, 0, n);
        std::memset(g_rec.write_map + base, 0, n);
        std::memset(g_rec.values + base, 0, n);
        g_rec.page_touched[page] = 0;
    }
    g_rec.page_count = 0;
    g_rec.counted = 0;
    g_rec.poisoned = false;
}

// The ranges of a map over the touched pages, and their bytes (from memory or the values).
void collect_ranges(const uint8_t* map, bool from_memory, const uint8_t* values, std::vector<DataShardRange>* ranges,
                    std::vector<uint8_t>* bytes)
{
    std::vector<uint32_t> pages(g_rec.pages, g_rec.pages + g_rec.page_count);
    // Pages were listed in order of first touch. Sorting them makes indices ascend, so a run
    // across a page edge merges: bytes 0xFFE to 0x1001 become the single range {0xFFE, 4}.
    std::sort(pages.begin(), pages.end());
    ranges->reserve(64);
    for (uint32_t page : pages) {
        const uint32_t base = page << 12;
        const uint32_t n = page == (k_scratch_index >> 12) ? 0x400u : 0x1000u;
        for (uint32_t i = base; i < base + n; ++i) {
            if (!map[i]) continue;
            if (!ranges->empty() && ranges->back().index + ranges->back().length == i) ++ranges->back().length;
            else ranges->push_back(DataShardRange{i, 1});
            bytes->push_back(from_memory ? *memory_at(i) : values[i]);
        }
    }
}

void add_shard(DataShard* s)
{
    // The low two bits of the key are dropped before masking: 0x80010104 >> 2 is 0x20004041, which
    // lands in bucket 1. New shards go to the front and are tried first.
    DataShard*& head = g_buckets[(s->key >> 2) & (k_buckets - 1)];
    s->next = head;
    head = s;
    ++g_stats.shards;
}

// Writes the low byte first whatever the host's byte order; get32 is its counterpart.
void put32(std::string* out, uint32_t v)
{
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out->append(b, 4);
}

// The field order here is the file format and must match read_file: eight header words (32 bytes),
// 4 arguments and 19 registers (92 bytes), then the read ranges, read bytes, write ranges and
// write bytes. A failed write is ignored, as the shard still works from memory.
void write_file(const DataShard& s)
{
    if (g_dir.empty()) return;
    std::string data;
    put32(&data, k_magic);
    put32(&data, s.key);
    put32(&data, uint32_t(s.cycles));
    put32(&data, uint32_t(s.cycles >> 32));
    put32(&data, uint32_t(s.read_ranges.size()));
    put32(&data, uint32_t(s.write_ranges.size()));
    put32(&data, uint32_t(s.read_bytes.size()));
    put32(&data, uint32_t(s.write_bytes.size()));
    for (uint32_t a : s.args) put32(&data, a);
    for (uint32_t r : s.regs) put32(&data, r);
    for (const DataShardRange& r : s.read_ranges) {
        put32(&data, r.index);
        put32(&data, r.length);
    }
    data.append(reinterpret_cast<const char*>(s.read_bytes.data()), s.read_bytes.size());
    for (const DataShardRange& r : s.write_ranges) {
        put32(&data, r.index);
        put32(&data, r.length);
    }
    data.append(reinterpret_cast<const char*>(s.write_bytes.data()), s.write_bytes.size());
    char path[1100];
    std::snprintf(path, sizeof path, "%s/%08X_%08X.dss", g_dir.c_str(), s.key, s.read_crc);
    std::string error;
    platform_publish_file(path, data.data(), data.size(), &error);
}

uint32_t get32(const std::string& data, size_t at)
{
    const auto* p = reinterpret_cast<const uint8_t*>(data.data() + at);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Ranges of a file part; false when the file is too short or a range leaves the index space.
bool read_ranges(const std::string& data, size_t* at, uint32_t count, uint32_t byte_count,
                 std::vector<DataShardRange>* out)
{
    // The product is taken in 64 bits because a count of 0x20000000 times 8 would wrap to 0 in 32
    // bits and pass. *at must not exceed the data size, or the subtraction wraps.
    if (data.size() - *at < uint64_t(count) * 8) return false;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const DataShardRange r{get32(data, *at), get32(data, *at + 4)};
        *at += 8;
        if (uint64_t(r.index) + r.length > k_index_space) return false;
        total += r.length;
        out->push_back(r);
    }
    // inputs_match and replay walk the byte vectors by range length without a bounds check of
    // their own, so the sum has to equal the stored byte count exactly.
    return total == byte_count;
}

DataShard* read_file(const std::string& path, uint32_t key)
{
    // A replayed shard writes its bytes into guest memory: only a file of this user inside
    // the shard folder, read through the descriptor that was checked, is taken.
    std::string data;
    if (!cache_read_file(path.c_str(), g_dir.c_str(), k_file_limit, &data, nullptr) || data.size() < 8 * 4)
        return nullptr;
    // The key inside the file decides, so a file renamed to another function's key is rejected.
    if (get32(data, 0) != k_magic || get32(data, 4) != key) return nullptr;
    auto* s = new DataShard{};
    s->key = key;
    s->cycles = uint64_t(get32(data, 8)) | uint64_t(get32(data, 12)) << 32;
    const uint32_t n_read = get32(data, 16), n_write = get32(data, 20);
    const uint32_t read_count = get32(data, 24), write_count = get32(data, 28);
    size_t at = 32;
    bool ok = data.size() - at >= (4 + k_regs) * 4;
    if (ok) {
        for (uint32_t& a : s->args) a = get32(data, at), at += 4;
        for (uint32_t& r : s->regs) r = get32(data, at), at += 4;
        // The order matters: read_ranges moves at past the ranges, and only after it succeeds is
        // the remaining size compared with the byte count.
        ok = read_ranges(data, &at, n_read, read_count, &s->read_ranges) && data.size() - at >= read_count;
    }
    if (ok) {
        s->read_bytes.assign(data.begin() + long(at), data.begin() + long(at + read_count));
        at += read_count;
        ok = read_ranges(data, &at, n_write, write_count, &s->write_ranges) && data.size() - at >= write_count;
    }
    if (!ok) {
        delete s;
        return nullptr;
    }
    s->write_bytes.assign(data.begin() + long(at), data.begin() + long(at + write_count));
    s->read_crc = crc32(s->read_bytes.data(), s->read_bytes.size());
    return s;
}

void load_files(uint32_t key)
{
    for (int i = 0; i < g_key_count; ++i)
        if (g_keys[i] == key) return;
    // Past the cap a key's files are not loaded, but its calls can still be captured and replayed
    // from memory.
    if (g_key_count >= k_key_cap) return;
    // Marked before the directory is looked at, so a key without files costs one scan and not one
    // per call.
    g_keys[g_key_count++] = key;
    if (g_dir.empty()) return;
    char pattern[32];
    std::snprintf(pattern, sizeof pattern, "%08X_*.dss", key);
    std::vector<std::string> names;
    if (!platform_list_dir(g_dir.c_str(), pattern, &names, nullptr)) return;
    for (const std::string& name : names)
        if (DataShard* s = read_file(g_dir + "/" + name, key)) add_shard(s);
}

// Compares live memory with the values seen at capture time. A shard with no read ranges matches
// on the arguments alone.
bool inputs_match(const DataShard& s)
{
    size_t at = 0;
    for (const DataShardRange& r : s.read_ranges) {
        for (uint32_t i = 0; i < r.length; ++i)
            if (*memory_at(r.index + i) != s.read_bytes[at + i]) return false;
        at += r.length;
    }
    return true;
}

void replay(CpuContext* ctx, const DataShard& s)
{
    size_t at = 0;
    for (const DataShardRange& r : s.write_ranges) {
        const bool scratch = r.index >= k_scratch_index;
        for (uint32_t i = 0; i < r.length; ++i)
            bus_write8((scratch ? 0x1F000000u : 0x80000000u) + r.index + i, s.write_bytes[at + i]);
        if (!scratch) bus_note_ram_write(0x80000000u + r.index, r.length);
        at += r.length;
    }
    // Same register order as datashard_on_exit stores: slots 0 to 14 are r1 to r15, then r24, r25,
    // HI and LO.
    for (int i = 0; i < 15; ++i) ctx->gpr[1 + i] = s.regs[i];
    ctx->gpr[24] = s.regs[15];
    ctx->gpr[25] = s.regs[16];
    ctx->hi = s.regs[17];
    ctx->lo = s.regs[18];
    g_stats.bytes_replayed += s.write_bytes.size();
    const uint32_t ra = ctx->gpr[31];
    // Credits the time in steps with the branch hook after each, instead of one long jump: 5000
    // cycles become 2048, 2048 and 904. Memory and registers are already final when the hook first
    // runs.
    for (uint64_t left = s.cycles; left > 0;) {
        const uint32_t step = left > 2048 ? 2048u : uint32_t(left);
        timing_add_cycles(step);
        cpu_branch_hook(ctx, ra);
        left -= step;
    }
    g_stats.cycles_credited += s.cycles;
}

} // namespace

void datashard_init_dir(const char* cache_root, const char* game_id)
{
    g_dir = std::string(cache_root ? cache_root : "") + "/" + (game_id ? game_id : "") + "/datashards";
    std::string error;
    platform_make_dirs(g_dir.c_str(), 0755, &error);
}

const char* datashard_dir() { return g_dir.c_str(); }

void datashard_on_read(uint32_t addr, uint32_t width)
{
    if (!datashard_capture_armed || g_rec.poisoned) return;
    uint32_t index;
    const int kind = map_address(addr, &index);
    if (kind == 1) poison(k_poison_mmio);
    if (kind != 0) return;
    for (uint32_t b = 0; b < width && index + b < k_index_space; ++b) {
        const uint32_t i = index + b;
        // Only the first access matters. A byte the call wrote itself is not an input, and a byte
        // already read keeps its first value.
        if (g_rec.write_map[i] || g_rec.read_map[i]) continue;
        g_rec.read_map[i] = 1;
        // Saved now because the call may overwrite the byte before it returns.
        g_rec.values[i] = *memory_at(i);
        touch(i);
        if (!count_byte()) return;
    }
}

// Records only which bytes change; their values are taken from memory at the exit, so repeated
// writes to one byte cost nothing more.
void datashard_on_write(uint32_t addr, uint32_t width)
{
    if (!datashard_capture_armed || g_rec.poisoned) return;
    uint32_t index;
    const int kind = map_address(addr, &index);
    if (kind == 1) poison(k_poison_mmio);
    if (kind != 0) return;
    for (uint32_t b = 0; b < width && index + b < k_index_space; ++b) {
        const uint32_t i = index + b;
        if (g_rec.write_map[i]) continue;
        g_rec.write_map[i] = 1;
        touch(i);
        if (!count_byte()) return;
    }
}

void datashard_poison_dma() { poison(k_poison_dma); }
void datashard_poison_thread() { poison(k_poison_thread); }
void datashard_poison_mmio() { poison(k_poison_mmio); }

// Returns 1 when a shard was replayed and pc already points at the return address, so the caller
// must not run the function. Returns 0 when the function has to run, whether or not a capture was
// armed.
int datashard_on_enter(CpuContext* ctx, uint32_t key)
{
    if (!datashard_enabled()) return 0;
    ++g_stats.enters;
    g_stats.last_key = key;
    if (datashard_capture_armed) {
        // The nested call is run and not replayed, since inputs_match reads memory directly and
        // its inputs would be missing from the outer recording.
        if (ctx == g_rec.ctx && key != g_rec.key) return 0;  // a call nested in the recorded one
        poison(k_poison_stale);
        return 0;
    }
    load_files(key);
    for (DataShard* s = g_buckets[(key >> 2) & (k_buckets - 1)]; s; s = s->next) {
        if (s->key != key || std::memcmp(s->args, &ctx->gpr[4], sizeof s->args) != 0) continue;
        // Several shards may share key and arguments but differ in the memory they read, so a
        // mismatch moves on to the next. verify_fail therefore counts shards, not calls.
        if (!inputs_match(*s)) {
            ++g_stats.verify_fail;
            continue;
        }
        ++s->hits;
        ++g_stats.replays;
        replay(ctx, *s);
        ctx->pc = ctx->gpr[31];
        return 1;
    }
    if (!g_rec.read_map) {
        g_rec.read_map = static_cast<uint8_t*>(std::calloc(k_index_space, 1));
        g_rec.write_map = static_cast<uint8_t*>(std::calloc(k_index_space, 1));
        g_rec.values = static_cast<uint8_t*>(std::calloc(k_index_space, 1));
        // All three maps exist or none does, which lets the test of read_map above stand for all
        // of them. On failure the call runs unrecorded and the next capture attempt allocates
        // again.
        if (!g_rec.read_map || !g_rec.write_map || !g_rec.values) {
            std::free(g_rec.read_map);
            std::free(g_rec.write_map);
            std::free(g_rec.values);
            g_rec.read_map = g_rec.write_map = g_rec.values = nullptr;
            return 0;
        }
    }
    clear_maps();
    g_rec.ctx = ctx;
    g_rec.key = key;
    // The stack pointer and return address identify the matching exit later.
    g_rec.sp = ctx->gpr[29];
    g_rec.ra = ctx->gpr[31];
    std::memcpy(g_rec.args, &ctx->gpr[4], sizeof g_rec.args);
    g_rec.entry_cycle = timing_now();
    datashard_capture_armed = 1;
    // Follows each change of datashard_capture_armed in this code; keep the two together.
    bus_store_gate_refresh();
    ++g_stats.armed;
    return 0;
}

void datashard_on_exit(CpuContext* ctx)
{
    // Returns of nested calls arrive here too and are passed over unless context, stack pointer
    // and return address all equal those saved at entry.
    if (!datashard_capture_armed || ctx != g_rec.ctx || ctx->gpr[29] != g_rec.sp || ctx->gpr[31] != g_rec.ra) return;
    datashard_capture_armed = 0;
    bus_store_gate_refresh();
    if (!g_rec.poisoned) {
        auto* s = new DataShard{};
        s->key = g_rec.key;
        std::memcpy(s->args, g_rec.args, sizeof s->args);
        // Inputs come from the values saved at first read, outputs from memory as it stands now,
        // which holds the final result of each written byte.
        collect_ranges(g_rec.read_map, false, g_rec.values, &s->read_ranges, &s->read_bytes);
        collect_ranges(g_rec.write_map, true, nullptr, &s->write_ranges, &s->write_bytes);
        s->read_crc = crc32(s->read_bytes.data(), s->read_bytes.size());
        for (int i = 0; i < 15; ++i) s->regs[i] = ctx->gpr[1 + i];
        s->regs[15] = ctx->gpr[24];
        s->regs[16] = ctx->gpr[25];
        s->regs[17] = ctx->hi;
        s->regs[18] = ctx->lo;
        s->cycles = timing_now() - g_rec.entry_cycle;
        ++g_stats.completed;
        add_shard(s);
        write_file(*s);
    }
    clear_maps();
}

// Writes the members without enclosing braces, for the caller to place inside an object. Returns
// the number of characters stored: when the text is cut, snprintf reports the full length, so size
// - 1 is returned instead.
int datashard_stats_json(char* buffer, size_t size)
{
    if (!buffer || size == 0) return 0;
    const Stats& s = g_stats;
    const int n = std::snprintf(
        buffer, size,
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
        "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,\"poison_dma\":%u,"
        "\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        datashard_enabled() ? 1 : 0, (unsigned long long)s.enters, (unsigned long long)s.replays,
        (unsigned long long)s.armed, (unsigned long long)s.completed, (unsigned long long)s.poisoned,
        (unsigned long long)s.verify_fail, s.shards, (unsigned long long)s.bytes_replayed,
        (unsigned long long)s.cycles_credited, datashard_capture_armed ? 1 : 0, s.last_key, s.last_poison_key,
        s.poison[k_poison_mmio], s.poison[k_poison_dma], s.poison[k_poison_thread], s.poison[k_poison_budget],
        s.poison[k_poison_stale]);
    if (n < 0) return 0;
    return size_t(n) < size ? n : int(size - 1);
}

// Frees the shards and maps and drops a running capture; files on disk stay. The folder name is
// cleared as well, so datashard_init_dir must be called again before files are read or written.
void datashard_reset()
{
    for (DataShard*& head : g_buckets) {
        while (DataShard* s = head) {
            head = s->next;
            delete s;
        }
    }
    std::free(g_rec.read_map);
    std::free(g_rec.write_map);
    std::free(g_rec.values);
    g_rec = Recorder{};
    g_stats = Stats{};
    // Forgetting the keys lets their files be loaded again.
    g_key_count = 0;
    g_dir.clear();
    datashard_capture_armed = 0;
    bus_store_gate_refresh();
}
