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

// Always stored raw (4, 5, 6, 18, 19, 20).
bool state_chunk_always_raw(uint32_t id);

// The VRAM mirror takes a loaded VRAM payload when dirty tracking is on.
void vram_mirror_take(const uint16_t* pixels);
