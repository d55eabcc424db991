// The translator's driver and command line.
#include "tools/recompiler/rc_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/recompiler/rc_discover.h"
#include "tools/recompiler/rc_emit.h"
#include "tools/recompiler/rc_input.h"
#include "tools/recompiler/rc_module.h"
#include "tools/recompiler/rc_input_thunks.h"
#include "tools/recompiler/rc_layout.h"
#include "tools/recompiler/rc_profile.h"
#include "tools/recompiler/rc_publish.h"
#include "tools/recompiler/rc_shard.h"
#include "tools/recompiler/rc_tree.h"

namespace {

// Cuts s at each sep and keeps the empty pieces, because the callers judge an argument by its
// number of pieces: "10::20" gives "10", "" and "20", and an empty s gives one empty piece, so the
// result holds at least one string.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        size_t at = s.find(sep, pos);
        // When s ends in sep, pos equals s.size() here; substr allows that and yields the empty
        // last piece, after which find has returned npos and the loop ends.
        out.push_back(s.substr(pos, at == std::string::npos ? std::string::npos : at - pos));
        if (at == std::string::npos) break;
        pos = at + 1;
    }
    return out;
}

// Accepts ASCII-style C names such as "_tree2" and refuses "" and "2tree". rc_parse_args relies on
// the refusal of the empty string: an empty symbol_prefix keeps the meaning that no prefix was
// given.
bool is_identifier(const std::string& s)
{
    // The cast to uint8_t matters: isalpha and isalnum are undefined for negative values, which a
    // plain char holds for bytes above 0x7F where char is signed.
    if (s.empty() || !(std::isalpha(uint8_t(s[0])) || s[0] == '_')) return false;
    for (char c : s)
        if (!(std::isalnum(uint8_t(c)) || c == '_')) return false;
    return true;
}

} // namespace

// Joins three parts into one line: the kernel copy, the shell copy and the origin of the values.
// The origin is right only after rc_run has tried to derive the layout, since layout_derived is
// set there.
std::string rc_layout_text(const RcOptions& opt)
{
    const RcBiosLayout& l = opt.layout;
    // One buffer serves both parts, so each is appended to out before the next is formatted. The
    // fixed words plus at most five numbers of eight digits stay well below 320 bytes.
    char b[320];
    std::string out;
    if (l.has_kernel) {
        std::snprintf(b, sizeof b, "kernel copy ROM offset 0x%X to RAM 0x%X..0x%X (runs in 0x%08X)", l.kernel_rom_off,
                      l.kernel_ram_lo, l.kernel_ram_hi, l.kernel_run_segment);
        out += b;
    } else {
        out += "no kernel copy";
    }
    if (l.has_shell) {
        std::snprintf(b, sizeof b, ", shell copy ROM offset 0x%X to RAM 0x%X, 0x%X bytes", l.shell_rom_off, l.shell_ram,
                      l.shell_size);
        out += b;
    } else {
        out += ", no shell copy";
    }
    // A derived layout is tested first; otherwise a named profile is given as the source, even if
    // copy options on the command line repeated its values.
    if (opt.given.layout_derived) out += " (read from the copy loops of the reset code)";
    else out += opt.bios_profile.empty() ? " (from the command line)" : " (from the BIOS profile " + opt.bios_profile + ")";
    return out;
}

// Builds the text from prog alone, in a fixed order: warnings, rejected entries, unresolved jumps.
// rc_run stores it with the tree on each run that gets that far, so a tree without warnings has
// the file too.
std::string rc_warnings_text(const RcProgram& prog)
{
    std::string t = "# korv_recompiler: the warnings of the translation that wrote this tree, with every\n"
                    "# address. Lines that start with an address list one entry of the section above them.\n";
    // This speaks of prog.warnings only; the two address sections below can still follow it.
    if (prog.warnings.empty()) t += "\n# no warnings\n";
    for (const std::string& w : prog.warnings) t += "\n# warning: " + w + "\n";
    char line[160];
    // An empty list leaves out its whole section, heading included. Under the heading each entry
    // is one line of an eight-digit address and the reason, which matches the format the head of
    // the file promises.
    if (!prog.rejected.empty()) {
        t += "\n# candidate function entries left untranslated (padding or data): " + std::to_string(prog.rejected.size()) + "\n";
        for (const auto& x : prog.rejected) {
            std::snprintf(line, sizeof line, "%08X %s\n", x.first, x.second.c_str());
            t += line;
        }
    }
    if (!prog.unresolved_jumps.empty()) {
        t += "\n# indirect jumps without known targets: " + std::to_string(prog.unresolved_jumps.size()) +
             " (the functions they reach can be given as seeds: --seed, --seeds-file, or the seeds file of\n"
             "# game.toml's [recompiler] or of the BIOS profile)\n";
        for (uint32_t a : prog.unresolved_jumps) {
            std::snprintf(line, sizeof line, "%08X\n", a);
            t += line;
        }
    }
    return t;
}

