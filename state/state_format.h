// The save-state image: a 36-byte header and chunks, one per part of the machine, written and
// read whole. The same image goes to a slot file, to a memory blob (the safety copy before a
// slot load) or once to the boot-state file. A load checks the header and every chunk (sizes,
// encodings, inflated lengths, each device's own check) before it applies the first one.
// Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuContext;

constexpr uint32_t k_state_magic = 0x50535842;  // the bytes "BXSP"
constexpr uint32_t k_state_version = 9;
constexpr uint32_t k_state_version_oldest = 7;
constexpr uint32_t k_state_codegen_hash = 0x0BEA7895;
constexpr uint32_t k_state_abi_tag = 0x2001E;
constexpr uint32_t k_state_codegen_version = 18;
constexpr uint32_t k_state_layout_match = 0xA4579985;
constexpr uint32_t k_state_layout_ram_term = 0x384D4252;
// The largest image, payload and inflated chunk a load accepts.
constexpr size_t k_state_max_bytes = 0x4000000;
constexpr uint32_t k_state_max_chunks = 256;

// All fields little-endian, in this order.
struct SaveStateHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t bios_id;        // word sum of the BIOS image the state was taken with
    uint32_t entry_pc;       // the game's entry PC
    uint32_t codegen_hash;
    uint32_t abi_tag;
    uint32_t codegen_version;
    uint32_t chunk_count;
    uint32_t layout;         // memory layout word (see state_layout_word)
};
static_assert(sizeof(SaveStateHeader) == 36, "the save-state header is 36 bytes");

// The 16-byte header before each payload. Encoding 0 is raw; 1 is a u32 raw length followed
// by a zlib stream of the raw bytes.
struct SaveStateChunk {
    uint32_t id;
    uint32_t encoding;
    uint64_t length;
};
static_assert(sizeof(SaveStateChunk) == 16, "a chunk header is 16 bytes");

enum SaveStateChunkId : uint32_t {
    k_chunk_cpu = 1,          // CPU context words 0..130 (524 bytes)
    k_chunk_ram = 2,          // main RAM
    k_chunk_scratchpad = 3,   // 1024 bytes
    k_chunk_irq = 4,          // I_STAT, I_MASK, VBLANK frame cycles (12; 8 in old states)
    k_chunk_timers = 5,       // root counters (48)
    k_chunk_cycles = 6,       // guest cycle counter (8)
    k_chunk_gpu = 7,          // GPU registers
    k_chunk_vram = 8,         // 1 MiB of VRAM
    k_chunk_spu = 9,          // SPU registers and voices
    k_chunk_spu_ram = 10,     // 512 KiB of sound RAM
    k_chunk_cdrom = 11,
    k_chunk_dma = 12,
    k_chunk_sio = 13,         // serial port: pads and card protocol
    k_chunk_dirty_pages = 14, // RAM page bitmap words
    k_chunk_mdec = 15,
    k_chunk_icache = 16,      // instruction-cache tags (4096; optional on load)
    k_chunk_ext_memory = 17,  // enhancement memory windows (when any exist)
    k_chunk_boot_flag = 18,   // game entry reached {u8 0/1, 0, 0, 0}
    k_chunk_clock_scale = 19, // clock multiplier state (12; when the multiplier is not 1)
    k_chunk_cpu_timing = 20,  // busy-until remainders and load-timing bytes (48)
    k_chunk_cd_audio = 21,    // CD-audio input ring: u32 n, then n stereo frames
    k_chunk_last = 21,
};

// What every emulated device offers for its chunk: the payload size in this configuration, a
// writer of exactly that many bytes, the check without side effects (every field within the
// range the device keeps it in; a refusal names the field in why) and the loader (false when
// it refuses the payload).
struct DeviceStateBlob {
    uint32_t (*size)();
    void (*save)(uint8_t* out);
    bool (*check)(const uint8_t* data, size_t length, char* why, size_t why_size);
    bool (*load)(const uint8_t* data, size_t length);
};

// The sink of one write: a growable memory buffer, with compression unless raw.
struct StateWriter {
    uint8_t* data;     // malloc'd; the caller frees it
    size_t used;
    size_t capacity;
    bool raw;          // every chunk stored raw (the frequent in-memory snapshots)
    bool failed;       // an allocation failed; the write ends with 0
};

// The memory-layout word of the running build: the enhancement-memory tag, the RAM-size term
// and the match constant combined.
uint32_t state_layout_word();

