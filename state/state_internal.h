// What the writer, the loader and the digests of state/ share: the chunk table and small
// little-endian helpers. Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "state/state_format.h"

struct CpuContext;

inline uint32_t state_get_u32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint64_t state_get_u64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void state_put_u32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void state_put_u64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// The device blob of a chunk kept by a device (7, 9, 11, 12, 13, 15, 17, 21); null for the
// chunks the save-state code assembles itself.
const DeviceStateBlob* state_device_blob(uint32_t id);

// Whether the writer puts the chunk into an image of this configuration (17 only with
// enhancement memory, 19 only with a clock multiplier other than 1).
bool state_chunk_written(uint32_t id);
// Always stored raw (4, 5, 6, 18, 19, 20).
bool state_chunk_always_raw(uint32_t id);
// Payload size and writer of the chunks other than VRAM (8), which the writer takes itself.
uint32_t state_chunk_size(uint32_t id);
void state_chunk_save(uint32_t id, const CpuContext* ctx, uint8_t* out);
// The load check of one (inflated) payload without side effects: true when it passes; else
// the reason goes into why. Ids 0 and above 21 pass (they are skipped).
bool state_chunk_check(uint32_t id, const uint8_t* data, size_t length, char* why, size_t why_size);
// Applies a payload that passed its check: false when the device refused it or a CPU chunk
// has no context.
bool state_chunk_apply(uint32_t id, CpuContext* ctx, const uint8_t* data, size_t length);

// The VRAM mirror takes a loaded VRAM payload when dirty tracking is on.
void vram_mirror_take(const uint16_t* pixels);
