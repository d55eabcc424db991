// Host-allocated guest memory windows (exp1 at physical 0x1F000000, extra RAM at physical
// 0x800000) that mod code can allocate blocks in, their save-state record, and the bus's
// store path while a render pass runs.
#pragma once

#include <cstddef>
#include <cstdint>

// Guest address 0x9F000000 + offset of a zeroed block, or 0 when it does not fit.
uint32_t bus_alloc_exp1(uint32_t len, uint32_t align);
// KSEG0 guest address of physical 0x800000 + offset, or 0.
uint32_t bus_alloc_extra_ram(uint32_t len, uint32_t align);
bool bus_in_extra_ram(uint32_t addr, uint32_t len);

// The guest-side mod flag: set while mod code owns part of the guest; start-up clears it
// before the mods start.
void mod_guest_flag_set(int flag);
int mod_guest_flag();

// Empties both windows and drops any page snapshots. Nothing calls it during a run (the
// windows only grow); a fresh machine in a test starts from it.
void bus_ext_reset();

uint32_t bus_exp1_used();
uint32_t bus_extra_ram_used();
uint8_t* bus_exp1_base();

// Save-state record of the windows (absent, size 0, when both are empty).
uint32_t bus_ext_state_size();
uint32_t bus_ext_state_tag();
// Writes the record (bus_ext_state_size bytes) and returns its size.
uint32_t bus_ext_save_state(uint8_t* out);
// Whether a record describes this run's windows (version, sizes and used lengths) with its
// data; changes nothing; a refusal names the field in why (when given).
bool bus_ext_state_valid(const uint8_t* rec, uint32_t size, char* why = nullptr, size_t why_size = 0);
// Refused records change nothing.
bool bus_ext_load_state(const uint8_t* rec, uint32_t size);

// Puts back every page snapshotted during a render pass.
void bus_ext_restore_pages();
// Pages snapshotted since the last restore.
uint32_t bus_ext_snapshot_count();
// Digest of both windows' used bytes.
uint64_t bus_ext_hash();

// The render-pass store.
void bus_store(uint32_t addr, uint32_t value, uint32_t width);
// Render-pass stores refused, by device class (0 SPU, 1 CD-ROM, 2 timers, 3 DMA, 4 GPU, 5 other).
constexpr int k_render_pass_refusal_classes = 6;
uint64_t bus_render_pass_refusals(int device_class);
// Zeroes the refusal counters (render-pass reset at start-up).
void bus_render_pass_refusals_reset();
