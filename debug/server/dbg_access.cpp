// What the debug server lets a client do beyond reading: the control opt-in that commands
// of the table's control and file-writing kinds need, and how guest memory is read. (The
// output folder that confines written files is dbg_output.cpp.)
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_server_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus.h"

namespace {

struct DebugPolicy {
    bool control_allowed = false;  // KORVINALE_DEBUG_ALLOW_CONTROL at start
    bool quit = false;             // quit ran: the run ends once its reply is out
};
DebugPolicy g_policy;

} // namespace

const char* const k_dbg_control_refused =
    "command changes the machine's state; start with KORVINALE_DEBUG_ALLOW_CONTROL=1 to allow it";
const char* const k_dbg_files_refused =
    "command writes files; start with KORVINALE_DEBUG_ALLOW_CONTROL=1 to allow it";

namespace {

// One condition of a `when` list: "key", "key=text", or "key" with "=", "!=", ">" or ">="
// and a number. Numbers are read as handlers read them (base detection, one quote stepped
// over); text is compared with the field's value as dbg_json_field gives it.
bool condition_holds(const char* line, const char* condition, size_t length)
{
    const char* op = condition;
    while (op < condition + length && *op != '=' && *op != '!' && *op != '>') ++op;
    char key[64], got[64];
    std::snprintf(key, sizeof key, "%.*s", int(op - condition), condition);
    if (!dbg_json_field(line, key, got, sizeof got)) return false;
    if (op == condition + length) return true;
    size_t op_len = (op[0] == '!' || (op[0] == '>' && op + 1 < condition + length && op[1] == '=')) ? 2 : 1;
    char value[64];
    std::snprintf(value, sizeof value, "%.*s", int(condition + length - op - op_len), op + op_len);
    const bool numeric = value[0] == '-' || (value[0] >= '0' && value[0] <= '9');
    if (!numeric) return op[0] == '=' && std::strcmp(got, value) == 0;
    // A field that is not a number compares as the handlers' "absent" value, below any limit.
    const int64_t field = dbg_json_i64(line, key, INT64_MIN);
    const int64_t limit = std::strtoll(value, nullptr, 10);
    if (op[0] == '!') return field != INT64_MIN && field != limit;
    if (op[0] == '=') return field == limit;
    return op_len == 2 ? field >= limit : field > limit;
}

} // namespace

bool dbg_request_needs_opt_in(const DebugCommand* command, const char* line)
{
    if (!command || command->access == k_dbg_reads) return false;
    if (!command->when) return true;
    for (const char* at = command->when; *at;) {
        const char* end = std::strchr(at, ',');
        const size_t n = end ? size_t(end - at) : std::strlen(at);
        if (condition_holds(line, at, n)) return true;
        at += n;
        if (*at == ',') ++at;
    }
    return false;
}

void dbg_set_control_allowed(bool on) { g_policy.control_allowed = on; }
bool dbg_control_allowed() { return g_policy.control_allowed; }

void dbg_request_quit() { g_policy.quit = true; }
bool dbg_quit_requested() { return g_policy.quit; }
void dbg_quit_served() { g_policy.quit = false; }

bool dbg_side_effects_requested(const char* line)
{
    return dbg_json_i32(line, "side_effects", 0) != 0 || (line && std::strstr(line, "\"side_effects\":true"));
}

const char* dbg_read_guest(uint32_t addr, uint8_t* out, uint32_t len, bool side_effects)
{
    if (!bus_ram_base()) return "guest memory not available";
    if (side_effects) {
        if (!g_policy.control_allowed) return k_dbg_control_refused;
        for (uint32_t i = 0; i < len; ++i) out[i] = bus_read8(addr + i);
        return nullptr;
    }
    uint32_t word_addr = 1, word = 0;  // 1: no word read yet (aligned addresses end in 0)
    for (uint32_t i = 0; i < len; ++i) {
        const uint32_t a = addr + i;
        if ((a & ~3u) != word_addr) {
            word_addr = a & ~3u;
            if (!bus_peek32(word_addr, &word))
                return "address is not RAM, scratchpad or ROM; reading it has side effects (add \"side_effects\":1)";
        }
        out[i] = uint8_t(word >> ((a & 3u) * 8));
    }
    return nullptr;
}
