// Runs of the compile command: one child process at a time that turns capture snapshots into
// native shard libraries, with its output on a pipe. The reader thread takes the protocol
// lines "PSX_SHARD_PUBLISHED <path>" and "PSX_SHARD_RESULT ok=N failed=N skipped=N"; the
// watcher thread loads each published shard off the emulation thread (one waits at a time)
// and stops a child that runs over the time limit; the per-frame step installs one prepared
// shard per frame, once the child has ended and the run succeeded. A run that failed
// (exit status, no or failed result, a malformed protocol line, a shard that could not be
// loaded, the time limit) installs nothing, and the next run waits 1, 2, 4 ... up to 300 s.
//
// The child gets an explicit environment (ours plus the PSX_OVERLAY_* values), its own
// process group, below-normal priority and no standard input; it dies with this program.
// A command built by the runtime runs from its argument vector; only a command string the
// user configured goes through /bin/sh -c.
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
#include <string>

#include "platform/clock.h"
#include "platform/cond_wait.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace {

// A run takes g_state from idle to running when the child and its threads start, to done when the
// watcher has nothing left to prepare, and back to idle in the per-frame step, which joins the
// threads and judges the run. A published path travels as one PublishNode: the reader queues it,
// the watcher attaches the prepared shard and moves it to the ready list, and the step installs or
// discards it. The threads share g_run under g_lock, and g_cond wakes the watcher.
// autocompile_sync_create has to come first; without it, run and step return at once. Slow work is
// done with the lock released.
constexpr size_t k_line_max = 1023;
constexpr size_t k_tail_cap = 8192;
constexpr size_t k_publish_path_max = k_autocompile_publish_path_max;
constexpr int k_prepare_attempts = 3;
constexpr uint64_t k_backoff_max_ms = 300000;
constexpr uint64_t k_default_time_limit_ms = 300000;

// Done means the threads have finished their work, not that the run is over: one ready shard may
// still wait for the step to install it.
enum RunState : int { k_run_idle = 0, k_run_running = 1, k_run_done = 2 };

// Allocated zeroed with calloc and released with std::free. It owns the prepared shard until the
// step hands that to the installer.
struct PublishNode {
    char path[k_publish_path_max + 1];
    PreparedShard* prepared;
    PublishNode* next;
};

// Everything below is guarded by g_lock except where a comment says otherwise.
struct Run {
    // Tells the watcher to leave without storing done. The thread that sets it also joins the
    // threads and puts g_state back to idle.
    bool stop;
    bool reader_finished;
    bool rejected;       // the run failed: its publications are not installed
    bool timed_out;
    bool child_live;     // the child may still be killed (not collected yet)
    // A copy for killing the child from another thread, since the reader is using g_child itself
    // at that time.
    PlatformChild child_for_kill;
    uint64_t start_ms;
    char line[k_line_max + 1];
    size_t line_len;
    bool line_overflow;
    // Raw bytes without a terminating NUL; tail_len says how many are valid.
    char tail[k_tail_cap];
    size_t tail_len;
    uint32_t ok, failed, skipped;
    bool result_seen;
    PublishNode *published_head, *published_tail;
    PublishNode *ready_head, *ready_tail;
    // ready is 0 or 1, because the watcher adds a shard only when none is waiting.
    uint32_t ready, preparing, installing, ready_highwater;
    uint32_t prepare_count, prepare_fail, prepare_retry, prepare_giveup;
    uint64_t prepare_total_us, prepare_max_us, prepare_last_us;
    // install_fail counts shards that could not be loaded as well as those the installer refused;
    // either kind fails the run.
    uint32_t alloc_fail, malformed, install_fail;
    uint32_t installed;  // shards of this run registered so far
};

// Totals and backoff that last from run to run. A new run leaves them alone;
// overlay_autocompile_reset clears them.
struct Process {
    // rescans counts attempted shard installs as well as cache rescans.
    uint32_t runs, fails, consecutive, rescans;
    uint32_t shard_fail_total;
    uint64_t retry_deadline_ms;  // 0: none
    // A successful run does not clear this, so the long warning appears once until a reset.
    bool warned;
};

std::mutex* g_lock = nullptr;
std::condition_variable* g_cond = nullptr;
Run g_run = {};
Process g_proc = {};
std::atomic<int> g_state{k_run_idle};
// Holds -1 until the child is collected, and keeps it when the child did not exit normally.
std::atomic<int> g_exit_code{-1};
uint64_t g_time_limit_ms = k_default_time_limit_ms;
// Owned by the reader thread while a run's child lives; by the emulation thread otherwise.
PlatformChild g_child;
PlatformThread* g_watcher = nullptr;
PlatformThread* g_reader = nullptr;

void free_node(PublishNode* node)
{
    if (!node) return;
    overlay_publication_discard(node->prepared);
    std::free(node);
}

