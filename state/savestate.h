// Save-state slots and deferred requests: twelve slots (0..11) per game, disc and BIOS, kept
// as "<slot folder>/state_<entry PC>[_disc<n>]_slot<nn>.pst" with a ".thumb" picture and an
// ".hdres" texture-pack residency beside each. Hotkeys, menus, the debug server and start-up
// only record a request; the guest's interrupt check carries it out at its next safe point
// (savestate_service_requests in state.h), and a load resumes the guest where the state was
// taken. Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t k_savestate_slots = 12;
// The thumbnail file: {u32 "PSTH", u32 128, u32 96}, then 128 x 96 pixels 0xFFRRGGBB.
constexpr uint32_t k_thumb_magic = 0x48545350;
constexpr int32_t k_thumb_width = 128;
constexpr int32_t k_thumb_height = 96;

// ---- configuration ----
// Stores the identity written into and required of every state (the BIOS image's word sum,
// the game's entry PC) and settles the slot folder: <base>/<bios folder> (start-up names it
// after the BIOS image, bios_state_folder), created; an empty base keeps slot files in the working folder, no BIOS
// folder name keeps them in the base. Legacy slot files in the base are sorted into BIOS
// folders once (the marker ".pst_bios_isolated" records it); openbios_id is the word sum of
// the built-in OpenBIOS image that tells them apart.
void savestate_configure(const char* state_dir, uint32_t bios_id, uint32_t entry_pc, const char* bios_folder,
                         uint32_t openbios_id);
// Moves the slot files of this run's BIOS (their header's BIOS id equals the configured one)
// with their companions from <base>/<folder>, where earlier versions kept the states of every
// BIOS of a kind together, into the slot folder; a file of the same name already there stays
// and nothing is overwritten. Returns the number of states moved (0 when unconfigured or when
// folder is the slot folder).
int savestate_adopt_folder(const char* folder);
// The disc token "_disc<n>" of games with two or more discs; n <= 0 clears it. The CD-ROM
// drive sets it when the disc changes.
void savestate_set_disc_token(int32_t disc_number);
const char* savestate_disc_token();
// The game-mode switch: refuses requests while on; switching it on drops pending ones.
void savestate_set_disabled(int32_t disabled);
bool savestate_is_disabled();
bool savestate_configured();
const char* savestate_slot_dir();
const char* savestate_base_dir();
const char* savestate_bios_folder();
uint32_t savestate_openbios_id();
void savestate_identity(uint32_t* bios_id, uint32_t* entry_pc);
// Formats the slot file's path: 1 when the slot is 0..11 and the module is configured.
int savestate_slot_path(int32_t slot, char* buffer, size_t size);
// Creates a folder and every folder above it, ignoring failures.
void savestate_mkdirs(const char* path);

// ---- requests (1 when recorded, 0 when refused) ----
int savestate_request_save(int32_t slot);
int savestate_request_load(int32_t slot);
int savestate_queue_save(int32_t slot);
int savestate_queue_load(int32_t slot);
int savestate_save_slot(int32_t slot);
int savestate_load_slot(int32_t slot);
// Queues a load of an in-memory image (copied).
int load_blob(const uint8_t* image, size_t size);
// Stores a finished image as the slot's file (published atomically).
int write_slot(int32_t slot, const uint8_t* image, size_t size);
bool savestate_request_pending();

// ---- slot queries (the menu) ----
bool savestate_slot_exists(int32_t slot);
bool savestate_slot_mtime(int32_t slot, int64_t* seconds);
// 1 when the slot's thumbnail has its header and all 128 x 96 pixels (width and height must
// be 128 and 96).
int savestate_read_thumbnail(int32_t slot, uint32_t* pixels, int32_t width, int32_t height);
// The header check of the slot's file, with the reasons "not_configured" and "missing".
int savestate_slot_check(int32_t slot, char* reason, size_t size);
// Reads a slot file of 1 byte to 16 MiB into a new buffer (the caller frees it); 1 or 0.
int savestate_read_slot_file(int32_t slot, uint8_t** out, size_t* out_size);

// ---- status ----
// "generation":%u,"pending":%d,"last_ok":%d,"last_op":"save|load","last_slot":%d
int savestate_status_json(char* buffer, size_t size);
bool savestate_take_save_failed();
bool savestate_take_load_failed();
bool savestate_take_load_completed();
uint32_t savestate_last_save_pc();
uint32_t savestate_generation();
// Slot files written so far (successful saves).
uint32_t savestate_saves_written();

// ---- the menu's picture state ----
// Stores the menu's open flag and slot (clamped to 0..11); the slot list is read again when
// either changed. Returns the clamped slot.
int savestate_menu_set(int open, int slot);
bool savestate_menu_is_open();
int savestate_menu_selected();
// The menu's slot list is stale (after a save) / current again (after a rebuild).
void savestate_menu_invalidate();
bool savestate_menu_current();
void savestate_menu_mark_current();
int savestate_menu_button_clamp(int index);

// Forgets every request, the configuration and the status (tests).
void savestate_reset();