// One string literal made of adjacent pieces, so each line carries its own newline. Nothing ties
// it to rc_parse_args: an option, default or limit changed there has to be changed here by hand.
const char* rc_usage()
{
    return "usage: korv_recompiler --bios IMAGE (--exe EXE | --game GAME.TOML) --out DIR [options]\n"
           "       korv_recompiler --shard IMAGE --load-address ADDR --out DIR [--seed ADDR]... [options]\n"
           "  --bios IMAGE              the 524288-byte BIOS image to translate\n"
           "  --exe EXE                 a PS-X EXE as the game\n"
           "  --game GAME.TOML          the game as game.toml describes it ([recompiler] settings)\n"
           "  --out DIR                 the tree to write (replaced as a whole)\n"
           "  --depfile FILE            also write FILE, a make-style list of every input file read\n"
           "                            (for build systems; default: none)\n"
           "  --symbol-prefix P         name the tree P_tree and its functions P_... (default: the\n"
           "                            built-in names gen_builtin_tree and gen_builtin_bios_modules)\n"
           "  --units N                 number of translated-code files (default: as many as keep\n"
           "                            each within 30000 instructions, at least 4)\n"
           "  --discovery MODE          whole-image (default) or reachable\n"
           "  --seed ADDR               an extra function entry (repeatable; default: none, discovery\n"
           "                            starts at the reset vector and the game's entry)\n"
           "  --seeds-file PATH         function entries, hex, one or more per line\n"
           "  --patch ID:ADDR:EXPECTED:REPLACEMENT   replace an instruction word (repeatable; default: none)\n"
           "  --kernel-copy ROMOFF:RAMLO:RAMHI[:SEGMENT] | --no-kernel-copy\n"
           "                            where the BIOS copies its kernel (SEGMENT default 0x80000000)\n"
           "  --shell-copy ROMOFF:RAM:SIZE | --no-shell-copy\n"
           "                            where the BIOS copies its shell. Default without a BIOS profile:\n"
           "                            read from the copy loops of the reset code when neither option\n"
           "                            is given, else both must be given; the layout used is printed\n"
           "  --kernel-patch-range LO:HI  kernel RAM the BIOS changes after copying (repeatable;\n"
           "                            default with --kernel-copy: none)\n"
           "  --exception-return ADDR   a return jump of the BIOS's exception return (repeatable;\n"
           "                            default: the profile's exception_returns, else none)\n"
           "  --deliver-event-ret ADDR  return address inside the BIOS's event delivery (default 0: none)\n"
           "  --image-id TEXT           name of the image in its record (default OPENBIOS)\n"
           "  --bios-origin PATH        where the built program looks for the BIOS image first (default:\n"
           "                            the --bios image, made absolute)\n"
           "  --no-bios-origin          record no such path (a release ships the image beside the program)\n"
           "  --non-strict              unusable seeds are warnings, not errors (default: strict)\n"
           "  --bios-profile PROFILE    the BIOS as a profile describes it (game.toml's bios_config names\n"
           "                            one too): image, seeds, copies, patch ranges from install slots,\n"
           "                            call vectors, aliases, event return, shell entry, id, strictness.\n"
           "                            --bios and --out win over the profile's files; the image options\n"
           "                            above may repeat the profile's values, a differing one is an error\n"
           "  --quiet                   no progress lines (default: progress, the layout and warnings)\n"
           "  --hot-func ADDR           a game function to emit into the hot unit (repeatable)\n"
           "  --load-charge-batch-func ADDR  a game function whose byte and unaligned loads also\n"
           "                            hand their cycles to the run's batch (repeatable)\n"
           "  --options-file FILE       read more options from FILE (words, '#' comment lines)\n"
           "  --bios-module             write the BIOS alone as the sources of a BIOS module library\n"
           "                            (no --exe or --game; symbol prefix korv_bm unless given)\n"
           "  --shared-bios PREFIX:DIR  BIOS functions that translate to the same text as in the tree\n"
           "                            DIR (written with --symbol-prefix PREFIX and compiled on its\n"
           "                            own) are called there instead of emitted again (default: none)\n"
           "  --shard IMAGE             translate guest code loaded into RAM (a flat image) as the sources\n"
           "                            of a native shard library: gen_shard.cpp with its headers, the\n"
           "                            manifest shard.ranges and the cache file name in shard.name\n"
           "  --load-address ADDR       the guest address the shard image's first byte runs at\n"
           "                            (its segment is the shard's); entries are the seeds, else ADDR\n";
}

