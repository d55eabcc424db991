// The demo build started headless with --debug-port 0 in a child process, its output
// collected by a thread, and requests to its debug server through the debug client: what the
// debug server's runs of test_demo share.
#pragma once

#ifdef KORV_DEMO_PROGRAM

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/process.h"
#include "tools/debug_client/debug_client.h"

#include <gtest/gtest.h>

// The demo running in a child process, its output collected by a thread.
class DemoWithDebugPort {
public:
    // frames: the guest frames after which the demo ends on its own (writing its screenshot).
    DemoWithDebugPort(const ScratchDir& dir, const std::vector<std::string>& extra_env, long frames = 1000000)
    {
        std::vector<std::string> env;
        for (const char* const* e = platform_environment(); *e; ++e) env.push_back(*e);
        for (const std::string& x : {"KORVINALE_DEMO_FRAMES=" + std::to_string(frames), std::string("SDL_AUDIODRIVER=dummy"),
                                     std::string("KORVINALE_NO_MESSAGE_BOXES=1"),
                                     "KORVINALE_DEBUG_OUT=" + dir.file("out"), "KORVINALE_DEMO_OUT=" + dir.file("out")})
            env.push_back(x);
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        env_ = env;
        for (const std::string& x : env_) envp_.push_back(x.c_str());
        envp_.push_back(nullptr);
        const std::string cards = dir.file("cards");
        args_ = {KORV_DEMO_PROGRAM, "--headless", "--debug-port", "0", "--memcard-dir", cards};
        for (const std::string& a : args_) argv_.push_back(a.c_str());
        argv_.push_back(nullptr);
        PlatformSpawnRequest req;
        req.argv = argv_.data();
        req.envp = envp_.data();
        req.cwd = dir.path.c_str();
        std::string error;
        started_ = platform_spawn(&req, &child_, &error) == 0;
        if (!started_) return;
        reader_ = std::thread([this] {
            char buf[4096];
            long n;
            while ((n = platform_child_read(&child_, buf, sizeof buf)) > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                output_.append(buf, size_t(n));
            }
        });
    }
    ~DemoWithDebugPort()
    {
        if (started_) platform_child_stop(&child_, nullptr);
        if (reader_.joinable()) reader_.join();
        platform_child_release(&child_);
    }

    // Waits for the start-up lines; false after 60 s or when the program ended first.
    bool wait_for_server()
    {
        const std::regex line("debug server token file: (.*korvinale_debug_([0-9]+)\\.token)\n");
        for (int i = 0; started_ && i < 6000; ++i) {
            std::smatch m;
            const std::string text = output();
            if (std::regex_search(text, m, line)) {
                token_path = m[1];
                port = std::stoi(m[2]);
                std::string error;
                return debug_client_read_token(token_path, &token, &error);
            }
            PlatformExit gone;
            if (platform_child_poll(&child_, &gone) == 1) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits for the program to end; its exit status, or -1 after 30 s.
    int wait_for_exit()
    {
        for (int i = 0; i < 3000; ++i) {
            PlatformExit result;
            if (platform_child_poll(&child_, &result) == 1) {
                if (reader_.joinable()) reader_.join();
                return result.exited ? result.code : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    std::string output()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return output_;
    }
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
    std::vector<std::string> env_, args_;
    std::vector<const char*> envp_, argv_;
    PlatformChild child_;
    bool started_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::string output_;
};

// The value of a number member of a reply (the first one of that key), or -1.
long long member(const std::string& reply, const std::string& key);
// The text of a string member of a reply (the first one of that key), or "<absent>".
std::string text_member(const std::string& reply, const std::string& key);

#endif
