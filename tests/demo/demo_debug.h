// The demo build started headless with --debug-port 0 in a child process, its output
// collected by a thread, and requests to its debug server through the debug client: what the
// debug server's runs of test_demo share.
#pragma once

#ifdef KORV_DEMO_PROGRAM

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "tools/debug_client/debug_client.h"

#include <gtest/gtest.h>

// The demo running in a child process, its output collected by a thread.
class DemoWithDebugPort {
public:
    // frames: the guest frames after which the demo ends on its own (writing its screenshot).
    // mode: the headless option ("--headless-opengl" draws with the OpenGL renderer).
    DemoWithDebugPort(const ScratchDir& dir, const std::vector<std::string>& extra_env, long frames = 1000000,
                      const std::string& mode = "--headless")
        : DemoWithDebugPort(dir, extra_env, frames, std::vector<std::string>{mode})
    {
    }
    // The same with several options in place of the headless one (a window, a renderer).
    // program: the demo's program, or a copy of it (demo_release).
    DemoWithDebugPort(const ScratchDir& dir, const std::vector<std::string>& extra_env, long frames,
                      const std::vector<std::string>& options, const std::string& program = KORV_DEMO_PROGRAM)
        : child_(with_options(dir, options, program), with_demo_env(dir, extra_env, frames), dir.path)
    {
    }

    // Waits for the start-up lines; false after 60 s or when the program ended first.
    bool wait_for_server()
    {
        const std::regex line("debug server token file: (.*korvinale_debug_([0-9]+)\\.token)\n");
        for (int i = 0; child_.started() && i < 6000; ++i) {
            std::smatch m;
            const std::string text = output();
            if (std::regex_search(text, m, line)) {
                token_path = m[1];
                port = std::stoi(m[2]);
                std::string error;
                return debug_client_read_token(token_path, &token, &error);
            }
            if (!child_.running()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits for the program to end; its exit status, or -1 after 120 s. Runs of 1500 frames
    // take several times their usual time on a loaded machine.
    int wait_for_exit() { return child_.wait_for_exit(120000); }
    // Sends the program a signal (SIGTERM ends a run in order) and waits for its end; its exit
    // status, or -1 after 120 s.
    int end_with_signal(int signal);
    std::string output() { return child_.output(); }
    // One request with the token added.
    std::string ask(const std::string& request, int timeout_ms = 60000)
    {
        std::string reply, error;
        EXPECT_TRUE(debug_client_exchange(port, debug_client_with_token(request, token), &reply, &error, timeout_ms))
            << request << ": " << error;
        return reply;
    }

    int port = -1;
    std::string token, token_path;

private:
    static std::vector<std::string> with_options(const ScratchDir& dir, const std::vector<std::string>& options,
                                                 const std::string& program)
    {
        std::vector<std::string> args{program};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--debug-port", "0", "--memcard-dir", dir.file("cards")});
        return args;
    }
    // The demo's own settings, each replaced by a test's extra value of the same name.
    static std::vector<std::string> with_demo_env(const ScratchDir& dir, const std::vector<std::string>& extra,
                                                  long frames)
    {
        std::vector<std::string> env;
        for (const std::string& own : {"KORVINALE_DEMO_FRAMES=" + std::to_string(frames), std::string("SDL_AUDIODRIVER=dummy"),
                                       std::string("KORVINALE_NO_MESSAGE_BOXES=1"), "KORVINALE_DEBUG_OUT=" + dir.file("out"),
                                       "KORVINALE_DEMO_OUT=" + dir.file("out")}) {
            const std::string name = own.substr(0, own.find('=') + 1);
            bool replaced = false;
            for (const std::string& x : extra) replaced = replaced || x.compare(0, name.size(), name) == 0;
            if (!replaced) env.push_back(own);
        }
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }
    BackgroundChild child_;
};

// A copy of the demo's folder in dir/release (the program, its game.toml with the .gitignore
// that marks the folder as the project root, the disc, executable, port settings, post-processing
// presets and BIOS), where a test puts a settings.toml as a user would; returns the program's
// path.
std::string demo_release(const ScratchDir& dir);

// The value of a number member of a reply (the first one of that key), or -1.
long long member(const std::string& reply, const std::string& key);
// The text of a string member of a reply (the first one of that key), or "<absent>".
std::string text_member(const std::string& reply, const std::string& key);

#endif
