// Hooks around the guest (see hooks.h).
#include "app/hooks.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cdrom/disc_image.h"
#include "core/bus.h"
#include "core/code_integrity.h"
#include "core/gen_tables.h"
#include "core/vblank.h"
#include "app/frame_pump.h"
#include "app/frame_reports.h"
#include "devices/audio_host.h"
#include "devices/spu.h"
#include "devices/spu_taps.h"
#include "gpu/gpu.h"
#include "present/frame_pacing.h"
#include "present/present.h"
#include "input/event_pump.h"
#include "platform/checksum.h"
#include "state/state.h"

int g_app_audio_mode = 0;
double g_app_pacing_period_ms = 1000.0 / 59.94;
bool g_app_mod_pacing_chosen = false;

namespace {

constexpr uint32_t k_exe_header_bytes = 2048;
constexpr uint32_t k_exe_load_address_offset = 0x18;  // header word: where the payload loads
constexpr uint32_t k_exe_text_size_offset = 0x1C;     // header word: the payload's size
constexpr size_t k_system_cnf_max = 2047;

// The code image handed to the bus lives for the run (the bus keeps the pointer).
std::vector<uint8_t> g_code_image;
// The program found to be another than the translated one ("" when none was).
std::string g_translated_game_mismatch;
uint64_t g_standard_changes_seen = 0;

// Reads a whole file of more than 2048 bytes; empty otherwise.
std::vector<uint8_t> read_exe_file(const char* path)
{
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path, "rb");
    if (!f) return bytes;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size > long(k_exe_header_bytes) && std::fseek(f, 0, SEEK_SET) == 0) {
            try {
                bytes.resize(size_t(size));
                if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
            } catch (const std::bad_alloc&) {
                bytes.clear();
            }
        }
    }
    std::fclose(f);
    return bytes;
}

// Whether a PS-X EXE is the program the built-in tree was translated from: its load address and
// the SHA-256 of its code and data (as many bytes as the header's size word gives, so that a
// file padded to whole sectors still matches). True when the tree holds no game to compare with.
bool is_translated_program(const std::vector<uint8_t>& file)
{
    const GenGameImage& g = gen_builtin_game_image;
    if (g.size == 0 || !g.sha256 || !*g.sha256) return true;
    uint32_t load = 0, size = 0;
    std::memcpy(&load, file.data() + k_exe_load_address_offset, 4);
    std::memcpy(&size, file.data() + k_exe_text_size_offset, 4);
    const size_t payload = file.size() - k_exe_header_bytes;
    if ((load & 0x1FFFFFFF) != (g.load_address & 0x1FFFFFFF) || size != g.size || size > payload) return false;
    uint8_t digest[32];
    sha256(file.data() + k_exe_header_bytes, size, digest);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::strcmp(hex, g.sha256) == 0;
}

// Registers everything after the header; a load address of 0 (no game configuration named
// one) is taken from the header. Returns the load address used. A program that is not the one
// the translated code was made from is not registered: with no reference image no translated
// game code counts as pristine, so all of it runs interpreted. `source` names the file for the
// line that says so.
bool register_code_image(std::vector<uint8_t>&& file, uint32_t load_address, const std::string& source,
                         uint32_t* used_address)
{
    if (!is_translated_program(file)) {
        g_translated_game_mismatch = source;
        std::printf("korvinale: %s is not the program this build was translated from; its code runs interpreted\n",
                    source.c_str());
        return false;
    }
    if (load_address == 0) std::memcpy(&load_address, file.data() + k_exe_load_address_offset, 4);
    g_code_image.assign(file.begin() + k_exe_header_bytes, file.end());
    bus_set_code_image(load_address & 0x1FFFFFFF, g_code_image.data(), uint32_t(g_code_image.size()));
    *used_address = load_address;
    return true;
}

std::string after_last_separator(const std::string& s)
{
    const size_t p = s.find_last_of("/\\");
    return p == std::string::npos ? s : s.substr(p + 1);
}

// The disc's boot file for the guard: the executable's own file name when the disc has it,
// else the file SYSTEM.CNF names.
std::string disc_boot_name(DiscImage& disc, const char* local_exe_path)
{
    IsoDirEntry entry;
    std::string name = after_last_separator(local_exe_path ? local_exe_path : "");
    if (!name.empty() && disc.find_file(name, &entry)) return name;
    uint8_t cnf[k_system_cnf_max + 1] = {};
    const uint64_t n = disc.read_file("SYSTEM.CNF", cnf, k_system_cnf_max);
    if (n == 0) return {};
    cnf[n] = 0;
    name = app_boot_file_from_system_cnf(reinterpret_cast<const char*>(cnf));
    if (!name.empty() && disc.find_file(name, &entry)) return name;
    return {};
}

} // namespace

uint32_t app_guest_ram_read(uint32_t physical_address, uint32_t size)
{
    const uint8_t* ram = bus_ram_base();
    const uint32_t ram_size = bus_ram_size();
    if (!ram || ram_size == 0 || size == 0 || size > 4) return 0;
    const uint32_t mask = ram_size - 1;
    uint32_t value = 0;
    for (uint32_t i = 0; i < size; ++i) value |= uint32_t(ram[(physical_address + i) & mask]) << (8 * i);
    return value;
}

