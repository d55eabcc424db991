// Debug commands on frames, registers and guest memory. Memory is read with a
// side-effect-free peek unless the request asks for the guest bus ("side_effects":1, which
// needs the control opt-in); writes need the control opt-in.
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus.h"

namespace {

constexpr uint64_t k_read_ram_overhead = 256;

// read_ram and dump_ram: {"addr","len"} -> the bytes as lowercase hexadecimal. len is at
// least 1 and at most the RAM size, and no more than the reply can still hold.
void cmd_read_ram(int id, const char* line)
{
    char field[32];
    if (!dbg_json_field(line, "addr", field, sizeof field)) {
        dbg_reply_error(id, "missing addr");
        return;
    }
    const uint32_t addr = dbg_json_hex(line, "addr", 0);
    int64_t len = dbg_json_i64(line, "len", 1);
    if (len < 1) len = 1;
    if (len > int64_t(bus_ram_size())) len = int64_t(bus_ram_size());
    const uint64_t room = dbg_reply_room();
    const uint64_t fits = room > k_read_ram_overhead ? (room - k_read_ram_overhead) / 2 : 0;
    if (uint64_t(len) > fits) len = int64_t(fits);
    if (len < 1) {
        dbg_reply_error(id, "reply too large");
        return;
    }
    const size_t n = size_t(len);
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(n));
    char* text = static_cast<char*>(std::malloc(2 * n + size_t(k_read_ram_overhead)));
    if (!bytes || !text) {
        std::free(bytes);
        std::free(text);
        dbg_reply_error(id, "alloc failed");
        return;
    }
    if (const char* error = dbg_read_guest(addr, bytes, uint32_t(n), dbg_side_effects_requested(line))) {
        dbg_reply_error(id, error);
    } else {
        static const char k_hex[] = "0123456789abcdef";
        int at = std::snprintf(text, size_t(k_read_ram_overhead), "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"",
                               id, addr, int(n));
        for (size_t i = 0; i < n; ++i) {
            text[at++] = k_hex[bytes[i] >> 4];
            text[at++] = k_hex[bytes[i] & 15];
        }
        std::memcpy(text + at, "\"}", 3);
        dbg_reply_append(text);
    }
    std::free(bytes);
    std::free(text);
}

// write_ram: {"addr","val"} -> the low 8 bits of val at addr, as a host write.
void cmd_write_ram(int id, const char* line)
{
    char field[32];
    if (!dbg_json_field(line, "addr", field, sizeof field)) {
        dbg_reply_error(id, "missing addr");
        return;
    }
    if (!dbg_json_field(line, "val", field, sizeof field)) {
        dbg_reply_error(id, "missing val");
        return;
    }
    bus_host_write8(dbg_json_hex(line, "addr", 0), uint8_t(dbg_json_hex(line, "val", 0)));
    dbg_reply_ack(id);
}

} // namespace

const DebugCommand dbg_cmds_memory[] = {
    {"read_ram", cmd_read_ram, k_dbg_reads},
    {"dump_ram", cmd_read_ram, k_dbg_reads},
    {"write_ram", cmd_write_ram, k_dbg_controls},
    {nullptr, nullptr, k_dbg_reads},
};
