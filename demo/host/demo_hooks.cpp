// Frame hook of the demo build (korvinale linked with the demo translated together with the
// test BIOS). Once per guest frame it copies the demo's TTY lines to the runtime's guest TTY
// ("tty: demo: ..." on standard error) and does the items of a KORVINALE_TEST_INPUT script
// (tests/app/testbuild/scripted_input.h). It hands the SPU's output to the host audio pump,
// so a windowed run plays the demo's sound.
//
// A headless run (--headless or PSX_HEADLESS) stops after KORVINALE_DEMO_FRAMES guest frames
// (default 300) and leaves in KORVINALE_DEMO_OUT (default: the working folder):
//   demo_screenshot.png  the displayed picture of the last frame (the wide picture when the
//                        frame is drawn native-wide, as a window shows it)
//   demo_audio.wav       the whole run's sound (44,100 Hz stereo, 16-bit)
// and prints where they are.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/frame_hooks.h"
#include "core/scheduler.h"
#include "devices/audio_host.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "platform/env.h"
#include "platform/files.h"
#include "present/png_writer.h"
#include "present/present.h"
#include "render_gl/render_gl.h"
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

// The native-wide picture of the display, when the frame was drawn wide.
bool write_wide_screenshot(const std::string& path, const DisplayArea& area)
{
    const int wide = host_wide_picture_width(&area);
    if (wide <= 0) return false;
    const int scale = renderer_get_scale() > 1 ? renderer_get_scale() : 1;
    std::vector<uint32_t> px(size_t(scale) * scale * size_t(wide) * size_t(area.height));
    int w = 0, h = 0;
    if (!host_wide_picture(&area, px.data(), &w, &h) || w <= 0 || h <= 0) return false;
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        rgb[i * 3] = uint8_t(px[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(px[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(px[i]);
    }
    return host_publish_png(path.c_str(), rgb.data(), uint32_t(w), uint32_t(h)) == 1;
}

bool write_screenshot(const std::string& path)
{
    DisplayArea area{};
    ws_display_area(&area);
    if (area.width <= 0 || area.height <= 0) return false;
    if (!area.depth24) sync_cpu();  // the OpenGL renderer's VRAM work into the CPU image
    if (host_wide_picture_width(&area) > 0) return write_wide_screenshot(path, area);
    std::vector<uint8_t> rgb(size_t(area.width) * size_t(area.height) * 3);
    for (int32_t y = 0; y < area.height; ++y)
        for (int32_t x = 0; x < area.width; ++x) {
            uint8_t* px = &rgb[(size_t(y) * size_t(area.width) + size_t(x)) * 3];
            gpu_display_pixel(&area, x, y, &px[0], &px[1], &px[2]);
        }
    return host_publish_png(path.c_str(), rgb.data(), uint32_t(area.width), uint32_t(area.height)) == 1;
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
    if (g_app_headless)
        std::printf("demo: headless run of %ld frames (KORVINALE_DEMO_FRAMES changes it)\n", g_stop_frames);
}

void finish_headless()
{
    const char* dir = platform_env_get("KORVINALE_DEMO_OUT");
    std::string error;
    if (dir && *dir && platform_make_dirs(dir, 0755, &error) != 0)
        std::fprintf(stderr, "demo: cannot make KORVINALE_DEMO_OUT=%s: %s\n", dir, error.c_str());
    const std::string shot = out_path("demo_screenshot.png");
    const std::string wav = out_path("demo_audio.wav");
    const bool shot_ok = write_screenshot(shot);
    const bool wav_ok = write_wav(wav);
    std::printf("demo: screenshot %s %s\n", shot_ok ? "written to" : "NOT written to", shot.c_str());
    std::printf("demo: sound (%.1f s) %s %s\n", double(g_audio.size() / 2) / 44100.0, wav_ok ? "written to" : "NOT written to",
                wav.c_str());
    std::fflush(stdout);
    exec_request_stop();
}

void on_frame()
{
    if (!g_started) start();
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