void app_vblank_audio_hook()
{
    if (g_app_audio_mode == 1) return;
    host_audio_pump(g_app_audio_mode == 2 ? 1u : 0u);  // low byte set: drain and drop
}

namespace {

int32_t spu_source_available() { return int32_t(spu_output_available()); }
int32_t spu_source_read(int16_t* frames, int32_t max) { return max > 0 ? int32_t(spu_output_pull(frames, uint32_t(max))) : 0; }
void spu_source_drop(int32_t frames)
{
    if (frames > 0) spu_output_skip(uint32_t(frames));
}
void audio_event(uint16_t kind, uint32_t a, uint32_t b) { audio_event_record(kind, a, b); }
void audio_tap(int tap, const int16_t* frames, int32_t n)
{
    if (tap >= 0) audio_tap_observe(uint32_t(tap), frames, n);
}
void audio_tap_rate(int tap, uint32_t rate)
{
    if (tap >= 0) audio_set_tap_rate(uint32_t(tap), rate);
}
int audio_master_volume() { return int(master_volume_get()); }

}  // namespace

void app_install_audio_host()
{
    static const HostAudioSource source = {spu_run, spu_source_available, spu_source_read, spu_source_drop};
    static const HostAudioHooks hooks = {audio_event, audio_tap, audio_tap_rate, audio_master_volume};
    host_audio_set_source(&source);
    host_audio_set_hooks(&hooks);
}

int app_spu_idle() { return netplay_is_resimulating() || selfcheck_in_window() || g_app_audio_mode == 1 ? 1 : 0; }

std::string app_boot_file_from_system_cnf(const char* text)
{
    std::string lower(text);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    size_t p = lower.find("cdrom:");
    if (p == std::string::npos) return {};
    p += 6;
    while (p < lower.size() && (text[p] == '\\' || text[p] == '/')) ++p;
    std::string name;
    for (; p < lower.size() && name.size() <= 64; ++p) {
        const char c = text[p];
        if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
        name.push_back(c);
    }
    return after_last_separator(name);
}

void app_arm_text_image_guard(const char* local_exe_path, uint32_t load_address, const char* disc_path)
{
    g_translated_game_mismatch.clear();
    if (local_exe_path && *local_exe_path) {
        std::vector<uint8_t> file = read_exe_file(local_exe_path);
        if (!file.empty()) {
            uint32_t at = 0;
            if (!register_code_image(std::move(file), load_address, std::string("the local executable ") + local_exe_path,
                                     &at))
                return;
            std::printf("korvinale: text image guard armed (0x%08X..0x%08X, local EXE)\n", at,
                        at + uint32_t(g_code_image.size()));
            return;
        }
    }
    if (disc_path && *disc_path) {
        std::unique_ptr<DiscImage> disc(new DiscImage());
        disc->init();
        if (disc->open(disc_path)) {
            const std::string name = disc_boot_name(*disc, local_exe_path);
            const uint32_t size = name.empty() ? 0 : disc->file_size(name);
            if (size > k_exe_header_bytes) {
                std::vector<uint8_t> file;
                try {
                    file.resize(size);
                } catch (const std::bad_alloc&) {
                    file.clear();
                }
                const uint64_t got = file.empty() ? 0 : disc->read_file(name, file.data(), size);
                if (got > k_exe_header_bytes) {
                    file.resize(size_t(got));
                    uint32_t at = 0;
                    if (register_code_image(std::move(file), load_address, "the disc's boot program " + name, &at))
                        std::printf("korvinale: text image guard armed (0x%08X..0x%08X, disc %s)\n", at,
                                    at + uint32_t(g_code_image.size()), name.c_str());
                    disc->close();
                    return;
                }
            }
            disc->close();
        }
    }
    std::printf("korvinale: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native "
                "text dispatch will be conservative\n");
}

const char* app_translated_game_mismatch() { return g_translated_game_mismatch.c_str(); }

void app_update_pacing_for_standard()
{
    const uint64_t changes = vblank_standard_changes();
    if (changes == g_standard_changes_seen) return;
    g_standard_changes_seen = changes;
    if (g_app_mod_pacing_chosen) return;
    const bool pal = vblank_is_pal() != 0;
    const double period = pal ? 20.0 : 1000.0 / 59.94;
    if (period == g_app_pacing_period_ms) return;
    g_app_pacing_period_ms = period;
    std::printf("korvinale: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", 1000.0 / period);
    // A windowed run re-checks the display refresh and the interpolation rates here; this
    // runtime has no window yet, so the pacing period is all there is to follow.
}

void app_reset_frame_state()
{
    // The presentation: the blank frame and its restore, the FMV start blackout and the
    // smoothing's stored frame.
    host_present_reset_run_state();
    // The frame pump's reports (the FPS window and the window's base title among them), its
    // cached switches and latches, and the pacing deadline.
    host_frame_reports_reset();
    host_frame_pump_reset();
    host_pacer_deadline()->tick = 0;
    host_audio_set_fade_in(0);
    vblank_clear_pending();
}
