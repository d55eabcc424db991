// The debug server's transport: the listening socket, the run's token and its file, the
// output folder, the sending of replies and the emulation thread's safe point, which runs a
// posted request (dbg_server_poll). The connections are served by dbg_connections.cpp through
// the mailbox of dbg_mailbox.cpp.
#include "debug/dbg_server.h"
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_arming.h"
#include "debug/server/dbg_frames.h"
#include "debug/server/dbg_sampler.h"
#include "debug/server/dbg_server_internal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cpu_context.h"
#include "core/frame_count.h"
#include "core/run_diag.h"
#include "core/scheduler.h"
#include "core/timing.h"
#include "diag/crash.h"
#include "geometry/pgxp.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/random.h"

namespace {

constexpr int k_recv_total_ms = 5000;
constexpr int k_send_call_ms = 2000;
constexpr uint64_t k_send_total_ms = 15000;
constexpr size_t k_send_chunk = size_t(1) << 20;
constexpr int k_quit_send_wait_ms = 5000;  // quit waits this long for its reply to go out
constexpr size_t k_token_bytes = 16;

struct DebugServer {
    int listen_fd = -1;
    std::atomic<int> open{0};  // 1 while the listening socket is valid
    std::atomic<int> port{k_dbg_default_port};
    std::atomic<int> last_error{0};  // errno of the last failed listen, 0 when none
    std::atomic<int> serving{0};     // 1 while the connection threads run
    std::atomic<uint64_t> send_ms{0};  // cumulative milliseconds in dbg_send_all
    char token[2 * k_token_bytes + 1] = "";
    std::string token_path;  // removed when the server stops
    bool stop_at_exit = false;  // dbg_server_stop is registered with atexit
};
DebugServer g_server;
std::string g_default_out;  // dbg_server_set_output_default

// Line buffer of the safe point: static, since the emulation thread may poll on a small fiber
// stack.
char g_poll_line[k_dbg_line_max + 1];

} // namespace

bool dbg_token_matches(const char* line)
{
    char given[2 * k_token_bytes + 2];
    if (!dbg_json_field(line, "token", given, sizeof given)) return false;
    if (std::strlen(given) != 2 * k_token_bytes) return false;
    unsigned diff = 0;  // compared in constant time
    for (size_t i = 0; i < 2 * k_token_bytes; ++i) diff |= unsigned(given[i] ^ g_server.token[i]);
    return diff == 0;
}

namespace {

// The output folder: KORVINALE_DEBUG_OUT, else the one start-up named (the writable-state
// folder's "debug-out"), else "debug-out" in the working folder; made when missing and held.
// False (with a message) when it cannot be had.
bool settle_output_dir()
{
    const char* asked = platform_env_get("KORVINALE_DEBUG_OUT");
    const std::string dir = asked && asked[0] ? asked : !g_default_out.empty() ? g_default_out : "debug-out";
    std::string error;
    if (!dbg_output_open(dir.c_str(), &error)) {
        std::printf("korvinale: debug server output folder %s unusable%s%s; server not started\n", dir.c_str(),
                    error.empty() ? "" : ": ", error.c_str());
        return false;
    }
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
        std::printf("korvinale: debug commands that change the machine, load code, write files or end the "
                    "program are allowed (KORVINALE_DEBUG_ALLOW_CONTROL)\n");
    if (const char* limit = platform_env_get("KORVINALE_DEBUG_REPLY_LIMIT")) {
        uint64_t bytes = 0;
        if (platform_parse_u64(limit, ENV_BASE_DETECT, &bytes)) dbg_reply_set_limit(bytes);
    }
    std::fflush(stdout);

    dbg_phase_sampler_start();
    // An exit by any path (a signal, a fatal stop) still removes the token file.
    if (!g_server.stop_at_exit) g_server.stop_at_exit = std::atexit(dbg_server_stop) == 0;
    if (dbg_reply_init()) {
        dbg_mailbox_open(true);
        if (dbg_connections_start(g_server.listen_fd)) {
            g_server.serving.store(1);
        } else {
            dbg_mailbox_open(false);
            std::printf("korvinale: debug server cannot start its connection threads\n");
        }
    }
    dbg_frames_allocate();
    dbg_arm_families();
    // The precision-geometry store ring stamps each record with the storing PC and the frame
    // (the low 32 bits of the frame counter) for pgxp_store_ring.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the frame stamp is the counter's low word");
    pgxp_set_store_ring_context(&cpu_store_pc, reinterpret_cast<const uint32_t*>(&host_frame_count));
}

void dbg_server_set_output_default(const char* dir) { g_default_out = dir ? dir : ""; }

void dbg_server_stop()
{
    if (g_server.serving.exchange(0)) {
        // Closed first: a worker waiting for the emulation thread gives up at once.
        dbg_mailbox_open(false);
        dbg_connections_stop();
    }
    if (g_server.listen_fd >= 0) close_listener();
    if (!g_server.token_path.empty()) {
        platform_raw_remove(g_server.token_path.c_str());
        g_server.token_path.clear();
    }
    dbg_output_close();
}

void dbg_server_poll()
{
    host_wait_hook();
    // A safe point reached inside a running command does not start another one.
    if (!dbg_mailbox_is_open() || dbg_reply_running()) return;
    const uint64_t seq = dbg_mailbox_take(g_poll_line, sizeof g_poll_line);
    if (seq == 0) return;
    dbg_run_request(g_poll_line);
    dbg_mailbox_finish(seq);
    if (dbg_quit_requested()) {
        dbg_mailbox_wait_sent(seq, k_quit_send_wait_ms);
        dbg_quit_served();
        exec_set_exit_origin("tcp_quit");
        std::fflush(stdout);
        // In a run, the run ends as when the window is closed: its screenshot, the memory
        // cards, the audio and the server itself go in the runtime's shutdown order.
        const bool fatal = crash_fatal_reason.load() != nullptr;
        if (exec_in_scheduler() && !fatal) exec_request_stop();
        // Outside a run, or after a fatal stop (which keeps serving): the exit handlers flush
        // the cards.
        dbg_server_stop();
        std::exit(fatal ? 1 : 0);
    }
}

void dbg_server_info(int* open, int* port, int* last_error)
{
    if (open) *open = g_server.open.load(std::memory_order_relaxed);
    if (port) *port = g_server.port.load(std::memory_order_relaxed);
    if (last_error) *last_error = g_server.last_error.load(std::memory_order_relaxed);
}

uint64_t dbg_send_time_total() { return g_server.send_ms.load(std::memory_order_relaxed); }
