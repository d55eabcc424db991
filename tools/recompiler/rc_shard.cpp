// Shard mode: one overlay image translated into a native shard library's sources (the
// translated functions, the runtime entries they call forwarded through the links the loader
// hands over, and the shard exports) and its manifest. The texts below are written with "@P@"
// replaced by the shard's symbol prefix.
#include "tools/recompiler/rc_shard.h"

#include <algorithm>
#include <cstdio>

#include "platform/checksum.h"
#include "platform/text_files.h"
#include "tools/recompiler/rc_discover.h"
#include "tools/recompiler/rc_emit.h"
#include "tools/recompiler/rc_module.h"
#include "tools/recompiler/rc_publish.h"

const char* const k_rc_shard_default_prefix = "korv_sh";

namespace {

constexpr size_t k_max_ranges = 16;

const char* const k_note =
    "// A native shard library translated from guest code loaded into RAM, written by\n"
    "// korv_recompiler. Do not edit: run the translator again instead.\n";

// The unit's head: the trap table the forwarders name s_host and the services table; the
// runtime links follow (rc_module_links).
const char* const k_unit_head = R"SH(
#include <cstddef>
#include <cstring>

#include "overlay/overlay_abi.h"

#define SHARD_EXPORT extern "C" __attribute__((visibility("default")))

// The data of the inline hook tests named in the prelude.
IrqQuietMemo* @P@_lk_quiet_memo = nullptr;
uint32_t* @P@_lk_istat = nullptr;
uint32_t* @P@_lk_imask = nullptr;
uint32_t (*@P@_lk_icache_tags)[k_icache_entries] = nullptr;
int* @P@_lk_icache_mode = nullptr;
bool* @P@_lk_pgxp_live = nullptr;

namespace {
struct ShardTraps {
    void (*trap_break)(CpuContext* ctx, uint32_t code, uint32_t pc);
    void (*trap_overflow)(CpuContext* ctx);
    void (*trap_address_error)(CpuContext* ctx, uint32_t address, uint32_t pc);
};
ShardTraps s_host;
const OverlayServices* s_services = nullptr;  // kept by overlay_init
} // namespace
)SH";

// The shard's additions to the prelude: the data of the inline hook tests behind pointers.
const char* const k_prelude_hooks = R"SH(
// A native shard keeps the inline tests of linked code (generated/gen_support.h).
#define GEN_LINKED_HOOKS 1
#define irq_quiet_memo (*@P@_lk_quiet_memo)
#define irq_istat (*@P@_lk_istat)
#define irq_imask (*@P@_lk_imask)
#define icache_tags (*@P@_lk_icache_tags)
#define icache_mode (*@P@_lk_icache_mode)
#define pgxp_cpu_hooks_live (*@P@_lk_pgxp_live)
)SH";

const char* const k_unit_refuse = R"SH(
// A PC this shard cannot resume at goes back to the runtime untouched: the report makes the
// dispatcher interpret it instead.
void @P@_refuse_resume(CpuContext* ctx)
{
    if (s_services && s_services->report_event) s_services->report_event(ctx, 1, int32_t(ctx->pc));
}

)SH";

const char* const k_unit_exports = R"SH(
// ---- Exports ----
SHARD_EXPORT uint32_t overlay_abi() { return k_overlay_abi_tag; }

// Takes the runtime links: 0 when they were made for other headers or miss an entry.
SHARD_EXPORT int overlay_link(const OverlayShardLinks* links)
{
    if (!links || links->size != sizeof(OverlayShardLinks) || links->version != k_overlay_links_version) return 0;
    if (!links->trap_break || !links->trap_overflow || !links->trap_address_error || !links->quiet_memo ||
        !links->istat_cell || !links->imask_cell || !links->icache_tag_words || !links->icache_mode_cell ||
        !links->pgxp_live_cell || !take_links(&links->runtime))
        return 0;
    s_host = ShardTraps{links->trap_break, links->trap_overflow, links->trap_address_error};
    @P@_lk_quiet_memo = links->quiet_memo;
    @P@_lk_istat = links->istat_cell;
    @P@_lk_imask = links->imask_cell;
    @P@_lk_icache_tags = reinterpret_cast<uint32_t (*)[k_icache_entries]>(links->icache_tag_words);
    @P@_lk_icache_mode = links->icache_mode_cell;
    @P@_lk_pgxp_live = links->pgxp_live_cell;
    return 1;
}

