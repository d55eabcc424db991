// BIOS identity tools (see bios_identity.h).
#include "state/bios_identity.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

struct KnownDump {
    uint32_t crc32;
    const char* id;
    const char* name;
};
// CRC-32 of the whole 524,288-byte image of each model's BIOS.
const KnownDump k_known_dumps[] = {
    {0x37157331u, "SCPH1001", "SCPH-1001"},
    {0xFF3EEB8Cu, "SCPH5500", "SCPH-5500"},
    {0x8D8CB7E4u, "SCPH5501", "SCPH-5501"},
    {0xD786F0B9u, "SCPH5552", "SCPH-5552"},
};

// The string terminator also gives -1, which is how parse_bios_id_hex stops inside a text that is
// too short.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The two decisions are independent, and a missing anchor turns a wish into its warning. With
// hle_requested 1, keep_intro 1 and fast_boot 0, only the kernel calls are considered, and neither
// boot_skip nor its warning is set.
BiosStartDecision bios_start_decision(int hle_requested, int keep_intro, int fast_boot, int has_deliver_event_anchor,
                                      int has_shell_entry_anchor, int has_entry_pc)
{
    BiosStartDecision d = {0, 0, 0, 0};
    if (hle_requested) {
        if (has_deliver_event_anchor)
            d.kernel_calls = 1;
        else
            d.kernel_calls_warning = 1;
    }
    // Without an entry PC the skip does not count as wanted, so no warning appears either.
    const bool skip_wanted = ((hle_requested && !keep_intro) || fast_boot) && has_entry_pc;
    if (skip_wanted) {
        if (has_shell_entry_anchor)
            d.boot_skip = 1;
        else
            d.boot_skip_warning = 1;
    }
    return d;
}

const char* bios_folder_name(int kind)
{
    switch (kind) {
    case 0: return "openbios";
    case 1: return "scph1001";
    default: return "";
    }
}

int bios_state_folder(int kind, const char* sha256, char* out, size_t size)
{
    if (!out || size == 0) return 0;
    // The length test comes first so that the loops below can index 64 characters without passing
    // the terminator.
    bool digest = sha256 && std::strlen(sha256) == 64;
    for (int i = 0; digest && i < 64; ++i) digest = std::isxdigit(static_cast<unsigned char>(sha256[i])) != 0;
    char lower[17] = {};
    // Lower case gives one digest the same folder however its digits were written. The zeroed 17th
    // byte ends the string.
    for (int i = 0; digest && i < 16; ++i) lower[i] = char(std::tolower(static_cast<unsigned char>(sha256[i])));
    const int n = digest ? std::snprintf(out, size, "%s-%s", bios_folder_name(kind), lower)
                         : std::snprintf(out, size, "%s", bios_folder_name(kind));
    // snprintf returns the length it needed, so n equal to size already means a cut name.
    // "openbios-" with 16 digits is 25 characters and needs a size of 26. On 0 the buffer may
    // still hold the shortened text.
    return n > 0 && size_t(n) < size ? 1 : 0;
}

void bios_id_hex(uint32_t id, char* out, size_t size)
{
    if (!out || size == 0) return;
    // Id 0 stands for no id: it becomes an empty text, which parse_bios_id_hex turns back into 0.
    if (id == 0) out[0] = '\0';
    else std::snprintf(out, size, "%08x", unsigned(id));
}

uint32_t parse_bios_id_hex(const char* text)
{
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i, ++p) {
        const int d = hex_value(*p);
        if (d < 0) return 0;
        // Eight digits of four bits fill the 32-bit value exactly, so nothing is shifted out;
        // "0000001f" gives 31.
        v = v << 4 | uint32_t(d);
    }
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    // A ninth digit or any other trailing character makes the whole text invalid, not just its
    // tail.
    return *p == '\0' ? v : 0;
}

