// Frame hook of the demo build (korvinale linked with the demo translated together with the
// test BIOS). Once per guest frame it copies the demo's TTY lines to the runtime's guest TTY
// ("tty: demo: ..." on standard error) and does the items of a KORVINALE_TEST_INPUT script
// (tests/app/testbuild/scripted_input.h). It hands the SPU's output to the host audio pump,
// so a windowed run plays the demo's sound.
//
// A headless run (--headless or PSX_HEADLESS) stops after the frames --frames names, else after
// KORVINALE_DEMO_FRAMES guest frames (default 300), and leaves in KORVINALE_DEMO_OUT (default:
// the working folder):
//   demo_screenshot.png  the displayed picture of the last frame (the wide picture when the
//                        frame is drawn native-wide, as a window shows it)
//   demo_audio.wav       the whole run's sound (44,100 Hz stereo, 16-bit)
// and prints where they are, and every mod counter ("demo: counter <name> <total>").
// At its first frame the host reads MODNOTE.TXT from the game disc through the mod runtime's
// disc file access (a mod package may add it) and prints "demo: disc note: <text>" (or, when a
// mod runs but added none, "demo: no disc note (<reason>)").
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/frame_hooks.h"
#include "app/run_end.h"
#include "core/scheduler.h"
#include "devices/audio_host.h"
#include "devices/spu.h"
#include "mods/mods.h"
#include "platform/env.h"
#include "platform/files.h"
#include "tests/app/testbuild/guest_tty.h"
#include "tests/app/testbuild/scripted_input.h"

namespace {

constexpr long k_default_frames = 300;

uint64_t g_frames = 0;
uint32_t g_tty_seen = 0;
long g_stop_frames = k_default_frames;
bool g_started = false;
std::vector<int16_t> g_audio;  // headless: everything the pump took, interleaved stereo

// ---- the audio source: the SPU's output ring, recorded in a headless run ----
int32_t source_available() { return int32_t(spu_output_available()); }

int32_t source_read(int16_t* frames, int32_t max)
{
    const uint32_t n = spu_output_pull(frames, uint32_t(max > 0 ? max : 0));
    if (g_app_headless) g_audio.insert(g_audio.end(), frames, frames + 2 * n);
    return int32_t(n);
}

void source_drop(int32_t frames)
{
    if (frames <= 0) return;
    if (!g_app_headless) {
        spu_output_skip(uint32_t(frames));
        return;
    }
    // Recorded too: the file holds the sound as the program made it.
    std::vector<int16_t> tmp(size_t(frames) * 2);
    source_read(tmp.data(), frames);
}

const HostAudioSource k_source = {spu_run, source_available, source_read, source_drop};

// ---- the files of a headless run ----
std::string out_path(const char* name)
{
    const char* dir = platform_env_get("KORVINALE_DEMO_OUT");
    std::filesystem::path p = dir && *dir ? std::filesystem::path(dir) / name : std::filesystem::path(name);
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(p, ec);
    return (ec ? p : abs).string();
}

void put_le(std::string* out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) out->push_back(char((v >> (8 * i)) & 0xFF));
}

bool write_wav(const std::string& path)
{
    const uint32_t data_bytes = uint32_t(g_audio.size() * 2);
    std::string wav = "RIFF";
    put_le(&wav, 36 + data_bytes, 4);
    wav += "WAVEfmt ";
    put_le(&wav, 16, 4);
    put_le(&wav, 1, 2);           // PCM
    put_le(&wav, 2, 2);           // stereo
    put_le(&wav, 44100, 4);
    put_le(&wav, 44100 * 4, 4);   // bytes per second
    put_le(&wav, 4, 2);           // bytes per frame
    put_le(&wav, 16, 2);
    wav += "data";
    put_le(&wav, data_bytes, 4);
    for (int16_t s : g_audio) put_le(&wav, uint16_t(s), 2);
    std::string error;
    return platform_publish_file(path.c_str(), wav.data(), wav.size(), &error) == 0;
}

void start()
{
    g_started = true;
    host_audio_set_source(&k_source);
    const char* frames = platform_env_get("KORVINALE_DEMO_FRAMES");
    if (frames && *frames) {
        char* end = nullptr;
        const long n = std::strtol(frames, &end, 10);
        if (end && *end == 0 && n > 0) g_stop_frames = n;
        else std::fprintf(stderr, "demo: KORVINALE_DEMO_FRAMES=%s is no frame count; running %ld frames\n", frames, g_stop_frames);
    }
    // The command line wins over the environment and the default.
    const int64_t limit = app_frame_limit();
    if (limit > 0) g_stop_frames = long(limit);
    if (g_app_headless && limit > 0) std::printf("demo: headless run of %ld frames (--frames)\n", g_stop_frames);
    else if (g_app_headless)
        std::printf("demo: headless run of %ld frames (KORVINALE_DEMO_FRAMES changes it)\n", g_stop_frames);
}

// The note a mod package may add to the disc, read as the mod runtime serves disc files.
void read_disc_note()
{
    std::vector<uint8_t> bytes;
    uint32_t lba = 0, size = 0;
    std::string error;
    if (!mod_disc_read_file("MODNOTE.TXT", 4096, &bytes, &lba, &size, &error)) {
        // The stock disc has no note: that is worth a word only when a mod is running.
        if (mods_plan_has_packages()) std::printf("demo: no disc note (%s)\n", error.c_str());
        return;
    }
    std::string text(bytes.begin(), bytes.begin() + size);
    for (char& c : text)
        if (c < 32 || c > 126) c = '?';
    std::printf("demo: disc note: %s\n", text.c_str());
}

void print_counters()
{
    const char* names[128];
    uint64_t totals[128];
    const uint32_t n = mod_counters_read(names, totals, nullptr, 128, nullptr);
    for (uint32_t i = 0; i < n && i < 128; ++i)
        std::printf("demo: counter %s %llu\n", names[i], (unsigned long long)totals[i]);
}

void finish_headless()
{
    const char* dir = platform_env_get("KORVINALE_DEMO_OUT");
    std::string error;
    if (dir && *dir && platform_make_dirs(dir, 0755, &error) != 0)
        std::fprintf(stderr, "demo: cannot make KORVINALE_DEMO_OUT=%s: %s\n", dir, error.c_str());
    const std::string shot = out_path("demo_screenshot.png");
    const std::string wav = out_path("demo_audio.wav");
    const bool shot_ok = app_write_display_png(shot);
    const bool wav_ok = write_wav(wav);
    std::printf("demo: screenshot %s %s\n", shot_ok ? "written to" : "NOT written to", shot.c_str());
    std::printf("demo: sound (%.1f s) %s %s\n", double(g_audio.size() / 2) / 44100.0, wav_ok ? "written to" : "NOT written to",
                wav.c_str());
    print_counters();
    std::fflush(stdout);
    exec_request_stop();
}

void on_frame()
{
    if (!g_started) {
        start();
        read_disc_note();
    }
    ++g_frames;
    guest_tty_forward(&g_tty_seen);
    scripted_input_run(g_frames);
    if (g_app_headless && g_frames == uint64_t(g_stop_frames)) finish_headless();
}

__attribute__((constructor)) void register_demo_hook()
{
    host_register_frame_callback(on_frame);
    // The scripted gamepad must be in place before start-up opens the players' gamepads.
    scripted_input_arm();
}

} // namespace