SHARD_EXPORT int overlay_init(const OverlayServices* services)
{
    s_services = services;
    return s_linked && services ? 1 : 0;
}

// The translated functions charge their cycles to the runtime's own batch, which their
// outermost exit flushes: nothing is held here between calls.
SHARD_EXPORT void overlay_flush_cycles() {}
)SH";

std::string hex8(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

std::vector<uint8_t> read_image(const std::string& path)
{
    std::string text;
    if (platform_read_file(path.c_str(), &text) != PLATFORM_READ_OK) throw RcError("cannot read the shard image " + path);
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    if (bytes.size() < 4) throw RcError("the shard image " + path + " holds no instruction");
    return bytes;
}

// Contiguous runs of a function's instruction words; more than 16 are joined across their
// smallest gaps (the gap bytes are then part of the checked code).
std::vector<std::pair<uint32_t, uint32_t>> runs_of(const RcFunction& f)
{
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (uint32_t a : f.insns) {
        if (!runs.empty() && runs.back().first + runs.back().second == a) runs.back().second += 4;
        else runs.push_back({a, 4});
    }
    while (runs.size() > k_max_ranges) {
        size_t best = 0;
        for (size_t i = 1; i + 1 < runs.size(); ++i) {
            const uint32_t gap = runs[i + 1].first - (runs[i].first + runs[i].second);
            if (gap < runs[best + 1].first - (runs[best].first + runs[best].second)) best = i;
        }
        runs[best].second = runs[best + 1].first + runs[best + 1].second - runs[best].first;
        runs.erase(runs.begin() + long(best) + 1);
    }
    return runs;
}

} // namespace

std::vector<RcShardRecord> rc_shard_records(const RcProgram& prog, const std::vector<uint8_t>& image, uint32_t load)
{
    std::vector<RcShardRecord> out;
    for (const RcFunction& f : prog.functions) {
        if (f.side != k_rc_game) continue;
        RcShardRecord r{f.entry, 0, {}};
        uint32_t reg = 0xFFFFFFFFu;
        for (const auto& run : runs_of(f)) {
            reg = crc32_update(reg, image.data() + (run.first - load), run.second);
            r.ranges.push_back({0x80000000u | (run.first & k_rc_phys), run.second});
        }
        r.crc = ~reg;
        out.push_back(r);
    }
    return out;
}

std::string rc_shard_manifest(const std::vector<RcShardRecord>& records, uint32_t segment, uint64_t pair_id)
{
    std::string t = "# korvinale overlay shard manifest, written by korv_recompiler\n";
    if (segment != 0x80000000u) t += "S " + hex8(segment) + "\n";
    for (const RcShardRecord& r : records) {
        t += "F " + hex8(r.entry) + " " + hex8(r.crc) + "\n";
        for (const auto& range : r.ranges) t += "R " + hex8(range.first) + " " + hex8(range.second) + "\n";
    }
    char p[32];
    std::snprintf(p, sizeof p, "P %016llX\n", static_cast<unsigned long long>(pair_id));
    return t + p;
}