void free_list(PublishNode** head, PublishNode** tail)
{
    while (PublishNode* n = *head) {
        *head = n->next;
        free_node(n);
    }
    *tail = nullptr;
}

void push(PublishNode** head, PublishNode** tail, PublishNode* node)
{
    node->next = nullptr;
    if (*tail) (*tail)->next = node;
    else *head = node;
    *tail = node;
}

PublishNode* pop(PublishNode** head, PublishNode** tail)
{
    PublishNode* n = *head;
    if (!n) return nullptr;
    *head = n->next;
    // The tail has to be cleared along with the last node; otherwise push would link the next one
    // to a node that has already left the list.
    if (!*head) *tail = nullptr;
    n->next = nullptr;
    return n;
}

// ---- Protocol lines ----

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_digit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Matches the label, then a decimal number that must end at a separator or at the end of the text.
// p may have moved even on failure, so callers give up on the line then.
bool parse_count(const char*& p, const char* end, const char* label, uint32_t* out)
{
    const size_t n = std::strlen(label);
    if (size_t(end - p) < n || std::strncmp(p, label, n) != 0) return false;
    p += n;
    uint64_t v = 0;
    const char* digits = p;
    while (p < end && is_digit(*p) && p - digits < 11) v = v * 10 + uint64_t(*p++ - '0');
    // At most eleven digits were read, so v cannot overflow 64 bits. 4294967295 passes and
    // 4294967296 is refused; a twelfth digit fails the separator test below.
    if (p == digits || v > 0xFFFFFFFFull) return false;
    *out = uint32_t(v);
    return p == end || is_separator(*p);
}

// "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u", then tokens name=digits; the whole line must
// have that form.
bool parse_result(const char* text, size_t len, uint32_t* ok, uint32_t* failed, uint32_t* skipped)
{
    const char* p = text;
    const char* end = text + len;
    // The labels bring their own leading space, so the three fields must come in this order with
    // exactly one space between them. A tab may end a number but does not match the next label.
    if (!parse_count(p, end, "PSX_SHARD_RESULT ok=", ok) || !parse_count(p, end, " failed=", failed) ||
        !parse_count(p, end, " skipped=", skipped))
        return false;
    for (;;) {
        while (p < end && is_separator(*p)) ++p;
        if (p == end) return true;
        const char* name = p;
        while (p < end && is_name_char(*p)) ++p;
        // Extra tokens are checked but not stored: "elapsed=12" is accepted, while "elapsed=1.5"
        // makes the whole line malformed.
        if (p == name || p == end || *p != '=') return false;
        ++p;
        const char* digits = p;
        while (p < end && is_digit(*p)) ++p;
        if (p == digits || (p < end && !is_separator(*p))) return false;
    }
}

bool starts_with(const char* text, size_t len, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return len >= n && std::strncmp(text, prefix, n) == 0;
}

// The caller holds g_lock. The text has no terminating NUL, so everything here works with its
// length. A second result line replaces the counts of the first.
void handle_line(const char* text, size_t len)
{
    Run& r = g_run;
    OverlayProtocolFields f;
    switch (overlay_autocompile_parse_line(text, len, &f)) {
    case k_protocol_other: return;
    case k_protocol_malformed: ++r.malformed; return;
    case k_protocol_result:
        r.ok = f.ok;
        r.failed = f.failed;
        r.skipped = f.skipped;
        r.result_seen = true;
        return;
    case k_protocol_published: break;
    }
    auto* node = static_cast<PublishNode*>(std::calloc(1, sizeof(PublishNode)));
    if (!node) {
        // The path is lost at this point, so the count makes the run fail instead of letting it
        // pass with a shard missing.
        ++r.alloc_fail;
        return;
    }
    const char* path = f.path;
    const size_t n = f.path_len;
    // A relative path names a file in the child's working folder.
    const char* dir = g_autocompile_command.working_dir;
    // With the working folder "/work", "out/a.so" becomes "/work/out/a.so". Absolute paths, and
    // paths that would no longer fit after joining, are stored as they came.
    if (path[0] != '/' && dir[0] && std::strlen(dir) + 1 + n <= k_publish_path_max)
        std::snprintf(node->path, sizeof node->path, "%s/%.*s", dir, int(n), path);
    else
        std::snprintf(node->path, sizeof node->path, "%.*s", int(n), path);
    push(&r.published_head, &r.published_tail, node);
    g_cond->notify_all();
}

