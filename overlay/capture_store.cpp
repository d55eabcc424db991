// The capture store: evidence of guest code that ran in the interpreter becomes snapshot
// files that the compile command reads. Each snapshot is published as the "latest" file (the
// store path) and kept in a content-addressed history beside it ("<store>.d/<FNV-64>.json"),
// and, with the durable history on, copied into an immutable folder with one line per
// snapshot in the addendum log. Files are published through the platform's atomic writer, so
// a reader (or a run killed meanwhile) sees a whole old or a whole new file.
//
// Three threads write snapshots: the periodic writer (autocapture), the preserve writer (this
// file's queue) and the emulation thread (synchronous writes). Publication into the store and
// its history runs under the store lock; jobs are private copies of RAM and the evidence.
#include "overlay/capture.h"
#include "overlay/capture_internal.h"
#include "overlay/overlay.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "core/bus.h"
#include "core/exec_bitmaps.h"
#include "platform/checksum.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text_files.h"
#include "platform/thread.h"

// Carries evidence from guest memory to files on disk. overlay_capture_make_job copies it for a
// writer thread, which later calls overlay_capture_write_job, while overlay_capture_snapshot_now
// reads the live state directly; both end in write_snapshot. That function builds and hashes the
// text, publishes it to the history and perhaps as the latest file, then adds the durable entry. A
// sequence number taken at capture time, not at write time, decides which snapshot is the latest.
// The store path has to be set before overlay_capture_history_init, which derives the addendum's
// folder from it.
static_assert(k_exec_word_words == k_capture_word_words, "the evidence bitmaps cover 8 MiB");
static_assert(k_exec_page_words == k_capture_page_words, "one page bit per 4 KiB");

namespace {

constexpr const char* k_default_store = "overlay_captures.json";

// `bytes` is a malloc'd copy owned by the seed table.
struct SeedBlob {
    uint32_t offset;
    uint32_t length;
    uint8_t* bytes;
};

struct StoreState {
    // An empty path stands for the default store; see store_path.
    char path[k_capture_store_path_max + 1];
    bool enabled;
    bool armed;
    // Highest sequence number published as the latest file; guarded by the store lock.
    uint64_t last_published;
    // Durable history (its own lock: two writer threads may finish at once).
    bool durable;
    char immutable_dir[600];
    char game_name[64];
    char addendum[600];
    char session[64];
    // Numbers the durable entries of one session, and is part of the immutable file names.
    uint32_t durable_count;
    uint64_t last_durable;
    // Tells "no entry yet" apart from a remembered hash.
    bool last_durable_set;
    // Seeds (emulation thread).
    SeedBlob seeds[k_capture_seed_cap];
    int seed_count;
};

// overlay_capture_reset clears this with memset, so every member must stay plain data; a
// std::string here would be corrupted.
StoreState g_store = {};
// Number of the newest snapshot taken; 0 means none yet, so the first one gets 1.
std::atomic<uint64_t> g_sequence{0};
// Locks and the preserve queue live for the whole process (never destroyed: writer threads
// may still hold them while the process exits).
std::mutex* g_store_lock = nullptr;
std::mutex* g_durable_lock = nullptr;

// A list linked through CaptureJob::next, with `lock` guarding every other member. Head and tail
// are null together when it is empty, and jobs in it belong to the queue.
struct PreserveQueue {
    std::mutex lock;
    std::condition_variable wake;
    CaptureJob* head = nullptr;
    CaptureJob* tail = nullptr;
    bool shutdown = false;
    PlatformThread* thread = nullptr;
};
PreserveQueue* g_preserve = nullptr;

const char* store_path() { return g_store.path[0] ? g_store.path : k_default_store; }

// set_path calls this before it starts the preserve writer, so that thread finds both locks in
// place.
void ensure_locks()
{
    if (!g_store_lock) g_store_lock = new std::mutex;
    if (!g_durable_lock) g_durable_lock = new std::mutex;
}

// Leading zeros are kept, so that all hash names have the same length.
std::string hex16(uint64_t v)
{
    char b[20];
    std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(v));
    return b;
}

