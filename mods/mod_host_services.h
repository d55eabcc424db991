// Services for built-in extension code that reach deep into the machine: calling guest
// functions from host code, DMA-like and plain writes into guest RAM, the SPU's replacement
// sample voices and sound RAM, images fed into VRAM through the GPU ports, texture banks the
// OpenGL renderer draws with, and registered guest regions whose triangles carry a texture
// bank and extra vertex precision (HTP1 records). Every service that changes the machine
// refuses (0) while mod_writes_blocked() holds, i.e. inside the netplay sandbox; the texture
// banks and the readers the GPU uses are not gated. Emulation thread only.
#pragma once

#include <cstdint>

struct CpuContext;

// ---- Guest calls and RAM ----
// Runs the guest function at `function` with a0..a3 = args and ra = `return_to` until it
// returns there; r0..r31, pc, HI and LO are put back afterwards, memory and device changes
// stay. The guest's v0, or 0 when refused.
uint32_t mod_call_guest(CpuContext* ctx, uint32_t function, uint32_t return_to, uint32_t a0, uint32_t a1,
                        uint32_t a2, uint32_t a3);
// The same inside the timing core's run-to-cycle mode with `budget` cycles: within the budget
// the call costs no guest time (*exceeded = 0); beyond it the time stays (*exceeded = 1).
// Already in run-to-cycle mode: runs untimed, both outputs 0.
uint32_t mod_call_guest_timed(CpuContext* ctx, uint32_t function, uint32_t return_to, uint32_t a0, uint32_t a1,
                              uint32_t a2, uint32_t a3, uint64_t budget, int* exceeded, uint64_t* elapsed);
uint32_t mod_call_guest_budget(CpuContext* ctx, uint32_t function, uint32_t return_to, uint32_t a0, uint32_t a1,
                               uint32_t a2, uint32_t a3, uint64_t budget, int* exceeded);
// Words written into RAM as a CD-ROM DMA would (sector >= 0 recorded in the read log).
int mod_dma_write(uint32_t address, const void* data, uint32_t length, int32_t sector);
// Host writes of length bytes into guest RAM: bytes up to a word boundary, words, then bytes.
int mod_write_guest_ram(uint32_t address, const void* data, uint32_t length);

// ---- Sound ----
int mod_spu_sample_register(uint32_t slot, const void* data, uint32_t size);
int mod_spu_sample_assign(uint32_t slot, uint32_t voice);
int mod_spu_sample_play(uint32_t voice, uint32_t slot, const uint16_t params[8], uint32_t mode);
void mod_spu_sample_key_on(uint32_t mask);
void mod_spu_sample_key_off(uint32_t mask);
int mod_spu_sample_set_volume(uint32_t voice, uint16_t left, uint16_t right);
uint32_t mod_spu_sample_voices_active();
// Copies guest RAM into SPU RAM through the SPU's transfer registers (DMA write mode);
// `stop` puts the transfer mode back to off afterwards.
int mod_upload_spu_ram(uint32_t spu_address, uint32_t guest_address, uint32_t bytes, int stop);

// ---- GPU ----
// Sends a width x height image from guest RAM to VRAM at (x, y) through GP0 as a CPU
// transfer would.
int mod_gpu_upload_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address);

// ---- Texture banks (mods.h has mod_texture_bank_lookup for the renderer) ----
constexpr uint64_t k_mod_texture_bank_budget = 0x10000000;  // 256 MiB of texels in total
// 1 when the bank now holds these texels: a new bank within the budget, or a bank that
// already holds exactly the same size and bytes (a bank never changes).
int mod_texture_bank_upload(uint32_t id, uint32_t width, uint32_t height, const uint16_t* texels);
using ModTextureBankLoader = void (*)(uint64_t id, int32_t* width, int32_t* height);
void mod_texture_bank_set_loader(ModTextureBankLoader loader);
uint64_t mod_texture_bank_budget_used();

// ---- Regions ----
// A zeroed block of the extra RAM window registered as a region (at most 16, at least 40
// bytes); its guest address, or 0.
uint32_t mod_region_allocate(uint32_t size, uint32_t alignment);

// ---- Draw-time switch ----
// Whether the OpenGL renderer may batch semi-transparent triangles of a mod texture bank: true
// when a bank is selected (renderer_flag), the mask check (bank) is off, the switch is on and
// the semi-transparency mode (texture_mode) is 0, 1 or 3. Start-up turns the switch off.
void mod_set_texture_mode_switch(int on);
bool mod_texture_mode_switch(bool renderer_flag, uint32_t bank, uint32_t texture_mode);