// The caller holds g_lock. Blocks from the pipe can end anywhere, so an unfinished line stays in
// r.line until a later block brings its newline.
void feed(const char* data, size_t n)
{
    Run& r = g_run;
    for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
        if (c == '\r') continue;
        if (c != '\n') {
            // Characters beyond 1023 are dropped and the line is marked. At its newline it counts
            // as malformed, so a path cut short is not taken for a real one.
            if (r.line_len < k_line_max) r.line[r.line_len++] = c;
            else r.line_overflow = true;
            continue;
        }
        if (r.line_overflow) ++r.malformed;
        else handle_line(r.line, r.line_len);
        r.line_len = 0;
        r.line_overflow = false;
    }
    // The tail keeps the newest bytes.
    if (n >= k_tail_cap) {
        std::memcpy(r.tail, data + n - k_tail_cap, k_tail_cap);
        r.tail_len = k_tail_cap;
    } else {
        if (r.tail_len + n > k_tail_cap) {
            // With 8000 bytes kept and 500 arriving, the oldest 308 go and the tail is exactly
            // full at 8192.
            const size_t drop = r.tail_len + n - k_tail_cap;
            std::memmove(r.tail, r.tail + drop, r.tail_len - drop);
            r.tail_len -= drop;
        }
        std::memcpy(r.tail + r.tail_len, data, n);
        r.tail_len += n;
    }
}

// The last "PSX_SHARD_RESULT" of the tail, to the end of its line (at most 255 characters).
void parse_result_tail()
{
    Run& r = g_run;
    const char* key = "PSX_SHARD_RESULT";
    const size_t klen = std::strlen(key);
    // Starts at the last position where the key still fits and walks backwards, so the first match
    // is the newest. Unlike handle_line it also finds the key in the middle of a line, as in "done
    // PSX_SHARD_RESULT ok=1 failed=0 skipped=0".
    for (size_t i = r.tail_len >= klen ? r.tail_len - klen + 1 : 0; i-- > 0;) {
        if (std::memcmp(r.tail + i, key, klen) != 0) continue;
        size_t e = i;
        while (e < r.tail_len && r.tail[e] != '\n' && e - i < 255) ++e;
        size_t len = e - i;
        while (len > 0 && r.tail[i + len - 1] == '\r') --len;
        uint32_t ok, failed, skipped;
        if (parse_result(r.tail + i, len, &ok, &failed, &skipped)) {
            r.ok = ok;
            r.failed = failed;
            r.skipped = skipped;
            r.result_seen = true;
        }
        // Older occurrences are not tried, even when the newest one does not parse.
        return;
    }
}

// The caller holds g_lock. It is asked twice: by the reader when the output has ended, and by the
// step after the installs, which can add failures of their own.
bool run_failed_so_far()
{
    const Run& r = g_run;
    return g_exit_code.load() != 0 || !r.result_seen || r.failed != 0 || r.malformed != 0 || r.alloc_fail != 0 ||
           r.install_fail != 0 || r.timed_out;
}

// Passes through the line parser like the child's own output, so the text should end in a newline.
// The caller holds g_lock.
void append_tail_text(const char* text) { feed(text, std::strlen(text)); }

// ---- Threads ----

void reader_main(void*)
{
    platform_thread_set_name("overlay-compile-read");
    char block[1024];
    for (;;) {
        // The read blocks without the lock, so the step and the watcher can go on while the child
        // is silent.
        const long n = platform_child_read(&g_child, block, sizeof block);
        if (n <= 0) break;
        std::lock_guard<std::mutex> hold(*g_lock);
        feed(block, size_t(n));
    }
    {
        // From here on nobody signals the child's group: it is about to be collected.
        std::lock_guard<std::mutex> hold(*g_lock);
        g_run.child_live = false;
    }
    PlatformExit how;
    // Remains -1 if waiting fails or the child was ended by a signal, which run_failed_so_far
    // treats as a failure.
    int code = -1;
    if (platform_child_wait(&g_child, &how) == 0 && how.exited) code = how.code;
    platform_child_release(&g_child);
    std::lock_guard<std::mutex> hold(*g_lock);
    Run& r = g_run;
    // Output that ended in the middle of a line counts as malformed, even if the fragment would
    // parse.
    if (r.line_len > 0 || r.line_overflow) ++r.malformed;
    r.line_len = 0;
    r.line_overflow = false;
    if (!r.result_seen) parse_result_tail();
    g_exit_code.store(code);
    r.reader_finished = true;
    // Set under the same lock as reader_finished, so nobody sees a finished reader without the
    // verdict on its run.
    r.rejected = run_failed_so_far();
    g_cond->notify_all();
}

