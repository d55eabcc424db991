// The debug server's transport: the listening socket and its IO thread, which reads one
// request line per connection, checks the run's token and hands the line to the emulation
// thread through a one-slot mailbox; the emulation thread runs it at a safe point
// (dbg_server_poll) and the IO thread sends the reply.
//
// Mailbox protocol. Each posted request gets a number. The emulation thread marks a request
// done only while it is still the posted one, so a reply produced after the IO thread gave up
// on its request (the busy reply) is never sent to a later client. While the state is 2 the
// reply buffer belongs to the IO thread, which sends it without holding the lock and then
// puts the state back to 0; the emulation thread writes the buffer only for a request it
// took in state 1, and only the IO thread posts, so the two never overlap.
#include "debug/dbg_server.h"
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_arming.h"
#include "debug/server/dbg_frames.h"
#include "debug/server/dbg_sampler.h"
#include "debug/server/dbg_server_internal.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/cpu_context.h"
#include "core/frame_count.h"
#include "core/run_diag.h"
#include "core/timing.h"
#include "geometry/pgxp.h"
#include "platform/clock.h"
#include "platform/cond_wait.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/random.h"
#include "platform/thread.h"

namespace {

constexpr int k_line_max = 8191;
constexpr int k_wait_step_ms = 1000;
constexpr int k_wait_steps_default = 30;  // about 30 s for the emulation thread to answer
constexpr int k_recv_total_ms = 5000;      // a client has this long to send its line
constexpr int k_send_call_ms = 2000;
constexpr uint64_t k_send_total_ms = 15000;
constexpr size_t k_send_chunk = size_t(1) << 20;
constexpr int k_accept_poll_ms = 100;      // how soon the IO thread sees a stop
constexpr int k_quit_send_wait_ms = 5000;  // quit waits this long for its reply to go out
constexpr size_t k_token_bytes = 16;

const char k_pong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char k_busy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
const char k_refused[] = "{\"id\":0,\"ok\":false,\"error\":\"missing or wrong token\"}\n";

struct DebugServer {
    int listen_fd = -1;
    std::atomic<int> open{0};  // 1 while the listening socket is valid
    std::atomic<int> port{k_dbg_default_port};
    std::atomic<int> last_error{0};  // errno of the last failed listen, 0 when none
    std::atomic<int> running{0};     // 1 while the IO thread is meant to serve
    PlatformThread* io = nullptr;
    std::atomic<uint64_t> send_ms{0};  // cumulative milliseconds in dbg_send_all
    char token[2 * k_token_bytes + 1] = "";
    std::string token_path;  // removed when the server stops
    bool stop_at_exit = false;  // dbg_server_stop is registered with atexit
};
DebugServer g_server;
std::atomic<int> g_wait_steps{k_wait_steps_default};

struct DebugMailbox {
    std::mutex mutex;
    std::condition_variable posted;  // signalled after posting (the emulation thread polls)
    std::condition_variable done;    // a posted request ran, or the server stops
    std::condition_variable sent;    // the IO thread finished with a done request
    std::atomic<bool> ready{false};  // created by the start routine
    std::atomic<int> state{0};       // 0 idle, 1 posted, 2 done; written under the mutex
    char line[k_line_max + 1] = "";
    uint64_t posted_seq = 0;  // number of the posted request
    uint64_t done_seq = 0;    // number of the request whose reply is in the buffer
    uint64_t sent_seq = 0;    // number of the last request the IO thread finished with
};
// Never destroyed: a thread may still wait on its conditions while the process exits.
DebugMailbox& g_box = *new DebugMailbox;

// Line buffers: static, since the emulation thread may poll on a small fiber stack.
char g_io_line[k_line_max + 1];
char g_poll_line[k_line_max + 1];

bool token_matches(const char* line)
{
    char given[2 * k_token_bytes + 2];
    if (!dbg_json_field(line, "token", given, sizeof given)) return false;
    if (std::strlen(given) != 2 * k_token_bytes) return false;
    unsigned diff = 0;  // compared in constant time
    for (size_t i = 0; i < 2 * k_token_bytes; ++i) diff |= unsigned(given[i] ^ g_server.token[i]);
    return diff == 0;
}

void send_text(int fd, const char* text) { dbg_send_all(fd, text, std::strlen(text)); }

// Reads one line: up to '\n' (one '\r' before it dropped) or k_line_max bytes. False when
// the client closed, failed or ran out of time before a whole line.
bool read_line(int fd, char* line)
{
    size_t n = 0;
    const uint64_t start = platform_time_ms();
    for (;;) {
        const uint64_t spent = platform_time_ms() - start;
        if (spent >= uint64_t(k_recv_total_ms)) return false;
        if (platform_socket_wait_readable(fd, int(uint64_t(k_recv_total_ms) - spent)) != 1) return false;
        const long got = platform_socket_recv(fd, line + n, size_t(k_line_max) - n);
        if (got <= 0) return false;
        const size_t from = n;
        n += size_t(got);
        line[n] = '\0';
        if (char* nl = static_cast<char*>(std::memchr(line + from, '\n', n - from))) {
            *nl = '\0';
            n = size_t(nl - line);
            break;
        }
        if (n >= size_t(k_line_max)) break;
    }
    if (n > 0 && line[n - 1] == '\r') line[n - 1] = '\0';
    return true;
}

// Posts the line and waits for its reply; true when it is in the reply buffer (state 2).
bool post_and_wait(const char* line, uint64_t* seq)
{
    std::unique_lock<std::mutex> lock(g_box.mutex);
    std::snprintf(g_box.line, sizeof g_box.line, "%s", line);
    *seq = ++g_box.posted_seq;
    g_box.state.store(1);
    g_box.posted.notify_one();
    int timeouts = 0;
    while (g_server.running.load() && !(g_box.state.load() == 2 && g_box.done_seq == *seq)) {
        if (!platform_cond_wait_ms(g_box.done, lock, k_wait_step_ms) && ++timeouts >= g_wait_steps)
            break;
    }
    return g_box.state.load() == 2 && g_box.done_seq == *seq;
}

void serve(int fd)
{
    platform_socket_set_timeouts(fd, k_recv_total_ms, k_send_call_ms);
    if (!read_line(fd, g_io_line)) return;
    if (!token_matches(g_io_line)) {
        send_text(fd, k_refused);
        return;
    }
    // Answered here, so that a client can tell a busy emulator from a dead server.
    if (std::strstr(g_io_line, "\"ping\"")) {
        send_text(fd, k_pong);
        return;
    }
    uint64_t seq = 0;
    if (!post_and_wait(g_io_line, &seq)) {
        send_text(fd, k_busy);
        return;
    }
    uint64_t length = 0;
    const char* reply = dbg_reply_text(&length);
    if (length) dbg_send_all(fd, reply, length);
    std::lock_guard<std::mutex> lock(g_box.mutex);
    if (g_box.state.load() == 2 && g_box.done_seq == seq) g_box.state.store(0);
    g_box.sent_seq = seq;
    g_box.sent.notify_all();
}

void io_thread_main(void*)
{
    platform_thread_set_name("psx-dbg-io");
    while (g_server.running.load()) {
        const int ready = platform_socket_wait_readable(g_server.listen_fd, k_accept_poll_ms);
        if (!g_server.running.load()) break;
        int client = -1;
        const int got = ready == 1 ? platform_tcp_accept(g_server.listen_fd, &client) : ready;
        if (got < 0) platform_sleep_ns(5000000);
        if (got != 1) continue;
        serve(client);
        platform_socket_close(client);
    }
}

// The output folder: KORVINALE_DEBUG_OUT, else the working folder; made when missing and
// kept as an absolute path. False (with a message) when it cannot be had.
bool settle_output_dir()
{
    const char* asked = platform_env_get("KORVINALE_DEBUG_OUT");
    const std::string dir = asked && asked[0] ? asked : ".";
    std::string error, resolved;
    if (platform_make_dirs(dir.c_str(), 0700, &error) != 0 || !platform_final_path(dir.c_str(), &resolved)) {
        std::printf("korvinale: debug server output folder %s unusable%s%s; server not started\n", dir.c_str(),
                    error.empty() ? "" : ": ", error.c_str());
        return false;
    }
    dbg_set_output_dir(resolved.c_str());
    return true;
}

// Makes the run's token and publishes it, readable by the user only.
bool publish_token(int port)
{
    unsigned char raw[k_token_bytes];
    if (!platform_random_bytes(raw, sizeof raw)) {
        std::printf("korvinale: debug server cannot make a token; server not started\n");
        return false;
    }
    for (size_t i = 0; i < k_token_bytes; ++i) std::snprintf(g_server.token + 2 * i, 3, "%02x", unsigned(raw[i]));
    g_server.token_path = std::string(dbg_output_dir()) + "/korvinale_debug_" + std::to_string(port) + ".token";
    const std::string text = std::string(g_server.token) + "\n";
    PlatformPublish pub;
    pub.mode = 0600;
    std::string error;
    if (platform_publish_begin(&pub, g_server.token_path.c_str(), &error) != 0 ||
        platform_publish_write(&pub, text.data(), text.size()) != 0 || platform_publish_commit(&pub, &error) != 0) {
        platform_publish_abort(&pub);
        std::printf("korvinale: debug server cannot write its token file: %s; server not started\n", error.c_str());
        g_server.token_path.clear();
        return false;
    }
    return true;
}

void close_listener()
{
    g_server.open.store(0);
    platform_socket_close(g_server.listen_fd);
    g_server.listen_fd = -1;
}

// Waits until the IO thread has finished with request seq (sent its reply, or given up).
void wait_until_sent(uint64_t seq)
{
    const uint64_t until = platform_time_ms() + uint64_t(k_quit_send_wait_ms);
    std::unique_lock<std::mutex> lock(g_box.mutex);
    while (g_box.sent_seq < seq && g_server.running.load()) {
        const uint64_t now = platform_time_ms();
        if (now >= until) break;
        platform_cond_wait_ms(g_box.sent, lock, int(until - now));
    }
}

} // namespace

