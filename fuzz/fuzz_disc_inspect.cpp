// Disc inspection as start-up runs it (mount, volume descriptor, SYSTEM.CNF, game ID and
// region, the data CRC, the TOC text and fingerprint), and the SYSTEM.CNF scanner on the raw
// bytes. The first byte picks .bin or .iso, as for the image reader.
#include "cdrom/disc_inspect.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    disc_game_id_from_system_cnf(data + 1, size - 1);
    disc_buffer_contains(data + 1, size - 1, "BOOT");
    const char* name = (data[0] & 1) ? "inspect.iso" : "inspect.bin";
    const std::string path = fuzz_write_file(name, data + 1, size - 1);
    NetplayTocRequirement req;
    req.require_full_cue = 1;
    req.tracks = 1;
    req.check_lead_out = 1;
    req.lead_out = 20;
    DiscInspection insp = disc_inspect(path, "SLUS-00001", 0x12345678u, true, true, &req);
    disc_region_from_serial(insp.game_id);
    return 0;
}