// Waits up to 100 ms; stops a child that has run over the time limit.
void watcher_wait(std::unique_lock<std::mutex>& hold)
{
    Run& r = g_run;
    if (!r.reader_finished && r.child_live && !r.timed_out && platform_time_ms() - r.start_ms > g_time_limit_ms) {
        // Makes the kill happen once per run and fails the run whatever exit status follows.
        r.timed_out = true;
        platform_child_kill(&r.child_for_kill);
        char text[160];
        std::snprintf(text, sizeof text, "korvinale: overlay autocompile child ran over %llu ms; stopped\n",
                      static_cast<unsigned long long>(g_time_limit_ms));
        std::fputs(text, stderr);
        append_tail_text(text);
    }
    // The 100 ms limit makes the watcher look at the clock again even when nothing signals the
    // condition.
    platform_cond_wait_ms(*g_cond, hold, 100);
}

// Makes up to three attempts with 100 ms between them; a stop request ends the series early. The
// caller must not hold g_lock, which is taken here for the counters. last_us covers the latest
// attempt alone, without the pauses.
PreparedShard* prepare_with_retries(const char* path, uint64_t* last_us)
{
    PreparedShard* prepared = nullptr;
    for (int attempt = 0; attempt < k_prepare_attempts; ++attempt) {
        const uint64_t t0 = platform_time_ns();
        prepared = overlay_publication_prepare(path);
        *last_us = (platform_time_ns() - t0) / 1000;
        if (prepared || attempt + 1 == k_prepare_attempts) break;
        std::unique_lock<std::mutex> hold(*g_lock);
        ++g_run.prepare_retry;
        if (g_run.stop) break;
        hold.unlock();
        platform_sleep_ns(100ull * 1000000ull);
    }
    return prepared;
}

void watcher_main(void*)
{
    platform_thread_set_name("overlay-compile-watch");
    Run& r = g_run;
    std::unique_lock<std::mutex> hold(*g_lock);
    for (;;) {
        // At most one prepared shard waits for its installation.
        while (!r.stop && !(r.published_head && ((r.reader_finished && r.rejected) || (r.ready == 0 && r.installing == 0))) &&
               !(r.reader_finished && !r.published_head))
            watcher_wait(hold);
        // Normal end of the thread: the reader has finished and no path is left. On a stop, the
        // queued nodes stay behind for the code that requested it.
        if (r.stop || (!r.published_head && r.reader_finished)) break;
        PublishNode* node = pop(&r.published_head, &r.published_tail);
        // Once a run is rejected, its remaining paths are dropped without being loaded.
        if (r.reader_finished && r.rejected) {
            free_node(node);
            continue;
        }
        // Between the two lists the node is visible to others only through this counter;
        // reset_queues refuses to work while it is set.
        ++r.preparing;
        hold.unlock();
        uint64_t us = 0;
        PreparedShard* prepared = prepare_with_retries(node->path, &us);
        hold.lock();
        --r.preparing;
        ++r.prepare_count;
        r.prepare_total_us += us;
        r.prepare_last_us = us;
        if (us > r.prepare_max_us) r.prepare_max_us = us;
        if (!prepared) {
            ++r.prepare_fail;
            ++r.prepare_giveup;
            ++r.install_fail;
            // Before the reader finishes, install_fail is enough, because the verdict will include
            // it. Afterwards the verdict already stands and has to be changed here.
            if (r.reader_finished) r.rejected = true;
            std::fprintf(stderr, "korvinale: overlay autocompile: published shard %s was not loaded\n", node->path);
            free_node(node);
            continue;
        }
        // Waits while an earlier shard is still ready. The loop also returns to the time limit
        // check, since watcher_wait does both.
        node->prepared = prepared;
        while (r.ready != 0 && !r.stop) watcher_wait(hold);
        if (r.stop) {
            free_node(node);
            break;
        }
        push(&r.ready_head, &r.ready_tail, node);
        r.ready = 1;
        if (r.ready > r.ready_highwater) r.ready_highwater = r.ready;
        g_cond->notify_all();
    }
    // Stored under the lock and after the reader has finished, so a step that sees done can join
    // both threads without a long wait.
    if (!r.stop) g_state.store(k_run_done);
    g_cond->notify_all();
}

// ---- Failures ----

