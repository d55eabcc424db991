// The debug server's connections: an acceptor thread hands each new connection to a small
// pool of worker threads, and a worker reads its one request line, checks the run's token and
// answers ping itself, or posts the line to the emulation thread through the mailbox and sends
// the reply. A client has a fraction of a second after connecting to send its line; an idle
// or slow client holds one worker for that long at most, never the others, and a line longer
// than the limit is refused whole.
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_server_internal.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/cond_wait.h"
#include "platform/net.h"
#include "platform/thread.h"

namespace {

constexpr int k_workers = 8;
constexpr size_t k_queue_cap = 64;          // accepted connections waiting for a worker
constexpr int k_line_deadline_ms = 750;     // after the connection was accepted
constexpr int k_accept_poll_ms = 100;       // how soon the acceptor sees a stop
constexpr int k_worker_poll_ms = 100;       // how soon an idle worker sees a stop
constexpr int k_finish_ms = 250;            // a client has this long to close after its reply
// Replies up to this size are copied out of the reply buffer, so that the emulation thread
// and the next client need not wait while a slow client reads; larger ones are sent from it.
constexpr uint64_t k_copy_limit = uint64_t(16) << 20;

const char k_pong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char k_busy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
const char k_refused[] = "{\"id\":0,\"ok\":false,\"error\":\"missing or wrong token\"}\n";
const char k_too_long[] = "{\"id\":0,\"ok\":false,\"error\":\"request line longer than 8191 bytes\"}\n";

struct Waiting {
    int fd;
    uint64_t accepted_ms;
};

struct Connections {
    std::atomic<int> running{0};
    int listen_fd = -1;
    PlatformThread* acceptor = nullptr;
    PlatformThread* workers[k_workers] = {};
    std::mutex mutex;
    std::condition_variable queued;
    std::deque<Waiting> queue;
};
Connections& g_conn = *new Connections;

void send_text(int fd, const char* text) { dbg_send_all(fd, text, std::strlen(text)); }

enum LineResult { k_line_ok, k_line_lost, k_line_too_long };

// Reads one line (up to '\n', one '\r' before it dropped) into line, until deadline_ms. The
// bytes already there are taken even after the deadline. Lost: the client closed, failed or
// did not finish its line in time.
LineResult read_line(int fd, uint64_t deadline_ms, std::string* line)
{
    char chunk[4096];
    line->clear();
    for (;;) {
        const uint64_t now = platform_time_ms();
        const int wait = now >= deadline_ms ? 0 : int(deadline_ms - now);
        if (platform_socket_wait_readable(fd, wait) != 1) return k_line_lost;
        const long got = platform_socket_recv(fd, chunk, sizeof chunk);
        if (got <= 0) return k_line_lost;
        const char* nl = static_cast<const char*>(std::memchr(chunk, '\n', size_t(got)));
        line->append(chunk, nl ? size_t(nl - chunk) : size_t(got));
        if (line->size() > size_t(k_dbg_line_max)) return k_line_too_long;
        if (nl) break;
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return k_line_ok;
}

// Posts the line, waits for its reply and sends it.
void answer(int fd, const std::string& line)
{
    if (!dbg_mailbox_turn_take()) {
        send_text(fd, k_busy);
        return;
    }
    uint64_t seq = 0;
    if (!dbg_mailbox_post_and_wait(line.c_str(), &seq)) {
        dbg_mailbox_turn_give();
        send_text(fd, k_busy);
        return;
    }
    uint64_t length = 0;
    const char* reply = dbg_reply_text(&length);
    if (length <= k_copy_limit) {
        const std::string copy(reply, size_t(length));
        dbg_mailbox_release(seq);
        dbg_mailbox_turn_give();
        if (!copy.empty()) dbg_send_all(fd, copy.data(), copy.size());
    } else {
        dbg_send_all(fd, reply, length);
        dbg_mailbox_release(seq);
        dbg_mailbox_turn_give();
    }
    dbg_mailbox_mark_sent(seq);
}

void serve(const Waiting& w)
{
    platform_socket_set_timeouts(w.fd, k_line_deadline_ms, 0);
    std::string line;
    switch (read_line(w.fd, w.accepted_ms + uint64_t(k_line_deadline_ms), &line)) {
    case k_line_lost: return;
    case k_line_too_long: return send_text(w.fd, k_too_long);
    case k_line_ok: break;
    }
    if (!dbg_token_matches(line.c_str())) return send_text(w.fd, k_refused);
    // Answered here, so that a client can tell a busy emulator from a dead server.
    if (line.find("\"ping\"") != std::string::npos) return send_text(w.fd, k_pong);
    answer(w.fd, line);
}

void worker_main(void*)
{
    platform_thread_set_name("psx-dbg-io");
    while (g_conn.running.load()) {
        Waiting w{-1, 0};
        {
            std::unique_lock<std::mutex> lock(g_conn.mutex);
            if (g_conn.queue.empty()) platform_cond_wait_ms(g_conn.queued, lock, k_worker_poll_ms);
            if (g_conn.queue.empty()) continue;
            w = g_conn.queue.front();
            g_conn.queue.pop_front();
        }
        serve(w);
        platform_socket_finish(w.fd, k_finish_ms);
    }
}

void acceptor_main(void*)
{
    platform_thread_set_name("psx-dbg-accept");
    while (g_conn.running.load()) {
        const int ready = platform_socket_wait_readable(g_conn.listen_fd, k_accept_poll_ms);
        if (!g_conn.running.load()) break;
        int client = -1;
        const int got = ready == 1 ? platform_tcp_accept(g_conn.listen_fd, &client) : ready;
        if (got < 0) platform_sleep_ns(5000000);
        if (got != 1) continue;
        std::lock_guard<std::mutex> lock(g_conn.mutex);
        if (g_conn.queue.size() >= k_queue_cap) {
            // Every worker is busy and many wait: this one is closed at once.
            platform_socket_close(client);
            continue;
        }
        g_conn.queue.push_back({client, platform_time_ms()});
        g_conn.queued.notify_one();
    }
}

} // namespace

bool dbg_connections_start(int listen_fd)
{
    g_conn.listen_fd = listen_fd;
    g_conn.running.store(1);
    g_conn.acceptor = platform_thread_start(acceptor_main, nullptr);
    int started = 0;
    for (PlatformThread*& t : g_conn.workers) {
        t = platform_thread_start(worker_main, nullptr);
        started += t != nullptr;
    }
    if (g_conn.acceptor && started > 0) return true;
    dbg_connections_stop();
    return false;
}

void dbg_connections_stop()
{
    g_conn.running.store(0);
    {
        std::lock_guard<std::mutex> lock(g_conn.mutex);
        g_conn.queued.notify_all();
    }
    if (g_conn.acceptor) platform_thread_join(g_conn.acceptor);
    g_conn.acceptor = nullptr;
    for (PlatformThread*& t : g_conn.workers) {
        if (t) platform_thread_join(t);
        t = nullptr;
    }
    std::lock_guard<std::mutex> lock(g_conn.mutex);
    for (const Waiting& w : g_conn.queue) platform_socket_close(w.fd);
    g_conn.queue.clear();
    g_conn.listen_fd = -1;
}
