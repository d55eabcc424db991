// Hooks that start-up installs around the guest: the guest RAM reader of the clock-multiplier
// guards, the guest VBlank audio hook and the SPU idle test, the reference image of the game
// code ("text image guard"), re-pacing when the guest switches between NTSC and PAL, and the
// reset of the frame pump's per-run state. Emulation thread.
#pragma once

#include <cstdint>
#include <string>

// The frame pump's audio mode: 0 play, 1 silent (no pumping), 2 drain and drop.
extern int g_app_audio_mode;
// The wall-clock frame period the pacer and the present schedule read, in milliseconds.
extern double g_app_pacing_period_ms;
// Set by a mod that chose the native VBlank pacing rate: the guest standard no longer
// re-paces.
extern bool g_app_mod_pacing_chosen;

// The little-endian value of size bytes (1..4) of guest RAM at the physical address, taken
// modulo the RAM size byte by byte, so that no read leaves guest RAM; 0 without RAM, for size
// 0 or for a size above 4.
uint32_t app_guest_ram_read(uint32_t physical_address, uint32_t size);
// The guest VBlank hook: pumps host audio unless the audio mode is silent.
void app_vblank_audio_hook();
// Non-zero when the SPU needn't produce sound now (rollback re-simulation, the selfcheck
// window, silent audio mode).
int app_spu_idle();
// Makes the SPU's output ring the host audio pump's source and connects the pump's events,
// device tap and tap rate to the audio diagnostics and its volume to the user's master
// volume. Host bring-up calls it before the audio stream opens (headless runs too, so the
// SPU never backs up).
void app_install_audio_host();
// Registers the reference copy of the game code: the bytes after the 2048-byte header of the
// local executable, else of the disc's boot file, at load_address (0: the header's load
// address); prints the line that says which, or the warning that none was found. A program
// that is not the one the built-in tree was translated from (its load address, size and SHA-256
// differ from the tree's record) is not registered, so the game's code runs interpreted; one
// line says so.
void app_arm_text_image_guard(const char* local_exe_path, uint32_t load_address, const char* disc_path);
// The program the last arming found to be another than the translated one ("the disc's boot
// program NAME", "the local executable PATH"); "" when it matched or nothing was compared.
const char* app_translated_game_mismatch();
// Follows a change of the guest's video standard with the pacing period.
void app_update_pacing_for_standard();
// Clears the frame pump's per-run state before the machine starts: the presentation's blank
// frame, FMV blackout and smoothing, the frame reports (FPS window, base title), the pump's
// latches, the pacing deadline, the audio fade-in and a pending VBlank.
void app_reset_frame_state();
// The boot file named by a SYSTEM.CNF text ("BOOT = cdrom:\MAIN.EXE;1" gives MAIN.EXE, in
// the case written); empty when the text names none.
std::string app_boot_file_from_system_cnf(const char* text);
