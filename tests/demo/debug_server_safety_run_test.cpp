// The debug server's safe defaults, tried on the running demo as a client on 127.0.0.1 would:
// every command of the table that changes the machine or writes files is refused without the
// control opt-in, files go to a folder of the server's own, idle, slow and greedy clients do not
// hold the others, an over-long line is refused whole, quit ends the run in the runtime's order,
// and a fatal stop that keeps serving says so once and still ends on a signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "demo_debug.h"
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_dispatch.h"
#include "debug/server/dbg_table.h"
#include "picture.h"
#include "platform/net.h"
#include "tests/debug/json_check.h"
#include "tests/support/socket_reply.h"
#include "tools/debug_client/debug_client.h"

#ifdef KORV_DEMO_PROGRAM

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Whether the program printed text within timeout_ms.
bool wait_for_output(DemoWithDebugPort& demo, const std::string& text, int timeout_ms = 60000)
{
    for (int waited = 0; waited <= timeout_ms; waited += 20) {
        if (demo.output().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A request field that meets one condition of a command's `when` list ("key", "key=text",
// "key=n", "key!=n", "key>=n", "key>n").
std::string field_meeting(const std::string& condition)
{
    const size_t op = condition.find_first_of("=!>");
    const std::string key = condition.substr(0, op);
    if (op == std::string::npos) return "\"" + key + "\":1";
    const bool two = condition[op] == '!' || (condition[op] == '>' && condition[op + 1] == '=');
    const std::string value = condition.substr(op + (two ? 2 : 1));
    const bool numeric = value[0] == '-' || (value[0] >= '0' && value[0] <= '9');
    if (!numeric) return "\"" + key + "\":\"" + value + "\"";
    long long n = std::stoll(value);
    if (condition[op] == '!' || (condition[op] == '>' && !two)) ++n;
    return "\"" + key + "\":" + std::to_string(n);
}

// The requests that ask a command for what its table entry says it may do.
std::vector<std::string> asking_requests(const DebugCommand& c)
{
    const std::string head = std::string("{\"cmd\":\"") + c.name + "\",\"id\":7";
    if (!c.when) return {head + "}"};
    std::vector<std::string> out;
    const std::string when = c.when;
    for (size_t at = 0; at <= when.size();) {
        size_t end = when.find(',', at);
        if (end == std::string::npos) end = when.size();
        out.push_back(head + "," + field_meeting(when.substr(at, end - at)) + "}");
        at = end + 1;
    }
    return out;
}

// Without the opt-in, every request that the table says changes the machine or writes files is
// refused before its handler runs, and every reading command answers.
TEST(DemoDebugSafety, TheWholeCommandTableIsCheckedWithoutTheOptIn)
{
    ScratchDir dir;
    fs::create_directories(dir.file("out"));
    ASSERT_TRUE(write_text(dir.file("out/input.ini"), "[the user's own]\n"));
    DemoWithDebugPort demo(dir, {});
    ASSERT_TRUE(demo.wait_for_server()) << demo.output();
    const std::string control = std::string("{\"id\":7,\"ok\":false,\"error\":\"") + k_dbg_control_refused + "\"}\n";
    const std::string files = std::string("{\"id\":7,\"ok\":false,\"error\":\"") + k_dbg_files_refused + "\"}\n";
    int controls = 0, writers = 0, readers = 0;
    for (const DebugCommandFamily* f = dbg_command_families; f->commands; ++f)
        for (const DebugCommand* c = f->commands; c->name; ++c) {
            if (c->access == k_dbg_reads) {
                ++readers;
                const std::string reply = demo.ask(std::string("{\"cmd\":\"") + c->name + "\",\"id\":7}");
                EXPECT_EQ(reply.find("KORVINALE_DEBUG_ALLOW_CONTROL"), std::string::npos) << c->name << ": " << reply;
                continue;
            }
            (c->access == k_dbg_controls ? controls : writers)++;
            for (const std::string& request : asking_requests(*c))
                EXPECT_EQ(demo.ask(request), c->access == k_dbg_controls ? control : files) << request;
            // A reading request of a command that may change things still answers.
            if (c->when) {
                const std::string plain = demo.ask(std::string("{\"cmd\":\"") + c->name + "\",\"id\":7}");
                EXPECT_EQ(plain.find("KORVINALE_DEBUG_ALLOW_CONTROL"), std::string::npos) << c->name << ": " << plain;
            }
        }
    EXPECT_GE(readers, 200);
    EXPECT_GE(controls, 60);
    EXPECT_GE(writers, 20);
    // The named ones of the review among them.
    for (const char* name : {"overlay_rescan", "idle_skip", "vsync_query_hle", "warm_cd_route", "data_shards", "xlate",
                             "pgxp", "turbo_loads", "quit", "watch", "set_input", "write_ram", "savestate"})
        EXPECT_EQ(dbg_find_command(name)->access, k_dbg_controls) << name;
    for (const char* name : {"screenshot_file", "screenshot", "audio_wav", "overlay_dump", "event_ring_dump"})
        EXPECT_EQ(dbg_find_command(name)->access, k_dbg_writes_files) << name;
    // Nothing was written or changed: the user's file is as it was, the game still runs.
    EXPECT_EQ(read_text(dir.file("out/input.ini")), "[the user's own]\n");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.file("out"))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"input.ini", fs::path(demo.token_path).filename().string()}));
    const long long before = member(demo.ask("frame"), "frame");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(member(demo.ask("frame"), "frame"), before);
    EXPECT_EQ(demo.end_with_signal(SIGTERM), 0) << demo.output();
}