namespace {

// The arguments after the program name with every "--options-file FILE" replaced by the
// options the file holds: words separated by white space, lines starting with '#' skipped.
// Files do not nest.
std::vector<std::string> expand_options_files(int argc, char** argv)
{
    // The result is one flat list without a trace of where a word came from. An option that stands
    // last in an options file therefore takes its value from the next word on the command line.
    std::vector<std::string> out;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a != "--options-file") {
            out.push_back(a);
            continue;
        }
        if (i + 1 >= argc) throw RcError("option --options-file needs a value");
        const std::string path = argv[++i];
        std::ifstream in(path);
        if (!in) throw RcError("cannot read the options file " + path);
        // Noted only once the file has opened; a file that cannot be opened has already thrown.
        // Options files shape the output, so they count among the inputs of the run.
        rc_note_input(path);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string w;
            // Only the first word of a line is tested, so a '#' further along is an ordinary word.
            // There is no quoting either: a path with a space in it would arrive as two words.
            if (words >> w && w[0] == '#') continue;
            // The test above has already read the first word, hence a do loop that handles w
            // before reading on. For "--units 8" it pushes "--units", reads "8", pushes it and
            // stops.
            do {
                if (w == "--options-file") throw RcError(path + ": an options file cannot name another");
                // A blank line leaves w empty and still enters the loop once; without this test it
                // would add an empty argument, which the parser reports as an unknown option.
                if (!w.empty()) out.push_back(w);
            } while (words >> w);
        }
    }
    return out;
}

} // namespace