// What made the finished run fail, for its log line: the causes in parentheses, then the
// child's last line of output that is not a protocol line (a compiler's or the script's own
// message).
std::string run_failure_text()
{
    // The caller holds g_lock. A typical result is "(exit status 2, no PSX_SHARD_RESULT line): "
    // followed by the line found in the tail.
    const Run& r = g_run;
    std::string why;
    auto add = [&why](const char* format, long value) {
        char part[96];
        std::snprintf(part, sizeof part, format, value);
        if (!why.empty()) why += ", ";
        why += part;
    };
    const int code = g_exit_code.load();
    // The time limit is tested first, because a child killed for it has no normal exit either and
    // would otherwise be reported under the vaguer cause.
    if (r.timed_out) add("stopped at the time limit", 0);
    else if (code < 0) add("the command did not exit normally", 0);
    else if (code != 0) add("exit status %ld", code);
    if (!r.result_seen) add("no PSX_SHARD_RESULT line", 0);
    else if (r.failed) add("%ld failed", long(r.failed));
    if (r.malformed) add("%ld malformed protocol line(s)", long(r.malformed));
    if (r.install_fail) add("%ld shard(s) not installed", long(r.install_fail));
    if (r.alloc_fail) add("out of memory", 0);
    why = "(" + why + ")";
    size_t end = r.tail_len;
    // Goes backwards line by line and skips empty and protocol lines until one is left to quote;
    // if there is none, the causes stand alone.
    while (end > 0) {
        while (end > 0 && (r.tail[end - 1] == '\n' || r.tail[end - 1] == '\r')) --end;
        size_t begin = end;
        while (begin > 0 && r.tail[begin - 1] != '\n') --begin;
        const std::string line(r.tail + begin, end - begin);
        end = begin;
        if (line.empty() || line.compare(0, 10, "PSX_SHARD_") == 0) continue;
        why += ": ";
        why += line.size() > 200 ? line.substr(0, 200) + "..." : line;
        break;
    }
    return why;
}

// Counts a failed run, writes its one log line and sets the retry deadline.
void note_failure(const std::string& why)
{
    // Takes g_lock itself, so callers must have released it: a std::mutex cannot be locked twice
    // by the same thread.
    std::unique_lock<std::mutex> hold(*g_lock);
    Process& p = g_proc;
    ++p.fails;
    if (p.consecutive < 31) ++p.consecutive;
    // The first failure waits 1 s, the second 2 s, the ninth 256 s; the tenth would wait 512 s and
    // is cut to 300 s. The bounds on the counter and the shift keep the shifted value far below
    // 64-bit overflow.
    const uint32_t shift = p.consecutive - 1 < 18 ? p.consecutive - 1 : 18;
    uint64_t wait = 1000ull << shift;
    if (wait > k_backoff_max_ms) wait = k_backoff_max_ms;
    p.retry_deadline_ms = platform_time_ms() + wait;
    char installed[64] = "nothing installed";
    if (g_run.installed)
        std::snprintf(installed, sizeof installed, "%u shard(s) installed before it failed", g_run.installed);
    std::fprintf(stderr, "korvinale: overlay autocompile run failed %s; %s, next run in %llu s\n", why.c_str(),
                 installed, static_cast<unsigned long long>(wait / 1000));
    std::fflush(stderr);
    // The first two failures in a row get the short log line alone; the third also marks the
    // feature as degraded and prints the long warning.
    if (p.consecutive < 3 || p.warned) return;
    p.warned = true;
    const int exit_code = g_exit_code.load();
    char reason[k_autocompile_degraded_cap];
    std::snprintf(reason, sizeof reason,
                  "overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to native "
                  "code, so overlay execution stays in the interpreter. Check [runtime] overlay_autocompile_cmd in "
                  "game.toml: every path in it must resolve from the process working directory.",
                  p.consecutive, exit_code);
    autocompile_report_degraded(reason);
    const Run& r = g_run;
    const size_t keep = r.tail_len > k_tail_cap - 1 ? k_tail_cap - 1 : r.tail_len;
    // Copied while the lock is held, because the text is printed after its release and needs a
    // terminating NUL for %s.
    std::string tail(r.tail + (r.tail_len - keep), keep);
    const uint32_t consecutive = p.consecutive;
    hold.unlock();
    if (!tail.empty() && tail.back() != '\n') tail.push_back('\n');
    std::printf("korvinale: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
                "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
                "  frame times will be far worse than this build is capable of.\n"
                "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
                "  process working directory, and the recompiler and tools/compile_overlays.py it names must exist.\n"
                "  Last compiler output:\n%s",
                consecutive, exit_code, tail.empty() ? "    (no output captured)\n" : tail.c_str());
    std::fflush(stdout);
}

// Drops what an earlier run left queued; refused while a shard is being prepared or installed.
bool reset_queues()
{
    std::lock_guard<std::mutex> hold(*g_lock);
    if (g_run.preparing || g_run.installing) return false;
    free_list(&g_run.published_head, &g_run.published_tail);
    free_list(&g_run.ready_head, &g_run.ready_tail);
    g_run.ready = 0;
    return true;
}

// Must be called without g_lock: both threads take it on their way out, so joining with it held
// could block forever.
void join_threads()
{
    platform_thread_join(g_watcher);
    platform_thread_join(g_reader);
    g_watcher = nullptr;
    g_reader = nullptr;
}