// Writes the text under the first free history name, or finds it there already. False when
// writing failed.
bool publish_history(const std::string& text, uint64_t hash, std::string* history_path)
{
    const std::string dir = std::string(store_path()) + ".d";
    std::string error;
    platform_make_dirs(dir.c_str(), 0755, &error);
    // The names tried are <hash>.json, <hash>-1.json, <hash>-2.json and so on. A file with equal
    // text ends the search as a success, so writing the same snapshot twice leaves one file.
    for (unsigned suffix = 0; suffix < 100000; ++suffix) {
        std::string name = dir + "/" + hex16(hash);
        if (suffix) name += "-" + std::to_string(suffix);
        name += ".json";
        std::string existing;
        const PlatformReadResult r = platform_read_file(name.c_str(), &existing);
        if (r == PLATFORM_READ_OK) {
            if (existing == text) {
                *history_path = name;
                return true;
            }
            continue;  // a different snapshot with the same hash
        }
        // Something exists under this name but could not be read; the next suffix is tried rather
        // than replacing unknown content.
        if (r != PLATFORM_READ_MISSING) continue;
        *history_path = name;
        if (platform_publish_file(name.c_str(), text.data(), text.size(), &error) == 0) return true;
        std::fprintf(stderr, "korvinale: ERROR: additive capture history write failed: %s\n", name.c_str());
        return false;
    }
    return false;
}

// Callers hold the durable lock, under which overlay_capture_history_init also sets the addendum
// path.
void append_addendum(const std::string& line, bool* ok)
{
    std::string error;
    *ok = platform_append_line(g_store.addendum, line.data(), line.size(), &error) == 0;
    if (!*ok) std::fprintf(stderr, "korvinale: failed to append overlay capture history %s\n", g_store.addendum);
}

// Returns an unfinished object that ends in a comma; the caller adds the last member and the
// closing brace. Version 2 lines name a snapshot file, version 1 lines carry the whole document.
std::string addendum_head(int version, uint32_t n, const char* reason, uint64_t hash)
{
    std::string line = "{\"schema\":\"korvinale overlay capture addendum v";
    line += version == 2 ? "2" : "1";
    line += "\",\"game\":\"";
    capture_json_string(g_store.game_name, &line);
    line += "\",\"session\":\"";
    capture_json_string(g_store.session, &line);
    line += "\",\"sequence\":" + std::to_string(n) + ",\"reason\":\"";
    capture_json_string(reason, &line);
    line += "\",\"fnv64\":\"" + hex16(hash) + "\",";
    return line;
}

// The durable history's entry of a published snapshot (outside the store lock).
void durable_entry(const std::string& text, uint64_t hash, const char* reason)
{
    std::lock_guard<std::mutex> hold(*g_durable_lock);
    if (!g_store.durable) return;
    // Only a repeat of the last remembered entry is dropped: the snapshots A, A, B, A give three
    // entries.
    if (g_store.last_durable_set && g_store.last_durable == hash) return;
    // The number is used up even if the writes below fail, so a session's sequence may have gaps.
    const uint32_t n = ++g_store.durable_count;
    bool remember = true;
    if (g_store.immutable_dir[0]) {
        // The parts are bounded by their own arrays: 599 + 63 + 63 characters, a count of at most
        // 10 digits, 16 hash digits, separators and ".json" come to 760, so the name is not cut.
        char path[900];
        std::snprintf(path, sizeof path, "%s/%s_%s_%04u_%016llX.json", g_store.immutable_dir, g_store.game_name,
                      g_store.session, n, static_cast<unsigned long long>(hash));
        std::string error;
        if (platform_publish_file(path, text.data(), text.size(), &error) == 0) {
            std::string line = addendum_head(2, n, reason, hash) + "\"snapshot\":\"";
            capture_json_string(path, &line);
            line += "\"}";
            bool ok = false;
            append_addendum(line, &ok);
            // The hash is remembered only after the log line is written. If the append fails, the
            // same snapshot is recorded afresh, under a new number, when it comes again.
            if (ok) {
                g_store.last_durable = hash;
                g_store.last_durable_set = true;
            }
            return;
        }
        std::fprintf(stderr, "korvinale: failed to persist overlay capture snapshot %s\n", path);
        // The text still goes into the log below, but the hash is not remembered, so the next
        // equal snapshot tries the immutable folder again.
        remember = false;
    }
    const std::string line = addendum_head(1, n, reason, hash) + "\"captures\":" + capture_minify(text) + "}";
    bool ok = false;
    append_addendum(line, &ok);
    if (ok && remember) {
        g_store.last_durable = hash;
        g_store.last_durable_set = true;
    }
}