void bios_display_name(uint32_t crc32, char* out, size_t size)
{
    if (!out || size == 0) return;
    for (const KnownDump& d : k_known_dumps)
        if (d.crc32 == crc32) {
            std::snprintf(out, size, "%s", d.name);
            return;
        }
    std::snprintf(out, size, "BIOS %08x", unsigned(crc32));
}

// One pass gathers the preferences of all present seats and finds the first conflict between their
// dumps. Only afterwards is the kind chosen, because OpenBIOS can resolve a conflict only if every
// present seat has it.
void netplay_bios_summary(NetplayBiosSummary* out, const NetplayBiosSeat* seats, int32_t count)
{
    if (!out) return;
    *out = NetplayBiosSummary{0, 0, -1, -1};
    if (!seats || count <= 0) return;
    bool all_openbios = true, any_prefer_openbios = false, any_insists = false, mismatch = false;
    int32_t first_usable = -1, first = -1, second = -1;
    for (int32_t i = 0; i < count; ++i) {
        const NetplayBiosSeat& s = seats[i];
        if (!s.present) continue;
        all_openbios = all_openbios && s.has_openbios;
        any_prefer_openbios = any_prefer_openbios || s.prefer_openbios;
        // A seat that sets both preferences does not insist on its dump; the OpenBIOS wish wins.
        any_insists = any_insists || (s.has_dump && s.prefer_dump && !s.prefer_openbios);
        const bool usable = s.has_dump && s.dump_crc32 != 0;
        // The preference flags above must still be collected from later seats, but first and
        // second keep naming the earliest conflict.
        if (mismatch) continue;
        // A seat without a usable dump is a conflict by itself, so second stays -1 and the
        // mismatch text takes its general form. A dump with CRC 0 counts as unusable.
        if (!usable) {
            mismatch = true;
            first = i;
        } else if (first_usable < 0) {
            // Later seats are compared with this one only, which is enough because equality with
            // it makes them equal to each other.
            first_usable = i;
        } else if (s.dump_crc32 != seats[first_usable].dump_crc32) {
            mismatch = true;
            first = first_usable;
            second = i;
        }
    }
    out->crc32 = first_usable >= 0 ? seats[first_usable].dump_crc32 : 0;
    if (!mismatch) {
        // With matching dumps, OpenBIOS is chosen only if someone prefers it, everyone has it and
        // nobody insists on a dump.
        out->kind = any_insists || !any_prefer_openbios || !all_openbios ? 1 : 0;
        if (out->kind == 0) out->crc32 = 0;
        return;
    }
    // Seats 0 and 2 with CRCs 0x37157331 and 0x8D8CB7E4 give kind 2, first 0 and second 2, unless
    // all present seats have OpenBIOS. In that case kind 0 is used even against a seat that
    // insists on its dump.
    if (!all_openbios) {
        out->kind = 2;
        out->first = first;
        out->second = second;
    } else {
        out->kind = 0;
        out->crc32 = 0;
    }
}

void netplay_bios_mismatch_text(const NetplayBiosSummary* summary, const NetplayBiosSeat* seats, int32_t count,
                                char* out, size_t size)
{
    if (!out || size == 0) return;
    out[0] = '\0';
    if (!summary || summary->kind != 2) return;
    // The seats must be the same array the summary was made from, since first and second are
    // indexes into it. The range checks also catch the -1 of a conflict that names only one seat.
    const bool pair = seats && summary->first >= 0 && summary->first < count && summary->second >= 0 &&
                      summary->second < count;
    if (!pair) {
        std::snprintf(out, size,
                      "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.");
        return;
    }
    char a[32], b[32];
    bios_display_name(seats[summary->first].dump_crc32, a, sizeof a);
    bios_display_name(seats[summary->second].dump_crc32, b, sizeof b);
    std::snprintf(out, size,
                  "Players use different BIOS images (%s and %s), and not everyone has OpenBIOS. Use the same BIOS dump.",
                  a, b);
}
