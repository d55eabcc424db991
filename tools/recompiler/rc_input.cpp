// Input loading and patching. Every fault throws RcError with a message naming the file or
// patch; nothing is written before all inputs are read and checked.
#include "tools/recompiler/rc_input.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/config_values.h"
#include "config/game_config.h"
#include "core/decode.h"
#include "core/exe.h"
#include "platform/checksum.h"
#include "platform/files.h"
#include "platform/text_files.h"
#include "tools/recompiler/rc_discover.h"

namespace {


// The string comparison comes first so that two equal spellings match even when the file does not
// exist. The error-code form of equivalent returns false on failure instead of throwing, so a
// missing file simply counts as different.
bool same_file(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return a == b || std::filesystem::equivalent(a, b, ec);
}

// The output is replaced only after a successful read; on failure it keeps its old contents.
bool read_file(const std::string& path, std::vector<uint8_t>* out)
{
    std::string bytes;
    if (platform_read_file(path.c_str(), &bytes) != PLATFORM_READ_OK) return false;
    out->assign(bytes.begin(), bytes.end());
    return true;
}

// Builds a little-endian word byte by byte, so neither host byte order nor alignment matters:
// bytes 78 56 34 12 give 0x12345678. Nothing is bounds-checked here; the caller must ensure that
// off + 4 does not exceed the size.
uint32_t get_word(const std::vector<uint8_t>& v, size_t off)
{
    return uint32_t(v[off]) | uint32_t(v[off + 1]) << 8 | uint32_t(v[off + 2]) << 16 | uint32_t(v[off + 3]) << 24;
}

void put_word(std::vector<uint8_t>& v, size_t off, uint32_t w)
{
    for (int i = 0; i < 4; i++) v[off + i] = uint8_t(w >> (8 * i));
}

// Absolute, normalised paths in the order first noted, without duplicates. The list is shared by
// the whole process and only grows.
std::vector<std::string> g_inputs;

// One path in a make-style dependency file.
std::string depfile_escape(const std::string& path)
{
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '\\' || c == '#') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

} // namespace

std::string rc_absolute_path(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(path, ec);
    // Normalising is purely textual: "x/../y" becomes "y" without looking at the disk, and
    // symbolic links are not resolved. If no absolute path can be formed, the given spelling is
    // returned.
    return ec ? path : abs.lexically_normal().string();
}

void rc_note_input(const std::string& path)
{
    const std::string p = rc_absolute_path(path);
    // The search runs on the normalised path, so a file loaded under two spellings is listed once.
    if (std::find(g_inputs.begin(), g_inputs.end(), p) == g_inputs.end()) g_inputs.push_back(p);
}

const std::vector<std::string>& rc_inputs() { return g_inputs; }

// Lists only the inputs noted so far, so it has to run after the last loader.
void rc_write_depfile(const std::string& path, const std::string& target)
{
    std::string text = depfile_escape(target) + ":";
    for (const std::string& in : g_inputs) text += " \\\n  " + depfile_escape(in);
    text += "\n";
    std::string error;
    if (platform_publish_file(path.c_str(), text.data(), text.size(), &error) != 0)
        throw RcError("cannot write the dependency file " + path + ": " + error);
}

