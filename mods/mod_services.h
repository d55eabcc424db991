// The services built-in extension code reaches the rest of the system through: its options and
// the files the user selected for its resources, guest memory, guest allocations, named event
// counters, the texture-pack session and the widescreen engine. Arguments are plain values,
// pointers and NUL-terminated strings; each service acts for the plug-in the hook context names
// and obeys the netplay sandbox (services that would change the guest refuse inside it, and
// guest reads there never touch devices). Everything runs on the emulation thread, no lock.
#pragma once

#include <cstddef>
#include <cstdint>

// Guest VBlanks seen by the mod runtime (the VBlank callback runner counts every one); the
// frame stamp of the counters. Process-wide, never reset.
extern uint64_t mod_vblank_count;

// ---- Gates ----
// A sandboxed callback runs inside a netplay session's sandbox: nothing may change the guest.
int mod_writes_blocked();
// Writes of the current callback are dropped: inside a sandboxed callback while the sandbox is
// on; outside one, while the sandbox is on and the current plug-in has the host_output role.
int mod_current_writes_blocked();

// ---- Options and resources (1 written, 0 refused; the buffer is emptied first) ----
int mod_get_option(const char* package_id, const char* feature_id, const char* option_id, char* out, size_t size);
int mod_get_current_option(const char* option_id, char* out, size_t size);
int mod_get_resource_path(const char* resource_id, char* out, size_t size);

// ---- Guest memory (guest virtual addresses) ----
uint8_t mod_guest_read8(uint32_t address);
uint16_t mod_guest_read16(uint32_t address);
uint32_t mod_guest_read32(uint32_t address);
void mod_guest_write8(uint32_t address, uint32_t value);
void mod_guest_write16(uint32_t address, uint32_t value);
void mod_guest_write32(uint32_t address, uint32_t value);
// A word of guest code: written by the host and noted as a non-CPU change, so translated code
// and page tracking see it.
void mod_guest_write32_code(uint32_t address, uint32_t value);
// A zeroed block in the exp1 window (guest 0x9F000000 + offset) or the extra RAM window (guest
// 0x80800000 + offset); 0 when it does not fit or inside the sandbox.
uint32_t mod_alloc_exp1(uint32_t size, uint32_t alignment);
uint32_t mod_alloc_extra_ram(uint32_t size, uint32_t alignment);
// Guest execution has reached the boot capture point.
int mod_boot_reached();

// ---- Counters (at most 128 names, each copied; more names add to one overflow total; the names
// read back stay valid for the process's life) ----
void mod_counter_add(const char* name, uint32_t amount);
// Copies the first min(capacity, count) entries in order of first use (any array may be null)
// and the overflow total; returns the number of entries in the table.
uint32_t mod_counters_read(const char** names, uint64_t* totals, uint64_t* stamps, uint32_t capacity,
                           uint64_t* overflow);

// ---- Texture pack ----
// Switches texture dumping of the open pack: 1 when a session with a pack path is active.
int mod_hd_set_dump(int on);
// Reloads the open pack: non-zero on success; a failure is reported on standard error.
int mod_hd_reload_pack();

// ---- Widescreen engine (plain forwards) ----
int32_t mod_ws_cull_margin();
int32_t mod_ws_native_margin();
uint32_t mod_ws_mark_packet(uint32_t packet_address, int side);
uint32_t mod_ws_mark_packet_flag(uint32_t packet_address, int flag);
int mod_ws_tag_hud_packet(uint32_t packet_address, int kind);
int mod_ws_tag_flat_quad_packet(uint32_t packet_address);
int mod_ws_tag_packet_scale(uint32_t packet_address, float scale);
void mod_ws_set_auto_backdrop(int on);
int32_t mod_ws_display_width();
int32_t mod_ws_display_height();