uint64_t dbg_send_all(int fd, const void* data, uint64_t length)
{
    const uint64_t start = platform_time_ms();
    platform_socket_set_timeouts(fd, k_recv_total_ms, k_send_call_ms);
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        if (platform_time_ms() - start > k_send_total_ms) break;
        const size_t chunk = length < k_send_chunk ? size_t(length) : k_send_chunk;
        if (platform_socket_send_all(fd, p, chunk) < 0) break;
        p += chunk;
        length -= chunk;
        host_wait_hook();
    }
    const uint64_t spent = platform_time_ms() - start;
    g_server.send_ms.fetch_add(spent);
    return spent;
}

void dbg_server_start(int port)
{
    if (port >= 0) g_server.port.store(port);
    dbg_arm_boot_probes();
    if (g_server.open.load()) {
        std::printf("korvinale: debug server already running on port %d\n", g_server.port.load());
        return;
    }

    const char* bind_to = platform_env_get("KORVINALE_DEBUG_BIND");
    const std::string address = bind_to && bind_to[0] ? bind_to : "127.0.0.1";
    std::string error;
    const int fd = platform_tcp_listen(address.c_str(), g_server.port.load(), &error);
    if (fd < 0) {
        g_server.last_error.store(errno ? errno : -1);
        std::printf("korvinale: debug server bind(%d) FAILED: %s\n", g_server.port.load(), error.c_str());
        return;
    }
    g_server.listen_fd = fd;
    g_server.open.store(1);
    g_server.port.store(platform_tcp_local_port(fd));
    if (!settle_output_dir() || !publish_token(g_server.port.load())) {
        close_listener();
        return;
    }
    std::printf("korvinale: debug server LISTENING on %s:%d\n", address.c_str(), g_server.port.load());
    std::printf("korvinale: debug server token file: %s\n", g_server.token_path.c_str());
    if (address != "127.0.0.1")
        std::printf("korvinale: debug server listens on %s (KORVINALE_DEBUG_BIND): whoever reaches that address "
                    "with the token can run commands\n",
                    address.c_str());
    dbg_set_control_allowed(platform_env_switch_now("KORVINALE_DEBUG_ALLOW_CONTROL", ENV_ON_WHEN_ONE));
    if (dbg_control_allowed())
        std::printf("korvinale: debug commands that change the machine's state are allowed "
                    "(KORVINALE_DEBUG_ALLOW_CONTROL)\n");
    if (const char* limit = platform_env_get("KORVINALE_DEBUG_REPLY_LIMIT")) {
        uint64_t bytes = 0;
        if (platform_parse_u64(limit, ENV_BASE_DETECT, &bytes)) dbg_reply_set_limit(bytes);
    }
    std::fflush(stdout);

    dbg_phase_sampler_start();
    // An exit by any path (a signal, a fatal stop) still removes the token file.
    if (!g_server.stop_at_exit) g_server.stop_at_exit = std::atexit(dbg_server_stop) == 0;
    if (dbg_reply_init()) {
        g_box.ready.store(true);
        g_server.running.store(1);
        g_server.io = platform_thread_start(io_thread_main, nullptr);
        if (!g_server.io) {
            g_server.running.store(0);
            std::printf("korvinale: debug server cannot start its IO thread\n");
        }
    }
    dbg_frames_allocate();
    dbg_arm_families();
    // The precision-geometry store ring stamps each record with the storing PC and the frame
    // (the low 32 bits of the frame counter) for pgxp_store_ring.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the frame stamp is the counter's low word");
    pgxp_set_store_ring_context(&cpu_store_pc, reinterpret_cast<const uint32_t*>(&host_frame_count));
}