uint64_t write_snapshot(const CaptureEvidence* ev, const uint32_t* mask, uint32_t page_words, const char* reason,
                        uint64_t sequence)
{
    ensure_locks();
    std::string text;
    capture_snapshot_text(ev, mask, page_words, &text);
    const uint64_t hash = capture_fnv64(text.data(), text.size());
    // Zero is the callers' sign for "nothing written", so a text with that hash cannot be reported
    // and is not stored.
    if (hash == 0) return 0;
    bool history_ok;
    {
        // The text was built and hashed before this point, so other writers wait only for the file
        // work.
        std::lock_guard<std::mutex> hold(*g_store_lock);
        std::string history;
        history_ok = publish_history(text, hash, &history);
        // A newer snapshot is published already: this one stays in the history only.
        if (sequence >= g_store.last_published) {
            std::string error;
            if (platform_publish_file(store_path(), text.data(), text.size(), &error) == 0)
                g_store.last_published = sequence;
            else
                std::fprintf(stderr, "korvinale: ERROR: latest capture write failed: %s\n", store_path());
        }
    }
    // The history decides success: a failure of the latest file alone is only reported, while a
    // failed history write returns 0 even if the latest file was replaced. A retry keeps its
    // sequence number, which the >= above still accepts.
    if (!history_ok) return 0;
    durable_entry(text, hash, reason && *reason ? reason : "snapshot");
    return hash;
}

void preserve_writer_main(void*)
{
    platform_thread_set_name("overlay-preserve-write");
    platform_thread_lower_priority(5);
    PreserveQueue& q = *g_preserve;
    // The lock is held everywhere in the loop except while writing a file and while sleeping, so
    // capture_preserve_enqueue does not wait for the disk.
    std::unique_lock<std::mutex> hold(q.lock);
    for (;;) {
        while (!q.head && !q.shutdown) q.wake.wait(hold);
        // The wait ended with an empty queue, so shutdown was asked for. Testing the queue and not
        // the flag is what drains all jobs before the thread ends.
        if (!q.head) break;
        CaptureJob* job = q.head;
        q.head = job->next;
        if (!q.head) q.tail = nullptr;
        job->next = nullptr;
        hold.unlock();
        const uint64_t hash = overlay_capture_write_job(job, "preserve-outgoing");
        hold.lock();
        if (hash != 0) {
            overlay_capture_free_job(job);
            continue;
        }
        // A failed job goes back to the tail, so that it does not hold up the jobs behind it.
        // Before shutdown it is retried without limit; during shutdown the fifth failure drops it,
        // and failures from before the shutdown count too.
        const uint32_t retries = ++job->preserve_retries;
        if (q.shutdown && retries > 4) {
            std::fprintf(stderr,
                         "korvinale: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
            overlay_capture_free_job(job);
            continue;
        }
        if (q.tail) q.tail->next = job;
        else q.head = job;
        q.tail = job;
        hold.unlock();
        // Waits 100, 200 and 300 ms after the first three failures of a job and 1000 ms from the
        // fourth on. The whole thread sleeps, not just this job.
        platform_sleep_ns((retries >= 4 ? 1000ull : 100ull * retries) * 1000000ull);
        hold.lock();
    }
}

bool set_path(const char* path)
{
    const char* p = path && *path ? path : k_default_store;
    const size_t n = std::strlen(p);
    // 767 bytes still fit, 768 are refused, and a refused path leaves the previous one in force.
    if (n > k_capture_store_path_max) {
        std::fprintf(stderr, "korvinale: overlay capture path is too long (%zu bytes)\n", n);
        return false;
    }
    std::memcpy(g_store.path, p, n + 1);
    // The locks must exist before the thread that takes them is started.
    ensure_locks();
    overlay_capture_start_preserve_writer();
    return true;
}

} // namespace

// ---- Evidence ----

void capture_live_evidence(CaptureEvidence* out)
{
    // These pointers refer to memory the guest keeps changing, so the result is for immediate use
    // on the emulation thread; other threads work from capture_job_evidence.
    out->ram = bus_ram_view.base;
    // The bitmaps describe 8 MiB, so a larger view is cut to stay within them.
    out->ram_size = bus_ram_view.size > k_capture_max_ram ? k_capture_max_ram : bus_ram_view.size;
    out->ram_mask = bus_ram_view.mask;
    out->entries = dispatch_exec_word_bits;
    for (int s = 0; s < 3; ++s) out->segments[s] = dispatch_exec_segment_bits[s];
    out->executed = interp_exec_word_bits;
    out->region_floor = overlay_region_floor();
}