// Walks the words once from left to right. A repeated single-valued option keeps its last value,
// while seeds, patches and the other lists grow. The opt->given flags record what the command line
// itself set, so that later steps can tell it from defaults and profile values. Options files are
// expanded first, so an unreadable one throws even when --help is present.
bool rc_parse_args(int argc, char** argv, RcOptions* opt)
{
    // Makes the order of --kernel-copy and --kernel-patch-range irrelevant: whichever comes first
    // drops the preset ranges, and a later --kernel-copy keeps the ranges given before it.
    bool patch_ranges_given = false;
    // Held back until all words are read, so that the conflict with --exe is found in either
    // order.
    std::string game_toml;
    // rc_run derives a layout, and insists on a complete one, only when this is set; a caller that
    // fills RcOptions itself has to bring its own layout.
    opt->given.command_line = true;
    const std::vector<std::string> args = expand_options_files(argc, argv);
    const size_t count = args.size();
    for (size_t i = 0; i < count; i++) {
        const std::string a = args[i];
        // Captures i by reference and moves it onto the value, so the loop goes on with the word
        // after it. Each call consumes one word, so a branch must call it once and keep the
        // result. The word is taken as it is, even if it starts with dashes.
        auto value = [&]() -> std::string {
            if (i + 1 >= count) throw RcError("option " + a + " needs a value");
            return args[++i];
        };
        if (a == "--help" || a == "-h") return false;
        else if (a == "--bios") {
            opt->bios_path = value();
            opt->given.bios = true;
        } else if (a == "--bios-profile") opt->bios_profile = value();
        else if (a == "--bios-origin") {
            opt->bios_origin = value();
            // An empty path cannot be passed on, because rc_run reads an empty bios_origin as not
            // given and fills in the path of the BIOS image.
            if (opt->bios_origin.empty()) throw RcError("--bios-origin needs a path (--no-bios-origin records none)");
        } else if (a == "--no-bios-origin") opt->no_bios_origin = true;
        else if (a == "--exe") opt->exe_path = value();
        else if (a == "--game") game_toml = value();
        else if (a == "--out") {
            opt->out_dir = value();
            opt->given.out = true;
        } else if (a == "--depfile") opt->depfile = value();
        else if (a == "--symbol-prefix") {
            opt->symbol_prefix = value();
            if (!is_identifier(opt->symbol_prefix)) throw RcError("--symbol-prefix must be a C identifier");
        } else if (a == "--units") {
            std::string v = value();
            // The order of the tests keeps std::stoul from throwing: it sees only one to three
            // digits. "007" passes as 7; 0 is refused because rc_run treats a units value of 0 as
            // no count given.
            if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 3 || std::stoul(v) == 0)
                throw RcError("--units must be a number from 1 to 999");
            opt->units = uint32_t(std::stoul(v));
        } else if (a == "--discovery") {
            std::string v = value();
            if (v != "whole-image" && v != "reachable") throw RcError("--discovery must be 'whole-image' or 'reachable'");
            opt->reachable = v == "reachable";
        } else if (a == "--seed") opt->seeds.push_back(rc_parse_hex(value(), "--seed"));
        else if (a == "--seeds-file") {
            std::vector<uint32_t> s = rc_read_seeds_file(value());
            opt->seeds.insert(opt->seeds.end(), s.begin(), s.end());
        } else if (a == "--patch") {
            std::vector<std::string> p = split(value(), ':');
            // Exactly four pieces, so the ID itself cannot contain a colon. An empty ID is refused
            // here; the other three pieces go through rc_parse_hex.
            if (p.size() != 4 || p[0].empty()) throw RcError("--patch takes ID:ADDR:EXPECTED:REPLACEMENT");
            opt->patches.push_back({p[0], rc_parse_hex(p[1], "--patch address"), rc_parse_hex(p[2], "--patch expected"),
                                    rc_parse_hex(p[3], "--patch replacement")});
        } else if (a == "--kernel-copy") {
            std::vector<std::string> p = split(value(), ':');
            if (p.size() != 3 && p.size() != 4) throw RcError("--kernel-copy takes ROMOFF:RAMLO:RAMHI[:SEGMENT]");
            opt->layout.has_kernel = true;
            opt->given.kernel = true;
            opt->layout.kernel_rom_off = rc_parse_hex(p[0], "--kernel-copy");
            opt->layout.kernel_ram_lo = rc_parse_hex(p[1], "--kernel-copy");
            opt->layout.kernel_ram_hi = rc_parse_hex(p[2], "--kernel-copy");
            // Keeps the top three address bits, which select the MIPS segment: 0x80000500 becomes
            // 0x80000000. Without a fourth piece the value already in the layout stays.
            if (p.size() == 4) opt->layout.kernel_run_segment = rc_parse_hex(p[3], "--kernel-copy") & 0xE0000000u;
            // RAMHI may be 0x10000 itself: 500:10000 passes, while 500:500 is an empty window and
            // is refused.
            if (opt->layout.kernel_ram_hi > 0x10000 || opt->layout.kernel_ram_lo >= opt->layout.kernel_ram_hi)
                throw RcError("--kernel-copy needs a RAM window RAMLO < RAMHI within the first 64 KiB");
            // The preset patch ranges describe another kernel copy and would not fit the window
            // given here.
            if (!patch_ranges_given) opt->layout.kernel_patch_ranges.clear();
        } else if (a == "--no-kernel-copy") {
            // given.kernel means that the question was answered, not that a copy exists; rc_run
            // needs to tell "no copy" from "nothing said".
            opt->layout.has_kernel = false;
            opt->given.kernel = true;
        } else if (a == "--shell-copy") {
            std::vector<std::string> p = split(value(), ':');
            if (p.size() != 3) throw RcError("--shell-copy takes ROMOFF:RAM:SIZE");
            opt->layout.has_shell = true;
            opt->given.shell = true;
            opt->layout.shell_rom_off = rc_parse_hex(p[0], "--shell-copy");
            // Drops the segment bits, so 80030000 and A0030000 both store the physical address
            // 0x30000.
            opt->layout.shell_ram = rc_parse_hex(p[1], "--shell-copy") & 0x1FFFFFFF;
            opt->layout.shell_size = rc_parse_hex(p[2], "--shell-copy");
        } else if (a == "--no-shell-copy") {
            opt->layout.has_shell = false;
            opt->given.shell = true;
        } else if (a == "--kernel-patch-range") {
            std::vector<std::string> p = split(value(), ':');
            if (p.size() != 2) throw RcError("--kernel-patch-range takes LO:HI");
            // Only the first range clears the presets; later ones are added to it.
            if (!patch_ranges_given) opt->layout.kernel_patch_ranges.clear();
            patch_ranges_given = true;
            opt->given.patch_ranges = true;
            opt->layout.kernel_patch_ranges.push_back(
                {rc_parse_hex(p[0], "--kernel-patch-range"), rc_parse_hex(p[1], "--kernel-patch-range")});
        } else if (a == "--exception-return") opt->exception_returns.push_back(rc_parse_hex(value(), "--exception-return"));
        else if (a == "--deliver-event-ret") {
            opt->layout.deliver_event_ret = rc_parse_hex(value(), "--deliver-event-ret");
            opt->given.deliver_event_ret = true;
        } else if (a == "--image-id") {
            opt->image_id = value();
            opt->given.image_id = true;
        } else if (a == "--non-strict") {
            opt->strict = false;
            opt->given.non_strict = true;
        }
        else if (a == "--hot-func") opt->hot_funcs.push_back(rc_parse_hex(value(), "--hot-func"));
        else if (a == "--load-charge-batch-func")
            opt->load_charge_batch_funcs.push_back(rc_parse_hex(value(), "--load-charge-batch-func"));
        else if (a == "--quiet") opt->quiet = true;
        else if (a == "--bios-module") opt->bios_module = true;
        else if (a == "--shard") opt->shard_image = value();
        else if (a == "--load-address") opt->shard_load = rc_parse_hex(value(), "--load-address");
        else if (a == "--shared-bios") opt->shared_bios = value();
        else throw RcError("unknown option " + a);
    }
    if (!game_toml.empty()) {
        if (!opt->exe_path.empty()) throw RcError("give either --exe or --game, not both");
        opt->game_toml = game_toml;
    }
    return true;
}