uint64_t rc_shard_pair_id(const std::vector<RcShardRecord>& records, uint32_t segment)
{
    const std::string text = rc_shard_manifest(records, segment, 0);
    uint64_t h = 0x14650FB0739D0383ull;
    for (unsigned char c : text.substr(0, text.rfind("P "))) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

std::string rc_shard_file_name(const std::vector<uint8_t>& image, uint32_t load)
{
    return hex8(load & k_rc_phys) + "_" + hex8(crc32(image.data(), image.size())) + ".so";
}

uint32_t rc_run_shard(const RcOptions& opt)
{
    if (!opt.bios_path.empty() || !opt.exe_path.empty() || !opt.game_toml.empty() || opt.bios_module ||
        !opt.shared_bios.empty())
        throw RcError("a shard holds one overlay image: --shard takes no --bios, --exe, --game, --bios-module or "
                      "--shared-bios");
    if (opt.out_dir.empty()) throw RcError("no output folder given (--out)");
    const uint32_t load = opt.shard_load;
    const uint32_t segment = load & 0xE0000000u;
    if ((load & 3) || (load & k_rc_phys) >= 0x800000u ||
        (segment != 0x00000000u && segment != 0x80000000u && segment != 0xA0000000u))
        throw RcError("--load-address must be a word-aligned RAM address in KUSEG, KSEG0 or KSEG1");
    std::vector<uint8_t> image = read_image(opt.shard_image);
    if ((load & k_rc_phys) + image.size() > 0x800000u) throw RcError("the shard image runs past the end of RAM");

    RcProgram prog;
    prog.regions.push_back({k_rc_region_game, load, uint32_t(image.size()) & ~3u, 0, &image, 0});
    RcBiosLayout layout;
    layout.has_kernel = false;
    layout.has_shell = false;
    std::vector<uint32_t> entries = opt.seeds;
    if (entries.empty()) entries.push_back(load);
    rc_discover(&prog, layout, entries, !opt.reachable, opt.strict);
    if (!opt.quiet)
        for (const std::string& w : prog.warnings) std::fprintf(stderr, "korv_recompiler: warning: %s\n", w.c_str());

    const std::string prefix = opt.symbol_prefix.empty() ? k_rc_shard_default_prefix : opt.symbol_prefix;
    RcEmitNames names;
    names.fn_prefix = prefix;
    names.layout = &layout;
    names.prog = &prog;
    names.shard = true;
    std::string code;
    std::string decls = std::string(k_note) + "#pragma once\n\n#include \"" + rc_module_prelude_name() +
                        "\"\n#include \"generated/gen_support.h\"\n\nvoid " + rc_shard_refuse_name(names) +
                        "(CpuContext* ctx);\n";
    std::string exports;
    uint32_t count = 0;
    for (const RcFunction& f : prog.functions) {
        if (f.side != k_rc_game) continue;
        const std::string fn = rc_function_name(names, f);
        decls += "void " + fn + "(CpuContext* ctx);\n";
        rc_emit_function(names, f, &code);
        exports += "SHARD_EXPORT void func_" + hex8(f.entry) + "(CpuContext* ctx) { " + fn + "(ctx); }\n";
        ++count;
    }
    if (count == 0) throw RcError("the shard image holds no function to translate");

    const std::vector<RcShardRecord> records = rc_shard_records(prog, image, load);
    const uint64_t pair_id = rc_shard_pair_id(records, segment);
    char pair[96];
    std::snprintf(pair, sizeof pair, "SHARD_EXPORT uint64_t overlay_pair_id() { return 0x%016llXull; }\n",
                  static_cast<unsigned long long>(pair_id));

    std::map<std::string, std::string> files;
    files[rc_module_prelude_name()] = rc_module_prelude(prefix) + rc_substitute_prefix(k_prelude_hooks, prefix);
    files["gen_decls.h"] = decls;
    files["gen_shard.cpp"] = std::string(k_note) + "#include \"gen_decls.h\"\n" +
                             rc_substitute_prefix(k_unit_head, prefix) + rc_module_links(prefix) +
                             rc_module_forwarders() + rc_substitute_prefix(k_unit_refuse, prefix) + code +
                             rc_substitute_prefix(k_unit_exports, prefix) + pair + exports;
    files["shard.ranges"] = rc_shard_manifest(records, segment, pair_id);
    files["shard.name"] = rc_shard_file_name(image, load) + "\n";
    rc_publish_tree(opt.out_dir, files);
    if (!opt.quiet)
        std::printf("shard: %u functions, %zu bytes at 0x%08X -> %s (%s)\n", count, image.size(), load,
                    opt.out_dir.c_str(), rc_shard_file_name(image, load).c_str());
    return count;
}