// By default the server's files go to "debug-out" in the writable-state folder; a command
// writes new files there or replaces its own, never the user's.
TEST(DemoDebugSafety, FilesGoToAFolderOfTheServersOwn)
{
    ScratchDir dir;
    ASSERT_TRUE(write_text(dir.file("input.ini"), "[pads]\n"));
    fs::create_directories(dir.file("cards/debug-out"));
    ASSERT_TRUE(write_text(dir.file("cards/debug-out/notes.txt"), "mine\n"));
    DemoWithDebugPort demo(dir, {"KORVINALE_DEBUG_OUT=", "KORVINALE_DEBUG_ALLOW_CONTROL=1"});
    ASSERT_TRUE(demo.wait_for_server()) << demo.output();
    const std::string out = fs::canonical(dir.file("cards/debug-out")).string();
    EXPECT_EQ(fs::path(demo.token_path).parent_path().string(), out);
    // Past the title's first picture.
    for (int i = 0; i < 600 && member(demo.ask("frame"), "frame") < 60; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const std::string shot = demo.ask("{\"cmd\":\"screenshot_file\",\"path\":\"input.ini\",\"id\":1}");
    EXPECT_EQ(shot.compare(0, 18, "{\"id\":1,\"ok\":true,"), 0) << shot;
    EXPECT_EQ(read_text(dir.file("input.ini")), "[pads]\n") << "the program's input.ini was replaced";
    Picture picture;
    EXPECT_TRUE(load_png(out + "/input.ini", &picture));
    // Its own file again: replaced; the user's file in the folder: refused.
    EXPECT_EQ(demo.ask("{\"cmd\":\"screenshot_file\",\"path\":\"input.ini\",\"id\":2}").compare(0, 18,
                                                                                              "{\"id\":2,\"ok\":true,"),
              0);
    EXPECT_EQ(demo.ask("{\"cmd\":\"screenshot_file\",\"path\":\"notes.txt\",\"id\":3}"),
              "{\"id\":3,\"ok\":false,\"error\":\"file exists and was not written by the debug server\"}\n");
    EXPECT_EQ(read_text(out + "/notes.txt"), "mine\n");
    // A folder link inside the output folder leads nowhere.
    fs::create_directories(dir.file("elsewhere"));
    fs::create_directory_symlink(dir.file("elsewhere"), out + "/away");
    EXPECT_EQ(demo.ask("{\"cmd\":\"screenshot_file\",\"path\":\"away/x.png\",\"id\":4}"),
              "{\"id\":4,\"ok\":false,\"error\":\"sub-folder missing, or a link\"}\n");
    EXPECT_TRUE(fs::is_empty(dir.file("elsewhere")));
    EXPECT_EQ(demo.ask("{\"cmd\":\"quit\"}"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(demo.wait_for_exit(), 0);
}

// quit ends the run as a closed window does: the acknowledgement first, then the run's own
// end, with the picture --screenshot asks for, the memory card and the exit report.
TEST(DemoDebugSafety, QuitEndsTheRunInTheRuntimesOrder)
{
    ScratchDir dir;
    const std::string shot = dir.file("end.png");
    DemoWithDebugPort demo(dir,
                           {"KORVINALE_DEBUG_ALLOW_CONTROL=1",
                            "KORVINALE_TEST_INPUT=60:pad+start;62:pad-start;80:pad+dpleft;100:pad-dpleft;110:pad+a;"
                            "112:pad-a"},
                           1000000, std::vector<std::string>{"--headless", "--screenshot", shot});
    ASSERT_TRUE(demo.wait_for_server()) << demo.output();
    ASSERT_TRUE(wait_for_output(demo, "tty: demo: saved rotation 32 60")) << demo.output();
    EXPECT_EQ(demo.ask("{\"cmd\":\"quit\",\"id\":3}"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(demo.wait_for_exit(), 0) << demo.output();
    const std::string output = demo.output();
    EXPECT_NE(output.find("korvinale: screenshot written to " + shot), std::string::npos) << output;
    EXPECT_NE(output.find("korvinale runtime: execution completed"), std::string::npos) << output;
    Picture picture;
    ASSERT_TRUE(load_png(shot, &picture));
    EXPECT_EQ(picture.w, 320);
    EXPECT_EQ(picture.h, 240);
    const std::string card = read_text(dir.file("cards/card1.mcd"));
    ASSERT_EQ(card.size(), 131072u);
    EXPECT_EQ(card.substr(65 * 128, 8), "KORVDEMO");
    EXPECT_FALSE(fs::exists(demo.token_path));
    // The output folder the server made is the user's alone.
    EXPECT_EQ((fs::status(dir.file("out")).permissions() & fs::perms::all), fs::perms::owner_all);
    const std::string report = read_text(dir.file("psx_last_run_report.json"));
    EXPECT_NE(report.find("\"exit_origin\": \"tcp_quit\""), std::string::npos) << report.substr(0, 300);
}

// Opens a connection (the caller closes it).
int connect_to(int port)
{
    std::string error;
    const int fd = platform_tcp_connect_loopback(port, &error);
    EXPECT_GE(fd, 0) << error;
    return fd;
}

// Whether the server closes the connection without a reply within timeout_ms.
bool closed_without_reply(int fd, int timeout_ms)
{
    if (platform_socket_wait_readable(fd, timeout_ms) != 1) return false;
    char c;
    return platform_socket_recv(fd, &c, 1) == 0;
}

// Idle connections, a client that sends its line a byte at a time and one that does not read
// its large reply each hold one worker for a moment at most: the others are served meanwhile.
TEST(DemoDebugSafety, IdleAndSlowClientsDoNotHoldTheOthers)
{
    ScratchDir dir;
    DemoWithDebugPort demo(dir, {});
    ASSERT_TRUE(demo.wait_for_server()) << demo.output();
    std::vector<int> idle;
    for (int i = 0; i < 10; ++i) idle.push_back(connect_to(demo.port));
    auto start = Clock::now();
    EXPECT_GE(member(demo.ask("{\"cmd\":\"frame\"}", 10000), "frame"), 0);
    EXPECT_LT(ms_since(start), 2000) << "a valid request waited behind idle connections";
    // The idle ones are let go a moment after they came, without a reply.
    for (int fd : idle) {
        EXPECT_TRUE(closed_without_reply(fd, 3000));
        platform_socket_close(fd);
    }

    // A line sent a byte every 100 ms does not make its deadline; others go on meanwhile.
    const int slow = connect_to(demo.port);
    std::thread dribble([&] {
        const std::string line = debug_client_with_token("{\"cmd\":\"frame\"}", demo.token) + "\n";
        for (char c : line) {
            if (platform_socket_send_all(slow, &c, 1) < 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    start = Clock::now();
    for (int i = 0; i < 5; ++i) EXPECT_GE(member(demo.ask("{\"cmd\":\"frame\"}", 10000), "frame"), 0);
    EXPECT_LT(ms_since(start), 2000);
    EXPECT_TRUE(closed_without_reply(slow, 3000));
    dribble.join();
    platform_socket_close(slow);

    // A client that asks for 4 MiB of reply and does not read it: the next client is answered.
    // (The demo has 2 MiB of RAM.)
    const int greedy = connect_to(demo.port);
    const std::string dump =
        debug_client_with_token("{\"cmd\":\"dump_ram\",\"addr\":\"80000000\",\"len\":2097152}", demo.token) + "\n";
    ASSERT_EQ(platform_socket_send_all(greedy, dump.data(), dump.size()), long(dump.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    start = Clock::now();
    EXPECT_GE(member(demo.ask("{\"cmd\":\"frame\"}", 10000), "frame"), 0);
    EXPECT_LT(ms_since(start), 2000) << "a valid request waited behind a client that does not read";
    // The greedy client still gets its whole reply when it reads.
    const std::string reply = socket_read_until_closed(greedy, 5000);
    platform_socket_close(greedy);
    const std::string head = "{\"id\":0,\"ok\":true,\"addr\":\"0x80000000\",\"len\":2097152,\"hex\":\"";
    EXPECT_EQ(reply.size(), head.size() + 2 * 2097152u + 3u);
    EXPECT_EQ(reply.compare(0, head.size(), head), 0);
    EXPECT_EQ(demo.end_with_signal(SIGTERM), 0);
}

// A line longer than the limit is refused whole: nothing of it runs.
TEST(DemoDebugSafety, AnOverLongLineIsRefusedNotCut)
{
    ScratchDir dir;
    DemoWithDebugPort demo(dir, {"KORVINALE_DEBUG_ALLOW_CONTROL=1"});
    ASSERT_TRUE(demo.wait_for_server()) << demo.output();
    // Cut at 8191 bytes this would be a complete write_ram request.
    std::string line = debug_client_with_token("{\"cmd\":\"write_ram\",\"addr\":\"8000FFF0\",\"val\":\"5A\"", demo.token);
    line += std::string(8191 - line.size(), ' ') + ",\"val\":\"00\"}";
    std::string reply, error;
    ASSERT_TRUE(debug_client_exchange(demo.port, line, &reply, &error, 10000)) << error;
    EXPECT_EQ(reply, "{\"id\":0,\"ok\":false,\"error\":\"request line longer than 8191 bytes\"}\n");
    EXPECT_EQ(text_member(demo.ask("{\"cmd\":\"read_ram\",\"addr\":\"8000FFF0\"}"), "hex"), "00");
    // One byte shorter is a line like any other.
    std::string fits = debug_client_with_token("{\"cmd\":\"frame\",\"id\":4", demo.token);
    fits += std::string(8191 - fits.size() - 1, ' ') + "}";
    ASSERT_EQ(fits.size(), 8191u);
    ASSERT_TRUE(debug_client_exchange(demo.port, fits, &reply, &error, 10000)) << error;
    EXPECT_EQ(reply.compare(0, 18, "{\"id\":4,\"ok\":true,"), 0) << reply;
    EXPECT_EQ(demo.ask("{\"cmd\":\"quit\"}"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(demo.wait_for_exit(), 0);
}

// After a fatal stop the program keeps serving for post-mortem queries, says once where the
// user looks that the game has stopped and how to end it, and ends on SIGTERM, SIGINT or quit.
TEST(DemoDebugSafety, AFatalStopKeepsServingSaysSoOnceAndEnds)
{
    const std::string stopped = "korvinale: the game has stopped and this program keeps running only for the debug "
                                "server; end it with the debug command quit, by closing its window, or with Ctrl+C";
    struct Case {
        const char* name;
        int signal;  // 0: the quit command
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"quit", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // The demo ends its run after 60 frames; PSX_EXIT_HALT makes that end a fatal stop.
        DemoWithDebugPort demo(dir, {"PSX_EXIT_HALT=1", "KORVINALE_DEBUG_ALLOW_CONTROL=1"}, 60);
        ASSERT_TRUE(demo.wait_for_server()) << demo.output();
        ASSERT_TRUE(wait_for_output(demo, stopped)) << demo.output();
        // Post-mortem queries are answered, on the IO side and by the halted emulation thread.
        EXPECT_EQ(demo.ask("{\"cmd\":\"x\",\"note\":\"ping\"}"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
        EXPECT_GT(member(demo.ask("{\"cmd\":\"frame\"}"), "frame"), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(occurrences(demo.output(), stopped), 1);
        EXPECT_NE(demo.output().find("korvinale: the last-run report is "), std::string::npos);
        if (c.signal) {
            EXPECT_EQ(demo.end_with_signal(c.signal), 1) << demo.output();
        } else {
            EXPECT_EQ(demo.ask("{\"cmd\":\"quit\",\"id\":2}"), "{\"id\":2,\"ok\":true}\n");
            EXPECT_EQ(demo.wait_for_exit(), 1) << demo.output();
        }
        EXPECT_FALSE(fs::exists(demo.token_path));
    }
}

} // namespace

#endif