// ---- Writing ----
// Writes the whole machine into the writer: 1 on success, 0 on any failure (no context, an
// allocation). Guest state changes only by the pending cycles it first brings up to date.
int state_write(StateWriter* writer, CpuContext* ctx, uint32_t bios_id, uint32_t entry_pc);
// Writes a compressed image and publishes it at path atomically (a temporary file beside it,
// synced, then moved over it): a failure or a kill part way leaves the previous file as it
// was. 1 or 0.
int state_write_file(CpuContext* ctx, uint32_t bios_id, uint32_t entry_pc, const char* path);
// A raw image in a new buffer (initial capacity 12 MiB) that the caller frees; 1 or 0.
int state_write_blob(CpuContext* ctx, uint32_t bios_id, uint32_t entry_pc, uint8_t** out, size_t* out_size);
// The same compressed (initial capacity 2 MiB).
int state_write_blob_compressed(CpuContext* ctx, uint32_t bios_id, uint32_t entry_pc, uint8_t** out,
                                size_t* out_size);

// ---- Reading ----
// The header check against the running build: 1 when it matches. The reasons of a refusal
// ("bios=...(want ...)", comma separated) go into reason (cleared first; may be null).
int boot_state_check(const uint8_t* image, size_t size, uint32_t bios_id, uint32_t entry_pc, char* reason,
                     size_t reason_size);
// The header check and every chunk's structure and own check, without applying anything: 1
// when a load would reach its apply step. The first refusal's reason goes into reason.
int state_validate(const uint8_t* image, size_t size, uint32_t bios_id, uint32_t entry_pc, char* reason,
                   size_t reason_size);

// What a load did.
struct StateLoadResult {
    int applied_any;   // at least one chunk was applied (the machine changed)
    char reason[256];  // why the load was refused or failed; "" on success
};
// Validates the whole image, then applies its chunks in file order: 1 when every chunk was
// applied. A refused image changes nothing and writes "boot_state: reject — <reason>" to
// standard error; a device that refuses its payload while applying ends the load with the
// chunks before it applied (the save-state service then puts its safety copy back).
int state_load_image(const uint8_t* image, size_t size, uint32_t bios_id, uint32_t entry_pc, CpuContext* ctx,
                     StateLoadResult* result);
int boot_state_load(const uint8_t* image, size_t size, uint32_t bios_id, uint32_t entry_pc, CpuContext* ctx);
// Reads the file whole and loads it; the result (may be null) as above.
int state_load_file(const char* path, uint32_t bios_id, uint32_t entry_pc, CpuContext* ctx, StateLoadResult* result);
int boot_state_load_file(const char* path, uint32_t bios_id, uint32_t entry_pc, CpuContext* ctx);

// ---- The boot-state capture ----
// Arms the one-shot capture of a state file when the guest first reaches the game's entry
// (boot_state_capture_at_entry in state.h); the path is kept up to 511 characters.
void boot_state_arm_capture(const char* path, uint32_t bios_id, uint32_t entry_pc);

// ---- The VRAM mirror of the raw writer ----
void vram_dirty_mirror_sync();
uint32_t vram_mirror_dirty_rows();  // rows copied by the last refresh (512: all)
bool vram_mirror_incremental();
void vram_mirror_invalidate();
bool vram_mirror_valid();
const uint16_t* vram_mirror_pixels();

// Milliseconds on the monotonic clock.
double state_now_ms();

// One chunk on its own (the loader, the writer and the fuzz targets): payload size and writer
// of the chunks other than VRAM (8), which the writer takes itself.
uint32_t state_chunk_size(uint32_t id);
void state_chunk_save(uint32_t id, const CpuContext* ctx, uint8_t* out);
// Whether the writer puts the chunk into an image of this configuration (17 only with
// enhancement memory, 19 only with a clock multiplier other than 1).
bool state_chunk_written(uint32_t id);
// The load check of one (inflated) payload without side effects: true when it passes; else
// the reason goes into why. Ids 0 and above 21 pass (they are skipped).
bool state_chunk_check(uint32_t id, const uint8_t* data, size_t length, char* why, size_t why_size);
// Applies a payload that passed its check: false when the device refused it or a CPU chunk
// has no context.
bool state_chunk_apply(uint32_t id, CpuContext* ctx, const uint8_t* data, size_t length);