void capture_job_evidence(const CaptureJob* job, CaptureEvidence* out)
{
    // Nothing is copied: the evidence is valid only as long as the job.
    out->ram = job->ram;
    out->ram_size = job->ram_size;
    out->ram_mask = job->ram_mask;
    out->entries = job->entries;
    // The three planes lie in one block, at word offsets 0, 65536 and 131072.
    for (int s = 0; s < 3; ++s) out->segments[s] = job->segments + size_t(s) * k_capture_word_words;
    out->executed = job->executed;
    out->region_floor = job->region_floor;
}

// ---- Store configuration ----

int overlay_capture_set_store_path(const char* path) { return set_path(path) ? 1 : 0; }

int overlay_capture_set_dir(const char* folder)
{
    // The spare 64 bytes let a path that is too long reach the length check in set_path: a folder
    // of 760 characters gives 782 and is refused. Even a cut result has 830 characters, so it is
    // never taken for a valid path.
    char path[k_capture_store_path_max + 64];
    std::snprintf(path, sizeof path, "%s/overlay_captures.json", folder ? folder : ".");
    return set_path(path) ? 1 : 0;
}

const char* overlay_capture_store_path() { return store_path(); }
void overlay_capture_set_enabled(int on) { g_store.enabled = on != 0; }
bool capture_enabled() { return g_store.enabled; }
bool capture_armed() { return g_store.armed; }
// Arming lasts until overlay_capture_reset; until it happens, overlay_capture_snapshot_now writes
// nothing.
void capture_arm() { g_store.armed = true; }
uint64_t overlay_capture_sequence() { return g_sequence.load(); }

// The tag is the low 32 bits of the sequence counter, so it changes whenever a snapshot is
// numbered; the byte at `out` is just cleared.
uint32_t overlay_capture_tag(uint8_t* out)
{
    if (out) *out = 0;
    return uint32_t(g_sequence.load(std::memory_order_relaxed));
}

void overlay_capture_history_init(int durable, const char* immutable_dir, const char* game_id)
{
    ensure_locks();
    std::lock_guard<std::mutex> hold(*g_durable_lock);
    g_store.durable = durable != 0;
    g_store.durable_count = 0;
    g_store.last_durable = 0;
    g_store.last_durable_set = false;
    std::snprintf(g_store.immutable_dir, sizeof g_store.immutable_dir, "%s", immutable_dir ? immutable_dir : "");
    size_t n = 0;
    // Everything but ASCII letters, digits and '-' becomes '_', so the id cannot add a folder
    // separator to a file name: "AB 1/2" gives "AB_1_2". At most 63 characters are kept.
    for (const char* p = game_id; p && *p && n < sizeof g_store.game_name - 1; ++p) {
        const char c = *p;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        g_store.game_name[n++] = keep ? c : '_';
    }
    g_store.game_name[n] = '\0';
    if (n == 0) std::snprintf(g_store.game_name, sizeof g_store.game_name, "UNKNOWN");
    // The addendum lies beside the store.
    const char* path = store_path();
    // "data/x.json" gives the folder "data", a bare file name gives ".". The result is stored, so
    // changing the store path later does not move the addendum.
    const char* slash = std::strrchr(path, '/');
    char dir[512];
    if (slash) std::snprintf(dir, sizeof dir, "%.*s", int(slash - path), path);
    else std::snprintf(dir, sizeof dir, ".");
    std::snprintf(g_store.addendum, sizeof g_store.addendum, "%s/overlay_captures.addendum.jsonl", dir);
    char when[32];
    if (!platform_utc_time_text(platform_wall_time_s(), "%Y%m%dT%H%M%SZ", when, sizeof when))
        std::snprintf(when, sizeof when, "19700101T000000Z");
    // The process id keeps apart two processes that start within the same second.
    std::snprintf(g_store.session, sizeof g_store.session, "%s-p%d", when, platform_process_id());
    if (g_store.durable) {
        std::printf("korvinale: durable overlay capture history enabled (%s%s%s)\n", g_store.addendum,
                    g_store.immutable_dir[0] ? "; immutable dir=" : "", g_store.immutable_dir);
        std::fflush(stdout);
    }
}

const char* overlay_capture_game_name() { return g_store.game_name; }
const char* overlay_capture_session_id() { return g_store.session; }

// ---- Jobs ----