// The child's environment: ours, with the PSX_OVERLAY_* values of the run in place of any we have.
void child_environment(std::vector<std::string>* owned, std::vector<const char*>* envp)
{
    const AutocompileCommand& c = g_autocompile_command;
    const std::string shard_dir =
        overlay_cache_shard_dir(overlay_backend_effective() == k_backend_id_tcc ? "tcc" : "gcc");
    const char* names[] = {"PSX_OVERLAY_CACHE_DIR", "PSX_OVERLAY_CAPTURES", "PSX_OVERLAY_LIVE_AUTOCOMPILE",
                           "PSX_OVERLAY_FLAVOR", "PSX_OVERLAY_ARCH_ABI", "PSX_OVERLAY_SHARD_DIR"};
    const char* values[] = {c.cache_root, c.captures, "1", "2", overlay_arch_abi_name(), shard_dir.c_str()};
    for (const char* const* e = platform_environment(); e && *e; ++e) {
        bool ours = false;
        for (const char* name : names) {
            const size_t n = std::strlen(name);
            // The '=' test keeps a longer name that merely begins with one of ours from being
            // dropped.
            if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') ours = true;
        }
        if (!ours) owned->push_back(*e);
    }
    // A variable whose value is empty is left out altogether. An inherited one of that name was
    // dropped above, so the child does not see it at all.
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        if (values[i][0]) owned->push_back(std::string(names[i]) + "=" + values[i]);
    // The pointers are taken after the last string was added, since a growing vector moves its
    // strings. owned must stay alive and unchanged for as long as envp is in use.
    for (const std::string& s : *owned) envp->push_back(s.c_str());
    envp->push_back(nullptr);
}

int run_configured() { return overlay_autocompile_configured(); }
int run_running() { return overlay_autocompile_running(); }

} // namespace

// The objects are made once and kept through stop and reset, so the threads of later runs can rely
// on the same pair.
void autocompile_sync_create()
{
    if (!g_lock) g_lock = new std::mutex;
    if (!g_cond) g_cond = new std::condition_variable;
}

void overlay_autocompile_set_time_limit_ms(uint64_t limit_ms)
{
    // A limit of 0 selects the default of 300 seconds.
    g_time_limit_ms = limit_ms ? limit_ms : k_default_time_limit_ms;
}

int overlay_autocompile_running() { return g_state.load() == k_run_running ? 1 : 0; }

// Returns 1 when the child and both threads are running. A 0 may mean that nothing is configured,
// a run is still active or the retry time has not come; these leave the failure count alone. A
// command or thread that cannot start also gives 0 but counts as a failed run.
int overlay_autocompile_run()
{
    const AutocompileCommand& c = g_autocompile_command;
    if (!g_lock || !c.text[0] || g_state.load() != k_run_idle) return 0;
    if (g_proc.retry_deadline_ms && platform_time_ms() < g_proc.retry_deadline_ms) return 0;
    if (!reset_queues()) return 0;
    {
        std::lock_guard<std::mutex> hold(*g_lock);
        Run& r = g_run;
        r.alloc_fail = r.malformed = r.install_fail = r.installed = 0;
        r.ready_highwater = 0;
        r.prepare_count = r.prepare_fail = r.prepare_retry = r.prepare_giveup = 0;
        r.prepare_total_us = r.prepare_max_us = r.prepare_last_us = 0;
        r.installing = r.preparing = 0;
        // stop has to be cleared before the watcher starts, or it would leave at once after an
        // earlier overlay_autocompile_stop.
        r.reader_finished = r.stop = r.rejected = r.timed_out = r.child_live = false;
        r.line_len = 0;
        r.line_overflow = false;
        r.tail_len = 0;
        r.ok = r.failed = r.skipped = 0;
        r.result_seen = false;
        g_exit_code.store(-1);
    }
    std::vector<std::string> owned;
    std::vector<const char*> envp;
    child_environment(&owned, &envp);
    std::vector<const char*> argv;
    // These pointers refer to the configured command's strings, which must not change until the
    // spawn call has returned.
    for (const std::string& a : c.argv) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    PlatformSpawnRequest launch;
    launch.argv = argv.data();
    launch.envp = envp.data();
    // An empty folder setting passes null instead of an empty path.
    launch.cwd = c.working_dir[0] ? c.working_dir : nullptr;
    launch.stdin_mode = PLATFORM_STDIN_NULL;
    launch.nice_increment = 5;
    std::string error;
    const int started = c.from_argv ? platform_spawn(&launch, &g_child, &error)
                                    : platform_spawn_user_shell_command(c.text, &launch, &g_child, &error);
    if (started != 0) {
        {
            std::lock_guard<std::mutex> hold(*g_lock);
            // The start error goes into the tail, so the status output and the long warning can
            // show it like output of the child.
            append_tail_text((error + "\n").c_str());
        }
        note_failure("(the command could not start): " + error);
        return 0;
    }
    {
        std::lock_guard<std::mutex> hold(*g_lock);
        // The kill handle and the start time must be in place before the watcher runs, since its
        // time limit check uses both.
        g_run.child_for_kill = g_child;
        g_run.child_live = true;
        g_run.start_ms = platform_time_ms();
    }
    // Set before the threads start; stored later, it could overwrite the done of a watcher that
    // finished quickly.
    g_state.store(k_run_running);
    ++g_proc.runs;
    g_watcher = platform_thread_start(watcher_main, nullptr);
    // Not attempted when the watcher is missing, so a reader does not run without one.
    g_reader = g_watcher ? platform_thread_start(reader_main, nullptr) : nullptr;
    if (!g_watcher || !g_reader) {
        {
            std::lock_guard<std::mutex> hold(*g_lock);
            g_run.stop = true;
            // The child is stopped directly below, so the watcher must not signal it through its
            // own copy any more.
            g_run.child_live = false;
            g_cond->notify_all();
        }
        platform_child_stop(&g_child, nullptr);
        platform_child_release(&g_child);
        join_threads();
        g_state.store(k_run_idle);
        note_failure("(a thread of the run could not start)");
        return 0;
    }
    return 1;
}

