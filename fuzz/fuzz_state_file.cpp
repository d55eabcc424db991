// Save-state files as a slot holds them: the header check and the whole structural pass (chunk
// headers, lengths, zlib payloads and each chunk's own check) that a load runs before it
// applies anything, against the identity the file itself claims.
#include "state/state_format.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint32_t bios = 0, entry = 0;
    if (size >= 16) {
        std::memcpy(&bios, data + 8, 4);
        std::memcpy(&entry, data + 12, 4);
    }
    char reason[256];
    state_validate(data, size, bios, entry, reason, sizeof reason);
    boot_state_check(data, size, bios, entry, nullptr, 0);
    return 0;
}
