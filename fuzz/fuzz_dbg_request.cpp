// The debug server's request line, as a client sends it: the command name, the id and the
// fields handlers read, the ring-query and address-range parsers, the closing of a cut reply,
// and the whole dispatch of the line (unknown commands, the access checks, the handlers that
// read state). Input: the request line (at most 8191 bytes are used, as the server reads).
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_dispatch.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static char line[8192];
    const size_t n = size < sizeof line - 1 ? size : sizeof line - 1;
    std::memcpy(line, data, n);
    line[n] = '\0';

    char name[64];
    dbg_request_command(line, name);
    (void)dbg_request_id(line);
    char field[512];
    static const char* const keys[] = {"cmd", "addr", "len", "count", "path", "token", "pcs", "seq_lo"};
    for (const char* key : keys) {
        (void)dbg_json_field(line, key, field, sizeof field);
        (void)dbg_json_i64(line, key, -1);
        (void)dbg_json_i32(line, key, -1);
        (void)dbg_json_u32(line, key, 0);
        (void)dbg_json_hex(line, key, 0);
    }
    uint64_t seq_lo, seq_hi;
    uint32_t addr_lo, addr_hi;
    int count;
    (void)dbg_parse_range_query(line, &seq_lo, &seq_hi, &addr_lo, &addr_hi, &count);
    AddressRange ranges[8];
    (void)dbg_parse_range_list(line, ranges, 8);
    char escaped[256];
    (void)dbg_json_escape(line, escaped, sizeof escaped);
    char out[1024];
    (void)dbg_output_path(line, out, sizeof out);

    // The line taken as a reply that was cut at the limit.
    std::vector<char> cut(n + 4096);
    std::memcpy(cut.data(), line, n);
    (void)dbg_json_close_cut(cut.data(), n, cut.size());

    if (dbg_reply_init()) dbg_run_request(line);
    return 0;
}