void overlay_capture_free_job(CaptureJob* job)
{
    // Also used for half-built jobs, since free accepts null. The job must already be out of the
    // preserve queue.
    if (!job) return;
    std::free(job->ram);
    std::free(job->entries);
    std::free(job->segments);
    std::free(job->executed);
    std::free(job);
}

CaptureJob* overlay_capture_make_job(uint32_t start, uint32_t end)
{
    CaptureEvidence live;
    capture_live_evidence(&live);
    if (!live.ram || live.ram_size == 0) return nullptr;
    // Zeroed memory makes the buffer pointers null, which lets overlay_capture_free_job clean up
    // when a later allocation fails.
    auto* job = static_cast<CaptureJob*>(std::calloc(1, sizeof(CaptureJob)));
    if (!job) return nullptr;
    // 262,144 bytes. A job holds five planes and the RAM, so with 2 MiB of RAM it takes about 3.25
    // MiB.
    const size_t plane = size_t(k_capture_word_words) * sizeof(uint32_t);
    job->ram = static_cast<uint8_t*>(std::malloc(live.ram_size));
    job->entries = static_cast<uint32_t*>(std::malloc(plane));
    job->segments = static_cast<uint32_t*>(std::malloc(3 * plane));
    job->executed = static_cast<uint32_t*>(std::malloc(plane));
    if (!job->ram || !job->entries || !job->segments || !job->executed) {
        overlay_capture_free_job(job);
        return nullptr;
    }
    // Must run on the emulation thread, so that RAM and evidence belong to the same moment.
    std::memcpy(job->ram, live.ram, live.ram_size);
    std::memcpy(job->entries, live.entries, plane);
    for (int s = 0; s < 3; ++s) std::memcpy(job->segments + size_t(s) * k_capture_word_words, live.segments[s], plane);
    std::memcpy(job->executed, live.executed, plane);
    job->ram_size = live.ram_size;
    job->ram_mask = live.ram_mask;
    job->region_floor = live.region_floor;
    // 2 MiB are 512 pages and 16 mask words; 8 MiB are 2048 pages and 64 words, which fills
    // page_mask.
    job->page_words = (live.ram_size / 4096 + 31) / 32;
    capture_page_mask(job->page_mask, job->page_words, start, end, true, job->executed, job->ram_size);
    // Taken last, so a job that could not be built uses up no number. fetch_add returns the old
    // value, hence the + 1.
    job->sequence = g_sequence.fetch_add(1) + 1;
    return job;
}

// The job stays unchanged and with its owner, so a failed write can be repeated with the same job.
uint64_t overlay_capture_write_job(const CaptureJob* job, const char* reason)
{
    if (!job) return 0;
    CaptureEvidence ev;
    capture_job_evidence(job, &ev);
    return write_snapshot(&ev, job->page_mask, job->page_words, reason, job->sequence);
}

uint64_t overlay_capture_snapshot_now(const char* reason, uint32_t start, uint32_t end, int margin)
{
    if (!g_store.armed) return 0;
    CaptureEvidence live;
    capture_live_evidence(&live);
    if (!live.ram || live.ram_size == 0) return 0;
    uint32_t mask[k_capture_page_words];
    const uint32_t words = (live.ram_size / 4096 + 31) / 32;
    capture_page_mask(mask, words, start, end, margin != 0, live.executed, live.ram_size);
    // Jobs draw from the same counter, so if job 7 is still being written when this snapshot takes
    // 8 and publishes, job 7 ends up in the history only.
    const uint64_t sequence = g_sequence.fetch_add(1) + 1;
    return write_snapshot(&live, mask, words, reason, sequence);
}

uint64_t overlay_capture_flush_shutdown()
{
    // Like any synchronous snapshot it needs capture to be armed, and it holds only the pages with
    // executed words.
    return overlay_capture_snapshot_now("shutdown-or-manual", 0, bus_ram_view.size, 0);
}

// ---- The preserve writer ----

int overlay_capture_start_preserve_writer()
{
    if (!g_preserve) g_preserve = new (std::nothrow) PreserveQueue;
    if (!g_preserve) return 0;
    std::lock_guard<std::mutex> hold(g_preserve->lock);
    // After capture_preserve_writer_stop the shutdown flag stays set, so no new thread starts
    // until overlay_capture_reset clears it.
    if (!g_preserve->thread && !g_preserve->shutdown)
        g_preserve->thread = platform_thread_start(preserve_writer_main, nullptr);
    return g_preserve->thread ? 1 : 0;
}