void dbg_server_stop()
{
    g_server.running.store(0);
    if (g_server.io) {
        {
            std::lock_guard<std::mutex> lock(g_box.mutex);
            g_box.done.notify_all();
        }
        platform_thread_join(g_server.io);
        g_server.io = nullptr;
    }
    if (g_server.listen_fd >= 0) close_listener();
    if (!g_server.token_path.empty()) {
        platform_raw_remove(g_server.token_path.c_str());
        g_server.token_path.clear();
    }
}

uint64_t dbg_mailbox_take(char* line, size_t size)
{
    if (g_box.state.load(std::memory_order_relaxed) != 1) return 0;
    std::lock_guard<std::mutex> lock(g_box.mutex);
    if (g_box.state.load() != 1) return 0;
    std::snprintf(line, size, "%s", g_box.line);
    return g_box.posted_seq;
}

void dbg_mailbox_finish(uint64_t seq)
{
    std::lock_guard<std::mutex> lock(g_box.mutex);
    // A newer request posted meanwhile keeps state 1 and runs next; this reply is dropped.
    if (g_box.state.load() == 1 && g_box.posted_seq == seq) {
        g_box.done_seq = seq;
        g_box.state.store(2);
        g_box.done.notify_all();
    }
}

void dbg_set_reply_wait_ms(int total_ms) { g_wait_steps = total_ms < k_wait_step_ms ? 1 : total_ms / k_wait_step_ms; }

void dbg_server_poll()
{
    host_wait_hook();
    // A safe point reached inside a running command does not start another one.
    if (!g_box.ready.load(std::memory_order_relaxed) || dbg_reply_running()) return;
    const uint64_t seq = dbg_mailbox_take(g_poll_line, sizeof g_poll_line);
    if (seq == 0) return;
    dbg_run_request(g_poll_line);
    dbg_mailbox_finish(seq);
    if (dbg_quit_requested()) {
        wait_until_sent(seq);
        exec_set_exit_origin("tcp_quit");
        dbg_server_stop();
        std::fflush(stdout);
        std::exit(0);
    }
}

void dbg_server_info(int* open, int* port, int* last_error)
{
    if (open) *open = g_server.open.load(std::memory_order_relaxed);
    if (port) *port = g_server.port.load(std::memory_order_relaxed);
    if (last_error) *last_error = g_server.last_error.load(std::memory_order_relaxed);
}

uint64_t dbg_send_time_total() { return g_server.send_ms.load(std::memory_order_relaxed); }
