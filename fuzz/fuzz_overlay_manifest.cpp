// Shard manifests (.ranges files of the native overlay cache): the whole grammar and the
// record checks, then the record check of every record a manifest accepts.
#include <cstdint>
#include <cstdlib>

#include "overlay/overlay_shard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int32_t count = 0, has_pair = 0;
    uint64_t pair = 0;
    uint32_t segment = 0;
    ShardProvenance provenance = 0;
    ShardManifestRecord* records = overlay_parse_manifest(reinterpret_cast<const char*>(data), size, &count, &pair,
                                                          &has_pair, &provenance, &segment);
    if (!records) return 0;
    int valid = 0;
    for (int32_t i = 0; i < count; ++i) valid += overlay_record_valid(&records[i]) ? 1 : 0;
    std::free(records);
    return valid < 0;
}
