// Table emission and the layout of the tree's files.
#include "tools/recompiler/rc_tree.h"

#include <algorithm>
#include <cstdio>

#include "platform/checksum.h"
#include "tools/recompiler/rc_discover.h"
#include "tools/recompiler/rc_emit.h"
#include "tools/recompiler/rc_module.h"
#include "tools/recompiler/rc_shared_bios.h"

namespace {


// Text as the body of a C++ string literal: quotes, backslashes and anything outside
// printable ASCII become escapes, so no input can end the literal.
std::string c_string_body(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\%03o", c);
            out += b;
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string hex32(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08Xu", v);
    return b;
}

struct BiosRow {
    uint32_t key;
    std::string function;
    uint32_t start, end;  // containing function (kernel rows)
};

struct GameRow {
    uint32_t pc;
    uint32_t resume_key;
    uint32_t function_number;
    std::string function;
};

// The function a resume point is re-entered through when several bodies hold it: the one
// with the closest entry at or below it that has it as a resume point.
const RcFunction* resume_owner(const RcProgram& prog, const RcFunction& first, uint32_t x)
{
    const RcFunction* best = &first;
    for (const RcFunction& f : prog.functions) {
        if (f.side != first.side || f.region != first.region || !f.resumes.count(x) || f.entry > x) continue;
        if (best->entry > x || f.entry > best->entry) best = &f;
    }
    return best;
}

const char* k_header_note =
    "// Translated guest code and its tables, written by korv_recompiler. Do not edit: run the\n"
    "// translator again instead.\n";

// The first lines of the hot unit, before anything is included.
const char* k_hot_unit_note = "// The hot unit: the functions listed in hot_funcs.\n#pragma GCC optimize(\"O3\")\n";

} // namespace

uint32_t rc_tree_units(const RcProgram& prog, const RcOptions& opt)
{
    if (opt.units != 0) return opt.units;
    size_t total = 0;
    for (const RcFunction& f : prog.functions) total += f.insns.size();
    size_t units = (total + k_rc_unit_insns - 1) / k_rc_unit_insns;
    return uint32_t(std::min<size_t>(std::max<size_t>(units, 4), 999));
}

std::string rc_tree_symbol(const std::string& prefix) { return prefix.empty() ? "gen_builtin_tree" : prefix + "_tree"; }

std::string rc_module_symbol(const std::string& prefix)
{
    return prefix.empty() ? "gen_builtin_bios_module" : prefix + "_bios_module";
}

std::map<std::string, std::string> rc_build_tree(const RcTreeInput& in)
{
    const RcProgram& prog = *in.prog;
    const RcOptions& opt = *in.options;
    const RcBiosLayout& lay = opt.layout;
    bool builtin = opt.symbol_prefix.empty();
    RcEmitNames names;
    names.fn_prefix = builtin ? "gen_t" : opt.symbol_prefix;
    names.exception_returns.insert(opt.exception_returns.begin(), opt.exception_returns.end());
    names.layout = &lay;
    names.prog = &prog;
    names.fast_copies = !opt.bios_module;
    for (const RcFunction& f : prog.functions)
        if (f.side == k_rc_game) names.game_entries[f.entry] = &f;
    for (uint32_t a : opt.mod_instruction_sites) names.mod_instruction_sites.insert(a & k_rc_phys);
    for (uint32_t a : opt.ws_sites) names.ws_sites.insert(a & k_rc_phys);
    for (uint32_t a : opt.mod_function_entries) names.mod_function_entries.insert(a & k_rc_phys);
    std::vector<std::string> checked;  // rc_run reported these lists' faults already
    names.hot_funcs = rc_listed_game_functions(prog, opt.hot_funcs, "hot_funcs", false, &checked);
    names.load_charge_batch_funcs =
        rc_listed_game_functions(prog, opt.load_charge_batch_funcs, "load_charge_batch_funcs", false, &checked);

    // BIOS functions that a shared tree defines with the same text are named, not emitted.
    if (!opt.shared_bios.empty()) {
        const RcSharedBios shared = rc_read_shared_bios(opt.shared_bios);
        if (shared.prefix == names.fn_prefix)
            throw RcError("--shared-bios: the shared tree's prefix " + shared.prefix + " is this tree's own");
        RcEmitNames as_shared = names;
        as_shared.fn_prefix = shared.prefix;
        for (const RcFunction& f : prog.functions) {
            if (f.side != k_rc_bios) continue;
            std::string text;
            rc_emit_function(as_shared, f, &text);
            // Matched as the shared units are read: the definition alone (its fast copy, a
            // static function before it, follows from the same input).
            const std::string name = rc_function_name(as_shared, f);
            if (rc_shared_bios_has(shared, name, rc_unit_functions(text)[name])) names.shared_bios_keys.insert(f.key);
        }
        names.shared_bios_prefix = shared.prefix;
    }

    std::map<std::string, std::string> files;

    // Declarations shared by the units.
    std::string decls = k_header_note;
    decls += "#pragma once\n\n";
    if (opt.bios_module) decls += "#include \"" + std::string(rc_module_prelude_name()) + "\"\n";
    decls += "#include \"generated/gen_support.h\"\n\n";
    if (opt.bios_module)
        decls += "void " + rc_module_dispatch_name(opt.symbol_prefix) + "(CpuContext* ctx, uint32_t address);\nvoid " +
                 rc_module_dispatch_until_name(opt.symbol_prefix) +
                 "(CpuContext* ctx, uint32_t address, uint32_t return_pc);\n";
    for (const RcFunction& f : prog.functions) decls += "void " + rc_function_name(names, f) + "(CpuContext* ctx);\n";
    files["gen_decls.h"] = decls;

    // Translated code, spread over the units by size so that each compiles in similar time.
    // With hot functions and more than one unit, unit 0 is the hot unit: the hot functions
    // alone, compiled with stronger optimisation.
    uint32_t units = rc_tree_units(prog, opt);
    const bool hot_unit = !names.hot_funcs.empty() && units > 1;
    std::vector<std::string> unit_text(units);
    std::vector<size_t> unit_size(units, 0);
    for (const RcFunction& f : prog.functions) {
        if (f.side == k_rc_bios && names.shared_bios_keys.count(f.key)) continue;
        const bool hot = f.side == k_rc_game && names.hot_funcs.count(f.entry & k_rc_phys);
        size_t best = hot_unit && !hot ? 1 : 0;
        for (size_t u = best + 1; u < (hot_unit && hot ? 1 : units); u++)
            if (unit_size[u] < unit_size[best]) best = u;
        rc_emit_function(names, f, &unit_text[best]);
        unit_size[best] += f.insns.size();
    }
    for (uint32_t u = 0; u < units; u++) {
        std::string t = k_header_note;
        if (hot_unit && u == 0) t += k_hot_unit_note;
        t += "#include \"gen_decls.h\"\n\n";
        t += unit_text[u];
        files["gen_code_" + std::to_string(u) + ".cpp"] = t;
    }

    // BIOS rows: functions, then resume points (re-entry stubs), then missing-code stubs;
    // the first row of a key wins.
    std::map<uint32_t, BiosRow> bios;
    std::string stubs;
    for (const RcFunction& f : prog.functions) {
        if (f.side != k_rc_bios) continue;
        bios.emplace(f.key, BiosRow{f.key, rc_function_name(names, f), f.low & k_rc_phys, f.high & k_rc_phys});
    }
    for (const RcFunction& f : prog.functions) {
        if (f.side != k_rc_bios) continue;
        for (uint32_t x : f.resumes) {
            uint32_t key = rc_canonical_key(lay, x);
            if (bios.count(key) || resume_owner(prog, f, x) != &f) continue;
            std::string stub = rc_reentry_name(names, key);
            bios.emplace(key, BiosRow{key, stub, f.low & k_rc_phys, f.high & k_rc_phys});
            stubs += "static void " + stub + "(CpuContext* ctx)\n{\n    ctx->pc = " + hex32(rc_resume_key(f, x)) +
                     ";\n    " + rc_function_name(names, f) + "(ctx);\n}\n";
        }
    }
    // Aliases: an address without code of its own runs the function of another key.
    for (const RcAlias& a : opt.aliases) {
        uint32_t key = rc_canonical_key(lay, a.address);
        auto target = bios.find(a.target_key);
        if (target == bios.end())
            throw RcError("alias " + hex32(a.address) + ": no translated BIOS code has the key " + hex32(a.target_key));
        auto own = bios.find(key);
        if ((lay.has_kernel && key >= lay.kernel_ram_lo && key < lay.kernel_ram_hi) ||
            (own != bios.end() && own->second.function != target->second.function))
            throw RcError("alias " + hex32(a.address) + ": the address has translated code of its own (key " + hex32(key) + ")");
        bios.emplace(key, BiosRow{key, target->second.function, target->second.start, target->second.end});
    }
    for (const RcMissing& m : prog.missing) {
        if (bios.count(m.key)) continue;
        std::string stub = rc_missing_name(names, m.key);
        bios.emplace(m.key, BiosRow{m.key, stub, m.key, m.key + 4});
        stubs += "static void " + stub + "(CpuContext* ctx)\n{\n    fail_fast_unknown_dispatch(ctx, " +
                 hex32(m.address) + ", " + hex32(m.key) + ");\n}\n";
    }

    // Game rows and ranges: one range per function in PC order; resume rows after entries.
    std::vector<const RcFunction*> game_fns;
    for (const RcFunction& f : prog.functions)
        if (f.side == k_rc_game) game_fns.push_back(&f);
    std::sort(game_fns.begin(), game_fns.end(), [](const RcFunction* a, const RcFunction* b) { return a->entry < b->entry; });
    std::map<uint32_t, GameRow> game;
    for (uint32_t i = 0; i < game_fns.size(); i++)
        game.emplace(game_fns[i]->entry, GameRow{game_fns[i]->entry, 0, i, rc_function_name(names, *game_fns[i])});
    for (uint32_t i = 0; i < game_fns.size(); i++)
        for (uint32_t x : game_fns[i]->resumes)
            if (resume_owner(prog, *game_fns[i], x) == game_fns[i])
                game.emplace(x, GameRow{x, x, i, rc_function_name(names, *game_fns[i])});
    if (game.size() > 0xFFFE)
        throw RcError("the game has " + std::to_string(game.size()) + " code rows; the 16-bit index holds at most 65534");

    std::string t = k_header_note;
    t += "#include \"gen_decls.h\"\n\n";
    t += stubs + "\n";

    // BIOS address table.
    std::string sym = builtin ? "gen_t" : opt.symbol_prefix;
    if (!bios.empty()) {
        t += "static const BiosAddressEntry " + sym + "_bios_entries[] = {\n";
        for (auto& kv : bios) t += "    {" + hex32(kv.first) + ", " + kv.second.function + "},\n";
        t += "};\n";
    }
    uint32_t kernel_rows = 0;
    std::string kernel_text;
    for (auto& kv : bios) {
        if (!lay.has_kernel || kv.first < lay.kernel_ram_lo || kv.first >= lay.kernel_ram_hi) continue;
        kernel_text += "    {" + hex32(kv.first) + ", " + hex32(kv.second.start) + ", " + hex32(kv.second.end) + "},\n";
        kernel_rows++;
    }
    if (kernel_rows) t += "static const KernelEntry " + sym + "_kernel_entries[] = {\n" + kernel_text + "};\n";
    uint32_t patch_rows = lay.has_kernel ? uint32_t(lay.kernel_patch_ranges.size()) : 0;
    if (patch_rows) {
        t += "static const KernelPatchRange " + sym + "_patch_ranges[] = {\n";
        for (auto& pr : lay.kernel_patch_ranges) t += "    {" + hex32(pr.first) + ", " + hex32(pr.second) + "},\n";
        t += "};\n";
    }

    // Game index, rows and ranges.
    uint32_t index_base = 0, index_count = 0;
    if (!game.empty()) {
        index_base = game.begin()->first & k_rc_phys;
        index_count = ((game.rbegin()->first & k_rc_phys) - index_base) / 4 + 1;
        std::vector<uint16_t> index(index_count, 0);
        uint32_t row = 0;
        t += "static const GameCodeRow " + sym + "_game_rows[] = {\n";
        for (auto& kv : game) {
            const GameRow& g = kv.second;
            t += "    {" + hex32(g.pc) + ", " + hex32(g.resume_key) + ", " + std::to_string(g.function_number) + ", 1, " +
                 g.function + "},\n";
            index[((g.pc & k_rc_phys) - index_base) / 4] = uint16_t(++row);
        }
        t += "};\n";
        t += "static const GameCodeRange " + sym + "_game_ranges[] = {\n";
        for (const RcFunction* f : game_fns)
            t += "    {" + hex32(f->low) + ", " + hex32(f->high - f->low) + "},\n";
        t += "};\n";
        t += "static const GameCodeIndex " + sym + "_game_index[] = {";
        for (uint32_t i = 0; i < index_count; i++) {
            if (i % 16 == 0) t += "\n   ";
            t += " " + std::to_string(index[i]) + ",";
        }
        t += "\n};\n";
    }

    // Image record and backend descriptor.
    const std::vector<uint8_t>& img = *in.bios;
    uint32_t crc = crc32(img.data(), img.size());
    uint32_t wordsum = 0;
    for (size_t i = 0; i + 4 <= img.size(); i += 4)
        wordsum += uint32_t(img[i]) | uint32_t(img[i + 1]) << 8 | uint32_t(img[i + 2]) << 16 | uint32_t(img[i + 3]) << 24;
    uint8_t digest[32];
    sha256(img.data(), img.size(), digest);
    char sha[65];
    for (int i = 0; i < 32; i++) std::snprintf(sha + i * 2, 3, "%02x", digest[i]);
    std::string image_sym = sym + "_bios_image";
    t += "\nstatic const psx_bios_image " + image_sym + " = {\n";
    t += "    " + hex32(lay.has_kernel ? lay.kernel_ram_lo : 0) + ", " + hex32(lay.has_kernel ? lay.kernel_ram_hi : 0) + ", " +
         hex32(lay.has_kernel ? lay.kernel_rom_off : 0) + ",  // kernel window and its ROM offset\n";
    uint32_t shell_entry = lay.shell_entry != k_rc_shell_entry_copy ? lay.shell_entry : lay.has_shell ? lay.shell_ram : 0;
    t += "    " + hex32(shell_entry) + ", " + hex32(lay.deliver_event_ret) + ",  // shell entry, event return\n";
    t += "    " + hex32(uint32_t(img.size())) + ", " + hex32(crc) + ", " + hex32(wordsum) + ",\n";
    t += "    \"" + std::string(sha) + "\",\n    \"" + c_string_body(opt.image_id) + "\",\n    " + (opt.bios_module ? "0" : "1") + ",\n};\n";

    std::string module_sym = rc_module_symbol(opt.symbol_prefix);
    t += "\nextern const BiosModule " + module_sym + ";\nconst BiosModule " + module_sym + " = {\n    &" + image_sym +
         ", " + (opt.bios_module ? rc_module_dispatch_name(opt.symbol_prefix) : std::string("gen_bios_dispatch")) + ", " +
         (opt.bios_module ? rc_module_dispatch_until_name(opt.symbol_prefix) : std::string("gen_bios_dispatch_until")) +
         ",\n";
    t += kernel_rows ? "    " + sym + "_kernel_entries, " + std::to_string(kernel_rows) + ",\n" : std::string("    nullptr, 0,\n");
    t += patch_rows ? "    " + sym + "_patch_ranges, " + std::to_string(patch_rows) + ",\n" : std::string("    nullptr, 0,\n");
    t += "};\n";

    // The code tree.
    uint32_t region_low = 0, region_span = 0;
    // Without a game no RAM above the kernel holds translated code: bottom = top = 0x10000.
    uint32_t image_bottom = 0x10000, code_top = 0x10000;
    if (in.has_game) {
        uint32_t lo = in.game_load & k_rc_phys;
        region_low = lo & 0x1FFFF800u;
        region_span = ((lo + in.game_size + 0x7FF) & ~0x7FFu) - region_low;
        image_bottom = lo;
        code_top = region_low + region_span;
    }
    uint32_t krs = k_rc_rom_phys + lay.kernel_rom_off, ksz = lay.kernel_ram_hi - lay.kernel_ram_lo;
    std::string tree_sym = rc_tree_symbol(opt.symbol_prefix);
    t += "\nextern const GenCodeTree " + tree_sym + ";\nconst GenCodeTree " + tree_sym + " = {\n";
    t += bios.empty() ? std::string("    nullptr, 0,\n") : "    " + sym + "_bios_entries, " + std::to_string(bios.size()) + ",\n";
    t += kernel_rows ? "    " + sym + "_kernel_entries, " + std::to_string(kernel_rows) + ",\n" : std::string("    nullptr, 0,\n");
    t += patch_rows ? "    " + sym + "_patch_ranges, " + std::to_string(patch_rows) + ",\n" : std::string("    nullptr, 0,\n");
    if (game.empty()) {
        t += "    nullptr, 0, 0,\n    nullptr, 0,\n    nullptr, 0,\n";
    } else {
        t += "    " + sym + "_game_index, " + std::to_string(index_count) + ", " + hex32(index_base) + ",\n";
        t += "    " + sym + "_game_rows, " + std::to_string(game.size()) + ",\n";
        t += "    " + sym + "_game_ranges, " + std::to_string(game_fns.size()) + ",\n";
    }
    t += "    " + hex32(region_low) + ", " + hex32(region_span) + ",  // game code region\n";
    if (lay.has_kernel)
        t += "    " + hex32(krs) + ", " + hex32(ksz) + ", " + hex32(krs - lay.kernel_ram_lo) + ", " + hex32(lay.kernel_ram_lo) +
             ", " + hex32(lay.kernel_ram_hi) + ",  // kernel ROM copy and keys\n";
    else
        t += "    0, 0, 0, 0, 0,  // no kernel copy\n";
    if (lay.has_shell)
        t += "    " + hex32(lay.shell_ram) + ", " + hex32(lay.shell_size) + ", " +
             hex32(k_rc_rom_phys + lay.shell_rom_off - lay.shell_ram) + ",  // shell RAM copy\n";
    else
        t += "    0, 0, 0,  // no shell copy\n";
    t += "    " + hex32(image_bottom) + ", " + hex32(code_top) + ",  // game image bottom, translated code top\n";
    t += "};\n";

    if (builtin) {
        bool any_bios = false, any_game = false;
        for (const RcFunction& f : prog.functions) (f.side == k_rc_game ? any_game : any_bios) = true;
        t += "\nuint32_t gen_recompiled_code_present = 0;\n";
        t += "const BiosModule* const gen_builtin_bios_modules[] = {&gen_builtin_bios_module};\n";
        t += "const uint32_t gen_builtin_bios_module_count = 1;\n";
        t += "\n// Where the program looks for the BIOS image first: the image this tree was translated from.\n";
        t += opt.bios_origin.empty() ? std::string("const char* const gen_builtin_bios_origin = nullptr;\n")
                                     : "const char* const gen_builtin_bios_origin = \"" + c_string_body(opt.bios_origin) + "\";\n";
        auto list = [](const uint32_t* v, size_t n) {
            std::string s = "{";
            for (size_t i = 0; i < n; i++) s += (i ? ", " : "") + hex32(v[i]);
            return s + "}";
        };
        t += "\n#include \"core/game_addresses.h\"\n\n// The game's guest addresses that generic runtime code watches or guards.\n";
        t += "const GameAddresses gen_builtin_game_addresses = {\n    " + list(opt.frame_watch, 2) + ", " +
             hex32(opt.status_word) + ", " + list(opt.netplay_no_vblank, 2) + ",\n    " + list(opt.ram0_store_guard, 4) +
             ", " + list(opt.ram0_store_guard_verified, 4) + ",\n};\n";
        // What the game code was translated from, for the start-up check against what the disc loads.
        t += "\n// The game program this tree was translated from (load address, size, SHA-256).\n";
        t += "const GenGameImage gen_builtin_game_image = {" + hex32(in.has_game ? in.game_load : 0) + ", " +
             hex32(in.has_game ? in.game_size : 0) + ", \"" + (in.has_game ? in.game_sha256 : std::string()) + "\"};\n";
        if (any_bios) t += "\n__attribute__((constructor)) static void gen_bios_static_init() { gen_recompiled_code_present = 1; }\n";
        if (any_game) t += "\n__attribute__((constructor)) static void gen_game_static_init() { gen_recompiled_code_present = 1; }\n";
    }
    files["gen_tables.cpp"] = t;
    if (opt.bios_module) rc_module_add_files(opt.symbol_prefix, &files);

    // Function maps, one per side, named by the output stems.
    std::string bios_map = "# BIOS functions of " + opt.bios_path + ": key entry function instructions resume-points\n";
    std::string game_map = "# game functions of " + opt.exe_path + ": pc entry function instructions resume-points\n";
    for (const RcFunction& f : prog.functions) {
        char line[160];
        std::snprintf(line, sizeof line, "%08X %08X %s %zu %zu\n", f.key, f.entry, rc_function_name(names, f).c_str(),
                      f.insns.size(), f.resumes.size());
        (f.side == k_rc_game ? game_map : bios_map) += line;
    }
    for (auto& kv : bios) {
        if (kv.second.function != rc_missing_name(names, kv.first)) continue;
        char line[64];
        std::snprintf(line, sizeof line, "%08X missing-code stub\n", kv.first);
        bios_map += line;
    }
    for (const RcAlias& a : opt.aliases) {
        char line[64];
        std::snprintf(line, sizeof line, "%08X alias of %08X\n", rc_canonical_key(lay, a.address), a.target_key);
        bios_map += line;
    }
    for (const std::string& note : opt.game_map_notes) game_map += note;
    if (!opt.bios_stem.empty()) files[opt.bios_stem + ".map"] = bios_map;
    if (in.has_game && !opt.game_stem.empty()) files[opt.game_stem + ".map"] = game_map;
    return files;
}