uint32_t rc_parse_hex(const std::string& text, const std::string& what)
{
    std::string s = text;
    // A bare "0x" is too short to lose its prefix, so its x fails the digit test below. The prefix
    // is optional and never changes the base: "10" means 16.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
    if (s.empty() || s.size() > 8 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw RcError(what + ": '" + text + "' is not a 32-bit hex number");
    // The checks above leave one to eight plain hex digits, so stoul cannot throw, the value fits
    // 32 bits, and the signs and leading blanks that stoul would accept are already refused.
    return uint32_t(std::stoul(s, nullptr, 16));
}

void rc_load_bios(const std::string& path, std::vector<uint8_t>* out)
{
    if (!read_file(path, out)) throw RcError("cannot read the BIOS image " + path);
    // Noted before the size check, so even an image of the wrong size is recorded as an input.
    rc_note_input(path);
    if (out->size() != k_rc_bios_size)
        throw RcError("BIOS image " + path + " has " + std::to_string(out->size()) +
                      " bytes; a BIOS image has exactly 524288 bytes");
}

void rc_load_exe(const std::string& path, RcInputs* in)
{
    std::string error;
    PsxExe exe = exe_load_file(path, error);
    if (!exe.valid) throw RcError("cannot use the PS-X EXE " + path + ": " + error);
    rc_note_input(path);
    if (!exe_check_header(exe, error)) throw RcError("PS-X EXE " + path + ": " + error);
    in->game = exe.payload;
    uint8_t digest[32];
    // The digest covers the payload as read from the file. rc_apply_patches later changes only
    // in->game, so the digest keeps identifying the unpatched game.
    sha256(exe.payload.data(), exe.payload.size(), digest);
    in->game_sha256.clear();
    for (uint8_t b : digest) {
        static const char k_hex[] = "0123456789abcdef";
        // High nibble first, so byte 0x3a becomes "3a" and the digest always has 64 lowercase
        // digits.
        in->game_sha256 += k_hex[b >> 4];
        in->game_sha256 += k_hex[b & 15];
    }
    in->game_load = exe_header_word(exe, EXE_OFF_LOAD_ADDRESS);
    in->game_entry = exe_header_word(exe, EXE_OFF_INITIAL_PC);
    // Set last, so a load that throws does not mark a game as present.
    in->has_game = true;
}

std::vector<uint32_t> rc_read_seeds_file(const std::string& path)
{
    std::ifstream f(path);
    if (!f) throw RcError("cannot read the seeds file " + path);
    rc_note_input(path);
    std::vector<uint32_t> out;
    std::string line;
    int number = 0;
    while (std::getline(f, line)) {
        number++;
        size_t hash = line.find('#');
        // The comment is cut before commas become blanks, so a remark may contain anything. The
        // line "80010000, 80010040 # start" yields two seeds; order and duplicates are kept.
        if (hash != std::string::npos) line.resize(hash);
        for (char& c : line)
            if (c == ',') c = ' ';
        std::istringstream words(line);
        std::string w;
        while (words >> w) out.push_back(rc_parse_hex(w, path + ":" + std::to_string(number)));
    }
    return out;
}

// Merges the configuration into options that may already be filled. Seeds, patches and cull sites
// are appended; an output folder, a strictness setting or a BIOS profile already given wins; most
// other fields are overwritten.
void rc_apply_game_config(const std::string& path, RcOptions* opt)
{
    GameConfig cfg;
    try {
        cfg = cfg_load_game_config(path);
    } catch (const std::exception& e) {
        // Rethrown as RcError so that callers meet one error type for every bad input.
        throw RcError(std::string("game configuration: ") + e.what());
    }
    rc_note_input(path);
    opt->exe_path = cfg.exe.string();
    // Tested here first so that a missing seeds file is reported together with the configuration
    // that names it. An empty name means no seeds file.
    if (!cfg.seeds.empty() && std::ifstream(cfg.seeds.string()).good()) {
        std::vector<uint32_t> s = rc_read_seeds_file(cfg.seeds.string());
        opt->seeds.insert(opt->seeds.end(), s.begin(), s.end());
    } else if (!cfg.seeds.empty()) {
        throw RcError("cannot read the seeds file " + cfg.seeds.string() + " named by " + path);
    }
    if (opt->out_dir.empty()) opt->out_dir = cfg.out_dir.string();
    if (!opt->given.non_strict) opt->strict = cfg.strict;
    opt->reachable = cfg.discovery == "reachable";
    for (const RecompilerPatch& p : cfg.patch) opt->patches.push_back({p.id, p.address, p.expected, p.replacement});

    if (!cfg.bios_config.empty()) {
        std::string named = cfg.bios_config.string();
        // Compared as files, not only as text, so two spellings of one profile agree. The spelling
        // already in the options is then kept.
        if (!opt->bios_profile.empty() && !same_file(opt->bios_profile, named))
            throw RcError("--bios-profile " + opt->bios_profile + " disagrees with " + path + ", whose bios_config names " +
                          named + "; drop the option or make the two agree");
        if (opt->bios_profile.empty()) opt->bios_profile = named;
    }
    if (!cfg.bios_thunks.empty()) opt->bios_thunks = cfg.bios_thunks.string();
    // If this is empty, rc_output_stems derives the stem from the EXE's file name.
    opt->game_stem = cfg.out_stem;
    opt->mod_function_entries = cfg.mod_function_entry_funcs;
    opt->mod_instruction_sites = cfg.mod_instruction_sites;
    // Widescreen cull sites whose ALU result or branch outcome the runtime rewrites.
    for (const U32List* l : {&cfg.bias_sites, &cfg.bias_lower_sites, &cfg.slti_sites, &cfg.slti_lower_sites,
                             &cfg.range_sites, &cfg.negsub_sites, &cfg.vxrange_sites, &cfg.depth_sites,
                             &cfg.bltz_sites, &cfg.bgez_sites, &cfg.branch_keep_sites, &cfg.plane_nx_sites,
                             &cfg.xclip_load_sites, &cfg.clip_edge_x_load_sites, &cfg.local_viewport_width_sites,
                             &cfg.x_sites})
        opt->ws_sites.insert(opt->ws_sites.end(), l->begin(), l->end());
    // These rules carry more than an address, but only the address is taken here. One address may
    // enter the list several times.
    for (const CullKeep& k : cfg.keep) opt->ws_sites.push_back(k.address);
    for (const CullScale& k : cfg.scale) opt->ws_sites.push_back(k.address);
    for (const CullAngle& k : cfg.angle) opt->ws_sites.push_back(k.address);
    for (const CullMaskedReject& k : cfg.masked_reject) opt->ws_sites.push_back(k.address);
    for (const AspectConeSite& k : cfg.aspect_cone.sites) opt->ws_sites.push_back(k.address);
    for (const SignedXBound& k : cfg.signed_x_bound) opt->ws_sites.push_back(k.address);
    opt->hot_funcs = cfg.hot_funcs;
    // The list applies only while the switch is on (the loader already made it a copy of
    // hot_funcs when it was empty).
    if (cfg.load_charge_batch) opt->load_charge_batch_funcs = cfg.load_charge_batch_funcs;
    // The loader bounds each list by its array.
    std::copy(cfg.frame_watch.begin(), cfg.frame_watch.end(), opt->frame_watch);
    opt->status_word = cfg.status_word;
    std::copy(cfg.netplay_no_vblank.begin(), cfg.netplay_no_vblank.end(), opt->netplay_no_vblank);
    std::copy(cfg.ram0_store_guard.begin(), cfg.ram0_store_guard.end(), opt->ram0_store_guard);
    std::copy(cfg.ram0_store_guard_verified.begin(), cfg.ram0_store_guard_verified.end(),
              opt->ram0_store_guard_verified);
}

std::vector<uint32_t> rc_usable_entries(const RcProgram& prog, const RcBiosLayout& layout,
                                        const std::vector<uint32_t>& candidates, const std::string& what,
                                        std::vector<std::string>* warnings)
{
    std::vector<uint32_t> out;
    for (uint32_t a : candidates) {
        uint32_t run = 0, key = 0;
        // A misaligned address skips the lookup and is treated like one outside every region.
        const RcRegion* r = (a & 3) ? nullptr : rc_locate(prog, layout, a, k_rc_bios, &run, &key);
        DecodedInsn d;
        if (r) decode_insn(rc_word(r, run), &d);
        // The null test must come first: without a region nothing was decoded and the flags of d
        // are not set.
        if (!r || (d.flags & k_dec_refused)) {
            warnings->push_back(what + " " + rc_hex(a) + " is not code of the BIOS image or the game; skipped");
            continue;
        }
        out.push_back(a);
    }
    return out;
}

namespace {

bool usable_stem(const std::string& stem)
{
    // Refusing a leading dot also rules out "." and "..", and refusing both slash kinds keeps the
    // file inside the tree folder on any platform.
    return !stem.empty() && stem[0] != '.' && stem.find_first_of("/\\") == std::string::npos &&
           stem.find('\0') == std::string::npos;
}

// A configured stem must name a file inside the tree folder.
void check_stem(const std::string& stem, const std::string& what)
{
    if (!usable_stem(stem))
        throw RcError(what + " '" + stem + "' cannot name a file in the tree; give out_stem a plain file name");
}

// The stem taken from an input's file name; `fallback` when that name cannot name a file.
std::string file_stem(const std::string& path, const char* fallback)
{
    size_t cut = path.find_last_of('/');
    std::string stem = cfg_strip_image_suffix(cut == std::string::npos ? path : path.substr(cut + 1));
    return usable_stem(stem) ? stem : fallback;
}

} // namespace

void rc_output_stems(RcOptions* opt, bool has_game)
{
    // Recorded before the defaults are filled in, because afterwards both stems are non-empty and
    // a configured one could not be told from a derived one.
    bool bios_configured = !opt->bios_stem.empty(), game_configured = !opt->game_stem.empty();
    if (bios_configured) check_stem(opt->bios_stem, "the BIOS output stem");
    else opt->bios_stem = file_stem(opt->bios_path, "bios");
    if (!has_game) return;
    if (game_configured) check_stem(opt->game_stem, "the game output stem");
    else opt->game_stem = file_stem(opt->exe_path, "game");
    // A clash is fatal only when both stems were configured. If both derive to "disc", the game
    // becomes "disc_game"; if only the game's was configured, the BIOS becomes "disc_bios".
    if (opt->game_stem != opt->bios_stem) return;
    if (bios_configured && game_configured)
        throw RcError("the BIOS and the game share the output stem '" + opt->game_stem +
                      "'; give one of them another out_stem");
    // A stem taken from a file name gives way to a configured one.
    if (!game_configured) opt->game_stem += "_game";
    else opt->bios_stem += "_bios";
}

// Patches apply in list order to the images in memory, so a second patch of the same word must
// expect the first one's replacement. A throw leaves the earlier patches applied.
void rc_apply_patches(const RcOptions& opt, RcInputs* in)
{
    const RcBiosLayout& lay = opt.layout;
    for (const RcPatch& p : opt.patches) {
        if (p.address & 3) throw RcError("patch '" + p.id + "' address " + rc_hex(p.address) + " is not instruction-aligned");
        uint32_t phys = p.address & k_rc_phys;
        std::vector<uint8_t>* image = nullptr;
        size_t off = 0;
        // The unsigned difference wraps below the load address: four bytes below it, adding 4
        // gives 0, which passes the size test. The separate lower-bound test rejects that case.
        // The game is tried first, so it wins where its range overlaps a BIOS copy window.
        if (in->has_game && phys - (in->game_load & k_rc_phys) + 4 <= in->game.size() + 0u &&
            phys >= (in->game_load & k_rc_phys)) {
            image = &in->game;
            off = phys - (in->game_load & k_rc_phys);
        } else if (phys - k_rc_rom_phys < k_rc_bios_size) {
            image = &in->bios;
            off = phys - k_rc_rom_phys;
        } else if (lay.has_kernel && phys >= lay.kernel_ram_lo && phys < lay.kernel_ram_hi) {
            image = &in->bios;
            // A RAM address is mapped back to the ROM bytes it is copied from. With a window at
            // 0x500 copied from offset 0x10000, address 0x520 patches offset 0x10020, the same
            // word its ROM address reaches.
            off = lay.kernel_rom_off + (phys - lay.kernel_ram_lo);
        } else if (lay.has_shell && phys - lay.shell_ram < lay.shell_size) {
            image = &in->bios;
            off = lay.shell_rom_off + (phys - lay.shell_ram);
        }
        // Also catches a copy window reaching past the image, since rc_make_regions checks the
        // windows separately.
        if (!image || off + 4 > image->size())
            throw RcError("patch '" + p.id + "' address " + rc_hex(p.address) + " lies outside the BIOS image and the game");
        uint32_t found = get_word(*image, off);
        if (found != p.expected)
            throw RcError("patch '" + p.id + "' at " + rc_hex(p.address) + ": expected " + rc_hex(p.expected) + " but the image holds " +
                          rc_hex(found));
        put_word(*image, off, p.replacement);
    }
}

// Regions point at the vectors inside the inputs instead of copying them, so the inputs must
// outlive the program.
void rc_make_regions(const RcOptions& opt, const RcInputs& in, RcProgram* prog)
{
    const RcBiosLayout& lay = opt.layout;
    prog->regions.clear();
    // At most four regions are added: ROM, kernel, shell and game. The vector therefore does not
    // reallocate while it is filled.
    prog->regions.reserve(4);
    if (!in.bios.empty()) {
        prog->regions.push_back({k_rc_rom, 0xBFC00000u, k_rc_bios_size, k_rc_rom_phys, &in.bios, 0});
        if (lay.has_kernel) {
            // The order test comes first because the length is an unsigned subtraction that would
            // wrap if the bounds were reversed.
            if (lay.kernel_ram_hi <= lay.kernel_ram_lo || lay.kernel_rom_off + (lay.kernel_ram_hi - lay.kernel_ram_lo) > k_rc_bios_size)
                throw RcError("the kernel copy window does not fit the BIOS image");
            prog->regions.push_back({k_rc_kernel, lay.kernel_run_segment | lay.kernel_ram_lo, lay.kernel_ram_hi - lay.kernel_ram_lo,
                                     k_rc_rom_phys + lay.kernel_rom_off, &in.bios, lay.kernel_rom_off});
        }
        if (lay.has_shell) {
            if (lay.shell_size == 0 || lay.shell_rom_off + lay.shell_size > k_rc_bios_size)
                throw RcError("the shell copy window does not fit the BIOS image");
            prog->regions.push_back({k_rc_shell, 0x80000000u | lay.shell_ram, lay.shell_size, k_rc_rom_phys + lay.shell_rom_off,
                                     &in.bios, lay.shell_rom_off});
        }
    }
    if (in.has_game && !in.game.empty()) {
        // Rounded down to whole instruction words, so a payload of 0x1003 bytes gives a region of
        // 0x1000 and no word read runs past the end.
        uint32_t size = uint32_t(in.game.size()) & ~3u;
        // The load address is reduced to its physical part and placed at 0x80000000, whichever
        // segment the header names. The source address is 0 because game code has no ROM source;
        // its resume key is the guest PC.
        prog->regions.push_back({k_rc_region_game, 0x80000000u | (in.game_load & k_rc_phys), size, 0, &in.game, 0});
    }
}