// Works on its own copy of the options, since the game config, the profile and the derived layout
// all fill it in as the run goes on. The order is inputs, layout, patches, entries, discovery,
// tree, publishing. The target folder is first touched in rc_publish_tree, so an error thrown
// earlier leaves the previous tree in place.
RcSummary rc_run(RcOptions opt)
{
    // Shard mode leaves before the BIOS checks because it takes no BIOS image; rc_run_shard
    // refuses the options that belong to the other modes. Of the counts only game_functions is
    // filled, since shard code is translated as the game side.
    if (!opt.shard_image.empty()) {
        RcSummary sum;
        sum.game_functions = rc_run_shard(opt);
        sum.out_dir = opt.out_dir;
        return sum;
    }
    if (opt.bios_module) {
        if (!opt.shared_bios.empty()) throw RcError("a BIOS module carries all its code: --shared-bios cannot be given");
        rc_module_check_options(opt);
        // Set only when empty, so a prefix from the command line wins.
        if (opt.symbol_prefix.empty()) opt.symbol_prefix = k_rc_module_default_prefix;
    }
    // The game config comes first because it can name the BIOS profile that the next line applies.
    if (!opt.game_toml.empty()) rc_apply_game_config(opt.game_toml, &opt);
    if (!opt.bios_profile.empty()) rc_apply_bios_profile(&opt);
    // Image and output folder are checked only now, as the profile may have supplied either.
    if (opt.bios_path.empty()) throw RcError("no BIOS image given (--bios)");
    if (opt.out_dir.empty()) throw RcError("no output folder given (--out)");
    // MIPS instructions are four bytes long, so an address with either of its low two bits set
    // cannot be a jump: 0xF42 & 3 is 2 and is refused.
    for (uint32_t a : opt.exception_returns)
        if (a & 3) throw RcError("exception-return site " + std::to_string(a) + " is not instruction-aligned");

    RcInputs in;
    rc_load_bios(opt.bios_path, &in.bios);
    // --no-bios-origin wins over a path given with --bios-origin. Otherwise the default is made
    // absolute, so that it does not depend on the folder the translator ran in.
    if (opt.no_bios_origin) opt.bios_origin.clear();
    else if (opt.bios_origin.empty()) opt.bios_origin = rc_absolute_path(opt.bios_path);
    rc_check_bios_digest(opt, in.bios);
    if (!opt.exe_path.empty()) rc_load_exe(opt.exe_path, &in);
    // rc_derive_layout stands last in the chain on purpose: it writes into opt.layout, so it must
    // not run when a profile or either copy option has set the layout.
    if (opt.given.command_line && opt.bios_profile.empty() && !opt.given.kernel && !opt.given.shell &&
        rc_derive_layout(in.bios, &opt.layout))
        opt.given.layout_derived = true;
    // Passes when both copies were answered or the layout was derived. One answer alone is not
    // enough: with only --kernel-copy given, nothing is derived and the message asks for the shell
    // copy.
    if (opt.given.command_line && opt.bios_profile.empty() && !(opt.given.kernel && opt.given.shell) &&
        !opt.given.layout_derived) {
        std::string missing = opt.given.kernel ? "the shell copy (--shell-copy ROMOFF:RAM:SIZE or --no-shell-copy)"
                              : opt.given.shell
                                  ? "the kernel copy (--kernel-copy ROMOFF:RAMLO:RAMHI[:SEGMENT] or --no-kernel-copy)"
                                  : "where the BIOS copies its kernel and shell (its reset code copies no kernel that "
                                    "a bare run could see)";
        throw RcError("no BIOS profile and no complete layout: " + missing +
                      " is not given. Give --bios-profile PROFILE (or name one as bios_config in game.toml), or "
                      "both --kernel-copy ROMOFF:RAMLO:RAMHI[:SEGMENT] (or --no-kernel-copy) and --shell-copy "
                      "ROMOFF:RAM:SIZE (or --no-shell-copy); the reset code's copy loops show the values");
    }
    if (!opt.quiet) {
        std::printf("layout: %s\n", rc_layout_text(opt).c_str());
        // What the reset code itself does, so that the layout in use can be checked.
        RcResetReport found;
        if (rc_inspect_reset(in.bios, &found))
            std::fputs(rc_reset_report_text(found, opt.layout, !opt.given.layout_derived).c_str(), stdout);
    }

    rc_output_stems(&opt, in.has_game);
    // Comes after the digest check and the layout search, which are to see the image as it was
    // loaded, and before the regions are built from the patched bytes.
    rc_apply_patches(opt, &in);

    RcProgram prog;
    // A region points at the image bytes it covers (rc_run_shard fills one in by hand), so in has
    // to stay alive and unchanged until the tree is built.
    rc_make_regions(opt, in, &prog);
    std::vector<uint32_t> entries;
    // The MIPS reset vector, where the processor starts in the BIOS ROM. This entry, the game's
    // entry, the seeds and the mod entries go to rc_discover unfiltered, so there opt.strict
    // decides about a bad one.
    entries.push_back(0xBFC00000u);
    if (in.has_game) entries.push_back(in.game_entry);
    entries.insert(entries.end(), opt.seeds.begin(), opt.seeds.end());
    entries.insert(entries.end(), opt.mod_function_entries.begin(), opt.mod_function_entries.end());
    // Entries read from tables may be data: unusable ones are skipped with a warning.
    std::vector<std::string> warnings;
    std::vector<uint32_t> soft = rc_usable_entries(prog, opt.layout, rc_vector_entries(opt, in.bios),
                                                   "call vector table entry", &warnings);
    entries.insert(entries.end(), soft.begin(), soft.end());
    soft = rc_usable_entries(prog, opt.layout, opt.soft_seeds, "BIOS profile entry", &warnings);
    entries.insert(entries.end(), soft.begin(), soft.end());
    std::vector<uint32_t> thunk_targets;
    // A thunk's own address becomes an entry directly. What it leads to is collected apart and
    // filtered after the loop, because those addresses are values read from the image.
    for (const RcThunk& t : rc_read_thunks(prog, opt, in.bios, &warnings)) {
        entries.push_back(t.address);
        // The segment is masked off so that one test covers all the mirrors: 0x800000B0 and
        // 0xA00000B0 both become 0xB0 and are left out.
        uint32_t p = t.target & 0x1FFFFFFF;
        if (p != 0xA0 && p != 0xB0 && p != 0xC0) thunk_targets.push_back(t.target);  // vectors: emulated
        char note[96];
        // A negative index means that the thunk names no function of a call vector, so the note
        // shows only the jump target. Both forms fit the buffer, the longer one being under 60
        // characters.
        if (t.vector_index < 0)
            std::snprintf(note, sizeof note, "thunk %08X -> %08X\n", t.address, t.target);
        else
            std::snprintf(note, sizeof note, "thunk %08X -> %08X function %X -> %08X\n", t.address, t.target,
                          uint32_t(t.vector_index), t.function);
        // Stored in opt because rc_build_tree gets the options through ti; the notes have to be
        // complete before that call.
        opt.game_map_notes.push_back(note);
        // Zero stands for no known function. A thunk that jumps to 0xB0 with a known function thus
        // adds the function but not the vector address.
        if (t.function) thunk_targets.push_back(t.function);
    }
    soft = rc_usable_entries(prog, opt.layout, thunk_targets, "thunk target", &warnings);
    entries.insert(entries.end(), soft.begin(), soft.end());
    // The fourth argument asks for the whole image, hence the negation. All entries must be
    // collected by now: those added to the list later would not be translated.
    rc_discover(&prog, opt.layout, entries, !opt.reachable, opt.strict);
    // The code lists name translated game functions; checked here so that a wrong address is
    // reported before anything is written.
    rc_listed_game_functions(prog, opt.hot_funcs, "hot_funcs", opt.strict, &warnings);
    rc_listed_game_functions(prog, opt.load_charge_batch_funcs, "load_charge_batch_funcs", opt.strict, &warnings);
    // Puts the warnings gathered here ahead of those rc_discover added itself, so that the console
    // and the warnings file show the same list in the same order.
    prog.warnings.insert(prog.warnings.begin(), warnings.begin(), warnings.end());
    // Only the name is made here; the file appears when the tree is published, after the message
    // below has mentioned it.
    const std::string warnings_file = opt.out_dir + "/" + k_rc_warnings_file;
    if (!opt.quiet) {
        for (const std::string& w : prog.warnings) std::fprintf(stderr, "korv_recompiler: warning: %s\n", w.c_str());
        if (!prog.warnings.empty())
            std::fprintf(stderr, "korv_recompiler: every warning with all its addresses is in %s\n",
                         warnings_file.c_str());
    }

    RcSummary sum;
    // The conditional picks which counter to increment, so a function that is not on the game side
    // counts as a BIOS function.
    for (const RcFunction& f : prog.functions) {
        (f.side == k_rc_game ? sum.game_functions : sum.bios_functions)++;
        sum.resume_points += uint32_t(f.resumes.size());
    }
    sum.missing = uint32_t(prog.missing.size());
    if (!opt.quiet)
        std::printf("emit: %u BIOS functions, %u game functions, %u resume points, %u missing-code stubs\n",
                    sum.bios_functions, sum.game_functions, sum.resume_points, sum.missing);

    // Without --units the translator picks the count itself, so there is nothing to warn about.
    // The warning changes nothing: the requested count is still used.
    if (opt.units != 0 && !opt.quiet) {
        size_t total = 0;
        for (const RcFunction& f : prog.functions) total += f.insns.size();
        // The product is formed in size_t. With the 30000 instructions the usage text names and
        // --units 4, a total of 120000 stays quiet, while 120001 warns and suggests (120001 +
        // 29999) / 30000 = 5 units. The suggestion is capped at 999, the largest number --units
        // accepts.
        if (total > size_t(opt.units) * k_rc_unit_insns)
            std::fprintf(stderr,
                         "korv_recompiler: warning: %zu instructions in %u units: each may take long to compile; "
                         "without --units the translator writes %u units (a tree translated at build time takes "
                         "its count from -DKORV_GENERATED_UNITS)\n",
                         total, opt.units, uint32_t(std::min<size_t>(999, (total + k_rc_unit_insns - 1) / k_rc_unit_insns)));
    }

    // Holds pointers to prog, opt and the BIOS bytes rather than copies, so these locals must
    // outlive the call to rc_build_tree.
    RcTreeInput ti{&prog, &opt, &in.bios, in.has_game, in.game_load, uint32_t(in.game.size()), in.game_sha256};
    std::map<std::string, std::string> files = rc_build_tree(ti);
    // Added to the same map as the code, so the warnings are exchanged together with the tree they
    // describe and an old list cannot remain beside new code.
    files[k_rc_warnings_file] = rc_warnings_text(prog);
    rc_publish_tree(opt.out_dir, files);
    // Written after publishing, so a failed run does not leave a fresh dependency list for a tree
    // that was not replaced. gen_tables.cpp stands for the whole tree as the target of the rule.
    if (!opt.depfile.empty()) rc_write_depfile(opt.depfile, opt.out_dir + "/gen_tables.cpp");
    sum.out_dir = opt.out_dir;
    if (!opt.quiet) std::printf("published: %s\n", opt.out_dir.c_str());
    return sum;
}
