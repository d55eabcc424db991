// The debug server's boot-time arming from the environment and the PC-probe table (see
// dbg_arming.h).
#include "debug/server/dbg_arming.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/server/dbg_input.h"
#include "diag/trace.h"
#include "platform/env.h"

// Turns environment settings into armed probes at server start: the cold-boot pad type, the frame
// recorder with its read watch, the PC-probe table and the cycle watch. A setting that is absent
// leaves its probe alone. The PC-probe table is shared with the debug commands, and both presets
// and typed lists pass through the same insertion step, which keeps its entries unique. A reset
// must come before filling, because it clears the PCs as well as the armed flag; arming is a
// separate last step.
PcProbeTable dbg_pc_probe;

namespace {

constexpr uint32_t k_boot_pc_probe_samples = 48;

// Preset PC lists of PSX_PELL_INTRO_PROBE and pc_probe_arm (physical addresses).
const uint32_t k_preset_2[] = {0x44580, 0x440A0, 0x44120, 0x44154, 0x441A8, 0x441C0, 0x44268, 0x44DA4, 0};
const uint32_t k_preset_3[] = {0x6A52C, 0x6A564, 0x6A57C, 0x6A590, 0x6A5B4, 0x6A610, 0x6A69C, 0x6A6B8, 0};
const uint32_t k_preset_4[] = {0x6A608, 0x23094, 0x53E10, 0x440A0, 0x44580, 0x441A8, 0x52F98, 0x444EC, 0x44DA4, 0};
const uint32_t k_preset_5[] = {0x6AAF0, 0x6AB58, 0x6ACE0, 0x6A52C, 0x6A608, 0x6AE90, 0x6AD20, 0x44580, 0};
const uint32_t k_preset_default[] = {0x44580, 0x44C80, 0x44CB0, 0x44CDC, 0x44D10,
                                     0x44D18, 0x44DA4, 0x44E58, 0x44EC8, 0};

void add_pc(uint32_t pc)
{
    // Masking comes first so that 0x80044580 and 0xA0044580 both become 0x44580 and share a slot.
    // It also means 0x80000000 is dropped as zero.
    pc &= 0x1FFFFFFFu;
    if (pc == 0 || dbg_pc_probe.n_pcs >= k_pc_probe_slots) return;
    for (int i = 0; i < dbg_pc_probe.n_pcs; ++i)
        if (dbg_pc_probe.slots[i].pc == pc) return;
    dbg_pc_probe.slots[dbg_pc_probe.n_pcs++].pc = pc;
}

// Text that is set and does not begin with '0'.
bool set_and_not_zero(const char* v) { return v && v[0] && v[0] != '0'; }

// The whole text is a number (base detection) within [lo, hi].
bool whole_number(const char* text, long lo, long hi, long* out)
{
    if (!text || !text[0]) return false;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 0);
    // Trailing characters refuse the whole text, so "1x" is not read as 1, and the output is left
    // untouched on refusal. A number too large for long is clamped by strtol and then fails the
    // range test when the limits are narrower.
    if (*end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

void arm_initial_pad_type()
{
    const char* v = platform_env_get("PSX_DEBUG_INITIAL_PAD_TYPE");
    if (!v || !v[0]) return;
    long type = 0;
    if (!whole_number(v, 0, 2, &type)) {
        std::fprintf(stderr, "korvinale: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", v);
        return;
    }
    dbg_input_set_initial_pad_type(int32_t(type));
    std::printf("korvinale: debug cold-boot pad type=%ld\n", type);
}

void arm_frame_recorder()
{
    const char* frame_text = platform_env_get("PSX_RECORD_FRAME");
    const char* watch_text = platform_env_get("PSX_READ_WATCH");
    int64_t frame = -1;
    const bool has_frame = frame_text && platform_parse_i64(frame_text, ENV_BASE_DETECT, &frame);
    uint32_t lo = 0, hi = 0;
    bool has_watch = false;
    if (watch_text && watch_text[0]) {
        char buf[64];
        // The text is split in a local copy, since the comma is overwritten with a terminator and
        // the environment's own string must stay intact.
        std::snprintf(buf, sizeof buf, "%s", watch_text);
        if (char* comma = std::strchr(buf, ',')) {
            *comma = '\0';
            lo = uint32_t(std::strtoul(buf, nullptr, 0));
            hi = uint32_t(std::strtoul(comma + 1, nullptr, 0));
            has_watch = true;
        }
    }
    if (!has_frame && !has_watch) return;
    // When the recorder refuses, the read-watch switch keeps its earlier value. A watch without a
    // frame passes -1 as the frame.
    if (trace_frame_recorder_arm(has_frame ? frame : -1, lo, hi) != 0) return;
    // The read watch runs only over a real range.
    trace_read_watch_on = has_watch && hi > lo ? 1u : 0u;
}

void arm_pc_probe()
{
    const char* intro = platform_env_get("PSX_PELL_INTRO_PROBE");
    const char* list = platform_env_get("PSX_PC_PROBE");
    const bool use_intro = set_and_not_zero(intro);
    if (!use_intro && !(list && list[0])) return;
    // Both sources may be set. The preset goes in first and the list takes what is left: preset 2
    // uses 8 of the 16 slots, leaving 8 for new PCs.
    dbg_pc_probe_reset(k_boot_pc_probe_samples);
    if (use_intro) {
        int64_t preset = 0;
        platform_parse_i64(intro, ENV_BASE_DETECT, &preset);
        dbg_pc_probe_add_preset(int(preset));
    }
    if (list && list[0]) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "%s", list);
        dbg_pc_probe_add_list(buf);
    }
    // A list such as "0" or "," yields no PC, and the table then stays disarmed.
    if (dbg_pc_probe.n_pcs > 0) {
        dbg_pc_probe.armed = 1;
        std::printf("korvinale: pc_probe armed (%d pcs)\n", dbg_pc_probe.n_pcs);
    }
}