// On true the queue owns the job and the writer frees it; on false it still belongs to the caller.
bool capture_preserve_enqueue(CaptureJob* job)
{
    if (!g_preserve) return false;
    std::lock_guard<std::mutex> hold(g_preserve->lock);
    if (!g_preserve->thread || g_preserve->shutdown) return false;
    job->next = nullptr;
    if (g_preserve->tail) g_preserve->tail->next = job;
    else g_preserve->head = job;
    g_preserve->tail = job;
    g_preserve->wake.notify_all();
    return true;
}

void capture_preserve_writer_stop()
{
    if (!g_preserve) return;
    PlatformThread* thread;
    {
        // The lock must be released before the join, because the writer needs it to drain the
        // queue; joining inside this block would deadlock.
        std::lock_guard<std::mutex> hold(g_preserve->lock);
        g_preserve->shutdown = true;
        g_preserve->wake.notify_all();
        thread = g_preserve->thread;
        g_preserve->thread = nullptr;
    }
    platform_thread_join(thread);
}

// ---- Seeds ----

void capture_seed_store(uint32_t offset, uint32_t length, const uint8_t* bytes)
{
    // There is one seed per offset. The same bytes again change nothing, and other bytes or
    // another length replace the entry in place.
    for (int i = 0; i < g_store.seed_count; ++i) {
        SeedBlob& s = g_store.seeds[i];
        if (s.offset != offset) continue;
        if (s.length == length && std::memcmp(s.bytes, bytes, length) == 0) return;
        // The copy is made before the old bytes are freed, so running out of memory loses nothing.
        // Length 0 asks for one byte because malloc(0) may return null.
        auto* copy = static_cast<uint8_t*>(std::malloc(length ? length : 1));
        if (!copy) return;  // the old entry stays
        std::memcpy(copy, bytes, length);
        std::free(s.bytes);
        s.bytes = copy;
        s.length = length;
        return;
    }
    // A full table turns away new offsets only; known ones were updated above.
    if (g_store.seed_count >= k_capture_seed_cap) return;
    auto* copy = static_cast<uint8_t*>(std::malloc(length ? length : 1));
    if (!copy) return;
    std::memcpy(copy, bytes, length);
    g_store.seeds[g_store.seed_count++] = SeedBlob{offset, length, copy};
}

int32_t overlay_capture_seed_count() { return g_store.seed_count; }

uint32_t overlay_capture_seed_crc(uint32_t start, uint32_t length)
{
    auto* buffer = static_cast<uint8_t*>(std::calloc(length ? length : 1, 1));
    if (!buffer) return 0;
    // 64-bit ends keep a range near the top of the address space from wrapping.
    const uint64_t end = uint64_t(start) + length;
    for (int i = 0; i < g_store.seed_count; ++i) {
        const SeedBlob& s = g_store.seeds[i];
        // Only the overlap is copied. For start 0x1000 and length 0x100, a seed at 0xFF0 of 0x20
        // bytes gives lo 0x1000 and hi 0x1010: 16 bytes from s.bytes + 0x10 go to the start of the
        // buffer. Where seeds overlap, the later entry wins.
        const uint64_t lo = s.offset > start ? s.offset : start;
        const uint64_t hi = uint64_t(s.offset) + s.length < end ? uint64_t(s.offset) + s.length : end;
        if (lo < hi) std::memcpy(buffer + (lo - start), s.bytes + (lo - s.offset), size_t(hi - lo));
    }
    const uint32_t crc = crc32(buffer, length);
    std::free(buffer);
    return crc;
}

// ---- Tests ----

void overlay_capture_reset()
{
    // Comes first: after the join the preserve writer can no longer touch the state cleared below.
    capture_preserve_writer_stop();
    if (g_preserve) {
        std::lock_guard<std::mutex> hold(g_preserve->lock);
        while (CaptureJob* job = g_preserve->head) {
            g_preserve->head = job->next;
            overlay_capture_free_job(job);
        }
        g_preserve->tail = nullptr;
        // Lets the next overlay_capture_set_store_path start a new writer thread.
        g_preserve->shutdown = false;
    }
    // Has to precede the memset, which would wipe the only pointers to these blocks.
    for (int i = 0; i < g_store.seed_count; ++i) std::free(g_store.seeds[i].bytes);
    std::memset(&g_store, 0, sizeof g_store);
    g_sequence.store(0);
}