// Called once per frame and does nothing until the reader has finished, so no shard goes in before
// the outcome of the child is known.
void overlay_autocompile_step()
{
    if (!g_lock) return;
    std::unique_lock<std::mutex> hold(*g_lock);
    Run& r = g_run;
    // 1. At most one shard, once the child has ended; none of a failed run.
    if (r.ready_head && r.reader_finished) {
        PublishNode* node = pop(&r.ready_head, &r.ready_tail);
        --r.ready;
        if (r.rejected) {
            // The lock is released while the shard is discarded, so the watcher does not have to
            // wait for it.
            hold.unlock();
            free_node(node);
            hold.lock();
        } else {
            // Marks the install while the lock is released: the watcher prepares no further shard
            // and reset_queues refuses until it is back to 0.
            ++r.installing;
            PreparedShard* prepared = node->prepared;
            // Ownership passes to the installer, so the node must not keep the pointer.
            node->prepared = nullptr;
            hold.unlock();
            const int entries = overlay_publication_install(prepared);
            if (entries > 0) {
                std::printf("korvinale: overlay autocompile installed %s (%d entr%s)\n", node->path, entries,
                            entries == 1 ? "y" : "ies");
                std::fflush(stdout);
            }
            hold.lock();
            if (entries > 0) ++r.installed;
            if (entries <= 0) {
                ++r.install_fail;
                // One refused shard rejects what remains of the run. Shards installed before it
                // stay, and the failure line reports their number.
                r.rejected = true;
                std::fprintf(stderr, "korvinale: overlay autocompile: shard %s was not installed\n", node->path);
            }
            // Plain free instead of free_node, because the prepared shard has already been handed
            // over.
            std::free(node);
            --r.installing;
            ++g_proc.rescans;
        }
        g_cond->notify_all();
    }
    // 2. The end of a run.
    if (g_state.load() != k_run_done || r.published_head || r.ready_head || r.preparing || r.installing) return;
    hold.unlock();
    join_threads();
    hold.lock();
    if (r.result_seen) g_proc.shard_fail_total += r.failed;
    // Judged again rather than taken from the reader's verdict, because installs may have failed
    // since then.
    const bool failed = run_failed_so_far();
    const std::string why = failed ? run_failure_text() : std::string();
    // The run is over before note_failure or the rescan is called, and both of those are called
    // with the lock released.
    g_state.store(k_run_idle);
    hold.unlock();
    if (failed) {
        note_failure(why);
        return;
    }
    // New shards in the cache become candidates.
    overlay_cache_rescan();
    hold.lock();
    ++g_proc.rescans;
    // A success ends the backoff, so the next failure starts again at 1 second.
    g_proc.consecutive = 0;
    g_proc.retry_deadline_ms = 0;
}

// Ends a run at any stage and leaves shards that were not installed uninstalled. It blocks until
// both threads have returned. The run is not counted as a failure, and the retry deadline stays as
// it was.
void overlay_autocompile_stop()
{
    if (!g_lock) return;
    {
        std::lock_guard<std::mutex> hold(*g_lock);
        g_run.stop = true;
        // child_live is tested under the lock because the reader clears it before it collects the
        // child; after that the process id could belong to another process.
        if (g_run.child_live) platform_child_kill(&g_run.child_for_kill);
        g_cond->notify_all();
    }
    join_threads();
    std::lock_guard<std::mutex> hold(*g_lock);
    // With the threads joined, nothing else can add to the queues while they are emptied.
    free_list(&g_run.published_head, &g_run.published_tail);
    free_list(&g_run.ready_head, &g_run.ready_tail);
    g_run.ready = 0;
    g_state.store(k_run_idle);
}