void arm_cycle_watch()
{
    const char* v = platform_env_get("PSX_CYC_WATCH");
    if (!v || !v[0]) return;
    char* end = nullptr;
    const uint32_t anchor = uint32_t(std::strtoul(v, &end, 0));
    uint32_t stop = 0;
    // The form is "start-end"; without the dash the end stays 0.
    if (end && *end == '-') stop = uint32_t(std::strtoul(end + 1, nullptr, 0));
    uint32_t capacity = 16;
    const char* n = platform_env_get("PSX_CYC_WATCH_N");
    if (n && n[0]) {
        int64_t asked = 0;
        platform_parse_i64(n, ENV_BASE_DETECT, &asked);
        // The requested count is held within 1 to 1024: -5 gives 1 and 5000 gives 1024. With the
        // variable unset, 16 applies.
        capacity = asked < 2 ? 1 : asked > 1024 ? 1024 : uint32_t(asked);
    }
    trace_cyc_watch_disarm();
    trace_cyc_watch_arm(anchor, stop, capacity);
    std::printf("korvinale: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", anchor, stop, capacity);
}

} // namespace

void dbg_pc_probe_reset(uint32_t sample_max)
{
    std::memset(&dbg_pc_probe, 0, sizeof dbg_pc_probe);
    dbg_pc_probe.sample_max = sample_max;
}

void dbg_pc_probe_add_preset(int preset)
{
    const uint32_t* list = preset == 2   ? k_preset_2
                           : preset == 3 ? k_preset_3
                           : preset == 4 ? k_preset_4
                           : preset == 5 ? k_preset_5
                                         : k_preset_default;
    // The closing 0 ends each preset, which works because 0 is never accepted as a PC.
    for (; *list; ++list) add_pc(*list);
}

void dbg_pc_probe_add_list(const char* text)
{
    const char* p = text;
    while (p && *p) {
        while (*p == ',' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
        if (!*p) break;
        char* end = nullptr;
        // Parsing stops at the first character that does not belong to the number, and the loop
        // resumes there. "12x34" therefore adds 12, then finds "x34" is no number and skips it.
        const unsigned long long v = std::strtoull(p, &end, 0);
        if (end == p) {  // not a number: skip to the next separator
            while (*p && *p != ',' && *p != ' ' && *p != '\t' && *p != '\n') p++;
            continue;
        }
        add_pc(uint32_t(v));
        p = end;
    }
}

void dbg_arm_boot_probes()
{
    arm_initial_pad_type();
    arm_frame_recorder();
    arm_pc_probe();
    arm_cycle_watch();
    // Standard output may be fully buffered when it is not a terminal, so the arming messages are
    // pushed out now.
    std::fflush(stdout);
}
