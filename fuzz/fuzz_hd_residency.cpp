// Texture-pack residency blobs (the ".hdres" files beside save-state slots and the tracker state
// carried across a reload): the HDT1 parser over any bytes. A blob it accepts restores into a
// tracker whose uploads obey every rule, and writes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "assets/pack_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint64_t next = 0;
    const bool parsed = hd_tracker_parse(data, size, &next, nullptr);
    AssetRoot root;
    const bool restored = hd_tracker_restore(&root, data, size);
    if (parsed != restored) std::abort();
    if (!restored) {
        if (hd_tracked_upload_count(&root) != 0) std::abort();
        return 0;
    }
    if (root.tracker.next_id != next) std::abort();
    for (const auto& u : root.tracker.uploads) {
        if (u->id == 0 || u->id >= next || u->pieces.empty()) std::abort();
        for (const UploadPiece& p : u->pieces)
            if (p.x + p.w > 1024 || p.y + p.h > 512 || p.sx + p.w > u->width || p.sy + p.h > u->height) std::abort();
    }
    uint8_t* blob = nullptr;
    size_t written = 0;
    if (!hd_tracker_serialize(&root, &blob, &written)) std::abort();
    if (written != size || std::memcmp(blob, data, size) != 0) std::abort();
    std::free(blob);
    return 0;
}