int overlay_autocompile_status_json(char* buffer, size_t size)
{
    if (!buffer || size == 0) return 0;
    const char* reason = overlay_autocompile_degraded_reason();
    char degraded[724];
    json_escape_into(degraded, sizeof degraded, reason ? reason : "", reason ? std::strlen(reason) : 0);
    Run r{};
    Process p{};
    if (g_lock) {
        std::lock_guard<std::mutex> hold(*g_lock);
        // The whole record is copied so that the formatting runs without the lock. The list
        // pointers in the copy must not be followed, since the nodes may be freed meanwhile.
        r = g_run;
        p = g_proc;
    }
    // Reports at most the newest 900 bytes of the tail.
    const size_t tail_keep = r.tail_len > 900 ? 900 : r.tail_len;
    char tail[2048];
    json_escape_into(tail, sizeof tail, r.tail + (r.tail_len - tail_keep), tail_keep);
    const int state = g_state.load();
    const uint64_t now = platform_time_ms();
    const uint64_t retry_ms = p.retry_deadline_ms > now ? p.retry_deadline_ms - now : 0;
    const int n = std::snprintf(
        buffer, size,
        "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
        "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,\"shard_fail\":%u,"
        "\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,\"publish_ready\":%u,"
        "\"publish_ready_highwater\":%u,\"publish_preparing\":%u,\"publish_prepare_count\":%u,"
        "\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,"
        "\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,"
        "\"output_tail\":\"%s\"}",
        reason ? 1 : 0, degraded, overlay_autocompile_configured(),
        state == k_run_running ? "running" : state == k_run_done ? "done" : "idle", p.runs, p.fails, p.rescans,
        g_exit_code.load(), p.consecutive, static_cast<unsigned long long>(retry_ms), r.ok, r.failed, r.skipped,
        p.shard_fail_total, r.result_seen ? 1 : 0, r.ready, r.ready_highwater, r.preparing, r.prepare_count,
        r.prepare_fail, r.prepare_retry, r.prepare_giveup, static_cast<unsigned long long>(r.prepare_total_us),
        static_cast<unsigned long long>(r.prepare_max_us), static_cast<unsigned long long>(r.prepare_last_us), tail);
    if (n < 0) return 0;
    // When the buffer is too small the text is cut and size - 1 is returned, so a result of that
    // length may be incomplete JSON.
    return size_t(n) < size ? n : int(size - 1);
}

// The table through which the autocapture tick starts runs and asks whether one is active. It is
// static, so the pointer stays valid.
const AutocompileBackend* autocompile_backend_ops()
{
    static const AutocompileBackend k_ops = {"gcc", run_configured, overlay_autocompile_run, run_running,
                                             overlay_autocompile_step};
    return &k_ops;
}

// Allows the next run at once but keeps the count of consecutive failures, so another failure
// still gets the longer wait.
void overlay_autocompile_clear_retry_deadline()
{
    if (!g_lock) return;
    std::lock_guard<std::mutex> hold(*g_lock);
    g_proc.retry_deadline_ms = 0;
}

void overlay_autocompile_reset()
{
    // Must come first: it joins the threads and frees the queued nodes, whose pointers would be
    // lost when g_run is overwritten below.
    overlay_autocompile_stop();
    if (g_lock) {
        std::lock_guard<std::mutex> hold(*g_lock);
        g_run = Run{};
        g_proc = Process{};
    }
    g_exit_code.store(-1);
    g_time_limit_ms = k_default_time_limit_ms;
    autocompile_config_reset();
}

// Classifies one line without its newline and changes no run state. The fields are meaningful just
// for the kind returned; a malformed result line may leave some counts filled in.
OverlayProtocolLine overlay_autocompile_parse_line(const char* text, size_t len, OverlayProtocolFields* out)
{
    *out = OverlayProtocolFields{};
    // The prefix alone decides, so a line such as "PSX_SHARD_RESULTS" is malformed rather than
    // ordinary output.
    if (starts_with(text, len, "PSX_SHARD_RESULT"))
        return parse_result(text, len, &out->ok, &out->failed, &out->skipped) ? k_protocol_result : k_protocol_malformed;
    if (!starts_with(text, len, "PSX_SHARD_PUBLISHED")) return k_protocol_other;
    const size_t prefix = std::strlen("PSX_SHARD_PUBLISHED ");
    // The prefix is 20 characters with its space, so a path needs at least a 21st. A missing path,
    // another character in place of the space or an overlong path makes the line malformed.
    if (len <= prefix || text[prefix - 1] != ' ' || len - prefix > k_publish_path_max) return k_protocol_malformed;
    // Points into the caller's text without a terminating NUL; use it with path_len and copy it
    // before that buffer is reused.
    out->path = text + prefix;
    out->path_len = len - prefix;
    return k_protocol_published;
}
